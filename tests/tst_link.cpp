#include "link/transfer.h"
#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "peers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace brennholt;
using namespace testsupport;

namespace {

// A link opened to a raw peer over the transport the test row names.
struct Rig {
    LogCollector log;
    std::unique_ptr<Link> link;
    std::unique_ptr<RawPeer> peer;
    int type = TypeLan;

    explicit Rig(const QString &transport, Timing timing = Timing::fast())
    {
        link = std::make_unique<Link>(timing, log.sink());
        if (transport == QLatin1String("tcp")) {
            auto tcp = std::make_unique<TcpPeer>();
            link->openTcp(QStringLiteral("127.0.0.1"), tcp->port());
            QTRY_VERIFY_WITH_TIMEOUT(tcp->connected(), 5000);
            peer = std::move(tcp);
        } else {
            auto pty = std::make_unique<PtyPeer>();
            link->openSerial(pty->devicePath());
            peer = std::move(pty);
            type = TypeUsb;
        }
    }
};

const QByteArray CapsResponse = BuildFrameOfType(FrameTypeResponse, 0x07, QByteArray::fromHex("0503"));

} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void transports_data();
    void frameIsQueuedBeforeItsAck_data() { transports_data(); }
    void frameIsQueuedBeforeItsAck();
    void cancelResendsTheLastFrame_data() { transports_data(); }
    void cancelResendsTheLastFrame();
    void controlAndUnexpectedBytes_data() { transports_data(); }
    void controlAndUnexpectedBytes();
    void badChecksumIsLoggedAndNotAcked_data() { transports_data(); }
    void badChecksumIsLoggedAndNotAcked();
    void startedFrameIsAbandonedAfterItsDeadline_data() { transports_data(); }
    void startedFrameIsAbandonedAfterItsDeadline();
    void waitMatchesTypeAndFunction();
    void timeOutComesNoSoonerThan1010ms();
    void lateResponseStaysQueuedForTheNextWait();
    void sendGoesToTheSelectedTransport();
    void shutDownEndsARunningWait();
    void failedOpenRaisesTheTransportMessage();
    void chunkRetryRule_data();
    void chunkRetryRule();
};

void TestLink::transports_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

void TestLink::frameIsQueuedBeforeItsAck()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    bool queuedBeforeAck = false;
    connect(rig.link.get(), &Link::packetQueued, this, [&] {
        queuedBeforeAck = rig.link->fPackets.size() == 1 && !rig.peer->received.contains(char(ACK));
    });
    rig.peer->write(CapsResponse);
    QTRY_COMPARE(rig.peer->received, QByteArray(1, char(ACK)));
    QVERIFY(queuedBeforeAck);
    QCOMPARE(rig.link->fPackets.size(), 1);
    QCOMPARE(rig.link->fPackets.first(), QByteArray::fromHex("01070503FA"));
    QCOMPARE(rig.log.lines, QStringList{QStringLiteral("<<< RX: 01 05 01 07 05 03 FA ")});
}

void TestLink::cancelResendsTheLastFrame()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    rig.link->SendRequest(0x2E, QByteArray::fromHex("01280000"));
    const QByteArray frame = QByteArray::fromHex("0107002E01280000FF");
    QTRY_COMPARE(rig.peer->received, frame);
    rig.peer->received.clear();

    rig.peer->write(QByteArray(1, char(CAN)));
    QTRY_COMPARE(rig.peer->received, frame);
    rig.peer->write(QByteArray(1, char(CAN)));
    QTRY_COMPARE(rig.peer->received, frame + frame);
    QCOMPARE(rig.log.lines.mid(1), (QStringList{"Gateway cancelled request!", "Retransmitting...",
                                                "Gateway cancelled request!", "Retransmitting..."}));
}

void TestLink::controlAndUnexpectedBytes()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    QSignalSpy unexpected(rig.link.get(), &Link::unexpectedByte);
    rig.peer->write(QByteArray::fromHex("0615"));
    QTRY_COMPARE(rig.log.lines, QStringList{"Gateway refused request!"});
    QCOMPARE(unexpected.count(), 0);
    // The owner disconnects on this signal; what follows the byte is not handled.
    connect(rig.link.get(), &Link::unexpectedByte, rig.link.get(), &Link::closeAll);
    rig.peer->write(QByteArray::fromHex("0A15"));
    QTRY_COMPARE(unexpected.count(), 1);
    QCOMPARE(rig.log.lines, (QStringList{"Gateway refused request!", "Unexpected byte: 0A"}));
    QVERIFY(!rig.link->tcpConnected() && !rig.link->serialOpen());
    QVERIFY(rig.link->fPackets.isEmpty());
}

