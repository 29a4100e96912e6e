#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/protocol.h"
#include "link/serialdevices.h"
#include "link/socketreader.h"
#include "link/tcptransport.h"
#include "link/transfer.h"
#include "link/transport.h"
#include "peers.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>
#include <memory>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace brennholt;
using namespace testsupport;

namespace {

// The transports each case runs on: pseudo-terminals are Unix's.
#ifdef Q_OS_UNIX
constexpr const char *Transports[] = {"tcp", "pty"};
#else
constexpr const char *Transports[] = {"tcp"};
#endif

// A link opened to a raw peer over the transport the test row names.
struct Rig {
    LogCollector log;
    std::unique_ptr<Link> link;
    std::unique_ptr<RawPeer> peer;
    Transport *transport = nullptr; // the link's side
    QIODevice *device = nullptr;    // and its Qt device

    explicit Rig(const QString &transport, const Timing &timing = Timing::fast())
    {
        link = std::make_unique<Link>(timing, log.sink());
        if (transport == QLatin1String("tcp")) {
            auto tcp = std::make_unique<TcpPeer>();
            link->open(Target::lan(QStringLiteral("127.0.0.1"), tcp->port()));
            QTRY_VERIFY_WITH_TIMEOUT(tcp->connected(), 10000);
            peer = std::move(tcp);
            this->transport = link->transport(TransportKind::Lan);
        } else {
#ifdef Q_OS_UNIX
            auto pty = std::make_unique<PtyPeer>();
            link->open(Target::usb(pty->devicePath()));
            peer = std::move(pty);
            this->transport = link->transport(TransportKind::Usb);
#else
            qFatal("no pseudo-terminal on this system");
#endif
        }
        device = this->transport->device();
    }

    // Calls answer with the number of the copy each time another copy of
    // request has arrived whole.
    void onEachCopy(const QByteArray &request, std::function<void(int copy)> answer)
    {
        auto seen = std::make_shared<int>(0);
        QObject::connect(peer.get(), &RawPeer::bytesReceived, peer.get(), [this, request, answer, seen] {
            while (peer->received.count(request) > *seen)
                answer(++*seen);
        });
    }

    int lines(const QString &line) const { return int(log.lines.count(line)); }
};

const QByteArray CapsResponse = BuildFrameOfType(FrameTypeResponse, 0x07, QByteArray::fromHex("0503"));
const QByteArray ReadPayload = QByteArray::fromHex("01280000");
const QByteArray ReadRequest = BuildFrame(0x2E, ReadPayload);
const QString ReadTx = QStringLiteral(">>> TX: 01 07 00 2E 01 28 00 00 FF ");
const QByteArray ReadAnswer = BuildFrameOfType(FrameTypeResponse, 0x2E, QByteArray::fromHex("00280000AA"));
// A request from the controller that nobody waits for: once its ACK is
// back, everything the peer sent before it has been handled.
const QByteArray Unsolicited = BuildFrameOfType(FrameTypeRequest, 0x04, QByteArray::fromHex("00"));
const QByteArray Ack(1, char(ACK));

} // namespace

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void transports_data();
    void frameIsQueuedBeforeItsAck_data() { transports_data(); }
    void frameIsQueuedBeforeItsAck();
    void cancelledFrameIsResentOnce_data();
    void cancelledFrameIsResentOnce();
    void controlAndUnexpectedBytes_data() { transports_data(); }
    void controlAndUnexpectedBytes();
    void loneBytesAreHandled_data() { transports_data(); }
    void loneBytesAreHandled();
    void lateAnswersTakeTheAckAlong_data() { transports_data(); }
    void lateAnswersTakeTheAckAlong();
    void idleLinkCostsNoWakeUps_data();
    void idleLinkCostsNoWakeUps();
    void badChecksumIsLoggedAndNotAcked_data() { transports_data(); }
    void badChecksumIsLoggedAndNotAcked();
    void startedFrameIsAbandonedAfterItsDeadline_data();
    void startedFrameIsAbandonedAfterItsDeadline();
    void frameArrivingInPartsIsWhole_data();
    void frameArrivingInPartsIsWhole();
    void floodLeavesTheLinkWorking_data();
    void floodLeavesTheLinkWorking();
    void inputStaysBoundedWhileACancelHoldsTheChannel_data() { transports_data(); }
    void inputStaysBoundedWhileACancelHoldsTheChannel();
    void batchedAckLeavesWithTheNextRequestOrBeforeASleep_data() { transports_data(); }
    void batchedAckLeavesWithTheNextRequestOrBeforeASleep();
    void resendThatCannotGoOutIsLogged();
    void waitMatchesTypeAndFunction();
    void filterIsAskedOnceAnAnswerInOrder();
    void timeOutComesNoSoonerThan1010ms();
    void lateResponseStaysQueuedForTheNextWait();
    void sendGoesToTheSelectedTransport();
    void plainTcpTakesTheFastPath();
    void shutDownEndsARunningWait();
    void failedOpenRaisesTheTransportMessage();
    void openingADeviceHeldElsewhere();
    void openingWithoutPermissionNamesTheGroup();
    void chunkRetryRule_data();
    void chunkRetryRule();
};

