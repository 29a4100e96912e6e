/*
 * Carries the link's bytes over a TCP connection, with two ways in. Where SocketReader attaches,
 * arrivals go from the descriptor into m_held and are announced by readable(); otherwise Qt
 * buffers them and its readyRead is passed on. Reading empties m_held first, then Qt's buffer, and
 * lets a paused reader go on. m_closing marks disconnects made here, so that lost() tells only of
 * others. open() must succeed before write().
 */
#include "tcptransport.h"

#include "error.h"
#include "wait.h"

#include <QScopeGuard>
#include <QTcpSocket>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace brennholt {


// The second function is the reader's room: with a cap of 1000 and 900 bytes held it may take 100,
// and at 0 it pauses until read() resumes it. this-> is needed, as the parameter hides the
// method's name.
TcpTransport::TcpTransport(qint64 inputCap, QObject *parent)
    : Transport(inputCap, parent), m_socket(new QTcpSocket(this)),
      m_reader([this](const char *data, qint64 size) { take(data, size); },
               [this] { return this->inputCap() - m_held.size(); })
{
    m_socket->setObjectName(QStringLiteral("IdTCPClient"));
    m_socket->setReadBufferSize(inputCap);
    connect(m_socket, &QIODevice::readyRead, this, &Transport::readable);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        if (!m_closing)
            emit lost();
    });
}

TcpTransport::~TcpTransport()
{
    // Signals are cut first, or abort() could emit lost() from an object being destroyed.
    m_socket->disconnect(this);
    m_reader.detach();
    m_socket->abort();
}

QIODevice *TcpTransport::device() const
{
    return m_socket;
}

void TcpTransport::open(const Target &target, const Timing &timing, const Cancellation *cancel)
{
    // An earlier connection may still be up; dropping it for a new one is no loss to report, and
    // its held bytes must not reach the new one.
    m_closing = true;
    m_reader.detach();
    m_socket->abort();
    m_held.clear();
    m_closing = false;
    m_socket->connectToHost(target.host, target.port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);

    auto settled = [this] {
        const auto state = m_socket->state();
        return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
    };
    Wait wait(cancel);
    wait.wakeOn(m_socket, &QTcpSocket::stateChanged).wakeOn(m_socket, &QTcpSocket::errorOccurred);
    const WaitResult result = wait.until(settled, timing.tcpConnectTimeoutMs);
    // Done means settled, which a refused connection is too, so the state decides.
    if (result == WaitResult::Done && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Readable at one byte while idle; the link raises the mark to two
        // when it sends. The end of the stream and errors wake the receiver
        // whatever the mark.
        m_lowWater = 1;
        // The result can be ignored: unattached, m_held stays empty and read() goes to the base
        // class.
        m_reader.attach(m_socket);
        return;
    }
    QString message;
    ErrorKind kind = ErrorKind::Transport;
    if (result == WaitResult::Cancelled) {
        message = ClosingMessage;
        kind = ErrorKind::Cancelled;
    } else if (result == WaitResult::TimedOut) {
        message = QStringLiteral(QT_TRANSLATE_NOOP("core", "Connect timed out"));
    } else if (m_socket->error() == QAbstractSocket::UnknownSocketError) {
        message = QStringLiteral(QT_TRANSLATE_NOOP("core", "Connection closed")); // closed by a disconnect while connecting
    } else {
        message = m_socket->errorString();
    }
    // After a timeout or a cancel the attempt is still running and must end before the throw.
    m_socket->abort();
    throw Error(message, kind);
}

bool TcpTransport::isOpen() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void TcpTransport::close()
{
    // Bytes still held from a connection that has already ended are kept for read(); open() clears
    // them.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    m_closing = true;
    const auto reopen = qScopeGuard([this] { m_closing = false; });
    m_reader.detach();
    m_held.clear();
    m_socket->readAll();
    // Sends what the system accepts without waiting; abort() drops the rest.
    m_socket->flush();
    m_socket->abort();
}

void TcpTransport::take(const char *data, qint64 size)
{
    m_held.append(data, size);
    // A receiver that calls takeWaitingBytes() while handling readable() comes back here. Its
    // bytes are only appended: 3 announced and 5 pulled make 8 held under one signal.
    if (m_announcing)
        return; // the receiver takes it with what it is handling
    m_announcing = true;
    const auto done = qScopeGuard([this] { m_announcing = false; });
    emit readable();
}

QByteArray TcpTransport::read(qint64 maxSize)
{
    if (m_held.isEmpty())
        return Transport::read(maxSize);
    QByteArray out;
    // With 10 held, read(4) gives 4 and keeps 6; read(20) gives the 10 alone, even if Qt has more.
    if (maxSize >= m_held.size()) {
        out.swap(m_held);
    } else {
        out = m_held.left(maxSize);
        m_held.remove(0, maxSize);
    }
    m_reader.resume();
    return out;
}

void TcpTransport::takeWaitingBytes()
{
    m_reader.pull();
}

void TcpTransport::setEveryByteWakes(bool every)
{
    // Without the reader, Qt does the reading and the mark is left alone.
    if (m_reader.isAttached())
        setLowWater(every ? 1 : 2);
}

void TcpTransport::setLowWater(int bytes)
{
    if (bytes == m_lowWater)
        return;
#ifdef Q_OS_UNIX
    // The mark is remembered only on success, so a refused change is tried again next time.
    if (::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        m_lowWater = bytes;
#endif
}

qint64 TcpTransport::bytesAvailable() const
{
    return m_held.size() + m_socket->bytesAvailable();
}

void TcpTransport::write(const QByteArray &bytes)
{
    if (!isOpen())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Not Connected")), ErrorKind::Transport);
    // Written directly only while Qt has nothing queued, or these bytes would overtake the earlier
    // ones. If 4 of 10 go out, the other 6 are queued below.
    const qint64 sent = m_socket->bytesToWrite() == 0 ? WriteDirect(m_socket->socketDescriptor(), DescriptorKind::Socket, bytes) : 0;
    if (sent == bytes.size())
        return;
    const QByteArray rest = sent > 0 ? bytes.mid(sent) : bytes;
    if (m_socket->write(rest) != rest.size())
        throw Error(m_socket->errorString(), ErrorKind::Transport);
    m_socket->flush();
}

} // namespace brennholt
