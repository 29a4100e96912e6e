/*
 * Drives the main window's update search and firmware install end to end, against a simulated
 * controller and a local update service that both live in the test process. A test prepares the
 * service, connects a rig, queues its answers to the dialogs it expects and only then clicks,
 * because an answer must be in place when its box opens. Handlers on the simulator's and the
 * service's signals record how the window looked when a frame or request arrived. Afterwards the
 * request list, the frame transcript, the external memory and the backup folder are compared with
 * the row's expectations. The service is shared by the tests and reset before each row, while each
 * test makes its own rig.
 */
#include "controller.h"
#include "link/error.h"
#include "link/logformat.h"
#include "link/protocol.h"
#include "link/settings.h"
#include "maintenance/backuprecord.h"
#include "maintenance/owneronly.h"
#include "settingsrig.h"
#include "updateservice.h"
#include "upgrade/httpclient.h"
#include "upgrade/upgrade.h"
#include "windowrig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QtTest>


using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// What a search locks, in the order it locks them.
const QList<const char *> SearchLocks{"btnConnect", "btnBackup", "btnRestore", "btnReset", "btnInstall", "btnSearch"};
// What an install locks during the write, in that order.
const QList<const char *> InstallLocks{"btnConnect", "btnBackup", "btnSearch", "btnReset",
                                       "btnInstall", "btnRestore", "cboBootloaderFirmware"};

// Compared with endsWith, since the window puts a sentence about the chosen image in front of it.
// A change of one character in the window's text has to be repeated here.
const QString Warning = QStringLiteral(
    "Das Updaten des Bootloaders/Firmware geschieht auf eigene Gefahr. Die Konfiguration vom Gateway kann verloren "
    "gehen oder es kann komplett unbenutzbar sein und muss repariert werden! Einverstanden?");
// Differs from the bootloader's text by one word, "jetzt", so the two constants cannot be merged.
// After a real install the window appends the path of the backup; after a simulated one this is
// the whole text.
const QString FirmwareDone = QStringLiteral("Fertig! Bitte jetzt das Gateway kurzzeitig von der Stromversorgung "
                                            "trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!");
const QString BootloaderDone = QStringLiteral("Fertig! Bitte das Gateway kurzzeitig von der Stromversorgung "
                                              "trennen. Nach dem Neustart erneut verbinden und nach Updates suchen!");

// SOF, LEN, TYPE, FUNC, payload, CHK, written out by hand.
const QString FirmwareMarkerHigh = QStringLiteral("01 0A 00 2B 01 FF FE 00 02 00 01 DD");
// The length 0A counts the ten bytes after it, checksum included. The checksum starts at FF and
// XORs everything from the length on: FF^0A=F5, ^2B=DE, ^2F=F1, ^FE=0F, ^02=0D, the zeros changing
// nothing. The payload is a three-byte address, a two-byte length and the data, so this writes two
// bytes at 0x2FFE, directly below the image's start at 0x3000. The firmware's marker likewise sits
// at 0x1FFFE, below 0x20000.
const QString BootloaderMarker = QStringLiteral("01 0A 00 2B 00 2F FE 00 02 00 00 0D");

// Stands for the text the HTTP client itself gives for the same request.
const QString ClientText = QStringLiteral("<client>");

// Lets the data rows name a profile as a plain string: "default" selects the defaults, and another
// name is looked up among the built-in profiles.
Profile profileNamed(const QString &name)
{
    return name == QLatin1String("default") ? Profile::defaults() : Profile::builtin(name);
}

// Keeps the order of the names, which matters because the recorded changes are later compared with
// a list built from the same names.
QList<QWidget *> widgets(SimRig &rig, const QList<const char *> &names)
{
    QList<QWidget *> list;
    for (const char *name : names)
        list << rig.get(name);
    return list;
}

// True only if each widget is locked; a single enabled one makes it false. An empty list would
// also give true, so it has to be called with real widgets to prove anything.
bool noneEnabled(const QList<QWidget *> &list)
{
    return std::none_of(list.begin(), list.end(), [](QWidget *w) { return w->isEnabled(); });
}

// "name off" for each, then "name on" for each, in the given order.
QStringList lockedAndReleased(const QList<const char *> &names)
{
    // For the names a and b this gives "a off", "b off", "a on", "b on". The release runs in the
    // same order as the locking, not in reverse, and a second lock or an early release in between
    // would show up as a difference.
    QStringList changes;
    for (const char *name : names)
        changes << QLatin1String(name) + QStringLiteral(" off");
    for (const char *name : names)
        changes << QLatin1String(name) + QStringLiteral(" on");
    return changes;
}

