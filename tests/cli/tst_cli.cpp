/*
 * Drives the command line program as a child process against simulators that live in this test
 * process, and checks exit codes, both output streams, the files left behind and what reached the
 * controller. Sim pairs a simulated controller with the options that name it; runCli or a
 * hand-made QProcess runs the program while this thread's event loop lets the simulator answer.
 * Its transcript and memory then show what was sent or changed. initTestCase has to come first: it
 * enters a network namespace, starts the update service and moves settings and data folders into
 * temporary ones, which later tests share.
 */
#include "clirun.h"
#include "controller.h"
#include "link/error.h"
#include "link/protocol.h"
#include "link/settings.h"
#include "maintenance/backuprecord.h"
#include "bridge.h"
#include "netnsfixture.h"
#include "profile.h"
#include "updateservice.h"
#include "simrig.h"
#include "smalltmpfs.h"
#include "peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QtTest>
#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// Opening with WriteOnly truncates, so the helper also replaces a file that is there, as the tests
// that change a backup afterwards need. The destructor closes the file, which flushes it before a
// child process reads it. A failed open marks the test as failed but returns from this helper
// alone, not from its caller.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An in-process simulated controller and the options that name it.
struct Sim {
    std::unique_ptr<Controller> controller;
    // Option first, address second. The tests lean on that order: address() takes at(1), others
    // take last(), and failuresGiveTheirExitCodes cuts the port out of the last argument.
    QStringList target;

    // "tcp" listens on the IPv4 loopback and reads the port back from the controller; another
    // name, such as "pty", opens a pseudo-terminal that plays the serial device. A constructor
    // cannot fail a test by itself, so a simulator that does not come up ends the run through
    // qFatal instead of letting the program wait for a controller that is not there.
    explicit Sim(const QString &transport, Profile profile = Profile::defaults())
        : controller(std::make_unique<Controller>(std::move(profile)))
    {
        // Short waits keep the commands that reset and restart the controller quick. They are set
        // after the controller took its profile and so replace a restart silence given there,
        // which is why restoreVerdict sets its longer one again.
        controller->setRestartSilence(300);
        controller->setSetDefaultDelay(50);
        if (transport == QLatin1String("tcp")) {
            if (!controller->listenTcp(QHostAddress::LocalHost))
                qFatal("listen failed");
            target = QStringList{QStringLiteral("--lan"), QStringLiteral("127.0.0.1:%1").arg(controller->tcpPort())};
        } else {
            const QString path = controller->openPty();
            if (path.isEmpty())
                qFatal("openpty failed");
            target = QStringList{QStringLiteral("--usb"), path};
        }
    }
    // Call it before the program runs if the first exchange is to be affected. A spec reads like
    // "status:func=0x2E,sub=0". The failure belongs to this simulator alone;
    // backupAllRunsJobsAtATime takes one back in mid-run with clearFailures().
    void fail(const QString &spec) { controller->addFailure(Failure::parse(spec)); }
    // The function of a frame is its fourth byte: in the marker frame further down, 01 0A 00 2B,
    // at(3) gives 2B. The list keeps the order of arrival and the repeats, so a test can ask for
    // the last function, for the place of one relative to another, or for its absence. Frames of
    // earlier runs against the same simulator are still in it.
    QList<quint8> functionsSent() const
    {
        QList<quint8> ids;
        for (const QByteArray &frame : controller->transcript())
            ids << quint8(frame.at(3));
        return ids;
    }
};

using testsupport::transports;

// A gateway's search responder in the peer's namespace, announcing the peer's address.
void startBridge(const PeerNamespace &peer)
{
    // Both callers reach this through peer->run(), so the responder is created and started from
    // there and not in the test's own namespace. A responder that does not start gives a warning
    // here and then shows as a gateway missing from the search's result.
    auto *bridge = new BridgeResponder(peer.context());
    bridge->setAnnounce(peer.peerAddress().toString());
    if (!bridge->start())
        qWarning("bridge: %s", qPrintable(bridge->errorString()));
}

// Standard error's lines of the frames sent.
const QString FirmwareMarkerHigh = QStringLiteral(">>> TX: 01 0A 00 2B 01 FF FE 00 02 00 01 DD");
// The end of an install that really wrote. A simulated install closes with another line, and
// installWritesTheImage checks that it does not speak of power at all. The texts are compared with
// endsWith, so the final newline is part of what is expected.
const QString FirmwareDone = QStringLiteral("Done. Please disconnect the gateway from its power supply for a moment "
                                            "now. After the restart, connect again and search for updates.\n");

// JSON output: one document on one line, and its newline.
bool isJsonLine(const QString &out)
{
    // Three conditions at once: the text ends in a newline, holds just that one, and parses. An
    // indented document fails on the count of newlines, while "[]\n" passes. An object and an
    // array are both accepted at the top, so callers check which of them they got.
    QJsonParseError error;
    QJsonDocument::fromJson(out.toUtf8(), &error);
    return out.endsWith('\n') && out.count('\n') == 1 && error.error == QJsonParseError::NoError;
}

// Listens without naming a port, so the system picks a free one, and closes the server on return.
// Nobody listens on that port afterwards, and a connection to it is refused. The tests use it for
// a gateway that is not there.
quint16 freePort(const QHostAddress &address = QHostAddress::LocalHost)
{
    QTcpServer server;
    server.listen(address);
    return server.serverPort();
}

} // namespace

// A slot with a _data twin runs once per row, the others once, in the order declared here. Most
// tests build their own simulator and folder. The update service and the default backup folder are
// shared, so what one test leaves in them is seen by the next unless it is cleared.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void info_data();
    void info();
    void infoIsTheRecordsController_data();
    void infoIsTheRecordsController();
    void capsListsEveryFunction();
    void lanTakesIpv6InBrackets();
    void help_data();
    void help();
    void backupIsByteIdentical_data() { transports(); }
    void backupIsByteIdentical();
    void backupToStandardOutput();
    void backupNeverReplacesWithoutForce();
    void backupTargets_data();
    void backupTargets();
    void restoreWritesTheFileBack_data() { transports(); }
    void restoreWritesTheFileBack();
    void recordsAreChecked();
    void restoreSaysWhereTheBackupCameFrom();
    void inspectShowsTheNetwork();
    void diffComparesNetworks();
    void convertWritesAnotherLayout();
    void wholeMemoryAndShortImages();
    void restoreVerdict_data();
    void restoreVerdict();
    void convertRefuses_data();
    void convertRefuses();
    void resetRestartsTheController();
    void backupFirstComesBeforeTheWipe_data();
    void backupFirstComesBeforeTheWipe();
    void restoreRefusesTheSizeBeforeAsking();
    void terminalAsksFirst_data();
    void terminalAsksFirst();
    void stopAtAQuestionEndsAtOnce_data();
    void stopAtAQuestionEndsAtOnce();
    void changesAreRefusedWithoutYes_data();
    void changesAreRefusedWithoutYes();
    void stopRequests_data();
    void stopRequests();
    void failuresGiveTheirExitCodes_data();
    void failuresGiveTheirExitCodes();
    void discoverListsAnsweringGateways();
    void discoverWithoutANetworkSaysSo();
    void discoverSaysWhenNobodyAnswers();
    void backupAllGoesOnPastAFailure();
    void backupAllTakesAnInventory();
    void backupAllRefusesBeforeConnecting_data();
    void backupAllRefusesBeforeConnecting();
    void backupAllRunsJobsAtATime();
    void backupAllKeepsTheNewest();
    void backupAllTellsControllersApart_data();
    void backupAllTellsControllersApart();
    void backupAllOutlivesADeepRecord();
    void backupAllKeepsExactlyNWithinASecond();
    void backupAllConnectsOncePerGateway();
    void backupAllFitsItsOpenFiles();
    void specialFilesAreRefused_data();
    void specialFilesAreRefused();
    void verifyFailsOnAFolderItCannotList();
    void updatesListsTheOffer();
    void installWritesTheImage_data();
    void installWritesTheImage();
    void installRefused_data();
    void installRefused();
    void installFromAFile_data();
    void installFromAFile();

private:
    // The child's environment: the update service below and its test certificate.
    QProcessEnvironment serviceEnvironment(const QString &base = QString()) const;

    // Listens from initTestCase on and lives as long as the test object. Failures added to it stay
    // in force across tests, so installWritesTheImage and installRefused clear them before they
    // run the program.
    UpdateService m_service;
    // No settings file of this machine reaches the program under test.
    QTemporaryDir m_config;
    // Nor its data folder: the backups before installs go below it.
    QTemporaryDir m_data;
    // Follows from XDG_DATA_HOME, which initTestCase sets to m_data. The last two folder names are
    // the program's own choice, so a change of its default place has to be made here as well.
    QString defaultBackupDir() const { return m_data.filePath(QStringLiteral("Brennholt/backups")); }
};

// The search broadcasts: everything here runs in a namespace of its own.
void TestCli::initTestCase()
{
    // Entered before the service listens, because a socket belongs to the namespace it was created
    // in. The child processes inherit the namespace, and so they reach both the service and the
    // simulators on its loopback.
    const QString error = EnterNewNetworkNamespace();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(m_service.listen(), qPrintable(m_service.errorString()));
    // Set in this process, so that the children get it through systemEnvironment(), which runCli
    // uses when no other environment is given. The folders named for the settings are not created
    // here, so no settings file is found in them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_config.filePath(QStringLiteral("system"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

// Without an argument the child is pointed at the service in this process. installRefused hands
// over another base to see how the program takes it. The certificate file goes along in either
// case, because the service's test certificate is not one the system knows.
QProcessEnvironment TestCli::serviceEnvironment(const QString &base) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("BRENNHOLT_UPDATE_SERVICE_BASE"),
                       base.isEmpty() ? m_service.baseUrl().toString() : base);
    environment.insert(QStringLiteral("BRENNHOLT_EXTRA_CA_CERTS"), QStringLiteral(SIM_CA_FILE));
    return environment;
}

void TestCli::info_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("profile");
    // Bootloader and firmware CRC as one text with a blank between them, which info() splits:
    // "35498 4660" gives 35498 and 4660. An empty text says that the controller's CRCs are not
    // read.
    QTest::addColumn<QString>("crcs");
    for (const char *transport : {"tcp", "pty"}) {
        QTest::addRow("%s default", transport) << transport << "default" << "35498 4660";
        // Without 0x2A the CRCs are never read.
        QTest::addRow("%s no-2a", transport) << transport << "no-2a" << "";
    }
}

// Runs the command twice against the same controller, once for people and once as JSON, and builds
// both expectations from the simulator's profile where a value may vary. The two forms differ for
// an unread CRC: the text shows eight number signs, the JSON a null.
void TestCli::info()
{
    QFETCH(QString, transport);
    QFETCH(QString, profile);
    QFETCH(QString, crcs);
    Sim sim(transport, Profile::builtin(profile));

    const Result text = runCli(QStringList{"info"} + sim.target);
    QCOMPARE(text.exitCode, 0);
    const QString bootloader = crcs.isEmpty() ? QStringLiteral("########") : crcs.section(' ', 0, 0);
    const QString firmware = crcs.isEmpty() ? QStringLiteral("########") : crcs.section(' ', 1, 1);
    const QString uuid = QString::fromLatin1(sim.controller->profile().uuid.toHex());
    // The whole output is compared, so a line added to, dropped from or moved within the program's
    // text fails here. The version is put together first and then goes in with the other three
    // values in a single arg() call.
    QCOMPARE(text.out, QStringLiteral("Home ID: E1A2B3C4\nNode count: 1\nProtocol version: Z-Wave 6.07\n"
                                      "Firmware version: %1\nAPI version: 8\nChip: ZW050x\nManufacturer: 277\n"
                                      "Product: 1024 / 1\nBootloader CRC: %2\nFirmware CRC: %3\nUUID: %4\n")
                           .arg(QStringLiteral("%1.%2").arg(sim.controller->profile().firmwareMajor).arg(sim.controller->profile().firmwareMinor),
                                bootloader, firmware, uuid));
    QCOMPARE(text.err, QString());

    const Result json = runCli(QStringList{"info", "--json"} + sim.target);
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // A backup record's members: texts for the home ID's hex digits, the versions and the UUID.
    const QJsonObject texts{{"homeId", "E1A2B3C4"},
                            {"protocolVersion", "Z-Wave 6.07"},
                            {"firmwareVersion", QStringLiteral("%1.%2").arg(sim.controller->profile().firmwareMajor)
                                                    .arg(sim.controller->profile().firmwareMinor)},
                            {"uuid", uuid}};
    // The type is checked before the value, so that a home ID or version given as a number fails
    // with the member's name in the message.
    for (const QString &key : texts.keys()) {
        QVERIFY2(object.value(key).isString(), qPrintable(key));
        QCOMPARE(object.value(key), texts.value(key));
    }
    QJsonObject numbers{{"nodeCount", 1}, {"apiVersion", 8},   {"chipType", 5},
                        {"manufacturerId", 277}, {"productType", 1024}, {"productId", 1}};
    if (!crcs.isEmpty()) {
        numbers.insert("bootloaderCrc", bootloader.toInt());
        numbers.insert("firmwareCrc", firmware.toInt());
    } else {
        // The member has to be present with a null. For an absent member value() returns an
        // undefined value, for which isNull() is false, so leaving the CRC out would fail here
        // too.
        QVERIFY(object.value("bootloaderCrc").isNull());
        QVERIFY(object.value("firmwareCrc").isNull());
    }
    // The mirror of the texts above: a number written as a string fails on isDouble() with the
    // member's name.
    for (const QString &key : numbers.keys()) {
        QVERIFY2(object.value(key).isDouble(), qPrintable(key));
        QCOMPARE(object.value(key), numbers.value(key));
    }
    const QJsonArray functions = object.value("supportedFunctions").toArray();
    QCOMPARE(functions.contains(0x2A), !crcs.isEmpty());
    QVERIFY(functions.contains(0x2E));
    // Guards against members nobody checks: four texts, six numbers, the two CRCs whether read or
    // null, and supportedFunctions make 13. A new member has to be added to one of the lists above
    // and to this count.
    QCOMPARE(object.keys().size(), 13);
}

// info --json and a backup's record say the same of the same controller, in
// the same members and forms; info adds its supportedFunctions alone.
void TestCli::infoIsTheRecordsController_data()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("everything read") << "default";
    QTest::newRow("CRCs not read") << "no-2a";
}

// Takes the controller's description by two roads, from the record that a backup wrote, as inspect
// shows it, and from info directly. Both runs talk to the same simulator, so a difference can come
// from the program alone.
void TestCli::infoIsTheRecordsController()
{
    QFETCH(QString, profile);
    Sim sim(QStringLiteral("tcp"), Profile::builtin(profile));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    QCOMPARE(runCli(QStringList{"backup", "--quiet", path} + sim.target).exitCode, 0);
    const Result inspected = runCli({"inspect", "--json", path});
    QCOMPARE(inspected.exitCode, 0);
    const QJsonObject controller = QJsonDocument::fromJson(inspected.out.toUtf8())
                                       .object().value(QLatin1String("record")).toObject()
                                       .value(QLatin1String("controller")).toObject();

    const Result info = runCli(QStringList{"info", "--json"} + sim.target);
    QCOMPARE(info.exitCode, 0);
    QJsonObject object = QJsonDocument::fromJson(info.out.toUtf8()).object();
    QVERIFY(object.value(QLatin1String("supportedFunctions")).isArray());
    // Removed after the check that it is an array. What remains is compared as a whole, which
    // catches a member that is missing on either side as well as a value of another type.
    object.remove(QLatin1String("supportedFunctions"));
    QCOMPARE(object, controller);
    // Ties the result to the row. Two objects that both lacked the CRCs, or both held them where
    // they cannot be read, would be equal and pass the comparison above.
    QCOMPARE(object.value(QLatin1String("bootloaderCrc")).isNull(), profile == QLatin1String("no-2a"));
}

// Compares four views of one list: the full text, the text cut to supported functions, and the
// same two as JSON. The profile lacks 0x2E, so that a function with a known name turns up as
// unsupported.
void TestCli::capsListsEveryFunction()
{
    Sim sim(QStringLiteral("tcp"), Profile::builtin(QStringLiteral("no-2e")));
    const Result all = runCli(QStringList{"caps"} + sim.target);
    QCOMPARE(all.exitCode, 0);
    const QStringList lines = all.out.split('\n', Qt::SkipEmptyParts);
    // One line for each ID from 01 to FF, which makes 255. ID 00 is not listed, as the first line
    // shows.
    QCOMPARE(lines.size(), 255);
    QCOMPARE(lines.first(), QStringLiteral("[ ] 01"));
    QVERIFY(lines.contains(QStringLiteral("[x] 07 (SERIAL_API_GET_CAPABILITIES)")));
    QVERIFY(lines.contains(QStringLiteral("[ ] 2E (NVM_BACKUP_RESTORE)")));
    QCOMPARE(lines.last(), QStringLiteral("[ ] FF"));

    const Result supported = runCli(QStringList{"caps", "--supported"} + sim.target);
    QCOMPARE(supported.exitCode, 0);
    const QStringList ids = supported.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(ids.contains(QStringLiteral("07 (SERIAL_API_GET_CAPABILITIES)")));
    QVERIFY(!ids.contains(QStringLiteral("2E (NVM_BACKUP_RESTORE)")));
    // The short list has to be as long as the number of marked lines in the full one, whatever the
    // profile supports.
    QCOMPARE(ids.size(), lines.filter(QStringLiteral("[x]")).size());

    const Result json = runCli(QStringList{"caps", "--json"} + sim.target);
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonArray all255 = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(all255.size(), 255);
    // The array starts with ID 1, so an ID stands at its own value less one: 0x07 at index 6, 0x2E
    // at index 45.
    QCOMPARE(all255.at(0x07 - 1).toObject(),
             (QJsonObject{{"id", 7}, {"name", "SERIAL_API_GET_CAPABILITIES"}, {"supported", true}}));
    QCOMPARE(all255.at(0x2E - 1).toObject().value("supported"), QJsonValue(false));
    // An ID without a name has the member all the same, with a null. An absent member would be
    // undefined and not pass isNull().
    QVERIFY(all255.at(0).toObject().value("name").isNull());
    const Result onlyJson = runCli(QStringList{"caps", "--json", "--supported"} + sim.target);
    QCOMPARE(onlyJson.exitCode, 0);
    const QJsonArray only = QJsonDocument::fromJson(onlyJson.out.toUtf8()).array();
    // Same length as the short text list, and the loop below makes sure that no unsupported entry
    // is counted among them.
    QCOMPARE(only.size(), ids.size());
    for (const QJsonValue &v : only)
        QCOMPARE(v.toObject().value("supported"), QJsonValue(true));
}

