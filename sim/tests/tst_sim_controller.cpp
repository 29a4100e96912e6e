/*
 * Drives a simulated controller inside the test process and compares its answers byte for byte,
 * from identity and memory access to flashing, restarts and link-level errors. Most tests use a
 * LinkRig, which joins a real Link to a Controller: exchange() sends a request and returns the
 * answer starting with its function byte, while the rig's sim gives direct access to memory,
 * counters and transcript. Tests of resending, checksums and split frames use a RawClient instead,
 * because they must control each byte and each ACK themselves.
 */
#include "image.h"
#include "network.h"
#include "simrig.h"

#include "link/frame.h"
#include "upgrade/updates.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Unsigned, since char may be signed and a byte such as 0x8A would otherwise compare as negative.
quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// The backup as the program runs it: open, reads of at most 40 bytes, close.
QByteArray backup(LinkRig &rig)
{
    // The open answer holds function, status, a length byte and the size in two bytes, high byte
    // first. Failure gives an empty image, which no caller's comparison accepts.
    const QByteArray open = rig.exchange(0x2E, hex("00"));
    if (open.size() < 5 || open[1] != 0)
        return {};
    // For 2E00004000 this is 0x40 * 256 + 0 = 16384 bytes: 409 reads of 40 and a last one of 24.
    const int size = at(open, 3) * 256 + at(open, 4);
    QByteArray image;
    for (int offset = 0; offset < size;) {
        const int n = qMin(40, size - offset);
        QByteArray payload = hex("01");
        // Operation 01, the length, then the offset with its high byte first. Offset 80 gives 01
        // 28 00 50.
        payload.append(char(n)).append(char(offset >> 8)).append(char(offset & 0xFF));
        const QByteArray answer = rig.exchange(0x2E, payload);
        // Five bytes precede the data: function, status, length and the two offset bytes. A
        // shorter answer means the read was cut or refused.
        if (answer.size() != n + 5)
            return {};
        image += answer.mid(5);
        offset += n;
    }
    rig.exchange(0x2E, hex("03"));
    return image;
}

} // namespace

// Slots whose _data function calls transports() repeat over the transports it lists, and skip the
// pseudo-terminal where there is none. The others need one connection only and use TCP.
class TestSimController : public QObject {
    Q_OBJECT
private slots:
    void identityAnswers_data() { transports(); }
    void identityAnswers();
    void profilesShowTheirIdentity();
    void externalNvmReadAndWrite_data() { transports(); }
    void externalNvmReadAndWrite();
    void backupIsByteIdentical_data() { transports(); }
    void backupIsByteIdentical();
    void everyListedFunctionIsAnswered();
    void theNetworkComesFromTheMemory();
    void everyLayoutAnswersFromItsMemory_data();
    void everyLayoutAnswersFromItsMemory();
    void oneMemoryForAllThreeFunctions();
    void requestsItCannotServe_data();
    void requestsItCannotServe();
    void backupStatusesAndEdges();
    void restoreSequenceChangesTheNvm_data() { transports(); }
    void restoreSequenceChangesTheNvm();
    void softResetIsSilentThenBack();
    void flashedFirmwareDeclaresItsVersion_data();
    void flashedFirmwareDeclaresItsVersion();
    void flashedBootloaderDeclaresItsCrc();
    void unknownAndUnsupportedFunctionsAreIgnored();
    void badChecksumIsRefused();
    void shortFramesAreDropped_data();
    void shortFramesAreDropped();
    void unacknowledgedFramesAreResentThreeTimes();
    void hostFramesMayArriveSplitOrTogether();
    void newTcpHostReplacesTheOld();
    void pacingHoldsTheWireRate();
};

// A whole memory written as a host does, through 0x2E: open, 40 bytes at a time, close.
static void writeMemory(LinkRig &rig, const QByteArray &image)
{
    // The size is part of the expected answer, so this helper fits a memory of 0x4000 bytes only.
    // A failed QCOMPARE leaves just the helper; callers have to check currentTestFailed() before
    // going on.
    QCOMPARE(rig.exchange(0x2E, hex("00")), hex("2E00004000"));
    for (int offset = 0; offset < image.size(); offset += 40) {
        QByteArray payload = hex("0228");
        payload.append(char(offset >> 8)).append(char(offset & 0xFF)).append(image.mid(offset, 40));
        QCOMPARE(rig.exchange(0x2E, payload).size(), 5);
    }
    QCOMPARE(rig.exchange(0x2E, hex("03")).size(), 5);
}

