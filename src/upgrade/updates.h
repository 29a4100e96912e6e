#pragma once

#include "controller/identity.h"
#include "link/error.h"
#include "link/protocol.h"
#include "link/transfer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// The update search, the download address and the install rules, without I/O.
namespace brennholt {

// ---- the service's answers --------------------------------------------------

// Typed member lookup. A missing member: "Value '<name>' not found"; a member
// of another kind: "Value '<name>' is <kind found>, not <kind wanted>".
QString JsonString(const QJsonObject &object, const QString &name);
int JsonInt(const QJsonObject &object, const QString &name);
QJsonArray JsonArray(const QJsonObject &object, const QString &name);

// The answer text as a JSON value; undefined when the text is not a JSON
// object or array (an error page, say): no failure of its own.
QJsonValue ParseAnswer(const QByteArray &text);

// ---- the controller's firmware version ----------------------------------------

// The version read; one not read is refused with an Error, never guessed:
// "Firmware version "########" cannot be read".
FirmwareVersion KnownFirmwareVersion(const std::optional<FirmwareVersion> &version);

// Whether the version is above major.minor (5.10 is above 5.9); throws as
// KnownFirmwareVersion.
bool IsFirmwareAbove(const std::optional<FirmwareVersion> &version, int major, int minor);

// ---- the update service -------------------------------------------------------

// The base address in force, the setting UpdateServiceBase (link/settings.h).
// Throws a Usage Error: NoUpdateServiceMessage() while no service is
// configured, that is while the compiled default is in force and is empty or
// on a host under ".invalid" (which never resolves); and CheckedServiceBase's.
QUrl UpdateServiceBase();
// "No update service is configured: set UpdateServiceBase in
// ~/.config/Brennholt/brennholt.conf or BRENNHOLT_UPDATE_SERVICE_BASE"
QString NoUpdateServiceMessage();
// Throws a Usage Error unless text is an https address ending in "/"; the
// message names origin, where the text came from, when given.
QUrl CheckedServiceBase(const QString &text, const QString &origin = {});

// Every request of the upgrade goes below this: base + "updates/controller/".
QUrl UpdatesFolder(const QUrl &base);

// What the update query tells the service about the controller.
struct UpdateQuery {
    QString vendorId;
    int appVersionMajor = 0;
    int appVersionMinor = 0;
    QString bootloaderCrc;
    QString uuid;
};

// The reference controller of the precheck, with this controller's UUID
// (empty when not read).
UpdateQuery PrecheckQuery(const ControllerInfo &controller);
// This controller's query: manufacturer and bootloader CRC as the window
// shows them (UnknownField when not read), its firmware version (which must
// have been read) and its UUID (empty when not read).
UpdateQuery ControllerQuery(const ControllerInfo &controller);

// The query address; every value percent-encoded, so no text can cut or
// extend the query.
QUrl UpdateQueryUrl(const QUrl &base, const UpdateQuery &query);

// The rule every address of the upgrade meets, the first and each redirect:
// https with folder's host and port (folder: the service's
// "updates/controller/", as UpdatesFolder gives it), no user info, and a
// path that, read decoded with its dot segments resolved as the service
// reads it, lies below folder, or is folder itself when folderAllowed. Gives
// that path; nothing when the address breaks the rule.
std::optional<QString> PathOnService(const QUrl &folder, const QUrl &url, bool folderAllowed);

// The image's address for an item's "fileURL": base + "updates/controller/" +
// fileURL, normalised. Throws InvalidImageAddressMessage unless it meets
// PathOnService's rule for an image (below the folder, not the folder).
QUrl ImageUrl(const QUrl &base, const QString &fileUrl);

// ---- the search ----------------------------------------------------------------

// Throws "Only ZW050x chips are supported!" for any other chip, and for one not read.
void RequireSearchableChip(std::optional<quint8> chipType);

// The precheck answer must be an object whose "data" holds exactly 2 items.
void CheckPrecheckAnswer(const QJsonValue &answer);

// Up to date: the service answered and offers nothing for this controller.
inline const QString NoUpdatesMessage = QStringLiteral(QT_TRANSLATE_NOOP("core", "No firmware updates available"));

// One entry offered: the list text and the item it stands for.
struct OfferedUpdate {
    QString comment;
    QJsonObject item;
};

// The entries the real answer offers to a controller on this firmware version.
// Not an object: nothing, silently. Otherwise "data" is read and filled in
// passes: with the filter off every item; else the bootloader items when the
// version is above 5.6, and only when none came, the firmware items newer
// than the version. added is told of each entry as it is added, so entries
// added before a missing member stopped the fill can still be shown. Throws
// NoUpdatesMessage when an object answer offers nothing: being up to date,
// which a front end tells as news, not as a failure.
QList<OfferedUpdate> SelectUpdates(const QJsonValue &answer, const std::optional<FirmwareVersion> &version,
                                   bool filterDisabled,
                                   const std::function<void(const OfferedUpdate &)> &added = {});

// ---- the install ----------------------------------------------------------------

enum class ImageKind { Bootloader, Firmware };

// What an item installs: its "type" ("bootloader" or "firmware", in any
// letter case; else "Invalid type"), then its "fileURL", then what it may
// say of the image: "size" (an integer, not negative) and "sha256" (64
// hexadecimal digits), each refused with a message naming it when malformed.
struct InstallChoice {
    InstallChoice() = default;
    // An address alone says nothing of the image to check it against.
    InstallChoice(ImageKind kind, const QString &fileUrl) : kind(kind), fileUrl(fileUrl) {}