void TestLink::transports_data()
{
    QTest::addColumn<QString>("transport");
    for (const char *t : Transports)
        QTest::newRow(t) << QString::fromLatin1(t);
}

void TestLink::frameIsQueuedBeforeItsAck()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    bool queuedBeforeAck = false;
    connect(rig.link.get(), &Link::packetQueued, this, [&] {
        queuedBeforeAck = rig.link->queuedPackets().size() == 1 && !rig.peer->received.contains(char(ACK));
    });
    rig.peer->write(CapsResponse);
    QTRY_COMPARE(rig.peer->received, Ack);
    QVERIFY(queuedBeforeAck);
    QCOMPARE(rig.link->queuedPackets().size(), 1);
    QCOMPARE(rig.link->queuedPackets().first(), QByteArray::fromHex("01070503FA"));
    QCOMPARE(rig.log.lines, QStringList{QStringLiteral("<<< RX: 01 05 01 07 05 03 FA ")});
}

// A frame is sent again at most once: for the first CAN after it, while its
// answer is still awaited. Later CANs, and CANs for a frame already
// answered, are logged and change nothing.
void TestLink::cancelledFrameIsResentOnce_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("cans");            // sent in place of the ACK
    QTest::addColumn<bool>("answered");       // the peer answers the resend
    QTest::addColumn<bool>("canAfterAnswer"); // one more CAN once the answer was taken
    QTest::addColumn<int>("resends");
    for (const char *t : Transports) {
        QTest::addRow("%s one CAN", t) << t << 1 << true << false << 1;
        QTest::addRow("%s twelve CANs", t) << t << 12 << true << false << 1;
        QTest::addRow("%s twelve CANs, never answered", t) << t << 12 << false << false << 1;
        QTest::addRow("%s a CAN after the answer was taken", t) << t << 0 << true << true << 0;
    }
}

void TestLink::cancelledFrameIsResentOnce()
{
    QFETCH(QString, transport);
    QFETCH(int, cans);
    QFETCH(bool, answered);
    QFETCH(bool, canAfterAnswer);
    QFETCH(int, resends);
    Rig rig(transport);
    rig.onEachCopy(ReadRequest, [&](int copy) {
        if (copy == 1 && cans > 0)
            rig.peer->write(QByteArray(cans, char(CAN)));
        else if (answered)
            rig.peer->write(ReadAnswer);
    });
    rig.link->SendRequest(0x2E, ReadPayload);
    try {
        QCOMPARE(rig.link->WaitForPacket(0x2E, false), QByteArray::fromHex("2E00280000AA"));
        QVERIFY(answered);
    } catch (const Error &e) {
        QVERIFY2(!answered, qPrintable(e.message()));
        QVERIFY(e.kind() == ErrorKind::TimeOut);
    }
    if (canAfterAnswer)
        rig.peer->write(QByteArray(1, char(CAN)));
    rig.peer->write(Unsolicited);
    // Every CAN was handled before the last frame's ACK went out.
    const QByteArray expected = ReadRequest.repeated(1 + resends) + (answered ? Ack : QByteArray()) + Ack;
    QTRY_COMPARE(rig.peer->received, expected);
    QCOMPARE(rig.lines(QStringLiteral("Gateway cancelled request!")), cans + (canAfterAnswer ? 1 : 0));
    QCOMPARE(rig.lines(QStringLiteral("Retransmitting...")), resends);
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
    QVERIFY(!rig.link->isOpen(TransportKind::Lan) && !rig.link->isOpen(TransportKind::Usb));
    QVERIFY(rig.link->queuedPackets().isEmpty());
}

// A byte that comes alone is handled: at once on an idle link, and by the
// receive timer once a request has gone out, when a socket wakes the
// receiver only for two (an ACK and the answer behind it).
void TestLink::loneBytesAreHandled()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    QSignalSpy unexpected(rig.link.get(), &Link::unexpectedByte);
    const QString refused = QStringLiteral("Gateway refused request!");
    rig.peer->write(QByteArray(1, char(NAK)));
    QTRY_COMPARE(rig.log.lines, QStringList{refused});
    rig.onEachCopy(ReadRequest, [&](int) { rig.peer->write(QByteArray(1, char(NAK))); });
    rig.link->SendRequest(0x2E, ReadPayload);
    QTRY_COMPARE(rig.lines(refused), 2);
    rig.peer->write(QByteArray::fromHex("0A"));
    QTRY_COMPARE(unexpected.count(), 1);
    QCOMPARE(rig.log.lines, (QStringList{refused, ReadTx, refused, "Unexpected byte: 0A"}));
}