void TestSimController::identityAnswers()
{
    QFETCH(QString, transport);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    const Profile &p = rig.sim->profile();

    // SetTimeouts answers the previous values.
    QCOMPARE(rig.exchange(0x06, hex("C8C8")), hex("06960F"));
    // The same request again: it now has to report the C8C8 set by the first, which shows that the
    // values were stored.
    QCOMPARE(rig.exchange(0x06, hex("C8C8")), hex("06C8C8"));

    const QByteArray version = rig.exchange(0x15);
    QCOMPARE(version.size(), 14);
    // The text is padded with zeros to 12 bytes, so the library type is at index 13 whatever the
    // length of the text.
    QCOMPARE(version.mid(1, 12), p.versionText + QByteArray(12 - p.versionText.size(), '\0'));
    QCOMPARE(at(version, 13), p.libraryType);

    const QByteArray init = rig.exchange(0x02);
    QCOMPARE(init.size(), 35);
    QCOMPARE(at(init, 1), p.apiVersion);
    // 29 bytes of node bits follow, one bit per node: 29 * 8 = 232 nodes. They fill indexes 4 to
    // 32, which puts the chip type at 33.
    QCOMPARE(at(init, 3), quint8(29));
    QCOMPARE(at(init, 4), quint8(0x01)); // node 1 only
    QCOMPARE(init.mid(5, 28), QByteArray(28, '\0'));
    QCOMPARE(at(init, 33), quint8(5));

    // The home ID in four bytes, then the controller's own node ID.
    QCOMPARE(rig.exchange(0x20), hex("20E1A2B3C401"));

    const QByteArray caps = rig.exchange(0x07);
    QCOMPARE(caps.size(), 41);
    QCOMPARE(caps.mid(1, 8), hex("0517011504000001"));
    // Function k is bit k - 1 of the mask that starts at index 9. For 0x15, which is 21, that is
    // byte 9 + 20 / 8 = 11, bit 4. The mask's 32 bytes end the 41-byte answer.
    auto supported = [&caps](int k) { return (at(caps, 9 + (k - 1) / 8) >> ((k - 1) % 8)) & 1; };
    for (int k : {0x02, 0x06, 0x07, 0x08, 0x15, 0x20, 0x2A, 0x2B, 0x2E, 0x42, 0xF4, 0xF5})
        QVERIFY2(supported(k), qPrintable(QString::number(k, 16)));
    QVERIFY(!supported(0x01));
    QVERIFY(!supported(0xFF));

    // 0xF5 replies twice: a short answer first, then a callback that carries the UUID from index
    // 3. They are awaited separately, in that order.
    rig.link->SendRequest(0xF5, hex("01"));
    QCOMPARE(rig.link->WaitForPacket(0xF5, false).size(), 2);
    const QByteArray uuid = rig.link->WaitForPacket(0xF5, true);
    QCOMPARE(uuid.size(), 35);
    QCOMPARE(uuid.mid(3, 16), p.uuid);

    // Bootloader CRC 35498 = 0x8AAA, firmware CRC 4660 = 0x1234.
    QCOMPARE(rig.exchange(0x2A, hex("0065000004")), hex("2A8AAA1234"));

    // The flash counter goes up although no new bootloader was written: it counts the requests,
    // not the changes.
    QCOMPARE(rig.exchange(0xF4, hex("06")).size(), 3);
    QCOMPARE(rig.sim->bootloaderFlashes(), 1);

    QCOMPARE(rig.sim->transcript().first(), hex("01050006C8C8FC"));
    // Nine requests were sent above: 0x06 twice, then 0x15, 0x02, 0x20, 0x07, 0xF5, 0x2A and 0xF4.
    // The transcript holds requests only, without ACKs or answers.
    QCOMPARE(rig.sim->transcript().size(), 9);
}

void TestSimController::profilesShowTheirIdentity()
{
    struct Case {
        const char *profile;
        QByteArray firmware;
        quint8 chip;
        // The function the profile lacks, or 0 if it lacks none.
        int missing;
    };
    for (const Case &c : {Case{"fw-5.6", hex("0506"), 5, 0}, Case{"fw-5.7", hex("0507"), 5, 0},
                          Case{"fw-5.8", hex("0508"), 5, 0}, Case{"fw-5.23", hex("0517"), 5, 0},
                          Case{"no-2a", hex("0503"), 5, 0x2A}, Case{"no-2e", hex("0503"), 5, 0x2E},
                          Case{"no-f4", hex("0508"), 5, 0xF4}, Case{"chip-0", hex("0517"), 0, 0}}) {
        LinkRig rig(QStringLiteral("tcp"), Profile::builtin(QString::fromLatin1(c.profile)));
        const QByteArray caps = rig.exchange(0x07);
        QCOMPARE(caps.mid(1, 2), c.firmware);
        QCOMPARE(at(rig.exchange(0x02), 33), c.chip);
        if (c.missing) {
            // A missing function must be absent from the mask and also stay unanswered when it is
            // requested all the same.
            QCOMPARE((at(caps, 9 + (c.missing - 1) / 8) >> ((c.missing - 1) % 8)) & 1, 0);
            rig.link->SendRequest(quint8(c.missing), c.missing == 0x2E ? hex("00") : hex("0065000004"));
            QVERIFY2(rig.timesOut(quint8(c.missing)), c.profile);
        }
    }
}

void TestSimController::externalNvmReadAndWrite()
{
    QFETCH(QString, transport);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    const QByteArray data = hex("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF");
    // Address 020000, length 0020, then 32 bytes. The controller's memory is checked directly
    // before it is read back, so a write and a read that are wrong in the same way would not pass.
    QCOMPARE(rig.exchange(0x2B, hex("0200000020") + data), hex("2B01"));
    QCOMPARE(rig.sim->externalNvm().mid(0x20000, 32), data);
    QCOMPARE(rig.exchange(0x2A, hex("0200000020")), hex("2A") + data);
    // The Install-Finish marker just below the image.
    QCOMPARE(rig.exchange(0x2B, hex("01FFFE00020001")), hex("2B01"));
    QCOMPARE(rig.sim->externalNvm().mid(0x1FFFE, 2), hex("0001"));
    // A length that does not match the data, or beyond the memory, fails.
    QCOMPARE(rig.exchange(0x2B, hex("0030000003AABB")), hex("2B00"));
    // Address 3FFFFF with two bytes would end at 0x40001, one past the memory of 0x40000 bytes.
    QCOMPARE(rig.exchange(0x2B, hex("3FFFFF0002AABB")), hex("2B00"));
    // 256 KiB: a 128 KiB firmware above 0x20000 fits to its last byte.
    QCOMPARE(rig.exchange(0x2B, hex("03FFE00020") + data), hex("2B01"));
    // mid() without a length runs to the end, so this also proves that the memory ends at 0x40000.
    QCOMPARE(rig.sim->externalNvm().mid(0x3FFE0), data);
}

