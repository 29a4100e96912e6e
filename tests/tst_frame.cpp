/*
 * Checks the helpers that build, sum, join and log frames against fixed bytes and text. The tables
 * in the slots ending in _data hold hex written out by hand, and the matching slots run once per
 * row. Building and summing are also tied together: CalcChecksum must give 0 for whatever
 * BuildFrame returns.
 */
#include "link/error.h"
#include "link/frame.h"
#include "link/logformat.h"

#include <QtTest>

using namespace brennholt;

class TestFrame : public QObject {
    Q_OBJECT
private slots:
    void buildFrame_data();
    void buildFrame();
    void buildFrameRefusesOversizedPayload();
    void checksum_data();
    void checksum();
    void concat();
    void dumpLine_data();
    void dumpLine();
};

// A request is 01, LEN, 00, the function, the payload and the checksum. LEN counts all that
// follows it, so it is the payload size plus 3. The checksum is FF XORed with every byte from LEN
// to the payload's end: for the time-outs row, FF^05^00^06^C8^C8 = FC.
void TestFrame::buildFrame_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    auto row = [](const char *name, int f, const char *payload, const char *frame) {
        QTest::newRow(name) << f << QByteArray::fromHex(payload) << QByteArray::fromHex(frame);
    };
    row("capabilities", 0x07, "", "01030007FB");
    row("version", 0x15, "", "01030015E9");
    row("timeouts", 0x06, "C8C8", "01050006C8C8FC");
    row("crc read", 0x2A, "0065000004", "0108002A0065000004BC");
    row("backup open", 0x2E, "00", "0104002E00D5");
    row("backup first read", 0x2E, "01280000", "0107002E01280000FF");
    row("backup second read", 0x2E, "01280028", "0107002E01280028D7");
    row("backup close", 0x2E, "03", "0104002E03D6");
    row("set default", 0x42, "42", "0104004242FB");
    row("soft reset", 0x08, "", "01030008F4");
    // 252 bytes is the largest payload a LEN byte can carry.
    QByteArray big(252, '\0');
    QByteArray bigFrame = QByteArray::fromHex("01FF002B") + big;
    // The start value FF and LEN FF (252 + 3) cancel out and the zero bytes change nothing, which
    // leaves the function, 2B.
    bigFrame.append(char(0xFF ^ 0xFF ^ 0x2B));
    QTest::newRow("largest payload") << 0x2B << big << bigFrame;
}

void TestFrame::buildFrame()
{
    QFETCH(int, function);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    const QByteArray built = BuildFrame(quint8(function), payload);
    QCOMPARE(built.toHex(' '), frame.toHex(' '));
    // The checksum equals the XOR of all it covers, so including it brings an intact frame to 0.
    QCOMPARE(CalcChecksum(built), quint8(0));
}

void TestFrame::buildFrameRefusesOversizedPayload()
{
    // 253 + 3 = 256 no longer fits the LEN byte, so this must throw rather than send a wrapped
    // length.
    QVERIFY_THROWS_EXCEPTION(Error, BuildFrame(0x2B, QByteArray(253, 'x')));
}

void TestFrame::checksum_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("sum");
    QTest::newRow("empty") << QByteArray() << 0xFF;
    // The sum skips the first byte, so a lone byte leaves the start value FF, as no data does.
    QTest::newRow("one byte") << QByteArray::fromHex("01") << 0xFF;
    QTest::newRow("SOF and LEN 0") << QByteArray::fromHex("0100") << 0xFF;
    QTest::newRow("intact") << QByteArray::fromHex("01030007FB") << 0x00;
    QTest::newRow("first byte ignored") << QByteArray::fromHex("AA030007FB") << 0x00;
    // 17 in place of 07 differs in one bit, and exactly that bit, 10, is left in the sum.
    QTest::newRow("one byte changed") << QByteArray::fromHex("01030017FB") << 0x10;
}

void TestFrame::checksum()
{
    QFETCH(QByteArray, data);
    QFETCH(int, sum);
    QCOMPARE(int(CalcChecksum(data)), sum);
}

void TestFrame::concat()
{
    const QByteArray a = QByteArray::fromHex("0103");
    const QByteArray b = QByteArray::fromHex("0007FB");
    QCOMPARE(ConcatBytes(a, b), QByteArray::fromHex("01030007FB"));
    QCOMPARE(ConcatBytes({}, b), b);
    QCOMPARE(ConcatBytes(a, {}), a);
    QVERIFY(ConcatBytes({}, {}).isEmpty());
}

void TestFrame::dumpLine_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("line");
    QTest::newRow("empty") << TxPrefix << QByteArray() << QStringLiteral(">>> TX: ");
    QTest::newRow("soft reset") << TxPrefix << QByteArray::fromHex("01030008F4")
                                << QStringLiteral(">>> TX: 01 03 00 08 F4 ");
    QTest::newRow("leading zero, upper case") << RxPrefix << QByteArray::fromHex("0AFF7F")
                                              << QStringLiteral("<<< RX: 0A FF 7F ");
}

void TestFrame::dumpLine()
{
    QFETCH(QString, prefix);
    QFETCH(QByteArray, data);
    QFETCH(QString, line);
    QCOMPARE(DumpLine(prefix, data), line);
    // Both prefixes are 8 characters long and each byte adds two digits and a space, the last one
    // included: 5 bytes make 23 characters.
    QCOMPARE(DumpLine(prefix, data).size(), 8 + 3 * data.size());
}

QTEST_GUILESS_MAIN(TestFrame)
#include "tst_frame.moc"
