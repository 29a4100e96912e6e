#pragma once

#include "link/protocol.h"

#include "link/logformat.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>

namespace brennholt {

class Link;

// Entry k is set when the controller supports function id k; entries 1 to 256.
using SupportedFunctions = std::array<bool, 257>;

// The firmware version as the controller reports it: two bytes, shown
// "major.minor" in decimal, so 5.7 and 5.70 stay apart.
struct FirmwareVersion {
    quint8 major = 0;
    quint8 minor = 0;
    bool operator==(const FirmwareVersion &o) const { return major == o.major && minor == o.minor; }
    bool operator!=(const FirmwareVersion &o) const { return !(*this == o); }
};

using Uuid = std::array<quint8, 16>;

// The chip type of the 500 series, the one the update service knows.
constexpr quint8 ChipTypeZw050x = 5;

// Answer decoders: FUNC and payload in (as WaitForPacket returns them), the
// values of the information panel out. Each checks the length first and
// throws its own "Unexpected ..." error.
void CheckSetTimeoutsAnswer(const QByteArray &answer);
// The controller's text, up to its first NUL.
QString DecodeProtocolVersion(const QByteArray &answer);

struct InitData {
    quint8 apiVersion = 0;
    int nodeCount = 0;
    quint8 chipType = 0;
};
InitData DecodeInitData(const QByteArray &answer);

quint32 DecodeHomeId(const QByteArray &answer);

struct Capabilities {
    FirmwareVersion firmwareVersion;
    quint16 manufacturerId = 0;
    quint16 productType = 0;
    quint16 productId = 0;
    SupportedFunctions supported{};
};
Capabilities DecodeCapabilities(const QByteArray &answer);

void CheckUuidResponse(const QByteArray &answer);
Uuid DecodeUuidRequest(const QByteArray &request);

struct Crcs {
    quint16 bootloader = 0;
    quint16 firmware = 0;
};
Crcs DecodeCrcs(const QByteArray &answer);

QString ChipName(int chipType);

// Throws an Unsupported error with message unless the controller supports function.
void RequireFunction(const SupportedFunctions &supported, quint8 function, const QString &message);

// The controller's identity as read, each field decoded once; empty until
// its query has answered.
struct ControllerInfo {
    std::optional<quint32> homeId;
    std::optional<int> nodeCount;
    std::optional<QString> protocolVersion; // the controller's own text
    std::optional<FirmwareVersion> firmwareVersion;
    std::optional<quint8> apiVersion;
    std::optional<quint8> chipType;
    std::optional<quint16> manufacturerId;
    std::optional<quint16> productType;
    std::optional<quint16> productId;
    std::optional<quint16> bootloaderCrc;
    std::optional<quint16> firmwareCrc;
    std::optional<Uuid> uuid;
    SupportedFunctions supported{};
    bool capabilitiesRead = false; // supported holds the controller's answer
};

// ---- the identity as people see it ------------------------------------------

// Shown for every identity field that has not been read.
inline const QString UnknownField = QStringLiteral("########");

// The fields of the information panel, and the UUID.
enum class IdentityField {
    HomeId,          // lblCurrentBaseID
    NodeCount,       // lblNodeCount
    ProtocolVersion, // lblProtocolVersion
    FirmwareVersion, // lblFirmwareVersion
    ApiVersion,      // lblAPIVersion
    Chip,            // lblChip
    Manufacturer,    // lblVendor
    Product,         // lblProduct
    BootloaderCrc,   // lblBootloaderCRC
    FirmwareCrc,     // lblFirmwareCRC
    Uuid,
};

// A field's value in JSON, under its member name; null until read. Its
// caption names the value as JSON holds it (a number where the window shows a
// name), to follow "Controller ": inspect shows a record's members under it.
struct IdentityMember {
    QString name;
    QJsonValue (*value)(const ControllerInfo &info);
    QString caption;
};

// One identity field and every way it is shown: the window's labels, the
// lines and JSON of info, and the controller object of a backup record all
// read this, so they cannot drift apart.
struct IdentityFieldRow {
    IdentityField field;
    QString caption;                             // the command line's, in English, before the text line's value
                                                 // (the window's German ones are its .ui's)
    QString (*text)(const ControllerInfo &info); // as the window shows it; UnknownField until read
    QList<IdentityMember> members;               // one, or the product's type and id: a record keeps numbers
};

// Every field, in the window's order (left column, then right), then the UUID.
const QList<IdentityFieldRow> &IdentityFields();
const IdentityFieldRow &IdentityFieldOf(IdentityField field);
// The caption of a JSON member of the identity (inspect's view of a record);
// the name itself for one the table does not hold.
QString IdentityMemberCaption(const QString &name);

// Whether the field has been read: none of its members is null.
bool FieldKnown(const ControllerInfo &info, IdentityField field);
// The field as the window shows it; UnknownField until it has been read.
QString FieldText(const ControllerInfo &info, IdentityField field);
// Every member of every field: the controller object of a backup record,
// and info --json without its supportedFunctions.
QJsonObject IdentityJson(const ControllerInfo &info);

// The views of single values, UnknownField for an empty one.
// The home ID: 8 upper-case hex digits ("E1A2B3C4").
QString HomeIdText(std::optional<quint32> homeId);
// "5.23", "5.7", "5.70".
QString FirmwareVersionText(std::optional<FirmwareVersion> version);
// ChipName of the chip type.
QString ChipText(std::optional<quint8> chipType);
// "1024 / 1": product type, then product id.
QString ProductText(std::optional<quint16> productType, std::optional<quint16> productId);
// 32 lower-case hex digits.
QString UuidText(const std::optional<Uuid> &uuid);
// In decimal.
QString NumberText(std::optional<qint64> number);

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
quint32 ReadHomeID(Link &link);
Capabilities ReadCapabilities(Link &link);
Uuid ReadUUID(Link &link);
// Throws the not-supported text, sending nothing, when 0x2A is not supported.
Crcs ReadCRCs(Link &link, const SupportedFunctions &supported);

} // namespace brennholt
