/*
 * Asks a Z-Wave controller who it is over a Link and turns its raw answers into values, display
 * texts and JSON. Control runs from Identify through one read function per query, which sends a
 * request, waits for the packet and hands it to a decoder that checks its length before picking
 * out bytes. The results gather in a ControllerInfo whose optional fields stay empty until read.
 * One static table then says how each field is shown and exported, so texts, captions and JSON all
 * follow the same rows. The capabilities must be read before the CRCs, since they tell whether the
 * controller offers that read.
 */
#include "identity.h"

#include "link/error.h"
#include "link/link.h"

#include <algorithm>

namespace brennholt {

namespace {

// Demands the exact length, so a longer answer is refused as well as a shorter one. The decoders
// index at fixed offsets without further checks and rely on this call coming first. The error
// carries the untranslated source text, which QT_TRANSLATE_NOOP only marks for translation.
void requireLength(const QByteArray &answer, int length, const char *what)
{
    if (answer.size() != length)
        throw Error(QString::fromLatin1(what));
}

// The cast keeps bytes from 0x80 up positive where char is signed: 0xC8 gives 200, not -56, which
// would spoil the shifts and ORs built on it.
int byteAt(const QByteArray &a, int i)
{
    return static_cast<quint8>(a[i]);
}

// High byte first: 0x01 0x02 gives 258. The caller makes sure that i + 1 is still inside the
// array.
int word(const QByteArray &a, int i)
{
    return (byteAt(a, i) << 8) | byteAt(a, i + 1);
}

using Info = ControllerInfo;

// An empty optional becomes JSON null, which FieldKnown reads as not known; a value of 0 stays a
// number and counts as known.
QJsonValue number(std::optional<qint64> value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// The text is built by the caller even when the value is unknown, so the flag is what keeps a
// placeholder text out of the JSON.
QJsonValue textOf(bool known, const QString &text)
{
    return known ? QJsonValue(text) : QJsonValue();
}

} // namespace

void CheckSetTimeoutsAnswer(const QByteArray &answer)
{
    requireLength(answer, 3, QT_TRANSLATE_NOOP("core", "Unexpected SetTimeouts response"));
}

QString DecodeProtocolVersion(const QByteArray &answer)
{
    requireLength(answer, 14, QT_TRANSLATE_NOOP("core", "Unexpected ReadVersion response"));
    QString text;
    // The text ends at the first zero byte or after twelve characters, whichever comes first; the
    // last byte of the answer is not looked at.
    for (int i = 1; i <= 12 && answer[i] != '\0'; ++i)
        text += QChar(byteAt(answer, i)); // one character per byte
    return text;
}

// A number without a name stays visible: 7 gives "Unknown: 7".
QString ChipName(int chipType)
{
    switch (chipType) {
    case 1: return QStringLiteral("ZW0102");
    case 2: return QStringLiteral("ZW0201");
    case 3: return QStringLiteral("ZW0301");
    case 4: return QStringLiteral("ZW0401");
    case 5: return QStringLiteral("ZW050x");
    default: return QStringLiteral("Unknown: %1").arg(chipType);
    }
}

InitData DecodeInitData(const QByteArray &answer)
{
    requireLength(answer, 35, QT_TRANSLATE_NOOP("core", "Unexpected ReadVersionEx response"));
    InitData init;
    init.apiVersion = quint8(byteAt(answer, 1));
    // These 29 bytes are a bit mask with one bit per node, 232 at most, so the count is the number
    // of set bits: 0x05 and 0x01 with the rest zero make 3 nodes.
    for (int i = 4; i <= 32; ++i)
        init.nodeCount += qPopulationCount(quint8(byteAt(answer, i)));
    init.chipType = quint8(byteAt(answer, 33));
    return init;
}

quint32 DecodeHomeId(const QByteArray &answer)
{
    requireLength(answer, 6, QT_TRANSLATE_NOOP("core", "Unexpected ReadHomeID response"));
    quint32 id = 0;
    // Most significant byte first: 01 02 03 04 becomes 0x01020304. The sixth byte is required by
    // the length check but not used.
    for (int i = 1; i <= 4; ++i)
        id = (id << 8) | quint32(byteAt(answer, i));
    return id;
}

Capabilities DecodeCapabilities(const QByteArray &answer)
{
    requireLength(answer, 41, QT_TRANSLATE_NOOP("core", "Unexpected ReadCapabilities response"));
    Capabilities caps;
    caps.firmwareVersion = {quint8(byteAt(answer, 1)), quint8(byteAt(answer, 2))};
    caps.manufacturerId = quint16(word(answer, 3));
    caps.productType = quint16(word(answer, 5));
    caps.productId = quint16(word(answer, 7));
    // Function ids start at 1, lowest bit first, from byte 9 on. Id 0x2A (42) is found in byte 9 +
    // 41 / 8 = 14, bit 41 % 8 = 1; id 255 falls in byte 40, the last one the length check
    // guarantees. Entry 0 has no bit and is left alone.
    for (int k = 1; k <= 255; ++k)
        caps.supported[k] = (byteAt(answer, 9 + (k - 1) / 8) >> ((k - 1) % 8)) & 1;
    return caps;
}

void CheckUuidResponse(const QByteArray &answer)
{
    requireLength(answer, 2, QT_TRANSLATE_NOOP("core", "Unexpected UUID response"));
}

// The UUID is the 16 bytes from offset 3 to 18; what follows them is ignored.
Uuid DecodeUuidRequest(const QByteArray &request)
{
    requireLength(request, 35, QT_TRANSLATE_NOOP("core", "Unexpected UUID request"));
    Uuid uuid;
    for (int i = 0; i < 16; ++i)
        uuid[i] = quint8(byteAt(request, 3 + i));
    return uuid;
}

Crcs DecodeCrcs(const QByteArray &answer)
{
    requireLength(answer, 5, QT_TRANSLATE_NOOP("core", "Unexpected ReadCRCs response"));
    return {quint16(word(answer, 1)), quint16(word(answer, 3))};
}

// Throws with ErrorKind::Unsupported, so a caller can tell a missing function from a malformed
// answer.
void RequireFunction(const SupportedFunctions &supported, quint8 function, const QString &message)
{
    if (!supported[function])
        throw Error(message, ErrorKind::Unsupported);
}

// Each row pairs the text for people with one or more JSON members; product is the row with two.
// The list is built on the first call and lives until the program ends, so references into it may
// be kept.
const QList<IdentityFieldRow> &IdentityFields()
{
    // Numbers stay numbers in JSON; the home ID keeps the eight hex digits
    // people know it by, versions and the UUID their texts.
    static const QList<IdentityFieldRow> rows{
        {IdentityField::HomeId, QStringLiteral("Home ID:"), [](const Info &i) { return HomeIdText(i.homeId); },
         {{QStringLiteral("homeId"), [](const Info &i) { return textOf(i.homeId.has_value(), HomeIdText(i.homeId)); }, QStringLiteral("home ID")}}},
        {IdentityField::NodeCount, QStringLiteral("Node count:"), [](const Info &i) { return NumberText(i.nodeCount); },
         {{QStringLiteral("nodeCount"), [](const Info &i) { return number(i.nodeCount); }, QStringLiteral("node count")}}},
        {IdentityField::ProtocolVersion, QStringLiteral("Protocol version:"),
         [](const Info &i) { return i.protocolVersion.value_or(UnknownField); },
         {{QStringLiteral("protocolVersion"),
           [](const Info &i) { return textOf(i.protocolVersion.has_value(), i.protocolVersion.value_or(QString())); },
           QStringLiteral("protocol version")}}},
        {IdentityField::FirmwareVersion, QStringLiteral("Firmware version:"),
         [](const Info &i) { return FirmwareVersionText(i.firmwareVersion); },
         {{QStringLiteral("firmwareVersion"),
           [](const Info &i) { return textOf(i.firmwareVersion.has_value(), FirmwareVersionText(i.firmwareVersion)); },
           QStringLiteral("firmware version")}}},
        {IdentityField::ApiVersion, QStringLiteral("API version:"), [](const Info &i) { return NumberText(i.apiVersion); },
         {{QStringLiteral("apiVersion"), [](const Info &i) { return number(i.apiVersion); }, QStringLiteral("API version")}}},
        {IdentityField::Chip, QStringLiteral("Chip:"), [](const Info &i) { return ChipText(i.chipType); },
         {{QStringLiteral("chipType"), [](const Info &i) { return number(i.chipType); }, QStringLiteral("chip type")}}},
        {IdentityField::Manufacturer, QStringLiteral("Manufacturer:"), [](const Info &i) { return NumberText(i.manufacturerId); },
         {{QStringLiteral("manufacturerId"), [](const Info &i) { return number(i.manufacturerId); }, QStringLiteral("manufacturer ID")}}},
        {IdentityField::Product, QStringLiteral("Product:"),
         [](const Info &i) { return ProductText(i.productType, i.productId); },
         {{QStringLiteral("productType"), [](const Info &i) { return number(i.productType); }, QStringLiteral("product type")},
          {QStringLiteral("productId"), [](const Info &i) { return number(i.productId); }, QStringLiteral("product ID")}}},
        {IdentityField::BootloaderCrc, QStringLiteral("Bootloader CRC:"),
         [](const Info &i) { return NumberText(i.bootloaderCrc); },
         {{QStringLiteral("bootloaderCrc"), [](const Info &i) { return number(i.bootloaderCrc); }, QStringLiteral("bootloader CRC")}}},
        {IdentityField::FirmwareCrc, QStringLiteral("Firmware CRC:"), [](const Info &i) { return NumberText(i.firmwareCrc); },
         {{QStringLiteral("firmwareCrc"), [](const Info &i) { return number(i.firmwareCrc); }, QStringLiteral("firmware CRC")}}},
        {IdentityField::Uuid, QStringLiteral("UUID:"), [](const Info &i) { return UuidText(i.uuid); },
         {{QStringLiteral("uuid"), [](const Info &i) { return textOf(i.uuid.has_value(), UuidText(i.uuid)); }, QStringLiteral("UUID")}}},
    };
    return rows;
}

// Expects a row for the field asked for: a new IdentityField value needs one in the table before
// it is looked up here.
const IdentityFieldRow &IdentityFieldOf(IdentityField field)
{
    const QList<IdentityFieldRow> &rows = IdentityFields();
    const auto row = std::find_if(rows.begin(), rows.end(), [field](const IdentityFieldRow &r) { return r.field == field; });
    Q_ASSERT(row != rows.end());
    return *row;
}

// A name the table does not hold comes back unchanged, so the caller always has something to show.
QString IdentityMemberCaption(const QString &name)
{
    for (const IdentityFieldRow &row : IdentityFields())
        for (const IdentityMember &member : row.members)
            if (member.name == name)
                return member.caption;
    return name;
}

// All members must be known: a product type without its product ID counts as unknown, just as
// ProductText shows it.
bool FieldKnown(const ControllerInfo &info, IdentityField field)
{
    const QList<IdentityMember> &members = IdentityFieldOf(field).members;
    return std::none_of(members.begin(), members.end(), [&info](const IdentityMember &m) { return m.value(info).isNull(); });
}

QString FieldText(const ControllerInfo &info, IdentityField field)
{
    return IdentityFieldOf(field).text(info);
}

// Unknown members are inserted as null rather than left out, so the object has the same keys for
// every controller.
QJsonObject IdentityJson(const ControllerInfo &info)
{
    QJsonObject object;
    for (const IdentityFieldRow &row : IdentityFields()) {
        for (const IdentityMember &member : row.members)
            object.insert(member.name, member.value(info));
    }
    return object;
}

// Padded with zeros to eight digits: 0x1A2B gives "00001A2B". Only the digits are put in upper
// case, not the placeholder.
QString HomeIdText(std::optional<quint32> homeId)
{
    return homeId ? QStringLiteral("%1").arg(*homeId, 8, 16, QLatin1Char('0')).toUpper() : UnknownField;
}

QString FirmwareVersionText(std::optional<FirmwareVersion> version)
{
    return version ? QStringLiteral("%1.%2").arg(version->major).arg(version->minor) : UnknownField;
}

// A chip type that was read but has no name gives ChipName's text with the number; UnknownField
// means it was not read.
QString ChipText(std::optional<quint8> chipType)
{
    return chipType ? ChipName(*chipType) : UnknownField;
}

QString ProductText(std::optional<quint16> productType, std::optional<quint16> productId)
{
    return productType && productId ? QStringLiteral("%1 / %2").arg(*productType).arg(*productId) : UnknownField;
}

// Gives 32 lower-case hex digits without separators.
QString UuidText(const std::optional<Uuid> &uuid)
{
    if (!uuid)
        return UnknownField;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(uuid->data()), int(uuid->size())).toHex());
}

