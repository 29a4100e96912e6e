/*
 * Drives the main window against a simulated controller and checks what a user sees and what the
 * controller receives during backup, restore and reset. A test connects the rig, puts the file
 * choice and the answers to the coming dialogs in place, and then clicks; these must be ready
 * before the click because the dialogs open while the operation runs. Hooks on the simulator's
 * received frames look at the window in the middle of an operation or disturb it there. Afterwards
 * the tests compare the dialog texts, the buttons, the simulator's memory and the frames sent. A
 * connection tag of 1 stands for connected and 0 for disconnected.
 */
#include "app/tfrmdebug.h"
#include "app/tfrmsearch.h"
#include "failure.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "windowrig.h"

#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include "maintenance/nvm500.h"

#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

// The buttons locked during an operation. The search and install buttons among them belong to
// firmware upgrades and are usable over LAN only.
const char *const SixButtons[] = {"btnConnect", "btnBackup", "btnRestore", "btnReset", "btnSearch", "btnInstall"};
// Buttons that must be disabled without a connection. The capability button is one of them
// although it is not among the six above.
const char *const NeedAController[] = {"btnBackup", "btnRestore", "btnReset", "btnShowAPICaps"};

// The six operation buttons, the type selector and the capability button:
// what an operation locks.
QList<QWidget *> lockable(SimRig &rig)
{
    // The cancel button is left out because it has to stay usable while everything here is locked.
    QList<QWidget *> widgets;
    for (const char *b : SixButtons)
        widgets << rig.button(b);
    return widgets << rig.combo("cboType") << rig.button("btnShowAPICaps");
}

// Returns the path so that a file can be written and chosen in one expression.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}


// The frames less the size query (open, close) a restore asks before its question.
QStringList withoutSizeQuery(QStringList frames)
{
    // The frames are compared as text, so the two built here are put into the same form:
    // upper-case hex bytes with a space between them.
    const QString open = QString::fromLatin1(BuildFrame(func::NvmBackupRestore, QByteArray(1, char(nvm::OpOpen))).toHex(' ').toUpper());
    const QString close = QString::fromLatin1(BuildFrame(func::NvmBackupRestore, QByteArray(1, char(nvm::OpClose))).toHex(' ').toUpper());
    frames.removeAll(open);
    frames.removeAll(close);
    // And the verdict's: a few reads of the memory, and the version answer.
    // And the verdict's: a few reads of the memory, and the version answer
    // (the probe is the last one).
    frames.removeIf([](const QString &f) { return f.startsWith(QLatin1String("01 07 00 2E 01 ")); });
    // Takes away earlier copies until one probe is left. If there was none at all, none is added,
    // and a comparison with a single probe still fails.
    while (frames.count(Probe) > 1)
        frames.removeOne(Probe);
    return frames;
}

} // namespace

// As in any Qt Test class, the private slots are the tests, and a slot ending in _data supplies
// the rows for its namesake.
class TestMaintenanceWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs the backup once for each transport, since the buttons that come back afterwards differ
    // between LAN and USB.
    void backup_data() { transports(); }
    void backup();
    void operationHoldsTheTypeAndTheSearch();
    void backupFailure_data();
    void backupFailure();
    void cancelledChoiceSendsNothing_data();
    void cancelledChoiceSendsNothing();
    void unsupportedControllerIsToldBeforeTheChoice_data();
    void unsupportedControllerIsToldBeforeTheChoice();
    void restoreLostSaysWhatTheControllerHolds();
    void restore_data();
    void restore();
    void reset_data();
    void reset();
    void strayByteDuringTheRestart_data();
    void strayByteDuringTheRestart();
    void wipingAsksFirst_data();
    void wipingAsksFirst();
    void restoreReadsTheRecord_data();
    void restoreReadsTheRecord();
    void closeDuringARestore_data();
    void closeDuringARestore();
    void wrongSizeIsRefusedBeforeTheQuestion();
    void backupFirst_data();
    void backupFirst();
    void anotherLayoutIsConverted_data();
    void anotherLayoutIsConverted();
    void backupCanBeStopped();
};

