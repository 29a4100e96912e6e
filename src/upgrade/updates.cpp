/*
 * Holds the rules of the update search and of the install, and sends nothing itself: callers bring
 * answers in and take addresses, choices and payloads out. On the search side the service's base
 * address leads to a query address, and the parsed answer goes through SelectUpdates; the chosen
 * item then passes ChooseInstall, whose results feed ImageUrl and CheckDownloadedImage. On the
 * install side BytesToWrite fixes what is written, and the payload builders and answer checks
 * serve the write loop, the marker and the flash request. Broken rules are mostly reported by
 * throwing Error, and the functions share only constants.
 */
#include "updates.h"

#include "link/error.h"
#include "link/protocol.h"
#include "link/settings.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>
#include <limits>

namespace brennholt {

namespace {

// The words fit into wrongKind's sentence, as in "Value 'size' is a string, not an integer".
QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

QJsonValue member(const QJsonObject &object, const QString &name)
{
    // Only an absent name fails here. A JSON null is present, so it passes and is reported by the
    // caller as the wrong kind.
    const auto it = object.constFind(name);
    if (it == object.constEnd())
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Value '%1' not found"), name));
    return it.value();
}

[[noreturn]] void wrongKind(const QString &name, const QString &found, const char *wanted)
{
    throw Error(Text(QT_TRANSLATE_NOOP("core", "Value '%1' is %2, not %3"), name, found, wanted));
}

// Limited to ASCII because QByteArray::fromHex knows no other digits and would silently skip them.
bool isAsciiHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// The whole strings, equal but for the case of ASCII letters.
bool sameAsciiText(const QString &a, QLatin1String b)
{
    // Also guards the loop, which indexes both texts with the same i.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t c = a.at(i).unicode();
        const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        const char expected = b.at(i).toLatin1();
        const char expectedLower = (expected >= 'A' && expected <= 'Z') ? char(expected + 32) : expected;
        if (lower != char16_t(expectedLower))
            return false;
    }
    return true;
}

const QLatin1String BootloaderType("bootloader");
const QLatin1String FirmwareType("firmware");
const QLatin1String UpdatesPath("updates/controller/");

// The UUID as the service is told it: nothing when it was not read.
QString queryUuid(const ControllerInfo &controller)
{
    // UpdateQueryUrl still sends the uuid item then, with an empty value.
    return controller.uuid ? UuidText(controller.uuid) : QString();
}

QJsonObject itemAt(const QJsonArray &data, int index)
{
    const QJsonValue value = data.at(index);
    if (!value.isObject())
        wrongKind(QStringLiteral("data[%1]").arg(index), kindName(value), "an object");
    return value.toObject();
}

// Dot segments of an absolute path resolved (RFC 3986, 5.2.4); false when
// it climbs above its root.
bool removeDotSegments(const QString &path, QString *out)
{
    // The piece before the leading slash is empty and is skipped by starting at 1. Traced:
    // "/a/b/.." splits into "", "a", "b", ".."; b is removed again and the result is "/a/".
    const QStringList in = path.split(QLatin1Char('/'));
    QStringList kept;
    for (int i = 1; i < in.size(); ++i) {
        const bool last = i == in.size() - 1;
        if (in[i] == QLatin1String("..")) {
            // The RFC would stay at the root here; failing instead lets PathOnService refuse the
            // address.
            if (kept.isEmpty())
                return false;
            kept.removeLast();
        } else if (in[i] != QLatin1String(".")) {
            // Empty segments are kept too, so a doubled slash survives as it was written.
            kept << in[i];
            continue;
        }
        // A dot segment at the end names a folder, and the empty piece gives it its trailing
        // slash.
        if (last)
            kept << QString();
    }
    *out = QLatin1Char('/') + kept.join(QLatin1Char('/'));
    return true;
}

[[noreturn]] void invalidImageAddress()
{
    throw Error(InvalidImageAddressMessage);
}

} // namespace

// ---- the service's answers --------------------------------------------------

QString JsonString(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = member(object, name);
    if (!value.isString())
        wrongKind(name, kindName(value), "a string");
    return value.toString();
}

