#include "link.h"

#include "error.h"
#include "frame.h"
#include "serialdevices.h"

#include <QScopeGuard>
#include <QSerialPort>
#include <QTcpSocket>
#include <optional>

namespace brennholt {

Link::Link(const Timing &timing, LogSink log, QObject *parent)
    : QObject(parent), m_timing(timing), m_log(std::move(log)), m_tcp(new QTcpSocket(this)),
      m_serial(new QSerialPort(this))
{
    m_tcp->setObjectName(QStringLiteral("IdTCPClient"));
    m_serial->setObjectName(QStringLiteral("fComPort"));
    m_tcp->setReadBufferSize(MaxBufferedInput);
    m_serial->setReadBufferSize(MaxBufferedInput);
    m_tcpChannel.type = TypeLan;
    m_tcpChannel.device = m_tcp;
    m_serialChannel.type = TypeUsb;
    m_serialChannel.device = m_serial;

    for (Channel *ch : {&m_tcpChannel, &m_serialChannel}) {
        connect(ch->device, &QIODevice::readyRead, this, [this, ch] { onReadable(*ch); });
        ch->partialTimer.setSingleShot(true);
        ch->resendTimer.setSingleShot(true);
        connect(&ch->partialTimer, &QTimer::timeout, this, [this, ch] { onPartialTimeout(*ch); });
        connect(&ch->resendTimer, &QTimer::timeout, this, [this, ch] { onResendDue(*ch); });
    }

    connect(m_tcp, &QTcpSocket::disconnected, this, [this] {
        if (!m_closing)
            emit transportLost();
    });
    connect(m_serial, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // The device went away (a stick pulled out): nothing more will come.
        if (error == QSerialPort::ResourceError && m_serial->isOpen() && !m_closing) {
            m_serial->close();
            emit transportLost();
        }
    });

    m_tmrReceive.setObjectName(QStringLiteral("tmrReceive"));
    m_tmrReceive.setInterval(m_timing.pollIntervalMs);
    connect(&m_tmrReceive, &QTimer::timeout, this, &Link::tmrReceiveTimer);
    m_tmrReceive.start();
}

Link::~Link()
{
    m_cancel.cancel();
    // Signals from the devices must not reach a half-destroyed link.
    m_tcp->disconnect(this);
    m_serial->disconnect(this);
    if (m_serial->isOpen())
        m_serial->close();
    m_tcp->abort();
}

void Link::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

void Link::throwIfShutDown() const
{
    if (isShutDown())
        throw Error(ClosingMessage, ErrorKind::Cancelled);
}

// ---- transports ----------------------------------------------------------

void Link::openTcp(const QString &host, quint16 port)
{
    m_selected = TypeLan;
    resetChannel(m_tcpChannel);
    m_closing = true;
    m_tcp->abort();
    m_closing = false;
    m_tcp->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);

    auto settled = [this] {
        const auto state = m_tcp->state();
        return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
    };
    Wait wait(&m_cancel);
    wait.wakeOn(m_tcp, &QTcpSocket::stateChanged).wakeOn(m_tcp, &QTcpSocket::errorOccurred);
    const WaitResult result = wait.until(settled, m_timing.tcpConnectTimeoutMs);
    if (result == WaitResult::Done && m_tcp->state() == QAbstractSocket::ConnectedState) {
        m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return;
    }
    QString message;
    ErrorKind kind = ErrorKind::Transport;
    if (result == WaitResult::Cancelled) {
        message = ClosingMessage;
        kind = ErrorKind::Cancelled;
    } else if (result == WaitResult::TimedOut) {
        message = QStringLiteral("Connect timed out");
    } else if (m_tcp->error() == QAbstractSocket::UnknownSocketError) {
        message = QStringLiteral("Connection closed"); // closed by a disconnect while connecting
    } else {
        message = m_tcp->errorString();
    }
    m_tcp->abort();
    throw Error(message, kind);
}

