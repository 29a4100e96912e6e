/*
 * Checks how FrameAssembler cuts a byte stream into link units: whole frames, frames with a bad
 * checksum, control bytes and unexpected bytes. The tests feed it bytes written as hex, take units
 * out with next() and mostly compare them as the short text that describe() makes. Each slot
 * ending in _data fills the table for the slot it is named after, which then runs once per row.
 * The last test gives up on a started frame and checks what becomes of the bytes left.
 */
#include "link/assembler.h"

#include <QtTest>

using namespace brennholt;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {
// Units as short text, so that a table row reads like the wire.
QString describe(const LinkUnit &u)
{
    switch (u.kind) {
    case LinkUnit::Kind::Frame: return QStringLiteral("frame ") + QString::fromLatin1(u.frame.toHex(' '));
    case LinkUnit::Kind::BadChecksum: return QStringLiteral("bad ") + QString::fromLatin1(u.frame.toHex(' '));
    case LinkUnit::Kind::Ack: return QStringLiteral("ack");
    case LinkUnit::Kind::Nak: return QStringLiteral("nak");
    case LinkUnit::Kind::Can: return QStringLiteral("can");
    case LinkUnit::Kind::Unexpected: return QStringLiteral("unexpected %1").arg(u.byte, 2, 16, QChar('0'));
    }
    return {};
}

// Stops at the first empty next(), which can also mean that a started frame still waits for bytes;
// hasPartialFrame() tells the two apart.
QStringList drain(FrameAssembler &a)
{
    QStringList out;
    while (auto u = a.next())
        out << describe(*u);
    return out;
}
} // namespace

class TestAssembler : public QObject {
    Q_OBJECT
private slots:
    void units_data();
    void units();
    void bodyIsTypeToChecksum();
    void abandonPartial_data();
    void abandonPartial();
};

void TestAssembler::units_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("partialLeft");
    auto hex = [](std::initializer_list<const char *> parts) {
        QList<QByteArray> l;
        for (auto p : parts)
            l << QByteArray::fromHex(p);
        return l;
    };
    const QString caps = QStringLiteral("frame 01 03 01 07 fa");
    QTest::newRow("one frame") << hex({"01030107FA"}) << QStringList{caps} << false;
    QTest::newRow("split in every byte") << hex({"01", "03", "01", "07", "FA"}) << QStringList{caps} << false;
    QTest::newRow("split after SOF and LEN") << hex({"0103", "0107FA"}) << QStringList{caps} << false;
    QTest::newRow("several units in one read")
        << hex({"0601030107FA1518"}) << QStringList{"ack", caps, "nak", "can"} << false;
    QTest::newRow("two frames in one read") << hex({"01030107FA01030107FA"}) << QStringList{caps, caps} << false;
    // The junk lies on both sides of a read boundary. Each byte outside a frame is a unit of its
    // own, and the frame behind it is still found.
    QTest::newRow("junk between frames")
        << hex({"01030107FA00", "7F01030107FA"}) << QStringList{caps, "unexpected 00", "unexpected 7f", caps} << false;
    // LEN 0 leaves no room for a checksum, so the two bytes are reported as bad at once instead of
    // waiting for more.
    QTest::newRow("LEN 0") << hex({"0100"}) << QStringList{"bad 01 00"} << false;
    // 03, 01 and 07 XORed with the start value FF give FA, not FB. The bad frame is used up whole,
    // so the 06 behind it still reads as an ACK.
    QTest::newRow("bad checksum") << hex({"01030107FB06"}) << QStringList{"bad 01 03 01 07 fb", "ack"} << false;
    // LEN 3 promises three bytes and only 01 has come; the ACK ahead of the frame is handed out
    // all the same.
    QTest::newRow("truncated body waits") << hex({"06010301"}) << QStringList{"ack"} << true;
    QTest::newRow("lone SOF waits") << hex({"01"}) << QStringList{} << true;
    QTest::newRow("nothing") << hex({""}) << QStringList{} << false;
}

void TestAssembler::units()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, expected);
    QFETCH(bool, partialLeft);
    FrameAssembler a;
    QStringList got;
    for (const QByteArray &r : reads) {
        a.feed(r);
        got << drain(a);
    }
    QCOMPARE(got, expected);
    QCOMPARE(a.hasPartialFrame(), partialLeft);
}

void TestAssembler::bodyIsTypeToChecksum()
{
    FrameAssembler a;
    // LEN 4 covers 01 2E 00 D4, so the body drops SOF and LEN but keeps the checksum.
    a.feed(QByteArray::fromHex("0104012E00D4"));
    const auto u = a.next();
    QVERIFY(u);
    QCOMPARE(u->body(), QByteArray::fromHex("012E00D4"));
}

void TestAssembler::abandonPartial_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("abandoned");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("no frame started") << QByteArray::fromHex("06") << int(FrameAssembler::Abandoned::Nothing)
                                      << QStringList{"ack"};
    QTest::newRow("LEN missing") << QByteArray::fromHex("01") << int(FrameAssembler::Abandoned::MissingLength)
                                 << QStringList{};
    // SOF and LEN are used up; the body bytes that came are read as leading bytes.
    QTest::newRow("short body") << QByteArray::fromHex("01050006") << int(FrameAssembler::Abandoned::ShortBody)
                                << QStringList{"unexpected 00", "ack"};
    // LEN 5 made 15 and 18 body bytes; once the frame is given up, the same bytes count as NAK and
    // CAN.
    QTest::newRow("short body with control bytes")
        << QByteArray::fromHex("01051518") << int(FrameAssembler::Abandoned::ShortBody) << QStringList{"nak", "can"};
}

void TestAssembler::abandonPartial()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, abandoned);
    QFETCH(QStringList, after);
    FrameAssembler a;
    a.feed(bytes);
    // Taken after feed(), so that only giving up the frame can move the position further.
    const qint64 before = a.streamPosition();
    // The 06 is still unread here: giving up with no frame started must not drop it, and it comes
    // out as an ACK afterwards.
    if (abandoned == int(FrameAssembler::Abandoned::Nothing)) {
        QCOMPARE(int(a.abandonPartialFrame()), abandoned);
        QCOMPARE(drain(a), after);
        return;
    }
    QVERIFY(a.hasPartialFrame());
    QCOMPARE(int(a.abandonPartialFrame()), abandoned);
    QVERIFY(a.streamPosition() > before);
    QCOMPARE(drain(a), after);
}

QTEST_GUILESS_MAIN(TestAssembler)
#include "tst_assembler.moc"