int JsonInt(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = member(object, name);
    if (!value.isDouble())
        wrongKind(name, kindName(value), "an integer");
    const double d = value.toDouble();
    // JSON numbers arrive as doubles, so 5 and 5.0 are both accepted while 5.5 is not.
    if (d != std::floor(d))
        wrongKind(name, QStringLiteral("a fractional number"), "an integer");
    // Must precede the cast, since converting a double outside int's range is undefined. A value
    // such as 1e300 is whole and passes the test above, so it is stopped only here.
    if (d < double(std::numeric_limits<int>::min()) || d > double(std::numeric_limits<int>::max()))
        wrongKind(name, QStringLiteral("a number out of range"), "an integer");
    return int(d);
}

QJsonArray JsonArray(const QJsonObject &object, const QString &name)
{
    const QJsonValue value = member(object, name);
    if (!value.isArray())
        wrongKind(name, kindName(value), "an array");
    return value.toArray();
}

// Does not throw on malformed text: the result is Undefined, which CheckPrecheckAnswer rejects and
// SelectUpdates turns into an empty list.
QJsonValue ParseAnswer(const QByteArray &text)
{
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Undefined);
}

// ---- the controller's firmware version ----------------------------------------

FirmwareVersion KnownFirmwareVersion(const std::optional<FirmwareVersion> &version)
{
    // Makes an unread version an error, so that no comparison can mistake it for an old one.
    if (!version)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Firmware version \"%1\" cannot be read"), FirmwareVersionText(version)));
    return *version;
}

bool IsFirmwareAbove(const std::optional<FirmwareVersion> &version, int major, int minor)
{
    // The comparison is strict and numeric: against 5.7, version 5.7 is not above, while 5.10 and
    // 6.0 are. An unread version throws, so callers that can do without one must decide before
    // calling.
    const FirmwareVersion v = KnownFirmwareVersion(version);
    return v.major > major || (v.major == major && v.minor > minor);
}

// ---- the update service -------------------------------------------------------

namespace {

// The address as it was written, without whatever credentials it holds: cut
// from the text, since a text that is no URL (a port out of range) would
// show as nothing once parsed.
QString withoutCredentials(const QString &text, bool *hadCredentials)
{
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    // A text without a scheme is judged from its first character.
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    // Only the authority can hold credentials; an "@" after the first "/", "?" or "#" belongs to
    // the rest of the address.
    qsizetype end = start;
    while (end < text.size() && text.at(end) != QLatin1Char('/') && text.at(end) != QLatin1Char('?')
           && text.at(end) != QLatin1Char('#'))
        ++end;
    // The last "@" counts, so a password that itself holds one is cut whole: "u:p@q@host/" becomes
    // "host/". If the authority is empty at the very start, end - 1 is -1, which searches from the
    // end of the text; the end > start test discards such a hit.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    *hadCredentials = at >= start && end > start;
    return *hadCredentials ? text.left(start) + text.mid(at + 1) : text;
}

} // namespace

QUrl CheckedServiceBase(const QString &text, const QString &origin)
{
    const QUrl url(text, QUrl::StrictMode);
    bool hasCredentials = false;
    const QString shown = withoutCredentials(text, &hasCredentials);
    // The trailing slash is needed by UpdatesFolder, which would otherwise lose the last path
    // segment. Credentials are looked for in the text as well as in the parsed URL, because
    // "@host" has an empty userInfo.
    const bool usable = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
                        !hasCredentials && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
                        url.path().endsWith(QLatin1Char('/')) && text.endsWith(QLatin1Char('/'));
    // Credentials are reported ahead of other faults: once they are cut out, the address shown may
    // look perfectly valid, and the general message would puzzle the user.
    if (!usable) {
        // Whatever credentials the text may hold stay out of the message.
        if (hasCredentials && origin.isEmpty())
            throw Error(Text(QT_TRANSLATE_NOOP("core", "Update service address \"%1\" must not hold a user name or "
                                                       "password"),
                             shown),
                        ErrorKind::Usage);
        if (hasCredentials)
            throw Error(Text(QT_TRANSLATE_NOOP("core", "Update service address \"%1\" must not hold a user name or "
                                                       "password (from %2)"),
                             shown, origin),
                        ErrorKind::Usage);
        if (origin.isEmpty())
            throw Error(Text(QT_TRANSLATE_NOOP("core", "Update service address \"%1\" is not an https address ending "
                                                       "in \"/\""),
                             shown),
                        ErrorKind::Usage);
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Update service address \"%1\" is not an https address ending in "
                                                   "\"/\" (from %2)"),
                         shown, origin),
                    ErrorKind::Usage);
    }
    return url;
}

