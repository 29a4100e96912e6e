#include "link.h"

#include "error.h"
#include "frame.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QTcpSocket>

namespace brennholt {

namespace {
const QString TimedOut = QStringLiteral("Waiting for response timed out");
const QString Closing = QStringLiteral("Operation cancelled: the program is closing");
} // namespace

Link::Link(const Timing &timing, LogSink log, QObject *parent)
    : QObject(parent), m_timing(timing), m_log(std::move(log)), m_tcp(new QTcpSocket(this)),
      m_serial(new QSerialPort(this))
{
    m_tcp->setObjectName(QStringLiteral("IdTCPClient"));
    m_serial->setObjectName(QStringLiteral("fComPort"));
    connect(m_tcp, &QTcpSocket::readyRead, this, [this] { onReadable(m_tcpChannel); });
    connect(m_serial, &QSerialPort::readyRead, this, [this] { onReadable(m_serialChannel); });

    for (Channel *channel : {&m_tcpChannel, &m_serialChannel}) {
        channel->partialTimer.setSingleShot(true);
        channel->resendTimer.setSingleShot(true);
        connect(&channel->partialTimer, &QTimer::timeout, this, [this, channel] { onPartialTimeout(*channel); });
        connect(&channel->resendTimer, &QTimer::timeout, this, [this, channel] { onResendDue(*channel); });
    }

    m_tmrReceive.setObjectName(QStringLiteral("tmrReceive"));
    m_tmrReceive.setInterval(m_timing.pollIntervalMs);
    connect(&m_tmrReceive, &QTimer::timeout, this, &Link::tmrReceiveTimer);
    m_tmrReceive.start();
}

Link::~Link()
{
    m_shutDown = true;
    // Signals from the sockets must not reach a half-destroyed link.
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

// ---- transports ----------------------------------------------------------

void Link::openTcp(const QString &host, quint16 port)
{
    resetChannel(m_tcpChannel);
    m_tcp->abort();
    m_tcp->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_tcp, &QTcpSocket::stateChanged, &loop, [&](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
            loop.quit();
    });
    connect(m_tcp, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(this, &Link::shuttingDown, &loop, &QEventLoop::quit);
    if (m_tcp->state() != QAbstractSocket::ConnectedState && m_tcp->state() != QAbstractSocket::UnconnectedState) {
        deadline.start(m_timing.tcpConnectTimeoutMs);
        loop.exec();
    }
    if (m_tcp->state() == QAbstractSocket::ConnectedState && !m_shutDown) {
        m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return;
    }
    QString message;
    if (m_shutDown)
        message = Closing;
    else if (!deadline.isActive() && m_tcp->state() != QAbstractSocket::UnconnectedState)
        message = QStringLiteral("Connect timed out");
    else if (m_tcp->error() == QAbstractSocket::UnknownSocketError)
        message = QStringLiteral("Connection closed"); // closed by a disconnect while connecting
    else
        message = m_tcp->errorString();
    m_tcp->abort();
    throw Error(message);
}

void Link::openSerial(const QString &portName)
{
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
        const QString message = m_serial->errorString();
        m_serial->clearError();
        throw Error(message);
    }
    // Held inactive; a pseudo-terminal has no modem lines and refuses, which is fine.
    m_serial->setDataTerminalReady(false);
    m_serial->setRequestToSend(false);
    m_serial->clearError();
}

void Link::closeAll()
{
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

bool Link::isOpen(const Channel &channel) const
{
    return &channel == &m_tcpChannel ? tcpConnected() : serialOpen();
}

void Link::writeTo(const Channel &channel, const QByteArray &bytes)
{
    if (&channel == &m_tcpChannel) {
        if (!tcpConnected())
            throw Error(QStringLiteral("Not Connected"));
        if (m_tcp->write(bytes) != bytes.size())
            throw Error(m_tcp->errorString());
        m_tcp->flush();
    } else {
        if (!serialOpen())
            throw Error(QStringLiteral("Serial port is not open"));
        if (m_serial->write(bytes) < 0)
            throw Error(m_serial->errorString());
        m_serial->flush();
    }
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
    if (serialOpen() && m_serial->bytesAvailable() > 0)
        onReadable(m_serialChannel);
    if (tcpConnected() && m_tcp->bytesAvailable() > 0)
        onReadable(m_tcpChannel);
}

void Link::onReadable(Channel &channel)
{
    QIODevice *device = &channel == &m_tcpChannel ? static_cast<QIODevice *>(m_tcp) : m_serial;
    channel.assembler.feed(device->readAll());
    work(channel);
}

void Link::work(Channel &channel)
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
        channel.partialTimer.start(&channel == &m_tcpChannel ? m_timing.tcpFrameTimeoutMs
                                                             : m_timing.serialFrameTimeoutMs);
    }
}