// Reads the texts from the combo box itself, in display order, so a comparison covers the order of
// the offers as well as their number.
QStringList entries(SimRig &rig)
{
    QStringList texts;
    QComboBox *list = rig.combo("cboBootloaderFirmware");
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

// A catalogue whose update answer holds these items; the precheck as built in.
QString writeCatalogue(const QTemporaryDir &dir, const QByteArray &items)
{
    // Only the array is supplied by the caller; the "data" wrapper is added here. Items of []
    // would therefore become {"data": []}.
    const QByteArray updates = "{\"data\": " + items + "}";
    QFile precheck(dir.filePath(QStringLiteral("precheck.json")));
    QFile answer(dir.filePath(QStringLiteral("updates.json")));
    if (!precheck.open(QIODevice::WriteOnly) || !answer.open(QIODevice::WriteOnly)
        || precheck.write(readFile(QStringLiteral(":/brennholt-sim/catalogue/precheck.json"))) <= 0
        || answer.write(updates) != updates.size())
        qFatal("cannot write the catalogue");
    // Both files are closed, and so flushed to disk, when the function returns. The caller gets a
    // path only and has to keep the QTemporaryDir alive, because its destructor deletes the
    // folder.
    return dir.path();
}

// The frames of the transcript for these functions.
QStringList framesOf(const Controller &sim, std::initializer_list<quint8> functions)
{
    // The function code is the fourth byte, after SOF, LEN and TYPE, so anything of three bytes or
    // less is passed over. Matches come back as upper-case hex with spaces, the same form as the
    // marker constants, in the order of the transcript.
    QStringList found;
    for (const QByteArray &f : sim.transcript())
        if (f.size() > 3 && std::find(functions.begin(), functions.end(), quint8(f[3])) != functions.end())
            found << QString::fromLatin1(f.toHex(' ').toUpper());
    return found;
}

// Where in the transcript the first and the last frame of a function are; -1: none.
std::pair<int, int> spanOf(const Controller &sim, quint8 function)
{
    // Positions count the whole transcript, shorter entries included, so the spans of two
    // functions can be compared. If reads lie at 4 to 9 and writes begin at 12, then 9 < 12 proves
    // the order. Without a write the second span starts at -1, and the comparison fails instead of
    // passing by accident.
    const QList<QByteArray> frames = sim.transcript();
    int first = -1;
    int last = -1;
    for (int i = 0; i < frames.size(); ++i) {
        if (frames.at(i).size() > 3 && quint8(frames.at(i).at(3)) == function) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    return {first, last};
}

// The files in the folder of the backups taken before installs.
QStringList backupFiles()
{
    // Hidden files are listed too, so a leftover under a dot name would be noticed. Sorting by
    // name puts a backup directly before its record, as X.zwb sorts before X.zwb.json; install()
    // relies on that. A folder that does not exist gives an empty list.
    return QDir(DefaultBackupDir()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Searches and expects the entries offered without a word.
void searchOffers(SimRig &rig, const QStringList &offered)
{
    // A failed check here returns from this helper only. The test is marked as failed, but the
    // caller carries on with its next statement.
    rig.click("btnSearch");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(entries(rig), offered);
    QCOMPARE(rig.combo("cboBootloaderFirmware")->currentIndex(), 0);
}

// The switches for the filter and for simulation belong to the debug console, so they are looked
// up there and not through the rig's own getters.
QCheckBox *debugSwitch(SimRig &rig, const char *name)
{
    return child<QCheckBox>(rig.window->debugConsole(), name);
}

// The warning, answered Yes once its text and buttons are checked.
void acceptWarning(SimRig &rig, bool *asExpected)
{
    // Has to be queued before the click that raises the question, and the flag has to outlive the
    // box. The flag starts as false in the callers, so it also stays false if the question never
    // comes. "Firmware 5." fits both profiles used for installs, 5.23 and 5.7.
    rig.dialogs.expect<QMessageBox>([asExpected](QMessageBox *box) {
        // Which image replaces which firmware, that a backup comes first, then the risk: a yes/no question.
        *asExpected = box->text().endsWith(Warning) && box->text().contains(QStringLiteral("ersetzt die Firmware 5."))
                      && box->text().contains(QStringLiteral("gesichert")) && box->icon() == QMessageBox::Question
                      && box->standardButtons() == (QMessageBox::Yes | QMessageBox::No);
        box->button(QMessageBox::Yes)->click();
    });
}

} // namespace

// Qt Test pairs each _data slot with the slot of the same name and runs the test once per row.
// initTestCase() runs first and init() before each row, wherever they stand among the slots; the
// other slots run in the order declared here, so none may depend on what an earlier one left
// behind.
class TestUpgradeWindow : public QObject {
    Q_OBJECT
private slots:
    void installFromFile_data();
    void installFromFile();
    void downloadCanBeStopped_data();
    void downloadCanBeStopped();
    void closeWhileFlashing();
    void initTestCase();
    void init();
    void search_data();
    void search();
    void searchWithoutAServiceTouchesNothing();
    void declinedWarningTouchesNothing_data();
    void declinedWarningTouchesNothing();
    void install_data();
    void install();
    void installRefused_data();
    void installRefused();
    void failedBackupStopsTheInstall_data();
    void failedBackupStopsTheInstall();

private:
    void prepareService(const QTemporaryDir &dir, const QByteArray &items, const QString &failure);
    QString serviceErrorText(const QByteArray &target);

    // Listens from initTestCase() until the test object is destroyed. Its catalogue, failures and
    // request list carry over from row to row unless init() clears them.
    UpdateService m_service;
    // The user's data folder, where the backups before installs go.
    QTemporaryDir m_data;
};

void TestUpgradeWindow::initTestCase()
{
    // Listening comes first because the base address handed to the environment below is known only
    // once the service has its port.
    QVERIFY2(m_service.listen(), qPrintable(m_service.errorString()));
    // Read by the window's HTTP client when it is made.
    qputenv("BRENNHOLT_UPDATE_SERVICE_BASE", m_service.baseUrl().toString().toUtf8());
    // The HTTP client has to accept the certificate of the local service, which is signed by the
    // simulator's own CA.
    qputenv("BRENNHOLT_EXTRA_CA_CERTS", SIM_CA_FILE);
    // Moves the backup folder into the temporary directory. Without it the installs would write to
    // the data folder of whoever runs the tests, and init() would delete that person's backups.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

void TestUpgradeWindow::init()
{
    // An empty path selects the built-in catalogue again, undoing what writeCatalogue() set up for
    // an earlier row.
    m_service.setCatalogue(QString());
    m_service.clearFailures();
    m_service.clearRequests();
    // Tests check that the folder is absent, empty or holds exactly two files, so backups of an
    // earlier row must be gone.
    QDir(DefaultBackupDir()).removeRecursively();
    // Needed after the row "folder is a file", which leaves a plain file under the folder's name;
    // the recursive removal above works on directories only. If nothing is there, the call just
    // returns false.
    QFile::remove(DefaultBackupDir());
}

// Items: the update answer's items, in a catalogue in dir (empty: the built-in
// catalogue). Failure: how the service misbehaves (empty: it does not).
void TestUpgradeWindow::prepareService(const QTemporaryDir &dir, const QByteArray &items, const QString &failure)
{
    // The argument is tested for emptiness, so a catalogue that offers nothing at all has to be
    // passed as [] and not as an empty byte array.
    if (!items.isEmpty())
        m_service.setCatalogue(writeCatalogue(dir, items));
    if (!failure.isEmpty())
        m_service.addFailure(ServiceFailure::parse(failure));
}

// The text a fresh client of the program gets for this request target.
QString TestUpgradeWindow::serviceErrorText(const QByteArray &target)
{
    // The expected text comes from the client at run time instead of being written into the row,
    // since the wording may depend on the network library. The request goes through the same
    // service, whose failure stays set until the next init(), so it fails in the same way.
    HttpClient client(Timing::fast());
    client.setExtraCaCertificatesFile(QStringLiteral(SIM_CA_FILE));
    try {
        client.get(m_service.baseUrl().resolved(QUrl::fromEncoded(target)), nullptr);
    } catch (const Error &e) {
        return e.message();
    }
    // Reached when the request succeeds. The caller insists on a text that is not empty, so a
    // failure that did not happen cannot pass as "no message".
    return {};
}

void TestUpgradeWindow::search_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("connected"); // else connected once and disconnected again
    QTest::addColumn<bool>("filterOff");
    QTest::addColumn<QByteArray>("items");  // the update answer's items; empty: the built-in catalogue
    QTest::addColumn<QString>("failure");   // of the service
    QTest::addColumn<QString>("message");   // empty: none
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<int>("requests");      // that reached the service
    QTest::addColumn<bool>("realQuery");    // sent, under the lock

    // Used for the 5.7 profile, where the built-in catalogue leads to this single entry. The
    // number in brackets is the bootloader the offer would replace.
    const QString bootloader = QStringLiteral("Bootloader 35498 (ersetzt 51234)");
    // Only the filter lets through the bootloader for 5.6, the firmware that
    // is not newer and the type that is neither.
    const QByteArray mixed = R"([
        {"type": "bootloader", "comment": "Bootloader 1"},
        {"type": "Firmware", "comment": "Firmware 5.6", "targetAppVersionMajor": 5, "targetAppVersionMinor": 6},
        {"type": "recovery", "comment": "Recovery"},
        {"type": "firmware", "comment": "Firmware 5.10", "targetAppVersionMajor": 5, "targetAppVersionMinor": 10}
    ])";

    // Two requests are a complete search: the precheck and then the real query. A precheck that
    // fails ends the search after one, which is why those rows expect 1 and no real query.
    QTest::newRow("5.23 gets the firmware")
        << "default" << true << false << QByteArray() << "" << "" << QStringList{"Firmware 5.24"} << 2 << true;
    QTest::newRow("5.7 gets the bootloader only")
        << "fw-5.7" << true << false << QByteArray() << "" << "" << QStringList{bootloader} << 2 << true;
    QTest::newRow("filter off lists every item")
        << "fw-5.6" << true << true << mixed << "" << ""
        << QStringList{"Bootloader 1", "Firmware 5.6", "Recovery", "Firmware 5.10"} << 2 << true;
    // The button is locked without a controller: nothing to say, nothing asked.
    QTest::newRow("disconnected") << "default" << false << false << QByteArray() << "" << "" << QStringList() << 0
                                  << false;
    // Being up to date is news, not a failure.
    QTest::newRow("nothing newer")
        << "default" << true << false
        << QByteArray(R"([{"type": "firmware", "comment": "Firmware 5.10", "targetAppVersionMajor": 5,
                          "targetAppVersionMinor": 10}])")
        << "" << "Die Firmware ist auf dem neuesten Stand: der Update-Dienst bietet nichts Neueres an."
        << QStringList() << 2 << true;
    QTest::newRow("precheck with 1 item") << "default" << true << false << QByteArray() << "precheck-count:count=1"
                                          << "Precheck failed: count" << QStringList() << 1 << false;
    QTest::newRow("precheck with 3 items") << "default" << true << false << QByteArray() << "precheck-count:count=3"
                                           << "Precheck failed: count" << QStringList() << 1 << false;
    // Two requests and an empty message: the query was sent, its answer could not be used, and the
    // window offers nothing without opening a box.
    QTest::newRow("answer not JSON") << "default" << true << false << QByteArray() << "not-json:target=query" << ""
                                     << QStringList() << 2 << true;
    QTest::newRow("redirect to http") << "default" << true << false << QByteArray() << "redirect-http:target=query"
                                      << ClientText << QStringList() << 2 << true;
}

