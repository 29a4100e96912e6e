/*
 * Runs backup, restore and reset of a controller's memory against a simulated controller and
 * checks the outcome, the frames that went out, and what is left on disk or in memory. A typical
 * test builds a LinkRig with a memory of known size, plants failures in rig.sim, calls the
 * operation through rig.link and rig.hooks, then reads the transcript and the log. Errors arrive
 * as exceptions, which failureOf turns into values that can be compared. Failures and signal
 * watches must be in place before the call, because they act on the traffic during it.
 */
#include "failure.h"
#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "maintenance/backupfile.h"
#include "maintenance/memory.h"
#include "simrig.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

const QString TimedOut = QStringLiteral("Waiting for response timed out");
// A frame is 01, a length counting the bytes after it, type, function, data and checksum. The
// checksum is FF XORed with the bytes from the length on: FF^04^00^2E^00 = D5, and with data byte
// 03 instead of 00 it is D6.
const QString OpenFrame = QStringLiteral("01 04 00 2E 00 D5");
const QString CloseFrame = QStringLiteral("01 04 00 2E 03 D6");

// A file that cannot be opened reads as empty, so a comparison with non-empty bytes also fails
// when the file is missing.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns the path so that the call can be nested in another. The file is closed on return, so a
// reader sees all the bytes; a failed write ends the whole test program instead of one test.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The outcome of an operation as a value. On success kind keeps its default, Protocol, so a check
// of kind means something only beside a check that message is the expected, non-empty one.
struct Failed {
    QString message; // empty: it succeeded
    ErrorKind kind = ErrorKind::Protocol;
};

// Catches Error alone; an exception of another type passes through to the caller. An Error with an
// empty message would look like success.
Failed failureOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const Error &e) {
        return {e.message(), e.kind()};
    }
    return {};
}

QString failureText(const std::function<void()> &operation)
{
    return failureOf(operation).message;
}

// Each text names a failure and then the conditions for it: "no-answer:func=0x2E,sub=1,nth=3"
// leaves the third read request of function 0x2E unanswered. Here sub is the first data byte: 0
// open, 1 read, 2 write, 3 close.
void addFailures(LinkRig &rig, const QStringList &failures)
{
    for (const QString &f : failures)
        rig.sim->addFailure(Failure::parse(f));
}

// The operation does not wait for the controller to take its restart
// request; a test that looks at the transcript does.
struct RestartWatch {
    // The spy records from its construction on, so the watch has to be created before the
    // operation that causes the restart.
    QSignalSpy began;
    explicit RestartWatch(LinkRig &rig) : began(rig.sim.get(), &Controller::restartBegan) {}
    // The count is tested first because wait() reports only a signal that arrives while it waits;
    // a restart that had already begun would otherwise cost ten seconds and come out as false.
    bool restarted() { return began.count() > 0 || began.wait(10000); }
};