// Follows a successful backup from the click to the unlocked window: the name offered, the file on
// disk, the progress shown and the buttons. The window has to stay connected, unlike after a
// restore or reset.
void TestMaintenanceWindow::backup()
{
    QFETCH(QString, transport);
    SimRig rig(transport);
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nightly.zwb"));
    rig.chooseFile(path);
    bool writtenWhenFertig = false;
    // Runs while the message is on screen. It proves that the file was complete before success was
    // announced; comparing it after the click alone could not show that order.
    rig.dialogs.expectMessageBox(nullptr, [&] { writtenWhenFertig = readFile(path) == rig.sim->nvm(); });
    // Must exist before the click, because the lock is set and lifted again within the operation.
    // What it recorded is checked afterwards.
    EnabledRecorder lock(lockable(rig));
    // Moves the user's data folder into the temporary one, so that the proposed path can be
    // predicted. It has to be set before the click, as the name is proposed during it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    rig.click("btnBackup");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(rig.dialogs.seen(),
             QStringList{QStringLiteral("QMessageBox: Fertig! Die Sicherung liegt in %1, ihr Datensatz daneben.").arg(path)});
    QVERIFY(writtenWhenFertig);
    // Exactly one file was asked for, and for saving: true stands for saving, false for opening.
    QCOMPARE(rig.fileRequests, QList<bool>{true});
    // Offered as the command line names it, in the user's backup folder.
    QVERIFY2(QRegularExpression(QStringLiteral("^%1/Brennholt/backups/E1A2B3C4-\\d{8}-\\d{6}\\.zwb$")
                                    .arg(QRegularExpression::escape(dir.filePath(QStringLiteral("data")))))
                 .match(rig.proposedFile)
                 .hasMatch(),
             qPrintable(rig.proposedFile));
    qunsetenv("XDG_DATA_HOME");
    QVERIFY(lock.allDisabledAtOnce());
    QCOMPARE(readFile(path), rig.sim->nvm());
    const int size = int(rig.sim->nvm().size());
    // One arg() call fills both places marked %1, so the label has to show the full size twice, as
    // in 1000/1000 for a memory of 1000 bytes.
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("%1/%1").arg(size));
    QCOMPARE(rig.get<QProgressBar>("pbBackupRestoreProgress")->value(), size);
    // Still connected: everything is back, the upgrade buttons for LAN only.
    const bool lan = transport == QLatin1String("tcp");
    // The type selector stays locked while connected.
    for (QWidget *w : lockable(rig)) {
        const bool upgrade = w == rig.button("btnSearch") || w == rig.button("btnInstall");
        const bool selector = w == rig.combo("cboType");
        // Over tcp everything but the selector is enabled again. Over the other transport the
        // search and install buttons stay disabled too.
        QVERIFY2(w->isEnabled() == (!selector && (lan || !upgrade)), qPrintable(w->objectName()));
    }
    QCOMPARE(rig.window->connectionTag(), 1);
}

// While a backup runs, the user cannot switch LAN to USB and back (which
// would send its requests elsewhere), and the search timer starts no search:
// that comes once the operation is over.
void TestMaintenanceWindow::operationHoldsTheTypeAndTheSearch()
{
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    rig.chooseFile(path);
    QComboBox *type = rig.combo("cboType");
    // Created after the connect, which had already locked the selector. An empty list of changes
    // therefore means that the lock was never opened during the backup.
    EnabledRecorder lock({type});
    QSignalSpy typeChanges(type, &QComboBox::currentIndexChanged);
    QTimer *search = rig.discoverTimer();
    bool tried = false;
    int firedWhileBusy = 0;
    // Adds one for each timeout that falls into the operation and nothing for later ones.
    connect(search, &QTimer::timeout, this, [&] { firedWhileBusy += rig.window->isBusy(); });
    connect(rig.sim.get(), &Controller::frameReceived, this, [&] {
        // Acts on the first frame received while the window is busy; tried keeps later frames from
        // repeating it.
        if (!rig.window->isBusy() || tried)
            return;
        tried = true;
        // Down to USB and up to LAN again, as a person would with the keyboard.
        type->setFocus();
        // If the keys did work, the selector would go to USB and back and end where it began. The
        // final index would look right, which is why the index changes are counted as well.
        QTest::keyClick(type, Qt::Key_Down);
        QTest::keyClick(type, Qt::Key_Up);
        search->start(0); // due on every pass of the event loop
    });
    rig.dialogs.expectMessageBox();
    // Once the operation is over the search runs.
    rig.dialogs.expect<TfrmSearch>([](TfrmSearch *dialog) { dialog->close(); });
    rig.click("btnBackup");
    // The search may open only after the click has returned, so this waits for it instead of
    // checking at once.
    QTRY_VERIFY(rig.dialogs.settled());
    QCOMPARE(rig.dialogs.seen().size(), 2);
    QVERIFY(rig.dialogs.seen().constFirst().startsWith(QStringLiteral("QMessageBox: Fertig!")));
    QCOMPARE(rig.dialogs.seen().constLast(), QStringLiteral("TfrmSearch"));
    QVERIFY(tried);
    // Shows that the timer really came due during the backup. Without this, a timer that never
    // fired would pass for a search held back.
    QVERIFY(firedWhileBusy > 0);
    // Locked since the connect, and still: the connection keeps its type.
    QCOMPARE(lock.changes(), QStringList());
    QVERIFY(!type->isEnabled());
    QCOMPARE(typeChanges.count(), 0);
    QCOMPARE(type->currentIndex(), LanItem);
    QCOMPARE(rig.window->link().selected(), TransportKind::Lan);
    QCOMPARE(readFile(path), rig.sim->nvm());
}

// Both failures hit the twentieth read, when part of the memory has already arrived. The refused
// chunk leaves the connection standing and the dropped one does not. PORT is replaced in the test,
// since the port is known only once the simulator runs.
void TestMaintenanceWindow::backupFailure_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("connectedAfter");
    QTest::newRow("refused chunk") << "status:func=0x2E,sub=1,nth=20,status=0x01" << "Unexpected Backup-Read response"
                                   << true;
    // The address and that nothing was written, not a bare "Connection lost".
    QTest::newRow("connection dropped") << "close-mid-frame:func=0x2E,sub=1,nth=20"
                                        << "Connection to 127.0.0.1:PORT lost during the backup: nothing was written"
                                        << false;
}

