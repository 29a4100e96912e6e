/*
 * Runs firmware and bootloader installs over a link against a simulated controller, and checks
 * both the frames sent and the memory they fill. An install cuts the image into 32-byte writes,
 * then writes a two-byte marker just below it, then asks the controller to flash. Rig joins link,
 * simulator and install hooks; settledTranscript() returns the frames the simulator received, for
 * comparison with frames written out by hand. Injected failures are numbered by write, so they
 * depend on the image size and on earlier resends. The last test follows the whole path from a
 * file to the controller.
 */
#include "controller.h"
#include "failure.h"
#include "image.h"
#include "link/error.h"
#include "link/frame.h"
#include "link/link.h"
#include "link/protocol.h"
#include "simrig.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "upgrade/imagefile.h"
#include "upgrade/install.h"
#include "upgrade/updates.h"
#include "upgrade/upgrade.h"

#include <QtTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// The shared rig with the hooks the window would give an install.
struct Rig : LinkRig {
    InstallHooks installHooks;
    // Read through a hook at the time of the call, so a test can still change it after
    // construction; version works the same way.
    bool simulate = false;
    std::optional<FirmwareVersion> version = FirmwareVersion{5, 23};
    QList<QByteArray> loggedFrames;
    int restarting = 0;
    int flashing = 0;

    // The hooks hold the address of this Rig, so it must stay where it was built.
    explicit Rig(const QString &transport = QStringLiteral("tcp"), Profile profile = Profile::defaults())
        : LinkRig(transport, std::move(profile))
    {
        // Set before hooks is assigned to installHooks.operation, which takes them as they are at
        // that moment; the other way round restarts would not be counted.
        hooks.restarting = [this] { ++restarting; };
        installHooks.operation = hooks;
        installHooks.simulating = [this] { return simulate; };
        // As the debug console's WriteBytes shows it.
        installHooks.logFrame = [this](const QByteArray &frame) {
            // Kept twice: as raw bytes to compare with the wire, and as a log line in the form
            // simulationSendsNothing() expects.
            loggedFrames.append(frame);
            log.lines.append(DumpLine(TxPrefix, frame));
        };
        installHooks.firmwareVersion = [this] { return version; };
        installHooks.flashing = [this] { ++flashing; };
    }

    // The start goes unused for a bootloader, whose place is fixed at 0x3000. A firmware also gets
    // the size of the external memory, the end it must not pass.
    void install(bool bootloader, const QByteArray &image, int start)
    {
        if (bootloader)
            InstallBootloaderImage(*link, installHooks, image);
        else
            InstallFirmwareImage(*link, installHooks, image, start, sim->externalNvm().size());
    }

    // One exchange after the install: every frame the install sent has
    // reached the simulator before its answer comes back.
    QList<QByteArray> settledTranscript()
    {
        const int before = int(sim->transcript().size());
        link->SendRequest(func::GetVersion);
        link->WaitForPacket(func::GetVersion, false);
        QList<QByteArray> t = sim->transcript();
        // Exactly one frame, the GetVersion, may have been added since the count. A larger
        // difference means that frames of the install were still on their way when it was taken.
        if (t.size() != before + 1 || t.last() != BuildFrame(func::GetVersion))
            qWarning("transcript did not settle");
        // The extra request is taken off again, so the caller sees what was sent before it, from
        // the start of the simulator on.
        t.removeLast();
        return t;
    }
};

