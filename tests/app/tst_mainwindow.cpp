#include "app/spinedit.h"
#include "app/tfrmdebug.h"
#include "app/tfrmmain.h"
#include "app/tfrmwait.h"
#include "link/error.h"
#include "link/serialdevices.h"
#include "link/transfer.h"
#include "dialogs.h"
#include "app/tfrmsearch.h"
#include "app/tfrmsettings.h"
#include "settingsrig.h"
#include "peers.h"
#include "windowrig.h"

#include <QtTest>
#include <QtWidgets>

using namespace brennholt;
using namespace testsupport;

namespace {

// Shows the window without letting the automatic gateway search start.
void showQuietly(TfrmMain &w)
{
    // Showing comes first because it is what arms tmrDiscover: stopping the timer before would
    // have no effect, and the search dialog would come up in the middle of a test.
    w.show();
    w.findChild<QTimer *>(QStringLiteral("tmrDiscover"))->stop();
}

// A failed attempt under RunWithRetry logs one line that starts with "*** ER ", so the number of
// lines found here is the number of failed attempts.
QStringList erLines(TfrmMain &w)
{
    return w.debugConsole()->lines().filter(QRegularExpression(QStringLiteral("^\\*\\*\\* ER ")));
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void settingsShowWhatIsInForce_data();
    void settingsShowWhatIsInForce();
    void settingsAreCheckedBeforeSaving_data();
    void settingsAreCheckedBeforeSaving();
    void initialState_data();
    void initialState();
    void windowAndDiscoveryTimer();
    void typeSwitching();
    void f12ShowsTheDebugConsole_data();
    void f12ShowsTheDebugConsole();
    void debugConsoleSwitches();
    void runWithRetryFirstSuccessShowsNoDialog();
    void runWithRetryFailThenSucceed();
    void runWithRetryAbortRaisesTheLastError();
    void failedConnectShowsTheTransportMessage_data();
    void failedConnectShowsTheTransportMessage();
    void closingDuringAWaitEndsTheOperation();
    void enterInTheHostBoxConnects_data();
    void enterInTheHostBoxConnects();
};

void TestMainWindow::initialState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("bold");
    auto row = [](const char *name, QRect r, const char *text, bool enabled, bool bold = false) {
        QTest::newRow(name) << QString::fromLatin1(name) << r << QString::fromUtf8(text) << enabled << bold;
    };
    row("cboType", {8, 17, 88, 21}, "LAN", true);
    row("cboHost", {102, 17, 129, 21}, "", true);
    row("sePort", {237, 16, 80, 22}, "5000", true);
    row("btnConnect", {340, 14, 75, 25}, "Verbinden", true);
    row("btnDiscover", {421, 14, 75, 25}, "Suchen", true);
    row("Panel1", {8, 44, 601, 381}, "", true);
    row("lblCurrentBaseID", {159, 16, 140, 13}, "########", true);
    row("lblNodeCount", {159, 41, 140, 13}, "########", true);
    row("lblProtocolVersion", {159, 66, 140, 13}, "########", true);
    row("lblFirmwareVersion", {159, 91, 140, 13}, "########", true);
    row("lblAPIVersion", {159, 115, 140, 13}, "########", true);
    row("lblChip", {455, 16, 140, 13}, "########", true);
    row("lblVendor", {455, 41, 140, 13}, "########", true);
    row("lblProduct", {455, 66, 140, 13}, "########", true);
    row("lblBootloaderCRC", {455, 92, 140, 13}, "########", true);
    row("lblFirmwareCRC", {455, 118, 140, 13}, "########", true);
    row("btnShowAPICaps", {159, 152, 75, 25}, "Zeigen", false);
    row("gbMaintenance", {16, 205, 273, 159}, "Backup/Restore/Reset", true);
    row("btnRestore", {20, 24, 75, 25}, "Restore", false, true);
    row("btnBackup", {101, 24, 75, 25}, "Backup", false, true);
    row("btnReset", {182, 24, 75, 25}, "Reset", false, true);
    row("pbBackupRestoreProgress", {131, 103, 121, 17}, "", true);
    row("lblBackupRestoreProgress", {8, 126, 244, 13}, "(0/0)", true);
    row("gbUpgrades", {312, 205, 273, 159}, "Bootloader/Firmware", true);
    row("btnSearch", {20, 24, 75, 25}, "Suchen", false, true);
    row("btnInstall", {101, 24, 75, 25}, "Installieren", false, true);
    row("cboBootloaderFirmware", {20, 64, 232, 21}, "", false);
    row("pbBootloaderFirmwareProgress", {131, 103, 121, 17}, "", true);
    row("lblBootloaderFirmwareProgress", {8, 126, 244, 13}, "(0/0)", true);
    row("pLANOnlyMessage", {3, 20, 267, 136}, "Nur für das LAN Gateway verfügbar", true);
}

