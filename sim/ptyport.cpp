/*
 * Offers the simulator's byte stream as a pseudo-terminal that another program can open like a
 * serial port. open() creates the pair and two notifiers on the master side; incoming bytes leave
 * through the received() signal, outgoing ones wait in m_outgoing until the terminal takes them.
 * It needs a running Qt event loop.
 */
#include "ptyport.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace brennholt::sim {

PtyPort::PtyPort(QObject *parent) : QObject(parent) {}

PtyPort::~PtyPort()
{
    close();
}

bool PtyPort::open()
{
    close();
#ifdef Q_OS_UNIX
    int slave = -1;
    char name[256] = {};
    if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        m_master = -1;
        return false;
    }
    // Raw mode keeps binary data intact; otherwise the terminal would echo input and translate or
    // interpret control bytes.
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    // Held open so that the master sees no hang-up while the program closes
    // and reopens the port between two connections.
    m_slaveKeepAlive = slave;
    m_path = QString::fromLocal8Bit(name);
    // The read loop in onReadable() runs until nothing is left and would hang there on a blocking
    // descriptor.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(qintptr(m_master), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyPort::onReadable);
    m_writeNotifier = new QSocketNotifier(qintptr(m_master), QSocketNotifier::Write, this);
    // Enabled only while bytes wait, since a writable terminal would otherwise wake the event loop
    // constantly.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyPort::onWritable);
    return true;
#else
    m_error = QStringLiteral("Pseudo-terminals are not available on this system");
    return false;
#endif
}

void PtyPort::close()
{
    // The notifiers go before the descriptor they watch is closed.
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    m_outgoing.clear();
#ifdef Q_OS_UNIX
    if (m_master >= 0)
        ::close(m_master);
    if (m_slaveKeepAlive >= 0)
        ::close(m_slaveKeepAlive);
#endif
    m_master = -1;
    m_slaveKeepAlive = -1;
}

void PtyPort::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_outgoing.append(bytes);
    onWritable();
}

void PtyPort::onWritable()
{
#ifdef Q_OS_UNIX
    while (!m_outgoing.isEmpty()) {
        const ssize_t n = ::write(m_master, m_outgoing.constData(), size_t(m_outgoing.size()));
        if (n <= 0)
            break;
        // A write may take only part; the rest stays queued in order.
        m_outgoing.remove(0, qsizetype(n));
    }
#endif
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_outgoing.isEmpty());
}

void PtyPort::onReadable()
{
#ifdef Q_OS_UNIX
    QByteArray bytes;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(m_master, buf, sizeof buf)) > 0)
        bytes.append(buf, qsizetype(n));
    // Emitted last, so a receiver may close the port from its slot.
    if (!bytes.isEmpty())
        emit received(bytes);
#endif
}

} // namespace brennholt::sim