// Upper case with single spaces, the form of the frames written out in this file.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Empty when the operation succeeds, so one QCOMPARE covers both success and the exact message.
QString failureText(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

// The 0x2B frames of a transcript.
QList<QByteArray> writeFrames(const QList<QByteArray> &transcript)
{
    QList<QByteArray> writes;
    // Byte 3 is FUNC, behind SOF, LEN and TYPE; a shorter frame is passed over before it is read.
    for (const QByteArray &f : transcript)
        if (f.size() > 3 && quint8(f[3]) == func::NvmExtWriteLongBuffer)
            writes << f;
    return writes;
}

// Whether a write to this address went out.
bool wroteTo(const QList<QByteArray> &transcript, int address)
{
    // The address is in bytes 4 to 6, high byte first, and the length in bytes 7 and 8, so nine
    // bytes must be there. 02 00 20 reads as 0x20020.
    for (const QByteArray &f : writeFrames(transcript))
        if (f.size() >= 9 && ReadBe(f, 4, 3) == address)
            return true;
    return false;
}

void writeFileOrFail(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

const QString TimedOut = QStringLiteral("Waiting for response timed out");
const QString ErTimedOut = QStringLiteral("*** ER: ") + TimedOut;

// The frames below are written out by hand: SOF, LEN, TYPE, FUNC, payload, CHK.
const QString FirmwareMarkerHigh = QStringLiteral("01 0A 00 2B 01 FF FE 00 02 00 01 DD");
// LEN 0x0A counts the ten bytes behind it. The address 0x0077FE is two below the start 0x7800, the
// length is 00 02 and the data 00 01. The other markers lie at 0x20000 - 2 and 0x3000 - 2 in the
// same way.
const QString FirmwareMarkerLow = QStringLiteral("01 0A 00 2B 00 77 FE 00 02 00 01 54");
const QString BootloaderMarker = QStringLiteral("01 0A 00 2B 00 2F FE 00 02 00 00 0D");
// CHK is 0xFF XORed with LEN, TYPE, FUNC and payload: FF ^ 03 ^ 00 ^ 08 = F4. A frame changed by
// hand needs a new one.
const QString SoftResetFrame = QStringLiteral("01 03 00 08 F4");
const QString BootloaderFlashFrame = QStringLiteral("01 04 00 F4 06 09");

using Version = std::optional<FirmwareVersion>;

Version v(int major, int minor)
{
    return FirmwareVersion{quint8(major), quint8(minor)};
}

} // namespace

// Lets the type be a column of a test table. The macro specialises a Qt template and so has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Version)

class TestInstall : public QObject {
    Q_OBJECT
private slots:
    void imageLandsInTheExternalMemory_data();
    void imageLandsInTheExternalMemory();
    void nothingToWrite_data();
    void nothingToWrite();
    void simulationSendsNothing_data();
    void simulationSendsNothing();
    void failures_data();
    void failures();
    void everyAnswerAccountedFor_data();
    void everyAnswerAccountedFor();
    void onlyWhatFitsReachesTheController_data();
    void onlyWhatFitsReachesTheController();
};

// For 33 bytes the first frame has LEN 0x28 = 8 + 32, address 02 00 00 and length 00 20. The one
// byte left is sent as two, so the second frame has length 00 02 at address 02 00 20.
void TestInstall::imageLandsInTheExternalMemory_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("crc");         // firmware: the start follows from these two
    QTest::addColumn<Version>("version");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("heads"); // the first chunk frames up to their length field
    QTest::addColumn<QStringList>("tail");  // marker and flash, whole

    const QStringList high{FirmwareMarkerHigh, SoftResetFrame};
    const QStringList low{FirmwareMarkerLow, SoftResetFrame};
    const QStringList boot{BootloaderMarker, BootloaderFlashFrame};
    // The two basic cases run over both transports and expect the same frames from each.
    for (const char *t : {"tcp", "pty"}) {
        QTest::addRow("%s firmware 33 bytes: a padded 2-byte chunk", t)
            << t << false << 35498 << v(5, 23) << 33 << 0x20000
            << QStringList{"01 28 00 2B 02 00 00 00 20", "01 0A 00 2B 02 00 20 00 02"} << high;
        QTest::addRow("%s bootloader 33 bytes", t)
            << t << true << 0 << v(5, 23) << 33 << 0x3000
            << QStringList{"01 28 00 2B 00 30 00 00 20", "01 0A 00 2B 00 30 20 00 02"} << boot;
    }
    // 31 is an odd length too, yet it goes out as it is, with LEN 0x27 = 8 + 31. Only a last chunk
    // of a single byte gets a pad.
    QTest::newRow("firmware 31 bytes: no pad") << "tcp" << false << 35498 << v(5, 8) << 31 << 0x20000
                                               << QStringList{"01 27 00 2B 02 00 00 00 1F"} << high;
    // At 0x7800 the first 6144 bytes of the image are left out, and its byte 6144 lands on the
    // start address, so 33 bytes remain.
    QTest::newRow("firmware 0x7800 skips 6144 bytes") << "tcp" << false << 48059 << v(5, 8) << 6144 + 33 << 0x7800
        << QStringList{"01 28 00 2B 00 78 00 00 20", "01 0A 00 2B 00 78 20 00 02"} << low;
    QTest::newRow("firmware 0x7800, one byte left") << "pty" << false << 12345 << v(5, 7) << 6145 << 0x7800
                                                    << QStringList{"01 0A 00 2B 00 78 00 00 02"} << low;
    // CRC 48059 led to 0x7800 at version 5.8 above, but does not at 5.23: the version alone can
    // move the start.
    QTest::newRow("firmware 5.23 above 5.22: 0x20000") << "tcp" << false << 48059 << v(5, 23) << 100 << 0x20000
        << QStringList{"01 28 00 2B 02 00 00 00 20", "01 28 00 2B 02 00 20 00 20"} << high;
    // The reverse: with CRC 29304 even version 5.7 gets 0x20000.
    QTest::newRow("firmware listed bootloader at 5.7: 0x20000") << "tcp" << false << 29304 << v(5, 7) << 64 << 0x20000
        << QStringList{"01 28 00 2B 02 00 00 00 20", "01 28 00 2B 02 00 20 00 20"} << high;
    // 512 full chunks. Only the first is written out here; the loop in the test checks the
    // addresses and lengths of them all.
    QTest::newRow("firmware 16 KiB") << "pty" << false << 35498 << v(5, 23) << 16384 << 0x20000
                                     << QStringList{"01 28 00 2B 02 00 00 00 20"} << high;
    QTest::newRow("bootloader 4 KiB + 1") << "tcp" << true << 0 << v(5, 7) << 4097 << 0x3000
                                          << QStringList{"01 28 00 2B 00 30 00 00 20"} << boot;
}

