#include "simrig.h"

#include "link/error.h"
#include "link/frame.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

const QByteArray VersionRequest = BuildFrame(0x15);

// For an answer that comes after a delay of the controller's own: the wait
// must outlast that delay by far, whatever the load.
void bePatient(LinkRig &rig)
{
    Timing t = Timing::fast();
    t.waitTimeoutMs = 10000;
    rig.link->setTiming(t);
}

} // namespace

class TestSimFailures : public QObject {
    Q_OBJECT
private slots:
    void everyModeHasAStableName();
    void modes_data();
    void modes();
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void targets_data();
    void targets();
};

void TestSimFailures::everyModeHasAStableName()
{
    for (Failure::Mode mode : Failure::allModes()) {
        Failure f;
        f.mode = mode;
        f.function = 0x2E;
        f.subCommand = 1;
        f.nth = 3;
        QCOMPARE(Failure::parse(f.toString()).toString(), f.toString());
        QCOMPARE(Failure::parse(f.toString()).mode, mode);
    }
    const Failure late = Failure::parse(QStringLiteral("late:func=0x2E,nth=3,delay=1500"));
    QCOMPARE(late.mode, Failure::Mode::LateAnswer);
    QCOMPARE(late.function, 0x2E);
    QCOMPARE(late.nth, 3);
    QCOMPARE(late.delayMs, 1500);
    for (const char *bad : {"slow", "late:func=0x100", "late:nth=0", "late:nth=1,every=2", "late:delay", "late:colour=red",
                            "wrong-length:delta=0"})
        QVERIFY_THROWS_EXCEPTION(Error, Failure::parse(QString::fromLatin1(bad)));
}

enum class Expect {
    TimesOutThenAnswered,  // the hit request gets nothing; the next one is answered
    AnsweredLate,          // nothing within the wait, the answer queued afterwards
    Refused,               // NAK: the link logs it and times out
    CancelledThenAnswered, // CAN, the resend, then the answer
    CorruptThenResent,     // invalid checksum, then the intact resend
    Length,                // answered with this length
    StatusByte,            // position 1 of the 0x2E open answer
    UnexpectedByte,        // the link reports the junk, the answer still comes
    ConnectionClosed,      // TCP closed mid-frame
    LineGoesQuiet,         // serial: half a frame; its bytes are read again as leading bytes
    AnsweredAfterDelay,    // later requests are answered after it, in order
};

Q_DECLARE_METATYPE(Expect)

void TestSimFailures::modes_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<int>("value");

    for (const QString &transport : {QStringLiteral("tcp"), QStringLiteral("pty")}) {
        auto row = [&transport](const char *name, const char *failure, Expect expect, int value = 0) {
            QTest::addRow("%s %s", name, qPrintable(transport)) << transport << QString::fromLatin1(failure) << expect << value;
        };
        row("no answer", "no-answer:func=0x15,nth=1", Expect::TimesOutThenAnswered);
        row("late answer", "late:func=0x15,nth=1,delay=1000", Expect::AnsweredLate);
        row("nak", "nak:func=0x15,nth=1", Expect::Refused);
        row("can", "can:func=0x15", Expect::CancelledThenAnswered);
        row("bad checksum", "bad-checksum:func=0x15", Expect::CorruptThenResent);
        row("wrong length longer", "wrong-length:func=0x15", Expect::Length, 15);
        row("wrong length shorter", "wrong-length:func=0x15,delta=-2", Expect::Length, 12);
        row("status", "status:func=0x2E,sub=0,status=0x07", Expect::StatusByte, 0x07);
        row("junk byte", "junk-byte:func=0x15,byte=0x7F", Expect::UnexpectedByte, 0x7F);
        row("split writes", "split-writes:func=0x15,size=2,gap=5", Expect::Length, 14);
        row("coalesced writes", "coalesced-writes:func=0x15", Expect::Length, 14);
        row("processing delay", "processing-delay:func=0x15,delay=300", Expect::AnsweredAfterDelay, 300);
    }
    QTest::addRow("close mid frame tcp") << QStringLiteral("tcp") << QStringLiteral("close-mid-frame:func=0x15")
                                         << Expect::ConnectionClosed << 0;
    // A serial line cannot close: the rest of the frame just never comes.
    // "01 10 01 15 5A 2D 57 61 76": the frame, then "01 15 ..." is given up
    // in turn, and the five bytes after it are unexpected.
    QTest::addRow("close mid frame pty") << QStringLiteral("pty") << QStringLiteral("close-mid-frame:func=0x15,nth=1")
                                         << Expect::LineGoesQuiet << 5;
}