namespace {

// Writes an image as an install does: its chunks, then the marker below it.
void install(LinkRig &rig, const QByteArray &image, int start, bool marker)
{
    // The upper limit depends on the target: a bootloader has to stay below BootloaderEnd, while
    // firmware may reach the end of the external memory.
    const QByteArray bytes = BytesToWrite(image, start, start == BootloaderStart ? BootloaderEnd : rig.sim->externalNvm().size());
    for (const PlannedChunk &chunk : PlanInstall(start, int(bytes.size())))
        QCOMPARE(rig.exchange(0x2B, InstallWritePayload(chunk.address, bytes.mid(chunk.offset, chunk.length))), hex("2B01"));
    // Left out on request, so that a test can show that an image without its marker is not
    // installed.
    if (marker)
        QCOMPARE(rig.exchange(0x2B, start == BootloaderStart ? BootloaderFinishPayload() : FirmwareFinishPayload(start)),
                 hex("2B01"));
    // Read from the controller itself, so the whole image is known to be in place before any
    // restart or flash.
    QCOMPARE(rig.sim->externalNvm().mid(start, bytes.size()), bytes);
}

} // namespace

void TestSimController::backupIsByteIdentical()
{
    QFETCH(QString, transport);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    const QByteArray image = backup(rig);
    QCOMPARE(image.size(), DefaultNvmSize);
    QVERIFY(image == rig.sim->profile().nvm);
    // The default profile built a second time has the same bytes, so its memory does not vary from
    // one call to the next.
    QVERIFY(image == Profile::defaults().nvm);
    // A network memory, of the network the profile names.
    const auto network = netmem::Read(image);
    QVERIFY(network);
    QCOMPARE(network->homeId, 0xE1A2B3C4u);
    QCOMPARE(network->nodeIds(), QList<int>{1});
}

void TestSimController::everyListedFunctionIsAnswered()
{
    // A payload each function can act on; 0x08 (restart) last.
    const QMap<int, QByteArray> payloads{
        {0x06, hex("C8C8")},         {0x10, hex("01")},           {0x1C, hex("08")},
        {0x2A, hex("0000000010")},   {0x2B, hex("03FFF00001AA")}, {0x2C, hex("006500")},
        {0x2D, hex("03FFF0AA")},     {0x2E, hex("00")},           {0x41, hex("01")},
        {0x42, hex("42")},           {0x54, hex("0101000001")},   {0x62, hex("01")},
        {0x80, hex("010000")},       {0xF2, hex("FF")},           {0xF4, hex("06")},
        {0xF5, hex("01")},
    };
    // A function without an entry in the table is sent with an empty payload.
    LinkRig rig(QStringLiteral("tcp"));
    const QByteArray caps = rig.exchange(0x07);
    QList<int> listed;
    for (int k = 1; k < 256; ++k)
        if ((at(caps, 9 + (k - 1) / 8) >> ((k - 1) % 8)) & 1)
            listed << k;
    // The mask and AnsweredFunctions() must agree in number; the loop below then shows that the
    // listed ones really work.
    QCOMPARE(listed.size(), int(AnsweredFunctions().count()));
    // Moved to the end, so that the silence of a restart cannot swallow the request for another
    // function.
    listed.removeOne(0x08);
    listed << 0x08;
    for (int k : listed) {
        const quint8 f = quint8(k);
        const QByteArray payload = payloads.value(k);
        const char *name = qPrintable(QString::number(k, 16));
        switch (k) {
        case 0x03: // the controller's node information: acknowledged, nothing to answer
        case 0x08: { // a restart: silent, then back
            // The spy exists before the request is sent. The signal may already come while
            // timesOut() waits, so the check below accepts a count of 1 or waits for it.
            QSignalSpy restarted(rig.sim.get(), &Controller::restartEnded);
            rig.link->SendRequest(f, payload);
            QVERIFY2(rig.timesOut(f), name);
            if (k == 0x08)
                QVERIFY(restarted.count() == 1 || restarted.wait(10000));
            break;
        }
        case 0x42: // the callback alone
            // Function 42 followed by the callback ID 42 that the payload asked for.
            QCOMPARE(rig.exchange(f, payload, true), hex("4242"));
            break;
        case 0x54: // own node as SUC: accepted, then the callback says done
            QCOMPARE(rig.exchange(f, payload), hex("5401"));
            // 01 is the callback ID, the last byte of the payload, and 05 is the status that says
            // it is done.
            QCOMPARE(rig.link->WaitForPacket(f, true), hex("540105"));
            break;
        case 0xF5:
            QCOMPARE(rig.exchange(f, payload).size(), 2);
            QCOMPARE(rig.link->WaitForPacket(f, true).size(), 35);
            break;
        default:
            // At least one byte has to follow the function byte; the other tests look at the
            // contents.
            QVERIFY2(rig.exchange(f, payload).size() >= 2, name);
        }
    }
}

