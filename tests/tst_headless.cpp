// The core alone, as a front end without widgets uses it: no QApplication,
// no window, the simulated controller over TCP.
#include "controller.h"
#include "controller/identity.h"
#include "link/link.h"
#include "link/protocol.h"
#include "maintenance/memory.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so a comparison with real content fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHeadless : public QObject {
    Q_OBJECT
private slots:
    void identifyBackupRestoreReset();
};

// One chain over a single link: identify, back up, restore another image, reset. Each step works
// on the memory the step before left.
void TestHeadless::identifyBackupRestoreReset()
{
    // QTEST_GUILESS_MAIN creates a plain QCoreApplication; this fails if the test is ever given a
    // GUI main.
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    sim::Profile profile = sim::Profile::defaults();
    profile.setDefaultDelayMs = 20;
    profile.restartSilenceMs = 50;
    // The profile is passed as an lvalue because its uuid and homeId are compared with later.
    sim::Controller controller(profile);
    QVERIFY(controller.listenTcp(QHostAddress::LocalHost));

    // Declared before the link, so it outlives the link that logs into it by reference.
    QStringList lines;
    const LogSink log = [&lines](const QString &line) { lines << line; };
    Link link(Timing::fast(), log);
    link.open(Target::lan(QStringLiteral("127.0.0.1"), controller.tcpPort()));

    ControllerInfo info;
    IdentifyHooks identifyHooks;
    identifyHooks.log = log;
    int steps = 0;
    identifyHooks.fieldsRead = [&steps](const ControllerInfo &) { ++steps; };
    Identify(link, info, identifyHooks);
    QCOMPARE(FieldText(info, IdentityField::HomeId), QStringLiteral("E1A2B3C4"));
    QCOMPARE(FieldText(info, IdentityField::FirmwareVersion), QStringLiteral("5.23"));
    QCOMPARE(FieldText(info, IdentityField::BootloaderCrc), QStringLiteral("35498"));
    QCOMPARE(FieldText(info, IdentityField::Uuid), QString::fromLatin1(profile.uuid.toHex()));
    QVERIFY(info.capabilitiesRead);
    QVERIFY(steps > 0);
    RequireBackupRestore(info.supported);

    OperationHooks hooks;
    hooks.log = log;
    QPair<int, int> progress;
    // Each report overwrites the last, so the check after the backup sees the final one: done
    // equal to total.
    hooks.progress = [&progress](int done, int total) { progress = {done, total}; };
    bool restarted = false;
    hooks.restarted = [&restarted] { restarted = true; };

    QTemporaryDir dir;
    const QString backup = dir.filePath(QStringLiteral("backup.zwb"));
    BackupToFile(link, hooks, backup, false, {});
    QCOMPARE(readFile(backup), controller.nvm());
    QCOMPARE(progress, qMakePair(sim::DefaultNvmSize, sim::DefaultNvmSize));

    const QString other = dir.filePath(QStringLiteral("other.zwb"));
    const QByteArray image = sim::Profile::pattern(sim::DefaultNvmSize, 11);
    {
        // The inner block closes the file, writing out its buffer, before ReadBackupFile opens it
        // by name.
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    RestoreMemory(link, hooks, ReadBackupFile(other));
    QVERIFY(restarted);
    QCOMPARE(controller.nvm(), image);

    // The controller is back from its restart once it answers again.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.isRestarting(), 10000);
    // The restore has already set this flag; cleared, it shows that the reset reports a restart
    // itself.
    restarted = false;
    ResetController(link, hooks);
    QVERIFY(restarted);
    // The memory of a new network: a home ID of its own, the controller alone.
    const auto fresh = sim::netmem::Read(controller.nvm());
    QVERIFY(fresh);
    QVERIFY(fresh->homeId != profile.homeId);
    QCOMPARE(fresh->nodeIds(), QList<int>{1});
    // A request (type 00) for function 08: the checksum is FF ^ 03 ^ 00 ^ 08 = F4. The search
    // covers the log of the whole run.
    QVERIFY(!lines.filter(QStringLiteral(">>> TX: 01 03 00 08 F4 ")).isEmpty());
}

QTEST_GUILESS_MAIN(TestHeadless)
#include "tst_headless.moc"