// After a failed backup the buttons follow the connection: a dropped one
// leaves nothing enabled that needs the controller.
void TestMaintenanceWindow::backupFailure()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(bool, connectedAfter);
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    // Added after the connect, so that connecting itself is not disturbed.
    rig.sim->addFailure(Failure::parse(failure));
    QTemporaryDir dir;
    rig.chooseFile(dir.filePath(QStringLiteral("backup.zwb")));
    QString box;
    rig.dialogs.expectMessageBox(&box);
    EnabledRecorder lock(lockable(rig));
    rig.click("btnBackup");
    QVERIFY(rig.dialogs.settled());
    // replace() changes the string it is called on, so it works on a copy of the message.
    QCOMPARE(box, QString(message).replace(QLatin1String("PORT"), QString::number(rig.sim->tcpPort())));
    QVERIFY(lock.allDisabledAtOnce());
    // Hidden files count too: a partly written temporary file must not stay behind.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(rig.button("btnConnect")->isEnabled());
    // The selector and the firmware buttons follow the connection.
    QCOMPARE(rig.combo("cboType")->isEnabled(), !connectedAfter);
    QCOMPARE(rig.button("btnSearch")->isEnabled(), connectedAfter);
    QCOMPARE(rig.button("btnInstall")->isEnabled(), connectedAfter);
    for (const char *b : NeedAController)
        QCOMPARE(rig.button(b)->isEnabled(), connectedAfter);
}

// Also serves unsupportedControllerIsToldBeforeTheChoice, which reads the button and ignores the
// save column.
void TestMaintenanceWindow::cancelledChoiceSendsNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("save");
    QTest::newRow("backup") << "btnBackup" << true;
    QTest::newRow("restore") << "btnRestore" << false;
}

void TestMaintenanceWindow::cancelledChoiceSendsNothing()
{
    QFETCH(QString, button);
    QFETCH(bool, save);
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    // Drops the frames of the connect, so the transcript starts with whatever the click sends.
    rig.sim->clearTranscript();
    rig.button("btnSearch")->setEnabled(false); // a state of our own: cancelling must not touch it
    // An empty path stands for a file dialog that was cancelled.
    rig.chooseFile(QString());
    rig.click(button.toLatin1().constData());
    QCOMPARE(rig.fileRequests, QList<bool>{save});
    // The probe marks the end of what was sent. It is the only frame in the list, so the click
    // itself sent nothing.
    QCOMPARE(framesUpToAProbe(rig), QStringList{Probe});
    QVERIFY(!rig.button("btnSearch")->isEnabled());
    QVERIFY(rig.button("btnConnect")->isEnabled());
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("(0/0)"));
}

void TestMaintenanceWindow::unsupportedControllerIsToldBeforeTheChoice_data()
{
    cancelledChoiceSendsNothing_data();
}

// The user must not pick a file for an operation that cannot run. The order shows in the empty
// list of file requests, and the single probe shows that the controller was not asked either.
void TestMaintenanceWindow::unsupportedControllerIsToldBeforeTheChoice()
{
    QFETCH(QString, button);
    SimRig rig(QStringLiteral("tcp"), Profile::builtin(QStringLiteral("no-2e")));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    QString box;
    rig.dialogs.expectMessageBox(&box);
    rig.click(button.toLatin1().constData());
    QCOMPARE(box, QStringLiteral("Backup/Restore is not supported!\r\nA firmware upgrade might be required."));
    QVERIFY(rig.fileRequests.isEmpty());
    QCOMPARE(framesUpToAProbe(rig), QStringList{Probe});
}

// A connection lost in the middle of the writes: the message names the
// address, what the controller now holds and what to do.
void TestMaintenanceWindow::restoreLostSaysWhatTheControllerHolds()
{
    SimRig rig(QStringLiteral("tcp"), memoryProfile(1000));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    // The image is as large as the memory. With another size the restore would be refused before
    // its first write, and the failure below would never be reached.
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("backup.zwb")), Profile::pattern(1000, 42)));
    rig.sim->addFailure(Failure::parse(QStringLiteral("close-mid-frame:func=0x2E,sub=2,nth=5")));
    QString box;
    rig.dialogs.expectQuestion(QMessageBox::Yes);
    rig.dialogs.expectMessageBox(&box);
    rig.click("btnRestore");
    QVERIFY(rig.dialogs.settled());
    // Four chunks of 40 bytes were confirmed before the fifth was lost.
    QCOMPARE(box, QStringLiteral("Connection to 127.0.0.1:%1 lost during the restore: the controller was reset to "
                                 "factory defaults and holds only 160 of 1000 bytes of the backup. Connect again and "
                                 "restore the backup once more")
                      .arg(rig.sim->tcpPort()));
    QCOMPARE(rig.window->connectionTag(), 0);
}

