// The window in the language of the user's locale: ctest runs this under
// LANG=de_DE.UTF-8 and under LANG=en_US.UTF-8, and every message box of the
// paths below must speak that language and no other.

#include "app/tfrmsearch.h"
#include "app/tfrmsettings.h"
#include "app/tfrmwait.h"
#include "app/translations.h"
#include "settingsrig.h"
#include "windowrig.h"

#include <QtTest>
#include <QtWidgets>

using namespace brennholt;
using namespace testsupport;

namespace {

// Words that give a language away; paths and numbers hold none of them.
const QStringList GermanWords = {QStringLiteral(" nicht"), QStringLiteral(" der "), QStringLiteral(" die "),
                                 QStringLiteral(" das "), QStringLiteral(" ist "), QStringLiteral(" und "),
                                 QStringLiteral("Gerät"), QStringLiteral("Sicherung"), QStringLiteral("Bitte")};
// The blanks around the short words keep them from matching inside longer ones: " is " is not
// found in "island". The search is case-sensitive. A word added here must not occur in a proper
// German message, or the run under the German locale fails on its own text.
const QStringList EnglishWords = {QStringLiteral(" the "), QStringLiteral(" is "), QStringLiteral(" not "),
                                  QStringLiteral("cannot"), QStringLiteral(" does "), QStringLiteral(" and "),
                                  QStringLiteral("Serial device"), QStringLiteral("backup"), QStringLiteral("Please")};

// Reads LANG itself instead of asking the code under test, so initTestCase compares two separate
// answers. A value that does not begin with "en", an unset LANG included, counts as German, the
// same fallback that the rows "C" and "fr_FR" below expect.
WindowLanguage expectedLanguage()
{
    return qEnvironmentVariable("LANG").startsWith(QLatin1String("en")) ? WindowLanguage::English : WindowLanguage::German;
}

// The other language's words found in text.
QStringList foreignWords(const QString &text)
{
    QStringList found;
    // Searches for the words of the language that is not expected, and returns the hits themselves
    // so that a failure can name them.
    for (const QString &word : expectedLanguage() == WindowLanguage::German ? EnglishWords : GermanWords)
        if (text.contains(word))
            found << word;
    return found;
}

using Path = std::function<void(SimRig &rig, const QString &dir)>;

} // namespace

// Lets a std::function travel through a test data column and QFETCH. The macro has to stand at
// global scope, hence after the anonymous namespace is closed.
Q_DECLARE_METATYPE(Path)

class TestWindowLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void languageOfLocale_data();
    void languageOfLocale();
    void fillText_data();
    void fillText();
    void captions();
    void messageBoxes_data();
    void messageBoxes();
};

// Comes before the other slots. If the locale is not the expected one or the translations cannot
// be installed, QtTest runs none of the other tests, which would otherwise report one wrong text
// after another.
void TestWindowLanguage::initTestCase()
{
    QCOMPARE(WindowLanguageOf(QLocale::system()), expectedLanguage());
    QVERIFY(InstallWindowTranslations(qApp, expectedLanguage(), {QStringLiteral(BRENNHOLT_QM_DIR)}));
}

void TestWindowLanguage::languageOfLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("de_DE") << "de_DE" << false;
    QTest::newRow("de_AT") << "de_AT" << false;
    QTest::newRow("en_US") << "en_US" << true;
    QTest::newRow("en_GB") << "en_GB" << true;
    // Neither "C" nor "POSIX" names a language a user chose; both fall back to German, as French
    // does below.
    QTest::newRow("C") << "C" << false;
    QTest::newRow("POSIX") << "POSIX" << false;
    QTest::newRow("another language") << "fr_FR" << false;
}

void TestWindowLanguage::languageOfLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, english);
    QCOMPARE(WindowLanguageOf(QLocale(locale)) == WindowLanguage::English, english);
}

void TestWindowLanguage::fillText_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("filled");
    QTest::newRow("in order") << "%1: %2" << QStringList{"a", "b"} << "a: b";
    // A translation may put the values in another order.
    QTest::newRow("reordered") << "%2 (%1)" << QStringList{"a", "b"} << "b (a)";
    QTest::newRow("twice") << "%1 %2 %1" << QStringList{"a", "b"} << "a b a";
    // Values must go in during one pass. Replacing place after place would turn "%1 and %2" into
    // "%2 and %2" and then into "b and b", while the expected result keeps the value's own "%2".
    QTest::newRow("a value holding a place") << "%1 and %2" << QStringList{"%2", "b"} << "%2 and b";
    // With one value there is nothing for "%3", so it stays in the text as it is.
    QTest::newRow("a place without a value") << "%1 %3" << QStringList{"a"} << "a %3";
    QTest::newRow("a lone percent") << "100% %1" << QStringList{"a"} << "100% a";
}

void TestWindowLanguage::fillText()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, values);
    QFETCH(QString, filled);
    QCOMPARE(FillText(pattern, values), filled);
}

