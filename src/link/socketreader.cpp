#include "socketreader.h"

#include <QAbstractSocket>
#include <QTcpSocket>
#include <QEvent>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace brennholt {

SocketReader::SocketReader(Sink sink, std::function<qint64()> room, QObject *parent)
    : QObject(parent), m_sink(std::move(sink)), m_room(std::move(room))
{
}

bool SocketReader::attach(QAbstractSocket *socket)
{
    detach();
#ifdef Q_OS_UNIX
    // A plain TCP socket only: the descriptor of a subclass (a QSslSocket)
    // may carry what is not the stream its reader wants.
    if (socket->metaObject() != &QTcpSocket::staticMetaObject)
        return false;
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    const qintptr fd = socket->socketDescriptor();
    // Qt's socket engine keeps its read notifier as a child of its own.
    for (QSocketNotifier *notifier : socket->findChildren<QSocketNotifier *>()) {
        if (notifier->type() == QSocketNotifier::Read && notifier->socket() == fd) {
            m_notifier = notifier;
            m_fd = fd;
            notifier->installEventFilter(this);
            return true;
        }
    }
#else
    Q_UNUSED(socket);
#endif
    return false;
}

void SocketReader::detach()
{
    if (m_notifier)
        m_notifier->removeEventFilter(this);
    m_notifier = nullptr;
    m_fd = -1;
}

void SocketReader::resume()
{
    if (m_notifier && !m_notifier->isEnabled())
        m_notifier->setEnabled(true);
}

void SocketReader::pull()
{
    // The end of the stream or a failure wakes the notifier, which tells Qt.
    if (m_notifier && m_notifier->isEnabled())
        take();
}

SocketReader::Outcome SocketReader::take()
{
#ifdef Q_OS_UNIX
    char buffer[4096];
    const qint64 room = m_room ? std::min<qint64>(m_room(), sizeof buffer) : qint64(sizeof buffer);
    if (room <= 0) {
        // Full: the kernel holds the rest, and TCP holds back the peer.
        m_notifier->setEnabled(false);
        return Outcome::Nothing;
    }
    ssize_t n;
    do
        n = ::recv(int(m_fd), buffer, size_t(room), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        m_sink(buffer, n);
        return Outcome::Took;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Outcome::Nothing;
#endif
    return Outcome::EndOrFailure;
}

bool SocketReader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_notifier || event->type() != QEvent::SockAct)
        return false;
    if (take() != Outcome::EndOrFailure)
        return true;
    // Qt finds the end of the stream or the failure, and tells it as ever.
    detach();
    return false;
}

} // namespace brennholt