void TestUpgradeWindow::search()
{
    QFETCH(QString, profile);
    QFETCH(bool, connected);
    QFETCH(bool, filterOff);
    QFETCH(QByteArray, items);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(QStringList, offered);
    QFETCH(int, requests);
    QFETCH(bool, realQuery);

    QTemporaryDir dir;
    prepareService(dir, items, failure);
    SimRig rig(QStringLiteral("tcp"), profileNamed(profile));
    QVERIFY(rig.connect());
    // Search is offered only once a LAN connection was made.
    if (!connected) {
        // The same button connects and disconnects. Going through a real connection first leaves
        // the window in the state after a disconnect, not in the state of a fresh start.
        rig.click("btnConnect");
        QCOMPARE(rig.window->connectionTag(), 0);
    }
    debugSwitch(rig, "chkDisableFilter")->setChecked(filterOff);
    // From here on the list holds only what the search itself sends, which the row's request count
    // and the check for the second request depend on.
    m_service.clearRequests();

    const QList<QWidget *> six = widgets(rig, SearchLocks);
    // The state to return to is recorded, not assumed: in the disconnected row some of the six are
    // locked from the start and must still be locked at the end.
    QList<bool> enabledBefore;
    for (QWidget *w : six)
        enabledBefore << w->isEnabled();
    bool lockedAtRealQuery = false;
    // The service outlives this row, so the window is given as context object: when the rig goes,
    // the connection goes with it, and later requests do not reach these local variables. Only the
    // second request counts, the real query; the extra one made by serviceErrorText() is the third
    // and leaves the flag alone.
    connect(&m_service, &UpdateService::requestReceived, rig.window.get(), [&] {
        if (m_service.requests().size() == 2)
            lockedAtRealQuery = noneEnabled(six);
    });
    // Created after the switches are set and just before the click, so that only changes made by
    // the search are recorded.
    EnabledRecorder lock(six);
    QString box;
    // An answer is queued only if the row names a message. Otherwise box stays empty and equals
    // the empty message below.
    if (!message.isEmpty())
        rig.dialogs.expectMessageBox(&box);

    rig.click("btnSearch");

    QVERIFY(rig.dialogs.settled());
    // Has to stand before serviceErrorText(), which sends a request of its own and would raise the
    // count from 2 to 3.
    QCOMPARE(m_service.requests().size(), requests);
    if (message == ClientText) {
        // The target of the last request is reused, query included, so both clients asked for
        // exactly the same thing.
        message = serviceErrorText(m_service.requests().last().target);
        QVERIFY(!message.isEmpty());
    }
    QCOMPARE(box, message);
    QCOMPARE(entries(rig), offered);
    QComboBox *list = rig.combo("cboBootloaderFirmware");
    // The first offer is preselected; an empty combo box has index -1 and is locked as well.
    QCOMPARE(list->currentIndex(), offered.isEmpty() ? -1 : 0);
    QCOMPARE(list->isEnabled(), !offered.isEmpty());
    QCOMPARE(lockedAtRealQuery, realQuery);
    // Locked while anything waits for the service, the precheck included.
    QCOMPARE(lock.changes(), requests > 0 ? lockedAndReleased(SearchLocks) : QStringList());
    for (int i = 0; i < six.size(); ++i)
        QVERIFY2(six[i]->isEnabled() == enabledBefore[i], qPrintable(six[i]->objectName()));
}