void TestWindowLanguage::captions()
{
    const bool german = expectedLanguage() == WindowLanguage::German;
    TfrmMain w(Timing::fast());
    w.show();
    // Stopped right after show(), so that its timeout does not start anything while the captions
    // are read.
    w.findChild<QTimer *>(QStringLiteral("tmrDiscover"))->stop();
    QCOMPARE(child<QPushButton>(&w, "btnConnect")->text(), german ? QStringLiteral("Verbinden") : QStringLiteral("Connect"));
    QCOMPARE(child<QLabel>(&w, "pLANOnlyMessage")->text(),
             german ? QStringLiteral("Nur für das LAN Gateway verfügbar") : QStringLiteral("Only available for the LAN gateway"));
    QCOMPARE(w.debugConsole()->windowTitle(), german ? QStringLiteral("Debug-Konsole") : QStringLiteral("Debug"));
    QCOMPARE(child<QLabel>(w.debugConsole(), "Label1")->text(), german ? QStringLiteral("Wdh.") : QStringLiteral("Retries"));
    QCOMPARE(w.searchDialog()->windowTitle(), german ? QStringLiteral("Suche") : QStringLiteral("Search"));
    TfrmWait wait(&w);
    const auto *cancel = wait.findChild<QPushButton *>(QStringLiteral("btnCancel"));
    QCOMPARE(cancel->text(), german ? QStringLiteral("Abbrechen") : QStringLiteral("Cancel"));
    // The whole text shows, left of the button.
    const auto *label = child<QLabel>(&wait, "Label1");
    QCOMPARE(label->text(), german ? QStringLiteral("Warte auf Z-Wave Gateway...")
                                   : QStringLiteral("Waiting for the Z-Wave gateway..."));
    // Measures the text wrapped to the label's own width. A translation that is too long mostly
    // shows as extra lines, that is as a height above the label's; a single word wider than the
    // label shows as width.
    const QRect needed = label->fontMetrics().boundingRect(QRect(QPoint(), label->size()), Qt::TextWordWrap, label->text());
    QVERIFY2(needed.width() <= label->width() && needed.height() <= label->height(),
             qPrintable(QStringLiteral("%1x%2 needed in %3x%4")
                            .arg(needed.width()).arg(needed.height()).arg(label->width()).arg(label->height())));
    QVERIFY(label->geometry().right() < cancel->geometry().left());
}