// Behind a slow link (the ACK at once, the answer well after the receive
// timer's interval) the timer goes off for a late answer, not for every one:
// after it each ACK waits to be taken with its answer. Every ACK and answer
// still arrives, and a lone NAK is still handled.
void TestLink::lateAnswersTakeTheAckAlong()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    constexpr int Exchanges = 10;
    const int lateMs = 2 * Timing::fast().pollIntervalMs;
    rig.onEachCopy(ReadRequest, [&](int copy) {
        if (copy > Exchanges) {
            rig.peer->write(QByteArray(1, char(NAK)));
            return;
        }
        rig.peer->write(Ack);
        QTimer::singleShot(lateMs, rig.peer.get(), [&] { rig.peer->write(ReadAnswer); });
    });
    struct Fired : QObject {
        int count = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            count += event->type() == QEvent::Timer && watched->objectName() == QLatin1String("tmrReceive");
            return false;
        }
    } fired;
    qApp->installEventFilter(&fired);
    const auto removeFilter = qScopeGuard([&] { qApp->removeEventFilter(&fired); });
    QSignalSpy acks(rig.link.get(), &Link::ackReceived);
    for (int i = 0; i < Exchanges; ++i) {
        rig.link->SendRequest(0x2E, ReadPayload);
        QCOMPARE(rig.link->WaitForPacket(0x2E, false), QByteArray::fromHex("2E00280000AA"));
    }
    QCOMPARE(acks.count(), Exchanges);
    // Once for the first late answer; a loaded machine may add one or two.
    QVERIFY2(fired.count <= Exchanges / 2, qPrintable(QString::number(fired.count)));
    rig.link->SendRequest(0x2E, ReadPayload);
    QTRY_COMPARE(rig.lines(QStringLiteral("Gateway refused request!")), 1);
}

void TestLink::idleLinkCostsNoWakeUps_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("exchanged");
    for (const char *t : Transports) {
        QTest::addRow("%s, just opened", t) << t << false;
        QTest::addRow("%s, after an exchange", t) << t << true;
    }
}

// Nothing to read, nothing to do: a second of an open, idle link sees no
// timer go off (after an exchange, the receive timer's one check for a lone
// byte at most) and the thread hardly wakes.
void TestLink::idleLinkCostsNoWakeUps()
{
    QFETCH(QString, transport);
    QFETCH(bool, exchanged);
    Rig rig(transport);
    if (exchanged) {
        rig.onEachCopy(ReadRequest, [&](int) { rig.peer->write(ReadAnswer); });
        rig.link->SendRequest(0x2E, ReadPayload);
        QCOMPARE(rig.link->WaitForPacket(0x2E, false), QByteArray::fromHex("2E00280000AA"));
    }
    QTimer second;
    second.setSingleShot(true);
    struct TimerCounter : QObject {
        const QObject *ours = nullptr;
        int count = 0;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Timer && watched != ours)
                ++count;
            return false;
        }
    } timers;
    timers.ours = &second;
    int wakes = 0;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    const auto awake = connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&] { ++wakes; });
    qApp->installEventFilter(&timers);
    QEventLoop loop;
    connect(&second, &QTimer::timeout, &loop, &QEventLoop::quit);
    second.start(1000);
    loop.exec();
    qApp->removeEventFilter(&timers);
    disconnect(awake);
    QVERIFY2(timers.count <= (exchanged ? 1 : 0), qPrintable(QString::number(timers.count)));
    // A tick of 25 ms would wake it forty times.
    QVERIFY2(wakes < 10, qPrintable(QString::number(wakes)));
    QVERIFY(rig.link->isOpen(rig.link->selected()));
}

void TestLink::badChecksumIsLoggedAndNotAcked()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    QByteArray broken = CapsResponse;
    broken[4] = char(0x06);
    rig.peer->write(broken + QByteArray::fromHex("0100") + CapsResponse);
    // The one ACK is the intact frame's.
    QTRY_COMPARE(rig.peer->received, Ack);
    QCOMPARE(rig.log.lines, (QStringList{"<<< RX: 01 05 01 07 06 03 FA ", "Invalid CRC", "<<< RX: 01 00 ",
                                         "Invalid CRC", "<<< RX: 01 05 01 07 05 03 FA "}));
    QCOMPARE(rig.link->queuedPackets(), QList<QByteArray>{QByteArray::fromHex("01070503FA")});
}