void TestMainWindow::initialState()
{
    QFETCH(QString, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, bold);
    TfrmMain w(Timing::fast());
    showQuietly(w);
    // findChild searches the whole tree below the window, so widgets nested in the panel and the
    // group boxes are found by name too.
    QWidget *c = w.findChild<QWidget *>(name);
    QVERIFY(c);
    QCOMPARE(c->geometry(), place);
    QCOMPARE(c->isEnabled(), enabled);
    QCOMPARE(c->font().bold(), bold);
    // The LAN-only message is the one widget listed that starts hidden. It still reports enabled,
    // so the two states are checked separately.
    QCOMPARE(c->isVisible(), name != QLatin1String("pLANOnlyMessage"));
    // The widget classes share no accessor for their text, hence the casts. A widget of none of
    // these classes, such as a progress bar, leaves shown null, which compares equal to the empty
    // text its row expects.
    QString shown;
    if (auto *b = qobject_cast<QAbstractButton *>(c))
        shown = b->text();
    else if (auto *l = qobject_cast<QLabel *>(c))
        shown = l->text();
    else if (auto *g = qobject_cast<QGroupBox *>(c))
        shown = g->title();
    else if (auto *s = qobject_cast<QSpinBox *>(c))
        shown = s->text();
    else if (auto *cb = qobject_cast<QComboBox *>(c))
        shown = cb->currentText();
    QCOMPARE(shown, text);
    if (auto *pb = qobject_cast<QProgressBar *>(c))
        QCOMPARE(pb->value(), 0);
}

void TestMainWindow::windowAndDiscoveryTimer()
{
    DialogAnswerer dialogs;
    TfrmMain w(Timing::fast());
    auto *timer = w.findChild<QTimer *>(QStringLiteral("tmrDiscover"));
    QVERIFY(!timer->isActive());
    QElapsedTimer clock;
    qint64 searchedAfter = -1;
    dialogs.expect<TfrmSearch>([&](TfrmSearch *dialog) {
        searchedAfter = clock.elapsed();
        dialog->close();
    });
    clock.start();
    w.show();
    QCOMPARE(w.windowTitle(), QStringLiteral("Tolvane - 19.11.2020"));
    QCOMPARE(w.size(), QSize(617, 433));
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.connectionTag(), 0);
    QCOMPARE(child<QComboBox>(&w, "cboType")->count(), 2);
    QCOMPARE(child<QComboBox>(&w, "cboType")->itemText(1), QStringLiteral("USB"));
    // Showing runs the type handler: LAN arms the search timer.
    QVERIFY(timer->isActive());
    // A second later the search runs behind its dialog.
    QTRY_VERIFY_WITH_TIMEOUT(dialogs.settled(), 10000);
    // A second, give or take the timer's own coarseness.
    QVERIFY2(searchedAfter >= 900, qPrintable(QString::number(searchedAfter)));
    QVERIFY(!timer->isActive());
    // Nothing sent, nothing to wait for: the receive timer does not run.
    QVERIFY(!w.link().tmrReceive()->isActive());
}

void TestMainWindow::typeSwitching()
{
    TfrmMain w(Timing::fast());
    showQuietly(w);
    auto *type = child<QComboBox>(&w, "cboType");
    auto *host = child<QComboBox>(&w, "cboHost");
    auto *timer = w.findChild<QTimer *>(QStringLiteral("tmrDiscover"));
    host->setEditText(QStringLiteral("gateway.local"));
    timer->start(); // a search still pending from LAN must not run under USB
    type->setCurrentIndex(UsbItem);
    QVERIFY(!timer->isActive());
    QVERIFY(!child(&w, "sePort")->isVisible());
    QVERIFY(!child(&w, "btnDiscover")->isVisible());
    QStringList offered;
    for (int i = 0; i < host->count(); ++i)
        offered << host->itemText(i);
    QCOMPARE(offered, SerialPortNames());
    QCOMPARE(host->currentIndex(), offered.isEmpty() ? -1 : 0);
    // Nothing else changes with the type while disconnected.
    QVERIFY(!child(&w, "pLANOnlyMessage")->isVisible());
    QVERIFY(!child(&w, "btnBackup")->isEnabled());

    timer->stop();
    type->setCurrentIndex(LanItem);
    QVERIFY(child(&w, "sePort")->isVisible());
    QVERIFY(child(&w, "btnDiscover")->isVisible());
    QCOMPARE(host->count(), 0);
    QCOMPARE(host->currentText(), QString());
    QVERIFY(timer->isActive());
}

