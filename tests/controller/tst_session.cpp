/*
 * Runs a Session and its Link against a simulated controller over loopback TCP or a
 * pseudo-terminal, and checks target parsing, the connect sequence, retries, failed opens and a
 * connection lost later. Most tests build a rig, tell the simulator which answers to spoil, set a
 * retry policy and connect. The outcome is read from the errors thrown, the simulator's transcript
 * of requests and the collected log. Failures and policy must be in place before the step they are
 * meant to affect, since connectTo() runs its queries before it returns.
 */
#include "controller/session.h"

#include "controller.h"
#include "failure.h"
#include "peers.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <memory>

using namespace brennholt;
using namespace testsupport;

namespace {

// A session on the program's link to a simulated controller that is listening
// (TCP on 127.0.0.1) or waiting on a pseudo-terminal, not yet opened.
struct SessionRig {
    // The order of the members matters: link and session take the log's sink, and the session
    // takes the link, so each is built after what it uses and destroyed before it.
    LogCollector log;
    std::unique_ptr<sim::Controller> sim = std::make_unique<sim::Controller>(sim::Profile::defaults());
    Link link{Timing::fast(), log.sink()};
    Session session{link, log.sink()};
    Target target;

    // Only "tcp" picks the socket; any other word takes the pseudo-terminal. A simulator that
    // cannot start ends the whole test program through qFatal, not just one row.
    explicit SessionRig(const QString &transport)
    {
        if (transport == QLatin1String("tcp")) {
            if (!sim->listenTcp(QHostAddress::LocalHost))
                qFatal("simulator cannot listen");
            target.host = QStringLiteral("127.0.0.1");
            target.port = sim->tcpPort();
        } else {
            target.kind = TransportKind::Usb;
            target.host = sim->openPty();
            if (target.host.isEmpty())
                qFatal("simulator has no pseudo-terminal");
        }
    }

    // Counts the transcript's frames whose byte at index 3 is the function id, so a frame needs at
    // least four bytes. The cast matters where char is signed: ids from 0x80 up would compare as
    // negative.
    int requests(quint8 function) const
    {
        int n = 0;
        for (const QByteArray &frame : sim->transcript())
            n += quint8(frame[3]) == function;
        return n;
    }
    QStringList erLines() const { return log.lines.filter(QRegularExpression(QStringLiteral("^\\*\\*\\* ER "))); }
};

// The same id that the failure strings write as func=0x15; if they differed, the counts would
// watch the wrong query.
constexpr quint8 ReadVersionFunction = 0x15;

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void lanTargets_data();
    void lanTargets();
    void serialTargets();
    void connectReadsTheIdentity_data();
    void connectReadsTheIdentity();
    void boundedRetries_data();
    void boundedRetries();
    void unlimitedRetriesEndWhenAbandoned();
    void failedOpenIsTold_data();
    void failedOpenIsTold();
    void lostConnectionEndsTheSession_data();
    void lostConnectionEndsTheSession();
};