void TestInstall::imageLandsInTheExternalMemory()
{
    QFETCH(QString, transport);
    QFETCH(bool, bootloader);
    QFETCH(int, crc);
    QFETCH(Version, version);
    QFETCH(int, size);
    QFETCH(int, start);
    QFETCH(QStringList, heads);
    QFETCH(QStringList, tail);

    SKIP_WITHOUT_PTY(transport);
    Rig rig(transport);
    rig.version = version;
    const QByteArray image = bootloader ? BootloaderImage(size, 0xBEEF, 3) : FirmwareImage(size, 5, 24, 3);
    // Holds the table's start against the one derived from CRC and version, so that a row cannot
    // test a pair that leads elsewhere.
    if (!bootloader)
        QCOMPARE(FirmwareStartAddress(quint16(crc), version), start);
    // Both spies have to exist before the install, or a signal sent while it runs would be missed.
    QSignalSpy firmwareFlashed(rig.sim.get(), &Controller::firmwareFlashed);
    QSignalSpy bootloaderFlashed(rig.sim.get(), &Controller::bootloaderFlashed);

    rig.install(bootloader, image, start);

    const QList<QByteArray> t = rig.settledTranscript();
    const int skipped = start == 0x7800 ? 6144 : 0;
    const QByteArray written = image.mid(skipped);
    // Rounded up: 33 bytes make 2 chunks, 31 make 1 and 4097 make 129.
    const int chunks = int(written.size() + 31) / 32;
    // Two frames follow the chunks: the marker and the flash request.
    QCOMPARE(t.size(), chunks + 2);
    for (int i = 0; i < heads.size(); ++i)
        QCOMPARE(hex(t[i].left(9)), heads[i]);
    QCOMPARE((QStringList{hex(t[chunks]), hex(t[chunks + 1])}), tail);

    // The data of the chunks, in order, is the image from the start on; a
    // lone last byte goes out with the pad byte.
    QByteArray sent;
    for (int i = 0; i < chunks; ++i) {
        QCOMPARE(ReadBe(t[i], 4, 3), start + 32 * i);
        const int n = ReadBe(t[i], 7, 2);
        // Nine bytes stand before the data and one CHK behind it.
        QCOMPARE(int(t[i].size()), 10 + n);
        sent += t[i].mid(9, n);
    }
    // One byte left after the full chunks, as with 33, 4097 or 6145 - 6144.
    const bool padded = written.size() % 32 == 1;
    QCOMPARE(sent, padded ? written + QByteArray(1, char(0xFF)) : written);
    // Compares the image's own length only; a pad byte lies behind it.
    QCOMPARE(rig.sim->externalNvm().mid(start, written.size()), written);

    // The total is what gets written, without the 6144 bytes left out at 0x7800. One report comes
    // before the first chunk and one after each, hence chunks + 1 below.
    QCOMPARE(rig.progress.first(), qMakePair(0, int(written.size())));
    QCOMPARE(rig.progress.last(), qMakePair(int(written.size()), int(written.size())));
    QCOMPARE(rig.progress.size(), chunks + 1);
    QCOMPARE(rig.flashing, 1);
    QCOMPARE(rig.restarting, 1);
    QVERIFY(rig.retryLines().isEmpty());

    // After the restart the controller runs what the image declares.
    if (bootloader) {
        QCOMPARE(bootloaderFlashed.count(), 1);
        QCOMPARE(rig.sim->profile().bootloaderCrc, quint16(0xBEEF));
    } else {
        // Waited for, unlike the bootloader's signal, which is there when the install returns: the
        // controller may still be restarting after the soft reset.
        QTRY_COMPARE(firmwareFlashed.count(), 1);
        QCOMPARE(firmwareFlashed.first().first().toInt(), start);
        // The low start leaves out the trailer of an image that short: the version stays.
        const bool declared = written.size() >= TrailerSize;
        QCOMPARE(rig.sim->profile().firmwareMajor, quint8(5));
        // The major version is 5 before and after, so the minor one tells them apart: 24 from the
        // image, 23 from the profile.
        QCOMPARE(rig.sim->profile().firmwareMinor, quint8(declared ? 24 : 23));
    }
}

// The 0x7800 rows do hold data, but the first 6144 bytes are not written there, so of 6144 or 100
// bytes nothing is left.
void TestInstall::nothingToWrite_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");
    QTest::newRow("empty firmware") << false << 0 << 0x20000;
    QTest::newRow("empty bootloader") << true << 0 << 0x3000;
    QTest::newRow("0x7800, 6144 bytes") << false << 6144 << 0x7800;
    QTest::newRow("0x7800, 100 bytes") << false << 100 << 0x7800;
}