// The rows put the focus on a combo box, a spin box and a button, each of which handles keys
// itself, and hold different modifiers: F12 has to reach the window past all of them.
void TestMainWindow::f12ShowsTheDebugConsole_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("host box, none") << "cboHost" << int(Qt::NoModifier);
    QTest::newRow("port edit, shift") << "sePort" << int(Qt::ShiftModifier);
    QTest::newRow("connect button, ctrl+alt") << "btnConnect" << int(Qt::ControlModifier | Qt::AltModifier);
    QTest::newRow("type box, all") << "cboType" << int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

void TestMainWindow::f12ShowsTheDebugConsole()
{
    QFETCH(QString, focus);
    QFETCH(int, modifiers);
    TfrmMain w(Timing::fast());
    showQuietly(w);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    TfrmDebug *console = w.debugConsole();
    QVERIFY(!console->isVisible());
    console->addLine(QStringLiteral("before"));
    QWidget *target = child(&w, focus.toLatin1().constData());
    target->setFocus();
    QTest::keyClick(target, Qt::Key_F12, Qt::KeyboardModifiers(modifiers));
    QVERIFY(console->isVisible());
    QCOMPARE(console->windowTitle(), QStringLiteral("Debug"));
    // Closing only hides; the log keeps everything and goes on growing.
    console->close();
    QVERIFY(!console->isVisible());
    console->addLine(QStringLiteral("after"));
    QTest::keyClick(target, Qt::Key_F12, Qt::KeyboardModifiers(modifiers));
    QVERIFY(console->isVisible());
    QCOMPARE(console->lines(), (QStringList{"before", "after"}));
    QTRY_COMPARE(child<QPlainTextEdit>(console, "mmDebug")->toPlainText(), QStringLiteral("before\nafter"));
    QCOMPARE(w.findChildren<TfrmDebug *>().size(), 1);
    // In the console itself, F12 and Escape close it again.
    for (const Qt::Key key : {Qt::Key_F12, Qt::Key_Escape}) {
        console->show();
        QTest::keyClick(child(console, "mmDebug"), key, Qt::KeyboardModifiers(modifiers));
        QVERIFY2(!console->isVisible(), qPrintable(QKeySequence(key).toString()));
    }
}

void TestMainWindow::settingsShowWhatIsInForce_data()
{
    QTest::addColumn<QByteArray>("environment"); // BRENNHOLT_UPDATE_SERVICE_BASE
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<QString>("edit");  // what the user's file holds
    QTest::addColumn<QString>("shown"); // the value in force and where from; FILE: the file
    QTest::newRow("built in") << QByteArray() << QByteArray() << QByteArray() << ""
                              << "In Kraft: „https://updates.invalid/“, eingebaut.";
    QTest::newRow("user's file") << QByteArray() << QByteArray("UpdateServiceBase=https://a.lan/\n") << QByteArray()
                                 << "https://a.lan/" << "In Kraft: „https://a.lan/“, aus USER.";
    QTest::newRow("system's file") << QByteArray() << QByteArray() << QByteArray("UpdateServiceBase=https://b.lan/\n")
                                   << "" << "In Kraft: „https://b.lan/“, aus SYSTEM.";
    // What would be saved counts for nothing while the variable is set: said plainly.
    QTest::newRow("variable over the file") << QByteArray("https://c.lan/")
                                            << QByteArray("UpdateServiceBase=https://a.lan/\n") << QByteArray()
                                            << "https://a.lan/"
                                            << "In Kraft: „https://c.lan/“, aus der Umgebungsvariablen "
                                               "BRENNHOLT_UPDATE_SERVICE_BASE. Sie geht vor: was hier gespeichert wird, "
                                               "gilt erst, wenn sie nicht mehr gesetzt ist.";
}