void TestLink::badChecksumIsLoggedAndNotAcked()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    QByteArray broken = CapsResponse;
    broken[4] = char(0x06);
    rig.peer->write(broken + QByteArray::fromHex("0100"));
    QTRY_COMPARE(rig.log.lines.size(), 4);
    QCOMPARE(rig.log.lines, (QStringList{"<<< RX: 01 05 01 07 06 03 FA ", "Invalid CRC", "<<< RX: 01 00 ",
                                         "Invalid CRC"}));
    QVERIFY(rig.link->fPackets.isEmpty());
    QTest::qWait(50);
    QVERIFY(rig.peer->received.isEmpty());
}

void TestLink::startedFrameIsAbandonedAfterItsDeadline()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    // SOF and LEN used up; the two body bytes that came are read as leading bytes.
    rig.peer->write(QByteArray::fromHex("01051506"));
    QTest::qWait(100);
    QVERIFY(rig.log.lines.isEmpty());
    QTRY_COMPARE(rig.log.lines, QStringList{"Gateway refused request!"});

    // A frame that gets its remaining bytes in time is whole.
    rig.peer->write(CapsResponse.left(3));
    QTest::qWait(60);
    rig.peer->write(CapsResponse.mid(3));
    QTRY_COMPARE(rig.link->fPackets.size(), 1);

    rig.peer->write(QByteArray::fromHex("01"));
    QTest::qWait(400);
    const QStringList expected = transport == QLatin1String("pty")
        ? QStringList{"Gateway refused request!", "<<< RX: 01 05 01 07 05 03 FA ", "Reading length failed"}
        : QStringList{"Gateway refused request!", "<<< RX: 01 05 01 07 05 03 FA "};
    QCOMPARE(rig.log.lines, expected);
}

void TestLink::waitMatchesTypeAndFunction()
{
    Rig rig(QStringLiteral("tcp"));
    // A callback, a response of another function, then the awaited response.
    rig.peer->write(BuildFrameOfType(FrameTypeRequest, 0x07, {}) + BuildFrameOfType(FrameTypeResponse, 0x15, {}) +
                    BuildFrameOfType(FrameTypeResponse, 0x07, {}) + BuildFrameOfType(FrameTypeRequest, 0x42, QByteArray(1, 0)));
    QTRY_COMPARE(rig.link->fPackets.size(), 4);
    QCOMPARE(rig.link->WaitForPacket(0x07, false), QByteArray::fromHex("07"));
    QCOMPARE(rig.link->fPackets.size(), 1);
    QCOMPARE(rig.link->WaitForPacket(0x42, true), QByteArray::fromHex("4200"));
    QVERIFY(rig.link->fPackets.isEmpty());
}

