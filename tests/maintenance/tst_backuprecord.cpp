/*
 * Checks how the record kept beside a memory backup is made, written, read back and used when
 * restoring. Most cases start from the small record built by sample(), and table functions vary
 * one input at a time before handing it to the test of the same name. File cases write an image
 * and its record into a temporary folder and then ask the code under test for its verdict, so the
 * two halves of a pair must be put there before the check is called. Failure cases compare whole
 * message texts, which means that rewording a message has to be followed here. The last part
 * builds images that hold a real network and checks what the restore question says about them.
 */
#include "link/error.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "maintenance/nvm500.h"
#include "maintenance/owneronly.h"
#include "link/fiber.h"
#include "smalltmpfs.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>


using namespace brennholt;
using namespace testsupport;

namespace {

// Three bytes are enough for digest and size: records made from it carry a memorySize of 3. It
// holds no network that can be read, so questionNamesTheNetworkHeld also uses it as the image of
// unknown layout.
const QByteArray Image = QByteArrayLiteral("abc");
// SHA-256 of "abc".
const QByteArray AbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike. Comparing the result with non-empty bytes therefore also proves that the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Ends the whole test program on failure instead of using QVERIFY, which would return from this
// helper alone and let the test go on without its file. A short write counts as a failure too. The
// file is closed when the function returns, so its bytes can be read at once.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The time carries 250 milliseconds on purpose, because a record keeps whole seconds. The
// controller part is fixed whatever image is passed in, so a record can name 00C0FFEE with 4 nodes
// while its image holds some other network.
BackupRecord sample(const QByteArray &image = Image)
{
    QJsonObject controller;
    controller.insert(QLatin1String("homeId"), QStringLiteral("00C0FFEE"));
    controller.insert(QLatin1String("nodeCount"), 4);
    controller.insert(QLatin1String("firmwareVersion"), QStringLiteral("5.23"));
    return MakeRecord(image, controller, QStringLiteral("lan"), QStringLiteral("127.0.0.1:5000"),
                      QDateTime(QDate(2026, 12, 16), QTime(7, 30, 15, 250), Qt::UTC));
}

// Takes a valid record and changes a single member, so that a refusal can be put down to that
// member. An undefined value removes the member instead of setting it; a JSON null would leave it
// present.
QByteArray withMember(const char *key, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(RecordJson(sample())).object();
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return QJsonDocument(object).toJson();
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test of its own: it
// fills the table for the slot it is named after, which then runs once for each row.
class TestBackupRecord : public QObject {
    Q_OBJECT

private slots:
    void recordRoundTrips();
    void storedRecordsKeepTheirController();
    void malformedRecordsAreRefused_data();
    void malformedRecordsAreRefused();
    void deepRecordsAreRefusedOnAnyStack_data();
    void deepRecordsAreRefusedOnAnyStack();
    void backupAgainstItsRecord_data();
    void backupAgainstItsRecord();
    void bothFilesOrNeither();
    void datedNamesNeverCollide();
    void restoreReadsTheRecord_data();
    void restoreReadsTheRecord();
    void questionNamesTheNetworkHeld_data();
    void questionNamesTheNetworkHeld();
};

// Looks at the written JSON first and at the parsed record second. A mistake made in the same way
// by writer and reader would survive the round trip, but not the fixed values checked in the text.
void TestBackupRecord::recordRoundTrips()
{
    const QByteArray json = RecordJson(sample());
    QVERIFY(json.endsWith('\n'));
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QCOMPARE(object.value(QLatin1String("sha256")).toString().toLatin1(), AbcDigest);
    // The sample was taken at 07:30:15.250, and the text ends at the full second.
    QCOMPARE(object.value(QLatin1String("time")).toString(), QStringLiteral("2026-12-16T07:30:15Z"));
    QCOMPARE(object.value(QLatin1String("memorySize")).toInt(), 3);
    QCOMPARE(object.value(QLatin1String("format")).toInt(), BackupRecordFormat);

    const BackupRecord back = ParseRecord(json);
    const BackupRecord made = sample();
    QCOMPARE(back.sha256, made.sha256);
    QCOMPARE(back.memorySize, 3);
    // Holds only if MakeRecord has already dropped the milliseconds: the time parsed from the text
    // has none, so a record still carrying 250 of them would differ here.
    QCOMPARE(back.time, made.time);
    QCOMPARE(back.connection, QStringLiteral("lan"));
    QCOMPARE(back.address, QStringLiteral("127.0.0.1:5000"));
    QCOMPARE(back.controller, made.controller);
}

// A record as stored by earlier versions reads, and the identity of the same
// controller is written today in the very same members and forms.
void TestBackupRecord::storedRecordsKeepTheirController()
{
    // The raw string ends at the first closing parenthesis followed by a quote, so the JSON inside
    // must not contain that pair.
    const BackupRecord stored = ParseRecord(R"({
    "address": "127.0.0.1:5000",
    "connection": "lan",
    "controller": {
        "apiVersion": 8,
        "bootloaderCrc": null,
        "chipType": 5,
        "firmwareCrc": null,
        "firmwareVersion": "5.23",
        "homeId": "E1A2B3C4",
        "manufacturerId": 277,
        "nodeCount": 1,
        "productId": 1,
        "productType": 1024,
        "protocolVersion": "Z-Wave 4.61",
        "uuid": "4272656e6e686f6c7400000000000001"
    },
    "format": 1,
    "memorySize": 3,
    "program": "brennholt-cli",
    "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "time": "2026-12-16T07:30:15Z",
    "version": "0.9"
}
)");
    // The two CRC values are left unset here. Whole JSON objects are compared, and a null member
    // differs from a missing one, so RecordIdentity has to write both as null to match the stored
    // record.
    ControllerInfo info;
    info.homeId = 0xE1A2B3C4;
    info.nodeCount = 1;
    info.chipType = ChipTypeZw050x;
    info.protocolVersion = QStringLiteral("Z-Wave 4.61");
    info.firmwareVersion = FirmwareVersion{5, 23};
    info.apiVersion = 8;
    info.manufacturerId = 277;
    info.productType = 1024;
    info.productId = 1;
    // Sixteen bytes become 32 hex digits without separators, in the same order: the first byte
    // 0x42 gives the leading "42" and the last byte 0x01 the closing "01".
    info.uuid = Uuid{0x42, 0x72, 0x65, 0x6e, 0x6e, 0x68, 0x6f, 0x6c, 0x74, 0, 0, 0, 0, 0, 0, 0x01};
    QCOMPARE(RecordIdentity(info), stored.controller);
}

// The first two rows are no JSON object at all; the others alter one member of a valid record, so
// the expected message has to come from the check of that member.
void TestBackupRecord::malformedRecordsAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{\"format\": 1,") << "The backup record is not a JSON object";
    QTest::newRow("an array") << QByteArray("[1]") << "The backup record is not a JSON object";
    QTest::newRow("a newer format") << withMember("format", 2)
                                    << "The backup record has format 2; this program reads up to 1";
    QTest::newRow("no digest") << withMember("sha256", QJsonValue::Undefined) << "The backup record has no \"sha256\"";
    QTest::newRow("a short digest") << withMember("sha256", QStringLiteral("abcd"))
                                    << "The backup record's \"sha256\" is not 64 hex digits";
    // 65536 is the first value above the accepted range of 1 to 65535.
    QTest::newRow("a size too large") << withMember("memorySize", 65536)
                                      << "The backup record's \"memorySize\" is not a whole number from 1 to 65535";
    // The number in the text would be the right one. It is refused for its type, which shows that
    // text is not converted to a number.
    QTest::newRow("a size as text") << withMember("memorySize", QStringLiteral("3"))
                                    << "The backup record's \"memorySize\" is not a whole number from 1 to 65535";
    QTest::newRow("no time") << withMember("time", QStringLiteral("yesterday"))
                             << "The backup record's \"time\" is not a time";
}

