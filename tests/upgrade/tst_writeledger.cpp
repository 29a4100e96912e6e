// The install's write accounting, fed with wire sequences as the link sees them.

#include "link/frame.h"
#include "link/protocol.h"
#include "upgrade/updates.h"
#include "upgrade/writeledger.h"

#include <QtTest>

using namespace brennholt;

namespace {

// Plays short scripts of link events into a WriteLedger and checks what it then reports: the
// addresses still owed an answer, the first refusal, and which write each queued answer belongs
// to. Each data row holds a script and the expected results; feed() turns its words into real
// frames and ledger calls, and sequences() compares. Each row gets a fresh ledger, so no state
// passes between rows.
constexpr int A1 = 0x20000;
constexpr int A2 = 0x20020;
constexpr int Marker = 0x1FFFE;

// A write answer's body as the link queues it: TYPE, FUNC, payload, CHK.
QByteArray answerBody(const QByteArray &payload)
{
    const QByteArray frame = BuildFrameOfType(FrameTypeResponse, func::NvmExtWriteLongBuffer, payload);
    // Drops the two bytes that come before TYPE, so the body starts where the ledger expects it.
    return frame.mid(2);
}

// Events, one word each: "W<addr>" a write sent, "R" another request sent,
// "A" ACK, "N" NAK, "ok" / "s<hex>" an answer with that status, "bad" an
// answer of the wrong length, "other" another function's answer, "J<addr>"
// judged elsewhere, "F" owed answers given up.
void feed(WriteLedger &ledger, const QStringList &events)
{
    // W, s and J are matched by prefix, with the rest read as hex: "W20020" sends a write to
    // 0x20020. A new word starting with one of these letters would be caught by that branch, and
    // an unknown word aborts the run.
    for (const QString &e : events) {
        if (e.startsWith(QLatin1Char('W')))
            ledger.sent(BuildFrame(func::NvmExtWriteLongBuffer, InstallWritePayload(e.mid(1).toInt(nullptr, 16), "ab")));
        else if (e == QLatin1String("R"))
            ledger.sent(BuildFrame(func::GetVersion));
        else if (e == QLatin1String("A"))
            ledger.acknowledged();
        else if (e == QLatin1String("N"))
            ledger.refusedFrame();
        else if (e == QLatin1String("ok"))
            ledger.queued(answerBody(QByteArray(1, char(ExtWriteOk))));
        else if (e.startsWith(QLatin1Char('s')))
            ledger.queued(answerBody(QByteArray(1, char(e.mid(1).toInt(nullptr, 16)))));
        else if (e == QLatin1String("bad"))
            ledger.queued(answerBody(QByteArray::fromHex("0100")));
        else if (e == QLatin1String("other"))
            ledger.queued(BuildFrameOfType(FrameTypeResponse, func::GetVersion, "x").mid(2));
        else if (e.startsWith(QLatin1Char('J')))
            ledger.judgedElsewhere(e.mid(1).toInt(nullptr, 16));
        else if (e == QLatin1String("F"))
            ledger.forgetOwed();
        else
            qFatal("unknown event %s", qPrintable(e));
    }
}

// Bare digits without 0x, matching the base 16 that feed() parses: 0x1FFFE becomes "1fffe".
QString hex(int address)
{
    return QString::number(address, 16);
}

} // namespace

class TestWriteLedger : public QObject {
    Q_OBJECT
private slots:
    void sequences_data();
    void sequences();
};