// The simulator on ::1, named as --lan [::1]:PORT, and shown bracketed.
void TestCli::lanTakesIpv6InBrackets()
{
    // Built by hand, since Sim listens on the IPv4 loopback. A namespace without an IPv6 loopback
    // leaves nothing to test, so the test is skipped there with the listener's own reason.
    Controller controller(Profile::defaults());
    if (!controller.listenTcp(QHostAddress::LocalHostIPv6))
        QSKIP(qPrintable(QStringLiteral("no IPv6 loopback (::1) in this network namespace: ") + controller.tcpError()));
    const Result r = runCli({"info", "--lan", QStringLiteral("[::1]:%1").arg(controller.tcpPort())});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith(QStringLiteral("Home ID: E1A2B3C4\n")), qPrintable(r.out + r.err));

    // A second run against a port that was free a moment ago. It has to end with exit 3, the code
    // for a target that cannot be connected to, and its message has to keep the brackets, without
    // which the port would run into the address.
    const quint16 closed = freePort(QHostAddress::LocalHostIPv6);
    const Result refused = runCli({"info", "--lan", QStringLiteral("[::1]:%1").arg(closed)});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.startsWith(QStringLiteral("brennholt-cli: cannot connect to [::1]:%1: ").arg(closed)),
             qPrintable(refused.err));
}

void TestCli::help_data()
{
    QTest::addColumn<QString>("command"); // empty: the general help
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QStringList>("own");     // the command's own options
    QTest::addColumn<QStringList>("foreign"); // other commands' options, never shown
    QTest::newRow("general") << "" << "Usage: brennholt-cli COMMAND [options]" << QStringList() << QStringList();
    // The options with a value are listed with the value's name, because the test looks for the
    // text as the help prints it, followed by a blank.
    QTest::newRow("backup") << "backup" << "Usage: brennholt-cli backup FILE [options]"
                            << QStringList{"--force", "--all", "--wait SECONDS", "--inventory FILE", "--jobs N",
                                           "--keep N", "--if-changed", "--json"}
                            << QStringList{"--yes", "--no-verify", "--max-age"};
    QTest::newRow("status") << "status" << "Usage: brennholt-cli status DIR [options]"
                            << QStringList{"--max-age HOURS", "--json", "--metrics FILE", "--html FILE"}
                            << QStringList{"--lan", "--log", "--quiet", "--keep", "--if-changed"};
    QTest::newRow("verify") << "verify" << "Usage: brennholt-cli verify PATH... [options]" << QStringList{"--json"}
                            << QStringList{"--log", "--quiet", "--lan"};
    QTest::newRow("info") << "info" << "Usage: brennholt-cli info [options]" << QStringList{"--json"}
                          << QStringList{"--wait", "--force"};
    QTest::newRow("discover") << "discover" << "Usage: brennholt-cli discover [options]"
                              << QStringList{"--json", "--wait SECONDS"}
                              << QStringList{"--lan", "--retries", "--log", "--quiet"};
    QTest::newRow("install") << "install" << "Usage: brennholt-cli install ENTRY [options]"
                             << QStringList{"--no-filter", "--file IMAGE", "--type TYPE", "--sha256 HEX", "--simulate",
                                            "--no-lock", "--backup-dir DIR", "--no-backup", "--yes"}
                             << QStringList{"--force", "--supported"};
}

// A command's help is its usage and options; the exit codes are the general help's.
void TestCli::help()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);
    QFETCH(QStringList, own);
    QFETCH(QStringList, foreign);
    const Result r = runCli(command.isEmpty() ? QStringList{"--help"} : QStringList{command, "--help"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out.section('\n', 0, 0), usage);
    // With 79 characters at most, a line fits a terminal of 80 columns without being wrapped.
    for (const QString &line : r.out.split('\n'))
        QVERIFY2(line.size() <= 79, qPrintable(line));
    if (command.isEmpty()) {
        QVERIFY2(r.out.contains(QStringLiteral("\nExit codes:\n  0      success\n")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n  128+N  a stop request by signal N stopped it: 130 Ctrl+C")),
                 qPrintable(r.out));
        QVERIFY(r.out.endsWith(QStringLiteral("Report problems at https://brennholt.github.io/\n")));
        // Where the settings live, as the program finds them on this system.
        for (const QString &file : SettingsFiles())
            QVERIFY2(r.out.contains(QStringLiteral("\n  ") + QDir::toNativeSeparators(file) + QLatin1Char('\n')), qPrintable(r.out));
        const Result version = runCli({"--version"});
        QCOMPARE(version.exitCode, 0);
        const QStringList lines = version.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).startsWith(QStringLiteral("brennholt-cli ")));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("Copyright ")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("License MIT")));
        // The general help has no section of a command's own options and no examples for one
        // command, so the checks below do not apply to it.
        return;
    }
    QVERIFY2(!r.out.contains(QStringLiteral("Exit codes")), qPrintable(r.out));
    // The two headings cut the help into parts, and an own option has to stand between them. A
    // heading that is missing gives -1, which fails the check below: ownStart must be above 0 and
    // commonStart behind it.
    const int ownStart = r.out.indexOf(QStringLiteral("\nOptions:\n"));
    const int commonStart = r.out.indexOf(QStringLiteral("\nCommon options:\n"));
    QVERIFY2(ownStart > 0 && commonStart > ownStart, qPrintable(r.out));
    for (const QString &option : own) {
        // Matches an option at the start of its line: two blanks, then either a short form such as
        // "-f, " or four blanks in its place, then the option and a blank. "\n  -f, --force "
        // matches; a mention of --force within a sentence does not. The option is escaped since it
        // goes into a regular expression.
        const int at = r.out.indexOf(QRegularExpression(QStringLiteral("\n  (-., |    )") + QRegularExpression::escape(option) + ' '));
        QVERIFY2(at > ownStart && at < commonStart, qPrintable(option));
    }
    // Examples of its own, and the same from help COMMAND.
    const int examples = r.out.indexOf(QRegularExpression(QStringLiteral("\nExamples:\n  brennholt-cli %1[ \n]").arg(command)));
    // The first example must call this very command: after the name a blank or the line's end is
    // required, so a longer word that begins with the name does not count. The examples come after
    // the common options.
    QVERIFY2(examples > commonStart, qPrintable(r.out));
    QVERIFY(r.out.endsWith(QStringLiteral("Report problems at https://brennholt.github.io/\n")));
    const Result viaHelp = runCli({"help", command});
    QCOMPARE(viaHelp.exitCode, 0);
    QCOMPARE(viaHelp.out, r.out);
    // Searches the whole help, explanations and examples included, so a foreign option may not
    // even be mentioned in passing.
    for (const QString &option : foreign)
        QVERIFY2(!r.out.contains(option), qPrintable(option));
    QVERIFY(r.out.contains(QStringLiteral("\n  -h, --help ")));
}

// Takes one backup per transport and checks it from three sides: the bytes against the simulator's
// memory, the program's output, and the record against the profile the simulator answers from.
void TestCli::backupIsByteIdentical()
{
    QFETCH(QString, transport);
    Sim sim(transport);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gateway.zwb"));
    const Result r = runCli(QStringList{"backup", path} + sim.target);
    QCOMPARE(r.exitCode, 0);
    // Standard output is for data: a backup has none to show.
    QCOMPARE(r.out, QString());
    QVERIFY(readFile(path) == sim.controller->nvm());
    // Off a terminal: a line for every tenth, then the closing message, and no file left beside it.
    QCOMPARE(r.err.count(QStringLiteral("bytes (")), 11);
    QVERIFY2(r.err.endsWith(QStringLiteral("(100%)\nDone.\n")), qPrintable(r.err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("gateway.zwb"), QStringLiteral("gateway.zwb.json")}));

    // The record says what the backup is, from the controller's own values.
    const RecordCheck check = CheckRecord(path);
    // Read with the program's own record code, which compares the file with what the record says.
    // The members are compared with the simulator's values one by one afterwards, since a record
    // can fit its file and still describe the controller wrongly.
    QCOMPARE(check.state, RecordState::Matches);
    const BackupRecord &record = *check.record;
    const Profile &p = sim.controller->profile();
    QCOMPARE(record.memorySize, int(p.nvm.size()));
    QCOMPARE(record.connection, transport == QLatin1String("tcp") ? QStringLiteral("lan") : QStringLiteral("usb"));
    // The address as it was given on the command line: host and port for a LAN gateway, the
    // device's path for a serial one.
    QCOMPARE(record.address, sim.target.last());
    QCOMPARE(record.program, QStringLiteral("brennholt-cli"));
    // Within an hour in either direction. This finds a local time that was written down as UTC in
    // a zone at least an hour away from it, but leaves room for a slow machine.
    QVERIFY(qAbs(record.time.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
    const QJsonObject c = record.controller;
    // The home ID is written with eight digits in capitals, so a leading zero has to stay:
    // 0x0BADCAFE becomes "0BADCAFE", not "BADCAFE".
    QCOMPARE(c.value(QLatin1String("homeId")).toString(), QStringLiteral("%1").arg(p.homeId, 8, 16, QLatin1Char('0')).toUpper());
    QCOMPARE(c.value(QLatin1String("nodeCount")).toInt(), int(p.nodes.count()));
    QCOMPARE(c.value(QLatin1String("chipType")).toInt(), int(p.chipType));
    QCOMPARE(c.value(QLatin1String("protocolVersion")).toString(), QString::fromLatin1(p.versionText));
    QCOMPARE(c.value(QLatin1String("productType")).toInt(), int(p.productType));
    QCOMPARE(c.value(QLatin1String("productId")).toInt(), int(p.productId));
    QCOMPARE(c.value(QLatin1String("apiVersion")).toInt(), int(p.apiVersion));
    QCOMPARE(c.value(QLatin1String("firmwareVersion")).toString(),
             QStringLiteral("%1.%2").arg(p.firmwareMajor).arg(p.firmwareMinor));
    QCOMPARE(c.value(QLatin1String("manufacturerId")).toInt(), int(p.manufacturer));
    QCOMPARE(c.value(QLatin1String("bootloaderCrc")).toInt(), int(p.bootloaderCrc));
    QCOMPARE(c.value(QLatin1String("firmwareCrc")).toInt(), int(p.firmwareCrc));
    QCOMPARE(c.value(QLatin1String("uuid")).toString(), QString::fromLatin1(p.uuid.toHex()));
}

// backup -: the image on standard output for a pipe, no record; never onto a terminal.
void TestCli::backupToStandardOutput()
{
    // runCli is no help here: it decodes standard output as UTF-8, which would spoil the bytes of
    // an image. The process is run by hand and its raw output compared with the simulator's
    // memory.
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    QProcess process;
    // If "-" were taken for a file name, the image would be written into the working directory.
    // That directory is an empty temporary one, and the check below finds it empty still.
    process.setWorkingDirectory(dir.path());
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(CLI_EXECUTABLE), QStringList{"--fast-timing", "backup", "-q", "-"} + sim.target);
    process.closeWriteChannel();
    QVERIFY(finished.wait(60000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput() == sim.controller->nvm());
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // The simulator keeps the frames of the first run, so the second is judged by whether the
    // number has grown.
    const qsizetype sent = sim.controller->transcript().size();
    PtyPeer terminal;
    QProcess onTerminal;
    QSignalSpy ended(&onTerminal, &QProcess::finished);
    // Standard output is a terminal device now, while standard error is still a pipe and can be
    // read. The program has to notice the terminal and refuse with exit 2, as for other wrong
    // usage.
    onTerminal.setStandardOutputFile(terminal.devicePath());
    onTerminal.start(QStringLiteral(CLI_EXECUTABLE), QStringList{"--fast-timing", "backup", "-"} + sim.target);
    QVERIFY(ended.wait(60000));
    QCOMPARE(onTerminal.exitCode(), 2);
    QVERIFY2(onTerminal.readAllStandardError().contains("standard output, which is a terminal"), "");
    // Refused before anything was sent.
    QCOMPARE(sim.controller->transcript().size(), sent);
}

// The existing file holds text that no backup would contain, so a single changed byte shows. The
// refusal has to come before the controller is asked anything, as the empty transcript proves;
// with -f the same command then replaces the file.
void TestCli::backupNeverReplacesWithoutForce()
{
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.zwb"));
    writeFile(path, "precious");

    const Result refused = runCli(QStringList{"backup", path} + sim.target);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(QStringLiteral("exists; add --force")), qPrintable(refused.err));
    QCOMPARE(readFile(path), QByteArray("precious"));
    QVERIFY(sim.controller->transcript().isEmpty());

    // The short forms of the common options.
    const Result forced = runCli(QStringList{"backup", "-f", "-q", path} + sim.target);
    // With -q a successful run says nothing, not even its closing line, so standard error is
    // compared with an empty text.
    QCOMPARE(forced.exitCode, 0);
    QCOMPARE(forced.err, QString());
    QVERIFY(readFile(path) == sim.controller->nvm());
}

void TestCli::backupTargets_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // "%1" stands for the path
    // Refused before connecting, as a file that cannot be used: exit 1.
    QTest::newRow("FIFO") << "fifo" << 1 << "Not a regular file: %1";
    QTest::newRow("directory") << "directory" << 1 << "Not a regular file: %1";
    QTest::newRow("symlink") << "link" << 0 << "";
    // The one row that fails late: the target looks usable, the memory is read, and the write runs
    // out of room. It has to end like the early refusals, with one line and no file.
    QTest::newRow("full disk") << "full" << 1 << "Cannot write %1: No space left on device";
}

// backup --force: only a regular file or a link is replaced, a link by a file
// of its own; a backup the disk cannot take leaves no file.
void TestCli::backupTargets()
{
    // Prepares what lies at the target's path, runs the same command on it, and then looks at
    // three things: whether the controller was asked, what is in the folder, and for a link what
    // became of it and of the file it pointed to.
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    std::unique_ptr<SmallTmpfs> disk;
    QString folder = dir.path();
    if (target == QLatin1String("full")) {
        disk = std::make_unique<SmallTmpfs>(8192); // the memory holds 16 KiB
        // The small file system may not be available to the user who runs the test. That says
        // nothing about the program, so the row is skipped with the reason.
        if (!disk->error().isEmpty())
            QSKIP(qPrintable(disk->error()));
        folder = disk->path();
    }
    const QString path = QDir(folder).filePath(QStringLiteral("gateway.zwb"));
    const QByteArray pathName = QFile::encodeName(path);
    const QString linked = elsewhere.filePath(QStringLiteral("precious"));
    if (target == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(pathName.constData(), 0644), 0);
    } else if (target == QLatin1String("directory")) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("gateway.zwb")));
    } else if (target == QLatin1String("link")) {
        writeFile(linked, "precious");
        QCOMPARE(::symlink(QFile::encodeName(linked).constData(), pathName.constData()), 0);
    }

    // Under this mask a file created in the ordinary way would get the mode 0644. The 0600
    // expected further down can then come from the program alone and not from the tester's own
    // umask, which is put back right after the run.
    const mode_t umask = ::umask(022);
    const Result r = runCli(QStringList{"backup", "--force", "--quiet", path} + sim.target);
    ::umask(umask);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.err, message.isEmpty() ? QString() : QStringLiteral("brennholt-cli: %1\n").arg(message.arg(path)));
    const bool refused = target == QLatin1String("fifo") || target == QLatin1String("directory");
    // The FIFO and the directory are refused without a frame being sent. For the link and the full
    // disk the memory has to be read first, so their transcripts are not empty.
    QCOMPARE(sim.controller->transcript().isEmpty(), refused);
    // Hidden and system entries are listed too: a temporary file left behind may have a hidden
    // name, and a FIFO counts as a system file for QDir. The full disk must be empty again, and a
    // refused target must still be there, alone.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             target == QLatin1String("full") ? QStringList()
             : refused                       ? QStringList{"gateway.zwb"}
                                             : QStringList({"gateway.zwb", "gateway.zwb.json"}));
    struct stat st {};
    // lstat looks at the entry itself and does not follow a link, so a link still in place would
    // show as one and fail S_ISREG below. On the full disk nothing may exist, hence -1.
    QCOMPARE(::lstat(pathName.constData(), &st), target == QLatin1String("full") ? -1 : 0);
    if (target == QLatin1String("link")) {
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QVERIFY(readFile(path) == sim.controller->nvm());
        // The link was replaced, not written through: the file it used to point to keeps its
        // content.
        QCOMPARE(readFile(linked), QByteArray("precious"));
    }
}

void TestCli::restoreWritesTheFileBack()
{
    QFETCH(QString, transport);
    Sim sim(transport);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.zwb"));
    // A pattern of the right size that differs from the memory the simulator starts with. If
    // nothing were written, the comparison at the end would fail.
    const QByteArray image = Profile::pattern(int(sim.controller->nvm().size()), 77);
    writeFile(path, image);

    const Result r = runCli(QStringList{"restore", "--yes", path} + sim.target);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.endsWith(QStringLiteral("restore: Restarting...\nDone.\n")), qPrintable(r.err));
    // Read back as a phase of its own before the restart.
    QVERIFY2(r.err.contains(QStringLiteral("verify: %1/%1 bytes (100%)\n").arg(image.size())), qPrintable(r.err));
    QVERIFY(sim.controller->nvm() == image);
    // The restart is the last thing sent. The read-back has to be finished before it, which the
    // order of the messages above shows as well.
    QCOMPARE(sim.functionsSent().last(), quint8(0x08));
}