void Link::openSerial(const QString &portName)
{
    m_selected = TypeUsb;
    resetChannel(m_serialChannel);
    if (m_serial->isOpen())
        m_serial->close();
    m_serial->setPortName(portName);
    m_serial->setBaudRate(QSerialPort::Baud115200);
    m_serial->setDataBits(QSerialPort::Data8);
    m_serial->setParity(QSerialPort::NoParity);
    m_serial->setStopBits(QSerialPort::OneStop);
    m_serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_serial->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_serial->error();
        const QString cause = m_serial->errorString();
        m_serial->clearError();
        const QString device = SerialDevicePath(portName);
        SerialOpenFailure failure = SerialOpenFailure::Other;
        if (error == QSerialPort::DeviceNotFoundError)
            failure = SerialOpenFailure::NotFound;
        else if (error == QSerialPort::PermissionError)
            // Qt says the same of a device another program has locked or holds.
            failure = SerialAccessDenied(device) ? SerialOpenFailure::PermissionDenied : SerialOpenFailure::InUse;
        const QString group = failure == SerialOpenFailure::PermissionDenied ? SerialDeviceGroup(device) : QString();
        const QStringList found = failure == SerialOpenFailure::NotFound ? SerialPortNames() : QStringList();
        throw Error(SerialOpenMessage(device, failure, group, found, cause), ErrorKind::Transport);
    }
    // Held inactive; a pseudo-terminal has no modem lines and refuses, which is fine.
    m_serial->setDataTerminalReady(false);
    m_serial->setRequestToSend(false);
    m_serial->clearError();
}

void Link::closeAll()
{
    m_closing = true;
    const auto reopen = qScopeGuard([this] { m_closing = false; });
    if (m_tcp->state() != QAbstractSocket::UnconnectedState) {
        m_tcp->readAll();
        m_tcp->flush();
        m_tcp->abort();
    }
    resetChannel(m_tcpChannel);
    if (m_serial->isOpen()) {
        m_serial->flush();
        m_serial->close();
    }
    resetChannel(m_serialChannel);
}

bool Link::tcpConnected() const
{
    return m_tcp->state() == QAbstractSocket::ConnectedState;
}

bool Link::serialOpen() const
{
    return m_serial->isOpen();
}

bool Link::selectedOpen() const
{
    return m_selected == TypeUsb ? serialOpen() : tcpConnected();
}

bool Link::isOpen(const Channel &channel) const
{
    return channel.type == TypeUsb ? serialOpen() : tcpConnected();
}

void Link::writeTo(const Channel &channel, const QByteArray &bytes)
{
    if (!isOpen(channel))
        throw Error(channel.type == TypeUsb ? QStringLiteral("Serial port is not open") : QStringLiteral("Not Connected"),
                    ErrorKind::Transport);
    const qint64 written = channel.device->write(bytes);
    if (written < 0 || (channel.type == TypeLan && written != bytes.size()))
        throw Error(channel.device->errorString(), ErrorKind::Transport);
    if (channel.type == TypeLan)
        m_tcp->flush();
    else
        m_serial->flush();
}

void Link::resetChannel(Channel &channel)
{
    channel.assembler.clear();
    channel.partialTimer.stop();
    channel.partialStart = -1;
    channel.resendTimer.stop();
    channel.holdForResend = false;
}

// ---- receiver ------------------------------------------------------------

void Link::tmrReceiveTimer()
{
    for (Channel *ch : {&m_serialChannel, &m_tcpChannel})
        if (isOpen(*ch) && ch->device->bytesAvailable() > 0)
            onReadable(*ch);
}

void Link::onReadable(Channel &channel)
{
    // Behind a CAN the input waits in the transport, whose buffer is bounded.
    if (channel.holdForResend)
        return;
    channel.assembler.feed(channel.device->read(MaxBytesPerPass));
    handleBuffered(channel);
    if (channel.device->bytesAvailable() > 0 && !channel.holdForResend && !channel.passQueued) {
        channel.passQueued = true;
        QTimer::singleShot(0, this, [this, &channel] {
            channel.passQueued = false;
            if (isOpen(channel))
                onReadable(channel);
        });
    }
}

void Link::handleBuffered(Channel &channel)
{
    // The receiver never raises: whatever fails here is dropped.
    try {
        while (!channel.holdForResend && isOpen(channel)) {
            const std::optional<LinkUnit> unit = channel.assembler.next();
            if (!unit)
                break;
            handleUnit(channel, *unit);
        }
    } catch (const std::exception &) {
    }

    if (channel.holdForResend || !channel.assembler.hasPartialFrame()) {
        channel.partialTimer.stop();
        channel.partialStart = -1;
        return;
    }
    const qint64 start = channel.assembler.streamPosition();
    if (channel.partialStart != start) {
        channel.partialStart = start;
        channel.partialTimer.start(channel.type == TypeLan ? m_timing.tcpFrameTimeoutMs
                                                           : m_timing.serialFrameTimeoutMs);
    }
}

void Link::queuePacket(const QByteArray &body)
{
    fPackets.append(body);
    if (fPackets.size() > MaxQueuedPackets) {
        fPackets.removeFirst();
        if (!m_queueOverflowLogged)
            log(QStringLiteral("Packet queue full: oldest packets dropped"));
        m_queueOverflowLogged = true;
    }
    emit packetQueued(body);
}

