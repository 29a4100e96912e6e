/*
 * Runs the simulator's executable as a child process and checks what a user sees: help, refusals,
 * exit codes, and the services it offers. Calls that end by themselves go through run(), which
 * collects exit code and output. The two serving tests start the process themselves, read the
 * addresses it prints, talk to it as a real client would, and then ask it to terminate. Functions
 * ending in _data supply the rows for the test of the same name.
 */
#include "profile.h"
#include "updateservice.h"

#include "link/error.h"
#include "link/link.h"
#include "upgrade/httpclient.h"
#include "upgrade/updates.h"
#include "peers.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

struct Run {
    int exitCode;
    QString out;
    QString err;
};

// Starts the simulator, waits up to 10 seconds and returns what it wrote. A crash becomes exit
// code -1, which none of the tests expects.
Run run(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(SIM_EXECUTABLE), args);
    p.waitForFinished(10000);
    Run r{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
#ifdef Q_OS_WIN
    // Texts come with the system's line ends.
    r.out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    r.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return r;
}

} // namespace

class TestSimCli : public QObject {
    Q_OBJECT
private slots:
    void helpDocumentsEveryOption();
    void helpAndVersionOpenNothing_data();
    void helpAndVersionOpenNothing();
    void badInputIsRefused_data();
    void badInputIsRefused();
    void servesBothTransportsAndDumpsOnExit();
    void servesTheUpdateService();
};

void TestSimCli::helpDocumentsEveryOption()
{
    const Run r = run({QStringLiteral("--help")});
    QCOMPARE(r.exitCode, 0);
    // Options and the frame failure modes further down are listed by hand, so a new one has to be
    // added here. Profile keys, service failure modes and built-in profiles come from the code, so
    // the help text must keep up with them by itself.
    for (const char *option : {"--tcp", "--no-tcp", "--pty", "--pty-link", "--profile", "--set", "--list-profiles",
                               "--print-profile", "--fail", "--pacing", "--ack-timeout", "--resends", "--bridge",
                               "--bridge-bind", "--bridge-port", "--search-code", "--announce", "--bridge-reply",
                               "--log", "--dump-nvm", "--dump-ext-nvm", "--dump-transcript", "--version",
                               "--update-service", "--update-catalogue", "--update-fail"})
        QVERIFY2(r.out.contains(QString::fromLatin1(option)), option);
    for (const auto &key : Profile::keys())
        QVERIFY2(r.out.contains(key.first), qPrintable(key.first));
    for (const char *mode : {"no-answer", "late", "nak", "can", "bad-checksum", "wrong-length", "status", "junk-byte",
                             "split-writes", "coalesced-writes", "close-mid-frame", "processing-delay"})
        QVERIFY2(r.out.contains(QString::fromLatin1(mode)), mode);
    for (ServiceFailure::Mode mode : ServiceFailure::allModes())
        QVERIFY2(r.out.contains(ServiceFailure::modeName(mode)), qPrintable(ServiceFailure::modeName(mode)));
    for (const QString &name : Profile::builtinNames())
        QVERIFY(r.out.contains(name));
}

void TestSimCli::helpAndVersionOpenNothing_data()
{
    QTest::addColumn<QString>("option");
    // A regular expression for the whole output. The dot also matches line ends here, and ^ and $
    // stand for the ends of the text, so --version may print one line and nothing else.
    QTest::addColumn<QString>("out");
    QTest::newRow("--help") << "--help" << "^Usage: .*--version";
    QTest::newRow("--help-all") << "--help-all" << "^Usage: .*--version";
    QTest::newRow("--version") << "--version" << "^brennholt-sim \\d+\\.\\d+\\.\\d+\n$";
}

void TestSimCli::helpAndVersionOpenNothing()
{
    QFETCH(QString, option);
    QFETCH(QString, out);
    // The TCP port is taken, so a simulator that tried to serve would fail.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("usb"));
    // The option under test comes first and is followed by valid requests to serve over TCP, a
    // pseudo-terminal, the bridge and the update service. All of these must be passed over.
    const Run r = run({option, "--tcp", QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()), "--pty-link", link,
                       "--bridge", "--bridge-bind", "127.0.0.1", "--update-service", "0"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption).match(r.out).hasMatch(),
             qPrintable(r.out));
    QCOMPARE(r.err, QString());
    // None of the lines that say what it serves.
    QVERIFY(!r.out.contains(QRegularExpression(QStringLiteral("^(profile|tcp|pty|bridge|update service): "),
                                               QRegularExpression::MultilineOption)));
    QVERIFY(!QFileInfo::exists(link));
}