// Both ways must write the same memory and end disconnected. They differ in whether the memory is
// read back, which shows in the progress label and in the log.
void TestMaintenanceWindow::restore_data()
{
    QTest::addColumn<bool>("verify");
    QTest::newRow("read back") << true;
    QTest::newRow("\"Verify restore\" off") << false;
}

void TestMaintenanceWindow::restore()
{
    QFETCH(bool, verify);
    SimRig rig(QStringLiteral("pty"), memoryProfile(1000));
    QVERIFY(rig.connect());
    // The option sits in the debug window, not in the main one, and has to be set before the
    // click.
    child<QCheckBox>(rig.window->debugConsole(), "chkVerifyRestore")->setChecked(verify);
    QTemporaryDir dir;
    const QByteArray image = Profile::pattern(1000, 42);
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("backup.zwb")), image));
    // Neither 0 nor 1, so a callback that never ran cannot be taken for a disconnected window.
    int tagWhenFertig = -1;
    QString progressWhenFertig;
    QString box;
    // What the label shows while the controller is asked for the first chunk back.
    QString progressWhileReading;
    bool written = false; // the verdict's reads come before the writes
    // Byte 3 of a frame is the function and byte 4 the operation, as in 01 07 00 2E 01 for a read;
    // the size test keeps both within the frame. The function is cast to quint8 because char may
    // be signed.
    connect(rig.sim.get(), &Controller::frameReceived, this, [&](const QByteArray &frame) {
        if (frame.size() > 4 && quint8(frame[3]) == func::NvmBackupRestore && frame[4] == char(nvm::OpWrite))
            written = true;
        // Keeps the label as it was at the first read after a write. Once it is set, later reads
        // do not replace it, and without verification it stays a null string.
        if (written && progressWhileReading.isEmpty() && frame.size() > 4 && quint8(frame[3]) == func::NvmBackupRestore &&
            frame[4] == char(nvm::OpRead))
            progressWhileReading = rig.label("lblBackupRestoreProgress");
    });
    rig.dialogs.expectQuestion(QMessageBox::Yes);
    rig.dialogs.expectMessageBox(&box, [&] {
        tagWhenFertig = rig.window->connectionTag();
        progressWhenFertig = rig.label("lblBackupRestoreProgress");
    });
    EnabledRecorder lock(lockable(rig));
    rig.click("btnRestore");
    QVERIFY2(box.startsWith(QStringLiteral("Fertig!")) && box.contains(QStringLiteral("\u201EVerbinden\u201C")),
             qPrintable(box));
    QCOMPARE(rig.fileRequests, QList<bool>{false});
    QVERIFY(lock.allDisabledAtOnce());
    QCOMPARE(rig.sim->nvm(), image);
    QCOMPARE(progressWhileReading, verify ? QStringLiteral("Prüfe... 0/1000") : QString());
    QCOMPARE(rig.log().contains(QStringLiteral("*** Verified 1000 bytes")), verify);
    // Disconnected before "Fertig!" shows; connect again to see the controller.
    QCOMPARE(tagWhenFertig, 0);
    QCOMPARE(progressWhenFertig, QStringLiteral("(0/0)"));
    // This is the restart request: length 03, type 00, function 08. Its checksum is FF combined by
    // exclusive or with these three bytes, which gives F4.
    QVERIFY(rig.log().contains(QStringLiteral(">>> TX: 01 03 00 08 F4 ")));
    QVERIFY(rig.button("btnConnect")->isEnabled());
    for (const char *b : NeedAController)
        QVERIFY2(!rig.button(b)->isEnabled(), b);
}

// An empty failure means that none is set. In the other row the answer to function 0x42 never
// comes, so the reset runs into its timeout.
void TestMaintenanceWindow::reset_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "" << "Fertig!";
    QTest::newRow("no callback") << "no-answer:func=0x42" << "Waiting for response timed out";
}

// Success and timeout leave opposite states. A reset that worked ends disconnected with the
// selector free, while one that timed out stays connected with the selector locked.
void TestMaintenanceWindow::reset()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    if (!failure.isEmpty())
        rig.sim->addFailure(Failure::parse(failure));
    QString box;
    rig.dialogs.expectQuestion(QMessageBox::Yes);
    rig.dialogs.expectMessageBox(&box);
    EnabledRecorder lock(lockable(rig));
    rig.click("btnReset");
    // Compares the start only, because the success message goes on after its first word.
    QVERIFY2(box.startsWith(message), qPrintable(box));
    QVERIFY(lock.allDisabledAtOnce());
    const bool ok = failure.isEmpty();
    QCOMPARE(rig.log().contains(QStringLiteral(">>> TX: 01 03 00 08 F4 ")), ok);
    QCOMPARE(rig.window->connectionTag(), ok ? 0 : 1);
    // After the timeout the request stands in the list once, so it was not repeated. In 01 04 00
    // 42 42 FB the two 42 bytes cancel out in the checksum, and FF with 04 leaves FB.
    if (!ok)
        QCOMPARE(framesUpToAProbe(rig), (QStringList{"01 04 00 42 42 FB", Probe}));
    // Unlocked on both ways out; a disconnect then disables what needs a controller.
    QVERIFY(rig.button("btnConnect")->isEnabled());
    QCOMPARE(rig.button("btnSearch")->isEnabled(), !ok);
    QCOMPARE(rig.button("btnInstall")->isEnabled(), !ok);
    QCOMPARE(rig.combo("cboType")->isEnabled(), ok);
    for (const char *b : NeedAController)
        QCOMPARE(rig.button(b)->isEnabled(), !ok);
}

