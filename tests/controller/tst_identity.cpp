/*
 * Checks how raw controller answers become a typed identity, how that identity is shown as text
 * and as JSON, and how function ids get their names. Small builders assemble answers in memory,
 * and the tables pair them with a decoder wrapped to return one QVariant, so one test body serves
 * different decoders. The view tables start from the other end: a callback sets typed fields of a
 * fresh ControllerInfo, and its text and JSON forms are compared. Qt Test calls a test once for
 * each row of the function with the same name plus _data, so a pair must be renamed together.
 */
#include "controller/catalogue.h"
#include "controller/identity.h"
#include "link/error.h"

#include <QJsonObject>
#include <QtTest>
#include <functional>
#include <tuple>

using namespace brennholt;

namespace {

// The function id goes first, the payload after it. fromHex skips characters that are not hex
// digits, so a slip in a payload shortens the answer instead of failing here.
QByteArray answer(quint8 function, const char *hexPayload)
{
    return QByteArray(1, char(function)) + QByteArray::fromHex(hexPayload);
}

// Gives 35 bytes: 1 + 3 of head, 29 of node mask, the chip and a last zero.
// lengthIsCheckedFirst_data() relies on the same 35.
QByteArray initData(quint8 api, const QByteArray &mask, quint8 chip)
{
    QByteArray a = answer(0x02, "");
    a += char(api);
    a += char(0x08);
    a += char(29);
    // Padding and the truncate flag hold the mask at 29 bytes whatever is passed: an empty one
    // becomes 29 zeros, meaning no node, and a longer one is cut, so the chip stays at index 33.
    a += mask.leftJustified(29, '\0', true);
    a += char(chip);
    a += char(0x00);
    return a;
}

// The head must be 8 bytes in hex: firmware major and minor, then two bytes each for manufacturer,
// product type and product id. With the function id and mask that makes 1 + 8 + 32 = 41.
QByteArray capabilities(const char *head, const QByteArray &bitmask)
{
    return answer(0x07, head) + bitmask.leftJustified(32, '\0', true);
}

// A decoder and the one value of its result a row looks at.
using Decoder = std::function<QVariant(const QByteArray &)>;

QByteArray bytes(const Uuid &uuid)
{
    return QByteArray(reinterpret_cast<const char *>(uuid.data()), int(uuid.size()));
}

// Sets the fields a view row reads.
using Fill = std::function<void(ControllerInfo &)>;

} // namespace

// addColumn() and QFETCH pass values through Qt's meta-type system, which has to know these types.
// The macro specialises a Qt template, so it must stand outside the namespace closed above.
Q_DECLARE_METATYPE(Decoder)
Q_DECLARE_METATYPE(Fill)
Q_DECLARE_METATYPE(IdentityField)

class TestIdentity : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void views_data();
    void views();
    void lengthIsCheckedFirst_data();
    void lengthIsCheckedFirst();
    void supportedFunctions();
    void catalogue_data();
    void catalogue();
};