void TestMainWindow::settingsShowWhatIsInForce()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, edit);
    QFETCH(QString, shown);
    SettingsRig rig;
    if (!environment.isEmpty())
        rig.setEnvironment("BRENNHOLT_UPDATE_SERVICE_BASE", environment);
    if (!user.isEmpty())
        QVERIFY(SettingsRig::write(rig.userFile(), user));
    if (!system.isEmpty())
        QVERIFY(SettingsRig::write(rig.systemFile(), system));
    TfrmSettings dialog(nullptr);
    QCOMPARE(dialog.edtUpdateServiceBase->text(), edit);
    QCOMPARE(dialog.lblUpdateServiceBaseInForce->text(),
             QString(shown).replace(QLatin1String("USER"), rig.userFile()).replace(QLatin1String("SYSTEM"), rig.systemFile()));
    // The search code is sent, never shown.
    QVERIFY(!dialog.lblDiscoverySearchCodeInForce->text().contains(QLatin1String("KLB-QT")));
    QCOMPARE(dialog.edtDiscoverySearchCode->echoMode(), QLineEdit::PasswordEchoOnEdit);
}

void TestMainWindow::settingsAreCheckedBeforeSaving_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("certs"); // DIR: the test's folder
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("refused"); // the start of the box's text; empty: saved
    QTest::newRow("all usable") << "https://a.lan/" << "DIR/ca.pem" << "ABC-12" << "";
    QTest::newRow("user name in the address") << "https://me@a.lan/" << "" << ""
                                               << "Die Adresse des Update-Dienstes ist nicht verwendbar";
    QTest::newRow("plain http") << "http://a.lan/" << "" << "" << "Die Adresse des Update-Dienstes ist nicht verwendbar";
    QTest::newRow("no such CA file") << "" << "DIR/none.pem" << "" << "Die Zertifikatsdatei ist nicht verwendbar";
    QTest::newRow("CA file that is a folder") << "" << "DIR" << "" << "Die Zertifikatsdatei ist nicht verwendbar";
    QTest::newRow("CA file without certificates") << "" << "DIR/empty.pem" << "" << "Die Zertifikatsdatei ist nicht verwendbar";
    QTest::newRow("search code too short") << "" << "" << "ABC" << "Der Suchcode muss";
}

void TestMainWindow::settingsAreCheckedBeforeSaving()
{
    QFETCH(QString, base);
    QFETCH(QString, certs);
    QFETCH(QString, code);
    QFETCH(QString, refused);
    SettingsRig rig;
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QStringLiteral(SIM_CA_FILE), dir.filePath(QStringLiteral("ca.pem"))));
    QVERIFY(SettingsRig::write(dir.filePath(QStringLiteral("empty.pem")), "nothing here\n"));
    QVERIFY(SettingsRig::write(rig.userFile(), "UpdateServiceBase=https://before.lan/\n"));
    DialogAnswerer dialogs;
    QString box;
    if (!refused.isEmpty())
        dialogs.expectMessageBox(&box);
    TfrmSettings dialog(nullptr);
    dialog.edtUpdateServiceBase->setText(base);
    dialog.edtExtraCaCerts->setText(QString(certs).replace(QLatin1String("DIR"), dir.path()));
    dialog.edtDiscoverySearchCode->setText(code);
    QCOMPARE(dialog.save(), refused.isEmpty());
    QVERIFY(dialogs.settled());
    QSettings file(rig.userFile(), QSettings::IniFormat);
    if (!refused.isEmpty()) {
        QVERIFY2(box.startsWith(refused), qPrintable(box));
        // Nothing written.
        QCOMPARE(file.value(QStringLiteral("UpdateServiceBase")).toString(), QStringLiteral("https://before.lan/"));
        return;
    }
    QCOMPARE(file.value(QStringLiteral("UpdateServiceBase")).toString(), base);
    QCOMPARE(file.value(QStringLiteral("DiscoverySearchCode")).toString(), code);
}

