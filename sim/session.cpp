/*
 * Carries the controller's side of the link to one host, from raw bytes to acknowledged frames and
 * back. Host bytes pass through the receiving Pipe into deliver(), where the assembler cuts them
 * into units and handle() acts on them. Outgoing frames wait in m_queue: pump() takes one,
 * transmit() hands it to the sending Pipe, and the next normally starts after its ACK or once its
 * resends are used up. The pipes and alarms run on the thread's scheduler, so their callbacks
 * share the session's state without locks.
 */
#include "session_p.h"

#include "controller.h"

#include "link/frame.h"
#include "link/logformat.h"

#include <QScopeGuard>
#include <utility>

namespace brennholt::sim {

namespace {

// SOF, LEN, TYPE, FUNC, CHK.
constexpr int MinFrameSize = 5;

} // namespace

// ---- Pipe ------------------------------------------------------------------

void Pipe::push(const QByteArray &bytes, qint64 notBeforeNs, bool closeAfter)
{
    if (bytes.isEmpty() && !closeAfter)
        return;
    if (m_byteNs == 0 && notBeforeNs == 0 && !closeAfter && m_queue.isEmpty()) {
        // Unpaced with nothing ahead: out at once, as drain() would.
        if (m_holding > 0)
            m_held.append(bytes);
        else if (sink)
            sink(bytes);
        return;
    }
    // A timed or closing piece enters the queue, which is written separately from m_held. Without
    // this flush it could overtake an ACK gathered since hold().
    flushHeld(); // what was gathered goes first
    m_queue.append(Piece{bytes, qMax(notBeforeNs, Scheduler::now()), closeAfter});
    drain();
}

void Pipe::clear()
{
    m_queue.clear();
    m_held.clear();
    m_alarm.stop();
}

void Pipe::release()
{
    // Holds nest: only the release() that brings the count back to 0 writes.
    if (--m_holding == 0)
        flushHeld();
}

void Pipe::flushHeld()
{
    if (m_held.isEmpty())
        return;
    // m_held is emptied before the sink runs, so a sink that pushes again neither loses nor
    // repeats bytes.
    const QByteArray out = std::exchange(m_held, QByteArray());
    if (sink)
        sink(out);
}

void Pipe::drain()
{
    // A receiver needs a frame whole: each piece leaves when its last byte is
    // due, and what is due together leaves in one write, so the receiver
    // wakes once for it, however late the scheduler woke.
    const qint64 now = Scheduler::now();
    QByteArray out;
    bool close = false;
    while (!m_queue.isEmpty()) {
        const Piece &piece = m_queue.first();
        // At 100 000 ns a byte, two 5-byte pieces pushed together on an idle line are due 500 000
        // and 1 000 000 ns later. The second counts from m_wireFreeNs, not from when the alarm
        // woke.
        const qint64 dueNs =
            m_byteNs == 0 ? piece.start : qMax(m_wireFreeNs, piece.start) + m_byteNs * piece.bytes.size();
        if (dueNs > now) {
            m_alarm.startAt(dueNs);
            break;
        }
        if (m_byteNs > 0)
            m_wireFreeNs = dueNs;
        out.append(piece.bytes);
        // Copied out first: piece refers into the queue, and removeFirst() ends its life. Whatever
        // is queued behind a closing piece is discarded.
        close = piece.closeAfter;
        m_queue.removeFirst();
        if (close) {
            m_queue.clear();
            break;
        }
    }
    // sink may run an event loop of its own or clear this pipe: nothing of
    // the queue is touched after it.
    if (!out.isEmpty() && sink)
        sink(out);
    if (close && closeRequested)
        closeRequested();
}

// ---- Session ---------------------------------------------------------------

Session::Session(Controller *controller, Kind kind, std::function<void(const QByteArray &)> write,
                 std::function<void()> close)
    : QObject(controller), m_controller(controller), m_kind(kind), m_write(std::move(write)),
      m_close(std::move(close))
{
    m_rx.sink = [this](const QByteArray &bytes) { deliver(bytes); };
    m_tx.sink = [this](const QByteArray &bytes) { m_write(bytes); };
    m_tx.closeRequested = [this] { closeTransport(); };
    updatePacing();
}

// Pipes work out due times in drain() and do not store them, so a new byte time also counts for
// pieces already queued. An alarm already set is not moved.
void Session::updatePacing()
{
    m_rx.setByteNs(m_controller->byteNs());
    m_tx.setByteNs(m_controller->byteNs());
}

void Session::received(const QByteArray &bytes)
{
    m_rx.push(bytes);
}

void Session::deliver(const QByteArray &bytes)
{
    // The ACK and the answer to what arrived leave in one write when nothing paces them.
    m_tx.hold();
    // The guard also covers the early return below; a hold left open would keep back all later
    // unpaced output.
    const auto release = qScopeGuard([this] { m_tx.release(); });
    if (m_controller->silent()) {
        // Restarting: nothing is listening on the chip's side of the line.
        m_assembler.clear();
        m_partialAlarm.stop();
        m_partialStart = -1;
        return;
    }
    m_assembler.feed(bytes);
    while (const std::optional<LinkUnit> unit = m_assembler.next()) {
        handle(*unit);
        // The unit just handled may have started a restart. What followed it in the same bytes is
        // lost, as it would be on a chip that stopped listening.
        if (m_controller->silent()) {
            m_assembler.clear();
            break;
        }
    }
    if (!m_assembler.hasPartialFrame()) {
        m_partialAlarm.stop();
        m_partialStart = -1;
    } else if (m_partialStart != m_assembler.streamPosition()) {
        // The alarm starts once per stream position, so more bytes of the same unfinished frame do
        // not extend its time.
        m_partialStart = m_assembler.streamPosition();
        m_partialAlarm.startMs(m_controller->m_frameTimeoutMs);
    }
}

void Session::onPartialTimeout()
{
    // With the start forgotten and the partial frame abandoned, the empty deliver() parses what is
    // still buffered and times a new partial frame afresh.
    m_partialStart = -1;
    m_controller->log(QStringLiteral("[%1] frame incomplete after %2 ms, dropped").arg(tag()).arg(m_controller->m_frameTimeoutMs));
    m_assembler.abandonPartialFrame();
    deliver({});
}

void Session::handle(const LinkUnit &unit)
{
    switch (unit.kind) {
    case LinkUnit::Kind::Frame:
        // An intact frame too short to hold TYPE and FUNC names no request.
        if (unit.frame.size() < MinFrameSize) {
            m_controller->log(QStringLiteral("[%1] RX (too short, dropped): %2").arg(tag(), QString::fromLatin1(unit.frame.toHex(' ').toUpper())));
            break;
        }
        if (m_controller->logging())
            m_controller->log(QStringLiteral("[%1] RX: %2").arg(tag(), QString::fromLatin1(unit.frame.toHex(' ').toUpper())));
        m_controller->onFrame(this, unit.frame);
        break;
    case LinkUnit::Kind::BadChecksum:
        m_controller->log(QStringLiteral("[%1] RX (bad checksum): %2").arg(tag(), QString::fromLatin1(unit.frame.toHex(' ').toUpper())));
        sendControl(NAK);
        break;
    case LinkUnit::Kind::Ack:
        // An ACK with no frame in flight is ignored, such as one for writeCoalesced(). The alarm
        // keeps running; onAckAlarm() sorts out an early wake.
        if (m_inFlight) {
            m_inFlight = false;
            pump();
        }
        break;
    case LinkUnit::Kind::Nak:
    case LinkUnit::Kind::Can:
        m_controller->log(QStringLiteral("[%1] RX %2").arg(tag(), unit.kind == LinkUnit::Kind::Nak ? QStringLiteral("NAK") : QStringLiteral("CAN")));
        // A refusal is treated as an ACK timeout that came early: it uses up one resend. Stopping
        // the alarm lets transmit() set it for the new deadline.
        if (m_inFlight) {
            m_ackAlarm.stop();
            onAckTimeout();
        }
        break;
    case LinkUnit::Kind::Unexpected:
        m_controller->log(QStringLiteral("[%1] RX unexpected byte %2, ignored").arg(tag(), HexByte(unit.byte)));
        break;
    }
}

void Session::sendControl(quint8 byte)
{
    if (m_controller->logging())
        m_controller->log(QStringLiteral("[%1] TX %2").arg(tag(), byte == ACK ? QStringLiteral("ACK") : byte == NAK ? QStringLiteral("NAK") : QStringLiteral("CAN")));
    m_tx.push(QByteArray(1, char(byte)));
}

void Session::queueFrame(const QByteArray &frame, const Shape &shape)
{
    m_queue.append(Outgoing{frame, shape});
    pump();
}

void Session::writeCoalesced(const QByteArray &bytes)
{
    m_controller->log(QStringLiteral("[%1] TX (one write): %2").arg(tag(), QString::fromLatin1(bytes.toHex(' ').toUpper())));
    m_tx.push(bytes);
}

// Bytes already handed to m_tx still go out; closeTransport() clears those as well.
void Session::dropPendingFrames()
{
    m_queue.clear();
    m_inFlight = false;
    m_ackAlarm.stop();
    backlog.clear();
    busy = false;
}

void Session::closeTransport()
{
    dropPendingFrames();
    m_tx.clear();
    if (m_close)
        m_close();
}

void Session::pump()
{
    if (m_inFlight || m_queue.isEmpty() || m_controller->silent())
        return;
    m_current = m_queue.takeFirst();
    m_inFlight = true;
    m_resends = 0;
    transmit(true);
}

void Session::transmit(bool first)
{
    // A copy, so damage to it never reaches the resends. XOR with 0x5A changes any byte, so the
    // checksum is sure to be wrong.
    QByteArray frame = m_current.frame;
    const Shape &shape = m_current.shape;
    // A fault hits one transmission; the resends are intact.
    if (first && shape.badChecksum)
        frame[frame.size() - 1] = char(quint8(frame[frame.size() - 1]) ^ 0x5A);
    if (m_controller->logging())
        m_controller->log(QStringLiteral("[%1] TX%2: %3")
                              .arg(tag(), first ? QString() : QStringLiteral(" (resend %1)").arg(m_resends),
                                   QString::fromLatin1(frame.toHex(' ').toUpper())));
    if (first && shape.junkByte >= 0)
        m_tx.push(QByteArray(1, char(shape.junkByte)));
    if (first && shape.closeMidFrame) {
        // Cleared before the push, which may close the transport at once: the half frame awaits no
        // ACK and is not resent. A 13-byte frame is cut to 6 bytes, a 5-byte one to 2.
        m_inFlight = false;
        const QByteArray half = frame.left(qMax(2, int(frame.size()) / 2));
        m_tx.push(half, 0, m_kind == Kind::Tcp);
        // On a serial line there is nothing to close: the rest never comes.
        return;
    }
    if (first && shape.splitSize > 0) {
        // With splitSize 5 and a gap of 20 ms, a 12-byte frame leaves as 5, 5 and 2 bytes at 0, 20
        // and 40 ms.
        qint64 at = Scheduler::now();
        for (int pos = 0; pos < frame.size(); pos += shape.splitSize) {
            m_tx.push(frame.mid(pos, shape.splitSize), at);
            at += qint64(shape.splitGapMs) * 1'000'000;
        }
    } else {
        m_tx.push(frame);
    }
    m_ackDueNs = Scheduler::now() + qint64(m_controller->m_ackTimeoutMs) * 1'000'000;
    // The alarm is only ever moved earlier here. With a 1500 ms timeout, a frame sent at 0 sets it
    // to 1500; if the next goes out at 20, the alarm still wakes at 1500 and onAckAlarm() adds the
    // last 20 ms.
    if (!m_ackAlarm.isActive() || m_ackAlarm.dueNs() > m_ackDueNs)
        m_ackAlarm.startAt(m_ackDueNs);
}

void Session::onAckAlarm()
{
    if (!m_inFlight)
        return;
    if (Scheduler::now() < m_ackDueNs) {
        // Set for an earlier frame: the rest of this frame's time.
        m_ackAlarm.startAt(m_ackDueNs);
        return;
    }
    onAckTimeout();
}

void Session::onAckTimeout()
{
    if (!m_inFlight)
        return;
    // With m_maxResends at 3 a frame goes out four times before it is dropped and the next one
    // gets its turn.
    if (m_resends < m_controller->m_maxResends) {
        ++m_resends;
        transmit(false);
        return;
    }
    m_controller->log(QStringLiteral("[%1] no ACK after %2 resends, frame dropped").arg(tag()).arg(m_resends));
    m_inFlight = false;
    pump();
}

} // namespace brennholt::sim