// Said at once: the list of an earlier search stays, and nothing is locked.
void TestUpgradeWindow::searchWithoutAServiceTouchesNothing()
{
    // The second search below must find no service. A build whose default names a real host would
    // have one to ask, and the test would then send requests to it; the reserved ending .invalid
    // marks a default that leads nowhere.
    if (!QUrl(QStringLiteral(BRENNHOLT_DEFAULT_UPDATE_SERVICE_BASE)).host().endsWith(QLatin1String(".invalid")))
        QSKIP("this build names an update service of its own");
    SimRig rig(QStringLiteral("tcp"), Profile::defaults());
    QVERIFY(rig.connect());
    searchOffers(rig, {QStringLiteral("Firmware 5.24")});
    m_service.clearRequests();

    // Must come after the first search, which still needs the service from initTestCase(). From
    // here on the settings name none, and the second search has an earlier result that it could
    // wrongly clear.
    SettingsRig settings; // no service named anywhere
    const QList<QWidget *> six = widgets(rig, SearchLocks);
    EnabledRecorder lock(six);
    QString box;
    rig.dialogs.expectMessageBox(&box);
    rig.click("btnSearch");
    QVERIFY(rig.dialogs.settled());
    // Pointing to where the window sets it.
    QVERIFY2(box.startsWith(QStringLiteral("Es ist kein Update-Dienst eingestellt.")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("\u201EEinstellungen...\u201C")), qPrintable(box));
    QCOMPARE(m_service.requests().size(), 0);
    // An empty list means that no control was locked even for a moment, which a comparison of the
    // states before and after would not reveal.
    QCOMPARE(lock.changes(), QStringList());
    QCOMPARE(entries(rig), QStringList{QStringLiteral("Firmware 5.24")});
    QVERIFY(rig.combo("cboBootloaderFirmware")->isEnabled());
}

void TestUpgradeWindow::declinedWarningTouchesNothing_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("answer"); // the button pressed; 0: the box is closed

    // Two kinds times two ways of refusing give four rows. The offers match the profiles: 5.23 is
    // offered the firmware, 5.7 the bootloader.
    const struct {
        const char *name;
        const char *profile;
        const char *offered;
    } kinds[] = {{"firmware", "default", "Firmware 5.24"},
                 {"bootloader", "fw-5.7", "Bootloader 35498 (ersetzt 51234)"}};
    for (const auto &kind : kinds) {
        QTest::addRow("%s, No", kind.name) << kind.profile << kind.offered << int(QMessageBox::No);
        QTest::addRow("%s, closed", kind.name) << kind.profile << kind.offered << 0;
    }
}

void TestUpgradeWindow::declinedWarningTouchesNothing()
{
    QFETCH(QString, profile);
    QFETCH(QString, offered);
    QFETCH(int, answer);

    SimRig rig(QStringLiteral("tcp"), profileNamed(profile));
    QVERIFY(rig.connect());
    searchOffers(rig, {offered});
    // The search has already talked to the service, and connecting has sent frames, so both
    // records are emptied to leave only what the declined install causes.
    m_service.clearRequests();
    rig.sim->clearTranscript();
    const QByteArray external = rig.sim->externalNvm();
    const int logLines = int(rig.log().size());

    rig.dialogs.expect<QMessageBox>([answer](QMessageBox *box) {
        // Zero is QMessageBox::NoButton and has no button to press, so that row closes the box
        // through its window instead.
        if (answer)
            box->button(QMessageBox::StandardButton(answer))->click();
        else
            box->close();
    });
    rig.click("btnInstall");

    QVERIFY(rig.dialogs.settled());
    // Exactly one dialog: the question itself, with no error and no confirmation after the
    // refusal.
    QCOMPARE(rig.dialogs.seen().size(), 1);
    QVERIFY(rig.dialogs.seen().constFirst().startsWith(QStringLiteral("QMessageBox: \u201E") + offered + QStringLiteral("\u201C ersetzt")));
    QVERIFY(rig.dialogs.seen().constFirst().endsWith(Warning));
    QVERIFY(m_service.requests().isEmpty());
    QCOMPARE(rig.log().size(), logLines);
    // The probe marks the end of the traffic to look at. If it is the only frame, nothing was sent
    // before it, and its arrival shows that the connection still works.
    QCOMPARE(framesUpToAProbe(rig), QStringList{Probe});
    QCOMPARE(rig.sim->externalNvm(), external);
    QCOMPARE(rig.window->connectionTag(), 1);
    QCOMPARE(entries(rig), QStringList{offered});
    QCOMPARE(rig.combo("cboBootloaderFirmware")->currentIndex(), 0);
}