// 0x20, 0x02, 0x41, 0x56 and 0x05 report the network of the memory: the
// profile's at the start, a restored one after a restore, a new one after a reset.
void TestSimController::theNetworkComesFromTheMemory()
{
    // Node 2 has no device class of its own here, so its answer below shows the default. Nodes 3
    // and 5 are given theirs.
    Profile profile = Profile::parse("home-id = 0xCAFE0001\nnodes = 1,2,3,5\nsuc-id = 1\n"
                                     "device-classes = 3:0x21/0x01, 5:0x40/0x03\n");
    LinkRig rig(QStringLiteral("tcp"), profile);
    QCOMPARE(rig.exchange(0x20), hex("20CAFE000101"));
    const QByteArray init = rig.exchange(0x02);
    // 0x17 is binary 00010111: bits 0, 1, 2 and 4 stand for nodes 1, 2, 3 and 5.
    QCOMPARE(init.mid(4, 2), hex("1700")); // nodes 1, 2, 3, 5
    QCOMPARE(at(init, 2) & 0x08, 0x08);    // the SIS
    // mid(4) skips the function and three bytes of flags; what is left are the basic, generic and
    // specific device class.
    QCOMPARE(rig.exchange(0x41, hex("01")).mid(4), hex("020201"));   // static controller
    QCOMPARE(rig.exchange(0x41, hex("02")).mid(4), hex("041001"));   // binary switch, routing end node
    QCOMPARE(rig.exchange(0x41, hex("03")).mid(4), hex("042101"));   // multilevel sensor
    QCOMPARE(at(rig.exchange(0x41, hex("03")), 1) & 0x80, 0);        // asleep, not listening
    QCOMPARE(rig.exchange(0x41, hex("05")).mid(4), hex("044003"));   // door lock
    QCOMPARE(rig.exchange(0x41, hex("04")), hex("41000000000000")); // no such node
    QCOMPARE(rig.exchange(0x56), hex("5601"));
    // 0x1C is 0x04 + 0x08 + 0x10, one bit for each of the three properties named.
    QCOMPARE(rig.exchange(0x05), hex("051C")); // SIS present, real primary, SUC
    // Listening nodes hear each other: node 1 hears 2, not the sleeping 3 and 5.
    QCOMPARE(rig.exchange(0x80, hex("010000")).mid(1, 1), hex("02"));

    // Restored: another network's memory, written through 0x2E.
    Network other;
    // Nodes are stored by ID minus one, so nodes[6] below is node 7.
    other.homeId = 0xD00D0002;
    other.nodeId = 1;
    other.sucId = 0;
    other.nodes[0] = NodeInfo::forClass(0x02, 0x01);
    other.nodes[6] = NodeInfo::forClass(0x11, 0x01);
    // Built with the profile's own descriptor, as the controller goes on reading its memory in
    // that layout after the restore.
    const QByteArray image = netmem::Build(other, profile.descriptor(), DefaultNvmSize);
    writeMemory(rig, image);
    // A failed check inside writeMemory() does not end this function, and the answers below would
    // only add misleading failures.
    if (QTest::currentTestFailed())
        return;
    // No restart comes in between: the answers follow the memory as soon as it has been written.
    QCOMPARE(rig.exchange(0x20), hex("20D00D000201"));
    QCOMPARE(rig.exchange(0x02).mid(4, 1), hex("41")); // nodes 1, 7
    QCOMPARE(rig.exchange(0x41, hex("07")).mid(4), hex("041101"));
    QCOMPARE(rig.exchange(0x56), hex("5600"));
    QCOMPARE(rig.exchange(0x05), hex("0508"));

    // Reset: a new home ID, node 1 alone, no SUC.
    QCOMPARE(rig.exchange(0x42, hex("42"), true), hex("4242"));
    const QByteArray ids = rig.exchange(0x20);
    // The new home ID is not known in advance, so the test asks only that it differs, and further
    // down that the memory holds the one answered.
    QVERIFY(ids.mid(1, 4) != hex("D00D0002"));
    QCOMPARE(at(ids, 5), quint8(1));
    QCOMPARE(rig.exchange(0x02).mid(4, 29), hex("01") + QByteArray(28, '\0'));
    QCOMPARE(rig.exchange(0x56), hex("5600"));
    QCOMPARE(rig.exchange(0x05), hex("0528")); // real primary, no other nodes
    const auto fresh = netmem::Read(rig.sim->nvm());
    QVERIFY(fresh);
    // Be() gives the number as four bytes, high byte first, the order used in the 0x20 answer.
    QCOMPARE(Be(int(fresh->homeId), 4), ids.mid(1, 4));
    // A host makes itself the SUC of the new network.
    QCOMPARE(rig.exchange(0x54, hex("0101000007")), hex("5401"));
    // The last payload byte, 07, comes back as the callback ID.
    QCOMPARE(rig.link->WaitForPacket(0x54, true), hex("540705"));
    QCOMPARE(rig.exchange(0x56), hex("5601"));
}

void TestSimController::everyLayoutAnswersFromItsMemory_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("version"); // the 0x15 answer's text and library type
    // The length 13 is given explicitly, since the text contains a zero byte at which a plain C
    // string would end: 11 characters, the zero, and the library type.
    QTest::newRow("static 6.6x") << "static-6.6x" << QByteArray("Z-Wave 4.62\0\x01", 13);
    QTest::newRow("static 6.7x") << "static-6.7x" << QByteArray("Z-Wave 5.03\0\x01", 13);
    QTest::newRow("static 6.8x") << "static-6.8x" << QByteArray("Z-Wave 6.07\0\x01", 13);
    QTest::newRow("bridge 6.6x") << "bridge-6.6x" << QByteArray("Z-Wave 4.62\0\x07", 13);
    QTest::newRow("bridge 6.7x") << "bridge-6.7x" << QByteArray("Z-Wave 5.03\0\x07", 13);
    QTest::newRow("bridge 6.8x") << "bridge-6.8x" << QByteArray("Z-Wave 6.07\0\x07", 13);
}