void TestIdentity::decode_data()
{
    QTest::addColumn<Decoder>("decoder");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QVariant>("value"); // numbers as qint64

    // Expected numbers are qint64 like the casts in the wrappers below, because decode() compares
    // the type too. qint64 also holds an unsigned 32-bit home id without turning it negative.
    auto number = [](qint64 n) { return QVariant(n); };
    const Decoder version = [](const QByteArray &a) { return QVariant(DecodeProtocolVersion(a)); };
    const Decoder api = [](const QByteArray &a) { return QVariant(qint64(DecodeInitData(a).apiVersion)); };
    const Decoder nodes = [](const QByteArray &a) { return QVariant(qint64(DecodeInitData(a).nodeCount)); };
    const Decoder chip = [](const QByteArray &a) { return QVariant(qint64(DecodeInitData(a).chipType)); };
    const Decoder home = [](const QByteArray &a) { return QVariant(qint64(DecodeHomeId(a))); };
    const Decoder major = [](const QByteArray &a) { return QVariant(qint64(DecodeCapabilities(a).firmwareVersion.major)); };
    const Decoder minor = [](const QByteArray &a) { return QVariant(qint64(DecodeCapabilities(a).firmwareVersion.minor)); };
    const Decoder vendor = [](const QByteArray &a) { return QVariant(qint64(DecodeCapabilities(a).manufacturerId)); };
    const Decoder productType = [](const QByteArray &a) { return QVariant(qint64(DecodeCapabilities(a).productType)); };
    const Decoder productId = [](const QByteArray &a) { return QVariant(qint64(DecodeCapabilities(a).productId)); };
    const Decoder uuid = [](const QByteArray &a) { return QVariant(bytes(DecodeUuidRequest(a))); };
    const Decoder bootCrc = [](const QByteArray &a) { return QVariant(qint64(DecodeCrcs(a).bootloader)); };
    const Decoder fwCrc = [](const QByteArray &a) { return QVariant(qint64(DecodeCrcs(a).firmware)); };

    // The text field is 12 bytes wide with one more byte behind it: 1 + 12 + 1 = 14. Here 11
    // characters and a NUL fill the field.
    QTest::newRow("version text, 11 characters and NUL")
        << version << answer(0x15, "5a2d5761766520342e3035" "00" "01") << QVariant(QStringLiteral("Z-Wave 4.05"));
    // The text fills its 12 bytes and no NUL ends it, so the decoder must stop at the field's
    // width; reading on would take the 07 into the string.
    QTest::newRow("version text, 12 characters without NUL")
        << version << answer(0x15, "5a2d5761766520342e303535" "07") << QVariant(QStringLiteral("Z-Wave 4.055"));
    QTest::newRow("version text, first NUL ends it")
        << version << answer(0x15, "41420043444546474849" "4a4b" "07") << QVariant(QStringLiteral("AB"));
    QTest::newRow("version text, empty") << version << answer(0x15, "00414243444546474849" "4a4b" "07")
                                         << QVariant(QString());
    QTest::newRow("api version") << api << initData(8, {}, 5) << number(8);
    QTest::newRow("no node") << nodes << initData(8, {}, 5) << number(0);
    // 29 mask bytes of 8 bits give 232, the highest count the mask can express.
    QTest::newRow("232 nodes") << nodes << initData(8, QByteArray(29, char(0xFF)), 5) << number(232);
    // 0x03 has two bits set and 0x80 has one. They lie at opposite ends of the mask and of their
    // bytes, so a loop that stops early miscounts.
    QTest::newRow("3 nodes") << nodes << initData(8, QByteArray::fromHex("0300000000000000000000000000000000000000000000000000000080"), 5)
                             << number(3);
    QTest::newRow("chip 5") << chip << initData(8, {}, 5) << number(5);
    QTest::newRow("chip 0") << chip << initData(8, {}, 0) << number(0);
    QTest::newRow("chip 255") << chip << initData(8, {}, 255) << number(255);
    // Four bytes, most significant first: 00 0A BC FF is 0x000ABCFF. The 01 behind them belongs to
    // the length of 6 but not to the id.
    QTest::newRow("home id") << home << answer(0x20, "000ABCFF01") << number(0x000ABCFF);
    QTest::newRow("home id, top bit set") << home << answer(0x20, "E1A2B3C401") << number(0xE1A2B3C4);
    QTest::newRow("firmware 5.3 major") << major << capabilities("0503011504000001", {}) << number(5);
    QTest::newRow("firmware 5.3 minor") << minor << capabilities("0503011504000001", {}) << number(3);
    // The minor is a plain binary byte: 0x17 is 23, not 17.
    QTest::newRow("firmware 5.23 minor") << minor << capabilities("0517011504000001", {}) << number(23);
    QTest::newRow("firmware 255.255") << major << capabilities("FFFF011504000001", {}) << number(255);
    // High byte first: 01 15 is 1 * 256 + 21 = 277. Swapped bytes would give 5377.
    QTest::newRow("vendor 277") << vendor << capabilities("0503011504000001", {}) << number(277);
    QTest::newRow("vendor 65535") << vendor << capabilities("0503FFFF04000001", {}) << number(65535);
    QTest::newRow("product type 1024") << productType << capabilities("0503011504000001", {}) << number(1024);
    QTest::newRow("product id 1") << productId << capabilities("0503011504000001", {}) << number(1);
    // The id lies behind two leading bytes and is followed by 16 more: 1 + 2 + 16 + 16 = 35. Since
    // it starts with AB and not 00, a shift by one byte shows.
    QTest::newRow("uuid")
        << uuid << answer(0xF5, "0000AB0102030405060708090A0B0C0D0E0F" "00000000000000000000000000000000")
        << QVariant(QByteArray::fromHex("AB0102030405060708090A0B0C0D0E0F"));
    // Bootloader first, firmware second, high byte first: 12 34 is 18 * 256 + 52 = 4660, and 00 07
    // is 7. Different values reveal a swap of the two.
    QTest::newRow("crc 4660") << bootCrc << answer(0x2A, "12340007") << number(4660);
    QTest::newRow("crc 7") << fwCrc << answer(0x2A, "12340007") << number(7);
    QTest::newRow("crc 65535") << fwCrc << answer(0x2A, "1234FFFF") << number(65535);
}