// A backup's record at work: inspect and verify read it, and a restore
// refuses a backup that no longer matches it before anything is sent.
void TestCli::recordsAreChecked()
{
    // Works on one folder in stages: first a good backup, then the same folder with a changed
    // backup, a lonely record and a backup without one. The same changed file then serves for the
    // restore that is refused and for the one that is forced.
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    QCOMPARE(runCli(QStringList{"backup", "--quiet", path} + sim.target).exitCode, 0);

    const Result inspected = runCli({"inspect", "--json", path});
    QCOMPARE(inspected.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(inspected.out.toUtf8()).object();
    QCOMPARE(object.value(QLatin1String("state")).toString(), QStringLiteral("ok"));
    QCOMPARE(object.value(QLatin1String("record")).toObject().value(QLatin1String("controller")).toObject()
                 .value(QLatin1String("homeId")).toString(),
             QStringLiteral("E1A2B3C4"));
    const Result fine = runCli({"verify", dir.path()});
    QCOMPARE(fine.exitCode, 0);
    QCOMPARE(fine.out, QStringLiteral("ok          %1\n").arg(path));

    // One byte changed, a record left without its backup, an older backup without a record.
    QByteArray image = readFile(path);
    // Flips one bit and leaves the length as it was, so the size still agrees with the record and
    // the checksum alone can tell.
    image[100] = char(image[100] ^ 0x01);
    writeFile(path, image);
    // A copy of the record under another name, with no image beside it. verify reports it under
    // the name of the backup that ought to be there, "gone.zwb", not under the record's own.
    writeFile(dir.filePath(QStringLiteral("gone.zwb.json")), readFile(RecordPath(path)));
    writeFile(dir.filePath(QStringLiteral("old.zwb")), image);
    const Result found = runCli({"verify", dir.path()});
    QCOMPARE(found.exitCode, 1);
    // One line for each backup or record, in the order of their names, with the state padded to a
    // column. Any state other than "ok" among these makes the whole check end with exit 1.
    QCOMPARE(found.out, QStringLiteral("changed     %1: its SHA-256 is not the one recorded\n"
                                       "no backup   %2\n"
                                       "no record   %3\n")
                            .arg(path, dir.filePath(QStringLiteral("gone.zwb")), dir.filePath(QStringLiteral("old.zwb"))));
    QCOMPARE(runCli({"inspect", path}).exitCode, 1);
    // A name where nothing is, is a wrong name, not a lost backup.
    const Result missing = runCli({"verify", dir.filePath(QStringLiteral("typo.zwb"))});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.out, QStringLiteral("unreadable  %1: no such file or folder\n").arg(dir.filePath(QStringLiteral("typo.zwb"))));

    // Remembered because the transcript still holds the backup taken at the start. It marks where
    // the frames of the restore begin, for the refused run and for the forced one.
    const qsizetype sent = sim.controller->transcript().size();
    const Result refused = runCli(QStringList{"restore", "--yes", path} + sim.target);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.err, QStringLiteral("brennholt-cli: %1: The backup does not match its record: it was changed or "
                                         "damaged (--ignore-record restores it all the same)\n").arg(path));
    QCOMPARE(sim.controller->transcript().size(), sent);

    // Overridden, and without the read-back: no read goes out after the writes.
    const Result forced = runCli(QStringList{"restore", "--yes", "--quiet", "--ignore-record", "--no-verify", path} +
                                 sim.target);
    QCOMPARE(forced.exitCode, 0);
    QCOMPARE(sim.controller->nvm(), image);
    // (The few reads of the verdict come before the first write.)
    const QList<QByteArray> frames = sim.controller->transcript().mid(sent);
    // In these frames the fourth byte is the function and the fifth its operation: 0x02 is a write
    // and 0x01 a read. The size is checked before the fifth byte is looked at, since a frame may
    // be shorter.
    const auto firstWrite = std::find_if(frames.begin(), frames.end(), [](const QByteArray &f) {
        return quint8(f.at(3)) == 0x2E && f.size() > 4 && f.at(4) == 0x02;
    });
    QVERIFY(firstWrite != frames.end());
    // Searches from the first write to the end of the run. Reads before that point are allowed; a
    // read after it would be the read-back that --no-verify switches off.
    QVERIFY(std::none_of(firstWrite, frames.end(), [](const QByteArray &f) {
        return quint8(f.at(3)) == 0x2E && f.size() > 4 && f.at(4) == 0x01;
    }));
}

// The question before a restore names the backup's network, and says so
// plainly when the controller has another one.
void TestCli::restoreSaysWhereTheBackupCameFrom()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    {
        // Lives in a block of its own: the first gateway is gone before its replacement appears,
        // and the backup file is what remains of it.
        Sim old(QStringLiteral("tcp"));
        QCOMPARE(runCli(QStringList{"backup", "--quiet", path} + old.target).exitCode, 0);
    }
    Profile replacement = Profile::defaults();
    // The same controller but for its home ID, so the question has to point out the other network
    // and not some other difference.
    replacement.homeId = 0x0BADCAFE;
    Sim sim(QStringLiteral("tcp"), replacement);
    PtyPeer terminal;
    // Written before the program starts. The answer waits in the terminal's input until the
    // question is asked, so the test needs no timing of its own.
    terminal.write("n\n");
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.setStandardInputFile(terminal.devicePath());
    process.start(QStringLiteral(CLI_EXECUTABLE), QStringList{"--fast-timing", "restore", "--quiet", path} + sim.target);
    QVERIFY(finished.wait(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // "n" is an answer, not wrong usage, and ends with exit 1 like a restore that did not happen.
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.startsWith(QStringLiteral("Restore %1 into the controller at %2 (home ID 0BADCAFE, node count 1)? ")
                                .arg(path, sim.target.last())),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("\nThe backup is of home ID E1A2B3C4 (node count 1, firmware 5.23), read ")),
             qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("\nIt is of another network than the controller's: the controller takes over "
                                         "the backup's network (home ID E1A2B3C4).")),
             qPrintable(err));
    // 0x42 is the reset that comes before a restore's writes. Its absence shows that the program
    // asked before it touched the memory.
    QVERIFY(!sim.functionsSent().contains(0x42));
}

// Two backups of one simulated gateway, the second after its network grew
// by two nodes and took another home ID.
struct TwoBackups {
    // Has to stay the first member: the paths below are built from it in their initialisers, and
    // members are initialised in the order of their declaration. The folder and the files in it go
    // when the struct does.
    QTemporaryDir dir;
    QString before = dir.filePath(QStringLiteral("before.zwb"));
    QString after = dir.filePath(QStringLiteral("after.zwb"));
    QString filler = dir.filePath(QStringLiteral("filler.zwb")); // no network memory of any known layout
};

// Each backup comes from a simulator of its own, so both files carry a record written by the
// program. The first network has node 1 alone, the second nodes 1, 2 and 5 under another home ID.
// The filler is written directly and has no record.
void makeTwoBackups(TwoBackups &b)
{
    {
        Sim sim(QStringLiteral("tcp"));
        QCOMPARE(runCli(QStringList{"backup", "--quiet", b.before} + sim.target).exitCode, 0);
    }
    Profile grown = Profile::defaults();
    grown.set(QStringLiteral("nodes"), QStringLiteral("1,2,5"));
    grown.set(QStringLiteral("home-id"), QStringLiteral("0BADCAFE"));
    Sim sim(QStringLiteral("tcp"), grown);
    QCOMPARE(runCli(QStringList{"backup", "--quiet", b.after} + sim.target).exitCode, 0);
    writeFile(b.filler, Profile::pattern(16384, 3));
}

void TestCli::inspectShowsTheNetwork()
{
    // Looks at the later backup, which has more than one node, first as JSON and then as text, and
    // finally at the filler, whose bytes cannot be read as a network.
    TwoBackups b;
    makeTwoBackups(b);
    const Result json = runCli({"inspect", "--json", b.after});
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(object.value("state").toString(), QStringLiteral("ok"));
    // On success the error member is there with a null, and for the filler further down it is the
    // other way round: no network, but an error text. A script can therefore read both members
    // without asking which are present.
    QVERIFY(object.value("networkError").isNull());
    const QJsonObject network = object.value("network").toObject();
    QCOMPARE(network.value("homeId").toString(), QStringLiteral("0BADCAFE"));
    QCOMPARE(network.value("nodeId").toInt(), 1);
    QVERIFY(network.value("layout").isString());
    QList<int> ids;
    for (const QJsonValue &node : network.value("nodes").toArray()) {
        const QJsonObject n = node.toObject();
        // The types matter to whoever reads the JSON: true and false for the two flags, numbers
        // for the two classes, a list for the neighbours even if it is empty.
        for (const char *member : {"listening", "routing"})
            QVERIFY2(n.value(member).isBool(), member);
        for (const char *member : {"generic", "specific"})
            QVERIFY2(n.value(member).isDouble(), member);
        QVERIFY(n.value("neighbors").isArray());
        ids << n.value("id").toInt();
    }
    QCOMPARE(ids, (QList<int>{1, 2, 5}));

    const Result text = runCli({"inspect", b.after});
    QCOMPARE(text.exitCode, 0);
    // The record's members under captions a user reads, not their JSON names.
    QVERIFY2(text.out.contains(QStringLiteral("\nController node count: ")) &&
                 text.out.contains(QStringLiteral("\nController firmware version: ")),
             qPrintable(text.out));
    // Finds a JSON name that slipped into a caption, that is a word that starts small and has a
    // capital inside. "Controller nodeCount: " would match, "Controller node count: " does not.
    QVERIFY2(!QRegularExpression(QStringLiteral("\\n[A-Za-z ]* [a-z]+[A-Z][A-Za-z]*: ")).match(text.out).hasMatch(),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("\nNetwork:\n")) && text.out.contains(QStringLiteral("\n  Home ID: 0BADCAFE\n"))
                 && text.out.contains(QStringLiteral("\n  Node 5: ")),
             qPrintable(text.out));

    // Memory that no known layout matches: shown as such; the record alone decides the exit code.
    const Result filler = runCli({"inspect", "--json", b.filler});
    // The filler has neither a record nor a readable network, and inspect still succeeds: a
    // missing record is no mismatch. In recordsAreChecked a changed backup gives exit 1 instead.
    QCOMPARE(filler.exitCode, 0);
    const QJsonObject unread = QJsonDocument::fromJson(filler.out.toUtf8()).object();
    QVERIFY(unread.value("network").isNull());
    QVERIFY2(unread.value("networkError").toString().startsWith(QStringLiteral("Memory image not recognised: ")),
             qPrintable(filler.out));
}