void TestSession::lanTargets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown"); // the target's display(); refused: a part of the reason
    QTest::newRow("address") << "192.168.1.20" << "192.168.1.20" << 5000 << "192.168.1.20:5000";
    QTest::newRow("address and port") << "10.0.0.5:5001" << "10.0.0.5" << 5001 << "10.0.0.5:5001";
    QTest::newRow("host name") << "gw-two.lan:65535" << "gw-two.lan" << 65535 << "gw-two.lan:65535";
    // The brackets mark where the address ends and are not part of the host; display() puts them
    // back, so its text can be parsed again.
    QTest::newRow("IPv6 and port") << "[::1]:5001" << "::1" << 5001 << "[::1]:5001";
    QTest::newRow("IPv6") << "[::1]" << "::1" << 5000 << "[::1]:5000";
    QTest::newRow("IPv6 with zone") << "[fe80::1%eth0]" << "fe80::1%eth0" << 5000 << "[fe80::1%eth0]:5000";
    QTest::newRow("IPv6 mapped IPv4") << "[::ffff:10.0.0.5]:80" << "::ffff:10.0.0.5" << 80 << "[::ffff:10.0.0.5]:80";
    QTest::newRow("port 0") << "gw:0" << "" << 0 << "no port from 1 to 65535";
    QTest::newRow("port too big") << "gw:65536" << "" << 0 << "no port from 1 to 65535";
    QTest::newRow("no port after colon") << "gw:" << "" << 0 << "no port from 1 to 65535";
    QTest::newRow("empty") << "" << "" << 0 << "is not HOST";
    QTest::newRow("like an option") << "-gw" << "" << 0 << "is not HOST";
    QTest::newRow("path") << "gw/x" << "" << 0 << "is not HOST";
    // A bare IPv6 address: its last group could be a port.
    QTest::newRow("IPv6 bare") << "::1" << "" << 0 << "in brackets";
    // Without brackets this could be an address whose last group is 5000, or fe80::1 with port
    // 5000, so it is refused and not guessed at.
    QTest::newRow("IPv6 bare, port meant") << "fe80::1:5000" << "" << 0 << "in brackets";
    QTest::newRow("IPv6 unclosed") << "[::1:5000" << "" << 0 << "no \"]\"";
    QTest::newRow("IPv6 no port after colon") << "[::1]:" << "" << 0 << "no port from 1 to 65535";
    QTest::newRow("IPv6 two ports") << "[::1]:5000:1" << "" << 0 << "no port from 1 to 65535";
    QTest::newRow("IPv6 junk after") << "[::1]5000" << "" << 0 << "is not [ADDRESS]";
    QTest::newRow("IPv4 in brackets") << "[10.0.0.5]:5000" << "" << 0 << "no IPv6 address";
    QTest::newRow("host name in brackets") << "[gw]" << "" << 0 << "no IPv6 address";
    QTest::newRow("empty brackets") << "[]:5000" << "" << 0 << "no IPv6 address";
}

void TestSession::lanTargets()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shown);
    QString error;
    const std::optional<Target> target = ParseLanTarget(text, &error);
    QCOMPARE(target.has_value(), !host.isEmpty());
    if (target) {
        QCOMPARE(target->host, host);
        QCOMPARE(int(target->port), port);
        QCOMPARE(target->kind, TransportKind::Lan);
        QCOMPARE(target->display(), shown);
    } else {
        // The reason must quote the input; for empty input that is a pair of quotes with nothing
        // between them.
        QVERIFY2(error.contains(QStringLiteral("\"%1\"").arg(text)), qPrintable(error));
        QVERIFY2(error.contains(shown), qPrintable(error));
    }
}

void TestSession::serialTargets()
{
    QString error;
    const std::optional<Target> device = ParseSerialTarget(QStringLiteral("/dev/ttyUSB0"), &error);
    QVERIFY(device);
    QCOMPARE(device->kind, TransportKind::Usb);
    QCOMPARE(device->display(), QStringLiteral("/dev/ttyUSB0"));
    // The same name is a different target over the LAN.
    QVERIFY(!(*device == *ParseLanTarget(QStringLiteral("ttyUSB0"), nullptr)));
    QVERIFY(!ParseSerialTarget(QString(), &error));
    QCOMPARE(error, QStringLiteral("no device given"));
}

void TestSession::connectReadsTheIdentity_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

void TestSession::connectReadsTheIdentity()
{
    QFETCH(QString, transport);
    // Has to stand before the rig is built, because the rig's constructor calls qFatal when it
    // gets no pseudo-terminal.
    SKIP_WITHOUT_PTY(transport);
    SessionRig rig(transport);
    // With no retries, a query that misses its answer fails the test instead of being repaired by
    // a second attempt.
    rig.session.setPolicy(RetryPolicy::bounded(0));
    int reports = 0; // one after each query
    rig.session.connectTo(rig.target, [&](const ControllerInfo &) { ++reports; });
    QCOMPARE(rig.link.selected(), TransportKind(rig.target.kind));
    QVERIFY(rig.link.selectedOpen());
    // Every query of the sequence, each asked once: SetTimeouts to ReadCRCs.
    QCOMPARE(reports, 7);
    // Seven frames for seven reports: no query was sent twice, and none went unreported.
    QCOMPARE(rig.sim->transcript().size(), reports);
    QVERIFY(rig.erLines().isEmpty());
    rig.session.close();
    QVERIFY(!rig.link.selectedOpen());
}