QString NoUpdateServiceMessage()
{
    return QStringLiteral("No update service is configured: set %1 in %2 or %3")
        .arg(QLatin1String(UpdateServiceBaseSetting.key), ShownUserSettingsFile(),
             QLatin1String(UpdateServiceBaseSetting.environment));
}

QUrl UpdateServiceBase()
{
    const SettingValue base = ReadSetting(UpdateServiceBaseSetting);
    // Only a default is tested for being a placeholder; an address the user has set goes straight
    // to CheckedServiceBase, whatever its host.
    if (base.source == SettingSource::Default) {
        // The default of a build that names no service can never be reached.
        const QString host = QUrl(base.value).host();
        if (base.value.isEmpty() || host == QLatin1String("invalid") || host.endsWith(QLatin1String(".invalid")))
            throw Error(NoUpdateServiceMessage(), ErrorKind::Usage);
    }
    return CheckedServiceBase(base.value, base.origin);
}

QUrl UpdatesFolder(const QUrl &base)
{
    // UpdatesPath has no leading slash, so it is added below the base's own path: "/a/" gives
    // "/a/updates/controller/", while a leading slash would replace "/a/".
    return base.resolved(QUrl(UpdatesPath));
}

UpdateQuery PrecheckQuery(const ControllerInfo &controller)
{
    // Everything but the UUID is fixed, so this query works without a known firmware version,
    // unlike ControllerQuery.
    return UpdateQuery{QStringLiteral("327"), 5, 4, QStringLiteral("35498"), queryUuid(controller)};
}

UpdateQuery ControllerQuery(const ControllerInfo &controller)
{
    // An unread version throws here, before there is any address to request.
    const FirmwareVersion v = KnownFirmwareVersion(controller.firmwareVersion);
    return UpdateQuery{NumberText(controller.manufacturerId), v.major, v.minor, NumberText(controller.bootloaderCrc),
                       queryUuid(controller)};
}

QUrl UpdateQueryUrl(const QUrl &base, const UpdateQuery &query)
{
    // QUrlQuery alone leaves "+" as it is, which a service reads as a space.
    auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // addQueryItem takes text that is already percent-encoded, so the "%2B" made for a "+" goes
    // out unchanged and is not encoded twice.
    QUrlQuery items;
    items.addQueryItem(QStringLiteral("vendorId"), encoded(query.vendorId));
    items.addQueryItem(QStringLiteral("appVersionMajor"), QString::number(query.appVersionMajor));
    items.addQueryItem(QStringLiteral("appVersionMinor"), QString::number(query.appVersionMinor));
    items.addQueryItem(QStringLiteral("bootloaderCRC"), encoded(query.bootloaderCrc));
    items.addQueryItem(QStringLiteral("uuid"), encoded(query.uuid));
    items.addQueryItem(QStringLiteral("client"), QStringLiteral("kalvex"));
    QUrl url = UpdatesFolder(base);
    url.setQuery(items);
    return url;
}

std::optional<QString> PathOnService(const QUrl &folder, const QUrl &url, bool folderAllowed)
{
    // The default of 443 makes an address that spells out the port equal to one that leaves it
    // out. User information is refused even when the host is right.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.scheme() != folder.scheme() ||
        url.host() != folder.host() || url.port(443) != folder.port(443) || !url.userInfo().isEmpty())
        return std::nullopt;
    // Judged as the service reads it, decoded: encoded dots and slashes must
    // not climb out either.
    const QString decoded = url.path(QUrl::FullyDecoded);
    QString path;
    // Some servers read a backslash as a slash, and a NUL can end a text early, so neither is
    // allowed where the meaning of the path is judged.
    if (decoded.contains(QLatin1Char('\\')) || decoded.contains(QChar(0)) || !removeDotSegments(decoded, &path))
        return std::nullopt;
    const QString folderPath = folder.path(QUrl::FullyDecoded);
    // With the trailing slash of UpdatesFolder, a sibling such as "updates/controller2/" does not
    // match. Equal lengths after a matching start mean the folder itself, which is accepted only
    // if the caller allows it.
    if (!path.startsWith(folderPath) || (path.size() == folderPath.size() && !folderAllowed))
        return std::nullopt;
    return path;
}