// In every layout the identity answers are what the core reads from the
// memory, the version answer is that of the layout's firmware, and a
// restored secondary controller says it is one.
void TestSimController::everyLayoutAnswersFromItsMemory()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, version);
    const Profile profile = Profile::parse(QStringLiteral("layout = %1\nhome-id = 0xCAFE0042\nnodes = 1,2,3\nsuc-id = 1\n"
                                                          "device-classes = 3:0x40/0x03\n").arg(layout).toUtf8());
    LinkRig rig(QStringLiteral("tcp"), profile);
    // ReadNetwork() reads the same bytes independently of the simulator, so the answers below are
    // held against a second reader and not just against the profile.
    const NetworkRead read = ReadNetwork(rig.sim->nvm());
    QVERIFY2(read.network, qPrintable(read.error));
    QCOMPARE(read.network->layout, layout);
    QCOMPARE(rig.exchange(0x15).mid(1), version);
    QCOMPARE(rig.exchange(0x20), hex("20CAFE004201"));
    // 0x07 has bits 0 to 2 set: nodes 1, 2 and 3.
    QCOMPARE(rig.exchange(0x02).mid(4, 1), hex("07"));
    QCOMPARE(rig.exchange(0x41, hex("03")).mid(4), hex("044003")); // as the memory holds it
    // Index 2 is node 3, whose door lock class makes it a node that listens at intervals.
    QCOMPARE(read.network->nodes[2].frequentListening, 1000);
    QCOMPARE(rig.exchange(0x05), hex("051C"));

    // A memory of a secondary controller, node 4 of another network, written in.
    NetworkSummary secondary;
    secondary.homeId = 0xD00D0004;
    secondary.nodeId = 4;
    secondary.sucNodeId = 1;
    secondary.nodes = {NetworkNode{1, true, true, 0x02, 0x01, {4}}, NetworkNode{4, true, true, 0x02, 0x01, {1}}};
    const QByteArray image = WriteNetworkImage(secondary, *LayoutFromName(layout), DefaultNvmSize);
    writeMemory(rig, image);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.exchange(0x20), hex("20D00D000404"));
    // 0x09 has bits 0 and 3 set: nodes 1 and 4.
    QCOMPARE(rig.exchange(0x02).mid(4, 1), hex("09"));
    QCOMPARE(rig.exchange(0x56), hex("5601"));
    QCOMPARE(rig.exchange(0x05), hex("0507")); // secondary, on another network, a SIS present
    QCOMPARE(rig.exchange(0x15).mid(1), version); // the firmware did not change

    // An explicit version still wins, so that the two can disagree.
    const Profile odd = Profile::parse(QStringLiteral("version = Z-Wave 4.61\nlayout = %1\n").arg(layout).toUtf8());
    QCOMPARE(odd.versionText, QByteArray("Z-Wave 4.61"));
    QCOMPARE(odd.layout, *LayoutFromName(layout));
}

// 0x2E, 0x2A and 0x2B see one memory: the network memory is its first bytes,
// the CRCs and the images lie above it.
void TestSimController::oneMemoryForAllThreeFunctions()
{
    LinkRig rig(QStringLiteral("tcp"));
    // 0x29: the whole memory, 256 KiB, as a chip reports it.
    QCOMPARE(rig.exchange(0x29).mid(3, 2), hex("FF12"));
    QByteArray raw;
    while (raw.size() < DefaultNvmSize) {
        // Three address bytes and two length bytes. In steps of 48, the 16384 bytes take 341 full
        // reads and one of 16.
        QByteArray payload = Be(int(raw.size()), 3) + Be(qMin(48, DefaultNvmSize - int(raw.size())), 2);
        raw += rig.exchange(0x2A, payload).mid(1);
    }
    // The same range through 0x2E, which works with open, read and close, has to give equal bytes.
    QVERIFY(raw == backup(rig));

    // A write through one is read through the others.
    QCOMPARE(rig.exchange(0x2B, hex("0000200002BEEF")), hex("2B01"));
    QCOMPARE(rig.exchange(0x2E, hex("00")).size(), 5);
    // 0x2E has a one-byte length and a two-byte offset, so 01 02 0020 reads the two bytes that
    // 0x2B wrote at 000020.
    QCOMPARE(rig.exchange(0x2E, hex("01020020")).mid(5), hex("BEEF"));
    QCOMPARE(rig.exchange(0x2E, hex("020200301234")).size(), 5);
    QCOMPARE(rig.exchange(0x2E, hex("03")).size(), 5);
    QCOMPARE(rig.exchange(0x2A, hex("0000300002")), hex("2A1234"));
    // 0x2C reads a single byte: the second of the 1234 just written at 0x30.
    QCOMPARE(rig.exchange(0x2C, hex("000031")), hex("2C34"));
    QCOMPARE(rig.sim->externalNvm().left(DefaultNvmSize), rig.sim->nvm());
    // The CRCs lie above the network memory, where the identification reads them.
    QVERIFY(CrcAddress >= DefaultNvmSize);
}

void TestSimController::requestsItCannotServe_data()
{
    QTest::addColumn<quint8>("function");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("answer"); // empty: acknowledged, then nothing
    QTest::addColumn<QString>("logged");
    // A read whose answer would not fit into one frame.
    QTest::newRow("0x2E read of 255") << quint8(0x2E) << hex("01FF0000") << hex("2E01000000") << "does not fit into one frame";
    // LEN is one byte and counts what follows it. Type, function, status, length, two offset
    // bytes, 249 data bytes and the checksum make 256, one too many; 248 would just fit.
    QTest::newRow("0x2E read of 249") << quint8(0x2E) << hex("01F90000") << hex("2E01000000") << "does not fit into one frame";
    QTest::newRow("0x2A read of 0xFFFF") << quint8(0x2A) << hex("000000FFFF") << hex("2A") << "does not fit into one frame";
    // The answer has the length asked for, with FF for bytes beyond the memory.
    QTest::newRow("0x2A past the end") << quint8(0x2A) << hex("FFFFFF0002") << hex("2AFFFF") << "";
    QTest::newRow("0x2D past the end") << quint8(0x2D) << hex("FFFFFF00") << hex("2D00") << "";
    // Fields missing.
    QTest::newRow("0x2E no operation") << quint8(0x2E) << QByteArray() << QByteArray() << "not carried out";
    QTest::newRow("0x2E unknown operation") << quint8(0x2E) << hex("07") << QByteArray() << "not carried out";
    QTest::newRow("0x2A short") << quint8(0x2A) << hex("0000") << QByteArray() << "not carried out";
    QTest::newRow("0x41 no node") << quint8(0x41) << QByteArray() << QByteArray() << "not carried out";
    // Nodes that cannot exist get an answer all the same, with zeros in each field.
    QTest::newRow("0x41 node 0") << quint8(0x41) << hex("00") << hex("41000000000000") << "";
    QTest::newRow("0x41 node 255") << quint8(0x41) << hex("FF") << hex("41000000000000") << "";
    QTest::newRow("0x80 node 250") << quint8(0x80) << hex("FA") << hex("80") + QByteArray(29, '\0') << "";
    QTest::newRow("0x54 other node") << quint8(0x54) << hex("0501000000") << hex("5401") << "";
    QTest::newRow("unknown function") << quint8(0x99) << hex("0102") << QByteArray() << "not a function of this controller";
}