// QFAIL is reached only when ParseRecord returns, and leaves the function. An exception other than
// Error is not caught here and fails the test as well. Both the text and the File kind are
// compared.
void TestBackupRecord::malformedRecordsAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    try {
        ParseRecord(json);
        QFAIL("accepted");
    } catch (const Error &e) {
        QCOMPARE(e.message(), error);
        QVERIFY(e.kind() == ErrorKind::File);
    }
}

// A record nested deep, beside its backup, read on a fiber's small stack and
// on the main thread's: refused before a parser sees it, never a crash.
void TestBackupRecord::deepRecordsAreRefusedOnAnyStack_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("onFiber");
    // Four depths on two stacks give eight rows. The deepest record is 600001 bytes long: five
    // bytes to open and one to close each of 100000 levels, plus the digit in the middle.
    for (const int depth : {8, 500, 1000, 100000}) {
        for (const bool onFiber : {true, false}) {
            QTest::addRow("%d levels, %s", depth, onFiber ? "on a fiber" : "on the main thread") << depth << onFiber;
        }
    }
}

void TestBackupRecord::deepRecordsAreRefusedOnAnyStack()
{
    QFETCH(int, depth);
    QFETCH(bool, onFiber);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("E1A2B3C4-20200101-000000.zwb"));
    writeFile(path, Image);
    // With a depth of 2 this would give {"a":{"a":1}}, which is valid JSON. Nesting, or else the
    // missing members, is thus the sole reason to refuse it.
    writeFile(RecordPath(path), QByteArray("{\"a\":").repeated(depth) + "1" + QByteArray("}").repeated(depth));
    RecordCheck check;
    RecordRead read;
    // Both readers are run, since each has to keep to the limit on its own. The results are
    // written through references to the locals above, which outlive the fiber and are looked at
    // after it has ended.
    const auto readBoth = [&] {
        check = CheckRecord(path);
        read = ReadRecordOf(path);
    };
    if (onFiber) {
        Fiber fiber(readBoth, {});
        // A single resume has to bring the function to its end; if reading the files ever
        // suspended the fiber, the check below would fail before unfinished results were compared.
        fiber.resume();
        QVERIFY(fiber.finished());
    } else {
        readBoth();
    }
    QCOMPARE(check.state, RecordState::Unreadable);
    QCOMPARE(read.state, RecordState::Unreadable);
    QVERIFY(!read.record);
    const QString deep = QStringLiteral("nested too deep");
    // Compares with the limit itself, so the table may stay as it is when the limit moves, as long
    // as some depths remain on either side of it. The state is Unreadable in both cases, and the
    // detail alone tells them apart.
    if (depth > MaxRecordNesting) {
        QCOMPARE(check.detail, deep);
        QCOMPARE(read.detail, deep);
    } else {
        // Parsed, and refused for what it lacks.
        QCOMPARE(read.detail, QStringLiteral("The backup record's \"format\" is not a whole number from 1 to 1048576"));
    }
}