QUrl ImageUrl(const QUrl &base, const QString &fileUrl)
{
    const QUrl folder = UpdatesFolder(base);
    // Appended as text: the authority of the base ends before its path, so
    // nothing appended can change the host.
    QUrl url(folder.toString(QUrl::FullyEncoded) + fileUrl, QUrl::TolerantMode);
    // A fragment is never sent to a server. A query in fileUrl stays in the address, as only the
    // path is judged and replaced below.
    url = url.adjusted(QUrl::RemoveFragment);
    // The folder itself is no image, so an empty fileUrl or one that resolves back to the folder
    // is refused.
    const std::optional<QString> path = PathOnService(folder, url, false);
    if (!path)
        invalidImageAddress();
    // What is requested is what was judged.
    url.setPath(*path, QUrl::DecodedMode);
    return url;
}

// ---- the search ----------------------------------------------------------------

void RequireSearchableChip(std::optional<quint8> chipType)
{
    // An unread chip type compares unequal to the constant and is refused as well.
    if (chipType != ChipTypeZw050x)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Only ZW050x chips are supported!")), ErrorKind::Unsupported);
}

void CheckPrecheckAnswer(const QJsonValue &answer)
{
    if (!answer.isObject())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Precheck failed: object")));
    // Exactly two entries are wanted, neither fewer nor more; a missing "data" fails earlier, in
    // JsonArray.
    if (JsonArray(answer.toObject(), QStringLiteral("data")).size() != 2)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Precheck failed: count")));
}

QList<OfferedUpdate> SelectUpdates(const QJsonValue &answer, const std::optional<FirmwareVersion> &version,
                                   bool filterDisabled, const std::function<void(const OfferedUpdate &)> &added)
{
    QList<OfferedUpdate> offered;
    // Callers meet two kinds of nothing: an answer that is no object returns an empty list, while
    // an object without a suitable entry throws NoUpdatesMessage at the end.
    if (!answer.isObject())
        return offered;
    const QJsonArray data = JsonArray(answer.toObject(), QStringLiteral("data"));
    // The version is required even when the filter is disabled and would not use it.
    const FirmwareVersion current = KnownFirmwareVersion(version);
    // An entry without a "comment" string throws and ends the selection, possibly after added has
    // already been called for earlier ones. The reference passed to added points into the list,
    // and a later append may move the elements, so it must not be kept.
    auto add = [&](const QJsonObject &item) {
        offered.append(OfferedUpdate{JsonString(item, QStringLiteral("comment")), item});
        if (added)
            added(offered.last());
    };
    const QString type = QStringLiteral("type");

    // Unfiltered entries keep the service's order and their type is not judged here; ChooseInstall
    // does that for the one installed.
    if (filterDisabled) {
        for (int i = 0; i < data.size(); ++i)
            add(itemAt(data, i));
    } else {
        // From 5.7 on, bootloaders take precedence: one match is enough to keep firmware entries
        // out of the list.
        if (IsFirmwareAbove(current, 5, 6)) {
            for (int i = 0; i < data.size(); ++i) {
                const QJsonObject item = itemAt(data, i);
                if (sameAsciiText(JsonString(item, type), BootloaderType))
                    add(item);
            }
        }
        if (offered.isEmpty()) {
            for (int i = 0; i < data.size(); ++i) {
                const QJsonObject item = itemAt(data, i);
                // Skipped before the target version is read, so entries of another type need not
                // carry one.
                if (!sameAsciiText(JsonString(item, type), FirmwareType))
                    continue;
                const int major = JsonInt(item, QStringLiteral("targetAppVersionMajor"));
                const int minor = JsonInt(item, QStringLiteral("targetAppVersionMinor"));
                // Only newer firmware is offered: with 5.7 on the controller, 5.7 is left out
                // while 5.22 and 6.0 are added.
                if (major > current.major || (major == current.major && minor > current.minor))
                    add(item);
            }
        }
    }
    if (offered.isEmpty())
        throw Error(NoUpdatesMessage);
    return offered;
}

// ---- the install ----------------------------------------------------------------

