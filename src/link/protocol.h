#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// Serial API facts shared by the program and the simulator.
namespace brennholt {

namespace func {
constexpr quint8 GetInitData = 0x02;            // SERIAL_API_GET_INIT_DATA
constexpr quint8 SetTimeouts = 0x06;            // SERIAL_API_SET_TIMEOUTS
constexpr quint8 GetCapabilities = 0x07;        // SERIAL_API_GET_CAPABILITIES
constexpr quint8 SoftReset = 0x08;              // SERIAL_API_SOFT_RESET
constexpr quint8 GetVersion = 0x15;             // ZW_GET_VERSION
constexpr quint8 MemoryGetId = 0x20;            // MEMORY_GET_ID
constexpr quint8 NvmGetId = 0x29;               // NVM_GET_ID
constexpr quint8 NvmExtReadLongBuffer = 0x2A;   // NVM_EXT_READ_LONG_BUFFER
constexpr quint8 NvmExtWriteLongBuffer = 0x2B;  // NVM_EXT_WRITE_LONG_BUFFER
constexpr quint8 NvmBackupRestore = 0x2E;       // NVM_BACKUP_RESTORE
constexpr quint8 SetDefault = 0x42;             // ZW_SET_DEFAULT
constexpr quint8 BootloaderFlash = 0xF4;        // VENDOR_BOOTLOADER_FLASH
constexpr quint8 GetUuid = 0xF5;                // the vendor's UUID query
} // namespace func

// NVM_BACKUP_RESTORE: the first payload byte, and the status of its answers.
namespace nvm {
constexpr quint8 OpOpen = 0x00;
constexpr quint8 OpRead = 0x01;
constexpr quint8 OpWrite = 0x02;
constexpr quint8 OpClose = 0x03;
constexpr quint8 StatusOk = 0x00;
constexpr quint8 StatusError = 0x01;
constexpr quint8 StatusNotOpen = 0x02;
constexpr quint8 StatusEndOfFile = 0xFF;
} // namespace nvm

// NVM_EXT_WRITE_LONG_BUFFER answers this status for a write it carried out.
constexpr quint8 ExtWriteOk = 0x01;

// Where the controller keeps its bootloader and firmware CRCs in the external memory.
constexpr int CrcAddress = 0x6500;

// NVM_GET_ID's answer, counted from FUNC: a byte, the memory's maker, its
// kind, and its whole size as a code. A code from 0x0E to 0x18 is 16 KiB
// doubled once for each step above 0x0E (0x12: 256 KiB, 0x18: 16 MiB); any
// other (a chip answers 0xFF) says the size is unknown.
namespace nvmid {
constexpr int AnswerSize = 5;
constexpr int SizeCodeAt = 4;
constexpr quint8 SmallestCode = 0x0E;
constexpr quint8 LargestCode = 0x18;
constexpr quint8 UnknownSize = 0xFF;
constexpr qint64 SmallestSize = 16 * 1024;

inline std::optional<qint64> SizeOfCode(quint8 code)
{
    if (code < SmallestCode || code > LargestCode)
        return std::nullopt;
    return SmallestSize << (code - SmallestCode);
}

// The code for a memory of size bytes; UnknownSize when none is.
inline quint8 CodeOfSize(qint64 size)
{
    for (quint8 code = SmallestCode; code <= LargestCode; ++code)
        if (SizeOfCode(code) == size)
            return code;
    return UnknownSize;
}
} // namespace nvmid

// Big-endian fields, as the Serial API carries addresses, lengths and sizes.
inline int ReadBe(const QByteArray &bytes, int pos, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes[pos + i]);
    return value;
}

inline void AppendBe(QByteArray &bytes, int value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

inline QByteArray Be(int value, int count)
{
    QByteArray bytes;
    AppendBe(bytes, value, count);
    return bytes;
}

} // namespace brennholt