// Narrower optionals convert to this one, so byte-sized fields print as numbers and not as
// characters.
QString NumberText(std::optional<qint64> number)
{
    return number ? QString::number(*number) : UnknownField;
}

// Fills info step by step. When a query throws, what earlier steps stored remains, and a CRC read
// that is not supported leaves both CRC fields as they were.
void Identify(Link &link, ControllerInfo &info, const IdentifyHooks &hooks)
{
    // Runs one query, through the caller's runStep if there is one, then reports the fields so
    // far. The queries capture locals by reference, so runStep must run them before it returns. An
    // exception that gets out of the query skips the report.
    auto step = [&](const std::function<void()> &query) {
        if (hooks.runStep)
            hooks.runStep(query);
        else
            query();
        if (hooks.fieldsRead)
            hooks.fieldsRead(info);
    };
    step([&] { SetTimeouts(link); });
    step([&] { info.protocolVersion = ReadVersion(link); });
    step([&] {
        // Read into a local first, so a failed read leaves these three fields untouched instead of
        // half updated.
        const InitData init = ReadVersionEx(link);
        info.apiVersion = init.apiVersion;
        info.nodeCount = init.nodeCount;
        info.chipType = init.chipType;
    });
    step([&] { info.homeId = ReadHomeID(link); });
    step([&] {
        const Capabilities caps = ReadCapabilities(link);
        info.firmwareVersion = caps.firmwareVersion;
        info.manufacturerId = caps.manufacturerId;
        info.productType = caps.productType;
        info.productId = caps.productId;
        info.supported = caps.supported;
        info.capabilitiesRead = true;
    });
    step([&] {
        info.uuid = ReadUUID(link);
        if (hooks.log)
            hooks.log(QStringLiteral("*** UUID: ") + UuidText(info.uuid));
    });
    // Depends on the capabilities step above, which fills info.supported. Asking here skips the
    // step quietly, where ReadCRCs itself would throw.
    if (info.supported[func::NvmExtReadLongBuffer]) {
        step([&] {
            const Crcs crcs = ReadCRCs(link, info.supported);
            info.bootloaderCrc = crcs.bootloader;
            info.firmwareCrc = crcs.firmware;
        });
    }
}