// A 6.7x bridge's backup for a static 6.8x controller: the network in the new
// layout, with a record that says where it came from and what was left out.
void TestCli::convertWritesAnotherLayout()
{
    // Converts a backup into another layout, checks the result and its record, then converts it
    // back and compares it with the original. The way back is what shows that nothing of the
    // network was lost.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("bridge.zwb"));
    const QString out = dir.filePath(QStringLiteral("static.zwb"));
    {
        Sim sim(QStringLiteral("tcp"), Profile::parse("layout = bridge-6.7x\nhome-id = D7E5A913\nnodes = 1-3\n"));
        QCOMPARE(runCli(QStringList{"backup", "--quiet", in} + sim.target).exitCode, 0);
    }
    // The size is given since a memory of this layout may be longer than the layout itself; the
    // program's closing line names the size it used.
    const Result converted = runCli({"convert", in, out, "--to", "static-6.8x", "--size", "32768"});
    QCOMPARE(converted.exitCode, 0);
    QVERIFY2(converted.out.startsWith(QStringLiteral("Converted %1 (bridge controller, SDK 6.7x) into %2 (static "
                                                     "controller, SDK 6.8x, 32768 bytes).\n").arg(in, out)),
             qPrintable(converted.out));
    const Result inspected = runCli({"inspect", "--json", out});
    QCOMPARE(inspected.exitCode, 0);
    const QJsonObject object = QJsonDocument::fromJson(inspected.out.toUtf8()).object();
    QCOMPARE(object.value("network").toObject().value("layout").toString(), QStringLiteral("static-6.8x"));
    QCOMPARE(object.value("network").toObject().value("homeId").toString(), QStringLiteral("D7E5A913"));
    // Read from the file directly and not through inspect, to make sure that the origin of the
    // conversion is stored beside the new backup.
    QFile record(out + QStringLiteral(".json"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject conversion = QJsonDocument::fromJson(record.readAll()).object().value("conversion").toObject();
    QCOMPARE(conversion.value("from").toString(), QStringLiteral("bridge-6.7x"));
    QCOMPARE(conversion.value("to").toString(), QStringLiteral("static-6.8x"));
    QCOMPARE(conversion.value("source").toString(), in);
    // Only the layout and the protocol differ; back again, nothing does.
    const Result diff = runCli({"diff", in, out});
    // diff ends with exit 1 when it finds differences, and two lines are expected. A third would
    // mean that the conversion changed the network itself.
    QCOMPARE(diff.exitCode, 1);
    QCOMPARE(diff.out.split('\n', Qt::SkipEmptyParts).size(), 2);
    const QString back = dir.filePath(QStringLiteral("back.zwb"));
    // --like takes the layout from an existing backup in place of --to. With the first file as the
    // model the result can be compared with that very file, and diff must find them the same.
    QCOMPARE(runCli({"convert", out, back, "--like", in}).exitCode, 0);
    QCOMPARE(runCli({"diff", in, back}).exitCode, 0);
    // OUT is there now: not replaced without --force.
    QCOMPARE(runCli({"convert", in, out, "--to", "static-6.8x"}).exitCode, 2);
    QCOMPARE(runCli({"convert", in, out, "--to", "static-6.8x", "--force"}).exitCode, 0);
}

// A peer's backup of the whole external memory is taken by its network
// memory; a network image shorter than the memory is padded, and said so.
void TestCli::wholeMemoryAndShortImages()
{
    QTemporaryDir dir;
    const QString whole = dir.filePath(QStringLiteral("whole.zwb"));
    const QString shortImage = dir.filePath(QStringLiteral("short.zwb"));
    Sim sim(QStringLiteral("tcp"), Profile::parse("home-id = 0BADCAFE\n"));
    // Put together by hand instead of being read from a simulator, so that the same network can be
    // written once at the full 16384 bytes and once at the layout's own, shorter length.
    NetworkSummary network;
    network.homeId = 0xD7E5A913;
    network.nodeId = 1;
    network.sucNodeId = 1;
    network.nodes = {NetworkNode{1, true, false, 0x02, 0x01, {2}}, NetworkNode{2, true, true, 0x10, 0x01, {1}}};
    const QByteArray memory = WriteNetworkImage(network, Nvm500Layout::Static68x, 16384);
    // 0x40000 is 262144 bytes: the network memory's 16384 at the start and 245760 bytes of 0xFF
    // behind it.
    writeFile(whole, memory + QByteArray(0x40000 - 16384, char(0xFF)));
    const Result inspected = runCli({"inspect", "--json", whole});
    QCOMPARE(inspected.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(inspected.out.toUtf8()).object().value("network").toObject().value("homeId").toString(),
             QStringLiteral("D7E5A913"));
    QCOMPARE(runCli({"diff", whole, whole}).exitCode, 0);
    const Result restored = runCli(QStringList{"--fast-timing", "restore", "--yes", whole} + sim.target);
    QCOMPARE(restored.exitCode, 0);
    // The file is sixteen times as long as the controller's memory, yet the restore goes through.
    // What arrives is the network memory from the start of the file, without the filling.
    QCOMPARE(sim.controller->nvm(), memory);

    // 14,375 bytes, as the peers' NVM tool writes a static 6.8x memory.
    const QByteArray image = WriteNetworkImage(network, Nvm500Layout::Static68x, LayoutSize(Nvm500Layout::Static68x));
    QCOMPARE(image.size(), 14375);
    writeFile(shortImage, image);
    const Result padded = runCli(QStringList{"--fast-timing", "restore", "--yes", shortImage} + sim.target);
    QCOMPARE(padded.exitCode, 0);
    QVERIFY2(padded.err.contains(QStringLiteral("The controller now reports network D7E5A913 with 2 nodes")), qPrintable(padded.err));
    // The image's 14375 bytes come first and the remaining 2009 up to 16384 are 0xFF. A remainder
    // left over from the old memory would show in this comparison.
    QCOMPARE(sim.controller->nvm(), image + QByteArray(16384 - 14375, char(0xFF)));
    // Any other size is refused as before.
    writeFile(shortImage, Profile::pattern(14375, 3));
    // The same 14375 bytes in length, but a pattern instead of a network. The short length is
    // accepted for an image that can be read, not for the number alone, so this one ends with exit
    // 1.
    QCOMPARE(runCli(QStringList{"--fast-timing", "restore", "--yes", shortImage} + sim.target).exitCode, 1);
}

// The rows go through the possible outcomes for one old backup in the SDK 6.7x layout: refused,
// converted, written as it is, refused because the controller contradicts itself, and written
// without an answer afterwards. layoutAfter says what the simulator's memory must look like in the
// end.
void TestCli::restoreVerdict_data()
{
    QTest::addColumn<QString>("controller");  // its profile
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");        // on standard error
    QTest::addColumn<QString>("layoutAfter"); // the controller's memory afterwards
    const QString differs = QStringLiteral("The backup is a static controller's memory in the SDK 6.7x layout; this "
                                           "controller's firmware (Z-Wave 6.07) writes the SDK 6.8x layout of a static controller.");
    // The controller's own report after the restart. The row with --raw expects it too, so the
    // network is compared there as well, although the layout stays the old one.
    const QString back = QStringLiteral("The controller now reports network D7E5A913 with 3 nodes, as the backup holds.\n");
    QTest::newRow("another layout: refused") << "" << QStringList{} << 1 << differs + QStringLiteral(" Nothing was changed. Add --convert")
                                             << "static-6.8x";
    QTest::newRow("converted") << "" << QStringList{"--convert"} << 0 << back << "static-6.8x";
    QTest::newRow("raw") << "" << QStringList{"--raw"} << 0 << back << "static-6.7x";
    QTest::newRow("memory and firmware disagree")
        << "version = Z-Wave 4.61\n" << QStringList{} << 1
        << "but this controller's memory and firmware disagree: its memory is in the SDK 6.8x layout of a static "
           "controller, its firmware (Z-Wave 4.61) writes the SDK 6.7x layout of a static controller. Nothing was changed"
        << "static-6.8x";
    // This controller already uses the backup's layout, so nothing is refused beforehand. It then
    // stays silent for longer than the 10 s the program waits, and the restore ends with exit 1
    // even though the memory was written.
    QTest::newRow("no answer after the restart")
        << "layout = static-6.7x\nrestart-silence = 30000\n" << QStringList{} << 1
        << "The memory was written and read back, but the controller did not answer within 10 s of its restart, so its "
           "network could not be checked."
        << "static-6.7x";
}

// Before the reset, the backup's layout against the controller's; after the
// restart, the controller's network against the backup's.
void TestCli::restoreVerdict()
{
    QFETCH(QString, controller);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, layoutAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.zwb"));
    {
        Sim old(QStringLiteral("tcp"), Profile::parse("layout = static-6.7x\nhome-id = D7E5A913\nnodes = 1-3\n"));
        QCOMPARE(runCli(QStringList{"backup", "--quiet", path} + old.target).exitCode, 0);
    }
    // The row's lines are added to a fixed home ID that differs from the backup's, so the home ID
    // found afterwards tells whether the restore took place.
    Sim sim(QStringLiteral("tcp"), Profile::parse(("home-id = 0BADCAFE\n" + controller).toUtf8()));
    // The constructor of Sim has set its short silence over the profile's, so the long one is set
    // again here. At 30000 it outlasts the 10 s that the row's message speaks of.
    if (controller.contains(QLatin1String("restart-silence")))
        sim.controller->setRestartSilence(30000);
    const QString backups = dir.filePath(QStringLiteral("backups"));
    const Result r = runCli(QStringList{"--fast-timing", "restore", "--yes", "--json", "--backup-dir", backups, path} +
                            options + sim.target);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QVERIFY2(isJsonLine(r.out), qPrintable(r.out));
    const QJsonObject summary = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QCOMPARE(summary.value("ok").toBool(), exitCode == 0);
    QVERIFY(summary.value("verdict").isObject());
    // Judges by the simulator's memory and not by what the program reports about it.
    const NetworkRead after = ReadNetwork(sim.controller->nvm());
    QVERIFY(after.network);
    QCOMPARE(after.network->layout, layoutAfter);
    // The reset marks the point from which the memory was changed. The summary may hold the result
    // of a check after the restart just when that point was passed.
    const bool written = sim.functionsSent().contains(0x42);
    QCOMPARE(written, summary.contains(QLatin1String("check")));
    if (!written) {
        // A refused restore leaves the controller in its own network, with the home ID from its
        // profile.
        QCOMPARE(HomeIdText(after.network->homeId), QStringLiteral("0BADCAFE"));
        return;
    }
    QCOMPARE(HomeIdText(after.network->homeId), QStringLiteral("D7E5A913"));
    // The backup taken first keeps what the restore found.
    const QStringList taken = QDir(backups).entryList({QStringLiteral("*.zwb")});
    QCOMPARE(taken.size(), 1);
    // The record of the backup taken first also keeps how the restore went on: the verdict before
    // it and the check after it. Both are compared with what the summary on standard output said.
    const RecordRead record = ReadRecordOf(QDir(backups).filePath(taken.first()));
    QVERIFY(record.record);
    QCOMPARE(record.record->restore.value("verdict").toObject().value("kind").toString(),
             summary.value("verdict").toObject().value("kind").toString());
    QCOMPARE(record.record->restore.value("check").toObject().value("result").toString(),
             exitCode == 0 ? QStringLiteral("matches") : QStringLiteral("noAnswer"));
    // The summary describes a conversion in the one row that asked for it. The raw restore wrote
    // the file as it was.
    QCOMPARE(summary.value("conversion").isObject(), options.contains(QLatin1String("--convert")));
}

// IN and FILLER stand for files that exist once makeTwoBackups has run. Exit 2 marks options that
// do not fit together or cannot be understood, exit 1 a request that is understood but cannot be
// carried out.
void TestCli::convertRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::newRow("no layout") << QStringList{} << 2 << "convert needs --to LAYOUT or --like TARGET.zwb";
    QTest::newRow("both") << QStringList{"--to", "static-6.8x", "--like", "IN"} << 2 << "convert needs --to LAYOUT or --like";
    QTest::newRow("unknown layout") << QStringList{"--to", "static-7.0x"} << 2 << "--to: \"static-7.0x\" is none of static-6.6x, ";
    QTest::newRow("size with like") << QStringList{"--like", "IN", "--size", "16384"} << 2 << "--size goes with --to";
    // 8192 is below the 14375 bytes that this layout takes up, so there is no room for the network
    // whatever it holds.
    QTest::newRow("too small") << QStringList{"--to", "static-6.8x", "--size", "8192"} << 1 << "is 14375 to 65535 bytes long, not 8192";
    QTest::newRow("no network") << QStringList{"--like", "FILLER"} << 1 << "the target's memory: Memory image not recognised";
}

void TestCli::convertRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    TwoBackups b;
    makeTwoBackups(b);
    const QString out = b.dir.filePath(QStringLiteral("out.zwb"));
    // The texts are replaced wherever they occur, in capitals as written. "FILLER" does not
    // contain "IN", so the first replacement leaves it whole for the second.
    args.replaceInStrings(QStringLiteral("IN"), b.before).replaceInStrings(QStringLiteral("FILLER"), b.filler);
    const Result r = runCli(QStringList{"convert", b.before, out} + args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    // However late the refusal came, no output file may be there, not even an empty one.
    QVERIFY(!QFile::exists(out));
}

// Follows the habit of diff(1): exit 0 and silence for two equal networks, 1 for differences, 2
// for trouble. The backups are compared in both directions, the second time with the order turned
// round.
void TestCli::diffComparesNetworks()
{
    TwoBackups b;
    makeTwoBackups(b);
    const Result same = runCli({"diff", b.before, b.before});
    QCOMPARE(same.exitCode, 0);
    QCOMPARE(same.out, QString());
    QCOMPARE(same.err, QString());

    const Result text = runCli({"diff", b.before, b.after});
    QCOMPARE(text.exitCode, 1);
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.contains(QStringLiteral("Home ID: E1A2B3C4 -> 0BADCAFE")), qPrintable(text.out));
    // Node 1 is in both networks, so nodes 2 and 5 alone are new.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^Node [25] added: "))).size(), 2);
    QVERIFY2(lines.filter(QStringLiteral("removed")).isEmpty(), qPrintable(text.out));

    // With the later backup named first, the nodes that were added before now count as removed and
    // the home ID changes back. "from" belongs to the first file and "to" to the second.
    const Result json = runCli({"diff", "--json", b.after, b.before});
    QCOMPARE(json.exitCode, 1);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonObject d = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(d.value("same"), QJsonValue(false));
    QCOMPARE(d.value("homeId").toObject(), (QJsonObject{{"from", "0BADCAFE"}, {"to", "E1A2B3C4"}}));
    QList<int> removed;
    for (const QJsonValue &node : d.value("removed").toArray())
        removed << node.toObject().value("id").toInt();
    QCOMPARE(removed, (QList<int>{2, 5}));
    QCOMPARE(d.value("added").toArray(), QJsonArray());
    const Result sameJson = runCli({"diff", "--json", b.after, b.after});
    QCOMPARE(sameJson.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(sameJson.out.toUtf8()).object().value("same"), QJsonValue(true));

    // Trouble is exit 2, as diff(1) has it: a file not there, one that would block, one of no known layout.
    const QString fifo = b.dir.filePath(QStringLiteral("fifo.zwb"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = b.dir.filePath(QStringLiteral("missing.zwb"));
    // Each file is paired with how its message must begin; "%1" is filled with the path. The FIFO
    // has no writer, so a program that simply opened it for reading would hang until runCli gives
    // up.
    for (const auto &[path, said] : {std::pair{b.filler, QStringLiteral("%1: Memory image not recognised: ")},
                                     std::pair{fifo, QStringLiteral("Not a regular file: %1\n")},
                                     std::pair{missing, QStringLiteral("%1: ")}}) {
        const Result trouble = runCli({"diff", b.before, path});
        QCOMPARE(trouble.exitCode, 2);
        QVERIFY2(trouble.err.startsWith(QStringLiteral("brennholt-cli: ") + said.arg(path)), qPrintable(trouble.err));
        // The path is named once: a message of the system that repeats the file's name must not be
        // added to one that has it already.
        QCOMPARE(trouble.err.count(path), 1);
        QCOMPARE(trouble.out, QString());
    }
    const Result one = runCli({"diff", b.before});
    QCOMPARE(one.exitCode, 2);
    QVERIFY2(one.err.contains(QStringLiteral("diff needs A B")), qPrintable(one.err));
}

void TestCli::resetRestartsTheController()
{
    Sim sim(QStringLiteral("pty"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.zwb"));
    // Filled with a pattern first, so that a reset that did nothing would leave it there and the
    // memory could not be read as a network below.
    sim.controller->setNvm(Profile::pattern(int(sim.controller->nvm().size()), 5));
    const Result r = runCli(QStringList{"reset", "--yes", "--quiet"} + sim.target);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    // --quiet: not even the closing message.
    QCOMPARE(r.err, QString());
    // The memory of a new network: a home ID of its own, the controller alone.
    const auto fresh = netmem::Read(sim.controller->nvm());
    QVERIFY(fresh);
    QVERIFY(fresh->homeId != sim.controller->profile().homeId);
    QCOMPARE(fresh->nodeIds(), QList<int>{1});
    const QList<quint8> sent = sim.functionsSent();
    // The last two functions are the reset and then the restart. The order matters, since the
    // controller works with the new memory from its restart on.
    QCOMPARE(sent.mid(sent.size() - 2), (QList<quint8>{0x42, 0x08}));
}

void TestCli::backupFirstComesBeforeTheWipe_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("reset") << "reset";
    QTest::newRow("restore") << "restore";
}

// --backup-dir: the memory as it was before the wipe, with its record, in a
// folder made owner-only, and named when done.
void TestCli::backupFirstComesBeforeTheWipe()
{
    // Runs reset and restore through the same steps, since both wipe the memory. The simulator's
    // memory is copied before the run and is what the backup must hold.
    QFETCH(QString, command);
    Sim sim(QStringLiteral("tcp"));
    const QByteArray before = sim.controller->nvm();
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("other.zwb"));
    writeFile(image, Profile::pattern(int(before.size()), 5));
    // Neither "first" nor "backups" exists, so the program has to make the whole path itself.
    const QString folder = dir.filePath(QStringLiteral("first/backups"));
    QStringList args{command, "--yes", "--backup-dir", folder};
    if (command == "restore")
        args << image;
    const Result r = runCli(args + sim.target);
    QCOMPARE(r.exitCode, 0);
    const QStringList taken = QDir(folder).entryList({QStringLiteral("*.zwb")}, QDir::Files);
    QCOMPARE(taken.size(), 1);
    const QString path = QDir(folder).filePath(taken.first());
    // Without a name given, the file is called after the home ID of the network that is about to
    // be lost.
    QVERIFY(taken.first().startsWith(QStringLiteral("E1A2B3C4-")));
    QCOMPARE(readFile(path), before);
    QCOMPARE(CheckRecord(path).state, RecordState::Matches);
    // Masks out the two bits asked for and expects neither to be set: a backup of a network is not
    // for other users to read.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QVERIFY2(r.err.contains(QStringLiteral("Backup: %1\n").arg(path)), qPrintable(r.err));
    QVERIFY(sim.controller->nvm() != before);

    // A folder that cannot take it stops the command before anything is wiped.
    const QByteArray now = sim.controller->nvm();
    // A regular file where a folder would be needed. "blocked/backups" can therefore not be
    // created, whoever runs the test, root included.
    writeFile(dir.filePath(QStringLiteral("blocked")), "x");
    // Index 3 is the folder: the command, --yes and --backup-dir come before it. The list has to
    // keep this order for the second run to get the other folder.
    args[3] = dir.filePath(QStringLiteral("blocked/backups"));
    QCOMPARE(runCli(args + sim.target).exitCode, 1);
    // The memory still holds what the first run left in it, so the second one stopped before the
    // wipe.
    QCOMPARE(sim.controller->nvm(), now);
}

// A file of another size is refused before the question, which would only frighten.
void TestCli::restoreRefusesTheSizeBeforeAsking()
{
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.zwb"));
    writeFile(path, QByteArray(100, char(0xFF)));
    // Nothing is written to this terminal. If the program did ask, it would wait for an answer
    // that does not come, and the test would fail on the timeout below.
    PtyPeer terminal;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.setStandardInputFile(terminal.devicePath());
    process.start(QStringLiteral(CLI_EXECUTABLE), QStringList{"--fast-timing", "restore", "--quiet", path} + sim.target);
    QVERIFY(finished.wait(60000));
    QCOMPARE(process.exitCode(), 1);
    // The whole of standard error is compared, so a question printed before the refusal would fail
    // it.
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
             QStringLiteral("brennholt-cli: The backup holds 100 bytes, but the controller's memory holds %1 bytes. "
                            "Nothing was changed.\n").arg(sim.controller->nvm().size()));
}

void TestCli::terminalAsksFirst_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("reset, y") << "reset" << QByteArray("y\n") << 0;
    QTest::newRow("reset, yes") << "reset" << QByteArray("yes\n") << 0;
    QTest::newRow("reset, n") << "reset" << QByteArray("n\n") << 1;
    // An empty line counts as no, which is what the capital N in "[y/N]" promises.
    QTest::newRow("reset, just Enter") << "reset" << QByteArray("\n") << 1;
    // The question is English, and so are its answers.
    QTest::newRow("install, j") << "install" << QByteArray("j\n") << 1;
}

// Standard input on a terminal: reset and install ask, and go ahead only on "y" or "yes".
void TestCli::terminalAsksFirst()
{
    // The answer is laid into the terminal before the program starts. For the reset rows the
    // simulator's transcript then shows whether the answer was taken as a yes; the install row
    // tests a no.
    QFETCH(QString, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, exitCode);
    Sim sim(QStringLiteral("tcp"));
    PtyPeer terminal;
    terminal.write(answer);
    QProcess process;
    // The service is needed for the install row, which looks up an update before there is
    // something to ask about. The reset rows do not use it.
    process.setProcessEnvironment(serviceEnvironment());
    QSignalSpy finished(&process, &QProcess::finished);
    process.setStandardInputFile(terminal.devicePath());
    QStringList args{"--fast-timing", command, "--quiet"};
    if (command == "install")
        args << "0";
    process.start(QStringLiteral(CLI_EXECUTABLE), args + sim.target);
    QVERIFY(finished.wait(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), exitCode);
    // The reset's question names the network it loses.
    const QString question = command == "reset"
        ? QStringLiteral("Reset the controller at %1 (home ID E1A2B3C4, node count 1) to factory defaults?\n"
                         "Its Z-Wave network is lost with it; this cannot be undone. [y/N] ").arg(sim.target.last())
        : QStringLiteral("Updating the bootloader or firmware is at your own risk. The gateway's configuration can be "
                         "lost, or the gateway can become unusable and need repair. Go ahead? [y/N] ");
    QVERIFY2(err.startsWith(question), qPrintable(err));
    // The reset goes out in the rows that end with exit 0 and in no other, and the firmware's
    // write function is not sent in any row.
    QCOMPARE(sim.functionsSent().contains(0x42), exitCode == 0);
    QVERIFY(!sim.functionsSent().contains(0x2B));
    // Behind the question comes the closing line and nothing else. The terminal's echo of the
    // answer does not show up here, since standard error is a pipe.
    if (exitCode != 0)
        QCOMPARE(err.mid(question.size()), QStringLiteral("brennholt-cli: Nothing was changed.\n"));
}

void TestCli::stopAtAQuestionEndsAtOnce_data()
{
    QTest::addColumn<QString>("command");
    // Both ask once the controller is identified.
    QTest::newRow("reset") << "reset";
    QTest::newRow("restore") << "restore";
}

// Ctrl+C at a question ends the program there, however far it got, with
// exit 130 and nothing changed: the question waits in a read no event loop
// can cut short.
void TestCli::stopAtAQuestionEndsAtOnce()
{
    // Waits until the question stands on standard error, then sends SIGINT while the program is
    // blocked in its read. The terminal gets no answer at any time, so the signal alone can end
    // the program.
    QFETCH(QString, command);
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    // The controller's own memory as the file, so its size fits and the restore gets as far as the
    // question.
    writeFile(path, sim.controller->nvm());
    PtyPeer terminal;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    process.setStandardInputFile(terminal.devicePath());
    QStringList args{"--fast-timing", command, "--quiet"};
    if (command == "restore")
        args << path;
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(CLI_EXECUTABLE), args + sim.target);
    QByteArray err;
    // The simulator answers on this thread: its event loop runs while the question is awaited.
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).endsWith("[y/N] "), 60000);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(finished.wait(60000));
    // The program has to end by itself with 130, which is 128 + 2 for SIGINT. If the signal's
    // default action had killed it, QProcess would report a crash instead.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    err += process.readAllStandardError();
    // The newline after the question ends its line, so the shell's next prompt does not land
    // behind it. No closing message follows.
    QVERIFY2(err.endsWith("[y/N] \n"), err.constData());
    // No reset, and not a byte of the memory written: at most its size was asked.
    QVERIFY(!sim.functionsSent().contains(0x42));
    // A frame of another function passes on the first condition, and its fifth byte is not looked
    // at. For a frame of 0x2E that byte is the operation, and a write is the one that is not
    // allowed.
    for (const QByteArray &frame : sim.controller->transcript())
        QVERIFY2(quint8(frame.at(3)) != 0x2E || quint8(frame.at(4)) != nvm::OpWrite, frame.toHex(' ').constData());
}

void TestCli::changesAreRefusedWithoutYes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("restore") << QStringList{"restore", "FILE"};
    QTest::newRow("reset") << QStringList{"reset"};
}

