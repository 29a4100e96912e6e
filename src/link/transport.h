#pragma once

#include "target.h"
#include "timing.h"

#include <QByteArray>
#include <QObject>
#include <memory>

class QIODevice;

namespace brennholt {

class Cancellation;

// One way to the controller, as the link sees it: a byte stream that is open
// or not, with its own bound on held input and its own deadline for a frame
// that has started. The receiver, the exchange and the CAN hold stay with
// the link. Made by MakeTransport, by kind.
class Transport : public QObject {
    Q_OBJECT

public:
    ~Transport() override = default;

    // Opens the way to target (of this transport's kind), whatever was open
    // before closed first; throws Error with the text the user sees. A wait
    // it needs (a TCP connect) ends at cancel, and at timing's time-out.
    virtual void open(const Target &target, const Timing &timing, const Cancellation *cancel) = 0;
    virtual bool isOpen() const = 0;
    // Our own close: whatever it holds is dropped, and lost() is not emitted.
    virtual void close() = 0;
    // The whole of bytes, or Error (ErrorKind::Transport) with the text the user sees.
    virtual void write(const QByteArray &bytes) = 0;
    // Up to maxSize of the bytes held; never more than inputCap() are held.
    virtual QByteArray read(qint64 maxSize);
    virtual qint64 bytesAvailable() const;

    // A transport may let a lone byte wait for the next before it wakes the
    // receiver (an ACK for the answer behind it: one wake-up, not two), but
    // only once the link has allowed it (setEveryByteWakes(false)). The
    // receive timer takes such bytes, which bounds their wait; a transport
    // that holds nothing back has nothing to do.
    virtual void takeWaitingBytes() {}
    // Whether every byte must wake the receiver at once: true on an idle
    // link and within a frame, where every byte counts; false once a frame
    // has gone out whose ACK and answer may come together. By default every
    // byte wakes it.
    virtual void setEveryByteWakes(bool every) { Q_UNUSED(every); }
    // Whether a lone byte may be waiting now: the receive timer must run.
    virtual bool holdsLoneBytes() const { return false; }

    // How long a started frame may take before its bytes are given up.
    virtual int frameTimeoutMs(const Timing &timing) const = 0;
    // Whether a frame abandoned before its length byte is logged ("Reading length failed").
    virtual bool logsMissingLength() const = 0;
    qint64 inputCap() const { return m_inputCap; }

    // The underlying Qt device, for tests that write to it or watch it.
    virtual QIODevice *device() const = 0;

signals:
    // Bytes are there to read.
    void readable();
    // The peer closed the open transport, or it failed: nothing more will come.
    void lost();

protected:
    Transport(qint64 inputCap, QObject *parent) : QObject(parent), m_inputCap(inputCap) {}

private:
    qint64 m_inputCap;
};

// How a descriptor is written to: a socket with send() (no SIGPIPE, never
// blocking), a device with write().
enum class DescriptorKind { Socket, Device };

// Writes straight to the open descriptor fd while its Qt device holds nothing
// unsent: one system call, and no write notifier switched on and off around
// it (every switch wakes the event loop). Returns how many bytes went out;
// the rest, or a failure, is for the Qt device to handle as ever, so its
// error texts stay. Only for a descriptor that carries the stream itself
// (never one under TLS).
qint64 WriteDirect(qintptr fd, DescriptorKind kind, const QByteArray &bytes);

// The transport of a kind, holding at most inputCap bytes the link has not
// taken: the one place that knows the concrete transports.
std::unique_ptr<Transport> MakeTransport(TransportKind kind, qint64 inputCap);

} // namespace brennholt