// Two transports and two operations give four rows.
void TestMaintenanceWindow::strayByteDuringTheRestart_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("button");
    for (const char *t : {"tcp", "pty"}) {
        QTest::addRow("%s restore", t) << t << "btnRestore";
        QTest::addRow("%s reset", t) << t << "btnReset";
    }
}

// A byte the controller sends while it restarts disconnects the window; the
// operation still ends as it should, disconnected, and never connects again.
void TestMaintenanceWindow::strayByteDuringTheRestart()
{
    QFETCH(QString, transport);
    QFETCH(QString, button);
    Timing timing = Timing::fast();
    timing.restartShortMs = 1000; // the byte surely arrives within the pause
    SimRig rig(transport, memoryProfile(200), timing);
    QVERIFY(rig.connect());
    // Created after the rig has connected, so its count covers new connections alone and has to
    // remain 0.
    QSignalSpy connections(rig.sim.get(), &Controller::hostConnected);
    QTemporaryDir dir;
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("backup.zwb")), Profile::pattern(200, 9)));
    // Sends the byte as soon as the restart begins, which puts it into the pause set above.
    connect(rig.sim.get(), &Controller::restartBegan, this, [&] { writeFromController(*rig.sim, "\x7F"); });
    int tagWhenFertig = -1;
    QString box;
    rig.dialogs.expectQuestion(QMessageBox::Yes);
    rig.dialogs.expectMessageBox(&box, [&] { tagWhenFertig = rig.window->connectionTag(); });
    rig.click(button.toLatin1().constData());
    QVERIFY2(box.startsWith(QStringLiteral("Fertig!")), qPrintable(box));
    QVERIFY(rig.log().contains(QStringLiteral("Unexpected byte: 7F")));
    QCOMPARE(tagWhenFertig, 0);
    QCOMPARE(rig.window->connectionTag(), 0);
    // Asks the link itself about both transports, beyond the tag that the window shows.
    QVERIFY(!rig.window->link().isOpen(TransportKind::Lan) && !rig.window->link().isOpen(TransportKind::Usb));
    QCOMPARE(connections.count(), 0);
    // Nothing was sent after the restart request: no connect sequence.
    QCOMPARE(rig.sim->transcript().last(), BuildFrame(func::SoftReset));
    // The same fact from the window's side: the last frame it logged as sent is the restart
    // request, which the simulator also has as the last one received.
    QCOMPARE(rig.log().filter(QStringLiteral(">>> TX: ")).last(), QStringLiteral(">>> TX: 01 03 00 08 F4 "));
    QVERIFY(rig.button("btnConnect")->isEnabled());
    for (const char *b : NeedAController)
        QVERIFY2(!rig.button(b)->isEnabled(), b);
}

// Each button is tried with both answers, giving four rows.
void TestMaintenanceWindow::wipingAsksFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("yes");
    for (const char *b : {"btnRestore", "btnReset"}) {
        QTest::addRow("%s, Nein", b) << b << false;
        QTest::addRow("%s, Ja", b) << b << true;
    }
}

// Reset and Restore wipe the network: they ask first, in German, naming the
// network that is lost (and the file), with Nein the default; Nein sends nothing.
void TestMaintenanceWindow::wipingAsksFirst()
{
    QFETCH(QString, button);
    QFETCH(bool, yes);
    SimRig rig(QStringLiteral("tcp"), memoryProfile(200));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    // Decides whether the question has to name a file. The path is set for a reset as well, and
    // there it must not appear in the text.
    const bool restore = button == QLatin1String("btnRestore");
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("backup.zwb")), Profile::pattern(200, 5));
    rig.chooseFile(path);
    QString question;
    QStringList buttons;
    // Records the text and the buttons on both ways, so the wording is checked whatever the answer
    // is.
    rig.dialogs.expectQuestion(yes ? QMessageBox::Yes : QMessageBox::No, &question, &buttons);
    // Only after Ja does a closing message follow. After Nein an unexpected one would show up in
    // the checks on the dialogs.
    if (yes)
        rig.dialogs.expectMessageBox();
    rig.click(button.toLatin1().constData());
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(buttons, (QStringList{"&Nein", "Erst sichern", "&Ja"}));
    QVERIFY2(question.contains(QStringLiteral("HomeID E1A2B3C4, Anzahl Nodes: 1")), qPrintable(question));
    QCOMPARE(question.contains(path), restore);
    if (yes) {
        QCOMPARE(rig.window->connectionTag(), 0);
        // Looks for the request in the transcript instead of comparing the whole list, because a
        // restore sends many other frames around it.
        QVERIFY(rig.sim->transcript().contains(BuildFrame(func::SetDefault, QByteArray(1, char(0x42)))));
    } else {
        // A refused restore has still asked for the size and read a little memory; those frames
        // are removed, and nothing but the probe may remain.
        QCOMPARE(withoutSizeQuery(framesUpToAProbe(rig)), QStringList{Probe});
        QCOMPARE(rig.window->connectionTag(), 1);
        QVERIFY(rig.button(button.toLatin1().constData())->isEnabled());
    }
}