void TestSimController::requestsItCannotServe()
{
    QFETCH(quint8, function);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, answer);
    QFETCH(QString, logged);
    LinkRig rig(QStringLiteral("tcp"));
    QStringList simLog;
    // Collects the simulator's own log, as a refusal that sends nothing shows its reason only
    // there.
    rig.sim->setLogSink([&simLog](const QString &line) { simLog << line; });
    QCOMPARE(rig.exchange(0x2E, hex("00")).size(), 5); // open, so that a read is judged by its length
    rig.link->SendRequest(function, payload);
    if (answer.isEmpty())
        QVERIFY(rig.timesOut(function));
    else
        QCOMPARE(rig.link->WaitForPacket(function, false), answer);
    // The log text is compared in part and over all lines, since lines about frames sent and
    // received lie in between.
    if (!logged.isEmpty())
        QVERIFY2(!simLog.filter(logged).isEmpty(), qPrintable(simLog.join(QLatin1Char('\n'))));
    // It lives on.
    QCOMPARE(rig.exchange(0x20), hex("20E1A2B3C401"));
}

void TestSimController::backupStatusesAndEdges()
{
    Profile profile = Profile::defaults();
    // 100 is 0x64, small enough to reach the end in a few reads and not a multiple of 40.
    profile.set(QStringLiteral("nvm-size"), QStringLiteral("100"));
    LinkRig rig(QStringLiteral("tcp"), profile);

    // Before the open nothing can be read.
    QCOMPARE(rig.exchange(0x2E, hex("01280000")), hex("2E02000000"));
    QCOMPARE(rig.exchange(0x2E, hex("00")), hex("2E00000064"));
    const QByteArray first = rig.exchange(0x2E, hex("01280000"));
    // Status 00, length 28 for 40 bytes, then the offset that was asked for.
    QCOMPARE(first.left(5), hex("2E00280000"));
    QCOMPARE(first.mid(5), profile.nvm.left(40));
    // The chunk that reaches the end says so; one past the end carries nothing.
    const QByteArray last = rig.exchange(0x2E, hex("01280050"));
    // Offset 0x50 is 80, so 20 bytes, 0x14, are left of the 40 requested. The answer gives the
    // real length, and status FF marks the end.
    QCOMPARE(last.left(5), hex("2EFF140050"));
    QCOMPARE(last.mid(5), profile.nvm.mid(80));
    QCOMPARE(rig.exchange(0x2E, hex("01280064")), hex("2EFF000064"));
    QCOMPARE(rig.exchange(0x2E, hex("03")), hex("2E00000000"));
    // A second close finds nothing open and gets status 02, the one that also met the read before
    // the open.
    QCOMPARE(rig.exchange(0x2E, hex("03")), hex("2E02000000"));
}

void TestSimController::restoreSequenceChangesTheNvm()
{
    QFETCH(QString, transport);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    const QByteArray file = Profile::pattern(1000, 77);
    QSignalSpy restarted(rig.sim.get(), &Controller::restartEnded);

    // The reset comes before the restore, as a host would do it, so the file is written over the
    // memory of a new network.
    const QByteArray callback = rig.exchange(0x42, hex("42"), true);
    QCOMPARE(callback, hex("4242"));
    // The memory of a new network.
    const QByteArray fresh = rig.sim->nvm();
    const auto network = netmem::Read(fresh);
    QVERIFY(network);
    QVERIFY(network->homeId != 0xE1A2B3C4);
    QCOMPARE(network->nodeIds(), QList<int>{1});
    QCOMPARE(rig.exchange(0x2E, hex("00")), hex("2E00004000"));
    for (int offset = 0; offset < file.size(); offset += 40) {
        const int c = qMin(40, int(file.size()) - offset);
        QByteArray payload = hex("02");
        payload.append(char(c)).append(char(offset >> 8)).append(char(offset & 0xFF)).append(file.mid(offset, c));
        const QByteArray answer = rig.exchange(0x2E, payload);
        QCOMPARE(answer.size(), 5);
        // A write is answered with the length and offset it was given, so a chunk that went
        // elsewhere would show.
        QCOMPARE(answer.mid(2), payload.mid(1, 3));
    }
    QCOMPARE(rig.exchange(0x2E, hex("03")).size(), 5);
    rig.link->SendRequest(0x08);
    QVERIFY(restarted.wait(2000));

    QVERIFY(rig.sim->nvm().left(1000) == file);
    // The file covers just the first 1000 bytes; the rest must come through both the writes and
    // the restart unchanged.
    QVERIFY(rig.sim->nvm().mid(1000) == fresh.mid(1000));
}

void TestSimController::softResetIsSilentThenBack()
{
    LinkRig rig(QStringLiteral("tcp"));
    // Long enough that the request below surely falls into the silence.
    rig.sim->setRestartSilence(2000);
    QSignalSpy restarted(rig.sim.get(), &Controller::restartEnded);
    rig.link->SendRequest(0x08);
    // The silence begins some time after the request was sent, so the test waits for it before it
    // sends the next one.
    QTRY_VERIFY(rig.sim->isRestarting());
    rig.sim->clearTranscript();
    rig.link->SendRequest(0x15);
    QVERIFY(rig.timesOut(0x15));
    // Still restarting after the timeout: this shows that the whole wait lay within the silence
    // and that the missing answer was due to it.
    QVERIFY(rig.sim->isRestarting());
    // Not even recorded, since deliver() drops bytes before they reach the assembler while the
    // controller is silent.
    QVERIFY(rig.sim->transcript().isEmpty());
    QVERIFY(restarted.count() == 1 || restarted.wait(10000));
    QCOMPARE(rig.exchange(0x15).size(), 14);
}