void Link::handleUnit(Channel &channel, const LinkUnit &unit)
{
    switch (unit.kind) {
    case LinkUnit::Kind::Frame:
        log(DumpLine(RxPrefix, unit.frame));
        // Queued before the ACK goes out, so the answer is there whatever the write does.
        queuePacket(unit.body());
        writeTo(channel, QByteArray(1, char(ACK)));
        break;
    case LinkUnit::Kind::BadChecksum:
        log(DumpLine(RxPrefix, unit.frame));
        log(QStringLiteral("Invalid CRC"));
        break;
    case LinkUnit::Kind::Ack:
        emit ackReceived();
        break;
    case LinkUnit::Kind::Nak:
        log(QStringLiteral("Gateway refused request!"));
        emit nakReceived();
        break;
    case LinkUnit::Kind::Can:
        log(QStringLiteral("Gateway cancelled request!"));
        // One resend per frame sent; a CAN for a frame already answered or resent changes nothing.
        if (m_resendAllowed) {
            m_resendAllowed = false;
            channel.holdForResend = true;
            channel.resendTimer.start(m_timing.canPauseMs);
        }
        break;
    case LinkUnit::Kind::Unexpected:
        log(QStringLiteral("Unexpected byte: ") + HexByte(unit.byte));
        emit unexpectedByte();
        break;
    }
}

void Link::onPartialTimeout(Channel &channel)
{
    channel.partialStart = -1;
    const auto abandoned = channel.assembler.abandonPartialFrame();
    if (abandoned == FrameAssembler::Abandoned::MissingLength && channel.type == TypeUsb)
        log(QStringLiteral("Reading length failed"));
    handleBuffered(channel);
}

void Link::onResendDue(Channel &channel)
{
    channel.holdForResend = false;
    log(QStringLiteral("Retransmitting..."));
    try {
        writeTo(channel, fLastTransmit);
    } catch (const std::exception &) {
    }
    handleBuffered(channel);
    if (isOpen(channel) && channel.device->bytesAvailable() > 0)
        onReadable(channel);
}

// ---- exchange ------------------------------------------------------------

void Link::SendRequest(quint8 function, const QByteArray &payload)
{
    const QByteArray frame = BuildFrame(function, payload);
    log(DumpLine(TxPrefix, frame));
    fLastTransmit = frame;
    m_resendAllowed = true;
    writeTo(channel(m_selected), frame);
    emit requestSent(frame);
}

QByteArray Link::WaitForPacket(quint8 function, bool wantRequest, const PacketFilter &accept)
{
    const char wantedType = char(wantRequest ? FrameTypeRequest : FrameTypeResponse);
    std::optional<QByteArray> found;
    auto take = [&] {
        while (!fPackets.isEmpty()) {
            const QByteArray entry = fPackets.takeFirst();
            if (entry.size() >= 2 && entry[0] == wantedType && static_cast<quint8>(entry[1]) == function) {
                QByteArray answer = entry.mid(1, entry.size() - 2);
                if (!accept || accept(answer)) {
                    found = std::move(answer);
                    return true;
                }
            }
        }
        m_queueOverflowLogged = false;
        // Nothing more can come once the peer has closed or the device has gone.
        return !selectedOpen();
    };
    Wait wait(&m_cancel);
    wait.wakeOn(this, &Link::packetQueued).wakeOn(this, &Link::transportLost);
    switch (wait.until(take, m_timing.waitTimeoutMs)) {
    case WaitResult::Done:
        if (!found)
            throw Error(ConnectionLostMessage, ErrorKind::Transport);
        // Answered: a late CAN cannot mean this frame any more.
        m_resendAllowed = false;
        return *found;
    case WaitResult::TimedOut:
        throw Error(TimedOutMessage, ErrorKind::TimeOut);
    case WaitResult::Cancelled:
        break;
    }
    throw Error(ClosingMessage, ErrorKind::Cancelled);
}

void Link::dropQueued(quint8 function, bool wantRequest)
{
    const char wantedType = char(wantRequest ? FrameTypeRequest : FrameTypeResponse);
    fPackets.erase(std::remove_if(fPackets.begin(), fPackets.end(),
                                  [&](const QByteArray &entry) {
                                      return entry.size() >= 2 && entry[0] == wantedType &&
                                             static_cast<quint8>(entry[1]) == function;
                                  }),
                   fPackets.end());
}

void Link::pause(int ms)
{
    if (ms > 0)
        Wait(&m_cancel).pause(ms);
}

} // namespace brennholt