// Whether the restart request went out: the log has every frame as it is sent.
bool restartSent(const LinkRig &rig)
{
    return rig.log.lines.contains(QStringLiteral(">>> TX: 01 03 00 08 F4 "));
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data fills the table for
// the one named before the suffix. Names and types in QFETCH must match the addColumn calls, which
// is why enum values are cast to int in the rows.
class TestMemory : public QObject {
    Q_OBJECT
private slots:
    void backupIsByteIdentical_data();
    void backupIsByteIdentical();
    void backupFaults_data();
    void backupFaults();
    void backupOpenAndClose_data();
    void backupOpenAndClose();
    void closeTakesOnlyTheCloseAnswer_data();
    void closeTakesOnlyTheCloseAnswer();
    void restoreWritesTheImage_data();
    void restoreWritesTheImage();
    void restoreFaults_data();
    void restoreFaults();
    void restoreIsReadBack_data();
    void restoreIsReadBack();
    void restoreRefusesAnImageOfAnotherSize_data();
    void restoreRefusesAnImageOfAnotherSize();
    void readBackupFileRefuses_data();
    void readBackupFileRefuses();
    void emptyImageSendsNothing();
    void reset();
};

void TestMemory::backupIsByteIdentical_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("firstFrames");
    // Data of a read request: 01 for read, one byte of length, two bytes of offset with the high
    // byte first. 28 00 28 therefore asks for 40 bytes at offset 40.
    const QString read0 = QStringLiteral("01 07 00 2E 01 28 00 00 FF");
    const QString read40 = QStringLiteral("01 07 00 2E 01 28 00 28 D7");
    // The sizes lie around the chunk of 40 bytes: 39 and 40 take one read, 41 takes a second one
    // for a single byte. The two large sizes list just their first three frames, so the close is
    // missing from those rows.
    for (const char *t : {"tcp", "pty"}) {
        QTest::addRow("%s 1 byte", t) << t << 1 << QStringList{OpenFrame, "01 07 00 2E 01 01 00 00 D6", CloseFrame};
        QTest::addRow("%s 39 bytes", t) << t << 39 << QStringList{OpenFrame, "01 07 00 2E 01 27 00 00 F0", CloseFrame};
        QTest::addRow("%s 40 bytes", t) << t << 40 << QStringList{OpenFrame, read0, CloseFrame};
        QTest::addRow("%s 41 bytes", t) << t << 41
                                        << QStringList{OpenFrame, read0, "01 07 00 2E 01 01 00 28 FE", CloseFrame};
        QTest::addRow("%s 16 KiB", t) << t << 16384 << QStringList{OpenFrame, read0, read40};
        QTest::addRow("%s 65535 bytes", t) << t << 65535 << QStringList{OpenFrame, read0, read40};
    }
}

void TestMemory::backupIsByteIdentical()
{
    QFETCH(QString, transport);
    QFETCH(int, size);
    QFETCH(QStringList, firstFrames);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport, memoryProfile(size));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    BackupToFile(*rig.link, rig.hooks, path, false, {});
    QCOMPARE(readFile(path), rig.sim->nvm());
    QCOMPARE(rig.frames(0, int(firstFrames.size())), firstFrames);
    // Rounds up to whole chunks: 41 bytes give 80 / 40 = 2 reads, 40 bytes give 79 / 40 = 1. The
    // open and the close make up the other two frames of the transcript.
    const int reads = (size + 39) / 40;
    QCOMPARE(rig.sim->transcript().size(), reads + 2);
    QCOMPARE(rig.progress.first(), qMakePair(0, size));
    QCOMPARE(rig.progress.last(), qMakePair(size, size));
    // One report before the first chunk, (0, size), and one after each chunk.
    QCOMPARE(rig.progress.size(), reads + 1);
    // Frame 0 is the open, so index reads is the last read. For 65535 bytes there are 1639 reads;
    // the last starts at 1638 * 40 = 65520 = 0xFFF0 and asks for the remaining 15 = 0x0F bytes.
    if (size == 65535)
        QCOMPARE(rig.sim->transcript()[reads], BuildFrame(0x2E, QByteArray::fromHex("010FFFF0")));
    QVERIFY(rig.retryLines().isEmpty());
}

