#pragma once

#include "assembler.h"
#include "logformat.h"
#include "target.h"
#include "timing.h"
#include "wait.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace brennholt {

class Transport;

// Decides whether a matching packet is the one a caller waits for; FUNC and
// payload in, as WaitForPacket returns them. A packet it refuses is passed over.
using PacketFilter = std::function<bool(const QByteArray &answer)>;

// The link to the controller: a transport of each kind, the receiver that
// turns their bytes into queued packets, and the request/answer exchange on
// top of the selected one.
class Link : public QObject {
    Q_OBJECT

public:
    // Packets nobody waits for are not kept beyond this; the oldest go first.
    static constexpr int MaxQueuedPackets = 256;
    // Bytes handled in one pass of the event loop, so a flood cannot freeze it.
    static constexpr int MaxBytesPerPass = 4096;
    // What each transport may hold that the receiver has not taken yet.
    static constexpr int MaxBufferedInput = 64 * 1024;

    explicit Link(const Timing &timing, LogSink log, QObject *parent = nullptr);
    ~Link() override;

    const Timing &timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }

    // Opens the transport of target's kind and selects it; throws Error with its message.
    void open(const Target &target);
    void closeAll();
    bool isOpen(TransportKind kind) const;
    // Requests go to the selected transport; the window names it whenever its
    // type selector changes.
    void select(TransportKind kind) { m_selected = kind; }
    TransportKind selected() const { return m_selected; }
    bool selectedOpen() const { return isOpen(m_selected); }

    // The exchange. WaitForPacket throws "Waiting for response timed out", or
    // "Connection lost" as soon as the selected transport is closed or gone.
    void SendRequest(quint8 function, const QByteArray &payload = {});
    QByteArray WaitForPacket(quint8 function, bool wantRequest, const PacketFilter &accept = {});
    // Drops every queued packet of this function and type.
    void dropQueued(quint8 function, bool wantRequest);

    // Runs the event loop for ms milliseconds; ends early when the link shuts down.
    void pause(int ms);

    // While one lives, the ACK for a frame on the selected transport leaves
    // with the next request in one write, or before the thread next sleeps,
    // whichever comes first: for runs of exchanges, where the next request
    // follows the answer at once. Its end sends what is still owed.
    class AckBatch {
    public:
        explicit AckBatch(Link &link);
        ~AckBatch();
        AckBatch(const AckBatch &) = delete;
        AckBatch &operator=(const AckBatch &) = delete;

    private:
        Link &m_link;
    };

    // Shared by every wait of an operation on this link.
    const Cancellation &cancellation() const { return m_cancel; }
    // The program is closing: every running and later wait fails at once.
    void shutDown() { m_cancel.cancel(); }
    bool isShutDown() const { return m_cancel.isCancelled(); }
    // Throws the closing error when the link has shut down.
    void throwIfShutDown() const;

    // A frame went out a while ago and a transport may still hold a lone
    // byte back (an ACK whose answer has not come): the receiver takes it
    // and handles what either transport holds. The timer runs only then,
    // never on an idle link.
    void tmrReceiveTimer();
    QTimer *tmrReceive() { return &m_tmrReceive; }

    // Bodies of intact frames nobody has taken yet: TYPE, FUNC, payload, CHK.
    const QList<QByteArray> &queuedPackets() const { return fPackets; }
    // The last request frame sent, whole.
    QByteArray lastTransmit() const { return fLastTransmit; }

    // The transports themselves, and their Qt devices, for tests.
    Transport *transport(TransportKind kind) const;
    QIODevice *device(TransportKind kind) const;

signals:
    // An unexpected byte arrived: the owner disconnects.
    void unexpectedByte();
    // The peer closed the open transport, or it failed: the owner disconnects.
    void transportLost();
    // Every intact frame's body as it is queued, whoever takes it later.
    void packetQueued(const QByteArray &body);
    // Every request frame SendRequest wrote, whole.
    void requestSent(const QByteArray &frame);
    // The controller took the last frame (ACK) or refused it (NAK).
    void ackReceived();
    void nakReceived();

private:
    // A transport and the receiver's state for it.
    struct Channel {
        std::unique_ptr<Transport> transport;
        FrameAssembler assembler;
        QTimer partialTimer;           // deadline of a started frame
        qint64 partialStart = -1;      // stream position of that frame's SOF
        bool holdForResend = false;    // CAN: nothing is handled until the resend is out
        QTimer resendTimer;
        bool passQueued = false;       // more input waits for the next pass
        int acksOwed = 0;              // held back by an AckBatch
        QElapsedTimer sinceSent;       // since the last frame went out; invalid once a frame has come
        // The last answer came later than the receive timer's interval: the
        // timer waits longer, so that an ACK that comes alone is taken with
        // its answer, one wake-up and one read, not the timer's two.
        bool lateAnswers = false;
    };

    // A frame goes out on channel: its answer may be coming.
    void expectAnswer(Channel &channel);
    void onReadable(Channel &channel);
    void handleBuffered(Channel &channel);
    void handleUnit(Channel &channel, const LinkUnit &unit);
    void queuePacket(const QByteArray &body);
    void onPartialTimeout(Channel &channel);
    void onResendDue(Channel &channel);
    void resetChannel(Channel &channel);
    // Its transport made when first asked for: a fleet's links are all LAN
    // links, and a serial port with its signals costs a gateway in flight
    // kilobytes. Only a loop over m_channels meets a channel without one.
    Channel &channel(TransportKind kind) const;
    Channel &selectedChannel() { return channel(m_selected); }
    // What goes out before anything else written to the channel: the ACKs it owes.
    QByteArray withOwedAcks(Channel &channel, const QByteArray &bytes);
    void sendOwedAcks();
    void log(const QString &line) const;
    void logSwallowed(const std::exception &e) const;

    QList<QByteArray> fPackets; // see queuedPackets()
    QByteArray fLastTransmit;   // see lastTransmit()
    Timing m_timing;
    LogSink m_log;
    Cancellation m_cancel;
    // WaitForPacket's, made once: an exchange waits once, and making a wait
    // costs more than the exchange's other work on this side.
    Wait m_packetWait;
    mutable std::array<Channel, TransportKindCount> m_channels; // by IndexOf(kind)
    TransportKind m_selected = TransportKind::Lan;
    QTimer m_tmrReceive;
    int m_ackBatches = 0;
    std::optional<SleepHook> m_ackFlush; // while a batch lives; armed by an ACK owed, it sends it before the thread sleeps
    // A cancelled frame is sent again once, and only while its answer is outstanding.
    bool m_resendAllowed = false;
    bool m_queueOverflowLogged = false;
};

} // namespace brennholt
