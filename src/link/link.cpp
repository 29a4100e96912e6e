#include "link.h"

#include "error.h"
#include "frame.h"
#include "transport.h"

#include <optional>

namespace brennholt {

namespace {

// The receive timer's wait behind a link whose answers come late, in its intervals.
constexpr int LateAnswerPolls = 4;

} // namespace

Link::Link(const Timing &timing, LogSink log, QObject *parent)
    : QObject(parent), m_timing(timing), m_log(std::move(log)), m_packetWait(&m_cancel)
{
    m_packetWait.wakeOn(this, &Link::packetQueued).wakeOn(this, &Link::transportLost);
    for (int i = 0; i < TransportKindCount; ++i) {
        Channel *ch = &m_channels[size_t(i)];
        ch->partialTimer.setSingleShot(true);
        // A coarse timer may fire a little early: a frame is given up no sooner than its deadline.
        ch->partialTimer.setTimerType(Qt::PreciseTimer);
        ch->resendTimer.setSingleShot(true);
        connect(&ch->partialTimer, &QTimer::timeout, this, [this, ch] { onPartialTimeout(*ch); });
        connect(&ch->resendTimer, &QTimer::timeout, this, [this, ch] { onResendDue(*ch); });
    }

    // Armed only while a transport may hold a lone byte back: an idle link
    // costs no wake-ups.
    m_tmrReceive.setObjectName(QStringLiteral("tmrReceive"));
    m_tmrReceive.setSingleShot(true);
    connect(&m_tmrReceive, &QTimer::timeout, this, &Link::tmrReceiveTimer);
}

Link::~Link()
{
    m_cancel.cancel();
    // Signals from the transports must not reach a half-destroyed link.
    for (Channel &ch : m_channels) {
        if (ch.transport)
            ch.transport->disconnect(this);
        ch.transport.reset();
    }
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

Link::Channel &Link::channel(TransportKind kind) const
{
    Channel &ch = m_channels[size_t(IndexOf(kind))];
    if (!ch.transport) {
        Link *self = const_cast<Link *>(this);
        ch.transport = MakeTransport(kind, MaxBufferedInput);
        connect(ch.transport.get(), &Transport::readable, self, [self, c = &ch] { self->onReadable(*c); });
        connect(ch.transport.get(), &Transport::lost, self, &Link::transportLost);
    }
    return ch;
}

Transport *Link::transport(TransportKind kind) const
{
    return channel(kind).transport.get();
}

QIODevice *Link::device(TransportKind kind) const
{
    return transport(kind)->device();
}

void Link::open(const Target &target)
{
    m_selected = target.kind;
    Channel &ch = channel(target.kind);
    resetChannel(ch);
    ch.transport->open(target, m_timing, &m_cancel);
}

void Link::closeAll()
{
    for (Channel &ch : m_channels) {
        if (!ch.transport)
            continue;
        ch.transport->close();
        resetChannel(ch);
    }
}

bool Link::isOpen(TransportKind kind) const
{
    return transport(kind)->isOpen();
}

void Link::resetChannel(Channel &channel)
{
    channel.assembler.clear();
    channel.partialTimer.stop();
    channel.partialStart = -1;
    channel.resendTimer.stop();
    channel.holdForResend = false;
    channel.acksOwed = 0;
    channel.sinceSent.invalidate();
    channel.lateAnswers = false;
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
    for (Channel &ch : m_channels) {
        if (ch.acksOwed == 0 || !ch.transport)
            continue;
        try {
            if (ch.transport->isOpen())
                ch.transport->write(withOwedAcks(ch, {}));
        } catch (const std::exception &e) {
            logSwallowed(e);
        }
        ch.acksOwed = 0;
    }
}

Link::AckBatch::AckBatch(Link &link) : m_link(link)
{
    if (link.m_ackBatches++ == 0)
        link.m_ackFlush.emplace([l = &link] { l->sendOwedAcks(); });
}

Link::AckBatch::~AckBatch()
{
    if (--m_link.m_ackBatches == 0) {
        m_link.m_ackFlush.reset();
        m_link.sendOwedAcks();
    }
}

// ---- receiver ------------------------------------------------------------

void Link::tmrReceiveTimer()
{
    for (Channel &ch : m_channels) {
        if (!ch.transport)
            continue;
        // A lone byte has waited long enough; until the next frame goes out,
        // every byte wakes the receiver at once.
        ch.transport->takeWaitingBytes();
        ch.transport->setEveryByteWakes(true);
        if (ch.transport->isOpen() && ch.transport->bytesAvailable() > 0)
            onReadable(ch);
    }
}

void Link::expectAnswer(Channel &channel)
{
    // The ACK and the answer behind it may wake the receiver once; the timer
    // bounds how long an ACK that comes alone waits. In a run of exchanges
    // each request starts it again, so it goes off only once the run is over.
    // Behind a slow link it would go off for nearly every ACK; there it waits
    // longer, and still takes a lone NAK or CAN well before the answer's time-out.
    channel.sinceSent.start();
    channel.transport->setEveryByteWakes(false);
    if (channel.transport->holdsLoneBytes())
        m_tmrReceive.start(channel.lateAnswers ? LateAnswerPolls * m_timing.pollIntervalMs : m_timing.pollIntervalMs);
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
        while (!channel.holdForResend && channel.transport->isOpen()) {
            const std::optional<LinkUnit> unit = channel.assembler.next();
            if (!unit)
                break;
            if (unit->kind == LinkUnit::Kind::Frame && channel.sinceSent.isValid()) {
                channel.lateAnswers = channel.sinceSent.elapsed() > m_timing.pollIntervalMs;
                channel.sinceSent.invalidate();
            }
            handleUnit(channel, *unit);
        }
    } catch (const std::exception &e) {
        logSwallowed(e);
    }

    // Within a frame every byte counts. Between frames the mark stays where
    // it is: lowered again only by the next frame sent, so a run of
    // exchanges changes it twice an exchange at most.
    if (!channel.holdForResend && channel.assembler.hasPartialFrame())
        channel.transport->setEveryByteWakes(true);
    if (channel.holdForResend || !channel.assembler.hasPartialFrame()) {
        channel.partialTimer.stop();
        channel.partialStart = -1;
        return;
    }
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
        if (m_ackBatches > 0 && &channel == &selectedChannel()) {
            ++channel.acksOwed;
            m_ackFlush->arm();
            break;
        }
        channel.transport->write(QByteArray(1, char(ACK)));
        break;
    case LinkUnit::Kind::BadChecksum:
        if (m_log) // built only for someone who reads it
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
        expectAnswer(channel);
        channel.transport->write(withOwedAcks(channel, fLastTransmit));
    } catch (const std::exception &e) {
        logSwallowed(e);
    }
    handleBuffered(channel);
    if (channel.transport->isOpen() && channel.transport->bytesAvailable() > 0)
        onReadable(channel);
}

// ---- exchange ------------------------------------------------------------

void Link::SendRequest(quint8 function, const QByteArray &payload)
{
    const QByteArray frame = BuildFrame(function, payload);
    if (m_log)
        log(DumpLine(TxPrefix, frame));
    fLastTransmit = frame;
    m_resendAllowed = true;
    expectAnswer(selectedChannel());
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