// An unchanged backup raises no question about its record, so there is no row that answers it with
// Ja.
void TestMaintenanceWindow::restoreReadsTheRecord_data()
{
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("anyway");
    QTest::newRow("the question names the backup's network") << false << false;
    QTest::newRow("a changed backup: Nein, nothing sent") << true << false;
    QTest::newRow("a changed backup: restored anyway") << true << true;
}

// A backup of another network, with its record: the question says where it
// came from; once changed, it is refused before anything is asked or sent.
void TestMaintenanceWindow::restoreReadsTheRecord()
{
    QFETCH(bool, changed);
    QFETCH(bool, anyway);
    SimRig rig(QStringLiteral("tcp"), memoryProfile(200));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    QByteArray image = Profile::pattern(200, 5);
    // Another home ID than the E1A2B3C4 of the simulated controller, so that the question has a
    // reason to speak of another network.
    QJsonObject controller;
    controller.insert(QLatin1String("homeId"), QStringLiteral("00C0FFEE"));
    controller.insert(QLatin1String("nodeCount"), 3);
    controller.insert(QLatin1String("firmwareVersion"), QStringLiteral("5.23"));
    const BackupRecord record = MakeRecord(image, controller, QStringLiteral("lan"), QStringLiteral("10.0.0.2:5000"),
                                           QDateTime(QDate(2026, 12, 1), QTime(8, 15), Qt::UTC));
    WriteBackupWithRecord(path, image, RecordJson(record), false);
    if (changed) {
        // Flips one bit in the eighth byte. The size stays at 200, so the digest alone can notice
        // it. The record is left as it was written.
        image[7] = char(image[7] ^ 0x10);
        writeFile(path, image);
    }
    rig.chooseFile(path);
    QString text;
    QStringList buttons;
    // A changed backup is asked about first, and its question offers no backup beforehand, just
    // Nein and Ja.
    if (changed)
        rig.dialogs.expectQuestion(anyway ? QMessageBox::Yes : QMessageBox::No, &text, &buttons);
    else
        rig.dialogs.expectQuestion(QMessageBox::No, &text);
    // Ja to the first question does not replace the usual one about wiping the network. That one
    // comes second, and the closing message third.
    if (anyway) {
        rig.dialogs.expectQuestion(QMessageBox::Yes);
        rig.dialogs.expectMessageBox();
    }
    rig.click("btnRestore");
    QVERIFY(rig.dialogs.settled());
    if (anyway) {
        QCOMPARE(rig.sim->nvm(), image);
        // The checks below expect a controller that is still connected and untouched, which no
        // longer holds after a restore.
        return;
    }
    if (changed) {
        QVERIFY2(text.startsWith(QStringLiteral("Die Sicherung %1 passt nicht mehr zu ihrem Datensatz").arg(path)),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("Trotzdem wiederherstellen?")), qPrintable(text));
        QCOMPARE(buttons, (QStringList{"&Nein", "&Ja"}));
    } else {
        // The values come from the record: 3 nodes, firmware 5.23 and the time in UTC without
        // seconds.
        QVERIFY2(text.contains(QStringLiteral("Die Sicherung stammt von HomeID 00C0FFEE (Anzahl Nodes: 3, Firmware "
                                              "5.23), gelesen am 2026-12-01 08:15 UTC.")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("anderen Netz")), qPrintable(text));
    }
    QCOMPARE(withoutSizeQuery(framesUpToAProbe(rig)), QStringList{Probe});
    QCOMPARE(rig.window->connectionTag(), 1);
}

void TestMaintenanceWindow::closeDuringARestore_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("Nein: it finishes") << false;
    QTest::newRow("Ja: it stops, and says what it left") << true;
}