void TestMemory::backupFaults_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error");          // empty: the backup succeeds and the file is exact
    QTest::addColumn<QStringList>("retryLines"); // {"*"}: how many varies with the timing
    const QString er = QStringLiteral("*** ER: ") + TimedOut;
    // What one retried time-out leaves in the log: the error, then the retry with its number. The
    // number starts again at 1 for the next chunk, as the row with four late answers shows.
    const QStringList retried{er, "*** Retry 1..."};
    QTest::newRow("a time-out is retried") << QStringList{"no-answer:func=0x2E,sub=1,nth=3"} << 5 << "" << retried;
    // Two retries mean three attempts, so reads 3, 4 and 5 all have to go unanswered: they are the
    // same chunk asked three times. The log then holds three errors with two retry lines between
    // them and the abort at the end.
    QStringList allFail{er};
    for (int i = 1; i <= 2; ++i)
        allFail << QStringLiteral("*** Retry %1...").arg(i) << er;
    allFail << "*** Abort!";
    QTest::newRow("time-outs until the retries run out")
        << QStringList{"no-answer:func=0x2E,sub=1,nth=3", "no-answer:func=0x2E,sub=1,nth=4",
                       "no-answer:func=0x2E,sub=1,nth=5"}
        << 2 << TimedOut << allFail;
    QTest::newRow("retries 0") << QStringList{"no-answer:func=0x2E,sub=1,nth=2"} << 0 << TimedOut
                               << QStringList{er, "*** Abort!"};
    // Twice the wait: the late answer of chunk 3 comes while a later chunk
    // waits, and its echo gives it away.
    QTest::newRow("a late answer never stands in for a later chunk")
        << QStringList{"late:func=0x2E,sub=1,nth=3,delay=1000"} << 5 << "" << retried;
    // Reads 2, 4, 6 and 8 are late: the first attempt of chunks 2 to 5.
    QTest::newRow("late answers everywhere") << QStringList{"late:func=0x2E,sub=1,every=2,delay=1000"} << 5 << ""
                                             << retried + retried + retried + retried;
    // An answer that arrives but is wrong in status or length ends the backup at once: five
    // retries are allowed, yet no retry line is expected.
    QTest::newRow("a refused chunk") << QStringList{"status:func=0x2E,sub=1,nth=2,status=0x01"} << 5
                                     << "Unexpected Backup-Read response" << QStringList{};
    QTest::newRow("one byte too long") << QStringList{"wrong-length:func=0x2E,sub=1,nth=2,delta=1"} << 5
                                       << "Unexpected Backup-Read response" << QStringList{};
    QTest::newRow("one byte too short") << QStringList{"wrong-length:func=0x2E,sub=1,nth=2,delta=-1"} << 5
                                        << "Unexpected Backup-Read response" << QStringList{};
    // No failure is planted here. A negative count ends in the response error with nothing in the
    // retry log, unlike 0, which still makes one attempt.
    QTest::newRow("negative retries") << QStringList{} << -1 << "Unexpected Backup-Read response" << QStringList{};
    QTest::newRow("NAK then time-out, retried") << QStringList{"nak:func=0x2E,sub=1,nth=2"} << 5 << "" << retried;
    // The repeated request after a CAN is not counted as a retry, so the log stays without retry
    // lines; a NAK followed by silence does use one up.
    QTest::newRow("CAN, the resend answers") << QStringList{"can:func=0x2E,sub=1,nth=2"} << 5 << "" << QStringList{};
    QTest::newRow("bad checksum, retried")
        << QStringList{"bad-checksum:func=0x2E,sub=1,nth=2"} << 5 << "" << QStringList{"*"};
    QTest::newRow("split writes") << QStringList{"split-writes:func=0x2E,size=3"} << 5 << "" << QStringList{};
    QTest::newRow("coalesced writes") << QStringList{"coalesced-writes:func=0x2E"} << 5 << "" << QStringList{};
    // Junk disconnects; the answer behind it is lost with the connection.
    const QString lost = QStringLiteral("Connection lost");
    const QString erLost = QStringLiteral("*** ER: ") + lost;
    QTest::newRow("junk byte") << QStringList{"junk-byte:func=0x2E,sub=1,nth=2"} << 0 << lost
                               << QStringList{erLost, "*** Abort!"};
    // Retrying cannot bring a closed connection back: no retry is tried,
    // however many the user allows.
    QTest::newRow("connection dropped, a million retries")
        << QStringList{"close-mid-frame:func=0x2E,sub=1,nth=3"} << 1000000 << lost << QStringList{erLost, "*** Abort!"};
}