void TestInstall::nothingToWrite()
{
    QFETCH(bool, bootloader);
    QFETCH(int, size);
    QFETCH(int, start);
    Rig rig;
    const QByteArray nvm = rig.sim->externalNvm();
    QSignalSpy sent(rig.link.get(), &Link::requestSent);
    QCOMPARE(failureText([&] { rig.install(bootloader, QByteArray(size, 'x'), start); }),
             QStringLiteral("Install size cannot be zero!"));
    // Counted before settledTranscript(), which sends a request of its own.
    QCOMPARE(sent.count(), 0);
    QVERIFY(rig.settledTranscript().isEmpty());
    QCOMPARE(rig.sim->externalNvm(), nvm);
    QCOMPARE(rig.flashing, 0);
}

void TestInstall::simulationSendsNothing_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("start");
    QTest::newRow("firmware 33 bytes") << false << 33 << 0x20000;
    QTest::newRow("firmware 0x7800") << false << 6144 + 65 << 0x7800;
    QTest::newRow("bootloader 97 bytes") << true << 97 << 0x3000;
}

// Runs the same image twice, simulated and for real on a second rig, and demands the same frames
// from both.
void TestInstall::simulationSendsNothing()
{
    QFETCH(bool, bootloader);
    QFETCH(int, size);
    QFETCH(int, start);
    // A firmware image serves the bootloader row too, as only the bytes matter when the two runs
    // are compared.
    const QByteArray image = FirmwareImage(size, 5, 30, 8);

    Rig rig;
    rig.simulate = true;
    QSignalSpy sent(rig.link.get(), &Link::requestSent);
    const QByteArray nvm = rig.sim->externalNvm();
    rig.install(bootloader, image, start);
    // Copied now, because settledTranscript() sends a request whose own lines could join the log.
    const QStringList logged = rig.log.lines;
    QCOMPARE(sent.count(), 0);
    QVERIFY(rig.settledTranscript().isEmpty());
    QCOMPARE(rig.sim->externalNvm(), nvm);
    QCOMPARE(rig.restarting, 0); // the wait after the flash is skipped
    // The flashing hook is called in a simulation too; only the wait for the restart falls away.
    QCOMPARE(rig.flashing, 1);
    QCOMPARE(rig.progress.last().first, rig.progress.last().second);

    // The log shows exactly the frames a real install sends, in order.
    Rig real;
    real.install(bootloader, image, start);
    const QList<QByteArray> wire = real.settledTranscript();
    QCOMPARE(rig.loggedFrames, wire);
    QStringList tx;
    for (const QByteArray &f : wire)
        tx << DumpLine(TxPrefix, f);
    // The filter leaves out whatever was logged besides sent frames, so the lines must match in
    // number and order.
    QCOMPARE(logged.filter(QRegularExpression(QStringLiteral("^>>> TX: "))), tx);
    QVERIFY(logged.filter(QRegularExpression(QStringLiteral("^\\*\\*\\*"))).isEmpty());
}