InstallChoice ChooseInstall(const QJsonObject &item)
{
    const QString type = JsonString(item, QStringLiteral("type"));
    InstallChoice choice;
    if (sameAsciiText(type, BootloaderType))
        choice.kind = ImageKind::Bootloader;
    else if (sameAsciiText(type, FirmwareType))
        choice.kind = ImageKind::Firmware;
    else
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Invalid type")));
    // Taken over as plain text; ImageUrl decides whether it is an acceptable address.
    choice.fileUrl = JsonString(item, QStringLiteral("fileURL"));

    const QString size = QStringLiteral("size");
    // The size may be missing, but one that is present must be right: a null, a fraction or a
    // negative number throws instead of counting as absent.
    if (item.contains(size)) {
        const int bytes = JsonInt(item, size);
        if (bytes < 0)
            wrongKind(size, QStringLiteral("a negative number"), "a size");
        choice.size = bytes;
    }
    const QString sha256 = QStringLiteral("sha256");
    if (item.contains(sha256)) {
        const QString hex = JsonString(item, sha256);
        // Checked before the conversion, which skips foreign characters; 64 digits then give the
        // 32 raw bytes that the hash function returns.
        const bool digits = std::all_of(hex.begin(), hex.end(), [](QChar c) { return isAsciiHexDigit(c); });
        if (hex.size() != 64 || !digits)
            throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Value 'sha256' is not 64 hexadecimal digits")));
        choice.sha256 = QByteArray::fromHex(hex.toLatin1());
    }
    return choice;
}

void CheckDownloadedImage(const QByteArray &image, const InstallChoice &choice)
{
    // Each test applies only if the list gave the value. A given size of 0 still counts, since the
    // optional tells it from a missing one, whereas an empty sha256 means none was given.
    const bool sizeDiffers = choice.size && *choice.size != image.size();
    const bool hashDiffers =
        !choice.sha256.isEmpty() && QCryptographicHash::hash(image, QCryptographicHash::Sha256) != choice.sha256;
    if (sizeDiffers || hashDiffers)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Image does not match the update list")));
}

void RequireInstallSupport(const SupportedFunctions &supported, ImageKind kind)
{
    // Both kinds are written with this function, so it is required first. Beyond it, a bootloader
    // needs the flash command, and firmware needs the memory's size as the upper limit for its
    // bytes.
    RequireFunction(supported, func::NvmExtWriteLongBuffer,
                    QStringLiteral(QT_TRANSLATE_NOOP("core", "Install is not supported!\r\nSomething is very wrong.")));
    switch (kind) {
    case ImageKind::Bootloader:
        RequireFunction(supported, func::BootloaderFlash,
                        QStringLiteral(QT_TRANSLATE_NOOP("core", "Flash is not supported!\r\nFirmware might be too old.")));
        break;
    case ImageKind::Firmware:
        RequireFunction(supported, func::NvmGetId, ExternalMemoryUnknownMessage);
        break;
    }
}

void CheckBootloaderLock(std::optional<quint16> bootloaderCrc, const std::optional<FirmwareVersion> &version,
                         bool lockDisabled)
{
    // With the lock disabled the version is not looked at, so an unread one does not throw.
    // Otherwise the lock applies from 5.8 on.
    if (lockDisabled || !IsFirmwareAbove(version, 5, 7))
        return;
    // An unread CRC differs from both numbers and is therefore refused too.
    if (bootloaderCrc != 35498 && bootloaderCrc != 48059)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Unsupported BootloaderCRC %1. Contact support!"), NumberText(bootloaderCrc)),
                    ErrorKind::Unsupported);
}

int FirmwareStartAddress(std::optional<quint16> bootloaderCrc, const std::optional<FirmwareVersion> &version)
{
    // These CRCs settle the address before the version is asked for, so it may be unread for them.
    // CRC 29304 with 5.7 gives the high start; a CRC not listed gives the low start up to 5.22 and
    // the high one from 5.23.
    for (const quint16 crc : {35498, 29304, 40196, 35659})
        if (bootloaderCrc == crc)
            return FirmwareStartHigh;
    return IsFirmwareAbove(version, 5, 22) ? FirmwareStartHigh : FirmwareStartLow;
}

QString FlashingLogLine(int start)
{
    return QStringLiteral("*** Flashing to start address %1 ").arg(QString::number(start, 16).toUpper());
}