void TestMemory::backupFaults()
{
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    QFETCH(QStringList, retryLines);
    // 200 bytes make five chunks, so the numbers in the rows fall on chunks 1 to 5 plus the reads
    // repeated by retries.
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(200));
    rig.retries = retries;
    addFailures(rig, failures);
    const bool junk = failures.filter(QStringLiteral("junk")).size() > 0;
    // Both failures cost the connection, while after all the others the link must still be open,
    // even when the backup itself failed.
    const bool dropped = junk || failures.filter(QStringLiteral("close-mid-frame")).size() > 0;
    if (junk) // the receiver disconnects on junk; the window would do it through its connect button
        connect(rig.link.get(), &Link::unexpectedByte, rig.link.get(), &Link::closeAll);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    QCOMPARE(failureText([&] { BackupToFile(*rig.link, rig.hooks, path, false, {}); }), error);
    QCOMPARE(rig.link->isOpen(TransportKind::Lan), !dropped);
    if (error.isEmpty())
        QCOMPARE(readFile(path), rig.sim->nvm());
    if (retryLines != QStringList{"*"})
        QCOMPARE(rig.retryLines(), retryLines);
    // The backup and its record, or nothing at all.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             error.isEmpty() ? QStringList({"backup.zwb", "backup.zwb.json"}) : QStringList());
}

// In all these rows the backup fails, some before the first read and some after the last. A
// refused close discards data that had been read in full, because the close confirms the backup.
void TestMemory::backupOpenAndClose_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("error");
    QTest::newRow("open refused") << "status:func=0x2E,sub=0,status=0x01" << "Cannot open device for backup!";
    QTest::newRow("open too short") << "wrong-length:func=0x2E,sub=0,delta=-1" << "Unexpected Backup-Open response";
    QTest::newRow("open not answered") << "no-answer:func=0x2E,sub=0" << TimedOut;
    QTest::newRow("close refused") << "status:func=0x2E,sub=3,status=0x01"
                                   << "Finishing Backup failed. Please discard this backup!";
    QTest::newRow("close too short") << "wrong-length:func=0x2E,sub=3,delta=-1" << "Unexpected Backup-Close response";
    QTest::newRow("connection closed mid-backup") << "close-mid-frame:func=0x2E,sub=1,nth=3" << "Connection lost";
}

void TestMemory::backupOpenAndClose()
{
    QFETCH(QString, failure);
    QFETCH(QString, error);
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(200));
    rig.sim->addFailure(Failure::parse(failure));
    QTemporaryDir dir;
    // An earlier backup of the same name survives a failed one.
    const QString path = writeFile(dir.filePath(QStringLiteral("backup.zwb")), "earlier backup");
    // The fourth argument is true here, where a file of that name exists already; the tests that
    // start with an empty directory pass false.
    QCOMPARE(failureText([&] { BackupToFile(*rig.link, rig.hooks, path, true, {}); }), error);
    QCOMPARE(readFile(path), QByteArray("earlier backup"));
    // No record file may appear next to the earlier backup either, as it would describe a backup
    // that was not kept.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"backup.zwb"});
}

// A late answer to the last chunk (its first attempt was retried) reaches
// the link just before the close's answer. The close passes it over and
// judges by its own answer.
void TestMemory::closeTakesOnlyTheCloseAnswer_data()
{
    QTest::addColumn<bool>("restore");
    QTest::addColumn<int>("lateStatus"); // position 1 of the late answer
    QTest::addColumn<bool>("closeRefused");
    QTest::addColumn<QString>("error");
    QTest::newRow("backup, late answer") << false << int(nvm::StatusEndOfFile) << false << "";
    QTest::newRow("backup, late answer, close refused")
        << false << int(nvm::StatusEndOfFile) << true << "Finishing Backup failed. Please discard this backup!";
    // Taken for the close's answer, this one would say "done".
    QTest::newRow("backup, late answer saying OK, close refused")
        << false << int(nvm::StatusOk) << true << "Finishing Backup failed. Please discard this backup!";
    QTest::newRow("restore, late answer") << true << int(nvm::StatusEndOfFile) << false << "";
    QTest::newRow("restore, late answer, close refused")
        << true << int(nvm::StatusEndOfFile) << true << "Unexpected Restore-Close response";
}