// The detail may contain %1 for the path of the backup, which is not known until the test has made
// its folder. The state travels as an int and is turned back into the enum there.
void TestBackupRecord::backupAgainstItsRecord_data()
{
    QTest::addColumn<QByteArray>("image");  // empty: no image
    QTest::addColumn<QByteArray>("record"); // empty: no record
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("detail");
    const QByteArray record = RecordJson(sample());
    QTest::newRow("as recorded") << Image << record << int(RecordState::Matches) << "";
    QTest::newRow("a byte changed") << QByteArray("abd") << record << int(RecordState::Changed)
                                    << "its SHA-256 is not the one recorded";
    // The digest of "ab" differs as well, but the size is what gets reported: 2 bytes against the
    // 3 recorded.
    QTest::newRow("cut short") << QByteArray("ab") << record << int(RecordState::Changed)
                               << "2 bytes, the record says 3";
    QTest::newRow("no record") << Image << QByteArray() << int(RecordState::NoRecord) << "";
    QTest::newRow("record without its backup") << QByteArray() << record << int(RecordState::NoImage)
                                               << "%1 does not exist";
    QTest::newRow("record damaged") << Image << QByteArray("{") << int(RecordState::Unreadable)
                                    << "The backup record is not a JSON object";
}

void TestBackupRecord::backupAgainstItsRecord()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, record);
    QFETCH(int, state);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    // Writing an empty array would create an empty file, which is another case than no file; hence
    // the two conditions.
    if (!image.isEmpty())
        writeFile(path, image);
    if (!record.isEmpty())
        writeFile(RecordPath(path), record);
    const RecordCheck check = CheckRecord(path);
    // Names are compared instead of enum values so that a failure prints readable states.
    QCOMPARE(RecordStateName(check.state), RecordStateName(RecordState(state)));
    QCOMPARE(check.detail, detail.contains(QLatin1String("%1")) ? detail.arg(path) : detail);
    // The record is handed back whenever its file could be parsed, also when the image is changed
    // or missing. With no record file, or one that is just "{", there is nothing to hand back.
    QCOMPARE(check.record.has_value(), !record.isEmpty() && RecordState(state) != RecordState::Unreadable);
}