void TestLink::startedFrameIsAbandonedAfterItsDeadline_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    // SOF and LEN are used up; the body bytes that came are read as leading bytes.
    QTest::newRow("tcp, body missing") << "tcp" << QByteArray::fromHex("01051506")
                                       << QStringList{"Gateway refused request!"};
#ifdef Q_OS_UNIX
    QTest::newRow("pty, body missing") << "pty" << QByteArray::fromHex("01051506")
                                       << QStringList{"Gateway refused request!"};
    QTest::newRow("pty, length missing") << "pty" << QByteArray::fromHex("01") << QStringList{"Reading length failed"};
#endif
}

void TestLink::startedFrameIsAbandonedAfterItsDeadline()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    // Apart, so that a transport with the other's deadline is caught.
    Timing t = Timing::fast();
    t.tcpFrameTimeoutMs = 800;
    t.serialFrameTimeoutMs = 400;
    Rig rig(transport, t);
    const int deadline = transport == QLatin1String("tcp") ? t.tcpFrameTimeoutMs : t.serialFrameTimeoutMs;
    QElapsedTimer clock;
    clock.start();
    rig.peer->write(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.lines, lines, 10000);
    QVERIFY2(clock.elapsed() >= deadline, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(rig.link->queuedPackets().isEmpty());
}

void TestLink::frameArrivingInPartsIsWhole_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("split");
    for (const char *t : Transports) {
        QTest::addRow("%s, after 3 bytes", t) << t << 3;
        QTest::addRow("%s, its last byte alone", t) << t << int(CapsResponse.size()) - 1;
    }
}

// The rest of a frame written only once the link has taken its beginning; a
// last byte that comes alone wakes the receiver too, without the timer's tick.
void TestLink::frameArrivingInPartsIsWhole()
{
    QFETCH(QString, transport);
    QFETCH(int, split);
    Rig rig(transport);
    bool restSent = false;
    connect(rig.transport, &Transport::readable, this, [&] {
        if (!restSent) {
            restSent = true;
            rig.peer->write(CapsResponse.mid(split));
        }
    });
    rig.peer->write(CapsResponse.left(split));
    QTRY_COMPARE(rig.peer->received, Ack);
    QCOMPARE(rig.link->queuedPackets(), QList<QByteArray>{QByteArray::fromHex("01070503FA")});
    QCOMPARE(rig.log.lines, QStringList{"<<< RX: 01 05 01 07 05 03 FA "});
}

void TestLink::floodLeavesTheLinkWorking_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("frames"); // else NAK bytes
    for (const char *t : Transports) {
        QTest::addRow("%s, 3000 unsolicited frames", t) << t << true;
        QTest::addRow("%s, 20000 NAK bytes", t) << t << false;
    }
}

// Nobody waits for what a flood brings: the queue keeps the newest
// MaxQueuedPackets, says once that it dropped some, and the next exchange
// works as ever.
void TestLink::floodLeavesTheLinkWorking()
{
    QFETCH(QString, transport);
    QFETCH(bool, frames);
    Rig rig(transport);
    const QString full = QStringLiteral("Packet queue full: oldest packets dropped");
    const int count = frames ? 3000 : 20000;
    auto unsolicited = [](int i) { return BuildFrameOfType(FrameTypeRequest, 0x04, Be(i, 2)); };
    qsizetype most = 0;
    connect(rig.link.get(), &Link::packetQueued, this, [&] { most = std::max(most, rig.link->queuedPackets().size()); });

    QByteArray flood;
    for (int i = 0; i < count; ++i)
        flood += frames ? unsolicited(i) : QByteArray(1, char(NAK));
    rig.peer->write(flood);
    if (frames) {
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->received, Ack.repeated(count), 60000);
        QCOMPARE(int(most), Link::MaxQueuedPackets);
        QCOMPARE(int(rig.link->queuedPackets().size()), Link::MaxQueuedPackets);
        // The newest are kept.
        QCOMPARE(rig.link->queuedPackets().first().mid(2, 2), Be(count - Link::MaxQueuedPackets, 2));
        QCOMPARE(rig.link->queuedPackets().last().mid(2, 2), Be(count - 1, 2));
        QCOMPARE(rig.lines(full), 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(rig.lines(QStringLiteral("Gateway refused request!")), count, 60000);
        QVERIFY(rig.peer->received.isEmpty());
        QCOMPARE(int(most), 0);
    }

    const QByteArray version = BuildFrameOfType(FrameTypeResponse, func::GetVersion, QByteArray(13, 'v'));
    rig.onEachCopy(BuildFrame(func::GetVersion), [&](int) { rig.peer->write(version); });
    rig.link->SendRequest(func::GetVersion);
    QCOMPARE(rig.link->WaitForPacket(func::GetVersion, false).size(), 14);
    QVERIFY(rig.link->queuedPackets().isEmpty());
    QTRY_VERIFY(rig.peer->received.endsWith(BuildFrame(func::GetVersion) + Ack));

    if (frames) {
        // The wait emptied the queue: the next overflow is told again.
        rig.peer->received.clear();
        flood.clear();
        for (int i = 0; i < Link::MaxQueuedPackets + 1; ++i)
            flood += unsolicited(i);
        rig.peer->write(flood);
        QTRY_COMPARE_WITH_TIMEOUT(rig.peer->received, Ack.repeated(Link::MaxQueuedPackets + 1), 60000);
        QCOMPARE(rig.lines(full), 2);
    }
}