// nth counts the 0x2B writes from 1, resends included. Where marker is false the install has to
// stop before the marker, and so before the flash request as well.
void TestInstall::failures_data()
{
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<Version>("version");
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error");       // empty: the install succeeds
    QTest::addColumn<bool>("marker");         // the marker was sent
    QTest::addColumn<QStringList>("stars");   // the "***" lines

    // 100 bytes: chunks at +0, +32, +64 and 4 bytes at +96; the marker is the fifth write.
    const QStringList none;
    // Two retries make three attempts: time-out, Retry 1, time-out, Retry 2, time-out, Abort.
    QStringList runOut{ErTimedOut};
    for (int i = 1; i <= 2; ++i)
        runOut << QStringLiteral("*** Retry %1...").arg(i) << ErTimedOut;
    runOut << "*** Abort!";

    // The second write is at position 32, and 131104 is 0x20000 + 32. A refusal is an answer, so
    // none of the 5 retries is used.
    QTest::newRow("firmware chunk refused")
        << false << v(5, 23) << QStringList{"status:func=0x2B,nth=2,status=0"} << 5
        << "Write failed at position 32 with size 32 on target 131104" << false << none;
    // Three full chunks leave 100 - 96 = 4 bytes, and 12384 is 0x3000 + 96.
    QTest::newRow("bootloader last chunk refused")
        << true << v(5, 8) << QStringList{"status:func=0x2B,nth=4,status=0xFF"} << 5
        << "Write failed at position 96 with size 4 on target 12384" << false << none;
    QTest::newRow("write answer a byte long")
        << false << v(5, 23) << QStringList{"wrong-length:func=0x2B,nth=1,delta=1"} << 5
        << "Unexpected Install-Write response" << false << none;
    QTest::newRow("write answer a byte short")
        << true << v(5, 8) << QStringList{"wrong-length:func=0x2B,nth=3,delta=-1"} << 5
        << "Unexpected Install-Write response" << false << none;
    // No attempt is made at all, and the missing answer is reported as an unexpected one.
    QTest::newRow("negative retries: nothing sent")
        << false << v(5, 23) << QStringList{} << -1 << "Unexpected Install-Write response" << false << none;
    QTest::newRow("retries 0: one attempt")
        << false << v(5, 23) << QStringList{"no-answer:func=0x2B,nth=2"} << 0 << TimedOut << false
        << QStringList{ErTimedOut, "*** Abort!"};
    // Writes 2, 3 and 4 are the same chunk: its first attempt and two resends.
    QTest::newRow("retries run out")
        << true << v(5, 8)
        << QStringList{"no-answer:func=0x2B,nth=2", "no-answer:func=0x2B,nth=3", "no-answer:func=0x2B,nth=4"} << 2
        << TimedOut << false << runOut;
    QTest::newRow("a time-out is retried")
        << false << v(5, 23) << QStringList{"no-answer:func=0x2B,nth=3"} << 5 << "" << true
        << QStringList{ErTimedOut, "*** Retry 1..."};
    // To the install a NAK looks like silence: the log shows a time-out and then a retry.
    QTest::newRow("a NAK is retried")
        << true << v(5, 8) << QStringList{"nak:func=0x2B,nth=2"} << 5 << "" << true
        << QStringList{ErTimedOut, "*** Retry 1..."};
    // The frame is sent again without a time-out and without using up a retry, so no "***" line
    // appears.
    QTest::newRow("CAN: the resend answers")
        << false << v(5, 23) << QStringList{"can:func=0x2B,nth=2"} << 5 << "" << true << none;
    QTest::newRow("firmware marker refused")
        << false << v(5, 23) << QStringList{"status:func=0x2B,nth=5,status=0"} << 5 << "Write failed for Install-Finish"
        << true << none;
    QTest::newRow("firmware marker answer too long")
        << false << v(5, 23) << QStringList{"wrong-length:func=0x2B,nth=5,delta=1"} << 5
        << "Unexpected Install-Finish response" << true << none;
    // The marker gets a single attempt: its time-out ends the install although 5 retries are
    // allowed.
    QTest::newRow("firmware marker not answered")
        << false << v(5, 23) << QStringList{"no-answer:func=0x2B,nth=5"} << 5 << TimedOut << true << none;
    QTest::newRow("bootloader 5.8 marker refused")
        << true << v(5, 8) << QStringList{"status:func=0x2B,nth=5,status=0"} << 5 << "Write failed for Install-Finish"
        << true << none;
    // At 5.7 the status in a bootloader's marker answer is not judged, so the install goes on to
    // flash. The length of that answer still is, as the next row shows.
    QTest::newRow("bootloader 5.7 marker refused: not tested")
        << true << v(5, 7) << QStringList{"status:func=0x2B,nth=5,status=0"} << 5 << "" << true << none;
    QTest::newRow("bootloader 5.7 marker answer too short")
        << true << v(5, 7) << QStringList{"wrong-length:func=0x2B,nth=5,delta=-1"} << 5
        << "Unexpected Install-Finish response" << true << none;
    QTest::newRow("bootloader 5.8 flash answer too long")
        << true << v(5, 8) << QStringList{"wrong-length:func=0xF4,delta=1"} << 5 << "Unexpected Install-Flash response"
        << true << none;
    QTest::newRow("bootloader 5.8 flash answer too short")
        << true << v(5, 8) << QStringList{"wrong-length:func=0xF4,delta=-1"} << 5 << "Unexpected Install-Flash response"
        << true << none;
    // At 5.8 the flash answer must have its exact length; at 5.7 a wrong length passes, but no
    // answer at all is still a time-out.
    QTest::newRow("bootloader 5.7 flash answer of any length")
        << true << v(5, 7) << QStringList{"wrong-length:func=0xF4,delta=2"} << 5 << "" << true << none;
    QTest::newRow("bootloader 5.7 flash not answered")
        << true << v(5, 7) << QStringList{"no-answer:func=0xF4"} << 5 << TimedOut << true << none;
}

void TestInstall::failures()
{
    QFETCH(bool, bootloader);
    QFETCH(Version, version);
    QFETCH(QStringList, failures);
    QFETCH(int, retries);
    QFETCH(QString, error);
    QFETCH(bool, marker);
    QFETCH(QStringList, stars);

    Rig rig;
    rig.version = version;
    rig.retries = retries;
    for (const QString &f : failures)
        rig.sim->addFailure(Failure::parse(f));
    const int start = bootloader ? 0x3000 : 0x20000;
    const QByteArray image = bootloader ? BootloaderImage(100, 0x1234, 5) : FirmwareImage(100, 5, 30, 5);

    QCOMPARE(failureText([&] { rig.install(bootloader, image, start); }), error);
    const QList<QByteArray> t = rig.settledTranscript();
    // The marker's address is two below the start: 0x1FFFE for a firmware, 0x2FFE for a
    // bootloader.
    QCOMPARE(wroteTo(t, start - 2), marker);
    const QString flash = bootloader ? BootloaderFlashFrame : SoftResetFrame;
    // A failed install never asks the controller to flash; after a flash
    // answer that fails its test, the request has of course gone out.
    const bool flashSent = error.isEmpty() || error == QLatin1String("Unexpected Install-Flash response") ||
                           (bootloader && error == TimedOut && marker);
    // isEmpty() comes first because last() needs an element, and with negative retries nothing was
    // sent.
    QCOMPARE(!t.isEmpty() && hex(t.last()) == flash, flashSent);
    // The restart is reported on success only; even a failure in the flash answer ends the install
    // before it.
    QCOMPARE(rig.restarting, error.isEmpty() ? 1 : 0);
    QCOMPARE(rig.retryLines(), stars);
    // The marker goes out after the last chunk, so once it was sent the whole image must be in
    // memory, even if the marker itself failed.
    if (error.isEmpty() || marker)
        QCOMPARE(rig.sim->externalNvm().mid(start, image.size()), image);
    if (retries < 0)
        QVERIFY(t.isEmpty());
}

