#pragma once

#include <QByteArray>
#include <optional>

namespace brennholt {

// One thing that arrived on the link.
struct LinkUnit {
    enum class Kind { Frame, BadChecksum, Ack, Nak, Can, Unexpected };
    Kind kind;
    QByteArray frame; // Frame, BadChecksum: the whole frame from SOF to CHK
    quint8 byte = 0;  // Unexpected: the byte itself

    QByteArray body() const { return frame.mid(2); } // TYPE, FUNC, payload, CHK
};

// Cuts a byte stream into units. Pure: bytes in, units out; the caller owns
// the clock and decides when a started frame has waited long enough.
class FrameAssembler {
public:
    enum class Abandoned { Nothing, MissingLength, ShortBody };

    void feed(const QByteArray &bytes);

    // The next complete unit, or nothing while the buffer is empty or holds
    // only the start of a frame.
    std::optional<LinkUnit> next();

    // A frame has started (SOF seen) but is not complete yet.
    bool hasPartialFrame() const;

    // Gives up on the started frame: SOF and, if it came, LEN are used up; the
    // bytes after them are read as leading bytes again.
    Abandoned abandonPartialFrame();

    void clear();
    // Bytes taken out of the stream so far; tells one started frame from the next.
    qint64 streamPosition() const { return m_consumed + m_pos; }

private:
    void compact();

    QByteArray m_buffer;
    int m_pos = 0;
    qint64 m_consumed = 0;
};

} // namespace brennholt
