/*
 * Turns the bytes of two transports into queued packets and runs request and answer exchanges over
 * them. Readable signals, backed by a poll timer, feed a channel's assembler, and the units it
 * yields are queued and acknowledged, raised as signals, or start a resend. SendRequest writes to
 * the selected channel; WaitForPacket then takes packets from the queue while the receiver fills
 * it. Both channels share that queue, the last request frame and the permission to resend it,
 * whereas partial frames, holds and owed ACKs belong to one channel.
 */
#include "link.h"

#include "error.h"
#include "frame.h"
#include "serialtransport.h"
#include "tcptransport.h"

#include <QAbstractEventDispatcher>

#include <optional>

namespace brennholt {

// m_cancel is declared before m_packetWait, so it already exists when the wait is given its
// address.
Link::Link(const Timing &timing, LogSink log, QObject *parent)
    : QObject(parent), m_timing(timing), m_log(std::move(log)), m_packetWait(&m_cancel),
      m_tcp(new TcpTransport(MaxBufferedInput, this)), m_serial(new SerialTransport(MaxBufferedInput, this))
{
    // A lost transport wakes the wait as a packet does, so WaitForPacket can fail at once and need
    // not sit out its time limit.
    m_packetWait.wakeOn(this, &Link::packetQueued).wakeOn(this, &Link::transportLost);
    m_tcpChannel.transport = m_tcp;
    m_serialChannel.transport = m_serial;

    for (Channel *ch : {&m_tcpChannel, &m_serialChannel}) {
        // ch is captured by value: the loop variable is gone when a signal arrives, while the
        // channel it points to is a member.
        connect(ch->transport, &Transport::readable, this, [this, ch] { onReadable(*ch); });
        connect(ch->transport, &Transport::lost, this, &Link::transportLost);
        ch->partialTimer.setSingleShot(true);
        // A coarse timer may fire a little early: a frame is given up no sooner than its deadline.
        ch->partialTimer.setTimerType(Qt::PreciseTimer);
        ch->resendTimer.setSingleShot(true);
        connect(&ch->partialTimer, &QTimer::timeout, this, [this, ch] { onPartialTimeout(*ch); });
        connect(&ch->resendTimer, &QTimer::timeout, this, [this, ch] { onResendDue(*ch); });
    }

    m_tmrReceive.setObjectName(QStringLiteral("tmrReceive"));
    m_tmrReceive.setInterval(m_timing.pollIntervalMs);
    connect(&m_tmrReceive, &QTimer::timeout, this, &Link::tmrReceiveTimer);
    m_tmrReceive.start();
}

Link::~Link()
{
    m_cancel.cancel();
    // Signals from the transports must not reach a half-destroyed link.
    m_tcp->disconnect(this);
    m_serial->disconnect(this);
    // Deleted here and not left to QObject, which would delete its children only after the
    // channels and the other members are gone.
    delete m_serial;
    delete m_tcp;
}

void Link::log(const QString &line) const
{
    if (m_log)
        m_log(line);
}

void Link::logSwallowed(const std::exception &e) const
{
    log(QStringLiteral("Receiver error: ") + messageOf(e));
}

void Link::throwIfShutDown() const
{
    if (isShutDown())
        throw Error(ClosingMessage, ErrorKind::Cancelled);
}

// ---- transports ----------------------------------------------------------

Transport *Link::transport(ConnectionType type) const
{
    // The cast gives both branches a common type, which the conditional operator would not find
    // for two unrelated pointer types.
    return type == TypeUsb ? static_cast<Transport *>(m_serial) : m_tcp;
}

QIODevice *Link::tcpClient() const
{
    return m_tcp->device();
}

QIODevice *Link::comPort() const
{
    return m_serial->device();
}

void Link::openTcp(const QString &host, quint16 port)
{
    // Selected before the attempt, so the choice stands even if open throws.
    m_selected = TypeLan;
    resetChannel(m_tcpChannel);
    m_tcp->open(host, port, m_timing.tcpConnectTimeoutMs, &m_cancel);
}

void Link::openSerial(const QString &portName)
{
    m_selected = TypeUsb;
    resetChannel(m_serialChannel);
    m_serial->open(portName);
}

void Link::closeAll()
{
    m_tcp->close();
    resetChannel(m_tcpChannel);
    m_serial->close();
    resetChannel(m_serialChannel);
}

bool Link::tcpConnected() const
{
    return m_tcp->isOpen();
}

bool Link::serialOpen() const
{
    return m_serial->isOpen();
}

bool Link::selectedOpen() const
{
    return transport(m_selected)->isOpen();
}

// Clears what must not run over into another connection. The packet queue is left alone, and so is
// passQueued: a pass already scheduled still runs and clears the flag itself, and clearing it here
// would let a second one be scheduled beside it.
void Link::resetChannel(Channel &channel)
{
    channel.assembler.clear();
    channel.partialTimer.stop();
    channel.partialStart = -1;
    channel.resendTimer.stop();
    channel.holdForResend = false;
    channel.acksOwed = 0;
}

QByteArray Link::withOwedAcks(Channel &channel, const QByteArray &bytes)
{
    if (channel.acksOwed == 0)
        return bytes;
    // With two ACKs owed, the bytes 06 06 go out ahead of the frame. The count is cleared before
    // the caller writes, so a failed write does not leave them owed.
    const QByteArray out = QByteArray(channel.acksOwed, char(ACK)) + bytes;
    channel.acksOwed = 0;
    return out;
}

void Link::sendOwedAcks()
{
    for (Channel *ch : {&m_tcpChannel, &m_serialChannel}) {
        if (ch->acksOwed == 0)
            continue;
        try {
            if (ch->transport->isOpen())
                ch->transport->write(withOwedAcks(*ch, {}));
        } catch (const std::exception &e) {
            logSwallowed(e);
        }
        // Cleared for a closed transport too, so that an old ACK cannot lead a later request.
        ch->acksOwed = 0;
    }
}

Link::AckBatch::AckBatch(Link &link) : m_link(link)
{
    // Batches may nest; the counter tells the outermost one. The dispatcher connection is made
    // once and outlives the batch, which does no harm because sendOwedAcks writes nothing when
    // nothing is owed.
    if (link.m_ackBatches++ == 0 && !link.m_beforeSleep) {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(link.thread()))
            link.m_beforeSleep = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &link,
                                         [l = &link] { l->sendOwedAcks(); });
    }
}