void TestMainWindow::debugConsoleSwitches()
{
    TfrmDebug console;
    QCOMPARE(console.size(), QSize(823, 524));
    // Hex columns line up: every character of the log is as wide as the next.
    const QFontMetrics log(child<QPlainTextEdit>(&console, "mmDebug")->font());
    QCOMPARE(log.horizontalAdvance(QStringLiteral("11 11 11")), log.horizontalAdvance(QStringLiteral("WW WW WW")));
    QCOMPARE(console.retries(), 5);
    QVERIFY(!console.IsSimulating() && !console.filterDisabled() && !console.lockDisabled());
    // A restore is read back unless the expert says otherwise.
    QVERIFY(console.verifyRestore());
    QCOMPARE(child<QCheckBox>(&console, "chkVerifyRestore")->text(), QStringLiteral("Verify restore"));
    QCOMPARE(child<QCheckBox>(&console, "chkSimulate")->text(), QStringLiteral("Simulate Bootloader/Firmware Install"));
    QCOMPARE(child<QCheckBox>(&console, "chkDisableFilter")->text(), QStringLiteral("Disable Bootloader/Firmware Filter"));
    QCOMPARE(child<QCheckBox>(&console, "chkDisableLock")->text(), QStringLiteral("Disable bootloader CRC lock"));
    child<QCheckBox>(&console, "chkSimulate")->setChecked(true);
    QVERIFY(console.IsSimulating());
    // Anything below 0 means no attempt at all; far too many is read as the most there are.
    const QList<QPair<QString, int>> typed{{"-3", -1}, {"abc", 0}, {"7", 7}, {"2000000000", MaxRetries}};
    for (const auto &[text, retries] : typed) {
        child<SpinEdit>(&console, "seRetries")->setEditText(text);
        QCOMPARE(console.retries(), retries);
    }
    console.ReadBytes({});
    console.WriteBytes(QByteArray::fromHex("01030008F4"));
    QCOMPARE(console.lines(), (QStringList{"<<< RX: ", ">>> TX: 01 03 00 08 F4 "}));
}

void TestMainWindow::runWithRetryFirstSuccessShowsNoDialog()
{
    TfrmMain w(Timing::fast());
    showQuietly(w);
    int runs = 0;
    // The wait dialog belongs to retrying only: during a first attempt it must not even exist, as
    // its sudden appearance would disturb operations that simply succeed.
    w.RunWithRetry([&] { ++runs; QVERIFY(!w.findChild<TfrmWait *>()); });
    QCOMPARE(runs, 1);
    QVERIFY(erLines(w).isEmpty());
    QVERIFY(!w.findChild<TfrmWait *>());
}

void TestMainWindow::runWithRetryFailThenSucceed()
{
    TfrmMain w(Timing::fast());
    showQuietly(w);
    int runs = 0;
    // Both flags start with the value that fails the test, so an attempt that never ran cannot
    // pass unnoticed.
    bool dialogDuringFirst = true;
    bool dialogDuringSecond = false;
    w.RunWithRetry([&] {
        auto *dialog = w.findChild<TfrmWait *>();
        // The counter goes up inside the condition: attempt 1 throws and makes RunWithRetry show
        // its dialog, attempt 2 finds the dialog and returns, which ends the retrying.
        if (++runs == 1) {
            dialogDuringFirst = dialog != nullptr;
            throw Error(QStringLiteral("Unexpected ReadVersion response"));
        }
        // Not modal, so the rest of the window stays usable while the retrying goes on.
        dialogDuringSecond = dialog && dialog->isVisible() && !dialog->isModal();
    });
    QCOMPARE(runs, 2);
    QVERIFY(!dialogDuringFirst);
    QVERIFY(dialogDuringSecond);
    QCOMPARE(erLines(w), QStringList{"*** ER Unexpected ReadVersion response"});
    // The dialog is gone as soon as RunWithRetry returns, after a success just as after an abort.
    QVERIFY(!w.findChild<TfrmWait *>());
}

void TestMainWindow::runWithRetryAbortRaisesTheLastError()
{
    TfrmMain w(Timing::fast());
    showQuietly(w);
    int runs = 0;
    QString raised;
    try {
        w.RunWithRetry([&] {
            ++runs;
            auto *dialog = w.findChild<TfrmWait *>();
            if (runs == 3) {
                QCOMPARE(child<QLabel>(dialog, "Label1")->text(), QStringLiteral("Warte auf Z-Wave Gateway..."));
                // The title bar's close button only hides the dialog: retrying goes on.
                dialog->close();
            }
            if (runs == 5)
                QTest::mouseClick(child<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
            throw Error(QStringLiteral("failure %1").arg(runs));
        });
    } catch (const Error &e) {
        raised = e.message();
    }
    QCOMPARE(runs, 5);
    QCOMPARE(raised, QStringLiteral("failure 5"));
    QCOMPARE(erLines(w).size(), 5);
    QCOMPARE(erLines(w).last(), QStringLiteral("*** ER failure 5"));
    QVERIFY(!w.findChild<TfrmWait *>());
}

void TestMainWindow::failedConnectShowsTheTransportMessage_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    // Letters read as port 0; 65537 keeps its low 16 bits, port 1: nobody listens on either.
    QTest::newRow("letters in the port") << LanItem << "127.0.0.1" << "abc" << "";
    QTest::newRow("port beyond 16 bits") << LanItem << "127.0.0.1" << "65537" << "Connection refused";
    QTest::newRow("no such serial device") << UsbItem << "/dev/does-not-exist" << "" << "";
}

