#pragma once

#include "assembler.h"
#include "logformat.h"
#include "timing.h"
#include "wait.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class QIODevice;

namespace brennholt {

class Transport;
class TcpTransport;
class SerialTransport;

// Connection types, as the item index of the type selector.
enum ConnectionType { TypeLan = 0, TypeUsb = 1 };

// Decides whether a matching packet is the one a caller waits for; FUNC and
// payload in, as WaitForPacket returns them. A packet it refuses is passed over.
using PacketFilter = std::function<bool(const QByteArray &answer)>;

// The link to the controller: both transports, the receiver that turns their
// bytes into queued packets, and the request/answer exchange on top of it.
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

    // Transports. Opening selects the transport and throws Error with its message.
    void openTcp(const QString &host, quint16 port);
    void openSerial(const QString &portName);
    void closeAll();
    bool tcpConnected() const;
    bool serialOpen() const;
    // Requests go to the selected transport; the window names it whenever its
    // type selector changes.
    void selectTransport(ConnectionType type) { m_selected = type; }
    ConnectionType selectedTransport() const { return m_selected; }
    bool selectedOpen() const;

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

    // The receiver's safety poll: reads what either transport holds.
    void tmrReceiveTimer();
    QTimer *tmrReceive() { return &m_tmrReceive; }

    // Bodies of intact frames nobody has taken yet: TYPE, FUNC, payload, CHK.
    const QList<QByteArray> &queuedPackets() const { return fPackets; }
    // The last request frame sent, whole.
    QByteArray lastTransmit() const { return fLastTransmit; }

    // The transports themselves, and their Qt devices, for tests.
    Transport *transport(ConnectionType type) const;
    QIODevice *tcpClient() const;
    QIODevice *comPort() const;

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
        Transport *transport = nullptr;
        FrameAssembler assembler;
        QTimer partialTimer;           // deadline of a started frame
        qint64 partialStart = -1;      // stream position of that frame's SOF
        bool holdForResend = false;    // CAN: nothing is handled until the resend is out
        QTimer resendTimer;
        bool passQueued = false;       // more input waits for the next pass
        int acksOwed = 0;              // held back by an AckBatch
    };

    void onReadable(Channel &channel);
    void handleBuffered(Channel &channel);
    void handleUnit(Channel &channel, const LinkUnit &unit);
    void queuePacket(const QByteArray &body);
    void onPartialTimeout(Channel &channel);
    void onResendDue(Channel &channel);
    void resetChannel(Channel &channel);
    Channel &selectedChannel() { return m_selected == TypeUsb ? m_serialChannel : m_tcpChannel; }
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
    TcpTransport *m_tcp;
    SerialTransport *m_serial;
    Channel m_tcpChannel;
    Channel m_serialChannel;
    ConnectionType m_selected = TypeLan;
    QTimer m_tmrReceive;
    int m_ackBatches = 0;
    QMetaObject::Connection m_beforeSleep; // sends owed ACKs before the thread sleeps
    // A cancelled frame is sent again once, and only while its answer is outstanding.
    bool m_resendAllowed = false;
    bool m_queueOverflowLogged = false;
};

} // namespace brennholt
