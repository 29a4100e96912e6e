// A stop (the window closing, Ctrl+C, a signal) at each step of the
// operations that change a controller, and what each reports: nothing
// changed, reset and partly written, or done.

#include "controller.h"
#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/protocol.h"
#include "maintenance/memory.h"
#include "simrig.h"
#include "upgrade/install.h"
#include "upgrade/updates.h"

#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// The rows below expect 40 bytes per write, so a stop at the third write finds 2 x 40 = 80 of
// these bytes confirmed.
constexpr int MemorySize = 200;

// The request a stop comes with: the nth one of this function (and first
// payload byte, or -1 for any) that goes out.
struct StopAt {
    // Compared with an unsigned byte, so -1 matches no request: a default StopAt stops nothing.
    int function = -1;
    int sub = -1;
    int nth = 1;
};

// The kind counts only when there is a message, as a run without an error keeps the default.
struct Outcome {
    QString message; // empty: reported as done
    ErrorKind kind = ErrorKind::Protocol;
};

// Runs the operation and stops its link the moment the chosen request has
// gone out, so that the wait for its answer is the one a stop meets.
Outcome runAndStop(LinkRig &rig, const StopAt &at, const std::function<void()> &operation)
{
    int seen = 0;
    QObject::connect(rig.link.get(), &Link::requestSent, rig.link.get(), [&](const QByteArray &frame) {
        // Byte 3 of a frame is its function: in 01 03 00 08 F4, the restart, that is 08. The size
        // is tested first so that a short frame is not read past its end.
        const bool match = quint8(frame[3]) == at.function && (at.sub < 0 || (frame.size() > 4 && quint8(frame[4]) == at.sub));
        // The count moves only on a match and equals nth just once, so later requests of the same
        // kind do not shut the link down again.
        if (match && ++seen == at.nth)
            rig.link->shutDown();
    });
    try {
        operation();
    } catch (const Error &e) {
        return {e.message(), e.kind()};
    }
    return {};
}

const QString Closing = ClosingMessage;

} // namespace

class TestStops : public QObject {
    Q_OBJECT
private slots:
    void restoreAndReset_data();
    void restoreAndReset();
    void install_data();
    void install();
    void policy_data();
    void policy();
};

void TestStops::restoreAndReset_data()
{
    QTest::addColumn<bool>("restore");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("sub");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("memory"); // "old", "factory", "partial", "new"
    const auto partial = [](int written) { return PartialRestoreMessage(written, MemorySize); };
    // Function 0x2E serves several steps, told apart by its first payload byte: 0 opens, 2 writes,
    // 3 closes. The size check has an open and a close of its own, so those of the restore itself
    // are the second of each.
    QTest::newRow("restore: size check") << true << 0x2E << 0 << 1 << Closing << "old";
    QTest::newRow("restore: factory reset") << true << 0x42 << -1 << 1 << partial(0) << "factory";
    QTest::newRow("restore: open") << true << 0x2E << 0 << 2 << partial(0) << "factory";
    // The write has gone out but is not confirmed, so 0 bytes are reported although the controller
    // goes on to store the first 40.
    QTest::newRow("restore: first write") << true << 0x2E << 2 << 1 << partial(0) << "partial";
    QTest::newRow("restore: third write") << true << 0x2E << 2 << 3 << partial(80) << "partial";
    // All 200 bytes are confirmed, but the restart has not been sent, so this still counts as a
    // stopped restore, at 200 of 200.
    QTest::newRow("restore: close") << true << 0x2E << 3 << 2 << partial(MemorySize) << "new";
    // Once the restart is sent the operation has nothing left to send: a stop during the wait
    // after it is reported as done, with an empty message.
    QTest::newRow("restore: restart") << true << 0x08 << -1 << 1 << QString() << "new";
    QTest::newRow("reset: factory reset") << false << 0x42 << -1 << 1
                                          << "Reset stopped: the controller may already be reset to factory "
                                             "defaults, but it was not restarted"
                                          << "factory";
    QTest::newRow("reset: restart") << false << 0x08 << -1 << 1 << QString() << "factory";
}