void TestMemory::closeTakesOnlyTheCloseAnswer()
{
    QFETCH(bool, restore);
    QFETCH(int, lateStatus);
    QFETCH(bool, closeRefused);
    QFETCH(QString, error);
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(200));
    // A restore asks the memory size first: its own close is the second.
    const int close = restore ? 2 : 1;
    if (closeRefused)
        rig.sim->addFailure(Failure::parse(QStringLiteral("status:func=0x2E,sub=3,nth=%1,status=0x01").arg(close)));
    // The last chunk's answer: 40 bytes at 160, with the data for a read.
    QByteArray late = QByteArray(1, char(lateStatus)) + Be(40, 1) + Be(160, 2);
    if (!restore)
        late += rig.sim->nvm().mid(160);
    int closes = 0;
    // The && keeps frames other than a close from being counted. Connecting before the operation
    // starts is essential, since the late answer has to be sent from inside it.
    connect(rig.sim.get(), &Controller::frameReceived, this, [&](const QByteArray &frame) {
        // Written before the controller answers the close.
        if (frame == BuildFrame(func::NvmBackupRestore, QByteArray(1, char(nvm::OpClose))) && ++closes == close)
            writeFromController(*rig.sim, BuildFrameOfType(FrameTypeResponse, func::NvmBackupRestore, late));
    });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    const QByteArray image = Profile::pattern(200, 3);
    RestartWatch restart(rig);
    QCOMPARE(failureText([&] {
                 if (restore)
                     RestoreMemory(*rig.link, rig.hooks, image);
                 else
                     BackupToFile(*rig.link, rig.hooks, path, false, {});
             }),
             error);
    // Proves that the close was reached and the late answer sent; without this and the log check
    // below, a run in which nothing was injected could pass as well.
    QCOMPARE(closes, close);
    QVERIFY(rig.log.lines.contains(DumpLine(RxPrefix, BuildFrameOfType(FrameTypeResponse, 0x2E, late))));
    // The image is in memory even when the close is refused, as the writes came earlier. What the
    // refusal prevents is the restart request.
    if (restore) {
        QCOMPARE(restartSent(rig), error.isEmpty());
        if (error.isEmpty())
            QVERIFY(restart.restarted());
        QCOMPARE(rig.sim->nvm(), image);
    } else {
        QCOMPARE(QFile::exists(path), error.isEmpty());
        if (error.isEmpty())
            QCOMPARE(readFile(path), rig.sim->nvm());
    }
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
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport, memoryProfile(size));
    const QByteArray image = Profile::pattern(size, 99);
    // The image must differ from what the memory holds at the start, or the comparison at the end
    // would pass without a single write.
    QVERIFY(image != rig.sim->nvm());
    bool restarting = false;
    rig.hooks.restarting = [&] { restarting = true; };
    RestartWatch restart(rig);
    RestoreMemory(*rig.link, rig.hooks, image);
    QVERIFY(restarting);
    QVERIFY(restart.restarted());
    QCOMPARE(rig.sim->nvm(), image);
    const int writes = (size + 39) / 40;
    const QList<QByteArray> t = rig.sim->transcript();
    // Two frames for the size, then defaults and open, one write and one read per chunk, close and
    // restart: 2 * writes + 6. For 41 bytes that is 2 * 2 + 6 = 10.
    QCOMPARE(t.size(), 2 * writes + 6);
    // The size asked first, then defaults, open, the writes, the reads back, close, restart.
    QCOMPARE(rig.frames(0, 4), (QStringList{OpenFrame, CloseFrame, "01 04 00 42 42 FB", OpenFrame}));
    // The length 2F is 47: type, function, operation, count and two offset bytes make 6, then 40
    // bytes of data and the checksum. The data starts at byte 8 of the frame.
    QCOMPARE(t[4].left(8).toHex(' ').toUpper(), QByteArray("01 2F 00 2E 02 28 00 00"));
    QCOMPARE(t[4].mid(8, 40), image.left(40));
    if (size == 41)
        QCOMPARE(t[5], BuildFrame(0x2E, QByteArray::fromHex("02010028") + image.mid(40)));
    // The reads start after all the writes, at index 4 + writes, so the memory is checked as a
    // whole and not chunk by chunk.
    QCOMPARE(t[4 + writes], BuildFrame(0x2E, QByteArray::fromHex("01280000")));
    // Offset of the last chunk, whose length is what remains. For 41 bytes it is 40 with 1 byte
    // left, read by the frame at index 4 + 4 - 1 = 7.
    const int last = (writes - 1) * 40;
    QCOMPARE(t[4 + 2 * writes - 1], BuildFrame(0x2E, QByteArray(1, char(0x01)) + char(size - last) + Be(last, 2)));
    QCOMPARE(rig.frames(int(t.size()) - 2), (QStringList{CloseFrame, "01 03 00 08 F4"}));
    QVERIFY(rig.log.lines.contains(QStringLiteral("*** Verified %1 bytes").arg(size)));
    QCOMPARE(rig.progress.last(), qMakePair(size, size));
}