// The attempts are the first one plus the retries used: 3 retries without an answer make 4
// requests, and 0 retries still make 1.
void TestSession::boundedRetries_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error"); // empty: the connect succeeds
    QTest::addColumn<int>("attempts");
    // Without nth the failure meets each request of that function. With nth it meets the request
    // of that number, so the pair below spoils the first and second and leaves the third alone.
    const QStringList always{QStringLiteral("no-answer:func=0x15")};
    const QStringList twice{QStringLiteral("no-answer:func=0x15,nth=1"), QStringLiteral("no-answer:func=0x15,nth=2")};
    QTest::newRow("no retry") << always << 0 << TimedOutMessage << 1;
    QTest::newRow("every retry used") << always << 3 << TimedOutMessage << 4;
    QTest::newRow("third attempt answered") << twice << 2 << QString() << 3;
    QTest::newRow("one retry too few") << twice << 1 << TimedOutMessage << 2;
    // A closed link cannot answer: no further attempt, however many are left.
    QTest::newRow("transport lost") << QStringList{QStringLiteral("close-mid-frame:func=0x15")} << 5
                                    << ConnectionLostMessage << 1;
}

void TestSession::boundedRetries()
{
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    QFETCH(int, attempts);
    SessionRig rig(QStringLiteral("tcp"));
    for (const QString &failure : failures)
        rig.sim->addFailure(sim::Failure::parse(failure));
    rig.session.setPolicy(RetryPolicy::bounded(retries));
    QString raised;
    try {
        // Handlers are tried in order, so OpenFailed is listed ahead of Error to tell a failed
        // open from a failed query.
        rig.session.connectTo(rig.target);
    } catch (const OpenFailed &) {
        QFAIL("the open succeeded; a query failed");
    } catch (const Error &e) {
        raised = e.message();
    }
    QCOMPARE(raised, error);
    QCOMPARE(rig.requests(ReadVersionFunction), attempts);
    // One line for each failed attempt.
    const int failed = error.isEmpty() ? attempts - 1 : attempts;
    // An answered attempt logs no such line: the row answered at the third attempt has 3 - 1 = 2
    // lines, the row with every retry used has 4.
    QCOMPARE(rig.erLines().size(), failed);
    if (!error.isEmpty())
        QCOMPARE(rig.erLines().last(), QStringLiteral("*** ER ") + error);
}

// Follows a policy without a limit. Attempt 1 fails and calls firstFailure, attempt 2 follows
// without a question, and from then on abandoned() decides. It says no at 2 and 3 requests and yes
// at 4, so four requests go out and connectTo() throws.
void TestSession::unlimitedRetriesEndWhenAbandoned()
{
    SessionRig rig(QStringLiteral("tcp"));
    rig.sim->addFailure(sim::Failure::parse(QStringLiteral("no-answer:func=0x15")));
    int firstFailures = 0;
    int ended = 0;
    int askedAt = -1; // the attempts made when abandoned() was first asked
    RetryPolicy policy;
    policy.retries = RetryPolicy::Unlimited;
    policy.firstRetryAtOnce = true;
    policy.firstFailure = [&] { ++firstFailures; };
    policy.abandoned = [&] {
        // Keeps the count from the first question only; later questions would replace the 2 with a
        // higher number.
        if (askedAt < 0)
            askedAt = rig.requests(ReadVersionFunction);
        return rig.requests(ReadVersionFunction) >= 4;
    };
    policy.ended = [&] { ++ended; };
    rig.session.setPolicy(policy);
    QVERIFY_THROWS_EXCEPTION(Error, rig.session.connectTo(rig.target));
    QCOMPARE(rig.requests(ReadVersionFunction), 4);
    QCOMPARE(rig.erLines(), QStringList(4, QStringLiteral("*** ER ") + TimedOutMessage));
    QCOMPARE(firstFailures, 1);
    // The second attempt followed the first failure at once, unasked.
    QCOMPARE(askedAt, 2);
    // Once for each query: SetTimeouts succeeded, ReadVersion gave up.
    QCOMPARE(ended, 2);
}

