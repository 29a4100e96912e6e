#pragma once

// Small raw-byte peers for link tests: the far end of a real TCP connection
// on 127.0.0.1, the master side of a real pseudo-terminal, or a bare client.

#include "link/logformat.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QtGlobal>
#include <QTcpSocket>

class QSocketNotifier;
class QTcpServer;

// A row whose transport is "pty" skips where there are no pseudo-terminals
// (Windows), so the rest of its executable still runs. A macro: QSKIP must
// return from the test function itself.
#ifdef Q_OS_UNIX
#define SKIP_WITHOUT_PTY(transport) static_cast<void>(transport)
#else
#define SKIP_WITHOUT_PTY(transport)                                                                                  \
    do {                                                                                                              \
        if ((transport) == QLatin1String("pty"))                                                                      \
            QSKIP("a pseudo-terminal is Unix's: Windows has none");                                                   \
    } while (false)
#endif

namespace testsupport {

// Collects log lines as the window's debug console would.
struct LogCollector {
    QStringList lines;
    brennholt::LogSink sink()
    {
        return [this](const QString &line) { lines.append(line); };
    }
};

class RawPeer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void write(const QByteArray &bytes) = 0;
    virtual bool connected() const = 0;
    QByteArray received;

signals:
    void bytesReceived();
};

class TcpPeer : public RawPeer {
    Q_OBJECT
public:
    TcpPeer();
    ~TcpPeer() override;
    quint16 port() const;
    void write(const QByteArray &bytes) override;
    bool connected() const override;
    void closeConnection();

private:
    QTcpServer *m_server;
    QTcpSocket *m_socket = nullptr;
};

#ifdef Q_OS_UNIX
// A pseudo-terminal: the USB side on Unix (Windows has none).
class PtyPeer : public RawPeer {
    Q_OBJECT
public:
    PtyPeer();
    ~PtyPeer() override;
    QString devicePath() const { return m_path; }
    // Never blocks and never drops: what the terminal cannot take now goes
    // out as it drains.
    void write(const QByteArray &bytes) override;
    bool connected() const override { return m_master >= 0; }

private:
    void flushPending();

    int m_master = -1;
    int m_slaveKeepAlive = -1;
    QString m_path;
    QByteArray m_pending;
    QSocketNotifier *m_notifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};
#endif

// A bare TCP client: sees the other side's bytes exactly as written, and
// acknowledges only when told to.
struct RawClient {
    QTcpSocket socket;
    QList<QByteArray> reads;

    explicit RawClient(quint16 port);
    void send(const QByteArray &bytes);
    QByteArray all() const;
};

} // namespace testsupport
