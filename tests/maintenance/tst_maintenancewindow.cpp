#include "failure.h"
#include "link/frame.h"
#include "windowrig.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;
using namespace testsupport;

namespace {

const char *const SixButtons[] = {"btnConnect", "btnBackup", "btnRestore", "btnReset", "btnSearch", "btnInstall"};

// Answers the next file dialog with path (or cancels it when path is empty),
// then records the text of the message box that follows.
void answerFileDialog(const QString &path, QString *boxText, QString *dialogName = nullptr)
{
    whenModalShows([=](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        if (!dialog)
            return;
        if (dialogName)
            *dialogName = dialog->objectName();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        closeNextMessageBox(boxText);
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Records whether the six buttons were all disabled at some point while an operation ran.
struct LockWatch {
    QTimer timer;
    bool locked = false;
    explicit LockWatch(SimRig &rig)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, &rig] {
            bool all = true;
            for (const char *b : SixButtons)
                all = all && !rig.button(b)->isEnabled();
            locked = locked || all;
        });
        timer.start(2);
    }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMaintenanceWindow : public QObject {
    Q_OBJECT
private slots:
    void backup_data();
    void backup();
    void backupFailureLeavesNoFile();
    void cancelledDialogsSendNothing_data();
    void cancelledDialogsSendNothing();
    void unsupportedControllerIsToldBeforeTheDialog_data();
    void unsupportedControllerIsToldBeforeTheDialog();
    void restore();
    void reset_data();
    void reset();
};

void TestMaintenanceWindow::backup_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp");
    QTest::newRow("pty") << QStringLiteral("pty");
}

void TestMaintenanceWindow::backup()
{
    QFETCH(QString, transport);
    SimRig rig(transport);
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nightly")); // the extension is added
    QString box;
    QString dialogName;
    answerFileDialog(path, &box, &dialogName);
    LockWatch watch(rig);
    rig.click("btnBackup");
    QCOMPARE(dialogName, QStringLiteral("SaveDialog"));
    QCOMPARE(box, QStringLiteral("Fertig!"));
    QVERIFY(watch.locked);
    QCOMPARE(readFile(path + QStringLiteral(".zwb")), rig.sim->nvm());
    const int size = int(rig.sim->nvm().size());
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("%1/%1").arg(size));
    QCOMPARE(rig.get<QProgressBar>("pbBackupRestoreProgress")->value(), size);
    for (const char *b : SixButtons)
        QVERIFY2(rig.button(b)->isEnabled(), b);
    QCOMPARE(rig.window->connectionTag(), 1);
}

void TestMaintenanceWindow::backupFailureLeavesNoFile()
{
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    rig.sim->addFailure(Failure::parse(QStringLiteral("close-mid-frame:func=0x2E,sub=1,nth=20")));
    QTemporaryDir dir;
    QString box;
    answerFileDialog(dir.filePath(QStringLiteral("backup.zwb")), &box);
    rig.click("btnBackup");
    QVERIFY(!box.isEmpty());
    QVERIFY(box != QLatin1String("Fertig!"));
    QVERIFY(rig.log().contains(QStringLiteral("*** Abort!")));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    for (const char *b : SixButtons)
        QVERIFY2(rig.button(b)->isEnabled(), b);
}

void TestMaintenanceWindow::cancelledDialogsSendNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("backup") << "btnBackup" << "SaveDialog";
    QTest::newRow("restore") << "btnRestore" << "OpenDialog";
}

void TestMaintenanceWindow::cancelledDialogsSendNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    SimRig rig(QStringLiteral("tcp"));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    rig.button("btnSearch")->setEnabled(false); // a state of our own: cancelling must not touch it
    QString box;
    QString shownDialog;
    answerFileDialog({}, &box, &shownDialog);
    rig.click(button.toLatin1().constData());
    QCOMPARE(shownDialog, dialog);
    QTest::qWait(50);
    QVERIFY(rig.sim->transcript().isEmpty());
    QVERIFY(!rig.button("btnSearch")->isEnabled());
    QVERIFY(rig.button("btnConnect")->isEnabled());
    QCOMPARE(rig.label("lblBackupRestoreProgress"), QStringLiteral("(0/0)"));
}

void TestMaintenanceWindow::unsupportedControllerIsToldBeforeTheDialog_data()
{
    cancelledDialogsSendNothing_data();
}

void TestMaintenanceWindow::unsupportedControllerIsToldBeforeTheDialog()
{
    QFETCH(QString, button);
    SimRig rig(QStringLiteral("tcp"), Profile::builtin(QStringLiteral("no-2e")));
    QVERIFY(rig.connect());
    rig.sim->clearTranscript();
    QString box;
    closeNextMessageBox(&box);
    rig.click(button.toLatin1().constData());
    QCOMPARE(box, QStringLiteral("Backup/Restore is not supported!\r\nA firmware upgrade might be required."));
    QVERIFY(rig.sim->transcript().isEmpty());
}

void TestMaintenanceWindow::restore()
{
    SimRig rig(QStringLiteral("pty"));
    QVERIFY(rig.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("backup.zwb"));
    const QByteArray image = Profile::pattern(1000, 42);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    QString dialogName;
    int tagWhenFertig = -1;
    QString progressWhenFertig;
    whenModalShows([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        dialogName = dialog->objectName();
        whenModalShows([&](QWidget *box) {
            tagWhenFertig = rig.window->connectionTag();
            progressWhenFertig = rig.label("lblBackupRestoreProgress");
            QCOMPARE(qobject_cast<QMessageBox *>(box)->text(), QStringLiteral("Fertig!"));
            box->close();
        });
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    LockWatch watch(rig);
    rig.click("btnRestore");
    QCOMPARE(dialogName, QStringLiteral("OpenDialog"));
    QVERIFY(watch.locked);
    QCOMPARE(rig.sim->nvm().left(image.size()), image);
    // Disconnected before "Fertig!" shows; connect again to see the controller.
    QCOMPARE(tagWhenFertig, 0);
    QCOMPARE(progressWhenFertig, QStringLiteral("(0/0)"));
    QVERIFY(rig.log().contains(QStringLiteral(">>> TX: 01 03 00 08 F4 ")));
    QVERIFY(rig.button("btnConnect")->isEnabled());
}

void TestMaintenanceWindow::reset_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("success") << "" << "Fertig!";
    QTest::newRow("no callback") << "no-answer:func=0x42" << "Waiting for response timed out";
}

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
    closeNextMessageBox(&box);
    LockWatch watch(rig);
    rig.click("btnReset");
    QCOMPARE(box, message);
    QVERIFY(watch.locked);
    const bool ok = failure.isEmpty();
    const QStringList expected = ok ? QStringList{"01 04 00 42 42 FB", "01 03 00 08 F4"}
                                    : QStringList{"01 04 00 42 42 FB"};
    QCOMPARE(transcriptHex(*rig.sim), expected);
    QCOMPARE(rig.window->connectionTag(), ok ? 0 : 1);
    // Unlocked on both ways out; a disconnect then disables what needs a controller.
    QVERIFY(rig.button("btnConnect")->isEnabled());
    QVERIFY(rig.button("btnSearch")->isEnabled());
    QVERIFY(rig.button("btnInstall")->isEnabled());
    for (const char *b : {"btnBackup", "btnRestore", "btnReset"})
        QCOMPARE(rig.button(b)->isEnabled(), !ok);
}

QTEST_MAIN(TestMaintenanceWindow)
#include "tst_maintenancewindow.moc"