QByteArray BytesToWrite(const QByteArray &image, int start, qint64 end)
{
    // Only the low start drops the head of the image; the high start and the bootloader write it
    // from its first byte.
    const QByteArray bytes = image.mid(start == FirmwareStartLow ? LowStartSkipped : 0);
    // Also reached by an image no longer than the skipped head, because mid() beyond the end
    // returns nothing.
    if (bytes.isEmpty())
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Install size cannot be zero!")));
    // A single last byte goes out padded to two (InstallWritePayload).
    const qint64 reach = qint64(start) + bytes.size() + (bytes.size() % InstallChunk == 1 ? 1 : 0);
    // Both reach and end are the first address past their range, so touching is allowed: from
    // 0x3000 to 0x6500 there is room for 0x3500 bytes, that is 13568.
    if (reach > end)
        throw Error(ImageTooLargeText(bytes.size(), start, reach, end));
    return bytes;
}

UserText ImageTooLargeText(qint64 bytes, int start, qint64 reach, qint64 end)
{
    // Only the digits are put in upper case, so 25858 reads "0x6502" and the prefix stays lower
    // case.
    const auto address = [](qint64 a) { return QStringLiteral("0x") + QString::number(a, 16).toUpper(); };
    if (start == BootloaderStart)
        return Text(QT_TRANSLATE_NOOP("core", "Image too large for the bootloader's place: %1 bytes from %2 reach %3, "
                                              "past the CRC words at %4"),
                    bytes, address(start), address(reach), address(end));
    return Text(QT_TRANSLATE_NOOP("core", "Image too large for the controller's memory: %1 bytes from %2 reach %3, "
                                          "past the end of its external memory at %4"),
                bytes, address(start), address(reach), address(end));
}

std::optional<qint64> ExternalMemorySizeOf(const QByteArray &answer)
{
    // Guards the index below; an answer longer than expected is accepted.
    if (answer.size() < nvmid::AnswerSize)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected NVM_GET_ID response")));
    return nvmid::SizeOfCode(quint8(answer[nvmid::SizeCodeAt]));
}

QList<PlannedChunk> PlanInstall(int start, int size)
{
    return PlanChunks(start, size, InstallChunk);
}

QByteArray InstallWritePayload(int address, const QByteArray &data)
{
    QByteArray written = data;
    // The padding comes before the length is written, so the length field counts it. One byte for
    // 0x3000 goes out as 00 30 00, then 00 02, then the byte and the pad.
    if (written.size() == 1)
        written.append(char(InstallPadByte));
    QByteArray payload = Be(address, 3);
    AppendBe(payload, int(written.size()), 2);
    return payload + written;
}

QByteArray FirmwareFinishPayload(int start)
{
    // The marker's two bytes lie directly below the image: at 0x1FFFE for a start of 0x20000, and
    // at 0x77FE for 0x7800. It is to be sent only after the whole image is written, since it
    // announces a finished install.
    return InstallWritePayload(start - 2, QByteArray::fromHex("0001"));
}

QByteArray BootloaderFinishPayload()
{
    return InstallWritePayload(BootloaderStart - 2, QByteArray::fromHex("0000"));
}

void CheckInstallWriteAnswer(const QByteArray &answer, int position, int size, int target)
{
    // The length is settled before the status in the second byte is read. In the message, position
    // counts within the bytes being written, without a skipped head, and target is the address in
    // the controller's memory.
    if (answer.size() != 2)
        throw Error(UnexpectedInstallWriteMessage);
    if (quint8(answer[1]) != ExtWriteOk)
        throw Error(Text(QT_TRANSLATE_NOOP("core", "Write failed at position %1 with size %2 on target %3"), position, size, target));
}

void CheckInstallFinishAnswer(const QByteArray &answer, bool testStatus)
{
    if (answer.size() != 2)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Install-Finish response")));
    // Firmware installs always have the status judged, bootloader installs only above version 5.7;
    // the length is checked in either case.
    if (testStatus && quint8(answer[1]) != ExtWriteOk)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Write failed for Install-Finish")));
}

void CheckInstallFlashAnswer(const QByteArray &answer, bool testLength)
{
    // Only the length is judged, and only if asked; without testLength any answer is accepted.
    if (testLength && answer.size() != 3)
        throw Error(QStringLiteral(QT_TRANSLATE_NOOP("core", "Unexpected Install-Flash response")));
}

} // namespace brennholt