void Link::handleUnit(Channel &channel, const LinkUnit &unit)
{
    switch (unit.kind) {
    case LinkUnit::Kind::Frame:
        log(DumpLine(RxPrefix, unit.frame));
        // Queued before the ACK goes out, so the answer is there whatever the write does.
        fPackets.append(unit.body());
        emit packetQueued();
        writeTo(channel, QByteArray(1, char(ACK)));
        break;
    case LinkUnit::Kind::BadChecksum:
        log(DumpLine(RxPrefix, unit.frame));
        log(QStringLiteral("Invalid CRC"));
        break;
    case LinkUnit::Kind::Ack:
        break;
    case LinkUnit::Kind::Nak:
        log(QStringLiteral("Gateway refused request!"));
        break;
    case LinkUnit::Kind::Can:
        log(QStringLiteral("Gateway cancelled request!"));
        channel.holdForResend = true;
        channel.resendTimer.start(m_timing.canPauseMs);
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
    if (abandoned == FrameAssembler::Abandoned::MissingLength && &channel == &m_serialChannel)
        log(QStringLiteral("Reading length failed"));
    work(channel);
}

void Link::onResendDue(Channel &channel)
{
    channel.holdForResend = false;
    log(QStringLiteral("Retransmitting..."));
    try {
        writeTo(channel, fLastTransmit);
    } catch (const std::exception &) {
    }
    work(channel);
}

// ---- exchange ------------------------------------------------------------

void Link::SendRequest(quint8 function, const QByteArray &payload)
{
    const QByteArray frame = BuildFrame(function, payload);
    log(DumpLine(TxPrefix, frame));
    fLastTransmit = frame;
    const int type = m_typeSource ? m_typeSource() : TypeLan;
    writeTo(type == TypeUsb ? m_serialChannel : m_tcpChannel, frame);
}

QByteArray Link::WaitForPacket(quint8 function, bool wantRequest, const PacketFilter &accept)
{
    const char wantedType = char(wantRequest ? FrameTypeRequest : FrameTypeResponse);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Link::packetQueued, &loop, &QEventLoop::quit);
    connect(this, &Link::shuttingDown, &loop, &QEventLoop::quit);

    for (;;) {
        if (m_shutDown)
            throw Error(Closing);
        while (!fPackets.isEmpty()) {
            const QByteArray entry = fPackets.takeFirst();
            if (entry.size() >= 2 && entry[0] == wantedType && static_cast<quint8>(entry[1]) == function) {
                QByteArray answer = entry.mid(1, entry.size() - 2);
                if (!accept || accept(answer))
                    return answer;
            }
        }
        const qint64 remaining = m_timing.waitTimeoutMs - clock.elapsed();
        if (remaining <= 0)
            throw Error(TimedOut);
        deadline.start(int(remaining));
        loop.exec();
        if (m_shutDown)
            throw Error(Closing);
        // Like the poll count running out: no last look at the queue.
        if (clock.elapsed() >= m_timing.waitTimeoutMs)
            throw Error(TimedOut);
    }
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

void Link::pumpFor(int ms)
{
    if (m_shutDown || ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    connect(this, &Link::shuttingDown, &loop, &QEventLoop::quit);
    loop.exec();
}

void Link::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    emit shuttingDown();
}

} // namespace brennholt
