#pragma once

#include <QByteArray>
#include <QString>
#include <array>

namespace brennholt {

class Link;

// Entry k is set when the controller supports function id k; entries 1 to 256.
using SupportedFunctions = std::array<bool, 257>;

// Answer decoders: FUNC and payload in (as WaitForPacket returns them), the
// texts of the information panel out. Each checks the length first and throws
// its own "Unexpected ..." error.
void CheckSetTimeoutsAnswer(const QByteArray &answer);
QString DecodeProtocolVersion(const QByteArray &answer);

struct InitData {
    QString apiVersion;
    QString nodeCount;
    QString chip;
};
InitData DecodeInitData(const QByteArray &answer);

QString DecodeHomeId(const QByteArray &answer);

struct Capabilities {
    QString firmwareVersion;
    QString vendor;
    QString product;
    SupportedFunctions supported{};
};
Capabilities DecodeCapabilities(const QByteArray &answer);

void CheckUuidResponse(const QByteArray &answer);
QString DecodeUuidRequest(const QByteArray &request);

struct Crcs {
    QString bootloader;
    QString firmware;
};
Crcs DecodeCrcs(const QByteArray &answer);

QString ChipName(int chipType);

// The queries themselves: one request, its answer, the decoded result.
void SetTimeouts(Link &link);
QString ReadVersion(Link &link);
InitData ReadVersionEx(Link &link);
QString ReadHomeID(Link &link);
Capabilities ReadCapabilities(Link &link);
QString ReadUUID(Link &link);
// Throws the not-supported text, sending nothing, when 0x2A is not supported.
Crcs ReadCRCs(Link &link, const SupportedFunctions &supported);

namespace func {
constexpr quint8 SetTimeoutsId = 0x06;
constexpr quint8 GetVersion = 0x15;
constexpr quint8 GetInitData = 0x02;
constexpr quint8 MemoryGetId = 0x20;
constexpr quint8 GetCapabilities = 0x07;
constexpr quint8 GetUuid = 0xF5;
constexpr quint8 NvmExtReadLongBuffer = 0x2A;
constexpr quint8 NvmExtWriteLongBuffer = 0x2B;
constexpr quint8 NvmBackupRestore = 0x2E;
constexpr quint8 SetDefault = 0x42;
constexpr quint8 SoftReset = 0x08;
constexpr quint8 BootloaderFlash = 0xF4;
} // namespace func

} // namespace brennholt