void TestCli::changesAreRefusedWithoutYes()
{
    // runCli gives the program an empty pipe as standard input, so nobody can be asked. Without
    // --yes the command must then stop with exit 2 and name the option that is missing.
    QFETCH(QStringList, args);
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.zwb"));
    writeFile(path, sim.controller->nvm());
    args.replaceInStrings(QStringLiteral("FILE"), path);
    const QByteArray before = sim.controller->nvm();
    // The memory now differs from the file. A restore that went ahead in spite of the missing
    // --yes would change it, and so would a reset; the last check compares it with the same
    // pattern.
    sim.controller->setNvm(Profile::pattern(int(before.size()), 9));

    const Result r = runCli(args + sim.target);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(QStringLiteral("add --yes")), qPrintable(r.err));
    QVERIFY(sim.controller->transcript().isEmpty());
    QVERIFY(sim.controller->nvm() == Profile::pattern(int(before.size()), 9));
}

// One signal or two, and what must be left afterwards. The exit codes follow from the signal's
// number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP (1). -1 says that the process
// was killed and has no exit code of its own.
void TestCli::stopRequests_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("requests");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("outcome"); // "no file", "restored", "partly restored"
    const QString cancelled = QStringLiteral("brennholt-cli: Operation cancelled");
    const QString finishesFirst = QStringLiteral("brennholt-cli: the restore finishes first");
    const QString partial = QStringLiteral("brennholt-cli: Restore stopped: the controller was reset to factory "
                                           "defaults and only ");
    // A stopped backup leaves nothing behind, whatever asked it to stop, and
    // exits 128 + the signal, as the signal itself would have.
    QTest::newRow("backup, SIGINT") << "backup" << QList<int>{SIGINT} << 130 << cancelled << "no file";
    QTest::newRow("backup, SIGTERM") << "backup" << QList<int>{SIGTERM} << 143 << cancelled << "no file";
    QTest::newRow("backup, SIGHUP") << "backup" << QList<int>{SIGHUP} << 129 << cancelled << "no file";
    QTest::newRow("backup --all, SIGTERM") << "backup --all" << QList<int>{SIGTERM} << 143 << "failed: " + ClosingMessage
                                           << "no file";
    // A killed backup cannot clean up: it has not made anything yet.
    QTest::newRow("backup, SIGKILL") << "backup" << QList<int>{SIGKILL} << -1 << QString() << "no file";
    // Once the controller is reset, the first request lets the restore finish: a success.
    QTest::newRow("restore, SIGINT") << "restore" << QList<int>{SIGINT} << 0 << finishesFirst << "restored";
    QTest::newRow("restore, SIGTERM") << "restore" << QList<int>{SIGTERM} << 0 << finishesFirst << "restored";
    QTest::newRow("restore, SIGHUP") << "restore" << QList<int>{SIGHUP} << 0 << finishesFirst << "restored";
    // A second one stops it, says what it left, and names itself in the exit code.
    QTest::newRow("restore, SIGINT twice") << "restore" << QList<int>{SIGINT, SIGINT} << 130 << partial
                                           << "partly restored";
    QTest::newRow("restore, SIGTERM then SIGHUP") << "restore" << QList<int>{SIGTERM, SIGHUP} << 129 << partial
                                                  << "partly restored";
}

// Ctrl+C, SIGTERM and SIGHUP in the middle of a backup or a restore, against
// a controller paced at a real line's speed.
void TestCli::stopRequests()
{
    // Starts the program, waits for a sign that the work is under way, sends the signals and lets
    // the program end. Depending on the row it then checks for an empty folder, a whole restore or
    // one that was broken off.
    QFETCH(QString, command);
    QFETCH(QList<int>, requests);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, outcome);
    Sim sim(QStringLiteral("tcp"));
    // Without pacing the loopback would carry the whole memory at once, and the signal would often
    // arrive after the work was done.
    sim.controller->setPacing(115200);
    QTemporaryDir dir;
    // Differs from the simulator's memory, so a whole restore and a partial one can be told apart
    // at the end.
    const QByteArray image = Profile::pattern(int(sim.controller->nvm().size()), 77);
    const QString backupPath = dir.filePath(QStringLiteral("b.zwb"));
    QStringList args{"--fast-timing", command, backupPath};
    if (command == QLatin1String("restore")) {
        writeFile(backupPath, image);
        args << QStringLiteral("--yes");
    }
    const bool fleet = command == QLatin1String("backup --all");
    // "backup --all" is one word in the data but two arguments for the program, and it takes a
    // folder where the others take a file. The list is therefore built anew.
    if (fleet)
        args = QStringList{"--fast-timing", "backup", "--all", dir.path(), "--wait", "0"};
    QProcess process;
    QString err;
    // Reading empties the process's buffer, so the pieces are gathered in err as they arrive. The
    // waits below look for their text in it, and the final checks need it whole.
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { err += QString::fromUtf8(process.readAllStandardError()); });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(CLI_EXECUTABLE), args + sim.target);
    // backup --all shows no progress, only each gateway as it starts.
    QTRY_VERIFY_WITH_TIMEOUT(err.contains(fleet ? QStringLiteral(": connecting") : QStringLiteral("(10%)")), 60000);
    ::kill(pid_t(process.processId()), requests.first());
    // The second signal waits until the program has answered the first. Sent at once, the two
    // might arrive together, and the first would not have been handled as a request of its own.
    if (requests.size() > 1) {
        QTRY_VERIFY_WITH_TIMEOUT(err.contains(QStringLiteral("Stop again")), 60000);
        ::kill(pid_t(process.processId()), requests.at(1));
    }
    QVERIFY(finished.wait(60000));
    if (exitCode < 0) {
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // backup --all's summary is its data: on standard output, stopped or not.
    QVERIFY2((fleet ? out : err).contains(said), qPrintable(err + out));
    if (outcome == QLatin1String("no file")) {
        // A full count would mean that the backup was complete before the signal came, and the row
        // would have tested nothing.
        QVERIFY(!err.contains(QStringLiteral("(100%)")));
        // A stopped run is kept for status as what it was: stopped.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 fleet ? QStringList{".brennholt-last-run.json"} : QStringList());
        if (fleet) {
            const QJsonObject run = QJsonDocument::fromJson(readFile(dir.filePath(".brennholt-last-run.json"))).object();
            QCOMPARE(run.value("gateways").toArray().first().toObject().value("result").toString(), QStringLiteral("stopped"));
        } else {
            QVERIFY(out.isEmpty());
        }
    } else if (outcome == QLatin1String("restored")) {
        QVERIFY(out.isEmpty());
        QVERIFY2(err.endsWith(QStringLiteral("Done.\n")), qPrintable(err));
        // The first signal did not harm the restore: the memory holds the whole image.
        QCOMPARE(sim.controller->nvm(), image);
    } else {
        QVERIFY(out.isEmpty());
        QVERIFY(err.contains(QStringLiteral(" bytes were written back")));
        // The message says how many bytes were written, and the memory bears out that it was not
        // the whole image.
        QVERIFY(sim.controller->nvm() != image);
    }
}

// transport names the other end: a simulator ("tcp" or "pty"), a port that nobody listens on
// ("closed"), one that hangs up at once ("closes"), or no target at all ("none"). In the texts OUT
// stands for a file in a temporary folder and PORT for the port that was used.
void TestCli::failuresGiveTheirExitCodes_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused open") << "tcp" << QStringList{"backup", "OUT"} << "status:func=0x2E,sub=0" << 1
                                  << "Cannot open device for backup!";
    // The third frame of that kind breaks off in the middle, so the backup has begun and part of
    // the memory has been read when the connection goes.
    QTest::newRow("dropped mid backup") << "tcp" << QStringList{"backup", "OUT"} << "close-mid-frame:func=0x2E,sub=1,nth=3"
                                        << 1 << "brennholt-cli: Connection to 127.0.0.1:PORT lost\n";
    // A port that takes the connection and closes it, as a web server's might.
    QTest::newRow("closed at once") << "closes" << QStringList{"info"} << "" << 3
                                    << "brennholt-cli: 127.0.0.1:PORT closed the connection at once: is this the "
                                       "gateway's serial bridge (port 5000)?\n";
    // One retry keeps the wait short. The serial device opens without trouble and merely stays
    // silent, hence exit 1; exit 3 is for a target that cannot be opened at all.
    QTest::newRow("silent controller") << "pty" << QStringList{"info", "--retries", "1"} << "no-answer" << 1
                                       << "Waiting for response timed out";
    QTest::newRow("nothing listening") << "closed" << QStringList{"info"} << "" << 3 << "cannot connect to 127.0.0.1:";
    QTest::newRow("no such device") << "none" << QStringList{"info", "--usb", "/nonexistent/ttyX"} << "" << 3
                                    << "cannot connect to /nonexistent/ttyX";
    // The parser speaks the program's words, and suggests what was likely meant.
    QTest::newRow("bad option") << "tcp" << QStringList{"info", "--bogus"} << "" << 2
                                << "brennholt-cli: unknown option --bogus (see brennholt-cli info --help)\n";
    QTest::newRow("misspelt option") << "tcp" << QStringList{"backup", "--forse", "OUT"} << "" << 2
                                     << "brennholt-cli: unknown option --forse (did you mean --force?) (see brennholt-cli "
                                        "backup --help)\n";
    QTest::newRow("misspelt command") << "none" << QStringList{"bakup"} << "" << 2
                                      << "brennholt-cli: unknown command \"bakup\" (did you mean backup?) (see "
                                         "brennholt-cli --help)\n";
    QTest::newRow("value missing") << "none" << QStringList{"info", "--lan"} << "" << 2
                                   << "brennholt-cli: --lan needs a value (see brennholt-cli info --help)\n";
    // An option that would do nothing for the command is not taken.
    QTest::newRow("--log for verify") << "none" << QStringList{"verify", "--log", "OUT"} << "" << 2
                                      << "unknown option --log";
    QTest::newRow("--quiet for info") << "tcp" << QStringList{"info", "-q"} << "" << 2 << "unknown option -q";
    QTest::newRow("no command") << "none" << QStringList{} << "" << 2 << "no command given";
    QTest::newRow("unknown command") << "none" << QStringList{"format"} << "" << 2
                                     << "brennholt-cli: unknown command \"format\" (see brennholt-cli --help)\n";
    QTest::newRow("no target") << "none" << QStringList{"info"} << "" << 2 << "needs one target";
    QTest::newRow("two targets") << "tcp" << QStringList{"info", "--usb", "/dev/null"} << "" << 2 << "needs one target";
    QTest::newRow("bad port") << "none" << QStringList{"info", "--lan", "gw:99999"} << "" << 2 << "no port from 1 to 65535";
    QTest::newRow("IPv6 without brackets") << "none" << QStringList{"info", "--lan", "::1"} << "" << 2
                                           << "put an IPv6 address in brackets";
    QTest::newRow("bad retries") << "tcp" << QStringList{"info", "--retries", "500"} << "" << 2 << "--retries: \"500\"";
    QTest::newRow("file missing") << "tcp" << QStringList{"backup"} << "" << 2 << "backup needs FILE";
    // Said before the controller is asked anything: the gateway is one nobody listens on.
    QTest::newRow("no update service") << "closed" << QStringList{"updates"} << "" << 2
                                       << "No update service is configured: set UpdateServiceBase";
    QTest::newRow("restore of nothing") << "tcp" << QStringList{"restore", "--yes", "/nonexistent/b.zwb"} << "" << 1
                                        << "/nonexistent/b.zwb: ";
}

void TestCli::failuresGiveTheirExitCodes()
{
    // Adds the target that the row asks for, fills in the placeholders, runs the command once and
    // then applies the same checks to each failure: the exit code, one closing line with the
    // program's name, no output and no file.
    QFETCH(QString, transport);
    QFETCH(QStringList, args);
    QFETCH(QString, failure);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    std::unique_ptr<Sim> sim;
    QTcpServer closer;
    if (transport == QLatin1String("tcp") || transport == QLatin1String("pty")) {
        sim = std::make_unique<Sim>(transport);
        args += sim->target;
        if (!failure.isEmpty())
            sim->fail(failure);
    } else if (transport == QLatin1String("closed")) {
        args += QStringList{QStringLiteral("--lan"), QStringLiteral("127.0.0.1:%1").arg(freePort())};
    } else if (transport == QLatin1String("closes")) {
        QVERIFY(closer.listen(QHostAddress::LocalHost));
        // Runs while runCli keeps this thread's event loop going. Each connection that was
        // accepted is closed without a byte, and deleteLater frees the socket once its own events
        // are done.
        QObject::connect(&closer, &QTcpServer::newConnection, &closer, [&closer] {
            while (QTcpSocket *socket = closer.nextPendingConnection()) {
                socket->close();
                socket->deleteLater();
            }
        });
        args += QStringList{QStringLiteral("--lan"), QStringLiteral("127.0.0.1:%1").arg(closer.serverPort())};
    }
    if (!args.isEmpty())
        message.replace(QStringLiteral("PORT"), args.last().section(':', -1));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.zwb"));
    args.replaceInStrings(QStringLiteral("OUT"), out);

    const Result r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // One line on standard error, after any progress lines.
    QVERIFY2(r.err.endsWith('\n') && !r.err.section('\n', -2, -2).isEmpty(), qPrintable(r.err));
    QVERIFY2(r.err.section('\n', -2, -2).startsWith(QStringLiteral("brennholt-cli: ")), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // A failed backup leaves nothing behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestCli::discoverListsAnsweringGateways()
{
    PeerNamespace first(1), second(2);
    QVERIFY2(first.error().isEmpty(), qPrintable(first.error()));
    QVERIFY2(second.error().isEmpty(), qPrintable(second.error()));
    for (const PeerNamespace *peer : {&first, &second})
        peer->run([peer] { startBridge(*peer); });

    const Result text = runCli({"discover", "--wait", "2"});
    QCOMPARE(text.exitCode, 0);
    QStringList found = text.out.split('\n', Qt::SkipEmptyParts);
    // Sorted, because the gateways may answer in either order. The JSON check below asks whether
    // an entry is contained for the same reason.
    found.sort();
    QCOMPARE(found, (QStringList{"10.234.1.2", "10.234.2.2"}));

    const Result json = runCli({"discover", "--json", "--wait", "2"});
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(array.size(), 2);
    QVERIFY(array.contains(QJsonObject{{"address", "10.234.1.2"}}));
}

// Nobody answers: a person at a terminal is told so, a script gets an empty list and exit 0 either way.
// No network to carry the broadcast (loopback alone): said in words, exit 1.
void TestCli::discoverWithoutANetworkSaysSo()
{
    // No PeerNamespace is alive in this test, so the loopback is the one interface there is.
    // Unlike an unanswered search, a search that could not be sent is an error.
    const Result r = runCli({"discover", "--wait", "1"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QStringLiteral("brennholt-cli: The search cannot be sent: no network on this machine can carry a "
                                   "broadcast\n"));
    QCOMPARE(r.out, QString());
}

void TestCli::discoverSaysWhenNobodyAnswers()
{
    // A network for the search to go out on, with no gateway in it.
    PeerNamespace silent(3);
    QVERIFY2(silent.error().isEmpty(), qPrintable(silent.error()));
    // Standard error is a pipe here, as it is for a script. Nothing found is no failure: exit 0
    // with both streams empty.
    const Result piped = runCli({"discover", "--wait", "1"});
    QVERIFY2(piped.exitCode == 0, qPrintable(piped.err));
    QCOMPARE(piped.out, QString());
    QCOMPARE(piped.err, QString());

    PtyPeer terminal;
    QProcess process;
    QSignalSpy finished(&process, &QProcess::finished);
    // Now standard error is a terminal, while standard output is still a pipe. The hint must go to
    // the person at the terminal, and the data must stay empty.
    process.setStandardErrorFile(terminal.devicePath());
    process.start(QStringLiteral(CLI_EXECUTABLE), {"discover", "--wait", "1"});
    QVERIFY(finished.wait(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    // What the program wrote to the terminal reaches the test through this thread's event loop,
    // perhaps after the process has ended, so the check is repeated until it holds or times out.
    QTRY_VERIFY2(terminal.received.contains("no gateway answered within 1 s"), terminal.received.constData());
}

// Three gateways in namespaces of their own, found by the search; the middle
// one refuses the backup. The others are backed up all the same.
void TestCli::backupAllGoesOnPastAFailure()
{
    // The peers have to outlive the program's run and the reading of the memories afterwards. They
    // are held by pointer, so that growing the vector does not move them while a lambda refers to
    // one.
    std::vector<std::unique_ptr<PeerNamespace>> peers;
    QList<Controller *> controllers;
    for (int k = 1; k <= 3; ++k) {
        peers.push_back(std::make_unique<PeerNamespace>(10 + k));
        PeerNamespace *peer = peers.back().get();
        QVERIFY2(peer->error().isEmpty(), qPrintable(peer->error()));
        Controller *controller = nullptr;
        // The controller is created and set listening within the peer's run(), with the peer's
        // context object, so its socket opens at the peer's address. The home ID ends in k, which
        // later leads from a file's name back to its controller.
        peer->run([&, peer] {
            Profile profile = Profile::defaults();
            profile.homeId = 0xC0FFEE00 + k;
            profile.nvm = Profile::pattern(int(profile.nvm.size()), k);
            controller = new Controller(profile, peer->context());
            // The search reports an address without a port, so the simulator has to listen on the
            // port that the program takes by default; the summary below shows it as 5000.
            if (!controller->listenTcp(peer->peerAddress(), 5000))
                qWarning("listen: %s", qPrintable(controller->tcpError()));
            if (k == 2)
                controller->addFailure(Failure::parse(QStringLiteral("status:func=0x2E,sub=0")));
            startBridge(*peer);
        });
        controllers << controller;
    }

    QTemporaryDir dir;
    const Result r = runCli({"backup", "--all", dir.path(), "--wait", "2"});
    QCOMPARE(r.exitCode, 1);

    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("*.zwb")}, QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files.size(), 2);
    // Each with its record, and the run's summary.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
    QVERIFY(QFileInfo::exists(dir.filePath(".brennholt-last-run.json")));
    // The class [13] lets the first and third gateway through. A file of the second, which refused
    // its backup, would not match and would fail the test.
    const QRegularExpression name(QStringLiteral("^C0FFEE0([13])-\\d{8}-\\d{6}\\.zwb$"));
    for (const QString &file : files) {
        const QRegularExpressionMatch m = name.match(file);
        QVERIFY2(m.hasMatch(), qPrintable(file));
        const int k = m.captured(1).toInt();
        QByteArray nvm;
        // The memory is read through the peer's run(), where the controller was made, and not
        // directly from the test.
        peers[k - 1]->run([&] { nvm = controllers[k - 1]->nvm(); });
        QVERIFY(readFile(dir.filePath(file)) == nvm);
    }
    // The summary: a header and one row per gateway, on standard output.
    const QStringList rows = r.out.split('\n', Qt::SkipEmptyParts);
    // The header and one row for each of the three gateways, the failed one included.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.filter(QStringLiteral("failed: Cannot open device for backup!")).size(), 1);
    // The second peer was made with the number 12, hence its address. The home ID stands in the
    // row although the backup failed, because the controller was identified before it refused.
    QVERIFY(rows.filter(QStringLiteral("10.234.12.2:5000")).first().contains(QStringLiteral("C0FFEE02  failed")));
}

// A simulated gateway on loopback with a home ID and memory of its own.
std::unique_ptr<Sim> fleetSim(int k)
{
    Profile profile = Profile::defaults();
    profile.homeId = 0xC0FFEE00 + k;
    profile.nvm = Profile::pattern(int(profile.nvm.size()), k);
    return std::make_unique<Sim>(QStringLiteral("tcp"), profile);
}

// The address without its option, in the form in which the program's summary and an inventory file
// write it.
QString address(const Sim &sim)
{
    return sim.target.at(1);
}

// Gateways from a file and from --lan, each once, in that order; --json gives
// one document with a failed gateway in it.
void TestCli::backupAllTakesAnInventory()
{
    // Three gateways, two of them named more than once, and the third made to refuse its backup.
    // The count of connections shows that a repeated name does not lead to a second visit.
    std::vector<std::unique_ptr<Sim>> sims;
    QList<int> connections;
    for (int k = 1; k <= 3; ++k) {
        sims.push_back(fleetSim(k));
        connections << 0;
        // k is captured by value, since the loop variable is gone when the signal comes. The
        // counters are captured by reference and live until the test ends, longer than the
        // program's run.
        QObject::connect(sims.back()->controller.get(), &Controller::hostConnected, [&connections, k] { ++connections[k - 1]; });
    }
    sims[2]->fail(QStringLiteral("status:func=0x2E,sub=0"));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("gateways.txt"));
    // Holds what an inventory may hold: a comment line, a blank line, a comment behind an address
    // and a name that comes twice. None of these may give an additional gateway.
    writeFile(inventory, QStringLiteral("# the fleet\n\n%1   # cellar\n%2\n%3\n%1\n")
                             .arg(address(*sims[0]), address(*sims[1]), address(*sims[2]))
                             .toUtf8());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));

    const Result r = runCli({"backup", "--all", out, "--wait", "0", "--json", "--inventory", inventory, "--lan",
                             address(*sims[1])});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(connections, (QList<int>{1, 1, 1}));
    QVERIFY2(isJsonLine(r.out), qPrintable(r.out));
    const QJsonArray gateways = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(gateways.size(), 3);
    // --lan first, then the file's order.
    const QList<int> order{2, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject g = gateways.at(i).toObject();
        const int k = order.at(i);
        QCOMPARE(g.value("address").toString(), address(*sims[k - 1]));
        QCOMPARE(g.value("homeId").toString(), QStringLiteral("C0FFEE0%1").arg(k));
        QVERIFY(g.value("seconds").isDouble());
        QVERIFY(g.value("seconds").toDouble() >= 0);
        QCOMPARE(g.value("removed").toArray(), QJsonArray());
        QCOMPARE(g.value("kept").toArray(), QJsonArray());
        // A failed gateway has the same members as the others, with a null where there is no file.
        // The error text belongs to it alone, as the check for "error" below shows.
        if (k == 3) {
            QCOMPARE(g.value("status").toString(), QStringLiteral("failed"));
            QCOMPARE(g.value("error").toString(), QStringLiteral("Cannot open device for backup!"));
            for (const char *empty : {"file", "size", "sha256"})
                QVERIFY2(g.value(empty).isNull(), empty);
            continue;
        }
        QCOMPARE(g.value("status").toString(), QStringLiteral("ok"));
        QVERIFY(!g.contains("error"));
        const QString file = g.value("file").toString();
        QCOMPARE(QFileInfo(file).path(), out);
        const QByteArray nvm = sims[k - 1]->controller->nvm();
        QCOMPARE(readFile(file), nvm);
        // Size and checksum are compared with the simulator's memory and not with the file, so a
        // summary that described a wrongly written file would not pass.
        QCOMPARE(g.value("size").toInteger(), qint64(nvm.size()));
        QCOMPARE(g.value("sha256").toString(),
                 QString::fromLatin1(QCryptographicHash::hash(nvm, QCryptographicHash::Sha256).toHex()));
    }
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 5); // two backups, two records, the summary

    // An inventory of comments alone, as the package ships it, and no search: said as such.
    const QString shipped = dir.filePath(QStringLiteral("shipped"));
    writeFile(shipped, "# one a line\n#192.0.2.10\n\n");
    const Result empty = runCli({"backup", "--all", out, "--wait", "0", "--inventory", shipped});
    // Nothing to do is a failure here, not a success: a scheduled run that backs up no gateway
    // must not look as if it had gone well.
    QCOMPARE(empty.exitCode, 1);
    QCOMPARE(empty.err, QStringLiteral("brennholt-cli: the inventory %1 lists no gateway (and the search is off)\n").arg(shipped));
    QCOMPARE(empty.out, QString());
}

