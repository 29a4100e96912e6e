#pragma once

#include "assembler.h"
#include "logformat.h"
#include "timing.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QSerialPort;
class QTcpSocket;

namespace brennholt {

// Connection types, as the item index of the type selector.
enum ConnectionType { TypeLan = 0, TypeUsb = 1 };

// Decides whether a matching packet is the one a caller waits for; FUNC and
// payload in, as WaitForPacket returns them.
using PacketFilter = std::function<bool(const QByteArray &answer)>;

// The link to the controller: both transports, the receiver that turns their
// bytes into queued packets, and the request/answer exchange on top of it.
class Link : public QObject {
    Q_OBJECT

public:
    explicit Link(const Timing &timing, LogSink log, QObject *parent = nullptr);
    ~Link() override;

    // Read at every send: the transport the type selector names at that moment.
    void setTypeSource(std::function<int()> typeSource) { m_typeSource = std::move(typeSource); }
    const Timing &timing() const { return m_timing; }
    void setTiming(const Timing &timing) { m_timing = timing; }

    // Transports. Opening throws Error with the transport's message.
    void openTcp(const QString &host, quint16 port);
    void openSerial(const QString &portName);
    void closeAll();
    bool tcpConnected() const;
    bool serialOpen() const;

    // The exchange.
    void SendRequest(quint8 function, const QByteArray &payload = {});
    QByteArray WaitForPacket(quint8 function, bool wantRequest, const PacketFilter &accept = {});
    // Drops every queued packet of this function and type.
    void dropQueued(quint8 function, bool wantRequest);

    // Runs the event loop for ms milliseconds; returns early when the link shuts down.
    void pumpFor(int ms);

    // The window is going away: every running and later wait fails at once.
    void shutDown();
    bool isShutDown() const { return m_shutDown; }

    // The receiver's safety poll: reads what either transport holds.
    void tmrReceiveTimer();
    QTimer *tmrReceive() { return &m_tmrReceive; }

    QList<QByteArray> fPackets;  // bodies of intact frames: TYPE, FUNC, payload, CHK
    QByteArray fLastTransmit;    // the last request frame sent, whole

    QTcpSocket *tcpClient() const { return m_tcp; }
    QSerialPort *comPort() const { return m_serial; }

signals:
    // An unexpected byte arrived: the owner disconnects.
    void unexpectedByte();
    void packetQueued();
    void shuttingDown();

private:
    struct Channel {
        FrameAssembler assembler;
        QTimer partialTimer;           // deadline of a started frame
        qint64 partialStart = -1;      // stream position of that frame's SOF
        bool holdForResend = false;    // CAN: nothing is handled until the resend is out
        QTimer resendTimer;
    };

    void onReadable(Channel &channel);
    void work(Channel &channel);
    void handleUnit(Channel &channel, const LinkUnit &unit);
    void onPartialTimeout(Channel &channel);
    void onResendDue(Channel &channel);
    bool isOpen(const Channel &channel) const;
    void writeTo(const Channel &channel, const QByteArray &bytes);
    void resetChannel(Channel &channel);
    void log(const QString &line) const;

    Timing m_timing;
    LogSink m_log;
    std::function<int()> m_typeSource;
    QTcpSocket *m_tcp;
    QSerialPort *m_serial;
    Channel m_tcpChannel;
    Channel m_serialChannel;
    QTimer m_tmrReceive;
    bool m_shutDown = false;
};

} // namespace brennholt