// While a CAN holds the channel the input waits in the transport, which
// takes no more than its cap however much the peer sends.
void TestLink::inputStaysBoundedWhileACancelHoldsTheChannel()
{
    QFETCH(QString, transport);
    Timing t = Timing::fast();
    t.canPauseMs = 3000; // long enough for the flood to pile up behind the CAN
    Rig rig(transport, t);
    qint64 most = 0;
    connect(rig.transport, &Transport::readable, this, [&] { most = std::max(most, rig.transport->bytesAvailable()); });
    rig.onEachCopy(ReadRequest, [&](int copy) {
        if (copy == 1)
            rig.peer->write(QByteArray(1, char(CAN)) + QByteArray(200000, char(ACK)) + ReadAnswer);
    });
    rig.link->SendRequest(0x2E, ReadPayload);
    const qint64 cap = rig.transport->inputCap();
    QCOMPARE(cap, qint64(Link::MaxBufferedInput));
    QTRY_COMPARE_WITH_TIMEOUT(rig.transport->bytesAvailable(), cap, t.canPauseMs);
    QCOMPARE(rig.lines(QStringLiteral("Retransmitting...")), 0);
    // After the resend the held input is worked off, the answer at its end included.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link->queuedPackets().isEmpty(), 60000);
    QCOMPARE(rig.link->WaitForPacket(0x2E, false), QByteArray::fromHex("2E00280000AA"));
    QTRY_COMPARE(rig.peer->received, ReadRequest + ReadRequest + Ack);
    QVERIFY2(most <= cap, qPrintable(QString::number(most)));
}

// In a batch of exchanges the ACK for an answer goes out with the next
// request, ahead of it; never later than the thread's next sleep (the peer
// here answers the second request only once the unsolicited frame it sent
// first is acknowledged), and at the batch's end.
void TestLink::batchedAckLeavesWithTheNextRequestOrBeforeASleep()
{
    QFETCH(QString, transport);
    Rig rig(transport);
    rig.onEachCopy(ReadRequest, [&](int copy) { rig.peer->write(copy == 1 ? ReadAnswer : Unsolicited); });
    bool answeredSecond = false;
    connect(rig.peer.get(), &RawPeer::bytesReceived, this, [&] {
        if (!answeredSecond && rig.peer->received == ReadRequest + Ack + ReadRequest + Ack) {
            answeredSecond = true;
            rig.peer->write(ReadAnswer);
        }
    });
    const QByteArray answer = QByteArray::fromHex("2E00280000AA");
    {
        const Link::AckBatch batch(*rig.link);
        rig.link->SendRequest(0x2E, ReadPayload);
        QCOMPARE(rig.link->WaitForPacket(0x2E, false), answer);
        rig.link->SendRequest(0x2E, ReadPayload);
        QCOMPARE(rig.link->WaitForPacket(0x2E, false), answer);
        QVERIFY(answeredSecond);
    }
    QTRY_COMPARE(rig.peer->received, ReadRequest + Ack + ReadRequest + Ack + Ack);
}

// The receiver raises nothing, yet says what it swallowed: here the resend
// of a cancelled frame, due after the peer has gone.
void TestLink::resendThatCannotGoOutIsLogged()
{
    Rig rig(QStringLiteral("tcp"));
    rig.onEachCopy(ReadRequest, [&](int) {
        rig.peer->write(QByteArray(1, char(CAN)));
        static_cast<TcpPeer *>(rig.peer.get())->closeConnection();
    });
    rig.link->SendRequest(0x2E, ReadPayload);
    QVERIFY_THROWS_EXCEPTION(Error, rig.link->WaitForPacket(0x2E, false));
    QTRY_COMPARE(rig.lines(QStringLiteral("Retransmitting...")), 1);
    QCOMPARE(rig.lines(QStringLiteral("Receiver error: Not Connected")), 1);
    QCOMPARE(int(rig.peer->received.count(ReadRequest)), 1);
}