void TestCli::backupAllRefusesBeforeConnecting_data()
{
    QTest::addColumn<QStringList>("args"); // INVENTORY: a file of a good line, a comment and a bad line
    QTest::addColumn<QString>("message");
    // The message names the file and the line, counted from 1 with comments included: the bad text
    // stands in the third line of the inventory written below.
    QTest::newRow("bad inventory line") << QStringList{"--all", "--inventory", "INVENTORY"}
                                        << "brennholt-cli: INVENTORY:3: \"x y\" is not HOST or HOST:PORT";
    QTest::newRow("no inventory") << QStringList{"--all", "--inventory", "/nonexistent/gateways.txt"}
                                  << "brennholt-cli: --inventory: cannot read /nonexistent/gateways.txt: ";
    QTest::newRow("no jobs") << QStringList{"--all", "--jobs", "0"} << "--jobs: \"0\" is not a number from 1 to 4096";
    QTest::newRow("too many jobs") << QStringList{"--all", "--jobs", "4097"} << "--jobs: \"4097\" is not a number from 1 to 4096";
    QTest::newRow("keep none") << QStringList{"--all", "--keep", "0"} << "--keep: \"0\" is not a number from 1 to 10000";
    QTest::newRow("keep too many") << QStringList{"--all", "--keep", "10001"}
                                   << "--keep: \"10001\" is not a number from 1 to 10000";
    // The last three rows leave out --all. Options that mean something for a whole fleet alone are
    // refused with a single backup instead of being ignored.
    QTest::newRow("inventory without --all") << QStringList{"--inventory", "INVENTORY"}
                                             << "--inventory goes with backup --all";
    QTest::newRow("keep without --all") << QStringList{"--keep", "3"} << "--keep goes with backup --all";
    QTest::newRow("json without --all") << QStringList{"--json"} << "--json goes with backup --all";
}

// A command line that cannot be used fails with exit 2 before any gateway is asked anything.
void TestCli::backupAllRefusesBeforeConnecting()
{
    // The simulator is a perfectly good target, named by --lan as well as in the inventory. If the
    // program connected before it had checked its whole command line, the transcript would show
    // it.
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("gateways.txt"));
    writeFile(inventory, QStringLiteral("%1\n# next\nx y\n").arg(address(sim)).toUtf8());
    args.replaceInStrings(QStringLiteral("INVENTORY"), inventory);
    message.replace(QStringLiteral("INVENTORY"), inventory);

    // No search: only the gateway named could be asked.
    if (args.contains(QStringLiteral("--all")))
        args += QStringList{"--wait", "0"};
    const Result r = runCli(QStringList{"backup"} + args + QStringList{dir.path()} + sim.target);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    QVERIFY(!sim.controller->isHostConnected());
    QVERIFY(sim.controller->transcript().isEmpty());
    // The folder is also the place for the backups. It holds the inventory and no other visible
    // file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"gateways.txt"});
}

// --jobs 2 over five gateways, the first of them silent until the other four
// are done: never more than two at a time, and the silent one holds one place only.
void TestCli::backupAllRunsJobsAtATime()
{
    // A gateway is busy from its connection until the close of its memory
    // arrives: the program closes its connection only after that, so no
    // third one can come before a place is seen free here.
    enum State { Waiting, Busy, Done };
    // The simulators report through signals when a host connects, when a frame arrives and when it
    // leaves. From these the test keeps its own count of gateways at work, separate from what the
    // program says about itself.
    std::vector<std::unique_ptr<Sim>> sims;
    QList<State> states;
    int busy = 0;
    int mostBusy = 0;
    int othersDone = 0;
    bool silentHeldItsPlace = false;
    for (int k = 1; k <= 5; ++k) {
        sims.push_back(fleetSim(k));
        states << Waiting;
        Controller *controller = sims.back()->controller.get();
        // Reached from two signals, the frame that closes the memory and the disconnect that
        // follows, so one gateway calls it more than once. The state lets the first call count and
        // drops the others; otherwise busy would be lowered twice.
        auto finish = [&, k, controller] {
            if (states[k - 1] != Busy)
                return;
            states[k - 1] = Done;
            --busy;
            // At the moment the fourth of the other gateways is done, the silent one must still be
            // busy. Then its failure is lifted, so that it can finish as well and the run can end
            // with exit 0.
            if (k > 1 && ++othersDone == 4) {
                silentHeldItsPlace = states[0] == Busy;
                sims[0]->controller->clearFailures(); // it answers from its next attempt on
            }
        };
        // A gateway that is connected to again, as the silent one may be during its retries, has
        // left the state Waiting and is not counted a second time.
        QObject::connect(controller, &Controller::hostConnected, [&, k] {
            if (states[k - 1] != Waiting)
                return;
            states[k - 1] = Busy;
            mostBusy = std::max(mostBusy, ++busy);
        });
        QObject::connect(controller, &Controller::frameReceived, [finish](const QByteArray &frame) {
            // 0x2E with the operation 0x03 is the close of the memory. The function is compared
            // first, so the fifth byte is read for frames of that function alone.
            if (quint8(frame.at(3)) == 0x2E && quint8(frame.at(4)) == 0x03)
                finish();
        });
        QObject::connect(controller, &Controller::hostDisconnected, finish);
    }
    sims[0]->fail(QStringLiteral("no-answer"));

    QTemporaryDir dir;
    // With 100 retries the program is still trying the silent gateway when the other four are
    // done. With few retries it could give up first, and its place would become free too early.
    QStringList args{"backup", "--all", dir.path(), "--wait", "0", "--jobs", "2", "--retries", "100"};
    for (const auto &sim : sims)
        args += sim->target;
    const Result r = runCli(args);
    QCOMPARE(r.exitCode, 0);
    // Exactly two: three would break the limit, and one would mean that the gateways were taken
    // one after another.
    QCOMPARE(mostBusy, 2);
    QVERIFY(silentHeldItsPlace);
    QVERIFY(std::all_of(states.begin(), states.end(), [](State state) { return state == Done; }));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.zwb")}, QDir::Files).size(), 5);
}

// Four runs with --keep: the newest are kept, the older ones removed with
// their records, and a changed backup is kept and reported.
void TestCli::backupAllKeepsTheNewest()
{
    // The runs build on one another in the same folder. After each of the first three its backup
    // is renamed to an old date, a1 to a3, so the order of age is known and does not depend on how
    // fast the test runs.
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    QDir folder(dir.path());
    // Names within a second of each other: each run's backup is dated back before the next.
    auto dateBack = [&](const QString &older) {
        // The "2" in the pattern is the first digit of the year and keeps
        // "E1A2B3C4-before-upgrade.zwb" out. Sorted by name, the backup just made comes after
        // those dated back, so last() is the newest.
        const QStringList made = folder.entryList({QStringLiteral("E1A2B3C4-2*.zwb")}, QDir::Files, QDir::Name);
        const QString newest = made.last();
        QVERIFY(folder.rename(newest, older));
        // A record is found by its backup's name, so both have to be renamed together. A backup
        // without its record would no longer be one that the program removes by age.
        QVERIFY(folder.rename(newest + ".json", older + ".json"));
    };
    auto run = [&](const QString &keep) {
        return runCli(QStringList{"backup", "--all", dir.path(), "--wait", "0", "--quiet", "--keep", keep} + sim.target);
    };
    // Not this network's, or not a fleet backup's name: never touched.
    writeFile(folder.filePath("C0FFEE01-20200101-000000.zwb"), "other");
    writeFile(folder.filePath("E1A2B3C4-before-upgrade.zwb"), "mine");
    const QStringList untouched{"C0FFEE01-20200101-000000.zwb", "E1A2B3C4-before-upgrade.zwb"};
    const QString a1 = "E1A2B3C4-20200101-000001.zwb", a2 = "E1A2B3C4-20200101-000002.zwb",
                  a3 = "E1A2B3C4-20200101-000003.zwb";

    Result r = run("2");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    dateBack(a1);
    r = run("2");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    dateBack(a2);
    // There are now a1, a2 and the new backup. With two to be kept, the oldest goes, and its
    // record with it.
    r = run("2");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QStringLiteral("removed %1\n").arg(folder.filePath(a1)));
    QVERIFY(!folder.exists(a1) && !folder.exists(a1 + ".json"));
    dateBack(a3);
    QCOMPARE(folder.entryList({QStringLiteral("*.zwb")}, QDir::Files, QDir::Name), QStringList({untouched.first(), a2, a3, untouched.last()}));

    // A changed backup among those to go is kept, whatever --keep says.
    QByteArray changed = readFile(folder.filePath(a2));
    // Inverts the first byte. The size stays, and the record's checksum no longer fits.
    changed[0] = char(~changed[0]);
    writeFile(folder.filePath(a2), changed);
    r = run("1");
    QCOMPARE(r.exitCode, 0);
    // Of the older two, a3 is whole and is removed, while a2 no longer matches its record and is
    // kept with the reason. Damage is something a person should look at, and a cleanup would
    // destroy the evidence.
    QCOMPARE(r.err, QStringLiteral("removed %1\nkept %2: changed\n").arg(folder.filePath(a3), folder.filePath(a2)));
    const QStringList left = folder.entryList(QDir::Files, QDir::Name);
    // Two files that are not the program's to remove, a2 and the new backup with a record each:
    // six. The summary has a hidden name and is not listed here.
    QCOMPARE(left.size(), 6);
    QVERIFY(left.contains(a2) && left.contains(a2 + ".json"));
    QVERIFY(!left.contains(a3) && !left.contains(a3 + ".json"));
    const QStringList newest = left.filter(QRegularExpression(QStringLiteral("^E1A2B3C4-\\d{8}-\\d{6}\\.zwb$")));
    QCOMPARE(newest.size(), 2); // the changed one and the new one
    QVERIFY(newest.contains(a2));
    for (const QString &name : newest)
        QVERIFY(name == a2 || readFile(folder.filePath(name)) == sim.controller->nvm());
    for (const QString &name : untouched)
        QVERIFY(left.contains(name));
}

void TestCli::backupAllTellsControllersApart_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one at a time") << "1";
    QTest::newRow("both at once") << "16";
}

// Two controllers of one network (a replacement beside the old one, one
// template restored onto two gateways), backed up twice with --keep 1:
// every file a run reports is there at its end, and each controller keeps
// its own newest backup.
void TestCli::backupAllTellsControllersApart()
{
    // Both controllers have the same home ID, which is also how backup files are named. The
    // program has to keep them apart by something else, or --keep 1 would let one gateway's backup
    // push out the other's.
    QFETCH(QString, jobs);
    std::vector<std::unique_ptr<Sim>> sims;
    for (int k = 1; k <= 2; ++k) {
        Profile profile = Profile::defaults();
        profile.nvm = Profile::pattern(int(profile.nvm.size()), k);
        // The last byte of the UUID is what distinguishes the two controllers, along with the
        // pattern in their memory, which shows whose backup a file is.
        profile.uuid[15] = char(k);
        sims.push_back(std::make_unique<Sim>(QStringLiteral("tcp"), profile));
    }
    QTemporaryDir dir;
    QDir folder(dir.path());
    for (int run = 1; run <= 2; ++run) {
        if (run == 2) {
            // Dated back a day, as a run of yesterday's would be.
            for (const QString &name : folder.entryList({QStringLiteral("*.zwb")}, QDir::Files)) {
                // Replaces the eight digits of the date and leaves the rest of the name alone. Two
                // backups that differed in their time or in a suffix still differ afterwards, and
                // neither overwrites the other.
                const QString older = QString(name).replace(QRegularExpression("^E1A2B3C4-\\d{8}"), "E1A2B3C4-20200101");
                QVERIFY(folder.rename(name, older));
                QVERIFY(folder.rename(name + ".json", older + ".json"));
            }
        }
        const Result r = runCli({"backup", "--all", dir.path(), "--wait", "0", "--quiet", "--json", "--keep", "1",
                                 "--jobs", jobs, "--lan", address(*sims[0]), "--lan", address(*sims[1])});
        QCOMPARE(r.exitCode, 0);
        const QJsonArray gateways = QJsonDocument::fromJson(r.out.toUtf8()).array();
        QCOMPARE(gateways.size(), 2);
        QStringList reported;
        for (int k = 0; k < 2; ++k) {
            const QJsonObject g = gateways.at(k).toObject();
            QCOMPARE(g.value("status").toString(), QStringLiteral("ok"));
            QCOMPARE(g.value("homeId").toString(), QStringLiteral("E1A2B3C4"));
            const QString file = g.value("file").toString();
            QVERIFY2(readFile(file) == sims[k]->controller->nvm(), qPrintable(file));
            QCOMPARE(CheckRecord(file).state, RecordState::Matches);
            // What the second run removed is the first run's backup of the same controller.
            for (const QJsonValue &removed : g.value("removed").toArray())
                QVERIFY2(readFile(removed.toString()).isEmpty(), qPrintable(removed.toString()));
            // In the first run there is nothing older. In the second, each controller gives up one
            // backup, its own from the first run; two removals at one gateway would mean that it
            // took the other's as well.
            QCOMPARE(g.value("removed").toArray().size(), run == 1 ? 0 : 1);
            reported << QFileInfo(file).fileName() << QFileInfo(file).fileName() + ".json";
        }
        reported << QStringLiteral(".brennholt-last-run.json");
        reported.sort();
        // The folder holds what the run reported and nothing more: two backups, their records and
        // the summary. A reported file that was removed again, or an old one left over, makes the
        // lists differ.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), reported);
    }
}

