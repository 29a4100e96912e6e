#pragma once

#include "timing.h"

#include <QByteArray>
#include <QObject>

class QIODevice;

namespace brennholt {

// One way to the controller, as the link sees it: a byte stream that is open
// or not, with its own bound on held input and its own deadline for a frame
// that has started. The receiver, the exchange and the CAN hold stay with
// the link; opening is the concrete transport's business.
class Transport : public QObject {
    Q_OBJECT

public:
    ~Transport() override = default;

    virtual bool isOpen() const = 0;
    // Our own close: whatever it holds is dropped, and lost() is not emitted.
    virtual void close() = 0;
    // The whole of bytes, or Error (ErrorKind::Transport) with the text the user sees.
    virtual void write(const QByteArray &bytes) = 0;
    // Up to maxSize of the bytes held; never more than inputCap() are held.
    virtual QByteArray read(qint64 maxSize);
    virtual qint64 bytesAvailable() const;

    // A transport may let a lone byte wait for the next before it wakes the
    // receiver (an ACK for the answer behind it: one wake-up, not two). The
    // receive timer's tick collects such a byte, which bounds its wait.
    virtual void collectLoneBytes() {}
    // Within a frame every byte counts: a lone one wakes the receiver at once.
    virtual void setWithinFrame(bool within) { Q_UNUSED(within); }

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

    // Writes straight to the open descriptor fd (a socket: send, else write),
    // for when Qt holds nothing unsent: one system call, and no write notifier
    // switched on and off around it (every switch wakes the event loop).
    // Returns how many bytes went out; the rest, or a failure, is for the Qt
    // device to handle as ever, so its error texts stay.
    static qint64 writeDirect(qintptr fd, bool socket, const QByteArray &bytes);

private:
    qint64 m_inputCap;
};

} // namespace brennholt