void TestMemory::restoreFaults_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error");
    QTest::newRow("a time-out is retried") << QStringList{"no-answer:func=0x2E,sub=2,nth=2"} << 5 << "";
    QTest::newRow("late answers") << QStringList{"late:func=0x2E,sub=2,every=3,delay=1000"} << 5 << "";
    QTest::newRow("a refused chunk") << QStringList{"status:func=0x2E,sub=2,nth=2,status=0x01"} << 5
                                     << "Unexpected Restore-Write response";
    QTest::newRow("write answer too long") << QStringList{"wrong-length:func=0x2E,sub=2,nth=1"} << 5
                                           << "Unexpected Restore-Write response";
    // As with a backup, -1 fails without a planted failure. The message is that of the write step,
    // so the steps before it have gone through.
    QTest::newRow("negative retries") << QStringList{} << -1 << "Unexpected Restore-Write response";
    QTest::newRow("close refused") << QStringList{"status:func=0x2E,sub=3,status=0x01"} << 5
                                   << "Unexpected Restore-Close response";
    QTest::newRow("defaults callback too long") << QStringList{"wrong-length:func=0x42"} << 5
                                                << "Unexpected Restore-Defaults response";
    QTest::newRow("no defaults callback") << QStringList{"no-answer:func=0x42"} << 5 << TimedOut;
    // Without nth this meets the first open, the one that asks for the memory size, hence the same
    // message as for a backup.
    QTest::newRow("open refused") << QStringList{"status:func=0x2E,sub=0,status=0x01"} << 5
                                  << "Cannot open device for backup!";
}

void TestMemory::restoreFaults()
{
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(200));
    rig.retries = retries;
    addFailures(rig, failures);
    const QByteArray image = Profile::pattern(200, 5);
    RestartWatch restart(rig);
    QCOMPARE(failureText([&] { RestoreMemory(*rig.link, rig.hooks, image); }), error);
    // A failed restore must not ask for a restart, wherever it stopped; a successful one must.
    QCOMPARE(restartSent(rig), error.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(restart.restarted());
        QCOMPARE(rig.sim->nvm(), image);
    }
}

// Writes go out in order, so nth=3 is the chunk at offset 80 = 0x50. The repeated write is the
// sixth, which the failure no longer touches, whereas without nth each write is spoiled and the
// repeats run out at offset 0.
void TestMemory::restoreIsReadBack_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("readBack");
    QTest::addColumn<QString>("error");
    for (const char *t : {"tcp", "pty"}) {
        QTest::addRow("%s: a byte kept wrong once is written again", t)
            << t << "kept-wrong:func=0x2E,sub=2,nth=3" << true << "";
        QTest::addRow("%s: a byte always kept wrong fails", t)
            << t << "kept-wrong:func=0x2E,sub=2" << true << "Restore verification failed at offset 0x0000";
    }
    // Without the read-back the confirmed writes are all there is to go by.
    QTest::newRow("tcp: not read back, the wrong byte stays") << "tcp" << "kept-wrong:func=0x2E,sub=2,nth=3" << false << "";
    QTest::newRow("tcp: a read answer too short") << "tcp" << "wrong-length:func=0x2E,sub=1,delta=-1" << true
                                                  << "Unexpected Restore-Read response";
}

