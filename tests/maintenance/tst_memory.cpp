#include "controller.h"
#include "failure.h"
#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "maintenance/memory.h"
#include "peers.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// The program's link opened to an in-process simulated controller.
struct Rig {
    LogCollector log;
    std::unique_ptr<Controller> sim;
    std::unique_ptr<Link> link;
    OperationHooks hooks;
    int retries = 5;
    QList<QPair<int, int>> progress;

    Rig(const QString &transport, int nvmSize)
    {
        Profile profile = Profile::defaults();
        profile.nvm = Profile::pattern(nvmSize, 7);
        profile.factoryNvm = QByteArray(nvmSize, char(0xFF));
        profile.setDefaultDelayMs = 20;
        profile.restartSilenceMs = 50;
        sim = std::make_unique<Controller>(profile);
        link = std::make_unique<Link>(Timing::fast(), log.sink());
        if (transport == QLatin1String("tcp")) {
            sim->listenTcp(QHostAddress::LocalHost, 0);
            link->openTcp(QStringLiteral("127.0.0.1"), sim->tcpPort());
        } else {
            link->openSerial(sim->openPty());
        }
        hooks.log = log.sink();
        hooks.retries = [this] { return retries; };
        hooks.progress = [this](int done, int total) { progress.append({done, total}); };
    }

    QStringList frames(int first, int count) const
    {
        QStringList out;
        for (const QByteArray &f : sim->transcript().mid(first, count))
            out << QString::fromLatin1(f.toHex(' ').toUpper());
        return out;
    }
    QStringList retryLines() const { return log.lines.filter(QRegularExpression(QStringLiteral("^\\*\\*\\*"))); }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString failureText(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

} // namespace

class TestMemory : public QObject {
    Q_OBJECT
private slots:
    void backupIsByteIdentical_data();
    void backupIsByteIdentical();
    void backupFaults_data();
    void backupFaults();
    void backupOpenAndClose_data();
    void backupOpenAndClose();
    void restoreWritesTheImage_data();
    void restoreWritesTheImage();
    void restoreFaults_data();
    void restoreFaults();
    void restoreRefusesUnwritableFiles();
    void reset();
};

void TestMemory::backupIsByteIdentical_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("firstFrames");
    const QString open = QStringLiteral("01 04 00 2E 00 D5");
    const QString close = QStringLiteral("01 04 00 2E 03 D6");
    const QString read0 = QStringLiteral("01 07 00 2E 01 28 00 00 FF");
    const QString read40 = QStringLiteral("01 07 00 2E 01 28 00 28 D7");
    for (const char *t : {"tcp", "pty"}) {
        QTest::addRow("%s 1 byte", t) << t << 1 << QStringList{open, "01 07 00 2E 01 01 00 00 D6", close};
        QTest::addRow("%s 39 bytes", t) << t << 39 << QStringList{open, "01 07 00 2E 01 27 00 00 F0", close};
        QTest::addRow("%s 40 bytes", t) << t << 40 << QStringList{open, read0, close};
        QTest::addRow("%s 41 bytes", t) << t << 41 << QStringList{open, read0, "01 07 00 2E 01 01 00 28 FE", close};
        QTest::addRow("%s 16 KiB", t) << t << 16384 << QStringList{open, read0, read40};
        QTest::addRow("%s 65535 bytes", t) << t << 65535 << QStringList{open, read0, read40};
    }
}

