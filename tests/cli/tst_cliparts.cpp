#include "maintenance/backupfile.h"
#include "cli/fleet.h"
#include "cli/output.h"
#include "cli/session.h"

#include "link/error.h"

#include <QtTest>

using namespace brennholt;
using namespace brennholt::cli;

class TestCliParts : public QObject {
    Q_OBJECT
private slots:
    void lanTargets_data();
    void lanTargets();
    void exitCodes_data();
    void exitCodes();
    void progressBar_data();
    void progressBar();
    void fleetFileNames();
    void fleetSummary();
};

void TestCliParts::lanTargets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::newRow("address") << "192.168.1.20" << "192.168.1.20" << 5000;
    QTest::newRow("address and port") << "10.0.0.5:5001" << "10.0.0.5" << 5001;
    QTest::newRow("host name") << "gw-two.lan:65535" << "gw-two.lan" << 65535;
    QTest::newRow("port 0") << "gw:0" << "" << 0;
    QTest::newRow("port too big") << "gw:65536" << "" << 0;
    QTest::newRow("no port after colon") << "gw:" << "" << 0;
    QTest::newRow("empty") << "" << "" << 0;
    QTest::newRow("like an option") << "-gw" << "" << 0;
    QTest::newRow("IPv6") << "::1" << "" << 0;
    QTest::newRow("path") << "gw/x" << "" << 0;
}

void TestCliParts::lanTargets()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString error;
    const std::optional<Target> target = ParseLanTarget(text, &error);
    QCOMPARE(target.has_value(), !host.isEmpty());
    if (target) {
        QCOMPARE(target->host, host);
        QCOMPARE(int(target->port), port);
        QCOMPARE(target->type, TypeLan);
    } else {
        QVERIFY(error.contains(text));
    }
}

void TestCliParts::exitCodes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<int>("code");
    QTest::newRow("refused connection") << int(ErrorKind::Transport) << true << 3;
    QTest::newRow("connect timed out") << int(ErrorKind::TimeOut) << true << 3;
    QTest::newRow("dropped later") << int(ErrorKind::Transport) << false << 1;
    QTest::newRow("no answer") << int(ErrorKind::TimeOut) << false << 1;
    QTest::newRow("protocol") << int(ErrorKind::Protocol) << false << 1;
    QTest::newRow("stopped while opening") << int(ErrorKind::Cancelled) << true << 1;
    QTest::newRow("usage") << int(ErrorKind::Usage) << false << 2;
}

void TestCliParts::exitCodes()
{
    QFETCH(int, kind);
    QFETCH(bool, opening);
    QFETCH(int, code);
    QCOMPARE(ExitCodeFor(ErrorKind(kind), opening), code);
}

void TestCliParts::progressBar_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<QString>("line");
    QTest::newRow("start") << 0 << 16384 << 0 << "[----------] 0/16384 B";
    QTest::newRow("half, 2 KiB/s") << 8192 << 16384 << 4000 << "[#####-----] 8192/16384 B  2.0 KiB/s  0:04 left";
    QTest::newRow("done") << 100 << 100 << 1000 << "[##########] 100/100 B  100 B/s  0:00 left";
    QTest::newRow("hours left") << 1 << 65535 << 1000 << "[----------] 1/65535 B  1 B/s  18:12:14 left";
}

void TestCliParts::progressBar()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, elapsedMs);
    QFETCH(QString, line);
    QCOMPARE(ProgressBarLine(done, total, elapsedMs, 10), line);
}

void TestCliParts::fleetFileNames()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    QCOMPARE(FleetBackupPath(QStringLiteral("/backups"), QStringLiteral("00C0FFEE"), when),
             QStringLiteral("/backups/00C0FFEE-20260304-050607.zwb"));
    // The home ID comes from the controller: anything but its eight digits is refused.
    for (const char *bad : {"../../etc", "########", "00c0ffee", "00C0FFEE0"})
        QVERIFY_THROWS_EXCEPTION(Error, FleetBackupPath(QStringLiteral("/backups"), QString::fromLatin1(bad), when));
}

void TestCliParts::fleetSummary()
{
    FleetResult ok;
    ok.target = *ParseLanTarget(QStringLiteral("10.0.0.5"), nullptr);
    ok.homeId = QStringLiteral("00C0FFEE");
    ok.file = QStringLiteral("/b/00C0FFEE-20260304-050607.zwb");
    FleetResult failed;
    failed.target = *ParseLanTarget(QStringLiteral("gateway-in-the-cupboard:5001"), nullptr);
    failed.error = QStringLiteral("Waiting for response timed out");
    QCOMPARE(FleetSummary({ok, failed}),
             (QStringList{"Gateway                       Home ID   Result",
                          "10.0.0.5:5000                 00C0FFEE  /b/00C0FFEE-20260304-050607.zwb",
                          "gateway-in-the-cupboard:5001  ########  failed: Waiting for response timed out"}));
}

QTEST_MAIN(TestCliParts)
#include "tst_cliparts.moc"