// Closing the window while a restore writes asks first; Nein lets it finish,
// Ja stops it and says that the controller was reset and partly written.
void TestMaintenanceWindow::closeDuringARestore()
{
    QFETCH(bool, stop);
    SimRig rig(QStringLiteral("tcp"), memoryProfile(1000));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QByteArray image = Profile::pattern(1000, 42);
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("backup.zwb")), image));
    QSignalSpy closed(rig.window.get(), &TfrmMain::closed);
    int writes = 0;
    connect(rig.sim.get(), &Controller::frameReceived, this, [&](const QByteArray &frame) {
        // The counter stands last in the condition, so it rises for writes only. Comparing with 5
        // closes the window once, on the fifth write, when the memory has already been reset and
        // partly filled.
        if (frame.size() > 4 && quint8(frame[3]) == func::NvmBackupRestore && frame[4] == char(nvm::OpWrite) &&
            ++writes == 5)
            rig.window->close();
    });
    QString question;
    QString box;
    // Answers come in the order of the questions: the first belongs to the restore and the second
    // to closing the window.
    rig.dialogs.expectQuestion(QMessageBox::Yes);
    rig.dialogs.expectQuestion(stop ? QMessageBox::Yes : QMessageBox::No, &question);
    rig.dialogs.expectMessageBox(&box);
    rig.click("btnRestore");
    QVERIFY(rig.dialogs.settled());
    QVERIFY2(question.contains(QStringLiteral("Werkseinstellungen zurückgesetzt und nur teilweise wiederhergestellt")),
             qPrintable(question));
    if (stop) {
        QVERIFY2(box.startsWith(QStringLiteral("Restore stopped: the controller was reset to factory defaults and "
                                               "only ")),
                 qPrintable(box));
        // The number of bytes is left open, since the test does not fix the chunk at which the
        // stop takes effect.
        QVERIFY(box.endsWith(QStringLiteral(" of 1000 bytes were written back")));
        QVERIFY(rig.sim->nvm() != image);
        // The program ends once the operation is over.
        QCOMPARE(closed.count(), 1);
        QVERIFY(!rig.window->isVisible());
    } else {
        QVERIFY2(box.startsWith(QStringLiteral("Fertig!")), qPrintable(box));
        QCOMPARE(rig.sim->nvm(), image);
        // Nein withdraws the close for good: the window is still open after the restore has
        // finished.
        QCOMPARE(closed.count(), 0);
        QVERIFY(rig.window->isVisible());
    }
}

// The size is asked first: a file that cannot fit needs no frightening question.
void TestMaintenanceWindow::wrongSizeIsRefusedBeforeTheQuestion()
{
    SimRig rig(QStringLiteral("tcp"), memoryProfile(200));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    // Half the size of the controller's memory, so it can be refused by comparing 100 with 200
    // without looking at the content.
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("small.zwb")), Profile::pattern(100, 5)));
    const QByteArray before = rig.sim->nvm();
    rig.sim->clearTranscript();
    QString text;
    // No question is expected here, so one that appeared after all would not be covered by the
    // prepared answers.
    rig.dialogs.expectMessageBox(&text);
    rig.click("btnRestore");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(text, QStringLiteral("The backup holds 100 bytes, but the controller's memory holds 200 bytes. "
                                  "Nothing was changed."));
    QCOMPARE(withoutSizeQuery(framesUpToAProbe(rig)), QStringList{Probe});
    QCOMPARE(rig.sim->nvm(), before);
    QCOMPARE(rig.window->connectionTag(), 1);
}

void TestMaintenanceWindow::backupFirst_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("restore") << "btnRestore";
    QTest::newRow("reset") << "btnReset";
}

// "Erst sichern": the memory as it was goes into the user's backup folder,
// with its record, and the operation goes on; its message names the backup.
void TestMaintenanceWindow::backupFirst()
{
    QFETCH(QString, button);
    SimRig rig(QStringLiteral("tcp"), memoryProfile(200));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    // Clears the variable on each way out, since a failed check returns from the middle of the
    // test and later tests must not inherit the folder.
    const auto restoreEnv = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    // Taken before the click, because the operation overwrites or erases this memory.
    const QByteArray before = rig.sim->nvm();
    const QByteArray image = Profile::pattern(200, 9);
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("other.zwb")), image));
    QString done;
    // Save is the answer behind "Erst sichern". No second question follows: the operation goes on
    // by itself until the closing message.
    rig.dialogs.expectQuestion(QMessageBox::Save);
    rig.dialogs.expectMessageBox(&done);
    rig.click(button.toLatin1().constData());
    QVERIFY(rig.dialogs.settled());
    const QDir backups(dir.filePath(QStringLiteral("data/Brennholt/backups")));
    // The names begin with the controller's home ID, and exactly one such backup must have been
    // made.
    const QStringList taken = backups.entryList({QStringLiteral("E1A2B3C4-*.zwb")}, QDir::Files);
    QVERIFY2(taken.size() == 1, qPrintable(done));
    const QString path = backups.filePath(taken.first());
    QCOMPARE(readFile(path), before);
    QCOMPARE(CheckRecord(path).state, RecordState::Matches);
    // The message has to give the full path, for after the reset or restore this file is what is
    // left of the former network.
    QVERIFY2(done.startsWith(QStringLiteral("Fertig!")) && done.contains(path), qPrintable(done));
    QCOMPARE(rig.window->connectionTag(), 0);
    if (button == QLatin1String("btnRestore"))
        QCOMPARE(rig.sim->nvm(), image);
    else
        QVERIFY(rig.sim->transcript().contains(BuildFrame(func::SetDefault, QByteArray(1, char(0x42)))));
}

void TestMaintenanceWindow::anotherLayoutIsConverted_data()
{
    QTest::addColumn<bool>("convert");
    QTest::newRow("Umwandeln und zurückspielen") << true;
    QTest::newRow("Nein") << false;
}