Link::AckBatch::~AckBatch()
{
    // An inner batch that ends leaves the ACKs to the outer one.
    if (--m_link.m_ackBatches == 0)
        m_link.sendOwedAcks();
}

// ---- receiver ------------------------------------------------------------

void Link::tmrReceiveTimer()
{
    for (Channel *ch : {&m_serialChannel, &m_tcpChannel}) {
        // A lone byte has waited long enough.
        ch->transport->collectLoneBytes();
        if (ch->transport->isOpen() && ch->transport->bytesAvailable() > 0)
            onReadable(*ch);
    }
}

void Link::onReadable(Channel &channel)
{
    // Behind a CAN the input waits in the transport, whose buffer is bounded.
    if (channel.holdForResend)
        return;
    channel.assembler.feed(channel.transport->read(MaxBytesPerPass));
    handleBuffered(channel);
    // The rest is read in a later turn of the event loop, so other events get in between: 10000
    // waiting bytes can go as 4096, 4096 and 1808. passQueued keeps one pass pending, however many
    // readable signals arrive meanwhile.
    if (channel.transport->bytesAvailable() > 0 && !channel.holdForResend && !channel.passQueued) {
        channel.passQueued = true;
        QTimer::singleShot(0, this, [this, &channel] {
            channel.passQueued = false;
            if (channel.transport->isOpen())
                onReadable(channel);
        });
    }
}

void Link::handleBuffered(Channel &channel)
{
    // The receiver never raises: whatever fails here is logged and dropped.
    try {
        // Both conditions are tested again after each unit, since handling one may start a hold
        // or, through a connected slot, close the transport.
        while (!channel.holdForResend && channel.transport->isOpen()) {
            const std::optional<LinkUnit> unit = channel.assembler.next();
            if (!unit)
                break;
            handleUnit(channel, *unit);
        }
    } catch (const std::exception &e) {
        logSwallowed(e);
    }

    channel.transport->setWithinFrame(!channel.holdForResend && channel.assembler.hasPartialFrame());
    if (channel.holdForResend || !channel.assembler.hasPartialFrame()) {
        channel.partialTimer.stop();
        channel.partialStart = -1;
        return;
    }
    // The start position identifies the frame. If it is unchanged, more bytes of the same frame
    // came in and the running deadline stays, so a slow trickle cannot extend it; a new start gets
    // a full timeout.
    const qint64 start = channel.assembler.streamPosition();
    if (channel.partialStart != start) {
        channel.partialStart = start;
        channel.partialTimer.start(channel.transport->frameTimeoutMs(m_timing));
    }
}