// The wait for an answer in the tests below: long enough that the answers
// timed against it keep their order on a loaded machine.
constexpr int AccountWaitMs = 1000;

// In the rows with slowMarker the last chunk is sent again after 1000 ms and confirmed, and the
// marker goes out. The late confirmation comes at 1500 ms, the marker's own answer at about 1800.
// An install that took the first answer to arrive for the marker's would miss the refusal.
void TestInstall::everyAnswerAccountedFor_data()
{
    // An answer 1.5 waits late: its attempt has timed out and been retried,
    // and it arrives well within the wait after the retry.
    auto lateAt = [](int nth) {
        return QStringLiteral("late:func=0x2B,nth=%1,delay=%2").arg(nth).arg(AccountWaitMs * 3 / 2);
    };
    // The marker's own answer, in time, yet after the late one before it.
    const QString slowMarker = QStringLiteral("late:func=0x2B,nth=6,delay=%1").arg(AccountWaitMs * 4 / 5);
    QTest::addColumn<bool>("bootloader");
    QTest::addColumn<QStringList>("failures");
    // Chunks count from 0 here, nth from 1 and with resends: chunk 1 is write 2, its resend write
    // 3, so chunk 2 is write 4. After one resend the marker is write 6.
    QTest::addColumn<int>("retried"); // the chunk whose frame went out twice
    QTest::addColumn<QString>("error"); // a pattern; empty: the install succeeds
    QTest::addColumn<bool>("marker");

    // 100 bytes: four chunks; the marker is the write after the last chunk's attempts.
    QTest::newRow("a late refusal after a confirmed retry")
        << false << QStringList{lateAt(2), "status:func=0x2B,nth=2,status=0"} << 1 << "^Write failed" << false;
    // The refusal comes in when the resend has already been confirmed and only the marker is left
    // to send. It still has to stop the install.
    QTest::newRow("a late refusal of the last chunk")
        << true << QStringList{lateAt(4), "status:func=0x2B,nth=4,status=0"} << 3 << "^Write failed" << false;
    // The late confirmation of chunk 1 must not stand in for chunk 2, whose first attempt is NAK'd.
    QTest::newRow("a duplicate confirmation, then a NAK")
        << false << QStringList{lateAt(2), "nak:func=0x2B,nth=4"} << 2 << "" << true;
    // The same, the duplicate coming after the wait that follows the retry.
    QTest::newRow("a duplicate confirmation two waits late, then a NAK")
        << false << QStringList{QStringLiteral("late:func=0x2B,nth=2,delay=%1").arg(AccountWaitMs * 5 / 2),
                                "nak:func=0x2B,nth=4"}
        << 2 << "" << true;
    QTest::newRow("a duplicate confirmation, then a NAK, bootloader")
        << true << QStringList{lateAt(3), "nak:func=0x2B,nth=5"} << 3 << "" << true;
    // The last chunk's late confirmation must not stand in for the marker's answer.
    QTest::newRow("firmware marker refused after a late confirmation")
        << false << QStringList{lateAt(4), slowMarker, "status:func=0x2B,nth=6,status=0"} << 3
        << "^Write failed for Install-Finish$" << true;
    QTest::newRow("bootloader marker refused after a late confirmation")
        << true << QStringList{lateAt(4), slowMarker, "status:func=0x2B,nth=6,status=0"} << 3
        << "^Write failed for Install-Finish$" << true;
    QTest::newRow("marker answer too long after a late confirmation")
        << false << QStringList{lateAt(4), slowMarker, "wrong-length:func=0x2B,nth=6,delta=1"} << 3
        << "^Unexpected Install-Finish response$" << true;
    // A late confirmation arrives during the marker's wait. The time-out shows that it was not
    // accepted as the marker's answer.
    QTest::newRow("marker unanswered after a late confirmation")
        << false << QStringList{lateAt(4), "no-answer:func=0x2B,nth=6"} << 3
        << "^Waiting for response timed out$" << true;
}