void TestSimFailures::modes()
{
    QFETCH(QString, transport);
    QFETCH(QString, failure);
    QFETCH(Expect, expect);
    QFETCH(int, value);

    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    rig.sim->setAckTimeout(300);
    rig.sim->addFailure(Failure::parse(failure));
    QSignalSpy unexpected(rig.link.get(), &Link::unexpectedByte);
    QSignalSpy disconnected(rig.sim.get(), &Controller::hostDisconnected);
    const QStringList &log = rig.log.lines;

    switch (expect) {
    case Expect::TimesOutThenAnswered:
        rig.link->SendRequest(0x15);
        QVERIFY(rig.timesOut(0x15));
        QCOMPARE(rig.exchange(0x15).size(), 14);
        QCOMPARE(rig.sim->transcript(), QList<QByteArray>({VersionRequest, VersionRequest}));
        break;
    case Expect::AnsweredLate:
        rig.link->SendRequest(0x15);
        QVERIFY(rig.timesOut(0x15));
        // The answer comes later than one more wait would last: it stays queued.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link->queuedPackets().isEmpty(), 10000);
        QCOMPARE(rig.link->WaitForPacket(0x15, false).size(), 14);
        break;
    case Expect::Refused:
        rig.link->SendRequest(0x15);
        QVERIFY(rig.timesOut(0x15));
        QVERIFY(log.contains(QStringLiteral("Gateway refused request!")));
        QCOMPARE(rig.exchange(0x15).size(), 14);
        break;
    case Expect::CancelledThenAnswered:
        bePatient(rig);
        QCOMPARE(rig.exchange(0x15).size(), 14);
        QVERIFY(log.contains(QStringLiteral("Gateway cancelled request!")));
        QVERIFY(log.contains(QStringLiteral("Retransmitting...")));
        QCOMPARE(rig.sim->transcript(), QList<QByteArray>({VersionRequest, VersionRequest}));
        break;
    case Expect::CorruptThenResent:
        bePatient(rig);
        QCOMPARE(rig.exchange(0x15).size(), 14);
        QVERIFY(log.contains(QStringLiteral("Invalid CRC")));
        break;
    case Expect::Length:
        bePatient(rig);
        QCOMPARE(rig.exchange(0x15).size(), value);
        break;
    case Expect::StatusByte: {
        const QByteArray open = rig.exchange(0x2E, hex("00"));
        QCOMPARE(open.size(), 5);
        QCOMPARE(int(quint8(open[1])), value);
        QCOMPARE(open.mid(3), hex("4000"));
        break;
    }
    case Expect::UnexpectedByte:
        QCOMPARE(rig.exchange(0x15).size(), 14);
        QCOMPARE(unexpected.count(), 1);
        QVERIFY(log.contains(QStringLiteral("Unexpected byte: ") + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper()));
        break;
    case Expect::ConnectionClosed:
        rig.link->SendRequest(0x15);
        try {
            rig.link->WaitForPacket(0x15, false);
            QFAIL("answered");
        } catch (const Error &e) {
            QCOMPARE(e.message(), ConnectionLostMessage);
        }
        QVERIFY(!rig.link->isOpen(TransportKind::Lan));
        QCOMPARE(disconnected.count(), 1);
        break;
    case Expect::LineGoesQuiet:
        rig.link->SendRequest(0x15);
        QVERIFY(rig.timesOut(0x15));
        // Only once the half frame is worked off can the next answer be read.
        QTRY_COMPARE_WITH_TIMEOUT(unexpected.count(), value, 10000);
        QCOMPARE(rig.exchange(0x15).size(), 14);
        QCOMPARE(rig.sim->transcript(), QList<QByteArray>({VersionRequest, VersionRequest}));
        break;
    case Expect::AnsweredAfterDelay: {
        bePatient(rig);
        QElapsedTimer clock;
        clock.start();
        rig.link->SendRequest(0x15);
        rig.link->SendRequest(0x20);
        QCOMPARE(rig.link->WaitForPacket(0x15, false).size(), 14);
        QVERIFY(clock.elapsed() >= value);
        // Held back behind the slow request, so still there to be taken.
        QCOMPARE(rig.link->WaitForPacket(0x20, false).size(), 6);
        break;
    }
    }
}