// A backup is complete with both files; one that cannot be written whole
// leaves neither behind.
void TestBackupRecord::bothFilesOrNeither()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    const QByteArray record = RecordJson(sample());
    WriteBackupWithRecord(path, Image, record, false);
    QCOMPARE(readFile(path), Image);
    QCOMPARE(readFile(RecordPath(path)), record);
    // No value and an empty text both pass. Otherwise the comparison fails and prints the text
    // returned.
    QCOMPARE(AccessBeyondOwner(RecordPath(path)).value_or(QString()), QString());
    QCOMPARE(CheckRecord(path).state, RecordState::Matches);
    // Not replacing: an image there, or a record alone, keeps its place.
    QVERIFY_THROWS_EXCEPTION(BackupTargetExists, WriteBackupWithRecord(path, Image, record, false));
    // Leaves the record without its image. That alone has to block the name, and the refused call
    // must not put a new image beside the old record.
    QFile::remove(path);
    QVERIFY_THROWS_EXCEPTION(BackupTargetExists, WriteBackupWithRecord(path, Image, record, false));
    QVERIFY(!QFile::exists(path));

    // A file system of 8192 bytes cannot take an image of 65536. Where it cannot be set up, the
    // test is skipped from here on, after the checks above have already run.
    SmallTmpfs disk(8192);
    if (!disk.error().isEmpty())
        QSKIP(qPrintable(disk.error()));
    const QString full = disk.filePath(QStringLiteral("full.zwb"));
    try {
        WriteBackupWithRecord(full, QByteArray(64 * 1024, 'x'), record, false);
        QFAIL("a full disk took the backup");
    } catch (const Error &e) {
        QVERIFY2(e.message().contains(QLatin1String("No space left on device")), qPrintable(e.message()));
    }
    // Hidden entries are listed too, so a temporary file left under a dotted name would be found.
    QCOMPARE(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Replacing a pair on a disk that cannot take the new one: the old pair
    // stays whole, the record included.
    const QString kept = disk.filePath(QStringLiteral("kept.zwb"));
    // Three bytes and their record fit on the small disk, so the pair to be replaced is complete
    // before the larger one is tried.
    WriteBackupWithRecord(kept, Image, record, false);
    const QByteArray newRecord = RecordJson(sample(QByteArray(64 * 1024, 'y')));
    QVERIFY_THROWS_EXCEPTION(Error, WriteBackupWithRecord(kept, QByteArray(64 * 1024, 'y'), newRecord, true));
    QCOMPARE(readFile(kept), Image);
    QCOMPARE(readFile(RecordPath(kept)), record);
    QCOMPARE(QDir(disk.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({"kept.zwb", "kept.zwb.json"}));
}

// Backups of one home ID read in the same second each get a name of their
// own, and an image or a record at a name passes it over.
void TestBackupRecord::datedNamesNeverCollide()
{
    QTemporaryDir dir;
    const QDateTime when(QDate(2026, 12, 16), QTime(1, 2, 3));
    const QString base = dir.filePath(QStringLiteral("00C0FFEE-20261216-010203"));
    QStringList paths;
    // The arguments are the same in each pass, so nothing but the files already there can lead to
    // a new name: first the plain one, then "-2" and "-3".
    for (int i = 0; i < 3; ++i)
        paths << WriteDatedBackup(dir.path(), QStringLiteral("00C0FFEE"), when, Image, RecordJson(sample()));
    QCOMPARE(paths, QStringList({base + ".zwb", base + "-2.zwb", base + "-3.zwb"}));
    // One half of a pair is enough to occupy a name. "-4" has just a record and "-5" just an
    // image, so the next backup goes to "-6", and neither half may be overwritten or completed.
    writeFile(base + "-4.zwb.json", "someone else's");
    writeFile(base + "-5.zwb", "someone else's");
    QCOMPARE(WriteDatedBackup(dir.path(), QStringLiteral("00C0FFEE"), when, Image, RecordJson(sample())),
             base + "-6.zwb");
    QCOMPARE(readFile(base + "-4.zwb.json"), QByteArray("someone else's"));
    QCOMPARE(readFile(base + "-5.zwb"), QByteArray("someone else's"));
    QVERIFY(!QFile::exists(base + "-4.zwb") && !QFile::exists(base + "-5.zwb.json"));
    for (const QString &path : paths + QStringList{base + "-6.zwb"})
        QCOMPARE(CheckRecord(path).state, RecordState::Matches);
}

// hasRecord matters only for rows that are not refused. Ignoring the record lifts the refusal but
// does not discard a readable record: a changed image still comes with it, while a damaged record
// gives none.
void TestBackupRecord::restoreReadsTheRecord_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("record"); // empty: none
    QTest::addColumn<bool>("ignoreRecord");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("hasRecord");
    const QByteArray record = RecordJson(sample());
    QTest::newRow("as recorded") << Image << record << false << false << true;
    QTest::newRow("no record: as before") << Image << QByteArray() << false << false << false;
    QTest::newRow("changed") << QByteArray("abd") << record << false << true << false;
    QTest::newRow("changed, record ignored") << QByteArray("abd") << record << true << false << true;
    QTest::newRow("record damaged") << Image << QByteArray("{") << false << true << false;
    QTest::newRow("record damaged, ignored") << Image << QByteArray("{") << true << false << false;
}