void TestInstall::everyAnswerAccountedFor()
{
    QFETCH(bool, bootloader);
    QFETCH(QStringList, failures);
    QFETCH(int, retried);
    QFETCH(QString, error);
    QFETCH(bool, marker);

    Rig rig;
    Timing timing = Timing::fast();
    // Only this wait is lengthened; the other timings stay those of Timing::fast().
    timing.waitTimeoutMs = AccountWaitMs;
    rig.link->setTiming(timing);
    // At 5.8 the status of a bootloader's marker is judged. At 5.7 the row with the refused
    // bootloader marker would succeed.
    rig.version = v(5, 8);
    for (const QString &f : failures)
        rig.sim->addFailure(Failure::parse(f));
    const int start = bootloader ? 0x3000 : 0x20000;
    const QByteArray image = bootloader ? BootloaderImage(100, 0x1234, 6) : FirmwareImage(100, 5, 30, 6);

    const QString failure = failureText([&] { rig.install(bootloader, image, start); });
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(QRegularExpression(error).match(failure).hasMatch(), qPrintable(failure));

    const QList<QByteArray> t = rig.settledTranscript();
    const QList<QByteArray> writes = writeFrames(t);
    QCOMPARE(wroteTo(t, start - 2), marker);
    // The chunk's retry went out: its attempt was taken as failed.
    const auto attempts = std::count_if(writes.begin(), writes.end(), [&](const QByteArray &f) {
        // Chunk 1 of a firmware starts at 0x20020, chunk 3 of a bootloader at 0x3060.
        return ReadBe(f, 4, 3) == start + 32 * retried;
    });
    // The first attempt and one resend, with no further one caused by the late answer.
    QCOMPARE(int(attempts), 2);
    QVERIFY(rig.retryLines().contains(ErTimedOut));
    if (error.isEmpty()) {
        QCOMPARE(rig.sim->externalNvm().mid(start, image.size()), image);
        QCOMPARE(rig.restarting, 1);
    } else {
        QCOMPARE(rig.restarting, 0);
    }
}

// writes is the number of chunks plus one marker: 0x3500 bytes from 0x3000 end exactly at 0x6500
// and make 424 + 1. A refused file expects 0. A single last byte is padded, so one byte too many
// from 0x20000 reaches 0x40002 in the message and not 0x40001.
void TestInstall::onlyWhatFitsReachesTheController_data()
{
    QTest::addColumn<QString>("file");   // what the file is; "/..." a path as it is
    QTest::addColumn<QString>("type");   // as --type gives it
    QTest::addColumn<bool>("lowStart");  // a firmware goes to 0x7800, not to 0x20000
    QTest::addColumn<int>("memory");     // the controller's external memory, bytes
    QTest::addColumn<int>("writes");     // 0x2B requests that reached the controller
    QTest::addColumn<QString>("error");  // a pattern; FILE stands for the file's path

    constexpr int kib = 1024;
    const int high = 128 * kib;          // from 0x20000 to the end of 256 KiB
    // 40960 bytes in all: 6144 left out and 34816 from 0x7800 up to 0x10000.
    const int low = 6144 + 64 * kib - 0x7800; // the 6144 bytes not written, then 0x7800 to the end of 64 KiB
    const QString tooLarge = QStringLiteral("^Image too large for the controller's memory: ");
    // The test removes the backup's record, so the content alone has to give it away.
    QTest::newRow("the demo backup net.zwb as firmware")
        << "backup" << "firmware" << false << 256 * kib << 0
        << "^FILE is a backup, not an image: it holds the network E1A2B3C4 of a static controller, SDK 6.8x$";
    // The file itself is a firmware image; the record beside it is reason enough to refuse it.
    QTest::newRow("an image with a backup record beside it")
        << "record" << "firmware" << false << 256 * kib << 0
        << "^FILE is a backup, not an image: its record FILE.json lies beside it$";
#ifdef Q_OS_LINUX
    // The kernel produces this content on reading and reports a size of 0, so a check on the
    // reported size alone would not do.
    QTest::newRow("/proc/version as firmware")
        << "/proc/version" << "firmware" << false << 256 * kib << 0
        << "^/proc/version is no image: the system gives its size as 0 bytes, yet it yields \\d+ ";
#endif
#ifdef Q_OS_UNIX
    // Opening a FIFO for reading waits for a writer, so the kind of file has to be found out
    // first, or the test would hang.
    QTest::newRow("a FIFO") << "fifo" << "firmware" << false << 256 * kib << 0 << "^FILE: not a regular file$";
#endif
    QTest::newRow("64 KiB as a bootloader")
        << "65536" << "bootloader" << false << 256 * kib << 0
        << "^Image too large for the bootloader's place: 65536 bytes from 0x3000 reach 0x13000, past the CRC words at 0x6500$";
    QTest::newRow("a bootloader up to the CRC words")
        << QString::number(0x3500) << "bootloader" << false << 256 * kib << 0x3500 / 32 + 1 << "";
    QTest::newRow("256 KiB of firmware from 0x20000 into 256 KiB")
        << QString::number(256 * kib) << "firmware" << false << 256 * kib << 0
        << tooLarge + "262144 bytes from 0x20000 reach 0x60000, past the end of its external memory at 0x40000$";
    QTest::newRow("firmware from 0x20000 to the end of the memory")
        << QString::number(high) << "firmware" << false << 256 * kib << high / 32 + 1 << "";
    QTest::newRow("firmware from 0x20000 a byte too many")
        << QString::number(high + 1) << "firmware" << false << 256 * kib << 0
        << tooLarge + "131073 bytes from 0x20000 reach 0x40002, past the end of its external memory at 0x40000$";
    QTest::newRow("firmware from 0x7800 to the end of the memory")
        << QString::number(low) << "firmware" << true << 64 * kib << (low - 6144) / 32 + 1 << "";
    // The message counts the 34817 bytes to be written, not the 40961 of the file.
    QTest::newRow("firmware from 0x7800 a byte too many")
        << QString::number(low + 1) << "firmware" << true << 64 * kib << 0
        << tooLarge + "34817 bytes from 0x7800 reach 0x10002, past the end of its external memory at 0x10000$";
    // A memory of a size no code stands for is reported unknown: nothing to check against.
    QTest::newRow("a memory of unknown size")
        << "100" << "firmware" << false << 200 * kib << 0 << "^" + QRegularExpression::escape(ExternalMemoryUnknownMessage) + "$";
}