void TestStops::restoreAndReset()
{
    QFETCH(bool, restore);
    QFETCH(int, function);
    QFETCH(int, sub);
    QFETCH(int, nth);
    QFETCH(QString, message);
    QFETCH(QString, memory);
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(MemorySize));
    const QByteArray before = rig.sim->nvm();
    const QByteArray image = Profile::pattern(MemorySize, 42);
    QList<OperationStage> stages;
    rig.hooks.stage = [&](const OperationStage &stage) { stages << stage; };

    const Outcome outcome = runAndStop(rig, StopAt{function, sub, nth}, [&] {
        if (restore)
            RestoreMemory(*rig.link, rig.hooks, image);
        else
            ResetController(*rig.link, rig.hooks);
    });
    QCOMPARE(outcome.message, message);
    if (!message.isEmpty())
        QVERIFY(outcome.kind == ErrorKind::Cancelled);

    // What the controller holds once everything sent has been carried out.
    if (memory == QLatin1String("old"))
        QCOMPARE(rig.sim->nvm(), before);
    else if (memory == QLatin1String("factory"))
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim->nvm(), QByteArray(MemorySize, char(0xFF)), 10000);
    else if (memory == QLatin1String("new"))
        QTRY_COMPARE_WITH_TIMEOUT(rig.sim->nvm(), image, 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(rig.sim->nvm().startsWith(image.left(40)) && rig.sim->nvm() != image, 10000);

    // A stop inside the critical section finds it reported, with what was written.
    if (restore && outcome.message.startsWith(QLatin1String("Restore stopped"))) {
        QVERIFY(!stages.isEmpty());
        QVERIFY(stages.last().kind == OperationStage::Kind::Stoppable);
        // The last report is the stoppable stage that follows the critical section, so the one
        // before it holds the section's final count: 80 of 200 for a stop at the third write.
        const OperationStage &last = stages.at(stages.size() - 2);
        QVERIFY(last.kind == OperationStage::Kind::Critical);
        QCOMPARE(outcome.message, PartialRestoreMessage(last.done, last.total));
    }
    // Done: the restart went out and the wait after it was the stage a stop ended.
    if (message.isEmpty()) {
        // The list is searched for a whole line, so the trailing space is part of the match.
        QVERIFY(rig.log.lines.contains(QStringLiteral(">>> TX: 01 03 00 08 F4 ")));
        QVERIFY(stages.last().kind == OperationStage::Kind::Settling && !stages.last().flashing);
    }
}

void TestStops::install_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("markerSent");
    const QString marker = QStringLiteral("Install stopped: the Install-Finish marker was sent but not confirmed; the "
                                          "controller may flash the new image when it next restarts");
    QTest::newRow("firmware: second chunk") << false << 0x2B << 2 << Closing << false;
    // Three chunks go out as 0x2B first, so the marker is the fourth such request. A stop at the
    // second chunk reports nothing changed; here the marker may already have arrived, and the
    // message has to say so.
    QTest::newRow("firmware: marker") << false << 0x2B << 4 << marker << true;
    // A restart starts the firmware's flash, and 0xF4 the bootloader's. Either way, once that
    // request is out, a stop is reported as done.
    QTest::newRow("firmware: flash wait") << false << 0x08 << 1 << QString() << true;
    QTest::newRow("bootloader: marker") << true << 0x2B << 4 << marker << true;
    QTest::newRow("bootloader: flash answer") << true << 0xF4 << 1 << QString() << true;
}

