#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

namespace brennholt::sim {

// A simulated bootloader or firmware image ends in a 12-byte trailer that
// says what it installs:
//
//   offset  size  field
//   0       4     "BHFW" (firmware) or "BHBL" (bootloader)
//   4       2     firmware: major, minor version; bootloader: its CRC, big-endian
//   6       2     reserved, 0
//   8       4     the whole image's size, trailer included, big-endian
//
// The size ties the trailer to the image around it, so a stale trailer of an
// earlier, longer image or a chance match in the data is not taken for it.
constexpr int TrailerSize = 12;

struct ImageTrailer {
    bool bootloader = false;
    quint8 major = 0;    // firmware
    quint8 minor = 0;    // firmware
    quint16 crc = 0;     // bootloader
    int imageSize = 0;
};

QByteArray FirmwareImage(int size, quint8 major, quint8 minor, quint32 seed = 1);
QByteArray BootloaderImage(int size, quint16 crc, quint32 seed = 1);

// The trailer of an image that lies in memory as if its byte 0 were at
// imageBase, found searching from address `from` on; nothing when there is none.
std::optional<ImageTrailer> FindTrailer(const QByteArray &memory, bool bootloader, int imageBase, int from);

} // namespace brennholt::sim