void TestMemory::backupIsByteIdentical()
{
    QFETCH(QString, transport);
    QFETCH(int, size);
    QFETCH(QStringList, firstFrames);
    Rig rig(transport, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    BackupMemory(*rig.link, rig.hooks, path);
    QCOMPARE(readFile(path), rig.sim->nvm());
    QCOMPARE(rig.frames(0, firstFrames.size()), firstFrames);
    const int reads = (size + 39) / 40;
    QCOMPARE(rig.sim->transcript().size(), reads + 2);
    QCOMPARE(rig.progress.first(), qMakePair(0, size));
    QCOMPARE(rig.progress.last(), qMakePair(size, size));
    QCOMPARE(rig.progress.size(), reads + 1);
    if (size == 65535)
        QCOMPARE(rig.sim->transcript()[reads], BuildFrame(0x2E, QByteArray::fromHex("010FFFF0")));
    QVERIFY(rig.retryLines().isEmpty());
}

void TestMemory::backupFaults_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error"); // empty: the backup succeeds and the file is exact
    QTest::addColumn<QStringList>("retryLines"); // {"*"}: how many varies with the timing
    const QString timedOut = QStringLiteral("Waiting for response timed out");
    const QString er = QStringLiteral("*** ER: ") + timedOut;
    QTest::newRow("a time-out is retried")
        << QStringList{"no-answer:func=0x2E,sub=1,nth=3"} << 5 << "" << QStringList{er, "*** Retry 1..."};
    QStringList allFail{er};
    for (int i = 1; i <= 2; ++i)
        allFail << QStringLiteral("*** Retry %1...").arg(i) << er;
    allFail << "*** Abort!";
    QTest::newRow("time-outs until the retries run out")
        << QStringList{"no-answer:func=0x2E,sub=1,nth=3", "no-answer:func=0x2E,sub=1,nth=4",
                       "no-answer:func=0x2E,sub=1,nth=5"}
        << 2 << timedOut << allFail;
    QTest::newRow("retries 0") << QStringList{"no-answer:func=0x2E,sub=1,nth=2"} << 0 << timedOut
                               << QStringList{er, "*** Abort!"};
    // The late answer of chunk 3 comes while chunk 4 waits: its echo gives it away.
    QTest::newRow("a late answer never stands in for the next chunk")
        << QStringList{"late:func=0x2E,sub=1,nth=3,delay=450"} << 5 << "" << QStringList{er, "*** Retry 1..."};
    QTest::newRow("late answers everywhere")
        << QStringList{"late:func=0x2E,sub=1,every=2,delay=350"} << 5 << "" << QStringList{"*"};
    QTest::newRow("a refused chunk")
        << QStringList{"status:func=0x2E,sub=1,nth=2,status=0x01"} << 5 << "Unexpected Backup-Read response"
        << QStringList{};
    QTest::newRow("one byte too long")
        << QStringList{"wrong-length:func=0x2E,sub=1,nth=2,delta=1"} << 5 << "Unexpected Backup-Read response"
        << QStringList{};
    QTest::newRow("one byte too short")
        << QStringList{"wrong-length:func=0x2E,sub=1,nth=2,delta=-1"} << 5 << "Unexpected Backup-Read response"
        << QStringList{};
    QTest::newRow("negative retries") << QStringList{} << -1 << "Unexpected Backup-Read response" << QStringList{};
    QTest::newRow("NAK then time-out, retried")
        << QStringList{"nak:func=0x2E,sub=1,nth=2"} << 5 << "" << QStringList{er, "*** Retry 1..."};
    QTest::newRow("CAN, the resend answers") << QStringList{"can:func=0x2E,sub=1,nth=2"} << 5 << "" << QStringList{};
    QTest::newRow("bad checksum, retried")
        << QStringList{"bad-checksum:func=0x2E,sub=1,nth=2"} << 5 << "" << QStringList{"*"};
    QTest::newRow("split writes") << QStringList{"split-writes:func=0x2E,size=3"} << 5 << "" << QStringList{};
    QTest::newRow("coalesced writes") << QStringList{"coalesced-writes:func=0x2E"} << 5 << "" << QStringList{};
    // Junk disconnects; the answer behind it is lost with the connection.
    QTest::newRow("junk byte") << QStringList{"junk-byte:func=0x2E,sub=1,nth=2"} << 0 << timedOut
                               << QStringList{er, "*** Abort!"};
}

