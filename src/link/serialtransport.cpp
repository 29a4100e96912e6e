#include "serialtransport.h"

#include "error.h"
#include "serialdevices.h"

#include <QScopeGuard>
#include <QSerialPort>
#include <type_traits>

namespace brennholt {

namespace {

// The port's handle: a descriptor on Unix, a HANDLE on Windows (where
// WriteDirect leaves the write to Qt's overlapped I/O).
template <typename Handle>
qintptr descriptorOf(Handle handle)
{
    if constexpr (std::is_pointer_v<Handle>)
        return reinterpret_cast<qintptr>(handle);
    else
        return qintptr(handle);
}

} // namespace

SerialTransport::SerialTransport(qint64 inputCap, QObject *parent)
    : Transport(inputCap, parent), m_port(new QSerialPort(this))
{
    m_port->setObjectName(QStringLiteral("fComPort"));
    m_port->setReadBufferSize(inputCap);
    connect(m_port, &QIODevice::readyRead, this, &Transport::readable);
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // The device went away (a stick pulled out): nothing more will come.
        if (error == QSerialPort::ResourceError && m_port->isOpen() && !m_closing) {
            // Closed before lost() goes out: listeners find isOpen() false, and a further
            // ResourceError fails the test above, so one loss is told once.
            m_port->close();
            emit lost();
        }
    });
}

SerialTransport::~SerialTransport()
{
    // The port is a child and outlives this destructor's body; cutting the connections first keeps
    // close() from signalling into an object being torn down.
    m_port->disconnect(this);
    if (m_port->isOpen())
        m_port->close();
}

QIODevice *SerialTransport::device() const
{
    return m_port;
}

void SerialTransport::open(const Target &target, const Timing &, const Cancellation *)
{
    const QString &portName = target.host;
    if (m_port->isOpen())
        m_port->close();
    m_port->setPortName(portName);
    m_port->setBaudRate(QSerialPort::Baud115200);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port->error();
        const QString cause = m_port->errorString();
        m_port->clearError();
        const QString device = SerialDevicePath(portName);
        SerialOpenFailure failure = SerialOpenFailure::Other;
        if (error == QSerialPort::DeviceNotFoundError)
            failure = SerialOpenFailure::NotFound;
        else if (SerialNotATerminal(device))
            failure = SerialOpenFailure::NotSerial;
        else if (error == QSerialPort::PermissionError)
            // Qt says the same of a device another program has locked or holds.
            failure = SerialAccessDenied(device) ? SerialOpenFailure::PermissionDenied : SerialOpenFailure::InUse;
        const QString group = failure == SerialOpenFailure::PermissionDenied ? SerialDeviceGroup(device) : QString();
        const QStringList found = failure == SerialOpenFailure::NotFound ? SerialPortNames() : QStringList();
        throw Error(SerialOpenText(device, failure, group, found, cause), ErrorKind::Transport);
    }
    // Held inactive; a pseudo-terminal has no modem lines and refuses, which is fine.
    m_port->setDataTerminalReady(false);
    m_port->setRequestToSend(false);
    m_port->clearError();
}

bool SerialTransport::isOpen() const
{
    return m_port->isOpen();
}

void SerialTransport::close()
{
    if (!m_port->isOpen())
        return;
    // On a device already gone, flush() can raise a ResourceError; with the flag set the handler
    // ignores it.
    m_closing = true;
    const auto reopen = qScopeGuard([this] { m_closing = false; });
    m_port->flush();
    m_port->close();
}

void SerialTransport::write(const QByteArray &bytes)
{
    if (!isOpen())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Serial port is not open")), ErrorKind::Transport);
    const qint64 sent = m_port->bytesToWrite() == 0 ? WriteDirect(descriptorOf(m_port->handle()), DescriptorKind::Device, bytes) : 0;
    if (sent == bytes.size())
        return;
    // A serial port may take part of a write; Qt keeps the rest and sends it later.
    if (m_port->write(sent > 0 ? bytes.mid(sent) : bytes) < 0)
        throw Error(m_port->errorString(), ErrorKind::Transport);
    m_port->flush();
}

} // namespace brennholt