void TestMainWindow::failedConnectShowsTheTransportMessage()
{
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    TfrmMain w(Timing::fast());
    showQuietly(w);
    w.findChild<QTimer *>(QStringLiteral("tmrDiscover"))->stop();
    child<QComboBox>(&w, "cboType")->setCurrentIndex(type);
    child<QComboBox>(&w, "cboHost")->setEditText(host);
    if (!port.isEmpty())
        child<SpinEdit>(&w, "sePort")->setEditText(port);
    DialogAnswerer dialogs;
    QString shown;
    dialogs.expectMessageBox(&shown);
    QTest::mouseClick(child<QPushButton>(&w, "btnConnect"), Qt::LeftButton);
    QVERIFY(dialogs.settled());
    QVERIFY(!shown.isEmpty());
    if (!message.isEmpty())
        QCOMPARE(shown, message);
    QCOMPARE(w.connectionTag(), 0);
    QCOMPARE(child<QPushButton>(&w, "btnConnect")->text(), QStringLiteral("Verbinden"));
    QVERIFY(child(&w, "cboHost")->isEnabled());
    QVERIFY(!w.link().isOpen(TransportKind::Lan) && !w.link().isOpen(TransportKind::Usb));
    QVERIFY(!w.findChild<TfrmWait *>());
}

void TestMainWindow::closingDuringAWaitEndsTheOperation()
{
    // A peer that accepts the connection and never answers.
    TcpPeer silent;
    // Held by pointer so that the test can destroy the window itself at the end, while the silent
    // peer still exists.
    auto w = std::make_unique<TfrmMain>(Timing::fast());
    showQuietly(*w);
    child<QComboBox>(w.get(), "cboHost")->setEditText(QStringLiteral("127.0.0.1"));
    child<SpinEdit>(w.get(), "sePort")->setValue(silent.port());
    QSignalSpy closed(w.get(), &TfrmMain::closed);
    // Closed while the first query waits for its answer.
    connect(&silent, &RawPeer::bytesReceived, w.get(), [&] { w->close(); }, Qt::SingleShotConnection);
    DialogAnswerer dialogs;
    QTest::mouseClick(child<QPushButton>(w.get(), "btnConnect"), Qt::LeftButton);
    // The click returned: the retrying ended at its next wait, without an error box.
    QCOMPARE(closed.count(), 1);
    QVERIFY(dialogs.settled());
    QCOMPARE(w->connectionTag(), 0);
    // The attempt that was interrupted is logged. How many lines there are depends on timing, so
    // only the first is required.
    QVERIFY(erLines(*w).size() >= 1);
    // Destroying the window right after the interrupted operation shows that nothing still running
    // refers to it.
    w.reset();
}

void TestMainWindow::enterInTheHostBoxConnects_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<int>("key");
    QTest::newRow("LAN, Return") << "tcp" << int(Qt::Key_Return);
    QTest::newRow("USB, keypad Enter") << "pty" << int(Qt::Key_Enter);
}

void TestMainWindow::enterInTheHostBoxConnects()
{
    QFETCH(QString, transport);
    QFETCH(int, key);
    SimRig rig(transport);
    QComboBox *host = rig.combo("cboHost");
    // The rig has already put the simulator's address into the box; it is remembered, cleared and
    // typed again key by key, as a user would enter it.
    const QString address = host->currentText();
    const int listed = host->count();
    host->setEditText(QString());
    host->lineEdit()->setFocus();
    QTest::keyClicks(host->lineEdit(), address);
    QCOMPARE(host->currentText(), address);
    // A real keypad Enter arrives with the keypad modifier set, so the simulated one carries it
    // too; Return has none.
    QTest::keyClick(host->lineEdit(), Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // The key press returns once the connect sequence has ended.
    QCOMPARE(rig.window->connectionTag(), 1);
    QCOMPARE(rig.label("lblCurrentBaseID"), QStringLiteral("E1A2B3C4"));
    QVERIFY(!host->isEnabled());
    // The typed address connected; it did not join the list.
    QCOMPARE(host->count(), listed);
    QVERIFY(rig.dialogs.settled());
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