// Values must follow the column order. Owed and askedFor share a type, so swapping them would not
// be caught as a type mismatch.
void TestWriteLedger::sequences_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<int>>("owed");
    QTest::addColumn<int>("refusal"); // the status; -1: malformed; -2: none
    // Asked in order of the queued answers: the address each is asked for, and the verdict.
    QTest::addColumn<QList<int>>("askedFor");
    QTest::addColumn<QList<bool>>("belongs");
    const QString w1 = "W" + hex(A1), w2 = "W" + hex(A2), wm = "W" + hex(Marker);

    QTest::newRow("answered in order") << QStringList{w1, "A", "ok", w2, "A", "ok"} << QList<int>{} << -2
                                       << QList<int>{A1, A2} << QList<bool>{true, true};
    QTest::newRow("acknowledged, not yet answered") << QStringList{w1, "A"} << QList<int>{A1} << -2 << QList<int>{}
                                                    << QList<bool>{};
    // The late answer of the first write comes before the second's: the second's wait passes it over.
    QTest::newRow("a late answer is its own write's") << QStringList{w1, "A", w2, "A", "ok", "ok"} << QList<int>{} << -2
                                                      << QList<int>{A2, A2} << QList<bool>{false, true};
    // The NAK takes back the first send, so the resent write to the same address owes a single
    // answer and "ok" settles it.
    QTest::newRow("NAK: not taken, nothing owed") << QStringList{w1, "N", w1, "A", "ok"} << QList<int>{} << -2
                                                  << QList<int>{A1} << QList<bool>{true};
    QTest::newRow("an answer nobody is owed") << QStringList{"ok"} << QList<int>{} << -2 << QList<int>{A1}
                                              << QList<bool>{false};
    // The ACK goes to the last request sent, here R, so the write never becomes owed and the "ok"
    // matches nothing.
    QTest::newRow("an ACK after another request") << QStringList{w1, "R", "A", "ok"} << QList<int>{} << -2
                                                  << QList<int>{A1} << QList<bool>{false};
    // Status 0 is a refusal, which is why the refusal column needs negative values for "malformed"
    // and "none".
    QTest::newRow("a refusal counts whenever it comes") << QStringList{w1, "A", w2, "A", "ok", "s00"} << QList<int>{}
                                                        << 0 << QList<int>{} << QList<bool>{};
    QTest::newRow("the first refusal is kept") << QStringList{w1, "A", w2, "A", "s02", "s03"} << QList<int>{} << 2
                                               << QList<int>{} << QList<bool>{};
    // The two-byte payload is malformed, yet it still settles the debt and belongs to A1.
    QTest::newRow("an answer of the wrong length") << QStringList{w1, "A", "bad"} << QList<int>{} << -1
                                                   << QList<int>{A1} << QList<bool>{true};
    // J comes before the write is sent. The 00 status then leaves no refusal, but the answer is
    // still matched to the marker's address.
    QTest::newRow("the marker judges its own answer") << QStringList{"J" + hex(Marker), wm, "A", "s00"} << QList<int>{}
                                                      << -2 << QList<int>{Marker} << QList<bool>{true};
    QTest::newRow("given up, a later answer is nobody's") << QStringList{w1, "A", "F", "ok"} << QList<int>{} << -2
                                                          << QList<int>{A1} << QList<bool>{false};
    QTest::newRow("other answers do not count") << QStringList{w1, "A", "other"} << QList<int>{A1} << -2
                                                << QList<int>{} << QList<bool>{};
}

void TestWriteLedger::sequences()
{
    QFETCH(QStringList, events);
    QFETCH(QList<int>, owed);
    QFETCH(int, refusal);
    QFETCH(QList<int>, askedFor);
    QFETCH(QList<bool>, belongs);
    WriteLedger ledger;
    feed(ledger, events);
    QCOMPARE(ledger.owed(), owed);
    const std::optional<WriteLedger::Refusal> refused = ledger.refusal();
    // Folds the optional refusal into one int to fit the column: none gives -2, malformed gives
    // -1, otherwise the status itself, as 2 for "s02".
    QCOMPARE(!refused ? -2 : refused->kind == WriteLedger::Refusal::Kind::Malformed ? -1 : refused->status, refusal);
    QList<bool> verdicts;
    // Each call uses up one queued answer, so order and repeats matter: asking for A2 twice in the
    // late answer row gives false, then true.
    for (int address : askedFor)
        verdicts << ledger.belongsTo(address);
    QCOMPARE(verdicts, belongs);
}

QTEST_GUILESS_MAIN(TestWriteLedger)
#include "tst_writeledger.moc"