// The start addresses are the places in external memory where the images are expected: 0x20000 for
// the firmware and 0x3000 for the bootloader. Each kind runs once for real and once simulated,
// which makes four rows.
void TestUpgradeWindow::install_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("file");   // below the catalogue
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("marker"); // the Install-Finish frame
    QTest::addColumn<QString>("done");
    QTest::addColumn<QString>("label");  // what the next connect shows the image declared
    QTest::addColumn<QString>("declared");

    for (bool simulate : {false, true}) {
        const char *how = simulate ? ", simulated" : "";
        QTest::addRow("firmware%s", how) << "default" << simulate << "images/firmware-5.24.bin" << 0x20000
                                         << FirmwareMarkerHigh << FirmwareDone << "lblFirmwareVersion" << "5.24";
        QTest::addRow("bootloader%s", how) << "fw-5.7" << simulate << "images/bootloader-35498.bin" << 0x3000
                                           << BootloaderMarker << BootloaderDone << "lblBootloaderCRC" << "35498";
    }
}

void TestUpgradeWindow::install()
{
    QFETCH(QString, profile);
    QFETCH(bool, simulate);
    QFETCH(QString, file);
    QFETCH(int, start);
    QFETCH(QString, marker);
    QFETCH(QString, done);
    QFETCH(QString, label);
    QFETCH(QString, declared);

    const QByteArray image = readFile(QStringLiteral(":/brennholt-sim/catalogue/") + file);
    QVERIFY(!image.isEmpty());
    SimRig rig(QStringLiteral("tcp"), profileNamed(profile));
    QVERIFY(rig.connect());
    // Read before the install so that the last checks can show the label really changed, and did
    // not display the declared version all along.
    const QString versionBefore = rig.label(label.toLatin1().constData());
    rig.click("btnSearch");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(rig.combo("cboBootloaderFirmware")->count(), 1);
    debugSwitch(rig, "chkSimulate")->setChecked(simulate);
    m_service.clearRequests();
    rig.sim->clearTranscript();
    const QByteArray external = rig.sim->externalNvm();
    // The controller's own memory, which the backup file has to match byte for byte. The external
    // memory above is the one the image is written to.
    const QByteArray memory = rig.sim->nvm();

    const QList<QWidget *> seven = widgets(rig, InstallLocks);
    EnabledRecorder lock(seven);
    bool lockedAtFirstWrite = false;
    bool lockedAtFlash = false;
    int writes = 0;
    QString progressAtFlash;
    QStringList backupsAtFirstWrite;
    // Captures the state at the moment a frame reaches the simulator; after the click these states
    // are gone.
    connect(rig.sim.get(), &Controller::frameReceived, rig.window.get(), [&](const QByteArray &frame) {
        const quint8 function = quint8(frame.at(3));
        // The counter is raised only for write frames, as && stops at the first false part. The
        // block therefore runs for the first write alone, when the backup must already be complete
        // on disk.
        if (function == func::NvmExtWriteLongBuffer && writes++ == 0) {
            lockedAtFirstWrite = noneEnabled(seven);
            backupsAtFirstWrite = backupFiles();
        }
        // The firmware install ends in a soft reset and the bootloader install in its own flash
        // command, so one handler serves both kinds.
        if (function == func::SoftReset || function == func::BootloaderFlash) {
            lockedAtFlash = noneEnabled(seven);
            progressAtFlash = rig.label("lblBootloaderFirmwareProgress");
        }
    });
    bool warningAsExpected = false;
    acceptWarning(rig, &warningAsExpected);
    QString doneText;
    int connectionAtDone = -1;
    // The callback runs when the final box appears. A tag of 0 at that point proves that the
    // window disconnected before telling the user to cut the power.
    rig.dialogs.expectMessageBox(&doneText, [&] { connectionAtDone = rig.window->connectionTag(); });

    rig.click("btnInstall");

    QVERIFY(rig.dialogs.settled());
    QVERIFY(warningAsExpected);
    QCOMPARE(connectionAtDone, 0);
    QCOMPARE(rig.window->connectionTag(), 0);
    // One request, for the image only: the install uses the list from the search and does not ask
    // for it again.
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_service.requests().first().path, QStringLiteral("/updates/controller/") + file);
    // Locked for the write and released before the disconnect.
    const QStringList locking = lockedAndReleased(InstallLocks);
    // Seven controls give 14 changes, seven off and seven on. Only these are compared, since the
    // disconnect that follows changes the controls again.
    QCOMPARE(lock.changes().mid(0, locking.size()), locking);
    // Everything the window sent has arrived once the simulator sees it gone.
    QTRY_VERIFY(!rig.sim->isHostConnected());

    if (simulate) {
        // Nothing is written, so nothing is backed up.
        QCOMPARE(doneText, done);
        QVERIFY(!QFileInfo::exists(DefaultBackupDir()));
        QCOMPARE(framesOf(*rig.sim, {func::NvmBackupRestore}), QStringList());
        QCOMPARE(framesOf(*rig.sim, {func::NvmExtWriteLongBuffer, func::BootloaderFlash, func::SoftReset}),
                 QStringList());
        QCOMPARE(rig.sim->externalNvm(), external);
        // In a simulated install the marker frame appears in the log as if sent, while the checks
        // above show that the simulator never received it.
        QVERIFY(rig.log().contains(DumpLine(TxPrefix, QByteArray::fromHex(marker.toLatin1()))));
        return;
    }
    // The backup and its record were whole before the first write, in an owner-only folder of their own.
    QCOMPARE(backupsAtFirstWrite.size(), 2);
    const QString name = backupsAtFirstWrite.first();
    // Eight upper-case hex digits with leading zeros: a home ID of 0x1A2B would become "00001A2B".
    // The file name and the record both use this form.
    const QString homeId = QStringLiteral("%1").arg(rig.sim->profile().homeId, 8, 16, QLatin1Char('0')).toUpper();
    QVERIFY2(QRegularExpression(QStringLiteral("^%1-\\d{8}-\\d{6}\\.zwb$").arg(homeId)).match(name).hasMatch(),
             qPrintable(name));
    QCOMPARE(backupsAtFirstWrite.last(), name + QStringLiteral(".json"));
    const QString path = QDir(DefaultBackupDir()).filePath(name);
    // The folder holds the same two files at the end as at the first write, so the install neither
    // added nor removed one afterwards.
    QCOMPARE(backupFiles(), backupsAtFirstWrite);
    QVERIFY(readFile(path) == memory);
    const RecordCheck check = CheckRecord(path);
    QCOMPARE(check.state, RecordState::Matches);
    QCOMPARE(check.record->controller.value(QLatin1String("homeId")).toString(), homeId);
    QCOMPARE(check.record->address, QStringLiteral("127.0.0.1:%1").arg(rig.sim->tcpPort()));
    // No value means that nobody but the owner has access. Turning it into an empty string makes a
    // failure print what was found.
    QCOMPARE(AccessBeyondOwner(DefaultBackupDir()).value_or(QString()), QString());
    // Every read of the backup came before the first write.
    const auto reads = spanOf(*rig.sim, func::NvmBackupRestore);
    const auto installWrites = spanOf(*rig.sim, func::NvmExtWriteLongBuffer);
    QVERIFY(reads.first >= 0 && reads.second < installWrites.first);
    QVERIFY(rig.log().contains(QStringLiteral("*** Backup before install: ") + path));
    QCOMPARE(doneText, done + QStringLiteral("\n\nSicherung des Controller-Speichers: ") + path);

    QVERIFY(lockedAtFirstWrite);
    QVERIFY(lockedAtFlash);
    // The number of seconds depends on the timing in use, so only the form of the notice is
    // checked.
    QVERIFY2(QRegularExpression(QStringLiteral("^Gateway nicht ausschalten! \\(etwa \\d+ s\\)$")).match(progressAtFlash).hasMatch(),
             qPrintable(progressAtFlash));
    QCOMPARE(rig.sim->externalNvm().mid(start, image.size()), image);
    QVERIFY(framesOf(*rig.sim, {func::NvmExtWriteLongBuffer}).contains(marker));
    // The sum covers both kinds of row: one flash in total, whether of firmware or of bootloader,
    // and none repeated.
    QCOMPARE(rig.sim->firmwareFlashes() + rig.sim->bootloaderFlashes(), 1);

    // The controller runs what the image declared.
    QTRY_VERIFY(!rig.sim->isRestarting());
    QVERIFY(rig.connect());
    QVERIFY(versionBefore != declared);
    QCOMPARE(rig.label(label.toLatin1().constData()), declared);
}