// A record nested a thousand deep beside an older backup of the network: the
// run that judges it on the gateways' fibers keeps it as unreadable, and
// every gateway's backup and the summary are whole.
void TestCli::backupAllOutlivesADeepRecord()
{
    // Three controllers of one network with different UUIDs, so that each of them has to judge the
    // old backup for itself.
    std::vector<std::unique_ptr<Sim>> sims;
    QStringList targets;
    for (int k = 1; k <= 3; ++k) {
        Profile profile = Profile::defaults();
        profile.nvm = Profile::pattern(int(profile.nvm.size()), k);
        profile.uuid[15] = char(k);
        sims.push_back(std::make_unique<Sim>(QStringLiteral("tcp"), profile));
        targets << "--lan" << address(*sims.back());
    }
    QTemporaryDir dir;
    const QString deep = dir.filePath("E1A2B3C4-20200101-000000.zwb");
    writeFile(deep, "older");
    // An object within an object, a thousand times over, around a single 1. It is well-formed
    // JSON, so what the program has to stop at is the depth.
    writeFile(deep + ".json", QByteArray("{\"a\":").repeated(1000) + "1" + QByteArray("}").repeated(1000));
    const Result r = runCli(QStringList{"backup", "--all", dir.path(), "--wait", "0", "--json", "--keep", "1"} + targets);
    QCOMPARE(r.exitCode, 0);
    const QJsonArray gateways = QJsonDocument::fromJson(r.out.toUtf8()).array();
    QCOMPARE(gateways.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject g = gateways.at(k).toObject();
        QCOMPARE(g.value("status").toString(), QStringLiteral("ok"));
        QCOMPARE(readFile(g.value("file").toString()), sims[size_t(k)]->controller->nvm());
        const QJsonArray kept = g.value("kept").toArray();
        // With --keep 1 the old backup is one too many for each gateway. It cannot be assigned to
        // a controller without its record, so each of the three reports it as kept, and it is
        // still there at the end.
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).toObject().value("file").toString(), deep);
        QCOMPARE(kept.at(0).toObject().value("reason").toString(), QStringLiteral("unreadable (nested too deep)"));
    }
    QVERIFY2(r.err.contains(QStringLiteral("kept %1: unreadable (nested too deep)\n").arg(deep)), qPrintable(r.err));
    QVERIFY(QFileInfo::exists(deep));
}

// Five runs whose backups all fall in one second, with --keep 3: the
// second's backups are ordered by their names' sequence, and exactly three
// stay, the newest ones. (Named from a second still to come, which a run
// also sees when the runs are quicker than the clock.)
void TestCli::backupAllKeepsExactlyNWithinASecond()
{
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    QDir folder(dir.path());
    QStringList written;
    // One time for the records of all five runs. Together with the names below it takes away every
    // hint at the order except the number at the end of the name.
    const QString second = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    for (int run = 1; run <= 5; ++run) {
        const Result r = runCli(QStringList{"backup", "--all", dir.path(), "--wait", "0", "--json", "--keep", "3"} + sim.target);
        QCOMPARE(r.exitCode, 0);
        // The test cannot foresee the name, which holds the time of the run, so it takes it from
        // the JSON summary.
        written << QFileInfo(QJsonDocument::fromJson(r.out.toUtf8()).array().at(0).toObject().value("file").toString()).fileName();
        // Each run's backup is dated to one second, as five quick runs would be.
        const QString same = QStringLiteral("E1A2B3C4-20991231-235959%1.zwb").arg(run == 1 ? QString() : QStringLiteral("-%1").arg(run));
        QVERIFY(folder.rename(written.last(), same));
        QVERIFY(folder.rename(written.last() + ".json", same + ".json"));
        QFile record(folder.filePath(same + ".json"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(record.readAll()).object();
        record.close();
        // The record has to agree with the new name, because its own time would otherwise still
        // show which backup is older. The image and its checksum are not touched.
        o.insert("time", second);
        writeFile(folder.filePath(same + ".json"), QJsonDocument(o).toJson());
    }
    // The first backup goes when the fourth run makes one too many, and "-2" goes with the fifth.
    // Three are left, those with the highest numbers.
    QCOMPARE(folder.entryList({QStringLiteral("*.zwb")}, QDir::Files, QDir::Name),
             QStringList({"E1A2B3C4-20991231-235959-3.zwb", "E1A2B3C4-20991231-235959-4.zwb",
                          "E1A2B3C4-20991231-235959-5.zwb"}));
}

// One gateway named four ways, in an inventory and on the command line, gets
// one connection; the warning says where it was named more than once.
void TestCli::backupAllConnectsOncePerGateway()
{
    Sim sim(QStringLiteral("tcp"));
    int connections = 0;
    QObject::connect(sim.controller.get(), &Controller::hostConnected, [&connections] { ++connections; });
    const quint16 port = sim.controller->tcpPort();
    QTemporaryDir dir;
    const QString inventory = dir.filePath(QStringLiteral("gateways.txt"));
    // Three more ways to write the IPv4 loopback: by name, in the short form and as an IPv6
    // address that carries an IPv4 one. As texts they differ from one another and from the one on
    // the command line.
    writeFile(inventory, QStringLiteral("localhost:%1\n127.1:%1\n[::ffff:127.0.0.1]:%1\n").arg(port).toUtf8());
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    const Result r = runCli({"backup", "--all", out, "--wait", "0", "--inventory", inventory, "--lan",
                             QStringLiteral("127.0.0.1:%1").arg(port)});
    QCOMPARE(r.exitCode, 0);
    // Counted at the simulator, which sees each connection, even one that was dropped again
    // without a backup.
    QCOMPARE(connections, 1);
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts).size(), 2); // the header and one gateway
    // The warning gives file and line for each of the repeated names and sets them against the one
    // that is used, here the one from --lan.
    const QString warning = QStringLiteral("brennholt-cli: warning: %1:1 (localhost:%2), %1:2 (127.1:%2), "
                                           "%1:3 ([::ffff:127.0.0.1]:%2) name the same gateway as --lan "
                                           "(127.0.0.1:%2): it is backed up once\n")
                                .arg(inventory)
                                .arg(port);
    QVERIFY2(r.err.contains(warning), qPrintable(r.err));
    // One backup and its record. The hidden summary is not part of this count.
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
}

// --jobs is refused before anything connects when the hard limit of open
// files cannot take it, and a soft limit below what it needs is raised.
void TestCli::backupAllFitsItsOpenFiles()
{
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    // Runs the program under given limits of open files. It needs its own QProcess because runCli
    // has no way to change the child before it starts.
    auto run = [&](rlim_t soft, rlim_t hard, const QString &jobs) {
        QProcess process;
        // Called in the child after the fork and before the program is loaded, so the limits hold
        // for the child and not for the test. The two values are captured by copy.
        process.setChildProcessModifier([soft, hard] {
            const rlimit limit{soft, hard};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(QStringLiteral(CLI_EXECUTABLE), QStringList{"backup", "--all", dir.path(), "--wait", "0",
                                                                   "--quiet", "--jobs", jobs} + sim.target);
        process.closeWriteChannel();
        if (!finished.wait(120000))
            process.kill();
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    // Soft and hard limit are equal, so there is no room to raise anything. The message's numbers
    // fit 64 files and 8 more for each job: 256 jobs need 2112, and of 200 files 136 are left,
    // enough for 17 jobs.
    const auto [refused, why] = run(200, 200, QStringLiteral("256"));
    QCOMPARE(refused, 2);
    QCOMPARE(why, QStringLiteral("brennholt-cli: --jobs 256 needs up to 2112 open files, but this process may open "
                                 "only 200 (ulimit -Hn); use --jobs 17 or less, or raise the limit (see brennholt-cli backup --help)\n"));
    QVERIFY(sim.controller->transcript().isEmpty());
    // 20 files are far too few for 256 jobs, but the hard limit of 4096 covers the 2112 needed.
    // The program raises its own soft limit and goes through.
    const auto [raised, error] = run(20, 4096, QStringLiteral("256"));
    QVERIFY2(raised == 0, qPrintable(error));
}

void TestCli::specialFilesAreRefused_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // SPECIAL stands for the special file's path, DIR for the folder
    struct Reader {
        const char *name;
        int exitCode;
        const char *message;
    };
    // One entry for each place where the program reads a file that somebody else may have put
    // there. The last one ends with exit 0: an unreadable record beside an old backup is reported,
    // but does not spoil the new one.
    const Reader readers[] = {
        {"inspect", 1, "State: unreadable (SPECIAL: not a regular file)"},
        {"verify a folder", 1, "unreadable  DIR/b.zwb: SPECIAL: not a regular file\n"},
        {"verify a record", 1, "unreadable  DIR/b.zwb: SPECIAL: not a regular file\n"},
        {"restore", 1, "The backup's record cannot be read: SPECIAL: not a regular file"},
        {"inventory", 2, "--inventory: cannot read SPECIAL: not a regular file"},
        {"CA file", 2, "No certificates can be read: SPECIAL: not a regular file"},
        {"settings file", 2, "Cannot read the settings: SPECIAL: not a regular file"},
        {"older backup's record", 0, "kept DIR/E1A2B3C4-20200101-000000.zwb: unreadable (SPECIAL: not a regular file)"},
    };
    // Crosses the eight readers with four kinds of special file, which makes 32 rows. The kind
    // does not change the expected message.
    for (const Reader &r : readers) {
        for (const char *kind : {"FIFO", "link to a FIFO", "/dev/zero", "folder"})
            QTest::addRow("%s: %s", r.name, kind) << r.name << kind << r.exitCode << r.message;
    }
}

// A FIFO, a device or a folder where the program reads a file is refused at
// once with its reason: none of them may block a read or run on for ever.
void TestCli::specialFilesAreRefused()
{
    // Works in three steps: choose the command and the path it will read, put the special file at
    // that path, and run. A read that blocks or does not end would show as a killed process after
    // runCli's timeout.
    QFETCH(QString, reader);
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    Sim sim(QStringLiteral("tcp"));
    QTemporaryDir dir;
    const QString backup = dir.filePath(QStringLiteral("b.zwb"));
    // Four of the readers come across the record beside b.zwb, so this is where the special file
    // goes unless a branch below chooses another path.
    QString special = RecordPath(backup);
    QProcessEnvironment environment = serviceEnvironment();
    QStringList args;
    if (reader == "inspect") {
        args = {"inspect", backup};
    } else if (reader == "verify a folder") {
        args = {"verify", dir.path()};
    } else if (reader == "verify a record") {
        // The record itself is named here. The result is still reported under the backup's name,
        // as when the folder is checked.
        args = {"verify", special};
    } else if (reader == "restore") {
        args = QStringList{"restore", "--yes", backup} + sim.target;
    } else if (reader == "inventory") {
        special = dir.filePath(QStringLiteral("gateways"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        args = {"backup", "--all", dir.filePath(QStringLiteral("out")), "--wait", "0", "--inventory", special};
    } else if (reader == "CA file") {
        special = dir.filePath(QStringLiteral("ca.pem"));
        environment.insert(QStringLiteral("BRENNHOLT_EXTRA_CA_CERTS"), special);
        args = QStringList{"updates"} + sim.target;
    } else if (reader == "settings file") {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("config/Brennholt")));
        special = dir.filePath(QStringLiteral("config/Brennholt/brennholt.conf"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        // With the variable set, the service's address would be known without the settings file.
        // It is removed so that the file at the special path is where the program has to look for
        // it.
        environment.remove(QStringLiteral("BRENNHOLT_UPDATE_SERVICE_BASE"));
        args = QStringList{"updates"} + sim.target;
    } else if (reader == "older backup's record") {
        const QString older = dir.filePath(QStringLiteral("E1A2B3C4-20200101-000000.zwb"));
        writeFile(older, sim.controller->nvm());
        special = RecordPath(older);
        args = QStringList{"backup", "--all", dir.path(), "--wait", "0", "--quiet", "--keep", "1"} + sim.target;
    }
    // For these readers the backup itself is sound, and the record beside it is the one thing
    // wrong. The others do not need the file.
    if (reader == "inspect" || reader.startsWith("verify") || reader == "restore")
        writeFile(backup, sim.controller->nvm());

    const QByteArray name = QFile::encodeName(special);
    if (kind == "FIFO") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "link to a FIFO") {
        QCOMPARE(::mkfifo((name + ".fifo").constData(), 0600), 0);
        // The link's name is the one the program opens. It must look at what the link leads to,
        // and not settle for the link being there.
        QVERIFY(QFile::link(special + ".fifo", special));
    } else if (kind == "/dev/zero") {
        // /dev/zero delivers bytes without end: opening it succeeds, and a program that read to
        // the end of the file would keep filling its memory.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), special));
    } else {
        QVERIFY(QDir().mkdir(special));
    }

    const Result r = runCli(args, environment);
    QCOMPARE(r.exitCode, exitCode);
    const QString expected = QString(message).replace("SPECIAL", special).replace("DIR", dir.path());
    QVERIFY2((r.out + r.err).contains(expected), qPrintable(r.out + r.err));
    // The record is read before the controller is asked anything, so a restore that stumbles over
    // it has sent no frame.
    if (reader == "restore")
        QVERIFY(sim.controller->transcript().isEmpty());
}

// A folder the checking user cannot list checks nothing: it must not pass.
void TestCli::verifyFailsOnAFolderItCannotList()
{
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("locked")));
    writeFile(dir.filePath(QStringLiteral("locked/b.zwb")), "image");
    QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
    // Gives the owner his rights back when the test ends, also after a failed check that returns
    // early. It is declared after the temporary folder and thus runs before that folder is
    // removed, which would otherwise fail on the locked one.
    auto unlock = qScopeGuard([&] { QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); });
    // Without the capabilities that let root read any folder, as a monitoring user would run it.
    QProcess process;
    process.start(QStringLiteral("setpriv"),
                  {"--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search",
                   QStringLiteral(CLI_EXECUTABLE), "verify", locked});
    // Without setpriv the test would run with root's capabilities, which ignore the folder's mode,
    // and would prove nothing.
    if (!process.waitForStarted())
        QSKIP("setpriv (util-linux) is not there to run without root's file capabilities");
    // Blocks this thread, which is fine here: verify works on files alone, and no simulator has to
    // answer in the meantime.
    QVERIFY(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // An error of setpriv itself, which refused to drop the capabilities. The program under test
    // has not run then, so this is no result.
    if (err.startsWith(QLatin1String("setpriv:")))
        QSKIP(qPrintable(QStringLiteral("setpriv cannot drop capabilities here: ") + err));
    QCOMPARE(process.exitCode(), 1);
    // The path comes twice: first as the entry that was checked, then in the reason that the
    // system gave for it.
    QCOMPARE(out, QStringLiteral("unreadable  %1: %1: Permission denied\n").arg(locked));
}

void TestCli::updatesListsTheOffer()
{
    // Asks for updates with three controllers: one that the firmware is offered to, an old one
    // where the filter matters, and one that has the newest version already.
    Sim sim(QStringLiteral("tcp"));
    const Result text = runCli(QStringList{"updates"} + sim.target, serviceEnvironment());
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out, QStringLiteral("0  Firmware 5.24\n"));
    QCOMPARE(text.err, QString());

    const Result json = runCli(QStringList{"updates", "--json"} + sim.target, serviceEnvironment());
    QCOMPARE(json.exitCode, 0);
    QVERIFY2(isJsonLine(json.out), qPrintable(json.out));
    const QJsonArray array = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(array.size(), 1);
    const QJsonObject entry = array.first().toObject();
    QVERIFY(entry.value("index").isDouble());
    // The default of -1 makes sure that 0 is a value read from the JSON and not what toInt()
    // returns when there is none.
    QCOMPARE(entry.value("index").toInt(-1), 0);
    QCOMPARE(entry.value("comment").toString(), QStringLiteral("Firmware 5.24"));
    QCOMPARE(entry.value("item").toObject().value("fileURL").toString(), QStringLiteral("images/firmware-5.24.bin"));

    // On 5.7 the filter keeps the bootloader alone; without it the firmware is offered too.
    Sim old(QStringLiteral("tcp"), Profile::builtin(QStringLiteral("fw-5.7")));
    const Result filtered = runCli(QStringList{"updates"} + old.target, serviceEnvironment());
    QCOMPARE(filtered.exitCode, 0);
    // The index counts the entries that are shown. With the filter one entry is left and has the
    // number 0; without it the firmware follows as number 1. An install by index therefore depends
    // on whether --no-filter is given.
    QCOMPARE(filtered.out, QStringLiteral("0  Bootloader 35498 (ersetzt 51234)\n"));
    const Result all = runCli(QStringList{"updates", "--no-filter"} + old.target, serviceEnvironment());
    QCOMPARE(all.exitCode, 0);
    QCOMPARE(all.out, QStringLiteral("0  Bootloader 35498 (ersetzt 51234)\n1  Firmware 5.24\n"));

    // Up to date is an answer: exit 0, an empty list, and the news on standard error.
    Profile newest = Profile::defaults();
    // The minor version becomes 24 while the major stays at the default's 5, which is the 5.24
    // that the service offers.
    newest.firmwareMinor = 24;
    Sim current(QStringLiteral("tcp"), newest);
    const Result none = runCli(QStringList{"updates"} + current.target, serviceEnvironment());
    QCOMPARE(none.exitCode, 0);
    QCOMPARE(none.out, QString());
    QCOMPARE(none.err, QStringLiteral("No firmware updates available\n"));
    // --quiet takes away the news but not the data: a script still gets an empty array.
    const Result noneJson = runCli(QStringList{"updates", "--json", "--quiet"} + current.target, serviceEnvironment());
    QCOMPARE(noneJson.exitCode, 0);
    QCOMPARE(noneJson.out, QStringLiteral("[]\n"));
    QCOMPARE(noneJson.err, QString());
}