// The checks a front end runs before it writes, in its order: the file read
// (ReadImageFile), the install prepared (PrepareFileInstall), fitted to the
// controller's memory (FitInstall) and run. Only an image that fits where it
// goes reaches the controller; every refusal writes nothing.
void TestInstall::onlyWhatFitsReachesTheController()
{
    QFETCH(QString, file);
    QFETCH(QString, type);
    QFETCH(bool, lowStart);
    QFETCH(int, memory);
    QFETCH(int, writes);
    QFETCH(QString, error);

    Profile profile = Profile::builtin(QStringLiteral("demo"));
    // The length of this array is the memory the simulated controller has, and so the limit a
    // firmware is fitted to.
    profile.externalNvm = QByteArray(memory, char(0xFF));
    Rig rig(QStringLiteral("tcp"), profile);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("net.zwb"));
    bool isNumber = false;
    // A number in the column asks for a generated image of that many bytes; toInt() fails on words
    // and paths, which the branches below sort out.
    const int size = file.toInt(&isNumber);
    if (isNumber) {
        writeFileOrFail(path, type == QLatin1String("bootloader") ? BootloaderImage(size, 0xBEEF) : FirmwareImage(size, 5, 24));
    } else if (file == QLatin1String("backup")) {
        // As the backup command writes it, its record taken away.
        BackupToFile(*rig.link, rig.hooks, path, false, {});
        QVERIFY(QFile::remove(RecordPath(path)));
    } else if (file == QLatin1String("record")) {
        writeFileOrFail(path, FirmwareImage(4096, 5, 24));
        // An empty object is enough, as the refusal names only the record's presence.
        writeFileOrFail(RecordPath(path), "{}");
    } else if (file == QLatin1String("fifo")) {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else {
        path = file;
    }
    // The transcript runs from the start of the simulator and the backup has used the link too, so
    // only the difference counts below.
    const int before = int(writeFrames(rig.settledTranscript()).size());

    ControllerInfo info;
    info.supported[func::NvmExtWriteLongBuffer] = info.supported[func::BootloaderFlash] = true;
    info.supported[func::NvmGetId] = true;
    // 5.8 with CRC 48059 leads to 0x7800, 5.23 with 35498 to 0x20000; prepared.start is checked
    // against both.
    info.firmwareVersion = lowStart ? v(5, 8) : v(5, 23);
    info.bootloaderCrc = lowStart ? 48059 : 35498;
    // The install asks its hook for the version, which has to agree with the one the preparation
    // used.
    rig.version = info.firmwareVersion;
    const QString failure = failureText([&] {
        PreparedInstall prepared =
            PrepareFileInstall(info, *ImageKindFromName(type), ReadImageFile(path), false, {});
        // A failed QCOMPARE leaves only the lambda, but by then it has marked the test as failed.
        QCOMPARE(prepared.start, type == QLatin1String("bootloader") ? BootloaderStart
                                 : lowStart                          ? FirmwareStartLow
                                                                     : FirmwareStartHigh);
        // Throws for a firmware that does not fit the memory, so RunInstall() is not reached and
        // no write goes out.
        FitInstall(*rig.link, prepared);
        // A firmware may reach to the end of the controller's memory; a bootloader ends at the
        // fixed BootloaderEnd, however large that memory is.
        QCOMPARE(prepared.end, type == QLatin1String("bootloader") ? BootloaderEnd : qint64(memory));
        RunInstall(*rig.link, rig.installHooks, prepared);
    });
    // The path becomes part of a pattern, so its dots and other special characters have to be
    // escaped.
    error.replace(QLatin1String("FILE"), QRegularExpression::escape(path));
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(QRegularExpression(error).match(failure).hasMatch(), qPrintable(failure));
    QCOMPARE(int(writeFrames(rig.settledTranscript()).size()) - before, writes);
    QCOMPARE(rig.flashing, writes > 0 ? 1 : 0);
}

// Supplies main() with a QCoreApplication, which signals, timers and the link's transports rely
// on.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
