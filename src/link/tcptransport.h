#pragma once

#include "socketreader.h"
#include "transport.h"

class QTcpSocket;

namespace brennholt {

class Cancellation;

// The LAN gateway's bridge: a TCP client (object name "IdTCPClient").
class TcpTransport : public Transport {
    Q_OBJECT

public:
    TcpTransport(qint64 inputCap, QObject *parent = nullptr);
    ~TcpTransport() override;

    // Connects, waiting at most timeoutMs; throws Error with the message of
    // the failure ("Connect timed out", "Connection refused", ...), or the
    // closing error when cancel fires.
    void open(const QString &host, quint16 port, int timeoutMs, const Cancellation *cancel);

    bool isOpen() const override;
    void close() override;
    void write(const QByteArray &bytes) override;
    QByteArray read(qint64 maxSize) override;
    void collectLoneBytes() override;
    void setWithinFrame(bool within) override;
    qint64 bytesAvailable() const override;
    int frameTimeoutMs(const Timing &timing) const override { return timing.tcpFrameTimeoutMs; }
    bool logsMissingLength() const override { return false; }
    QIODevice *device() const override;
    QTcpSocket *socket() const { return m_socket; }

private:
    void take(const char *data, qint64 size);
    void setLowWater(int bytes);

    QTcpSocket *m_socket;
    bool m_closing = false; // our own close: not a loss
    // What the reader took and the link has not: at most the input cap.
    QByteArray m_held;
    SocketReader m_reader;
    bool m_announcing = false; // readable() is not emitted within itself
    int m_lowWater = 1;        // bytes that make the socket readable
};

} // namespace brennholt