void TestIdentity::decode()
{
    QFETCH(Decoder, decoder);
    QFETCH(QByteArray, answer);
    QFETCH(QVariant, value);
    const QVariant decoded = decoder(answer);
    // Checked apart from the value, because QVariant's own comparison can convert between number
    // types and would let an int pass for a qint64.
    QCOMPARE(decoded.metaType(), value.metaType());
    QCOMPARE(decoded, value);
}

// Each field as the window shows it and as JSON (info --json and a backup
// record) gives it, from its typed value; UnknownField and null until read.
void TestIdentity::views_data()
{
    QTest::addColumn<IdentityField>("field");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonObject>("json"); // the field's members

    const Fill nothing = [](ControllerInfo &) {};
    // The member names are those of the records already stored: they stay.
    const QList<std::tuple<const char *, IdentityField, QStringList>> all{
        {"home id", IdentityField::HomeId, {"homeId"}},
        {"node count", IdentityField::NodeCount, {"nodeCount"}},
        {"protocol version", IdentityField::ProtocolVersion, {"protocolVersion"}},
        {"firmware version", IdentityField::FirmwareVersion, {"firmwareVersion"}},
        {"api version", IdentityField::ApiVersion, {"apiVersion"}},
        {"chip", IdentityField::Chip, {"chipType"}},
        {"manufacturer", IdentityField::Manufacturer, {"manufacturerId"}},
        {"product", IdentityField::Product, {"productType", "productId"}},
        {"bootloader crc", IdentityField::BootloaderCrc, {"bootloaderCrc"}},
        {"firmware crc", IdentityField::FirmwareCrc, {"firmwareCrc"}},
        {"uuid", IdentityField::Uuid, {"uuid"}}};
    // An unread field shows eight # signs, while its JSON members are present and null. Product
    // has two members, hence the list of names.
    for (const auto &[name, field, members] : all) {
        QJsonObject nulls;
        for (const QString &member : members)
            nulls.insert(member, QJsonValue());
        QTest::addRow("%s not read", name) << field << nothing << "########" << nulls;
    }

    auto row = [](const char *name, IdentityField field, Fill fill, const char *text, const QJsonObject &json) {
        QTest::newRow(name) << field << fill << QString::fromUtf8(text) << json;
    };
    row("home id", IdentityField::HomeId, [](ControllerInfo &i) { i.homeId = 0xE1A2B3C4; }, "E1A2B3C4",
        {{"homeId", "E1A2B3C4"}});
    row("home id, leading zeros", IdentityField::HomeId, [](ControllerInfo &i) { i.homeId = 0xABCFF; }, "000ABCFF",
        {{"homeId", "000ABCFF"}});
    // 0 is an id that was read, so it must show as digits and not as the unread mark.
    row("home id 0", IdentityField::HomeId, [](ControllerInfo &i) { i.homeId = 0; }, "00000000",
        {{"homeId", "00000000"}});
    row("no node", IdentityField::NodeCount, [](ControllerInfo &i) { i.nodeCount = 0; }, "0", {{"nodeCount", 0}});
    row("232 nodes", IdentityField::NodeCount, [](ControllerInfo &i) { i.nodeCount = 232; }, "232",
        {{"nodeCount", 232}});
    row("protocol version", IdentityField::ProtocolVersion,
        [](ControllerInfo &i) { i.protocolVersion = QStringLiteral("Z-Wave 4.61"); }, "Z-Wave 4.61",
        {{"protocolVersion", "Z-Wave 4.61"}});
    // Even a null QString counts as read once it is assigned: the text is empty and JSON holds an
    // empty string, whereas an unread version gives # signs and null.
    row("protocol version read empty", IdentityField::ProtocolVersion,
        [](ControllerInfo &i) { i.protocolVersion = QString(); }, "", {{"protocolVersion", ""}});
    row("firmware 5.23", IdentityField::FirmwareVersion,
        [](ControllerInfo &i) { i.firmwareVersion = FirmwareVersion{5, 23}; }, "5.23", {{"firmwareVersion", "5.23"}});
    row("firmware 5.7", IdentityField::FirmwareVersion,
        [](ControllerInfo &i) { i.firmwareVersion = FirmwareVersion{5, 7}; }, "5.7", {{"firmwareVersion", "5.7"}});
    // Major and minor are two integers joined by a dot, not a decimal fraction, so the trailing
    // zero has to stay.
    row("firmware 5.70, not 5.7", IdentityField::FirmwareVersion,
        [](ControllerInfo &i) { i.firmwareVersion = FirmwareVersion{5, 70}; }, "5.70", {{"firmwareVersion", "5.70"}});
    row("firmware 0.0", IdentityField::FirmwareVersion,
        [](ControllerInfo &i) { i.firmwareVersion = FirmwareVersion{}; }, "0.0", {{"firmwareVersion", "0.0"}});
    row("api version", IdentityField::ApiVersion, [](ControllerInfo &i) { i.apiVersion = 8; }, "8",
        {{"apiVersion", 8}});
    // The chip by name for people, by its number in JSON.
    row("chip 5", IdentityField::Chip, [](ControllerInfo &i) { i.chipType = 5; }, "ZW050x", {{"chipType", 5}});
    row("chip 1", IdentityField::Chip, [](ControllerInfo &i) { i.chipType = 1; }, "ZW0102", {{"chipType", 1}});
    row("chip 4", IdentityField::Chip, [](ControllerInfo &i) { i.chipType = 4; }, "ZW0401", {{"chipType", 4}});
    row("chip 0", IdentityField::Chip, [](ControllerInfo &i) { i.chipType = 0; }, "Unknown: 0", {{"chipType", 0}});
    row("chip 6", IdentityField::Chip, [](ControllerInfo &i) { i.chipType = 6; }, "Unknown: 6", {{"chipType", 6}});
    row("manufacturer 65535", IdentityField::Manufacturer, [](ControllerInfo &i) { i.manufacturerId = 65535; },
        "65535", {{"manufacturerId", 65535}});
    // One line and one label, two numbers in JSON.
    row("product", IdentityField::Product,
        [](ControllerInfo &i) {
            i.productType = 1024;
            i.productId = 1;
        },
        "1024 / 1", {{"productType", 1024}, {"productId", 1}});
    // The text needs both halves, so one missing half makes the whole line unread and FieldKnown()
    // false. JSON treats the members singly: the type keeps 1024 and the id is null.
    row("product, id not read", IdentityField::Product, [](ControllerInfo &i) { i.productType = 1024; }, "########",
        {{"productType", 1024}, {"productId", QJsonValue()}});
    row("bootloader crc", IdentityField::BootloaderCrc, [](ControllerInfo &i) { i.bootloaderCrc = 35498; }, "35498",
        {{"bootloaderCrc", 35498}});
    row("firmware crc 0", IdentityField::FirmwareCrc, [](ControllerInfo &i) { i.firmwareCrc = 0; }, "0",
        {{"firmwareCrc", 0}});
    row("uuid, lower case", IdentityField::Uuid,
        [](ControllerInfo &i) {
            i.uuid = Uuid{0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
        },
        "ab0102030405060708090a0b0c0d0e0f", {{"uuid", "ab0102030405060708090a0b0c0d0e0f"}});
    row("uuid of zeros", IdentityField::Uuid, [](ControllerInfo &i) { i.uuid = Uuid{}; },
        "00000000000000000000000000000000", {{"uuid", "00000000000000000000000000000000"}});
}

void TestIdentity::views()
{
    QFETCH(IdentityField, field);
    QFETCH(Fill, fill);
    QFETCH(QString, text);
    QFETCH(QJsonObject, json);
    ControllerInfo info;
    fill(info);
    QCOMPARE(FieldText(info, field), text);
    QCOMPARE(FieldKnown(info, field), text != UnknownField);
    // Gathers the members through their own name and value functions; comparing whole objects
    // catches a surplus member as well as a missing one.
    QJsonObject members;
    for (const IdentityMember &m : IdentityFieldOf(field).members)
        members.insert(m.name, m.value(info));
    QCOMPARE(members, json);
    // The whole identity carries the field's members as they are.
    const QJsonObject whole = IdentityJson(info);
    // value() gives Undefined for an absent key, which differs from Null, so an identity that
    // leaves out an unread member fails here.
    for (auto it = json.begin(); it != json.end(); ++it)
        QCOMPARE(whole.value(it.key()), it.value());
}

// Turns each accepted length into two rows, one byte short and one byte long: ReadHomeID, at 6, is
// tried with 5 and 7. The lengths include the function id.
void TestIdentity::lengthIsCheckedFirst_data()
{
    QTest::addColumn<Decoder>("decoder");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("message");
    auto rows = [](const char *name, Decoder d, int length, const char *message) {
        for (int delta : {-1, +1})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(name).arg(delta > 0 ? "long" : "short")))
                << d << length + delta << QString::fromLatin1(message);
    };
    rows("SetTimeouts", [](const QByteArray &a) { CheckSetTimeoutsAnswer(a); return QVariant(); }, 3,
         "Unexpected SetTimeouts response");
    rows("ReadVersion", [](const QByteArray &a) { return QVariant(DecodeProtocolVersion(a)); }, 14,
         "Unexpected ReadVersion response");
    rows("ReadVersionEx", [](const QByteArray &a) { return QVariant(int(DecodeInitData(a).chipType)); }, 35,
         "Unexpected ReadVersionEx response");
    rows("ReadHomeID", [](const QByteArray &a) { return QVariant(DecodeHomeId(a)); }, 6,
         "Unexpected ReadHomeID response");
    rows("ReadCapabilities", [](const QByteArray &a) { return QVariant(DecodeCapabilities(a).manufacturerId); }, 41,
         "Unexpected ReadCapabilities response");
    rows("UUID response", [](const QByteArray &a) { CheckUuidResponse(a); return QVariant(); }, 2,
         "Unexpected UUID response");
    rows("UUID request", [](const QByteArray &a) { return QVariant(bytes(DecodeUuidRequest(a))); }, 35,
         "Unexpected UUID request");
    rows("ReadCRCs", [](const QByteArray &a) { return QVariant(DecodeCrcs(a).firmware); }, 5,
         "Unexpected ReadCRCs response");
}