void TestUpgradeWindow::installFromFile_data()
{
    QTest::addColumn<QString>("digest"); // IMAGE.sha256 beside it: "" none, "right", "wrong"
    QTest::addColumn<QString>("refused"); // the error shown; empty: installed
    QTest::newRow("image") << "" << "";
    QTest::newRow("image with its digest") << "right" << "";
    QTest::newRow("digest does not match") << "wrong" << "does not have the SHA-256 that";
}

// "Extras", "Firmware aus Datei...": the command line's install --file in the
// window, with its checks before the question and its backup before the write.
void TestUpgradeWindow::installFromFile()
{
    QFETCH(QString, digest);
    QFETCH(QString, refused);
    const QByteArray image = readFile(QStringLiteral(":/brennholt-sim/catalogue/images/firmware-5.24.bin"));
    QVERIFY(!image.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    // Closed explicitly because the window opens the same path later, while this object still
    // exists; data left in its buffer would make the image look cut short.
    file.close();
    if (!digest.isEmpty()) {
        QByteArray hash = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
        // Swaps one hex digit for another, so the digest stays well formed with 64 digits and is
        // refused for its value, not for its shape.
        if (digest == QLatin1String("wrong"))
            hash[0] = hash[0] == '0' ? '1' : '0';
        QFile sum(path + QStringLiteral(".sha256"));
        // The usual layout of checksum files: digest, two spaces, file name. The file is closed at
        // the end of this block, before the window reads it.
        QVERIFY(sum.open(QIODevice::WriteOnly) && sum.write(hash + "  firmware.bin\n") > 0);
    }
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    // Set before the action is triggered, as the file dialog asks for its answer at once.
    rig.chooseFile(path);
    rig.sim->clearTranscript();
    QString shown;
    bool warningAsExpected = false;
    // With a bad digest the error is the first and only box. Queuing the warning as well would
    // leave an answer waiting for a question that must not come.
    if (refused.isEmpty()) {
        acceptWarning(rig, &warningAsExpected);
        rig.dialogs.expectMessageBox(&shown);
    } else {
        rig.dialogs.expectMessageBox(&shown);
    }
    QAction *action = rig.window->findChild<QAction *>(QStringLiteral("actInstallFile"));
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("Firmware aus Datei..."));
    action->trigger();
    QVERIFY(rig.dialogs.settled());
    if (!refused.isEmpty()) {
        // Refused before the question and before anything is sent.
        QVERIFY2(shown.contains(refused), qPrintable(shown));
        QCOMPARE(framesOf(*rig.sim, {func::NvmBackupRestore, func::NvmExtWriteLongBuffer}), QStringList());
        QCOMPARE(rig.window->connectionTag(), 1);
        return;
    }
    QVERIFY(warningAsExpected);
    // Only the beginning is compared, since the path of the backup differs with each run.
    QVERIFY2(shown.startsWith(FirmwareDone + QStringLiteral("\n\nSicherung des Controller-Speichers: ")), qPrintable(shown));
    QCOMPARE(backupFiles().size(), 2);
    const auto reads = spanOf(*rig.sim, func::NvmBackupRestore);
    const auto writes = spanOf(*rig.sim, func::NvmExtWriteLongBuffer);
    // The same order as in an install from the service: the last backup read comes before the
    // first write, and both must have happened.
    QVERIFY(reads.first >= 0 && reads.second < writes.first);
    QTRY_VERIFY(!rig.sim->isHostConnected());
    QCOMPARE(rig.sim->externalNvm().mid(0x20000, image.size()), image);
}

