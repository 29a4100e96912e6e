#pragma once

#include "failure.h"
#include "scheduler.h"

#include "link/assembler.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <functional>

namespace brennholt::sim {

class Controller;

// Bytes in one direction, written out in order. With a byte time set, each
// piece is released whole when the wire would have carried its last byte; due
// times come from one clock, so a long transfer keeps the rate however late
// the scheduler wakes.
class Pipe {
public:
    Pipe() = default;
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    std::function<void(const QByteArray &)> sink;
    std::function<void()> closeRequested;

    void setByteNs(qint64 ns) { m_byteNs = ns; }
    // notBeforeNs: scheduler time before which none of these bytes goes out.
    // Without pacing each push becomes one write of its own.
    void push(const QByteArray &bytes, qint64 notBeforeNs = 0, bool closeAfter = false);
    void clear();
    bool isEmpty() const { return m_queue.isEmpty(); }
    // Between hold() and release() what would go out at once is gathered
    // into one write: the answers to one arrival leave together.
    void hold() { ++m_holding; }
    void release();

private:
    void drain();
    void flushHeld();

    struct Piece {
        QByteArray bytes;
        qint64 start;
        bool closeAfter = false;
    };
    QList<Piece> m_queue;
    qint64 m_byteNs = 0;
    qint64 m_wireFreeNs = 0;
    Alarm m_alarm{[this] { drain(); }};
    int m_holding = 0;
    QByteArray m_held;
};

// One host connection: the controller's side of the link layer.
class Session : public QObject {
    Q_OBJECT
public:
    enum class Kind { Tcp, Pty };

    Session(Controller *controller, Kind kind, std::function<void(const QByteArray &)> write,
            std::function<void()> close);

    Kind kind() const { return m_kind; }
    QString tag() const { return m_kind == Kind::Tcp ? QStringLiteral("tcp") : QStringLiteral("pty"); }

    // Bytes from the host, as the transport delivered them.
    void received(const QByteArray &bytes);
    void updatePacing();

    void sendControl(quint8 byte);
    // How the first transmission of a frame goes wrong.
    struct Shape {
        bool badChecksum = false;
        int junkByte = -1;
        int splitSize = 0;
        int splitGapMs = 0;
        bool closeMidFrame = false;
    };
    // Sent when the frames before it are acknowledged; resent without an ACK.
    void queueFrame(const QByteArray &frame, const Shape &shape);
    // ACK and frames in one write, not resent.
    void writeCoalesced(const QByteArray &bytes);
    // A restart: frames not yet out are lost.
    void dropPendingFrames();
    void closeTransport();

    // Processing delay: frames that arrive meanwhile wait here.
    bool busy = false;
    QList<std::function<void()>> backlog;
    // The frame last cancelled: its resend is let through.
    QByteArray cancelled;

private:
    void deliver(const QByteArray &bytes);
    void handle(const LinkUnit &unit);
    void pump();
    void transmit(bool first);
    void onAckAlarm();
    void onAckTimeout();
    void onPartialTimeout();

    Controller *m_controller;
    Kind m_kind;
    std::function<void(const QByteArray &)> m_write;
    std::function<void()> m_close;
    Pipe m_rx;
    Pipe m_tx;
    FrameAssembler m_assembler;
    Alarm m_partialAlarm{[this] { onPartialTimeout(); }};
    qint64 m_partialStart = -1;

    struct Outgoing {
        QByteArray frame;
        Shape shape;
    };
    QList<Outgoing> m_queue;
    bool m_inFlight = false;
    Outgoing m_current;
    int m_resends = 0;
    // Not stopped by the ACK nor set again for every frame: it wakes at the
    // earliest deadline it was set for and is set again for the frame then
    // in flight, whose deadline is m_ackDueNs.
    Alarm m_ackAlarm{[this] { onAckAlarm(); }};
    qint64 m_ackDueNs = 0;
};

} // namespace brennholt::sim