void TestMemory::backupFaults()
{
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    QFETCH(QStringList, retryLines);
    Rig rig(QStringLiteral("tcp"), 200);
    rig.retries = retries;
    bool junk = false;
    for (const QString &f : failures) {
        rig.sim->addFailure(Failure::parse(f));
        junk = junk || f.startsWith(QLatin1String("junk"));
    }
    if (junk) // the receiver disconnects on junk; the window would do it through its connect button
        connect(rig.link.get(), &Link::unexpectedByte, rig.link.get(), &Link::closeAll);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    const QString failure = failureText([&] { BackupMemory(*rig.link, rig.hooks, path); });
    QCOMPARE(failure, error);
    QCOMPARE(rig.link->tcpConnected(), !junk);
    if (error.isEmpty())
        QCOMPARE(readFile(path), rig.sim->nvm());
    else
        QVERIFY(!QFile::exists(path));
    if (retryLines != QStringList{"*"})
        QCOMPARE(rig.retryLines(), retryLines);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), error.isEmpty() ? 1 : 0);
}

void TestMemory::backupOpenAndClose_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("open refused") << "status:func=0x2E,sub=0,status=0x01" << "Cannot open device for backup!";
    QTest::newRow("open too short") << "wrong-length:func=0x2E,sub=0,delta=-1" << "Unexpected Backup-Open response";
    QTest::newRow("open not answered") << "no-answer:func=0x2E,sub=0" << "Waiting for response timed out";
    QTest::newRow("close refused") << "status:func=0x2E,sub=3,status=0x01"
                                   << "Finishing Backup failed. Please discard this backup!";
    QTest::newRow("close too short") << "wrong-length:func=0x2E,sub=3,delta=-1" << "Unexpected Backup-Close response";
    QTest::newRow("connection closed mid-backup") << "close-mid-frame:func=0x2E,sub=1,nth=3" << "Not Connected";
}

void TestMemory::backupOpenAndClose()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    Rig rig(QStringLiteral("tcp"), 200);
    rig.sim->addFailure(Failure::parse(failure));
    QTemporaryDir dir;
    // An earlier backup of the same name survives a failed one.
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier backup");
    }
    QCOMPARE(failureText([&] { BackupMemory(*rig.link, rig.hooks, path); }), error);
    QCOMPARE(readFile(path), QByteArray("earlier backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.zwb"});
}

void TestMemory::restoreWritesTheImage_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("size");
    QTest::newRow("tcp 41 bytes") << "tcp" << 41;
    QTest::newRow("pty 41 bytes") << "pty" << 41;
    QTest::newRow("tcp 16 KiB") << "tcp" << 16384;
    QTest::newRow("pty 65535 bytes") << "pty" << 65535;
}

void TestMemory::restoreWritesTheImage()
{
    QFETCH(QString, transport);
    QFETCH(int, size);
    Rig rig(transport, size);
    const QByteArray image = Profile::pattern(size, 99);
    QVERIFY(image != rig.sim->nvm());
    bool restarting = false;
    rig.hooks.restarting = [&] { restarting = true; };
    RestoreMemory(*rig.link, rig.hooks, image);
    QVERIFY(restarting);
    QCOMPARE(rig.sim->nvm(), image);
    const int writes = (size + 39) / 40;
    const QList<QByteArray> t = rig.sim->transcript();
    QCOMPARE(t.size(), writes + 4);
    QCOMPARE(t.first().toHex(' ').toUpper(), QByteArray("01 04 00 42 42 FB"));
    QCOMPARE(t[1].toHex(' ').toUpper(), QByteArray("01 04 00 2E 00 D5"));
    QCOMPARE(t[2].left(8).toHex(' ').toUpper(), QByteArray(size >= 40 ? "01 2F 00 2E 02 28 00 00" : ""));
    QCOMPARE(t[2].mid(8, 40), image.left(40));
    if (size == 41)
        QCOMPARE(t[3], BuildFrame(0x2E, QByteArray::fromHex("02010028") + image.mid(40)));
    QCOMPARE(t[t.size() - 2].toHex(' ').toUpper(), QByteArray("01 04 00 2E 03 D6"));
    QCOMPARE(t.last().toHex(' ').toUpper(), QByteArray("01 03 00 08 F4"));
    QCOMPARE(rig.progress.last(), qMakePair(size, size));
}