// An image of 3 chunks, then the marker, then the flash.
void TestStops::install()
{
    QFETCH(bool, bootloader);
    QFETCH(int, function);
    QFETCH(int, nth);
    QFETCH(QString, message);
    QFETCH(bool, markerSent);
    LinkRig rig(QStringLiteral("tcp"));
    QList<OperationStage> stages;
    InstallHooks hooks;
    hooks.operation = rig.hooks;
    // Replaces the stage hook that came with the rig's hooks, so it has to follow that copy.
    hooks.operation.stage = [&](const OperationStage &stage) { stages << stage; };
    hooks.firmwareVersion = [] { return std::optional<FirmwareVersion>(FirmwareVersion{5, 23}); };
    const QByteArray image = Profile::pattern(3 * 32, 5);

    const Outcome outcome = runAndStop(rig, StopAt{function, -1, nth}, [&] {
        if (bootloader)
            InstallBootloaderImage(*rig.link, hooks, image);
        else
            InstallFirmwareImage(*rig.link, hooks, image, FirmwareStartHigh, rig.sim->externalNvm().size());
    });
    QCOMPARE(outcome.message, message);
    const int markerAddress = bootloader ? BootloaderStart - 2 : FirmwareStartHigh - 2;
    // Looks for a 0x2B frame with length byte 0A, too short for a chunk of 32 bytes, that also
    // holds the marker's address as three big-endian bytes, written in the log's spaced upper-case
    // hex.
    bool sent = false;
    for (const QString &line : rig.log.lines.filter(QStringLiteral(">>> TX: 01 0A 00 2B")))
        sent = sent || line.contains(QString::fromLatin1(Be(markerAddress, 3).toHex(' ').toUpper()));
    QCOMPARE(sent, markerSent);
    if (message.isEmpty()) {
        QVERIFY(!stages.isEmpty());
        QVERIFY(stages.last().kind == OperationStage::Kind::Settling && stages.last().flashing);
    }
}

void TestStops::policy_data()
{
    using Kind = OperationStage::Kind;
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("flashing");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QList<int>>("outcomes");
    QTest::addColumn<int>("stops");
    using O = StopPolicy::Outcome;
    QTest::newRow("stoppable") << int(Kind::Stoppable) << false << 1 << QList<int>{int(O::Stopped)} << 1;
    QTest::newRow("critical, once") << int(Kind::Critical) << false << 1 << QList<int>{int(O::Deferred)} << 0;
    // The first request is held back, as in the row above, where no stop follows; the second
    // overrides the critical section and stops at once.
    QTest::newRow("critical, twice") << int(Kind::Critical) << false << 2
                                     << QList<int>{int(O::Deferred), int(O::Stopped)} << 1;
    QTest::newRow("restarting") << int(Kind::Settling) << false << 1 << QList<int>{int(O::Stopped)} << 1;
    QTest::newRow("flashing") << int(Kind::Settling) << true << 1 << QList<int>{int(O::Flashing)} << 1;
}

void TestStops::policy()
{
    QFETCH(int, kind);
    QFETCH(bool, flashing);
    QFETCH(int, requests);
    QFETCH(QList<int>, outcomes);
    QFETCH(int, stops);
    int stopped = 0;
    StopPolicy policy([&] { ++stopped; });
    OperationHooks hooks;
    // Ties the policy to the hooks, so it must come before a stage is reported through them.
    policy.follow(hooks);
    OperationStage stage;
    stage.kind = OperationStage::Kind(kind);
    stage.flashing = flashing;
    hooks.stage(stage);
    QList<int> seen;
    for (int i = 0; i < requests; ++i)
        seen << int(policy.request());
    QCOMPARE(seen, outcomes);
    QCOMPARE(stopped, stops);

    // A stop held back for a critical section comes once the section is over.
    hooks.stage(OperationStage{});
    // The total is 1 in every row: a single request in a critical section goes from 0 to 1 here,
    // and the rows that had already stopped do not stop again.
    QCOMPARE(stopped, 1);
}

QTEST_GUILESS_MAIN(TestStops)
#include "tst_stops.moc"