void TestLink::waitMatchesTypeAndFunction()
{
    Rig rig(QStringLiteral("tcp"));
    // A callback, a response of another function, then the awaited response.
    rig.peer->write(BuildFrameOfType(FrameTypeRequest, 0x07, {}) + BuildFrameOfType(FrameTypeResponse, 0x15, {}) +
                    BuildFrameOfType(FrameTypeResponse, 0x07, {}) +
                    BuildFrameOfType(FrameTypeRequest, 0x42, QByteArray(1, 0)));
    QTRY_COMPARE(rig.link->queuedPackets().size(), 4);
    QCOMPARE(rig.link->WaitForPacket(0x07, false), QByteArray::fromHex("07"));
    QCOMPARE(rig.link->queuedPackets().size(), 1);
    QCOMPARE(rig.link->WaitForPacket(0x42, true), QByteArray::fromHex("4200"));
    QVERIFY(rig.link->queuedPackets().isEmpty());
}

// An install's write ledger rests on this: the filter is asked exactly once
// about each queued answer of the function and type waited for, in the order
// they came, and about nothing else; one it refuses is gone, and one behind
// the answer it takes waits for the next wait.
void TestLink::filterIsAskedOnceAnAnswerInOrder()
{
    Rig rig(QStringLiteral("tcp"));
    auto answer = [](char n) { return BuildFrameOfType(FrameTypeResponse, 0x2B, QByteArray(1, n)); };
    rig.link->SendRequest(0x2B, QByteArray::fromHex("00"));
    // Two queued before the wait, another function's among them, two more during it.
    rig.peer->write(answer(1) + CapsResponse + answer(2));
    QTRY_COMPARE(rig.link->queuedPackets().size(), 3);
    QTimer::singleShot(0, rig.peer.get(), [&] { rig.peer->write(answer(3) + answer(4)); });
    QList<int> asked;
    auto recording = [&asked](int accepted) {
        return [&asked, accepted](const QByteArray &a) {
            asked << a.at(1);
            return accepted < 0 || a.at(1) == accepted;
        };
    };
    QCOMPARE(rig.link->WaitForPacket(0x2B, false, recording(3)), QByteArray::fromHex("2B03"));
    QCOMPARE(asked, (QList<int>{1, 2, 3}));
    asked.clear();
    QCOMPARE(rig.link->WaitForPacket(0x2B, false, recording(-1)), QByteArray::fromHex("2B04"));
    QCOMPARE(asked, QList<int>{4});
}

void TestLink::timeOutComesNoSoonerThan1010ms()
{
    Timing t = Timing::fast();
    t.waitTimeoutMs = Timing::product().waitTimeoutMs;
    Rig rig(QStringLiteral("tcp"), t);
    // Packets that do not match, one queued before and one coming during the
    // wait, neither answer nor shorten it.
    rig.peer->write(BuildFrameOfType(FrameTypeRequest, 0x07, {}));
    QTRY_COMPARE(rig.link->queuedPackets().size(), 1);
    QTimer::singleShot(0, this, [&] { rig.peer->write(BuildFrameOfType(FrameTypeResponse, 0x15, {})); });
    QElapsedTimer clock;
    clock.start();
    try {
        rig.link->WaitForPacket(0x07, false);
        QFAIL("no time-out");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Waiting for response timed out"));
        QVERIFY(e.kind() == ErrorKind::TimeOut);
    }
    QVERIFY2(clock.elapsed() >= 1010, qPrintable(QString::number(clock.elapsed())));
}

void TestLink::lateResponseStaysQueuedForTheNextWait()
{
    Timing t = Timing::fast();
    t.waitTimeoutMs = 100;
#ifndef Q_OS_UNIX
    QSKIP("needs a pseudo-terminal");
#endif
    Rig rig(QStringLiteral("pty"), t);
    QVERIFY_THROWS_EXCEPTION(Error, rig.link->WaitForPacket(0x07, false));
    rig.peer->write(CapsResponse);
    QTRY_COMPARE(rig.link->queuedPackets().size(), 1);
    QCOMPARE(rig.link->WaitForPacket(0x07, false), QByteArray::fromHex("070503"));
}