void TestSimController::flashedFirmwareDeclaresItsVersion_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QString>("version"); // after the restart

    // In the rows below, 5.23 is the version of the default profile and means that the image was
    // not taken over.
    const QByteArray fw524 = FirmwareImage(12288, 5, 24);
    QTest::newRow("at 0x20000") << fw524 << 0x20000 << true << "5.24";
    QTest::newRow("at 0x7800, its first 6144 bytes skipped") << fw524 << 0x7800 << true << "5.24";
    QTest::newRow("odd size, padded last chunk") << FirmwareImage(4097, 6, 1) << 0x20000 << true << "6.1";
    QTest::newRow("no Install-Finish marker") << fw524 << 0x20000 << false << "5.23";
    QTest::newRow("no trailer") << Profile::pattern(4096, 9) << 0x20000 << true << "5.23";
    QByteArray wrongSize = fw524;
    // Only the last byte is changed, so the trailer is present but no longer matches the image's
    // size.
    wrongSize[wrongSize.size() - 1] = 1;
    QTest::newRow("trailer of another size") << wrongSize << 0x20000 << true << "5.23";
}

void TestSimController::flashedFirmwareDeclaresItsVersion()
{
    QFETCH(QByteArray, image);
    QFETCH(int, start);
    QFETCH(bool, marker);
    QFETCH(QString, version);
    LinkRig rig(QStringLiteral("tcp"));
    install(rig, image, start, marker);
    QSignalSpy restarted(rig.sim.get(), &Controller::restartEnded);
    rig.link->SendRequest(0x08);
    // The new version counts only after the restart, which may take longer after an install; hence
    // the wait of up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(restarted.count(), 1, 10000);
    const QByteArray caps = rig.exchange(0x07);
    // Both version bytes are printed in decimal: 05 18 becomes 5.24.
    QCOMPARE(QStringLiteral("%1.%2").arg(at(caps, 1)).arg(at(caps, 2)), version);
    // The marker decides, not the version: an image without a valid trailer also counts as one
    // flash, though the version stays 5.23.
    QCOMPARE(rig.sim->firmwareFlashes(), marker ? 1 : 0);
    // A marker is used up by the flash it started.
    QCOMPARE(rig.sim->externalNvm().mid(start - 2, 2), hex("FFFF"));
}

void TestSimController::flashedBootloaderDeclaresItsCrc()
{
    LinkRig rig(QStringLiteral("tcp"), Profile::builtin(QStringLiteral("fw-5.7")));
    // The first two of the four bytes at 0x6500 are the bootloader's CRC: 0xC8 * 256 + 0x22 =
    // 51234. The other two belong to the firmware.
    QCOMPARE(rig.exchange(0x2A, hex("0065000004")).mid(1, 2), hex("C822")); // 51234
    // Without its marker, a flash changes nothing.
    QCOMPARE(rig.exchange(0xF4, hex("06")), hex("F40106"));
    QCOMPARE(rig.exchange(0x2A, hex("0065000004")).mid(1, 2), hex("C822"));
    install(rig, BootloaderImage(4096, 35498), BootloaderStart, true);
    QCOMPARE(rig.exchange(0xF4, hex("06")), hex("F40106"));
    // Both requests are counted, the one without a marker too. The new CRC can be read straight
    // away, with no restart in between.
    QCOMPARE(rig.sim->bootloaderFlashes(), 2);
    QCOMPARE(rig.exchange(0x2A, hex("0065000004")).mid(1, 2), hex("8AAA")); // 35498
    // The two marker bytes just below the image are erased, so a further request would not install
    // it again.
    QCOMPARE(rig.sim->externalNvm().mid(0x2FFE, 2), hex("FFFF"));
}

void TestSimController::unknownAndUnsupportedFunctionsAreIgnored()
{
    Profile profile = Profile::defaults();
    // 0x15 is a function the simulator knows, taken out by the profile; 0x99 is one it does not
    // know. The host must see no difference between them.
    profile.set(QStringLiteral("functions-remove"), QStringLiteral("0x15"));
    LinkRig rig(QStringLiteral("tcp"), profile);
    rig.link->SendRequest(0x99);
    QVERIFY(rig.timesOut(0x99));
    rig.link->SendRequest(0x15);
    QVERIFY(rig.timesOut(0x15));
    // Both frames were intact, so they are recorded although nothing answered them.
    QCOMPARE(rig.sim->transcript().size(), 2);
    QCOMPARE(rig.exchange(0x20).size(), 6);
}

void TestSimController::badChecksumIsRefused()
{
    Controller sim(Profile::defaults());
    QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
    RawClient client(sim.tcpPort());
    // The right checksum would be FF^03^00^15 = E9; EA is one off. The 15 expected in return is
    // the NAK byte and has nothing to do with function 0x15.
    client.send(hex("01030015EA"));
    QTRY_COMPARE(client.all(), hex("15"));
    // A damaged frame gets its NAK in the link layer and never reaches the controller as a
    // request.
    QVERIFY(sim.transcript().isEmpty());
}

void TestSimController::shortFramesAreDropped_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QByteArray>("frame");
    for (const char *t : {"tcp", "pty"}) {
        // Checksums are right: only the length gives them away.
        QTest::addRow("%s LEN 1", t) << QString::fromLatin1(t) << hex("0101FE");
        // FF^02^00 = FD. LEN 2 leaves room for a type and the checksum but not for a function; LEN
        // 1 above has just the checksum.
        QTest::addRow("%s LEN 2", t) << QString::fromLatin1(t) << hex("010200FD");
    }
}

