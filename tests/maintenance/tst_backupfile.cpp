/*
 * Tests the writing of backups to disk: which targets are refused or replaced, which leftover
 * partial files a write clears, what a full disk leaves behind, and many writers at once. Writes
 * whose message matters run through outcomeOf(), which turns a thrown error into a value to
 * compare; lstatOf(), readFile() and entries() then show what is on disk. Folder listings are
 * compared whole, so a stray temporary file fails a test just as a wrong message does.
 */
#include "link/error.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "simrig.h"
#include "smalltmpfs.h"

#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace brennholt;
using namespace testsupport;

namespace {

const QByteArray Image = sim::Profile::pattern(300, 1);
const QByteArray Earlier = QByteArrayLiteral("earlier backup");

// A file that cannot be opened reads as empty, so comparing with non-empty bytes also proves that
// the file is there.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The explicit chmod makes the mode independent of the umask in force. A failure ends the whole
// run through qFatal, since a test on a half-built scene would prove nothing.
void writeFile(const QString &path, const QByteArray &bytes, int mode = 0644)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || ::chmod(QFile::encodeName(path), mode) != 0)
        qFatal("cannot write %s", qPrintable(path));
}

// lstat does not follow links, so a symlink is reported as itself. A path that is absent gives
// mode 0, which matches no file type.
struct stat lstatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// What a call threw: its message, empty when it went through.
struct Outcome {
    QString message;
    bool exists = false; // a BackupTargetExists
};

// An empty message means the call went through. Exceptions of other types are not caught here and
// reach the caller.
Outcome outcomeOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const BackupTargetExists &e) {
        return {e.message(), true};
    } catch (const Error &e) {
        return {e.message(), false};
    }
    return {};
}

// Hidden brings in names with a leading dot, such as the .part files, and System brings in FIFOs
// and dangling links; without them such entries would go unnoticed. The result is sorted by name,
// so lists compared with it must be in that order.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A pid no process has any more: a child's, once it has ended.
qint64 deadPid()
{
    QProcess p;
    p.start(QStringLiteral("true"), {});
    if (!p.waitForStarted())
        qFatal("cannot start true");
    // The pid has to be read while QProcess still holds it; after the end processId() gives 0.
    // waitForFinished() then reaps the child, so that no zombie keeps the pid in use.
    const qint64 pid = p.processId();
    p.waitForFinished();
    return pid;
}

// The umask a user's shell has, whatever the test runner set.
struct Umask {
    mode_t before;
    // umask() returns the old mask as it sets the new one, so one call does both. The destructor
    // puts it back even when a failing QCOMPARE leaves the test early.
    explicit Umask(mode_t mask) : before(::umask(mask)) {}
    ~Umask() { ::umask(before); }
};

} // namespace

class TestBackupFile : public QObject {
    Q_OBJECT
private slots:
    void targets_data();
    void targets();
    void leftovers_data();
    void leftovers();
    void fullDisk_data();
    void fullDisk();
    void fullDiskAfterABackupFromTheController();
    void writersTogether();
};

void TestBackupFile::targets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("refusal"); // "%1" stands for the path; empty: written
    const QString exists = QStringLiteral("%1 exists");
    const QString notRegular = QStringLiteral("Not a regular file: %1");
    // Gives twelve rows, six kinds with and without replace. Replacing lifts the refusal for files
    // and links, but a directory or a FIFO is refused either way.
    for (const bool replace : {false, true}) {
        const char *how = replace ? "replace" : "keep";
        QTest::addRow("absent, %s", how) << "absent" << replace << "";
        QTest::addRow("regular file, %s", how) << "file" << replace << (replace ? "" : exists);
        QTest::addRow("symlink to a file, %s", how) << "link" << replace << (replace ? "" : exists);
        QTest::addRow("dangling symlink, %s", how) << "dangling" << replace << (replace ? "" : exists);
        QTest::addRow("directory, %s", how) << "directory" << replace << notRegular;
        QTest::addRow("FIFO, %s", how) << "fifo" << replace << notRegular;
    }
}