void TestBackupRecord::restoreReadsTheRecord()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, record);
    QFETCH(bool, ignoreRecord);
    QFETCH(bool, refused);
    QFETCH(bool, hasRecord);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    writeFile(path, image);
    if (!record.isEmpty())
        writeFile(RecordPath(path), record);
    // Failed checks return from the test and do not throw, so the handler sees only what
    // ReadRecordedBackup throws. A changed image and a damaged record lead to the same message.
    try {
        const RecordedBackup backup = ReadRecordedBackup(path, ignoreRecord);
        QVERIFY(!refused);
        QCOMPARE(backup.image, image);
        QCOMPARE(backup.record.has_value(), hasRecord);
    } catch (const Error &e) {
        QVERIFY2(refused, qPrintable(e.message()));
        QCOMPARE(e.message(), QStringLiteral("The backup does not match its record: it was changed or damaged"));
    }
}


namespace {

// A static controller's memory holding network homeId with nodes 1 to count.
QByteArray networkImage(quint32 homeId, int count)
{
    NetworkSummary network{LayoutName(Nvm500Layout::Static68x), homeId, 1, 1, {}};
    // The first node gets another type value than the rest. A count of 4 gives the nodes 1 to 4,
    // which is the number the question must show.
    for (int id = 1; id <= count; ++id)
        network.nodes.append({id, true, true, id == 1 ? 0x02 : 0x10, 0x01, {}});
    return WriteNetworkImage(network, Nvm500Layout::Static68x, 16384);
}

} // namespace