// The controller confirms every write; only reading the memory back shows
// what it kept.
void TestMemory::restoreIsReadBack()
{
    QFETCH(QString, transport);
    QFETCH(QString, failure);
    QFETCH(bool, readBack);
    QFETCH(QString, error);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport, memoryProfile(200));
    rig.retries = 2;
    addFailures(rig, {failure});
    const QByteArray image = Profile::pattern(200, 5);
    bool verifying = false;
    rig.hooks.verifying = [&] { verifying = true; };
    RestartWatch restart(rig);
    // The fourth argument turns the read-back on or off. The other tests leave it out and get the
    // read-back.
    QCOMPARE(failureText([&] { RestoreMemory(*rig.link, rig.hooks, image, readBack); }), error);
    // The hook tells that checking begins, not that it succeeded, so it is also expected in the
    // rows that end in an error.
    QCOMPARE(verifying, readBack);
    QCOMPARE(rig.log.lines.contains(QStringLiteral("*** Verified 200 bytes")), readBack && error.isEmpty());
    const QList<QByteArray> t = rig.sim->transcript();
    // The first two frames are skipped because they are the size query, which has a close of its
    // own. An answered version request then shows that the link still works.
    if (!error.isEmpty()) {
        // Like any failed restore: neither close nor restart, and the link stays up.
        QVERIFY(!t.mid(2).contains(BuildFrame(0x2E, QByteArray(1, char(nvm::OpClose)))));
        QVERIFY(!restartSent(rig));
        if (error.startsWith(QLatin1String("Restore verification")))
            QVERIFY(rig.log.lines.contains(QStringLiteral("*** Read back differs at 0x0000, writing again")));
        QCOMPARE(rig.exchange(func::GetVersion).size(), 14);
        return;
    }
    QVERIFY(restart.restarted());
    if (readBack) {
        QCOMPARE(rig.sim->nvm(), image);
        // The third chunk (offset 80) was written a second time, and read twice.
        QVERIFY(rig.log.lines.contains(QStringLiteral("*** Read back differs at 0x0050, writing again")));
        QCOMPARE(t.count(BuildFrame(0x2E, QByteArray::fromHex("02280050") + image.mid(80, 40))), 2);
        QCOMPARE(t.count(BuildFrame(0x2E, QByteArray::fromHex("01280050"))), 2);
    } else {
        QVERIFY(rig.sim->nvm() != image);
        // The planted failure inverts the first byte of the chunk. Seeing exactly that value shows
        // that the difference comes from it and not from a chunk left unwritten.
        QCOMPARE(rig.sim->nvm()[80], char(~quint8(image[80])));
    }
}

// Too small is refused like too large: the image must have exactly the 16384 bytes that the
// controller reports.
void TestMemory::restoreRefusesAnImageOfAnotherSize_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("smaller") << 100;
    QTest::newRow("larger") << 20000;
}

// Nothing may change, above all no factory reset, when the image cannot fit.
void TestMemory::restoreRefusesAnImageOfAnotherSize()
{
    QFETCH(int, size);
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(16384));
    const QByteArray before = rig.sim->nvm();
    const Failed failed = failureOf([&] { RestoreMemory(*rig.link, rig.hooks, Profile::pattern(size, 4)); });
    QCOMPARE(failed.message, QStringLiteral("The backup holds %1 bytes, but the controller's memory holds 16384 bytes. "
                                            "Nothing was changed.")
                                 .arg(size));
    // The controller's answer rules the image out, not the file itself.
    QVERIFY(failed.kind == ErrorKind::Protocol);
    // Just the size query went out. The defaults request, 01 04 00 42 42 FB, would have been the
    // next frame and would have erased the memory.
    QCOMPARE(rig.frames(), (QStringList{OpenFrame, CloseFrame}));
    QCOMPARE(rig.sim->nvm(), before);
    // Nothing more goes out after the refusal: the next frame is the next request.
    QCOMPARE(rig.exchange(func::GetVersion).size(), 14);
    QCOMPARE(rig.frames(2), QStringList{"01 03 00 15 E9"});
}