// The pre-check and the write agree; what is left is the new regular file of
// mode 0600, or exactly what was there. A link's target is never written.
void TestBackupFile::targets()
{
    QFETCH(QString, kind);
    QFETCH(bool, replace);
    QFETCH(QString, refusal);
    // Under 022 a file created with the usual 0666 would end as 0644, so finding 0600 below shows
    // that the writer asked for it. A runner's umask of 077 could hide the difference.
    const Umask umask(022);
    QTemporaryDir dir;
    QTemporaryDir elsewhere; // where links point
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    const QString linked = elsewhere.filePath(QStringLiteral("precious"));
    const QByteArray pathName = QFile::encodeName(path);
    if (kind == QLatin1String("file")) {
        writeFile(path, Earlier, 0644);
    } else if (kind == QLatin1String("link") || kind == QLatin1String("dangling")) {
        if (kind == QLatin1String("link"))
            writeFile(linked, Earlier, 0644);
        QCOMPARE(::symlink(QFile::encodeName(linked).constData(), pathName.constData()), 0);
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("backup.zwb")));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(pathName.constData(), 0644), 0);
    }
    const struct stat before = lstatOf(path);
    // arg() warns when the text has no place marker, so the empty refusal is passed on unchanged.
    const QString expected = refusal.contains(QLatin1String("%1")) ? refusal.arg(path) : refusal;

    // The check runs before the write and on the same scene, so both must give the same message.
    const Outcome checked = outcomeOf([&] { CheckBackupTarget(path, replace); });
    QCOMPARE(checked.message, expected);
    const Outcome written = outcomeOf([&] { WriteBackupFile(path, Image, replace); });
    QCOMPARE(written.message, expected);
    // The expected flag is read off the message: "<path> exists" gives true, while the empty text
    // and "Not a regular file: <path>", which ends in backup.zwb, give false.
    QCOMPARE(written.exists, expected.endsWith(QLatin1String(" exists")));

    const struct stat after = lstatOf(path);
    if (expected.isEmpty()) {
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(after.st_mode & 07777, mode_t(0600));
        QCOMPARE(readFile(path), Image);
    } else {
        QCOMPARE(after.st_mode, before.st_mode);
        // An unchanged inode number shows that the entry is still the same object and not a new
        // one of the same type put in its place.
        QCOMPARE(after.st_ino, before.st_ino);
        // Only the regular file is read back: opening a FIFO for reading would block until a
        // writer came.
        if (kind == QLatin1String("file"))
            QCOMPARE(readFile(path), Earlier);
    }
    if (kind == QLatin1String("link"))
        QCOMPARE(readFile(linked), Earlier);
    // For the dangling link this folder must stay empty: a write through the link would have
    // created "precious".
    QCOMPARE(entries(elsewhere.path()), kind == QLatin1String("link") ? QStringList{"precious"} : QStringList{});
    QCOMPARE(entries(dir.path()), QStringList{"backup.zwb"});
}

void TestBackupFile::leftovers_data()
{
    QTest::addColumn<QString>("name"); // "PID" stands for the pid, "DEAD" for a dead one
    QTest::addColumn<bool>("lockHeld");
    QTest::addColumn<bool>("removed");
    QTest::newRow("a writer that is gone") << ".brennholt-DEAD-a1b2c3d4.part" << false << true;
    QTest::newRow("a writer still running") << ".brennholt-PID-a1b2c3d4.part" << false << false;
    // A writer in another pid namespace: its pid means nothing here, its lock does.
    QTest::newRow("gone here, but locked") << ".brennholt-DEAD-a1b2c3d4.part" << true << false;
    QTest::newRow("not quite the name") << ".brennholt-DEAD-a1b2c3.part" << false << false;
    QTest::newRow("another program's file") << ".backup.zwb.a1B2c3" << false << false;
    QTest::newRow("a backup") << "brennholt-DEAD-a1b2c3d4.part" << false << false;
}

