#pragma once

#include "transport.h"

class QSerialPort;

namespace brennholt {

// The USB stick: a serial port at 115200 8N1 (object name "fComPort").
class SerialTransport : public Transport {
    Q_OBJECT

public:
    SerialTransport(qint64 inputCap, QObject *parent = nullptr);
    ~SerialTransport() override;

    // Opens target's device; throws Error with SerialOpenMessage's text.
    void open(const Target &target, const Timing &timing, const Cancellation *cancel) override;

    bool isOpen() const override;
    void close() override;
    void write(const QByteArray &bytes) override;
    int frameTimeoutMs(const Timing &timing) const override { return timing.serialFrameTimeoutMs; }
    bool logsMissingLength() const override { return true; }
    QIODevice *device() const override;
    QSerialPort *port() const { return m_port; }

private:
    QSerialPort *m_port;
    bool m_closing = false; // our own close: not a loss
};

} // namespace brennholt
