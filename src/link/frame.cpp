/*
 * Builds outgoing frames in one buffer, with BuildFrame fixing the type to request, and sums them
 * with the same routine that fills their last byte.
 */
#include "frame.h"

#include "error.h"

namespace brennholt {

quint8 CalcChecksum(const QByteArray &data)
{
    quint8 sum = 0xFF;
    for (int i = 1; i < data.size(); ++i)
        sum ^= static_cast<quint8>(data[i]);
    return sum;
}

QByteArray BuildFrameOfType(quint8 type, quint8 function, const QByteArray &payload)
{
    if (payload.size() > MaxPayload)
        throw Error(QStringLiteral("Payload of %1 bytes does not fit into one frame (at most %2)")
                        .arg(payload.size())
                        .arg(MaxPayload));
    QByteArray frame;
    frame.reserve(payload.size() + 5);
    frame.append(char(SOF));
    // LEN counts type, function, payload and checksum, not SOF or itself: 3 for an empty payload,
    // 255 for 252 bytes, the most one byte holds.
    frame.append(char(payload.size() + 3));
    frame.append(char(type));
    frame.append(char(function));
    frame.append(payload);
    // XOR with this zero changes nothing, so the sum can run over the whole frame.
    frame.append(char(0));
    frame[frame.size() - 1] = char(CalcChecksum(frame));
    return frame;
}

QByteArray BuildFrame(quint8 function, const QByteArray &payload)
{
    return BuildFrameOfType(FrameTypeRequest, function, payload);
}

QByteArray ConcatBytes(const QByteArray &a, const QByteArray &b)
{
    return a + b;
}

} // namespace brennholt