void TestLink::sendGoesToTheSelectedTransport()
{
    Rig rig(QStringLiteral("tcp"));
    rig.link->SendRequest(0x15);
    QTRY_COMPARE(rig.peer->received, QByteArray::fromHex("01030015E9"));
    QCOMPARE(rig.log.lines, QStringList{">>> TX: 01 03 00 15 E9 "});
    rig.link->select(TransportKind::Usb); // selector changed while the TCP link stays open
    QVERIFY(!rig.link->selectedOpen());
    try {
        rig.link->SendRequest(0x07);
        QFAIL("the closed serial port took the frame");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Serial port is not open"));
        QVERIFY(e.kind() == ErrorKind::Transport);
    }
    QCOMPARE(rig.link->lastTransmit(), QByteArray::fromHex("01030007FB"));
}

// The speed of an exchange rests on reading the socket past Qt; should a Qt
// update move what the reader hooks into, this says so, where otherwise only
// a benchmark would notice. And only a plain socket is ever read that way.
void TestLink::plainTcpTakesTheFastPath()
{
    Rig rig(QStringLiteral("tcp"));
    auto *tcp = qobject_cast<TcpTransport *>(rig.transport);
    QVERIFY(tcp);
    QVERIFY(tcp->fastPathEngaged());
    // Taken that way, a frame is still whole and acknowledged.
    rig.link->SendRequest(0x07);
    rig.peer->write(CapsResponse);
    QCOMPARE(rig.link->WaitForPacket(0x07, false), QByteArray::fromHex("070503"));

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QSslSocket tls;
    tls.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
    QVERIFY(tls.waitForConnected(10000));
    SocketReader reader([](const char *, qint64) {}, [] { return qint64(4096); });
    QVERIFY(!reader.attach(&tls));
    QTcpSocket plain;
    plain.connectToHost(QHostAddress(QHostAddress::LocalHost), server.serverPort());
    QVERIFY(plain.waitForConnected(10000));
    QVERIFY(reader.attach(&plain));
}

void TestLink::shutDownEndsARunningWait()
{
    Timing t = Timing::fast();
    t.waitTimeoutMs = 60000; // only the shut-down can end it in time
    Rig rig(QStringLiteral("tcp"), t);
    QTimer::singleShot(0, rig.link.get(), &Link::shutDown);
    for (int i = 0; i < 2; ++i) { // and every later wait at once
        try {
            rig.link->WaitForPacket(0x07, false);
            QFAIL("the wait went on");
        } catch (const Error &e) {
            QVERIFY(e.kind() == ErrorKind::Cancelled);
            QCOMPARE(e.message(), ClosingMessage);
        }
    }
}

void TestLink::failedOpenRaisesTheTransportMessage()
{
    LogCollector log;
    Link link(Timing::fast(), log.sink());
    try {
        link.open(Target::usb(QStringLiteral("/dev/does-not-exist")));
        QFAIL("opened a missing device");
    } catch (const Error &e) {
        const QStringList found = SerialPortNames();
        QCOMPARE(e.message(), QStringLiteral("Serial device /dev/does-not-exist does not exist. Serial devices on "
                                             "this system: ") +
                                  (found.isEmpty() ? QStringLiteral("none found") : found.join(QStringLiteral(", "))));
        QVERIFY(e.kind() == ErrorKind::Transport);
    }
    QVERIFY(!link.isOpen(TransportKind::Usb));
    try {
        link.open(Target::lan(QStringLiteral("127.0.0.1"), 1));
        QFAIL("connected to a closed port");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Connection refused"));
        QVERIFY(e.kind() == ErrorKind::Transport);
    }
    QVERIFY(!link.isOpen(TransportKind::Lan));
}

// Qt refuses a device another link has locked as it refuses one without
// permission; access to the node tells the two apart.
void TestLink::openingADeviceHeldElsewhere()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a pseudo-terminal");
#else
    PtyPeer pty;
    LogCollector log;
    Link holder(Timing::fast(), log.sink());
    holder.open(Target::usb(pty.devicePath()));
    Link second(Timing::fast(), log.sink());
    try {
        second.open(Target::usb(pty.devicePath()));
        QFAIL("opened a device another link holds");
    } catch (const Error &e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("Serial device %1 cannot be opened: it is in use by another "
                                                       "program (")
                                            .arg(pty.devicePath())),
                 qPrintable(e.message()));
        QVERIFY(e.kind() == ErrorKind::Transport);
    }
    QVERIFY(holder.isOpen(TransportKind::Usb) && !second.isOpen(TransportKind::Usb));
#endif
}