void TestCli::installWritesTheImage_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("backup"); // "default", "dir" (--backup-dir), "none" (--no-backup)
    QTest::newRow("by index") << "0" << false << "default";
    QTest::newRow("by text") << "Firmware 5.24" << false << "default";
    QTest::newRow("backup into a folder given") << "0" << false << "dir";
    QTest::newRow("no backup") << "0" << false << "none";
    QTest::newRow("simulated") << "0" << true << "default";
    QTest::newRow("simulated with a folder given") << "0" << true << "dir";
}

// Runs a whole install and looks at it from outside: the frames in the order in which they
// arrived, the backup folder at the first write, the external memory and the version reported
// afterwards. Simulated rows go through the same steps and must leave no trace.
void TestCli::installWritesTheImage()
{
    QFETCH(QString, entry);
    QFETCH(bool, simulate);
    QFETCH(QString, backup);
    m_service.clearFailures();
    // The default folder is shared by the rows, and a backup of the row before would be counted
    // below. Removing the folder itself also lets the test see whether the install creates it.
    QDir(defaultBackupDir()).removeRecursively();
    const QByteArray image = readFile(QStringLiteral(":/brennholt-sim/catalogue/images/firmware-5.24.bin"));
    QVERIFY(!image.isEmpty());
    Sim sim(QStringLiteral("tcp"));
    // Copies of both memories as they were before the run: the first to show that a simulation
    // changed nothing, the second to compare the backup with.
    const QByteArray external = sim.controller->externalNvm();
    const QByteArray memory = sim.controller->nvm();
    QTemporaryDir given;
    // Made by the install, as the default one is.
    const QString backupDir = backup == QLatin1String("dir") ? given.filePath(QStringLiteral("new/backups"))
                                                              : defaultBackupDir();
    QStringList backupsAtFirstWrite;
    bool written = false;
    // Looks into the backup folder at the moment the first write arrives, since a look after the
    // run could not tell which came first. std::exchange lets this happen once and not again at
    // the following writes.
    QObject::connect(sim.controller.get(), &Controller::frameReceived, this, [&](const QByteArray &frame) {
        if (quint8(frame.at(3)) == 0x2B && !std::exchange(written, true))
            backupsAtFirstWrite = QDir(backupDir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    });

    QStringList args{"install", entry, "--yes", "--log"};
    if (simulate)
        args << "--simulate";
    if (backup == QLatin1String("dir"))
        args << "--backup-dir" << backupDir;
    else if (backup == QLatin1String("none"))
        args << "--no-backup";
    const Result r = runCli(args + sim.target, serviceEnvironment());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains(QStringLiteral("install: ")), qPrintable(r.err));
    // The disconnect is reported through this thread's event loop and may come a little after the
    // process has ended. The second run further down connects anew.
    QTRY_VERIFY(!sim.controller->isHostConnected());

    const QList<quint8> sent = sim.functionsSent();
    if (simulate || backup == QLatin1String("none")) {
        // A simulation sent nothing: no advice to power-cycle.
        QVERIFY2(r.err.endsWith(simulate ? QStringLiteral("\nSimulated: nothing was sent to the controller.\n")
                                         : FirmwareDone),
                 qPrintable(r.err));
        QVERIFY2(!simulate || !r.err.contains(QStringLiteral("power")), qPrintable(r.err));
        // 0x2E is the function that reads the memory for the backup. Where none is taken, it must
        // not be sent at all, and the folder must not have been created.
        QVERIFY(!sent.contains(0x2E));
        QVERIFY(!QFileInfo::exists(backupDir));
        QVERIFY(!r.err.contains(QStringLiteral("Backup")));
    }
    if (simulate) {
        QVERIFY(!sent.contains(0x2B));
        QVERIFY(sim.controller->externalNvm() == external);
        // The log shows the first frame of the firmware's marker as if it had been sent, while the
        // transcript above holds none of that function.
        QVERIFY2(r.err.contains(FirmwareMarkerHigh), qPrintable(r.err));
        return;
    }
    if (backup != QLatin1String("none")) {
        // Backup and record were whole before the first write; every read of the backup came before it.
        QCOMPARE(backupsAtFirstWrite.size(), 2);
        const QString name = backupsAtFirstWrite.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^E1A2B3C4-\\d{8}-\\d{6}\\.zwb$")).match(name).hasMatch(),
                 qPrintable(name));
        QCOMPARE(backupsAtFirstWrite.last(), name + QStringLiteral(".json"));
        const QString path = QDir(backupDir).filePath(name);
        QVERIFY(readFile(path) == memory);
        const RecordCheck check = CheckRecord(path);
        QCOMPARE(check.state, RecordState::Matches);
        QCOMPARE(check.record->program, QStringLiteral("brennholt-cli"));
        QCOMPARE(check.record->address, sim.target.last());
        struct stat folder;
        QCOMPARE(::stat(QFile::encodeName(backupDir).constData(), &folder), 0);
        QCOMPARE(folder.st_mode & 0777, mode_t(0700));
        // The last frame of the backup comes before the first frame of the install. The first half
        // is needed because lastIndexOf gives -1 for a function that was not sent, which would be
        // smaller than any place.
        QVERIFY(sent.lastIndexOf(0x2E) >= 0 && sent.lastIndexOf(0x2E) < sent.indexOf(0x2B));
        QVERIFY2(r.err.contains(QStringLiteral("*** Backup before install: ") + path + QLatin1Char('\n')),
                 qPrintable(r.err));
        QVERIFY2(r.err.endsWith(FirmwareDone + QStringLiteral("Backup of the controller's memory: ") + path
                                + QLatin1Char('\n')),
                 qPrintable(r.err));
    }
    // The image lies byte for byte at 0x20000 in the external memory.
    QVERIFY(sim.controller->externalNvm().mid(0x20000, image.size()) == image);
    // The simulated controller takes up the new firmware: asked once more, it reports 5.24, the
    // version of the image.
    const Result info = runCli(QStringList{"info"} + sim.target);
    QCOMPARE(info.exitCode, 0);
    QVERIFY2(info.out.contains(QStringLiteral("Firmware version: 5.24\n")), qPrintable(info.out));
}

// failure is what the update service does wrong, simFailure what the controller does wrong, and
// base replaces the service's address. Rows in which all three are empty fail on the command line
// or on the list of updates alone.
void TestCli::installRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("failure"); // how the service misbehaves
    QTest::addColumn<QString>("base");    // in place of the service's
    QTest::addColumn<QString>("simFailure");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no --yes off a terminal") << QStringList{"install", "0"} << "" << "" << "" << 2 << "add --yes";
    QTest::newRow("index not offered") << QStringList{"install", "1", "--yes"} << "" << "" << "" << 2
                                       << "offers no update \"1\"";
    // An entry given as text is compared with the texts on offer. One that is not among them is a
    // wrong argument, exit 2, while a download that fails is exit 1.
    QTest::newRow("text not offered") << QStringList{"install", "Firmware 9.99", "--yes"} << "" << "" << "" << 2
                                      << "offers no update \"Firmware 9.99\"";
    QTest::newRow("image not found") << QStringList{"install", "0", "--yes"} << "404:target=image" << "" << "" << 1
                                     << "Download failed (HTTP 404)";
    QTest::newRow("plain http service") << QStringList{"install", "0", "--yes"} << "" << "http://127.0.0.1:1/" << "" << 2
                                        << "";
    QTest::newRow("list not JSON") << QStringList{"updates"} << "not-json:target=query" << "" << "" << 1
                                   << "not a JSON object";
    // The backup before the install is part of it: if the controller does not hand out its memory,
    // nothing may be written to it either.
    QTest::newRow("backup refused") << QStringList{"install", "0", "--yes"} << "" << "" << "status:func=0x2E,sub=0" << 1
                                    << "Cannot open device for backup!";
    QTest::newRow("backup folder is a file") << QStringList{"install", "0", "--yes", "--backup-dir", "/dev/null"} << ""
                                             << "" << "" << 1 << "Cannot write /dev/null: Not a directory";
    QTest::newRow("--backup-dir with --no-backup")
        << QStringList{"install", "0", "--yes", "--backup-dir", "DIR", "--no-backup"} << "" << "" << "" << 2
        << "--backup-dir and --no-backup exclude each other";
}

// Refused before the first write: nothing of an install reaches the controller.
void TestCli::installRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, failure);
    QFETCH(QString, base);
    QFETCH(QString, simFailure);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    m_service.clearFailures();
    if (!failure.isEmpty())
        m_service.addFailure(ServiceFailure::parse(failure));
    Sim sim(QStringLiteral("tcp"));
    if (!simFailure.isEmpty())
        sim.fail(simFailure);
    const QByteArray external = sim.controller->externalNvm();
    // Cleared beforehand, so that the check for a leftover backup at the end speaks of this row
    // and not of an earlier test.
    QDir(defaultBackupDir()).removeRecursively();

    const Result r = runCli(args + sim.target, serviceEnvironment(base));
    // Taken back right after the run and before the checks. A check that fails returns from the
    // function, and the service would otherwise go on failing in the next test.
    m_service.clearFailures();
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY2(r.err.section('\n', -2, -2).startsWith(QStringLiteral("brennholt-cli: ")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
    // No write function was sent, and the external memory is what it was. The second holds even if
    // the image were to be written in some other way.
    QVERIFY(!sim.functionsSent().contains(0x2B));
    QVERIFY(sim.controller->externalNvm() == external);
    // Nor is a backup left behind.
    QCOMPARE(QDir(defaultBackupDir()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The rows with two arguments are "install 0" without --yes and "updates" with a list that
    // cannot be read. Both have to stop before the controller is asked anything; the others may
    // have identified it first.
    if (args.size() == 2)
        QVERIFY(sim.controller->transcript().isEmpty());
}

void TestCli::installFromAFile_data()
{
    // The text says what kind of file is made, and the test recognises most kinds by how the text
    // begins. A text that starts with a slash is used as the path itself.
    QTest::addColumn<QString>("file"); // what IMAGE is
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // IMAGE stands for its path
    QTest::newRow("firmware") << "image" << QStringList() << 0 << "";
    QTest::newRow("digest given") << "image" << QStringList{"--sha256", "DIGEST"} << 0 << "";
    QTest::newRow("digest beside it") << "image with digest file" << QStringList() << 0 << "";
    QTest::newRow("not a regular file") << "fifo" << QStringList() << 1 << "IMAGE: not a regular file";
    QTest::newRow("empty") << "empty" << QStringList() << 1 << "IMAGE is empty";
    QTest::newRow("larger than the memory") << "16 MiB" << QStringList() << 1
                                            << "IMAGE is larger than the controller's external memory";
    // Fits the memory, but not from where this controller's firmware goes.
    QTest::newRow("past the top from its start") << "just too large" << QStringList() << 1
                                                 << "Image too large for the controller's memory";
    // Read whole first: what the size says it is, and no backup.
#ifdef Q_OS_LINUX
    QTest::newRow("a pseudo file") << "/proc/version" << QStringList() << 1
                                   << "/proc/version is no image: the system gives its size as 0 bytes, yet it yields";
#endif
    QTest::newRow("a backup with its record") << "backup with record" << QStringList() << 1
                                              << "IMAGE is a backup, not an image: its record IMAGE.json lies beside it";
    QTest::newRow("a backup") << "backup" << QStringList() << 1
                              << "IMAGE is a backup, not an image: it holds the network E1A2B3C4 of a static "
                                 "controller, SDK 6.8x";
    // Fits the addresses, not this controller's 256 KiB: refused once it has
    // said so, before the backup.
    QTest::newRow("past the end of the controller's memory")
        << "256 KiB" << QStringList{"--backup-dir", "BACKUPS"} << 1
        << "Image too large for the controller's memory: 262144 bytes from 0x20000 reach 0x60000, past the end of its "
           "external memory at 0x40000";
    QTest::newRow("digest given differs") << "image" << QStringList{"--sha256", QString(64, '0')} << 1
                                          << "IMAGE does not have the SHA-256 given with --sha256";
    QTest::newRow("digest beside it differs") << "image with wrong digest file" << QStringList() << 1
                                              << "IMAGE does not have the SHA-256 that IMAGE.sha256 gives";
    QTest::newRow("digest malformed") << "image" << QStringList{"--sha256", "abc"} << 2
                                      << "--sha256: \"abc\" is not 64 hexadecimal digits";
    // NO-TYPE is a mark for the test and not an argument of the program: it is taken out again and
    // keeps the test from adding --type by itself.
    QTest::newRow("no type") << "image" << QStringList{"NO-TYPE"} << 2 << "--file needs --type";
    QTest::newRow("unknown type") << "image" << QStringList{"--type", "radio"} << 2
                                  << "--type: \"radio\" is neither firmware nor bootloader";
    QTest::newRow("an entry too") << "image" << QStringList{"0"} << 2 << "an ENTRY does not go with --file";
}

// install --file: the image of a local file through the same install, each
// check refusing before anything is written.
void TestCli::installFromAFile()
{
    // Makes the file, completes the options and runs the install. A good image has to arrive in
    // the external memory; in the other rows nothing may be written and no backup made, and the
    // message has to name the file.
    QFETCH(QString, file);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QByteArray image = readFile(QStringLiteral(":/brennholt-sim/catalogue/images/firmware-5.24.bin"));
    QVERIFY(!image.isEmpty());
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("firmware.bin"));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    if (file.startsWith(QLatin1String("image"))) {
        writeFile(path, image);
        // The two digest files use the two usual forms of a checksum line: the digest, two blanks
        // and the name, or a blank and a star before the name. The wrong one is a digest of proper
        // length, so that it fails on its value.
        if (file == QLatin1String("image with digest file"))
            writeFile(path + ".sha256", (digest + "  firmware.bin\n").toLatin1());
        else if (file == QLatin1String("image with wrong digest file"))
            writeFile(path + ".sha256", (QString(64, 'a') + " *firmware.bin\n").toLatin1());
    } else if (file.startsWith(QLatin1String("backup"))) {
        writeFile(path, Profile::defaults().nvm);
        if (file == QLatin1String("backup with record"))
            writeFile(path + ".json", "{}");
    } else if (file == QLatin1String("256 KiB")) {
        writeFile(path, QByteArray(256 * 1024, char(0x5A)));
    } else if (file.startsWith(QLatin1Char('/'))) {
        path = file;
    } else if (file == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (file == QLatin1String("empty")) {
        writeFile(path, QByteArray());
    } else {
        // Sparse: sizes, not contents, are what is refused.
        QFile sparse(path);
        QVERIFY(sparse.open(QIODevice::WriteOnly));
        // The second size is one byte too many for an image that starts at 0x20000: its end would
        // lie at 0x1000001, just past 16 MiB, though the file by itself is smaller than that.
        QVERIFY(sparse.resize(file == QLatin1String("16 MiB") ? 0x1000000 : 0x1000000 - 0x20000 + 1));
    }
    Sim sim(QStringLiteral("tcp"));
    const QByteArray external = sim.controller->externalNvm();
    const QString backups = dir.filePath(QStringLiteral("backups"));
    QStringList args{"install", "--file", path, "--yes", "--log"};
    // Rows that do not name a backup folder run without a backup, so the default folder plays no
    // part in them.
    if (!extra.contains(QStringLiteral("--backup-dir")))
        args << "--no-backup";
    // removeAll returns how many it took out: 0 when the mark was not there, and then the type is
    // added. It also has to remove the mark before extra is appended below.
    if (!extra.contains(QStringLiteral("--type")) && extra.removeAll(QStringLiteral("NO-TYPE")) == 0)
        args << "--type" << "firmware";
    // The digest and the backup folder are known only now, so the rows hold placeholders for them.
    // extra is changed in place and then appended.
    args += extra.replaceInStrings(QStringLiteral("DIGEST"), digest).replaceInStrings(QStringLiteral("BACKUPS"), backups);
    // No update service is configured: a file needs none.
    const Result r = runCli(args + sim.target);
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(r.out, QString());
    if (exitCode == 0) {
        QVERIFY2(r.err.endsWith(FirmwareDone), qPrintable(r.err));
        QVERIFY2(r.err.contains(FirmwareMarkerHigh), qPrintable(r.err));
        QVERIFY(sim.controller->externalNvm().mid(0x20000, image.size()) == image);
        return;
    }
    QVERIFY2(r.err.contains(message.replace(QStringLiteral("IMAGE"), path)), qPrintable(r.err));
    QVERIFY2(r.err.section('\n', -2, -2).startsWith(QStringLiteral("brennholt-cli: ")), qPrintable(r.err));
    QVERIFY(!sim.functionsSent().contains(0x2B));
    QVERIFY(sim.controller->externalNvm() == external);
    // Checked in each row that fails, but telling for the one that names this folder: the image
    // was found too large before a backup was begun.
    QVERIFY(!QFileInfo::exists(backups));
    // Only an image that fits no start address, or not this controller's
    // memory, gets as far as the controller.
    if (file != QLatin1String("just too large") && file != QLatin1String("256 KiB"))
        QVERIFY(sim.controller->transcript().isEmpty());
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