void TestSimController::shortFramesAreDropped()
{
    QFETCH(QString, transport);
    QFETCH(QByteArray, frame);
    SKIP_WITHOUT_PTY(transport);
    LinkRig rig(transport);
    QStringList simLog;
    rig.sim->setLogSink([&simLog](const QString &line) { simLog << line; });
    // Written to the link's own device, past its framing, as the link would not build such a
    // frame. The rest of the test can then use the same connection.
    QIODevice *wire = transport == QLatin1String("tcp") ? static_cast<QIODevice *>(rig.link->device(TransportKind::Lan))
                                                        : static_cast<QIODevice *>(rig.link->device(TransportKind::Usb));
    QCOMPARE(wire->write(frame), qint64(frame.size()));

    // The simulator lives on and answers the next intact frame.
    QCOMPARE(rig.exchange(0x20), hex("20E1A2B3C401"));
    // Just the request that followed: the short frame left no entry.
    QCOMPARE(rig.sim->transcript(), QList<QByteArray>{BuildFrame(0x20)});
    QVERIFY2(simLog.contains(QStringLiteral("[%1] RX (too short, dropped): %2")
                                 .arg(transport, QString::fromLatin1(frame.toHex(' ').toUpper()))),
             qPrintable(simLog.join(QLatin1Char('\n'))));
    // Neither ACK nor NAK for the dropped frame.
    QCOMPARE(simLog.filter(QRegularExpression(QStringLiteral("^\\[\\w+\\] TX (ACK|NAK)$"))),
             QStringList{QStringLiteral("[%1] TX ACK").arg(transport)});
}

void TestSimController::unacknowledgedFramesAreResentThreeTimes()
{
    const QByteArray response = BuildFrameOfType(FrameTypeResponse, 0x20, hex("E1A2B3C401"));
    const QByteArray version = BuildFrameOfType(FrameTypeResponse, 0x15, QByteArray("Z-Wave 6.07\0\x01", 13));
    {
        Controller sim(Profile::defaults());
        // Short, so that the four transmissions and the giving up fit well within the waits below.
        sim.setAckTimeout(100);
        QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
        RawClient client(sim.tcpPort());
        client.send(BuildFrame(0x20));
        // The first transmission and three resends. The client sends no ACK unless the test writes
        // one.
        QTRY_COMPARE_WITH_TIMEOUT(client.all().count(response), 4, 5000);
        // The next answer waits until the controller gives the first one up,
        // so every resend there was came before it.
        client.send(BuildFrame(0x15));
        QTRY_VERIFY_WITH_TIMEOUT(client.all().contains(version), 5000);
        QCOMPARE(client.all().left(client.all().indexOf(version)).count(response), 4);
    }
    {
        // An ACK ends the resending: the next answer follows at once.
        Controller sim(Profile::defaults());
        // Far longer than the exchange should take, so a second answer arriving quickly can only
        // be due to the ACK and not to the first frame being given up.
        sim.setAckTimeout(2000);
        QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
        RawClient client(sim.tcpPort());
        client.send(BuildFrame(0x20));
        QTRY_COMPARE(client.all(), hex("06") + response);
        // The ACK and the next request travel in one write, as the controller has to take them
        // apart itself.
        client.send(hex("06") + BuildFrame(0x15));
        QTRY_VERIFY_WITH_TIMEOUT(client.all().contains(version), 5000);
        // The complete byte stream is compared, so even one resend of the first answer would fail
        // the test.
        QCOMPARE(client.all(), hex("06") + response + hex("06") + version);
    }
}

void TestSimController::hostFramesMayArriveSplitOrTogether()
{
    Controller sim(Profile::defaults());
    // Pauses between the bytes below are never taken for an abandoned frame.
    sim.setFrameTimeout(60000);
    QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
    RawClient client(sim.tcpPort());
    const QByteArray request = BuildFrame(0x20);
    // Each byte is sent by itself, so the assembler has to keep an unfinished frame over several
    // arrivals.
    for (char byte : request) {
        client.send(QByteArray(1, byte));
        QTest::qWait(5);
    }
    QTRY_COMPARE(sim.transcript().size(), 1);
    // The opposite case: the ACK for the first answer and two whole requests arrive at once, and
    // both requests must be recorded.
    client.send(hex("06") + request + request);
    QTRY_COMPARE(sim.transcript().size(), 3);
    // One ACK for each request. The answer, 01 08 01 20 E1 A2 B3 C4 01 E3, contains no 06 byte, so
    // counting bytes counts ACKs.
    QTRY_COMPARE(client.all().count(char(ACK)), 3);
}

void TestSimController::newTcpHostReplacesTheOld()
{
    Controller sim(Profile::defaults());
    QVERIFY(sim.listenTcp(QHostAddress::LocalHost));
    RawClient first(sim.tcpPort());
    // The first connection has to be accepted before the second is made, or there would be nothing
    // to replace.
    QTRY_VERIFY(sim.isHostConnected());
    RawClient second(sim.tcpPort());
    QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    // Being accepted is not enough: the new host must also be served, starting with the ACK.
    second.send(BuildFrame(0x20));
    QTRY_VERIFY(second.all().startsWith(hex("06")));
}

void TestSimController::pacingHoldsTheWireRate()
{
    LinkRig rig(QStringLiteral("tcp"));
    rig.sim->setPacing(115200);
    // Opened before the clock starts, so only the reads are measured.
    rig.exchange(0x2E, hex("00"));
    QElapsedTimer clock;
    clock.start();
    // 50 reads: request 9 bytes, ACK 1, response 50 bytes, ACK 1.
    for (int i = 0; i < 50; ++i) {
        QByteArray payload = hex("0128");
        // The offsets run from 0 to 1960, well within the memory, so each read returns its full 40
        // bytes and the frames stay the same size.
        payload.append(char((i * 40) >> 8)).append(char((i * 40) & 0xFF));
        QCOMPARE(rig.exchange(0x2E, payload).size(), 45);
    }
    // 50 reads of 60 bytes at 10 bits a byte are 30 000 bits, about 260 ms at 115200 baud. With
    // the tolerance of 2 % the run must take at least about 255 ms; there is no upper limit, as a
    // busy machine may be slower.
    const double wireMs = 50 * (9 + 1 + 50) * 10 * 1000.0 / 115200;
    QVERIFY2(clock.elapsed() >= wireMs * 0.98, qPrintable(QStringLiteral("%1 ms for %2 ms of wire").arg(clock.elapsed()).arg(wireMs)));
}

QTEST_MAIN(TestSimController)
#include "tst_sim_controller.moc"
