/*
 * Builds simulated images and recognises them again in a memory. Both builders share image(),
 * which puts the trailer behind generated filler, and FindTrailer reads the same layout back, so
 * the two must change together.
 */
#include "image.h"

#include "profile.h"

#include "link/protocol.h"

namespace brennholt::sim {

namespace {

const char FirmwareMagic[] = "BHFW";
const char BootloaderMagic[] = "BHBL";

QByteArray image(int size, const char *magic, quint8 a, quint8 b, quint32 seed)
{
    // A size below 12 yields the trailer alone, and the size field then says 12.
    size = qMax(size, TrailerSize);
    QByteArray bytes = Profile::pattern(size - TrailerSize, seed);
    bytes.append(magic, 4);
    bytes.append(char(a)).append(char(b));
    bytes.append(2, '\0');
    AppendBe(bytes, size, 4);
    return bytes;
}

} // namespace

QByteArray FirmwareImage(int size, quint8 major, quint8 minor, quint32 seed)
{
    return image(size, FirmwareMagic, major, minor, seed);
}

QByteArray BootloaderImage(int size, quint16 crc, quint32 seed)
{
    return image(size, BootloaderMagic, quint8(crc >> 8), quint8(crc & 0xFF), seed);
}

std::optional<ImageTrailer> FindTrailer(const QByteArray &memory, bool bootloader, int imageBase, int from)
{
    const QByteArray magic(bootloader ? BootloaderMagic : FirmwareMagic, 4);
    for (qsizetype at = memory.indexOf(magic, from); at >= 0 && at + TrailerSize <= memory.size();
         at = memory.indexOf(magic, at + 1)) {
        const int size = ReadBe(memory, int(at) + 8, 4);
        // For a 1024-byte image at base 0 the magic is at 1012, and 1012 + 12 - 0 matches the
        // stored 1024. On a mismatch the search resumes one byte further on.
        if (size != at + TrailerSize - imageBase)
            continue;
        ImageTrailer t;
        t.bootloader = bootloader;
        t.major = quint8(memory[at + 4]);
        t.minor = quint8(memory[at + 5]);
        t.crc = quint16(ReadBe(memory, int(at) + 4, 2));
        t.imageSize = size;
        return t;
    }
    return std::nullopt;
}

} // namespace brennholt::sim