void TestMemory::restoreFaults_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error");
    QTest::newRow("a time-out is retried") << QStringList{"no-answer:func=0x2E,sub=2,nth=2"} << 5 << "";
    QTest::newRow("late answers") << QStringList{"late:func=0x2E,sub=2,every=3,delay=350"} << 5 << "";
    QTest::newRow("a refused chunk") << QStringList{"status:func=0x2E,sub=2,nth=2,status=0x01"} << 5
                                     << "Unexpected Restore-Write response";
    QTest::newRow("write answer too long") << QStringList{"wrong-length:func=0x2E,sub=2,nth=1"} << 5
                                           << "Unexpected Restore-Write response";
    QTest::newRow("negative retries") << QStringList{} << -1 << "Unexpected Restore-Write response";
    QTest::newRow("close refused") << QStringList{"status:func=0x2E,sub=3,status=0x01"} << 5
                                   << "Unexpected Restore-Close response";
    QTest::newRow("defaults callback too long") << QStringList{"wrong-length:func=0x42"} << 5
                                                << "Unexpected Restore-Defaults response";
    QTest::newRow("no defaults callback") << QStringList{"no-answer:func=0x42"} << 5
                                          << "Waiting for response timed out";
    QTest::newRow("open refused") << QStringList{"status:func=0x2E,sub=0,status=0x01"} << 5
                                  << "Cannot open device for backup!";
}

void TestMemory::restoreFaults()
{
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    Rig rig(QStringLiteral("tcp"), 200);
    rig.retries = retries;
    for (const QString &f : failures)
        rig.sim->addFailure(Failure::parse(f));
    const QByteArray image = Profile::pattern(200, 5);
    QCOMPARE(failureText([&] { RestoreMemory(*rig.link, rig.hooks, image); }), error);
    const bool restarted = rig.sim->transcript().last() == BuildFrame(0x08);
    QCOMPARE(restarted, error.isEmpty());
    if (error.isEmpty())
        QCOMPARE(rig.sim->nvm(), image);
}

void TestMemory::restoreRefusesUnwritableFiles()
{
    QTemporaryDir dir;
    auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(dir.filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    const QString tooBig = write("big.zwb", QByteArray(65536, 'x'));
    QCOMPARE(failureText([&] { ReadBackupFile(tooBig); }), QStringLiteral("Restore size cannot exceed 65535 bytes!"));
    QCOMPARE(ReadBackupFile(write("largest.zwb", QByteArray(65535, 'x'))).size(), 65535);
    QVERIFY(!failureText([&] { ReadBackupFile(dir.filePath(QStringLiteral("missing.zwb"))); }).isEmpty());

    Rig rig(QStringLiteral("tcp"), 100);
    QCOMPARE(failureText([&] { RestoreMemory(*rig.link, rig.hooks, ReadBackupFile(write("empty.zwb", {}))); }),
             QStringLiteral("Restore size cannot be zero!"));
    QTest::qWait(50);
    QVERIFY(rig.sim->transcript().isEmpty());
}

void TestMemory::reset()
{
    Rig rig(QStringLiteral("pty"), 100);
    QSignalSpy restarts(rig.sim.get(), &Controller::restartBegan);
    ResetController(*rig.link, rig.hooks);
    QCOMPARE(restarts.count(), 1);
    QCOMPARE(rig.frames(0, 10), (QStringList{"01 04 00 42 42 FB", "01 03 00 08 F4"}));
    QCOMPARE(rig.sim->nvm(), QByteArray(100, char(0xFF)));

    // A response of function 0x42 is no callback.
    Rig wrong(QStringLiteral("tcp"), 100);
    wrong.sim->addFailure(Failure::parse(QStringLiteral("wrong-length:func=0x42,delta=1")));
    QCOMPARE(failureText([&] { ResetController(*wrong.link, wrong.hooks); }),
             QStringLiteral("Unexpected Restore-Defaults response"));
    QCOMPARE(wrong.frames(0, 10), QStringList{"01 04 00 42 42 FB"});
}

QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
