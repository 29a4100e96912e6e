#pragma once

#include "link/protocol.h"

#include "link/logformat.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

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

// Throws an Unsupported error with message unless the controller supports function.
void RequireFunction(const SupportedFunctions &supported, quint8 function, const QString &message);

// Shown for every identity field that has not been read.
inline const QString UnknownField = QStringLiteral("########");

// The controller's identity, every field as the window shows it.
struct ControllerInfo {
    QString homeId = UnknownField;          // lblCurrentBaseID
    QString nodeCount = UnknownField;       // lblNodeCount
    QString protocolVersion = UnknownField; // lblProtocolVersion
    QString firmwareVersion = UnknownField; // lblFirmwareVersion
    QString apiVersion = UnknownField;      // lblAPIVersion
    QString chip = UnknownField;            // lblChip
    QString vendor = UnknownField;          // lblVendor
    QString product = UnknownField;         // lblProduct
    QString bootloaderCrc = UnknownField;   // lblBootloaderCRC
    QString firmwareCrc = UnknownField;     // lblFirmwareCRC
    SupportedFunctions supported{};
    bool capabilitiesRead = false; // supported holds the controller's answer
    QString uuid; // 32 lower-case hex digits once read
};

// What the connect sequence asks of its front end.
struct IdentifyHooks {
    LogSink log;
    // Runs one query; the window repeats it behind its wait dialog. Empty: once.
    std::function<void(const std::function<void()> &query)> runStep;
    // A query has filled its fields of the info.
    std::function<void(const ControllerInfo &info)> fieldsRead;
};

// The identification queries of a connect, in their order, on an open link:
// SetTimeouts, ReadVersion, ReadVersionEx, ReadHomeID, ReadCapabilities,
// ReadUUID and, when the controller supports 0x2A, ReadCRCs. Each fills its
// fields of info as it succeeds.
void Identify(Link &link, ControllerInfo &info, const IdentifyHooks &hooks);

// The queries themselves: one request, its answer, the decoded result.
void SetTimeouts(Link &link);
QString ReadVersion(Link &link);
InitData ReadVersionEx(Link &link);
QString ReadHomeID(Link &link);
Capabilities ReadCapabilities(Link &link);
QString ReadUUID(Link &link);
// Throws the not-supported text, sending nothing, when 0x2A is not supported.
Crcs ReadCRCs(Link &link, const SupportedFunctions &supported);


} // namespace brennholt
