/*
 * Moves raw bytes between a test and the code at the other end, over loopback TCP or a
 * pseudo-terminal, without reading any meaning into them. The two peers append what arrives to one
 * buffer and then signal it, while the bare client keeps each read apart in a list. Arrivals are
 * picked up by notifications from the event loop, so a test has to let it run before it looks at
 * them.
 */
#include "peers.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace testsupport {

TcpPeer::TcpPeer() : m_server(new QTcpServer(this))
{
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        m_socket = m_server->nextPendingConnection();
        connect(m_socket, &QTcpSocket::readyRead, this, [this] {
            received += m_socket->readAll();
            emit bytesReceived();
        });
    });
}

TcpPeer::~TcpPeer() = default;

quint16 TcpPeer::port() const
{
    return m_server->serverPort();
}

void TcpPeer::write(const QByteArray &bytes)
{
    if (m_socket) {
        m_socket->write(bytes);
        m_socket->flush();
    }
}

bool TcpPeer::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpPeer::closeConnection()
{
    if (m_socket)
        m_socket->abort();
}

#ifdef Q_OS_UNIX
PtyPeer::PtyPeer()
{
    int slave = -1;
    char name[256] = {};
    if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        qFatal("openpty failed");
    termios tio{};
    tcgetattr(slave, &tio);
    // Without raw mode the terminal would echo, translate line ends and act on control bytes such
    // as 0x03.
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Kept open so that the master does not see a hang-up between two opens.
    m_slaveKeepAlive = slave;
    m_path = QString::fromLocal8Bit(name);
    // The read loop below ends when a read finds nothing; on a blocking descriptor it would hang
    // there instead.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // Enabled only while bytes are waiting, as a writable descriptor would otherwise fire it over
    // and over.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyPeer::flushPending);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buf[4096];
        ssize_t n;
        bool any = false;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0) {
            received.append(buf, int(n));
            any = true;
        }
        if (any)
            emit bytesReceived();
    });
}

PtyPeer::~PtyPeer()
{
    // The notifiers go before the descriptor they watch is closed.
    delete m_notifier;
    delete m_writeNotifier;
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeepAlive >= 0)
        ::close(m_slaveKeepAlive);
}

void PtyPeer::write(const QByteArray &bytes)
{
    m_pending += bytes;
    flushPending();
}

void PtyPeer::flushPending()
{
    while (!m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
        // A full terminal ends the loop here; the rest stays in order in m_pending until the write
        // notifier calls again.
        if (n <= 0)
            break;
        m_pending.remove(0, n);
    }
    m_writeNotifier->setEnabled(!m_pending.isEmpty());
}
#endif

RawClient::RawClient(quint16 port)
{
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { reads.append(socket.readAll()); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    socket.waitForConnected(5000);
    // Turns Nagle's algorithm off, so that small sends are not held back and merged; the option
    // needs a connected socket, hence the wait before it.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

void RawClient::send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

QByteArray RawClient::all() const
{
    QByteArray b;
    for (const QByteArray &r : reads)
        b += r;
    return b;
}

} // namespace testsupport