// The tests run as root, whom no permission stops. A child in a user namespace
// of its own, with no user mapped, is stopped by a node that lets nobody in;
// it sees the node's group as unmapped too, so the advice falls back to dialout.
void TestLink::openingWithoutPermissionNamesTheGroup()
{
#ifndef Q_OS_UNIX
    QSKIP("needs a pseudo-terminal and a user namespace");
#else
    PtyPeer pty;
    QVERIFY(::chmod(QFile::encodeName(pty.devicePath()).constData(), 0) == 0);
    QProcess child;
    child.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--open-serial"), pty.devicePath()});
    QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1 && out.isEmpty() &&
        err.startsWith(QLatin1String("unshare")))
        QSKIP(qPrintable(QStringLiteral("no user namespace can be made here: ") + err.trimmed()));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(out + err));
    QCOMPARE(out, QStringLiteral("Serial device %1 cannot be opened: permission denied. Your user must be in the "
                                 "group \"dialout\" that owns it: run \"sudo usermod -aG dialout $USER\", then log "
                                 "out and in again")
                      .arg(pty.devicePath()));
#endif
}

void TestLink::chunkRetryRule_data()
{
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("answerAtAttempt"); // -1: never
    QTest::addColumn<bool>("dropped");        // the peer closes the connection on the first request
    QTest::addColumn<int>("waitMs");          // 0: the shared fast timing
    QTest::addColumn<QStringList>("lines");
    const QString &tx = ReadTx;
    const QString er = QStringLiteral("*** ER: Waiting for response timed out");
    auto failing = [&](int retries) {
        QStringList lines{tx, er};
        for (int i = 1; i <= retries; ++i)
            lines << QStringLiteral("*** Retry %1...").arg(i) << tx << er;
        return lines << "*** Abort!";
    };
    QTest::newRow("first attempt answers") << 5 << 0 << false << 0 << QStringList{tx};
    QTest::newRow("retries 0") << 0 << -1 << false << 0 << failing(0);
    QTest::newRow("retries 5, never answered") << 5 << -1 << false << 0 << failing(5);
    QTest::newRow("answered at the third attempt")
        << 5 << 2 << false << 0 << QStringList{tx, er, "*** Retry 1...", tx, er, "*** Retry 2...", tx};
    QTest::newRow("negative") << -1 << 0 << false << 0 << QStringList{};
    // Never answered, so a short wait changes nothing but the test's length.
    QTest::newRow("two billion retries count as a hundred") << 2000000000 << -1 << false << 20 << failing(MaxRetries);
    // Known at once, not after the wait: the peer has closed.
    QTest::newRow("a closed connection is not retried")
        << 1000000 << -1 << true << 0 << QStringList{tx, QStringLiteral("*** ER: Connection lost"), "*** Abort!"};
}

void TestLink::chunkRetryRule()
{
    QFETCH(int, retries);
    QFETCH(int, answerAtAttempt);
    QFETCH(bool, dropped);
    QFETCH(int, waitMs);
    QFETCH(QStringList, lines);
    Timing t = Timing::fast();
    if (waitMs > 0)
        t.waitTimeoutMs = waitMs;
    Rig rig(QStringLiteral("tcp"), t);
    rig.onEachCopy(ReadRequest, [&](int copy) {
        if (dropped)
            static_cast<TcpPeer *>(rig.peer.get())->closeConnection();
        else if (copy - 1 == answerAtAttempt)
            rig.peer->write(ReadAnswer);
    });
    std::optional<QByteArray> answer;
    bool failed = false;
    try {
        answer = ExchangeChunk(*rig.link, rig.log.sink(), retries, 0x2E, ReadPayload);
    } catch (const Error &e) {
        failed = true;
        QCOMPARE(e.message(), dropped ? QStringLiteral("Connection lost") : QStringLiteral("Waiting for response timed out"));
    }
    QCOMPARE(rig.log.lines.filter(QRegularExpression("^(>>>|\\*\\*\\*)")), lines);
    if (!dropped)
        QTRY_COMPARE(int(rig.peer->received.count(ReadRequest)), int(lines.count(ReadTx)));
    if (retries < 0) {
        QVERIFY(!answer && !failed);
    } else if (answerAtAttempt < 0) {
        QVERIFY(failed);
    } else {
        QVERIFY(answer);
        QCOMPARE(*answer, QByteArray::fromHex("2E00280000AA"));
    }
}

// "--open-serial DEVICE": opens DEVICE with a link and prints the error's
// message, for openingWithoutPermissionNamesTheGroup. Exit 0: refused with
// a transport error; 2: opened; 3: another failure.
static int openSerialChild(const QString &device)
{
    Link link(Timing::fast(), {});
    try {
        link.open(Target::usb(device));
    } catch (const Error &e) {
        QTextStream(stdout) << e.message();
        return e.kind() == ErrorKind::Transport ? 0 : 3;
    }
    return 2;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--open-serial") == 0)
        return openSerialChild(QString::fromLocal8Bit(argv[2]));
    TestLink test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_link.moc"