// Each row holds the steps that lead to a box, whether the box asks a question, and how its text
// begins in either language. The steps run later, in messageBoxes(), which also puts the temporary
// folder in place of "%1".
void TestWindowLanguage::messageBoxes_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<bool>("question");
    QTest::addColumn<QString>("german");
    QTest::addColumn<QString>("english");

    // Shared by the two serial device rows, which capture it by value: their functions run after
    // this one has returned, when a reference to it would dangle.
    const auto usb = [](SimRig &rig, const QString &device) {
        rig.combo("cboType")->setCurrentIndex(UsbItem);
        rig.combo("cboHost")->setEditText(device);
        rig.click("btnConnect");
    };
    QTest::newRow("no address") << Path([](SimRig &rig, const QString &) {
        rig.combo("cboHost")->setEditText(QString());
        rig.click("btnConnect");
    }) << false << "Bitte die Adresse des Gateways eingeben" << "Please enter the gateway's address";
    // The device is looked for inside the fresh temporary folder, so it cannot exist. The expected
    // text stops before the list of devices, which differs from machine to machine.
    QTest::newRow("no such serial device")
        << Path([usb](SimRig &rig, const QString &dir) { usb(rig, dir + QStringLiteral("/ttyUSB9")); }) << false
        << "Das serielle Gerät %1/ttyUSB9 gibt es nicht. Serielle Geräte auf diesem System: "
        << "Serial device %1/ttyUSB9 does not exist. Serial devices on this system: ";
    QTest::newRow("not a serial device")
        << Path([usb](SimRig &rig, const QString &) { usb(rig, QStringLiteral("/dev/null")); }) << false
        << "/dev/null ist kein serielles Gerät" << "/dev/null is not a serial device";
    QTest::newRow("backup onto a folder") << Path([](SimRig &rig, const QString &dir) {
        QVERIFY(rig.connect());
        rig.chooseFile(dir);
        rig.click("btnBackup");
    }) << false << "Keine gewöhnliche Datei: %1" << "Not a regular file: %1";
    QTest::newRow("restore of another size") << Path([](SimRig &rig, const QString &dir) {
        QVERIFY(rig.connect());
        QFile file(dir + QStringLiteral("/small.zwb"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(10, 'x')) == 10);
        // Closed before the click, so that the ten bytes are on disk when the window reads the
        // file's size.
        file.close();
        rig.chooseFile(file.fileName());
        rig.click("btnRestore");
    }) << false << "Die Sicherung hat 10 Bytes, der Speicher des Controllers aber "
       << "The backup holds 10 bytes, but the controller's memory holds ";
    // Changed after the backup: the record tells what differs.
    QTest::newRow("changed backup") << Path([](SimRig &rig, const QString &dir) {
        QVERIFY(rig.connect());
        const QString path = dir + QStringLiteral("/changed.zwb");
        QByteArray image = rig.sim->nvm();
        // The record is made from the whole image and the last byte is cut off afterwards. Size
        // and checksum both differ from the record then, and the window asks instead of restoring
        // at once.
        const BackupRecord record = MakeRecord(image, QJsonObject(), QStringLiteral("lan"), QStringLiteral("127.0.0.1:5000"),
                                               QDateTime::currentDateTimeUtc());
        image.chop(1);
        QFile file(path);
        QFile json(RecordPath(path));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        QVERIFY(json.open(QIODevice::WriteOnly) && json.write(RecordJson(record)) > 0);
        file.close();
        json.close();
        rig.chooseFile(path);
        rig.click("btnRestore");
    }) << true << "Die Sicherung %1/changed.zwb passt nicht mehr zu ihrem Datensatz ("
       << "The backup %1/changed.zwb no longer matches its record (";
    // The core's text in the window's words, through the same translations.
    QTest::newRow("restore question") << Path([](SimRig &rig, const QString &dir) {
        QVERIFY(rig.connect());
        const QString path = dir + QStringLiteral("/plain.zwb");
        QFile file(path);
        // The simulator's own memory, so the size fits, and no record is written beside it:
        // nothing stands in the way of the plain question.
        const QByteArray image = rig.sim->nvm();
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
        file.close();
        rig.chooseFile(path);
        rig.click("btnRestore");
    }) << true << "Die Sicherung \"%1/plain.zwb\" zurückspielen?" << "Restore the backup \"%1/plain.zwb\"?";
    QTest::newRow("reset question") << Path([](SimRig &rig, const QString &) {
        QVERIFY(rig.connect());
        rig.click("btnReset");
    }) << true << "Den Controller auf Werkseinstellungen zurücksetzen?" << "Reset the controller to factory defaults?";
    // A file's problem inside the window's sentence.
    QTest::newRow("CA file without certificates") << Path([](SimRig &, const QString &dir) {
        // Made before the dialog and therefore destroyed after it, so the rig's settings stay in
        // force for the dialog's whole life. This row uses no gateway; save() has to return false.
        SettingsRig settings;
        QVERIFY(SettingsRig::write(dir + QStringLiteral("/empty.pem"), "nothing here\n"));
        TfrmSettings dialog(nullptr);
        dialog.edtExtraCaCerts->setText(dir + QStringLiteral("/empty.pem"));
        QVERIFY(!dialog.save());
    }) << false << "Die Zertifikatsdatei ist nicht verwendbar: Aus „%1/empty.pem“ lassen sich keine Zertifikate lesen"
       << "The certificate file cannot be used: No certificates can be read from \"%1/empty.pem\"";
    QTest::newRow("backup done") << Path([](SimRig &rig, const QString &dir) {
        QVERIFY(rig.connect());
        rig.chooseFile(dir + QStringLiteral("/gateway.zwb"));
        rig.click("btnBackup");
    }) << false << "Fertig! Die Sicherung liegt in %1/gateway.zwb, ihr Datensatz daneben."
       << "Done. The backup is in %1/gateway.zwb, its record beside it.";
}

// The expected box is announced before the steps run, because a modal box holds up the click that
// opens it until somebody answers. Questions are answered with No, so the restore and reset rows
// stop there and change nothing.
void TestWindowLanguage::messageBoxes()
{
    QFETCH(Path, path);
    QFETCH(bool, question);
    QFETCH(QString, german);
    QFETCH(QString, english);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimRig rig(QStringLiteral("tcp"));
    QString text;
    if (question)
        rig.dialogs.expectQuestion(QMessageBox::No, &text);
    else
        rig.dialogs.expectMessageBox(&text);
    path(rig, dir.path());
    QVERIFY2(rig.dialogs.settled(), qPrintable((rig.dialogs.seen() + rig.dialogs.failures()).join(QLatin1Char('\n'))));
    // A plain replace, not arg(): some rows hold no "%1", and arg() prints a warning when it finds
    // no place to fill.
    const QString expected = QString(expectedLanguage() == WindowLanguage::German ? german : english).replace(QLatin1String("%1"), dir.path());
    // The rows give just the beginning of a text. What follows it, such as a list of devices or a
    // reason, is still searched for foreign words in the next check.
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QVERIFY2(foreignWords(text).isEmpty(), qPrintable(foreignWords(text).join(QLatin1Char(',')) + QStringLiteral(": ") + text));
}

QTEST_MAIN(TestWindowLanguage)
#include "tst_windowlanguage.moc"