void Link::queuePacket(const QByteArray &body)
{
    fPackets.append(body);
    // Checked after the append, so the newest packet stays: the 257th pushes out the first. The
    // message appears once until a wait has emptied the queue.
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
        if (m_log) // built only for someone who reads it
            log(DumpLine(RxPrefix, unit.frame));
        // Queued before the ACK goes out, so the answer is there whatever the write does.
        queuePacket(unit.body());
        // Only the selected channel can hold its ACK back, because the next request goes out
        // there; a frame from the other channel is acknowledged at once.
        if (m_ackBatches > 0 && &channel == &selectedChannel()) {
            ++channel.acksOwed;
            break;
        }
        channel.transport->write(QByteArray(1, char(ACK)));
        break;
    case LinkUnit::Kind::BadChecksum:
        if (m_log) // built only for someone who reads it
            log(DumpLine(RxPrefix, unit.frame));
        // A damaged frame is neither queued nor acknowledged, so a running wait goes on as if it
        // had not come.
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
    // Makes handleBuffered start a fresh deadline if the bytes left over begin another frame.
    channel.partialStart = -1;
    const auto abandoned = channel.assembler.abandonPartialFrame();
    if (abandoned == FrameAssembler::Abandoned::MissingLength && channel.transport->logsMissingLength())
        log(QStringLiteral("Reading length failed"));
    handleBuffered(channel);
}

void Link::onResendDue(Channel &channel)
{
    channel.holdForResend = false;
    log(QStringLiteral("Retransmitting..."));
    try {
        // Goes to the channel the CAN came from, even if another has been selected since.
        channel.transport->write(withOwedAcks(channel, fLastTransmit));
    } catch (const std::exception &e) {
        logSwallowed(e);
    }
    handleBuffered(channel);
    // Input that arrived during the hold was left in the transport; it is fetched now and not left
    // for the poll.
    if (channel.transport->isOpen() && channel.transport->bytesAvailable() > 0)
        onReadable(channel);
}

// ---- exchange ------------------------------------------------------------

void Link::SendRequest(quint8 function, const QByteArray &payload)
{
    // Throws for an oversized payload before any state changes, so the previous frame stays the
    // one to resend.
    const QByteArray frame = BuildFrame(function, payload);
    if (m_log)
        log(DumpLine(TxPrefix, frame));
    // Recorded before the write, so the frame is at hand however soon a CAN is handled.
    fLastTransmit = frame;
    m_resendAllowed = true;
    selectedChannel().transport->write(withOwedAcks(selectedChannel(), frame));
    emit requestSent(frame);
}

QByteArray Link::WaitForPacket(quint8 function, bool wantRequest, const PacketFilter &accept)
{
    const char wantedType = char(wantRequest ? FrameTypeRequest : FrameTypeResponse);
    std::optional<QByteArray> found;
    auto take = [&] {
        while (!fPackets.isEmpty()) {
            // Packets passed over are removed for good: an answer to another function that lies
            // ahead of the wanted one is lost to later waits. Those behind the match stay queued.
            const QByteArray entry = fPackets.takeFirst();
            if (entry.size() >= 2 && entry[0] == wantedType && static_cast<quint8>(entry[1]) == function) {
                // Cuts off TYPE in front and CHK behind: 01 15 AA CHK becomes 15 AA.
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
    switch (m_packetWait.until(take, m_timing.waitTimeoutMs)) {
    case WaitResult::Done:
        // Done without a packet means the transport is closed. The queue was searched first, so an
        // answer that arrived before the loss still counts.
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
    // Matches by type and function as WaitForPacket does, but without a filter; the packets kept
    // stay in order.
    fPackets.erase(std::remove_if(fPackets.begin(), fPackets.end(),
                                  [&](const QByteArray &entry) {
                                      return entry.size() >= 2 && entry[0] == wantedType &&
                                             static_cast<quint8>(entry[1]) == function;
                                  }),
                   fPackets.end());
}

void Link::pause(int ms)
{
    // Zero or less returns without running the event loop. The wait is a separate one because
    // m_packetWait is woken by packets.
    if (ms > 0)
        Wait(&m_cancel).pause(ms);
}

} // namespace brennholt