void TestIdentity::lengthIsCheckedFirst()
{
    QFETCH(Decoder, decoder);
    QFETCH(int, length);
    QFETCH(QString, message);
    // Every byte a decoder reads is there; only the length is wrong.
    const QByteArray bytes(length, char(0x05));
    // QFAIL raises no Error, so the handler below cannot take it for the expected refusal.
    try {
        decoder(bytes);
        QFAIL("accepted a wrong length");
    } catch (const Error &e) {
        QCOMPARE(e.message(), message);
    }
}

// Bit b of mask byte n stands for id n * 8 + b + 1, so ids start at 1. Reading back the whole
// table shows a shift by one as wrong ids.
void TestIdentity::supportedFunctions()
{
    QByteArray mask(32, '\0');
    mask[0] = char(0x01);           // id 1
    // Id 7 is bit 6, and 6 / 8 is 0, so this is byte 0 again. The old value is or-ed in to keep id
    // 1, giving 0x41; mask[0] on the right fits only while the quotient is 0.
    mask[0x06 / 8] = char(mask[0] | 1 << (0x06 % 8)); // id 7
    // 0xC0 in byte 31: bit 6 is 31 * 8 + 6 + 1 = 255, and bit 7 would be 256, more than a function
    // byte can hold.
    mask[31] = char(0x80 | 0x40);   // id 256 (ignored) and id 255
    const Capabilities caps = DecodeCapabilities(capabilities("0503011504000001", mask));
    QList<int> set;
    // Runs from 0, which no bit stands for, to 256, so supported needs at least 257 entries; both
    // ends must be false.
    for (int k = 0; k <= 256; ++k) {
        if (caps.supported[k])
            set << k;
    }
    QCOMPARE(set, (QList<int>{1, 7, 255}));
    const Capabilities none = DecodeCapabilities(capabilities("0503011504000001", {}));
    QVERIFY(std::none_of(none.supported.begin(), none.supported.end(), [](bool b) { return b; }));
}