void TestUpgradeWindow::installRefused_data()
{
    QTest::addColumn<bool>("search");
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("imageRequests");
    QTest::addColumn<int>("memory"); // the controller's external memory; 0: as it is, never asked

    // Nothing is queued for the warning here, as the window refuses before it asks. In the other
    // rows the user agrees first and the error follows.
    QTest::newRow("nothing selected") << false << QByteArray() << "" << false << "Nothing was selected for install!"
                                      << 0 << 0;
    QTest::newRow("image not found") << true << QByteArray() << "404:target=image" << true
                                     << "Download failed (HTTP 404)" << 1 << 0;
    QTest::newRow("image not as listed") << true << QByteArray() << "bad-hash" << true
                                         << "Image does not match the update list" << 1 << 0;
    // The address in the list is checked before it is used, hence no image request at all. The
    // comment stays "Firmware 5.24" so that the search offers the same entry as in the other rows.
    QTest::newRow("image outside the service")
        << true
        << QByteArray(R"([{"type": "firmware", "comment": "Firmware 5.24", "targetAppVersionMajor": 5,
                           "targetAppVersionMinor": 24, "fileURL": "../../x"}])")
        << "" << true << "Invalid image address" << 0 << 0;
    // The controller's answer to NVM_GET_ID bounds the image: no room above 0x20000 in 128 KiB.
    QTest::newRow("image past the end of the controller's memory")
        << true << QByteArray() << "" << true
        << "Image too large for the controller's memory: 12288 bytes from 0x20000 reach 0x23000, past the end of its "
           "external memory at 0x20000"
        << 1 << 0x20000;
}

void TestUpgradeWindow::installRefused()
{
    QFETCH(bool, search);
    QFETCH(QByteArray, items);
    QFETCH(QString, failure);
    QFETCH(bool, warning);
    QFETCH(QString, message);
    QFETCH(int, imageRequests);
    QFETCH(int, memory);

    QTemporaryDir dir;
    prepareService(dir, items, failure);
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    if (search)
        searchOffers(rig, {QStringLiteral("Firmware 5.24")});
    m_service.clearRequests();
    rig.sim->clearTranscript();
    // Cuts the simulated memory down after the search, keeping its first bytes. The copy for the
    // later comparison is taken below, after the cut, or the check for an unchanged memory would
    // fail.
    if (memory > 0)
        rig.sim->setExternalNvm(rig.sim->externalNvm().left(memory));
    const QByteArray external = rig.sim->externalNvm();

    bool warningAsExpected = false;
    if (warning)
        acceptWarning(rig, &warningAsExpected);
    QString box;
    rig.dialogs.expectMessageBox(&box);
    rig.click("btnInstall");

    QVERIFY(rig.dialogs.settled());
    // Also fails if a question was expected and did not come, because the flag then stays false.
    QCOMPARE(warningAsExpected, warning);
    QCOMPARE(box, message);
    QCOMPARE(m_service.requests().size(), imageRequests);
    // Only the question of the memory's size went out, and no backup was taken.
    const QStringList frames = memory > 0 ? QStringList{QStringLiteral("01 03 00 29 D5"), Probe} : QStringList{Probe};
    QCOMPARE(framesUpToAProbe(rig), frames);
    QCOMPARE(rig.sim->externalNvm(), external);
    QCOMPARE(rig.window->connectionTag(), 1);
    // After a refusal the controls are free again. The list of offers is the exception: without a
    // search it is empty and stays locked, while the install button can be pressed even then.
    for (const char *name : InstallLocks)
        QVERIFY2(rig.get(name)->isEnabled() == (search || qstrcmp(name, "cboBootloaderFirmware") != 0), name);
}

void TestUpgradeWindow::failedBackupStopsTheInstall_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure"); // of the simulator
    QTest::addColumn<bool>("supported");  // the controller offers backups
    QTest::addColumn<bool>("folderIsAFile");
    QTest::addColumn<QString>("message"); // how the box begins

    for (const char *kind : {"firmware", "bootloader"}) {
        QTest::addRow("%s, open refused", kind)
            << kind << "status:func=0x2E,sub=0" << true << false << "Cannot open device for backup!";
        QTest::addRow("%s, no backup support", kind)
            << kind << "" << false << false << "Backup/Restore is not supported!\r\nA firmware upgrade might be required.";
    }
    // Only one kind is run here; the two failures above are tried with both, which makes five rows
    // in all.
    QTest::newRow("folder is a file") << "firmware" << "" << true << true << "Cannot write ";
}