// The next backup into a folder clears what a killed one left there, and nothing else.
void TestBackupFile::leftovers()
{
    QFETCH(QString, name);
    QFETCH(bool, lockHeld);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    // With a dead pid of 4711, ".brennholt-DEAD-a1b2c3d4.part" becomes
    // ".brennholt-4711-a1b2c3d4.part". Names without a placeholder stay as they are.
    name.replace(QLatin1String("DEAD"), QString::number(deadPid()));
    name.replace(QLatin1String("PID"), QString::number(QCoreApplication::applicationPid()));
    writeFile(dir.filePath(name), "partial", 0600);
    // A flock belongs to the open file description, so another open of this file conflicts with it
    // even within this process. That lets the test play a foreign writer, provided fd stays open
    // until the backup is written.
    const int fd = ::open(QFile::encodeName(dir.filePath(name)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    if (lockHeld)
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);

    WriteBackupFile(dir.filePath(QStringLiteral("backup.zwb")), Image, false);
    ::close(fd);
    QStringList left{QStringLiteral("backup.zwb")};
    if (!removed)
        left << name;
    left.sort();
    QCOMPARE(entries(dir.path()), left);
}

void TestBackupFile::fullDisk_data()
{
    QTest::addColumn<int>("filler"); // bytes of another file on the 8 KiB file system
    QTest::addColumn<bool>("earlier"); // a backup of the name is there, of 4 KiB
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("fits");
    QTest::newRow("4 KiB into 8 KiB free") << 0 << false << 4096 << true;
    QTest::newRow("16 KiB into 8 KiB free") << 0 << false << 16384 << false;
    QTest::newRow("16 KiB into nothing free") << 8192 << false << 16384 << false;
    // The earlier backup takes 4096 of the 8192 bytes, and it must survive the failure, so its
    // space cannot be counted on for the new one.
    QTest::newRow("16 KiB over a backup, 4 KiB free") << 0 << true << 16384 << false;
}

// A write the file system cannot take fails with its message, and the name
// keeps what it had.
void TestBackupFile::fullDisk()
{
    QFETCH(int, filler);
    QFETCH(bool, earlier);
    QFETCH(int, size);
    QFETCH(bool, fits);
    SmallTmpfs disk(8192);
    if (!disk.error().isEmpty())
        QSKIP(qPrintable(disk.error()));
    const QString path = disk.filePath(QStringLiteral("backup.zwb"));
    const QByteArray old = sim::Profile::pattern(4096, 2);
    // Names go in as they are created, while entries() sorts. That agrees because no row has both
    // a filler and an earlier backup; a row with both would need a sort here.
    QStringList kept;
    if (filler) {
        writeFile(disk.filePath(QStringLiteral("filler")), QByteArray(filler, 'f'));
        kept << QStringLiteral("filler");
    }
    if (earlier) {
        writeFile(path, old);
        kept << QStringLiteral("backup.zwb");
    }
    const QByteArray image = sim::Profile::pattern(size, 3);

    // Replacing is allowed, so the row with an earlier backup gets past the check for an existing
    // target and meets the full disk.
    const Outcome outcome = outcomeOf([&] { WriteBackupFile(path, image, true); });
    if (fits) {
        QCOMPARE(outcome.message, QString());
        QCOMPARE(readFile(path), image);
        return;
    }
    // The message names the requested path, not that of a temporary file.
    QCOMPARE(outcome.message, QStringLiteral("Cannot write %1: No space left on device").arg(path));
    QCOMPARE(entries(disk.path()), kept);
    if (earlier)
        QCOMPARE(readFile(path), old);
}

// From the controller to the full disk: the whole backup runs, then fails
// with the file system's message and leaves nothing.
void TestBackupFile::fullDiskAfterABackupFromTheController()
{
    SmallTmpfs disk(8192);
    if (!disk.error().isEmpty())
        QSKIP(qPrintable(disk.error()));
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(16384));
    const QString path = disk.filePath(QStringLiteral("backup.zwb"));
    const Outcome outcome = outcomeOf([&] { BackupToFile(*rig.link, rig.hooks, path, false, {}); });
    QCOMPARE(outcome.message, QStringLiteral("Cannot write %1: No space left on device").arg(path));
    // Progress reached 16384 of 16384, so the failure came after the controller's memory had been
    // read, not in the middle of it.
    QCOMPARE(rig.progress.last(), qMakePair(16384, 16384));
    QCOMPARE(entries(disk.path()), QStringList());
}

// Writers that end together in two folders share each folder's syncs:
// every one of them returns, each pair is whole, and nothing else is left.
void TestBackupFile::writersTogether()
{
    constexpr int Writers = 32;
    QTemporaryDir first;
    QTemporaryDir second;
    std::atomic<bool> go{false};
    // Sized before the threads start and never resized, so the writers can store into their own
    // elements without a lock.
    std::vector<Outcome> outcomes(Writers);
    std::vector<std::unique_ptr<QThread>> threads;
    auto pathOf = [&](int i) {
        // Even numbers go to the first folder and odd ones to the second, 16 writers to each.
        return (i % 2 ? second : first).filePath(QStringLiteral("backup-%1.zwb").arg(i));
    };
    for (int i = 0; i < Writers; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference and has to outlive the threads.
        threads.emplace_back(QThread::create([&, i] {
            // Early threads spin here until all have been started, so that the writes overlap
            // instead of running one after another.
            while (!go.load())
                QThread::yieldCurrentThread();
            outcomes[size_t(i)] = outcomeOf([&] {
                WriteBackupWithRecord(pathOf(i), sim::Profile::pattern(300, i), QByteArray::number(i), false);
            });
        }));
        threads.back()->start();
    }
    go = true;
    // The results may be read only once the threads have ended. The limit of 60 seconds turns a
    // writer that never returns into a failure instead of a hang.
    for (const auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QStringList expected[2];
    for (int i = 0; i < Writers; ++i) {
        QCOMPARE(outcomes[size_t(i)].message, QString());
        // Image and record both depend on i, so files swapped or mixed between writers would show.
        QCOMPARE(readFile(pathOf(i)), sim::Profile::pattern(300, i));
        QCOMPARE(readFile(RecordPath(pathOf(i))), QByteArray::number(i));
        expected[i % 2] << QFileInfo(pathOf(i)).fileName() << QFileInfo(RecordPath(pathOf(i))).fileName();
    }
    // Numeric order is not name order: "backup-10.zwb" sorts before "backup-2.zwb".
    for (QStringList &names : expected)
        names.sort();
    QCOMPARE(entries(first.path()), expected[0]);
    QCOMPARE(entries(second.path()), expected[1]);
}

QTEST_GUILESS_MAIN(TestBackupFile)
#include "tst_backupfile.moc"