void TestLink::timeOutComesNoSoonerThan1010ms()
{
    Rig rig(QStringLiteral("tcp"));
    // Packets that do not match neither answer nor shorten the wait.
    QTimer::singleShot(300, this, [&] { rig.peer->write(BuildFrameOfType(FrameTypeRequest, 0x07, {})); });
    QElapsedTimer clock;
    clock.start();
    try {
        rig.link->WaitForPacket(0x07, false);
        QFAIL("no time-out");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Waiting for response timed out"));
    }
    QVERIFY2(clock.elapsed() >= 1010, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(rig.link->fPackets.isEmpty());
}

void TestLink::lateResponseStaysQueuedForTheNextWait()
{
    Timing t = Timing::fast();
    t.waitTimeoutMs = 100;
    Rig rig(QStringLiteral("pty"), t);
    QVERIFY_THROWS_EXCEPTION(Error, rig.link->WaitForPacket(0x07, false));
    rig.peer->write(CapsResponse);
    QTRY_COMPARE(rig.link->fPackets.size(), 1);
    QCOMPARE(rig.link->WaitForPacket(0x07, false), QByteArray::fromHex("070503"));
}

void TestLink::sendGoesToTheSelectedTransport()
{
    Rig rig(QStringLiteral("tcp"));
    rig.link->SendRequest(0x15);
    QTRY_COMPARE(rig.peer->received, QByteArray::fromHex("01030015E9"));
    QCOMPARE(rig.log.lines, QStringList{">>> TX: 01 03 00 15 E9 "});
    rig.link->selectTransport(TypeUsb); // selector changed while the TCP link stays open
    try {
        rig.link->SendRequest(0x07);
        QFAIL("the closed serial port took the frame");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Serial port is not open"));
    }
    QCOMPARE(rig.link->fLastTransmit, QByteArray::fromHex("01030007FB"));
}

void TestLink::shutDownEndsARunningWait()
{
    Rig rig(QStringLiteral("tcp"));
    QTimer::singleShot(50, rig.link.get(), &Link::shutDown);
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(Error, rig.link->WaitForPacket(0x07, false));
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY_THROWS_EXCEPTION(Error, rig.link->WaitForPacket(0x07, false));
}

void TestLink::failedOpenRaisesTheTransportMessage()
{
    LogCollector log;
    Link link(Timing::fast(), log.sink());
    try {
        link.openSerial(QStringLiteral("/dev/does-not-exist"));
        QFAIL("opened a missing device");
    } catch (const Error &e) {
        QVERIFY(!e.message().isEmpty());
    }
    QVERIFY(!link.serialOpen());
    try {
        link.openTcp(QStringLiteral("127.0.0.1"), 1);
        QFAIL("connected to a closed port");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Connection refused"));
    }
    QVERIFY(!link.tcpConnected());
}

void TestLink::chunkRetryRule_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("answerAtAttempt"); // -1: never
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("framesSent");
    const QString tx = QStringLiteral(">>> TX: 01 07 00 2E 01 28 00 00 FF ");
    const QString er = QStringLiteral("*** ER: Waiting for response timed out");
    QTest::newRow("first attempt answers") << 5 << 0 << QStringList{tx} << 1;
    QTest::newRow("retries 0") << 0 << -1 << QStringList{tx, er, "*** Abort!"} << 1;
    QStringList five{tx, er};
    for (int i = 1; i <= 5; ++i)
        five << QStringLiteral("*** Retry %1...").arg(i) << tx << er;
    five << "*** Abort!";
    QTest::newRow("retries 5, never answered") << 5 << -1 << five << 6;
    QTest::newRow("answered at the third attempt")
        << 5 << 2 << QStringList{tx, er, "*** Retry 1...", tx, er, "*** Retry 2...", tx} << 3;
    QTest::newRow("negative") << -1 << 0 << QStringList{} << 0;
}

void TestLink::chunkRetryRule()
{
    QFETCH(int, retries);
    QFETCH(int, answerAtAttempt);
    QFETCH(QStringList, lines);
    QFETCH(int, framesSent);
    Timing t = Timing::fast();
    t.waitTimeoutMs = 60;
    Rig rig(QStringLiteral("tcp"), t);
    const QByteArray request = QByteArray::fromHex("0107002E01280000FF");
    int seen = 0;
    connect(rig.peer.get(), &RawPeer::bytesReceived, this, [&] {
        while (rig.peer->received.size() >= request.size() * (seen + 1)) {
            if (seen++ == answerAtAttempt)
                rig.peer->write(BuildFrameOfType(FrameTypeResponse, 0x2E, QByteArray::fromHex("00280000AA")));
        }
    });
    std::optional<QByteArray> answer;
    bool failed = false;
    try {
        answer = ExchangeChunk(*rig.link, rig.log.sink(), retries, 0x2E, QByteArray::fromHex("01280000"));
    } catch (const Error &e) {
        failed = true;
        QCOMPARE(e.message(), QStringLiteral("Waiting for response timed out"));
    }
    QTest::qWait(20);
    QStringList logged = rig.log.lines.filter(QRegularExpression("^(>>>|\\*\\*\\*)"));
    QCOMPARE(logged, lines);
    QCOMPARE(int(rig.peer->received.count(request)), framesSent);
    if (retries < 0) {
        QVERIFY(!answer && !failed);
    } else if (answerAtAttempt < 0) {
        QVERIFY(failed);
    } else {
        QVERIFY(answer);
        QCOMPARE(*answer, QByteArray::fromHex("2E00280000AA"));
    }
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