void TestIdentity::catalogue_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::newRow("01 has no name") << 0x01 << QStringLiteral("01");
    QTest::newRow("02") << 0x02 << QStringLiteral("02 (SERIAL_API_GET_INIT_DATA)");
    QTest::newRow("upper-case digits") << 0x2A << QStringLiteral("2A (NVM_EXT_READ_LONG_BUFFER)");
    QTest::newRow("R_F with underscore") << 0x10 << QStringLiteral("10 (ZW_SET_R_F_RECEIVE_MODE)");
    QTest::newRow("RF without") << 0xBA << QStringLiteral("BA (ZW_RF_POWERLEVEL_GET)");
    QTest::newRow("gap") << 0x1D << QStringLiteral("1D");
    QTest::newRow("last named") << 0xF4 << QStringLiteral("F4 (VENDOR_BOOTLOADER_FLASH)");
    QTest::newRow("uuid function has no name") << 0xF5 << QStringLiteral("F5");
    QTest::newRow("FF") << 0xFF << QStringLiteral("FF");
}

void TestIdentity::catalogue()
{
    QFETCH(int, id);
    QFETCH(QString, text);
    QCOMPARE(CapabilityItemText(id), text);
    // Cut down to a byte, 0x102 would be 02, which has a name, so the empty result shows that the
    // range is respected. Neither this check nor the next depends on the row.
    QCOMPARE(GetCapabilityName(0x100 + 0x02), QString());
    QCOMPARE(GetCapabilityName(0), QString());
}

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