void TestMemory::readBackupFileRefuses_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("message"); // "%1" stands for the path; empty: the system's text
    const QString notRegular = QStringLiteral("Not a regular file: %1");
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO") << "fifo" << notRegular;
    QTest::newRow("/dev/zero") << "/dev/zero" << notRegular;
#endif
    QTest::newRow("directory") << "directory" << notRegular;
    QTest::newRow("65536 bytes") << "65536" << "Restore size cannot exceed 65535 bytes!";
    // No branch of the test creates anything for this row, so the path names a file that does not
    // exist. The system's wording varies, so the test asks only for some message.
    QTest::newRow("missing") << "missing" << "";
}

// Refused at once: a FIFO without a writer would block the open, a device
// would never end.
void TestMemory::readBackupFileRefuses()
{
    QFETCH(QString, what);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("backup.zwb"));
    if (what == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else if (what == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("backup.zwb")));
    else if (what == QLatin1String("65536"))
        writeFile(path, QByteArray(65536, 'x'));
    else if (what.startsWith(QLatin1Char('/')))
        path = what;
    const Failed failed = failureOf([&] { ReadBackupFile(path); });
    // arg() is applied only where there is a %1, since Qt prints a warning when the marker is
    // missing.
    if (message.isEmpty())
        QVERIFY(!failed.message.isEmpty());
    else
        QCOMPARE(failed.message, message.contains(QLatin1String("%1")) ? message.arg(path) : message);
    // Failed starts out as Protocol, so File can only come from an Error that was thrown.
    QVERIFY(failed.kind == ErrorKind::File);
}

// Covers both ends of the accepted range: 65535 bytes are read in full, and an empty file is read
// without an error. It is RestoreMemory that refuses the empty image, before it even asks for the
// memory size.
void TestMemory::emptyImageSendsNothing()
{
    QTemporaryDir dir;
    QCOMPARE(ReadBackupFile(writeFile(dir.filePath(QStringLiteral("largest.zwb")), QByteArray(65535, 'x'))).size(),
             65535);
    const QByteArray empty = ReadBackupFile(writeFile(dir.filePath(QStringLiteral("empty.zwb")), {}));
    QVERIFY(empty.isEmpty());
    LinkRig rig(QStringLiteral("tcp"), memoryProfile(100));
    QCOMPARE(failureText([&] { RestoreMemory(*rig.link, rig.hooks, empty); }),
             QStringLiteral("Restore size cannot be zero!"));
    // The first frame the controller sees is the one sent after the refusal.
    QCOMPARE(rig.exchange(func::GetVersion).size(), 14);
    QCOMPARE(rig.frames(), QStringList{"01 03 00 15 E9"});
}

void TestMemory::reset()
{
    SKIP_WITHOUT_PTY(QStringLiteral("pty"));
    LinkRig rig(QStringLiteral("pty"), memoryProfile(100));
    RestartWatch restart(rig);
    ResetController(*rig.link, rig.hooks);
    QVERIFY(restart.restarted());
    QCOMPARE(rig.frames(), (QStringList{"01 04 00 42 42 FB", "01 03 00 08 F4"}));
    // After the reset the simulated memory holds FF throughout, which is why a restore must rule
    // out a wrong image before it sends the defaults request.
    QCOMPARE(rig.sim->nvm(), QByteArray(100, char(0xFF)));

    // A response of function 0x42 is no callback.
    LinkRig wrong(QStringLiteral("tcp"), memoryProfile(100));
    wrong.sim->addFailure(Failure::parse(QStringLiteral("wrong-length:func=0x42,delta=1")));
    QCOMPARE(failureText([&] { ResetController(*wrong.link, wrong.hooks); }),
             QStringLiteral("Unexpected Restore-Defaults response"));
    // The restart waits for a valid answer to the defaults request; with a wrong one the first
    // frame is also the last.
    QCOMPARE(wrong.frames(), QStringList{"01 04 00 42 42 FB"});
}

// Provides main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMemory)
#include "tst_memory.moc"