// What the host's socket sees: the write boundaries that the link cannot show.
void TestSimFailures::bytesOnTheWire_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("minReads");
    QTest::addColumn<int>("maxRead");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray version = BuildFrameOfType(FrameTypeResponse, 0x15, QByteArray("Z-Wave 6.07\0\x01", 13));
    // Gaps long enough that no two pieces reach the socket in one read.
    QTest::newRow("split") << QStringLiteral("split-writes:func=0x15,size=3,gap=200") << VersionRequest << 5 << 4
                           << hex("06") + version;
    // Response and the UUID request at once, without waiting for the host's ACK.
    const QByteArray uuidResponse = BuildFrameOfType(FrameTypeResponse, 0xF5, hex("01"));
    const QByteArray uuidRequest = BuildFrameOfType(
        FrameTypeRequest, 0xF5, hex("0110") + Profile::defaults().uuid + QByteArray(16, '\0'));
    QTest::newRow("coalesced") << QStringLiteral("coalesced-writes:func=0xF5") << BuildFrame(0xF5, hex("01")) << 1 << 1000
                               << hex("06") + uuidResponse + uuidRequest;
    QTest::newRow("junk") << QStringLiteral("junk-byte:byte=0xAA") << VersionRequest << 1 << 1000
                          << hex("06AA") + version;
}

void TestSimFailures::bytesOnTheWire()
{
    QFETCH(QString, failure);
    QFETCH(QByteArray, request);
    QFETCH(int, minReads);
    QFETCH(int, maxRead);
    QFETCH(QByteArray, expected);

    Controller sim(Profile::defaults());
    sim.addFailure(Failure::parse(failure));
    QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
    RawClient client(sim.tcpPort());
    client.send(request);
    QTRY_COMPARE(client.all(), expected);
    QVERIFY2(client.reads.size() >= minReads, qPrintable(QString::number(client.reads.size())));
    for (const QByteArray &read : client.reads)
        QVERIFY(read.size() <= maxRead);
}

void TestSimFailures::targets_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QList<QByteArray>>("requests"); // function id, then payload
    QTest::addColumn<QString>("answered");

    const QList<QByteArray> versions(4, hex("15"));
    QTest::newRow("every 2nd") << QStringLiteral("no-answer:func=0x15,every=2") << versions << QStringLiteral("ynyn");
    QTest::newRow("3rd of any") << QStringLiteral("no-answer:nth=3") << QList<QByteArray>{hex("15"), hex("20"), hex("02"), hex("15")}
                                << QStringLiteral("yyny");
    QTest::newRow("other function") << QStringLiteral("no-answer:func=0x20") << versions << QStringLiteral("yyyy");
    QTest::newRow("0x2E reads only") << QStringLiteral("no-answer:func=0x2E,sub=1")
                                     << QList<QByteArray>{hex("2E00"), hex("2E01280000"), hex("2E01280028"), hex("2E03")}
                                     << QStringLiteral("ynny");
    QTest::newRow("2nd 0x2E read") << QStringLiteral("no-answer:func=0x2E,sub=1,nth=2")
                                   << QList<QByteArray>{hex("2E00"), hex("2E01280000"), hex("2E01280028"), hex("2E03")}
                                   << QStringLiteral("yyny");
}

void TestSimFailures::targets()
{
    QFETCH(QString, failure);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QString, answered);

    LinkRig rig(QStringLiteral("tcp"));
    rig.sim->addFailure(Failure::parse(failure));
    QString got;
    for (const QByteArray &r : requests) {
        rig.link->SendRequest(quint8(r[0]), r.mid(1));
        got += rig.timesOut(quint8(r[0])) ? QLatin1Char('n') : QLatin1Char('y');
    }
    QCOMPARE(got, answered);
}

QTEST_MAIN(TestSimFailures)
#include "tst_sim_failures.moc"
