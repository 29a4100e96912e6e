#pragma once

#include <QByteArray>
#include <cstdint>

namespace brennholt {

constexpr quint8 SOF = 0x01;
constexpr quint8 ACK = 0x06;
constexpr quint8 NAK = 0x15;
constexpr quint8 CAN = 0x18;
constexpr quint8 FrameTypeRequest = 0x00;
constexpr quint8 FrameTypeResponse = 0x01;
constexpr int MaxPayload = 252;

// 0xFF XOR every byte from index 1 to the end; 0 over a whole intact frame.
quint8 CalcChecksum(const QByteArray &data);

// A request frame: SOF, LEN, 0x00, function, payload, checksum.
// Throws Error for a payload longer than MaxPayload.
QByteArray BuildFrame(quint8 function, const QByteArray &payload = {});

QByteArray ConcatBytes(const QByteArray &a, const QByteArray &b);

// Any frame type; the simulator builds responses and callbacks with it.
QByteArray BuildFrameOfType(quint8 type, quint8 function, const QByteArray &payload = {});

} // namespace brennholt