// The controller is E1A2B3C4 throughout, and the record, where there is one, says 00C0FFEE. Every
// row thus shows which source decided: the image, the record or neither.
void TestBackupRecord::questionNamesTheNetworkHeld_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("withRecord"); // the record says 00C0FFEE, 4 nodes
    QTest::addColumn<QString>("says");    // in the German question
    QTest::addColumn<bool>("another");    // says it is another network than the controller's (E1A2B3C4)
    const QByteArray held = networkImage(0xD7E5A912, 4);
    const QByteArray same = networkImage(0xE1A2B3C4, 3);
    const QString heldLine = QStringLiteral("Die Sicherung enthält das Netz D7E5A912 mit 4 Nodes.");
    // Without a record, the content alone names the network.
    QTest::newRow("held, no record") << held << false << heldLine << true;
    QTest::newRow("the controller's own, no record")
        << same << false << QStringLiteral("Die Sicherung enthält das Netz E1A2B3C4 mit 3 Nodes.") << false;
    // What the image holds counts before what its record says.
    QTest::newRow("held, with a record of another") << held << true << heldLine << true;
    QTest::newRow("the controller's own, with a record of another") << same << true << QStringLiteral("E1A2B3C4 mit 3 Nodes") << false;
    // An image whose layout is unknown: the record alone says it.
    QTest::newRow("not recognised, with its record") << Image << true << QStringLiteral("stammt von HomeID 00C0FFEE") << true;
    // With neither a readable image nor a record nothing is known about the origin, so the
    // question must not claim that it is another network.
    QTest::newRow("not recognised, no record") << Image << false << QStringLiteral("durch die Sicherung ersetzt.") << false;
}

void TestBackupRecord::questionNamesTheNetworkHeld()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, withRecord);
    QFETCH(QString, says);
    QFETCH(bool, another);
    ControllerInfo info;
    info.homeId = 0xE1A2B3C4;
    // One node here against three in the controller's own image: that row still expects no word of
    // another network, so the home ID decides and not the number of nodes.
    info.nodeCount = 1;
    const std::optional<BackupRecord> record = withRecord ? std::optional(sample(image)) : std::nullopt;
    const RestoreQuestionFacts facts = RestoreQuestionOf(info, QStringLiteral("127.0.0.1:5000"), QStringLiteral("b.zwb"), image, record);
    const QString german = RestoreQuestionText(facts, FrontEnd::Window); // no translations loaded: its German source
    QVERIFY2(german.contains(says), qPrintable(german));
    QCOMPARE(german.contains(QLatin1String("anderen Netz")), another);
    const QString english = RestoreQuestionText(facts, FrontEnd::CommandLine);
    QCOMPARE(english.contains(QLatin1String("another network")), another);
    // This sentence depends on what was read from the image, not on the record, so it has to
    // appear exactly when facts.held is set.
    QCOMPARE(english.contains(QLatin1String("The backup holds the network")), facts.held.has_value());
    // The record keeps what the image holds.
    QCOMPARE(sample(image).network.isEmpty(), !facts.held.has_value());
}

// Supplies main(). The class is declared in a source file, so the moc output is included below it,
// where the full declaration is visible.
QTEST_MAIN(TestBackupRecord)
#include "tst_backuprecord.moc"