// The install goes no further than the backup's failure: the image is
// downloaded, but nothing of it is written, and no backup is left behind.
void TestUpgradeWindow::failedBackupStopsTheInstall()
{
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    QFETCH(bool, supported);
    QFETCH(bool, folderIsAFile);
    QFETCH(QString, message);

    Profile profile = profileNamed(kind == QLatin1String("firmware") ? QStringLiteral("default") : QStringLiteral("fw-5.7"));
    // Takes the function out of the set the simulated controller reports, so the window learns on
    // connecting that backups are not offered.
    if (!supported)
        profile.functions.reset(func::NvmBackupRestore);
    SimRig rig(QStringLiteral("tcp"), profile);
    QVERIFY(rig.connect());
    rig.click("btnSearch");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(rig.combo("cboBootloaderFirmware")->count(), 1);
    if (folderIsAFile) {
        // A plain file takes the place of the backup folder, so the folder cannot be created. Its
        // parent has to exist first, and opening for writing is enough to create the file. The
        // next init() removes it.
        QVERIFY(QDir().mkpath(QFileInfo(DefaultBackupDir()).path()));
        QFile file(DefaultBackupDir());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Added after connecting and searching, so that the install is the first to meet the failure.
    if (!failure.isEmpty())
        rig.sim->addFailure(Failure::parse(failure));
    m_service.clearRequests();
    rig.sim->clearTranscript();
    const QByteArray external = rig.sim->externalNvm();

    bool warningAsExpected = false;
    acceptWarning(rig, &warningAsExpected);
    QString box;
    rig.dialogs.expectMessageBox(&box);
    rig.click("btnInstall");

    QVERIFY(rig.dialogs.settled());
    QVERIFY(warningAsExpected);
    QVERIFY2(box.startsWith(message), qPrintable(box));
    // The image was fetched before the backup was tried, so the backup's failure stops an install
    // that was otherwise ready to write.
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(framesOf(*rig.sim, {func::NvmExtWriteLongBuffer, func::BootloaderFlash, func::SoftReset}), QStringList());
    QCOMPARE(rig.sim->externalNvm(), external);
    QCOMPARE(backupFiles(), QStringList());
    // A backup that could not be stored, or not taken at all, never starts reading.
    QCOMPARE(framesOf(*rig.sim, {func::NvmBackupRestore}).isEmpty(), !supported || folderIsAFile);
    QCOMPARE(rig.window->connectionTag(), 1);
    for (const char *name : InstallLocks)
        QVERIFY2(rig.get(name)->isEnabled(), name);
}

void TestUpgradeWindow::downloadCanBeStopped_data()
{
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("Abbrechen") << false;
    QTest::newRow("closing the window") << true;
}

// A download that stalls holds nobody: "Abbrechen" stops it, and so does
// closing the window. Meanwhile the controls that start traffic are locked.
void TestUpgradeWindow::downloadCanBeStopped()
{
    QFETCH(bool, byClosing);
    QTemporaryDir dir;
    prepareService(dir, QByteArray(), QStringLiteral("stall:target=image,delay=120000"));
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    searchOffers(rig, {QStringLiteral("Firmware 5.24")});
    rig.sim->clearTranscript();
    const QByteArray external = rig.sim->externalNvm();
    QSignalSpy closed(rig.window.get(), &TfrmMain::closed);
    QPushButton *cancel = rig.button("btnCancelDownload");
    // The button is hidden outside a download; the same check is repeated at the end to show that
    // it disappears again.
    QVERIFY(!cancel->isVisible());

    bool lockedDuringDownload = false;
    bool cancelShown = false;
    connect(&m_service, &UpdateService::requestReceived, rig.window.get(), [&] {
        // The list may also hold requests for the precheck or the update list, so the path decides
        // whether this is the image.
        if (!m_service.requests().last().path.contains(QLatin1String("/images/")))
            return;
        lockedDuringDownload = noneEnabled(widgets(rig, InstallLocks));
        cancelShown = cancel->isVisible() && cancel->isEnabled();
        // Runs the stop from the event loop, once this handler has returned. Pressing the button
        // or closing the window here would do so in the middle of the service's own signal.
        QTimer::singleShot(0, rig.window.get(), [&] {
            if (byClosing)
                rig.window->close();
            else
                rig.click("btnCancelDownload");
        });
    });
    bool warningAsExpected = false;
    acceptWarning(rig, &warningAsExpected);
    rig.click("btnInstall");

    // Neither stop is an error to show.
    QVERIFY(rig.dialogs.settled());
    // The warning is the only dialog; a stopped download must not be reported as a failed one.
    QCOMPARE(rig.dialogs.seen().size(), 1);
    QVERIFY(warningAsExpected);
    QVERIFY(lockedDuringDownload);
    QVERIFY(cancelShown);
    QVERIFY(framesOf(*rig.sim, {func::NvmExtWriteLongBuffer, func::SoftReset}).isEmpty());
    QCOMPARE(rig.sim->externalNvm(), external);
    QVERIFY(!cancel->isVisible());
    QCOMPARE(closed.count(), byClosing ? 1 : 0);
    // These checks need a window that is still in use: after "Abbrechen" it stays connected and
    // its controls are free for another try.
    if (!byClosing) {
        QCOMPARE(rig.window->connectionTag(), 1);
        for (QWidget *w : widgets(rig, InstallLocks))
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
}

// Closed while the controller flashes: the window first says how long the
// gateway must keep its power; the install is done, so no error follows.
void TestUpgradeWindow::closeWhileFlashing()
{
    Timing timing = Timing::fast();
    timing.restartLongMs = 60000; // the close surely comes within the flash wait
    SimRig rig(QStringLiteral("tcp"), Profile::defaults(), timing);
    QVERIFY(rig.connect());
    searchOffers(rig, {QStringLiteral("Firmware 5.24")});
    QSignalSpy closed(rig.window.get(), &TfrmMain::closed);
    // The soft reset is the frame that starts the firmware flash, so the close is requested right
    // after it, again through the event loop and not inside the simulator's signal.
    connect(rig.sim.get(), &Controller::frameReceived, rig.window.get(), [&](const QByteArray &frame) {
        if (quint8(frame.at(3)) == func::SoftReset)
            QTimer::singleShot(0, rig.window.get(), [&] { rig.window->close(); });
    });
    bool warningAsExpected = false;
    acceptWarning(rig, &warningAsExpected);
    QString notice;
    // The second box is the notice shown on closing, not the usual final text, since the window no
    // longer waits for the flash to end.
    rig.dialogs.expectMessageBox(&notice);
    QElapsedTimer clock;
    clock.start();
    rig.click("btnInstall");
    QVERIFY(rig.dialogs.settled());
    QVERIFY2(notice.contains(QStringLiteral("das Gateway bis dahin nicht von der Stromversorgung trennen")),
             qPrintable(notice));
    // Proves that closing cut the wait short: a window that sat out the full 60000 ms would fail
    // here.
    QVERIFY(clock.elapsed() < timing.restartLongMs);
    QCOMPARE(closed.count(), 1);
    // Closing the window does not undo the flash; the controller carried it out exactly once.
    QCOMPARE(rig.sim->firmwareFlashes(), 1);
}

// Supplies main() with an application object that can show widgets. The generated file included
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestUpgradeWindow)
#include "tst_upgradewindow.moc"
