/*
 * Runs the window program as a child process without any display variables and checks how it
 * answers. runWithoutDisplay starts the child, waits for its end and packs the exit state and both
 * output streams into a Run, which the test slots compare with their data rows. Help and version
 * are expected on standard output with exit 0, refusals on standard error with exit 2, and a start
 * without options must end in one line that points to the command line program.
 */
#include <QProcess>
#include <QtTest>

namespace {

struct Run {
    bool finished;
    bool crashed;
    int exitCode;
    QString out;
    QString err;
};

// The window program as a process with no display at all: the platform
// plugin it would need for a window cannot start there.
Run runWithoutDisplay(const QStringList &args)
{
    // The child keeps the rest of the system's environment; these three names alone are taken out
    // of the copy, so the test's own process is not affected.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRENNHOLT_EXECUTABLE), args);
    const bool finished = p.waitForFinished(120000);
    // After two minutes the child is killed and waited for, so the values read below belong to an
    // ended process. finished stays false, and the callers check it first.
    if (!finished) {
        p.kill();
        p.waitForFinished();
    }
    return {finished, p.exitStatus() == QProcess::CrashExit, p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

} // namespace

class TestWindowCommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
    void withoutOptionsTheWindowNeedsADisplay();
};

void TestWindowCommandLine::answersWithoutAWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString help = QStringLiteral("Usage: brennholt [--help | --version]\n");
    const QString version = QStringLiteral("brennholt " BRENNHOLT_VERSION "\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
    QTest::newRow("-v") << QStringList{"-v"} << 0 << version << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "brennholt: Unknown option 'bogus'.\nTry brennholt --help.\n";
    // A wrong option beats --help: although help was asked for, standard output must stay empty.
    QTest::newRow("unknown option beside --help") << QStringList{"--help", "--bogus"} << 2 << ""
                                                  << "brennholt: Unknown option 'bogus'.";
    QTest::newRow("argument") << QStringList{"127.0.0.1"} << 2 << ""
                              << "brennholt: unexpected argument \"127.0.0.1\"";
}

void TestWindowCommandLine::answersWithoutAWindow()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = runWithoutDisplay(args);
    QVERIFY(r.finished);
    QVERIFY2(!r.crashed, qPrintable(r.err));
    QCOMPARE(r.exitCode, exitCode);
    // Help and version on standard output, refusals on standard error, never both.
    if (exitCode == 0) {
        QVERIFY2(r.out.startsWith(out), qPrintable(r.out));
        QCOMPARE(r.err, QString());
        // Tells the help rows by the letter h, which "--help" and "-h" hold and "--version" and
        // "-v" do not. A new option with an h in it would be checked as help.
        if (args.first().contains(QLatin1String("h"))) {
            for (const char *text : {"--version", "50001", "F12", "brennholt(1)"})
                QVERIFY2(r.out.contains(QLatin1String(text)), text);
        } else {
            QCOMPARE(r.out, out);
        }
    } else {
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith(err), qPrintable(r.err));
    }
}

void TestWindowCommandLine::withoutOptionsTheWindowNeedsADisplay()
{
    // One line that says where to go, not Qt's abort about its platform plugin.
    const Run r = runWithoutDisplay({});
    QVERIFY(r.finished);
    QVERIFY2(!r.crashed, qPrintable(r.err));
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QStringLiteral("brennholt: no display: use brennholt-cli for the command line\n"));
}

QTEST_GUILESS_MAIN(TestWindowCommandLine)
#include "tst_windowcommandline.moc"