// A backup in another layout than the controller's: the question says so and
// offers the conversion, default "Nein"; converted, the controller comes back
// as the backup's network.
void TestMaintenanceWindow::anotherLayoutIsConverted()
{
    QFETCH(bool, convert);
    // The home ID differs from the one in the backup, so it shows afterwards which of the two
    // networks the memory holds.
    SimRig rig(QStringLiteral("tcp"), Profile::parse("home-id = 0BADCAFE\n"));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    const auto restoreEnv = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    // The smallest network with something to carry over: two nodes that list each other. Its home
    // ID and its node count are looked for again after the conversion.
    NetworkSummary network;
    network.homeId = 0xD7E5A913;
    network.nodeId = 1;
    network.sucNodeId = 1;
    network.nodes = {NetworkNode{1, true, false, 0x02, 0x01, {2}}, NetworkNode{2, true, true, 0x10, 0x01, {1}}};
    // Written in the 6.7x layout while the controller uses 6.8x, so the image cannot be put back
    // as it is.
    const QByteArray image = WriteNetworkImage(network, Nvm500Layout::Static67x, 16384);
    rig.chooseFile(writeFile(dir.filePath(QStringLiteral("old.zwb")), image));
    QString text;
    QStringList buttons;
    QString done;
    // Apply stands for the conversion. After Nein no further dialog is expected.
    rig.dialogs.expectQuestion(convert ? QMessageBox::Apply : QMessageBox::No, &text, &buttons);
    if (convert)
        rig.dialogs.expectMessageBox(&done);
    rig.click("btnRestore");
    QVERIFY(rig.dialogs.settled());
    QVERIFY2(text.contains(QStringLiteral("Die Sicherung ist der Speicher eines statischen Controllers im Format des SDK "
                                          "6.7x; die Firmware dieses Controllers (Z-Wave 6.07) schreibt das Format des SDK "
                                          "6.8x (statischer Controller).")),
             qPrintable(text));
    // There is no plain Ja: such a backup is converted or not restored at all.
    QCOMPARE(buttons, (QStringList{"&Nein", "Umwandeln und zurückspielen"}));
    // Reads the network out of the simulator's memory instead of relying on the messages. The
    // layout is 6.8x in both rows, being untouched after Nein and written by the conversion
    // otherwise; the home ID makes the difference.
    const NetworkRead after = ReadNetwork(rig.sim->nvm());
    QVERIFY(after.network);
    QCOMPARE(after.network->layout, QStringLiteral("static-6.8x"));
    if (!convert) {
        QCOMPARE(HomeIdText(after.network->homeId), QStringLiteral("0BADCAFE"));
        // Without a set-default request the old network has not been erased on the way to the
        // refusal.
        QVERIFY(!rig.sim->transcript().contains(BuildFrame(func::SetDefault, QByteArray(1, char(0x42)))));
        return;
    }
    QCOMPARE(HomeIdText(after.network->homeId), QStringLiteral("D7E5A913"));
    QVERIFY2(done.startsWith(QStringLiteral("Der Controller meldet jetzt das Netz D7E5A913 mit 2 Nodes, wie die Sicherung "
                                            "es enthält.")),
             qPrintable(done));
}

// "Abbrechen" during a backup: it ends at the next chunk, writes nothing,
// says so, and the controller stays connected.
void TestMaintenanceWindow::backupCanBeStopped()
{
    SimRig rig(QStringLiteral("tcp"), memoryProfile(1000));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stopped.zwb"));
    rig.chooseFile(path);
    QPushButton *cancel = rig.button("btnCancelBackup");
    QVERIFY(!cancel->isVisible());
    int reads = 0;
    bool shownWhileRunning = false;
    connect(rig.sim.get(), &Controller::frameReceived, this, [&](const QByteArray &frame) {
        // Counts reads and acts on the third, when the backup is under way and far from its end.
        // The button's state is taken before the click, which may change it.
        if (frame.size() > 4 && quint8(frame[3]) == func::NvmBackupRestore && frame[4] == char(nvm::OpRead) &&
            ++reads == 3) {
            shownWhileRunning = cancel->isVisible() && cancel->isEnabled();
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    });
    QString said;
    rig.dialogs.expectMessageBox(&said);
    rig.click("btnBackup");
    QVERIFY(rig.dialogs.settled());
    QCOMPARE(said, QStringLiteral("Backup abgebrochen: es wurde nichts geschrieben."));
    QVERIFY(shownWhileRunning);
    // A complete backup takes at least 1000 / MaxChunk reads, so a lower count proves that it
    // ended early instead of running on unseen.
    QVERIFY(reads < 1000 / MaxChunk);
    QVERIFY(!QFile::exists(path));
    // The record would lie beside the image under the same name with .json added, and it must not
    // be there either.
    QVERIFY(!QFile::exists(path + QStringLiteral(".json")));
    QVERIFY(!cancel->isVisible());
    // The progress goes back to its resting text instead of keeping the last count.
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("(0/0)"));
    QCOMPARE(rig.window->connectionTag(), 1);
    for (const char *b : NeedAController)
        QVERIFY2(rig.button(b)->isEnabled(), b);
    // The controller answers as before.
    QCOMPARE(framesUpToAProbe(rig).constLast(), Probe);
}

// Supplies main() for this test program. The moc output follows the class because the class is
// declared in this source file.
QTEST_MAIN(TestMaintenanceWindow)
#include "tst_maintenancewindow.moc"