void TestSimCli::badInputIsRefused_data()
{
    QTest::addColumn<QStringList>("args");
    // A part of what is expected on the error output; the text around it is left open.
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
    QTest::newRow("argument") << QStringList{"extra"} << "unexpected argument \"extra\"";
    QTest::newRow("profile name") << QStringList{"--profile", "fw-9.9"} << "Unknown profile \"fw-9.9\"";
    QTest::newRow("profile file") << QStringList{"--profile", "/nonexistent/x.profile"} << "Cannot read profile /nonexistent/x.profile";
    // BAD stands for the path of a file that the test writes, since the temporary directory is not
    // known when the rows are made.
    QTest::newRow("profile content") << QStringList{"--profile", "BAD"} << "line 2: unknown key \"colour\"";
    QTest::newRow("set") << QStringList{"--set", "firmware=5"} << "--set firmware: \"5\" is not major.minor";
    QTest::newRow("fail") << QStringList{"--fail", "slow"} << "unknown mode \"slow\"";
    QTest::newRow("tcp") << QStringList{"--tcp", "localhost:x"} << "--tcp: \"localhost:x\" is not address:port";
    QTest::newRow("pacing") << QStringList{"--pacing", "-1"} << "--pacing: \"-1\" is not a number";
    QTest::newRow("reply") << QStringList{"--bridge-reply", "multicast"} << "neither broadcast nor sender";
    QTest::newRow("nothing to serve") << QStringList{"--no-tcp"} << "--no-tcp without --pty";
    // Port 0 is a valid argument, so the unknown failure mode is what gets refused.
    QTest::newRow("update failure mode") << QStringList{"--update-service", "0", "--update-fail", "teapot"}
                                         << "update failure: unknown mode \"teapot\"";
    QTest::newRow("update failure alone") << QStringList{"--update-fail", "404"} << "go with --update-service";
    QTest::newRow("update port") << QStringList{"--update-service", "x"} << "--update-service: \"x\" is not a number";
    QTest::newRow("update catalogue") << QStringList{"--update-service", "0", "--update-catalogue", "/nonexistent"}
                                      << "update catalogue /nonexistent has no precheck.json";
}

void TestSimCli::badInputIsRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString bad = dir.filePath(QStringLiteral("bad.profile"));
    QFile file(bad);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name = bad\ncolour = red\n");
    file.close();
    args.replaceInStrings(QStringLiteral("BAD"), bad);

    const Run r = run(args);
    // Exit code 2 marks refused input. The normal output must stay empty, so nothing was announced
    // as served before the refusal.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
}