void SetTimeouts(Link &link)
{
    link.SendRequest(func::SetTimeouts, QByteArray::fromHex("C8C8"));
    CheckSetTimeoutsAnswer(link.WaitForPacket(func::SetTimeouts, false));
}

QString ReadVersion(Link &link)
{
    link.SendRequest(func::GetVersion);
    return DecodeProtocolVersion(link.WaitForPacket(func::GetVersion, false));
}

InitData ReadVersionEx(Link &link)
{
    link.SendRequest(func::GetInitData);
    return DecodeInitData(link.WaitForPacket(func::GetInitData, false));
}

quint32 ReadHomeID(Link &link)
{
    link.SendRequest(func::MemoryGetId);
    return DecodeHomeId(link.WaitForPacket(func::MemoryGetId, false));
}

Capabilities ReadCapabilities(Link &link)
{
    link.SendRequest(func::GetCapabilities);
    return DecodeCapabilities(link.WaitForPacket(func::GetCapabilities, false));
}

// One request brings two packets, awaited in this order: the short response, checked for its
// length only, then a request from the controller that carries the UUID.
Uuid ReadUUID(Link &link)
{
    link.SendRequest(func::GetUuid, QByteArray(1, char(0x01)));
    CheckUuidResponse(link.WaitForPacket(func::GetUuid, false));
    return DecodeUuidRequest(link.WaitForPacket(func::GetUuid, true));
}

Crcs ReadCRCs(Link &link, const SupportedFunctions &supported)
{
    // Checked before anything is sent, so an unsupported controller gets no request and the call
    // does not wait for an answer.
    RequireFunction(supported, func::NvmExtReadLongBuffer,
                    QStringLiteral(QT_TRANSLATE_NOOP("core", "Reading CRC is not supported!\r\nIs this really a Z-Wave Plus gateway?")));
    // Address (3 bytes) and length (2): the two CRCs.
    link.SendRequest(func::NvmExtReadLongBuffer, Be(CrcAddress, 3) + Be(4, 2));
    // The four bytes asked for and the one before them make up the five that DecodeCrcs demands.
    return DecodeCrcs(link.WaitForPacket(func::NvmExtReadLongBuffer, false));
}

} // namespace brennholt