    ImageKind kind = ImageKind::Firmware;
    QString fileUrl;
    std::optional<qint64> size; // bytes
    QByteArray sha256;          // the 32 bytes of the digest; empty: not given
};
InstallChoice ChooseInstall(const QJsonObject &item);

// The downloaded image against the size and SHA-256 of its choice, those
// given: "Image does not match the update list".
void CheckDownloadedImage(const QByteArray &image, const InstallChoice &choice);

// The functions an install needs: 0x2B, and for a bootloader 0xF4. A
// firmware install needs 0x29 too, for the size its image must fit in
// (ExternalMemoryUnknownMessage, Unsupported).
void RequireInstallSupport(const SupportedFunctions &supported, ImageKind kind);

constexpr int InstallChunk = 32;
constexpr quint8 InstallPadByte = 0xFF;
constexpr int BootloaderStart = 0x3000;
constexpr int FirmwareStartHigh = 0x20000;
constexpr int FirmwareStartLow = 0x7800;
// At the low start the image's first bytes are not written.
constexpr int LowStartSkipped = 6144;
constexpr quint8 BootloaderFlashPayload = 0x06;

// Unless the lock is disabled, a controller above 5.7 must run one of the
// known bootloaders: else "Unsupported BootloaderCRC <crc>. Contact support!"
// (<crc> UnknownField when not read).
void CheckBootloaderLock(std::optional<quint16> bootloaderCrc, const std::optional<FirmwareVersion> &version,
                         bool lockDisabled);

// Where a firmware image goes: 0x20000 for the known bootloaders or a version
// above 5.22, else 0x7800.
int FirmwareStartAddress(std::optional<quint16> bootloaderCrc, const std::optional<FirmwareVersion> &version);

// "*** Flashing to start address 20000 "
QString FlashingLogLine(int start);

// The addresses of the controller's external memory are 24 bits wide: a
// write past the top wraps to 0. No memory is larger.
constexpr qint64 ExternalMemorySize = 0x1000000;
// A bootloader image ends below the CRC words at 0x6500; a firmware image at
// the end of the external memory, as the controller reports it (NVM_GET_ID,
// ExternalMemorySizeOf).
constexpr qint64 BootloaderEnd = CrcAddress;

// The bytes of the image written from start: at 0x7800 without its first
// 6144. Throws "Install size cannot be zero!" when that leaves nothing, and
// ImageTooLargeText when a byte of them (the padding of a single last byte
// too) would go at or above end: at 0x6500 for a bootloader (start 0x3000),
// else the end of the external memory.
QByteArray BytesToWrite(const QByteArray &image, int start, qint64 end);
// "Image too large for the controller's memory: 131073 bytes from 0x20000
// reach 0x40001, past the end of its external memory at 0x40000", or for a
// bootloader "... past the CRC words at 0x6500".
UserText ImageTooLargeText(qint64 bytes, int start, qint64 reach, qint64 end);

// The size of the external memory in NVM_GET_ID's answer (FUNC, then its
// payload): nothing when the controller reports it unknown. Throws
// "Unexpected NVM_GET_ID response" for an answer too short to hold it.
std::optional<qint64> ExternalMemorySizeOf(const QByteArray &answer);
// A firmware install needs the size: "The controller does not report the
// size of its external memory (NVM_GET_ID): a firmware image cannot be
// checked against it".
inline const QString ExternalMemoryUnknownMessage = QStringLiteral(QT_TRANSLATE_NOOP(
    "core", "The controller does not report the size of its external memory (NVM_GET_ID): a firmware image "
            "cannot be checked against it"));

// The chunks of an install: 32 bytes each from start.
QList<PlannedChunk> PlanInstall(int start, int size);

// A write request's payload: address (3 bytes), length (2), data. A single
// data byte is padded with 0xFF to two.
QByteArray InstallWritePayload(int address, const QByteArray &data);

// The Install-Finish payloads: the marker below the image.
QByteArray FirmwareFinishPayload(int start);
QByteArray BootloaderFinishPayload();

// Checks of the controller's answers, FUNC and payload as WaitForPacket returns them.
inline const QString InvalidImageAddressMessage = QStringLiteral(QT_TRANSLATE_NOOP("core", "Invalid image address"));
inline const QString UnexpectedInstallWriteMessage =
    QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Install-Write response"));

// A chunk's write: "Unexpected Install-Write response", "Write failed at
// position %d with size %d on target %d".
void CheckInstallWriteAnswer(const QByteArray &answer, int position, int size, int target);
// The Install-Finish write; the status only when testStatus.
void CheckInstallFinishAnswer(const QByteArray &answer, bool testStatus);
// The bootloader flash: 3 bytes, only when testLength.
void CheckInstallFlashAnswer(const QByteArray &answer, bool testLength);

} // namespace brennholt
