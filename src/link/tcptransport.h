#pragma once

#include "socketreader.h"
#include "transport.h"

class QTcpSocket;

namespace brennholt {

// The LAN gateway's bridge: a TCP client (object name "IdTCPClient").
//
// Its fast path, private to this class: an exchange is one or two small
// arrivals and one small write, so what it costs is system calls and
// wake-ups. On a plain, connected QTcpSocket this transport
// - takes what arrives from the descriptor itself when Qt's read notifier
//   fires (SocketReader), one size query fewer per arrival, and holds it
//   (m_held, at most the input cap) until the link reads it;
// - sets SO_RCVLOWAT to 2 once a request has gone out, so that the
//   controller's ACK and the answer behind it wake the receiver once, and
//   to 1 within a frame, where every byte counts, and on an idle link
//   (setEveryByteWakes); the link's receive timer, armed only while the
//   mark is 2, takes a lone byte (takeWaitingBytes);
// - writes with send() on the descriptor while Qt holds nothing unsent.
// All of it reads and writes the descriptor past Qt, so it is for plain TCP
// alone: a transport of another kind (TLS above all) must not derive from
// this one or copy it, and the reader refuses any socket but a plain
// QTcpSocket. Where Qt's notifier is not found, Qt reads as ever and
// fastPathEngaged() says so (a test pins it for the Qt we build on).
class TcpTransport : public Transport {
    Q_OBJECT

public:
    TcpTransport(qint64 inputCap, QObject *parent = nullptr);
    ~TcpTransport() override;

    // Connects to target's host and port, waiting at most timing's connect
    // time-out; throws Error with the message of the failure ("Connect timed
    // out", "Connection refused", ...), or the closing error when cancel fires.
    void open(const Target &target, const Timing &timing, const Cancellation *cancel) override;

    bool isOpen() const override;
    void close() override;
    void write(const QByteArray &bytes) override;
    QByteArray read(qint64 maxSize) override;
    void takeWaitingBytes() override;
    void setEveryByteWakes(bool every) override;
    bool holdsLoneBytes() const override { return m_lowWater > 1; }
    qint64 bytesAvailable() const override;
    int frameTimeoutMs(const Timing &timing) const override { return timing.tcpFrameTimeoutMs; }
    bool logsMissingLength() const override { return false; }
    QIODevice *device() const override;
    QTcpSocket *socket() const { return m_socket; }
    // Whether the open connection takes the fast path.
    bool fastPathEngaged() const { return m_reader.isAttached(); }

private:
    void take(const char *data, qint64 size);
    void setLowWater(int bytes);

    QTcpSocket *m_socket;
    bool m_closing = false; // our own close: not a loss
    // What the reader took and the link has not: at most the input cap.
    QByteArray m_held;
    SocketReader m_reader;
    bool m_announcing = false; // readable() is not emitted within itself
    int m_lowWater = 1;        // bytes that make the socket readable
};

} // namespace brennholt