void TestSession::failedOpenIsTold_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("kind");
    QTest::newRow("nobody listens") << int(TransportKind::Lan) << "127.0.0.1" << int(ErrorKind::Transport);
    QTest::newRow("no such device") << int(TransportKind::Usb) << "/dev/does-not-exist" << int(ErrorKind::Transport);
}

void TestSession::failedOpenIsTold()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, kind);
    LogCollector log;
    Link link(Timing::fast(), log.sink());
    Session session(link, log.sink());
    // Five retries are allowed so that the empty ER log at the end proves something: they apply to
    // queries, not to the open.
    session.setPolicy(RetryPolicy::bounded(5));
    Target target;
    target.kind = TransportKind(type);
    target.host = host;
    if (target.kind == TransportKind::Lan) {
        // A port that was free a moment ago.
        QTcpServer server;
        // Listening without a given port makes the system pick a free one. The server's destructor
        // closes it at the end of this block, so connectTo() finds nobody there.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        target.port = server.serverPort();
    }
    try {
        session.connectTo(target);
        QFAIL("connected");
    } catch (const OpenFailed &e) {
        QCOMPARE(int(e.kind()), kind);
        QVERIFY(!e.message().isEmpty());
    }
    // An open is not retried.
    QVERIFY(log.lines.filter(QStringLiteral("*** ER")).isEmpty());
}

void TestSession::lostConnectionEndsTheSession_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("ownerFails");
    QTest::addColumn<QString>("logged");
    QTest::newRow("unexpected byte, tcp") << "tcp" << "junk-byte:func=0x2E,byte=0x7F" << false << "Unexpected byte: 7F";
    QTest::newRow("unexpected byte, pty") << "pty" << "junk-byte:func=0x2E,byte=0x7F" << false << "Unexpected byte: 7F";
    QTest::newRow("transport lost") << "tcp" << "close-mid-frame:func=0x2E" << false << "";
    // What the owner's reset throws is logged, not lost in the link's receiver.
    QTest::newRow("owner fails") << "tcp" << "junk-byte:func=0x2E,byte=0x7F" << true << "Disconnect failed: no controls";
}

void TestSession::lostConnectionEndsTheSession()
{
    QFETCH(QString, transport);
    QFETCH(QString, failure);
    QFETCH(bool, ownerFails);
    QFETCH(QString, logged);
    SKIP_WITHOUT_PTY(transport);
    SessionRig rig(transport);
    rig.session.connectTo(rig.target);
    // Slots run in the order of their connection, so the spy must be connected before the lambda:
    // in the row where the lambda throws, a spy behind it would miss the signal.
    QSignalSpy lost(&rig.session, &Session::lost);
    // Starts as true so that the check further down fails if the lambda is not called.
    bool openWhenTold = true;
    connect(&rig.session, &Session::lost, this, [&] {
        openWhenTold = rig.link.selectedOpen();
        if (ownerFails)
            throw Error(QStringLiteral("no controls"));
    });
    // Added after connectTo(), so the identity is read undisturbed and the failure meets the 0x2E
    // request sent next.
    rig.sim->addFailure(sim::Failure::parse(failure));
    rig.link.SendRequest(0x2E, QByteArray(1, 0));
    // The loss may be noticed only while events are processed, so this runs the event loop until
    // the signal arrives, for at most 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 10000);
    // The link is already closed when lost is emitted, and it must stay closed even when the
    // owner's slot throws.
    QVERIFY(!openWhenTold);
    QVERIFY(!rig.link.selectedOpen());
    if (!logged.isEmpty())
        QVERIFY2(rig.log.lines.contains(logged), qPrintable(rig.log.lines.join(QLatin1Char('\n'))));
    // A closed link fails the next query at once.
    QVERIFY_THROWS_EXCEPTION(Error, rig.link.WaitForPacket(0x2E, false));
}

// Creates the application object that the sockets, and the event loop behind the QTRY check,
// depend on.
QTEST_MAIN(TestSession)
#include "tst_session.moc"
