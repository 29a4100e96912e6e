#include "controller/catalogue.h"
#include "controller/identity.h"
#include "link/error.h"

#include <QtTest>
#include <functional>

using namespace brennholt;

namespace {

QByteArray answer(quint8 function, const char *hexPayload)
{
    return QByteArray(1, char(function)) + QByteArray::fromHex(hexPayload);
}

QByteArray initData(quint8 api, const QByteArray &mask, quint8 chip)
{
    QByteArray a = answer(0x02, "");
    a += char(api);
    a += char(0x08);
    a += char(29);
    a += mask.leftJustified(29, '\0', true);
    a += char(chip);
    a += char(0x00);
    return a;
}

QByteArray capabilities(const char *head, const QByteArray &bitmask)
{
    return answer(0x07, head) + bitmask.leftJustified(32, '\0', true);
}

using Decoder = std::function<QString(const QByteArray &)>;

} // namespace

Q_DECLARE_METATYPE(Decoder)

class TestIdentity : public QObject {
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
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
    QTest::addColumn<QString>("text");

    const Decoder version = DecodeProtocolVersion;
    const Decoder api = [](const QByteArray &a) { return DecodeInitData(a).apiVersion; };
    const Decoder nodes = [](const QByteArray &a) { return DecodeInitData(a).nodeCount; };
    const Decoder chip = [](const QByteArray &a) { return DecodeInitData(a).chip; };
    const Decoder home = DecodeHomeId;
    const Decoder firmware = [](const QByteArray &a) { return DecodeCapabilities(a).firmwareVersion; };
    const Decoder vendor = [](const QByteArray &a) { return DecodeCapabilities(a).vendor; };
    const Decoder product = [](const QByteArray &a) { return DecodeCapabilities(a).product; };
    const Decoder uuid = DecodeUuidRequest;
    const Decoder bootCrc = [](const QByteArray &a) { return DecodeCrcs(a).bootloader; };
    const Decoder fwCrc = [](const QByteArray &a) { return DecodeCrcs(a).firmware; };

    QTest::newRow("version text, 11 characters and NUL")
        << version << answer(0x15, "5a2d5761766520342e3035" "00" "01") << QStringLiteral("Z-Wave 4.05");
    QTest::newRow("version text, 12 characters without NUL")
        << version << answer(0x15, "5a2d5761766520342e303535" "07") << QStringLiteral("Z-Wave 4.055");
    QTest::newRow("version text, first NUL ends it")
        << version << answer(0x15, "41420043444546474849" "4a4b" "07") << QStringLiteral("AB");
    QTest::newRow("api version") << api << initData(8, {}, 5) << QStringLiteral("8");
    QTest::newRow("no node") << nodes << initData(8, {}, 5) << QStringLiteral("0");
    QTest::newRow("232 nodes") << nodes << initData(8, QByteArray(29, char(0xFF)), 5) << QStringLiteral("232");
    QTest::newRow("3 nodes") << nodes << initData(8, QByteArray::fromHex("0300000000000000000000000000000000000000000000000000000080"), 5)
                             << QStringLiteral("3");
    QTest::newRow("chip 5") << chip << initData(8, {}, 5) << QStringLiteral("ZW050x");
    QTest::newRow("chip 1") << chip << initData(8, {}, 1) << QStringLiteral("ZW0102");
    QTest::newRow("chip 4") << chip << initData(8, {}, 4) << QStringLiteral("ZW0401");
    QTest::newRow("chip 0") << chip << initData(8, {}, 0) << QStringLiteral("Unknown: 0");
    QTest::newRow("chip 6") << chip << initData(8, {}, 6) << QStringLiteral("Unknown: 6");
    QTest::newRow("home id") << home << answer(0x20, "000ABCFF01") << QStringLiteral("000ABCFF");
    QTest::newRow("firmware 5.3") << firmware << capabilities("0503011504000001", {}) << QStringLiteral("5.3");
    QTest::newRow("firmware 5.23") << firmware << capabilities("0517011504000001", {}) << QStringLiteral("5.23");
    QTest::newRow("vendor 277") << vendor << capabilities("0503011504000001", {}) << QStringLiteral("277");
    QTest::newRow("vendor 65535") << vendor << capabilities("0503FFFF04000001", {}) << QStringLiteral("65535");
    QTest::newRow("product 1024 / 1") << product << capabilities("0503011504000001", {}) << QStringLiteral("1024 / 1");
    QTest::newRow("uuid lower case")
        << uuid << answer(0xF5, "0000AB0102030405060708090A0B0C0D0E0F" "00000000000000000000000000000000")
        << QStringLiteral("ab0102030405060708090a0b0c0d0e0f");
    QTest::newRow("crc 4660") << bootCrc << answer(0x2A, "12340007") << QStringLiteral("4660");
    QTest::newRow("crc 7") << fwCrc << answer(0x2A, "12340007") << QStringLiteral("7");
}

void TestIdentity::decode()
{
    QFETCH(Decoder, decoder);
    QFETCH(QByteArray, answer);
    QFETCH(QString, text);
    QCOMPARE(decoder(answer), text);
}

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
    rows("SetTimeouts", [](const QByteArray &a) { CheckSetTimeoutsAnswer(a); return QString(); }, 3,
         "Unexpected SetTimeouts response");
    rows("ReadVersion", DecodeProtocolVersion, 14, "Unexpected ReadVersion response");
    rows("ReadVersionEx", [](const QByteArray &a) { return DecodeInitData(a).chip; }, 35,
         "Unexpected ReadVersionEx response");
    rows("ReadHomeID", DecodeHomeId, 6, "Unexpected ReadHomeID response");
    rows("ReadCapabilities", [](const QByteArray &a) { return DecodeCapabilities(a).vendor; }, 41,
         "Unexpected ReadCapabilities response");
    rows("UUID response", [](const QByteArray &a) { CheckUuidResponse(a); return QString(); }, 2,
         "Unexpected UUID response");
    rows("UUID request", DecodeUuidRequest, 35, "Unexpected UUID request");
    rows("ReadCRCs", [](const QByteArray &a) { return DecodeCrcs(a).firmware; }, 5, "Unexpected ReadCRCs response");
}

void TestIdentity::lengthIsCheckedFirst()
{
    QFETCH(Decoder, decoder);
    QFETCH(int, length);
    QFETCH(QString, message);
    // Every byte a decoder reads is there; only the length is wrong.
    const QByteArray bytes(length, char(0x05));
    try {
        decoder(bytes);
        QFAIL("accepted a wrong length");
    } catch (const Error &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestIdentity::supportedFunctions()
{
    QByteArray mask(32, '\0');
    mask[0] = char(0x01);           // id 1
    mask[0x06 / 8] = char(mask[0] | 1 << (0x06 % 8)); // id 7
    mask[31] = char(0x80 | 0x40);   // id 256 (ignored) and id 255
    const Capabilities caps = DecodeCapabilities(capabilities("0503011504000001", mask));
    QList<int> set;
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
    QCOMPARE(GetCapabilityName(0x100 + 0x02), QString());
    QCOMPARE(GetCapabilityName(0), QString());
}

QTEST_GUILESS_MAIN(TestIdentity)
#include "tst_identity.moc"