void TestSimCli::servesBothTransportsAndDumpsOnExit()
{
#ifndef Q_OS_UNIX
    QSKIP("a pseudo-terminal, and the stop on SIGTERM that writes the dumps, are Unix's");
#endif
    QTemporaryDir dir;
    const QString nvm = dir.filePath(QStringLiteral("nvm.zwb"));
    const QString ext = dir.filePath(QStringLiteral("ext.bin"));
    const QString transcript = dir.filePath(QStringLiteral("transcript.txt"));
    QProcess sim;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The port chosen
    // and the terminal's path are then known only from the output.
    sim.start(QStringLiteral(SIM_EXECUTABLE),
              {"--profile", "fw-5.7", "--tcp", "127.0.0.1:0", "--pty", "--dump-nvm", nvm, "--dump-ext-nvm", ext,
               "--dump-transcript", transcript});
    QVERIFY(sim.waitForStarted());
    QString tcp, pty;
    // The lambda runs again at each poll, and the two lines may arrive in different polls. What
    // was found is therefore kept in tcp and pty outside it; mid(5) cuts off the five characters
    // of the label.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (sim.canReadLine()) {
                const QString line = QString::fromUtf8(sim.readLine()).trimmed();
                if (line.startsWith(QLatin1String("tcp: ")))
                    tcp = line.mid(5);
                if (line.startsWith(QLatin1String("pty: ")))
                    pty = line.mid(5);
            }
            return !tcp.isEmpty() && !pty.isEmpty();
        }(),
        5000);

    testsupport::LogCollector log;
    const Timing timing = Timing::fast();
    Link lan(timing, log.sink());
    lan.open(Target::lan(tcp.section(QLatin1Char(':'), 0, 0), quint16(tcp.section(QLatin1Char(':'), 1).toUInt())));
    lan.SendRequest(0x07);
    QCOMPARE(lan.WaitForPacket(0x07, false).mid(1, 2), QByteArray::fromHex("0507"));

    Link usb(timing, log.sink());
    usb.open(Target::usb(pty));
    // Three address bytes 003000, two length bytes 0002, then the data ABCD. The write goes over
    // USB while the TCP link is still open, so both transports reach the same controller.
    usb.SendRequest(0x2B, QByteArray::fromHex("0030000002ABCD"));
    QCOMPARE(usb.WaitForPacket(0x2B, false), QByteArray::fromHex("2B01"));

    // The dumps are written on the way out, so the files can be read only after the process has
    // ended normally.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);

    QFile nvmFile(nvm), extFile(ext), transcriptFile(transcript);
    QVERIFY(nvmFile.open(QIODevice::ReadOnly) && extFile.open(QIODevice::ReadOnly) && transcriptFile.open(QIODevice::ReadOnly));
    // One memory: the write at 0x3000 landed in the network memory too.
    QByteArray expected = Profile::builtin(QStringLiteral("fw-5.7")).nvm;
    expected.replace(0x3000, 2, QByteArray::fromHex("ABCD"));
    const QByteArray dumped = nvmFile.readAll();
    QVERIFY(dumped == expected);
    // The external memory begins with the network memory, so its first bytes must equal the other
    // dump, including the two bytes changed.
    const QByteArray whole = extFile.readAll();
    QCOMPARE(whole.mid(0x3000, 2), QByteArray::fromHex("ABCD"));
    QVERIFY(whole.left(dumped.size()) == dumped);
    // One line per request in order of arrival, whichever transport brought it. The checksum is FF
    // XORed with the bytes after SOF: FF^03^00^07 = FB. In the second frame LEN 0A counts type,
    // function, seven payload bytes and the checksum.
    QCOMPARE(transcriptFile.readAll(), QByteArray("01 03 00 07 FB\n01 0A 00 2B 00 30 00 00 02 AB CD 8A\n"));
}

void TestSimCli::servesTheUpdateService()
{
    QProcess sim;
    sim.start(QStringLiteral(SIM_EXECUTABLE),
              {"--tcp", "127.0.0.1:0", "--update-service", "0", "--update-fail", "404:target=image"});
    QVERIFY(sim.waitForStarted());
    QString base;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            while (sim.canReadLine()) {
                const QString line = QString::fromUtf8(sim.readLine()).trimmed();
                // Split at spaces, the line has "update" as field 0, "service:" as field 1 and the
                // URL as field 2.
                if (line.startsWith(QLatin1String("update service: ")))
                    base = line.section(QLatin1Char(' '), 2, 2);
            }
            return !base.isEmpty();
        }(),
        5000);
    QVERIFY(base.startsWith(QLatin1String("https://127.0.0.1:")));

    HttpClient client(Timing::fast());
    // The service speaks HTTPS, and the client needs this CA file to accept its certificate.
    client.setExtraCaCertificatesFile(QStringLiteral(SIM_CA_FILE));
    const QUrl service = CheckedServiceBase(base);
    const QJsonValue precheck = ParseAnswer(client.get(UpdateQueryUrl(service, PrecheckQuery(ControllerInfo())), nullptr));
    CheckPrecheckAnswer(precheck);
    try {
        // Require200 turns the HTTP status into an Error. If get() returns instead, the failure
        // mode had no effect.
        client.get(ImageUrl(service, QStringLiteral("images/firmware-5.24.bin")), nullptr, {},
                   HttpClient::StatusRule::Require200);
        QFAIL("the failure mode was not applied");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("Download failed (HTTP 404)"));
    }
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
}

// The test class is declared in a .cpp file, so its moc output has to be included here as well;
// without it the meta-object code would not link.
QTEST_MAIN(TestSimCli)
#include "tst_sim_cli.moc"
