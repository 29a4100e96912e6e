#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QAbstractSocket;
class QSocketNotifier;

namespace brennholt {

// Takes what arrives on a connected TCP socket straight from its descriptor
// when its read notifier fires, before Qt does: Qt asks the kernel how much is
// there before every read, one system call more for every arrival, and an
// exchange has one or two. The end of the stream and failures are left to Qt,
// so the socket's signals and texts stay as they are. Where the notifier is
// not found, Qt reads as ever and attach() says so. It attaches to a plain
// QTcpSocket only (TcpTransport's fast path, and the simulator's sockets).
class SocketReader : public QObject {
public:
    using Sink = std::function<void(const char *data, qint64 size)>;
    // room: how much may be taken now; at 0 reading pauses until resume().
    SocketReader(Sink sink, std::function<qint64()> room, QObject *parent = nullptr);

    // Once the socket is connected. False: Qt reads it.
    bool attach(QAbstractSocket *socket);
    void detach();
    bool isAttached() const { return !m_notifier.isNull(); }
    // After a pause for want of room: reading goes on.
    void resume();
    // Takes what is there now, without waiting for the notifier.
    void pull();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Outcome { Took, Nothing, EndOrFailure };
    Outcome take();

    Sink m_sink;
    std::function<qint64()> m_room;
    QPointer<QSocketNotifier> m_notifier;
    qintptr m_fd = -1;
};

} // namespace brennholt
