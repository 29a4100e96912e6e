/*
 * Compares pieces of command-line output with fixed expected values: wrapped text, exit codes, the
 * progress line, backup file names, a controller's identity and the fleet table. Where a check has
 * a partner slot ending in _data, that slot fills a table and the check runs once for each row,
 * fetching the columns by name. No controller is connected; the inputs are built in memory and
 * handed straight to the functions. The expected strings are exact, so spacing, padding and line
 * feeds are part of what is held fixed.
 */
#include "maintenance/backupfile.h"
#include "cli/fleet.h"
#include "cli/output.h"
#include "cli/failure.h"

#include "link/error.h"

#include <QJsonArray>
#include <QtTest>

using namespace brennholt;
using namespace brennholt::cli;

// Qt Test finds the private slots through the meta-object and pairs a check with its table by name
// alone. Renaming a check without its _data partner leaves it with no rows to fetch from.
class TestCliParts : public QObject {
    Q_OBJECT
private slots:
    void exitCodes_data();
    void exitCodes();
    void progressBar_data();
    void progressBar();
    void progressBarFitsEveryWidth();
    void identity_data();
    void identity();
    void fleetFileNames();
    void fleetSummary();
    void wrapped_data();
    void wrapped();
};

void TestCliParts::wrapped_data()
{
    // QFETCH asks for a column by this name and with this exact type, so a change here has to be
    // repeated in the check.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("indent");
    QTest::addColumn<QString>("lines");
    QTest::newRow("fits") << "Reset it?" << 80 << 0 << "Reset it?\n";
    // Never into the last column: 20 columns hold 19 characters.
    QTest::newRow("at word boundaries") << "aaaa bbbb cccc dddd eeee" << 20 << 0 << "aaaa bbbb cccc dddd\neeee\n";
    // One letter more than the row above: the text is 20 characters, one over the 19 allowed, so
    // the last word moves down whole.
    QTest::newRow("exactly full") << "aaaa bbbb cccc ddddd" << 20 << 0 << "aaaa bbbb cccc\nddddd\n";
    QTest::newRow("own breaks kept") << "one two\nthree" << 80 << 0 << "one two\nthree\n";
    // The middle word has 25 characters and cannot fit in 19. It gets a line of its own and runs
    // over instead of being split.
    QTest::newRow("long word whole") << "a 0123456789012345678901234 b" << 20 << 0 << "a\n0123456789012345678901234\nb\n";
    // The indent applies from the second line on, since "prog: " already fills the six columns of
    // the first. Both lines come to 15 characters, the most that width 16 allows.
    QTest::newRow("indented") << "prog: aaaa bbbb cccc dddd" << 16 << 6 << "prog: aaaa bbbb\n      cccc dddd\n";
}

void TestCliParts::wrapped()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, indent);
    QFETCH(QString, lines);
    QCOMPARE(Wrapped(text, width, indent), lines);
}

void TestCliParts::exitCodes_data()
{
    // The kind travels as an int, so the enum needs no metatype declaration; the check casts it
    // back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("opening");
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<int>("code");
    // While the connection is being opened, a transport error or a timeout gives 3. The same kinds
    // give 1 once it is open, as the next rows show.
    QTest::newRow("refused connection") << int(ErrorKind::Transport) << true << 0 << 3;
    QTest::newRow("connect timed out") << int(ErrorKind::TimeOut) << true << 0 << 3;
    QTest::newRow("dropped later") << int(ErrorKind::Transport) << false << 0 << 1;
    QTest::newRow("no answer") << int(ErrorKind::TimeOut) << false << 0 << 1;
    QTest::newRow("protocol") << int(ErrorKind::Protocol) << false << 0 << 1;
    QTest::newRow("usage") << int(ErrorKind::Usage) << false << 0 << 2;
    // Cancelled without a signal: the user answered no.
    QTest::newRow("cancelled, no signal") << int(ErrorKind::Cancelled) << false << 0 << 1;
    // A stop request ends the run as the signal would, opening or not.
    QTest::newRow("Ctrl+C") << int(ErrorKind::Cancelled) << false << 2 << 130;
    // A stop by signal gives 128 plus its number: 128 + 15 = 143 here, 128 + 2 = 130 above and 128
    // + 1 = 129 below.
    QTest::newRow("SIGTERM") << int(ErrorKind::Cancelled) << false << 15 << 143;
    QTest::newRow("SIGHUP while opening") << int(ErrorKind::Cancelled) << true << 1 << 129;
    // A stop was asked for, but something else ended the run.
    QTest::newRow("dropped after a stop") << int(ErrorKind::Transport) << false << 2 << 1;
    // The signal number counts only together with Cancelled. Here the transport error decides, and
    // as it came while opening the code is 3, not 143.
    QTest::newRow("refused after a stop") << int(ErrorKind::Transport) << true << 15 << 3;
}

void TestCliParts::exitCodes()
{
    QFETCH(int, kind);
    QFETCH(bool, opening);
    QFETCH(int, stopSignal);
    QFETCH(int, code);
    QCOMPARE(ExitCodeFor(ErrorKind(kind), opening, stopSignal), code);
}

void TestCliParts::progressBar_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("elapsedMs");
    QTest::addColumn<QString>("line");
    // With no time elapsed there is no rate to work out, so rate and time left are both absent.
    // The count is padded to the width of the total, which keeps the line from shifting as it
    // grows.
    QTest::newRow("start") << 80 << 0 << 16384 << 0 << "backup [------------------------------]     0/16384 B";
    // 8192 bytes in 4 s are 2048 B/s, shown as 2.0 KiB/s; the 8192 bytes still to come need
    // another 4 s. Half of the 30 cells are filled.
    QTest::newRow("half, 2 KiB/s")
        << 80 << 8192 << 16384 << 4000 << "backup [###############---------------]  8192/16384 B  2.0 KiB/s  0:04 left";
    QTest::newRow("done") << 80 << 100 << 100 << 1000 << "backup [##############################] 100/100 B  100 B/s  0:00 left";
    // 65534 bytes at 1 B/s take 65534 s, which is 18 h, 12 min and 14 s. One byte of 65535 is too
    // little to fill a cell.
    QTest::newRow("hours left")
        << 80 << 1 << 65535 << 1000 << "backup [------------------------------]     1/65535 B  1 B/s  18:12:14 left";
    // The bar stays at 30 cells however much room there is.
    QTest::newRow("wide") << 200 << 8192 << 16384 << 4000
                          << "backup [###############---------------]  8192/16384 B  2.0 KiB/s  0:04 left";
    // Narrower: first the bar shrinks, then the time left goes, then the rate, then the bar.
    QTest::newRow("60 columns") << 60 << 8192 << 16384 << 4000 << "backup [#######-------]  8192/16384 B  2.0 KiB/s  0:04 left";
    // The bar is down to 10 cells and the line takes exactly 55 characters.
    QTest::newRow("56 columns") << 56 << 8192 << 16384 << 4000 << "backup [#####-----]  8192/16384 B  2.0 KiB/s  0:04 left";
    // A bar of 9 cells would be needed to keep everything, so the time left is dropped instead.
    // That frees 11 characters, and the bar grows back to 20 cells.
    QTest::newRow("55 columns") << 55 << 8192 << 16384 << 4000 << "backup [##########----------]  8192/16384 B  2.0 KiB/s";
    QTest::newRow("45 columns") << 45 << 8192 << 16384 << 4000 << "backup [#####-----]  8192/16384 B  2.0 KiB/s";
    // The same step once more: the rate gives way before the bar falls below 10 cells.
    QTest::newRow("44 columns") << 44 << 8192 << 16384 << 4000 << "backup [##########----------]  8192/16384 B";
    QTest::newRow("34 columns") << 34 << 8192 << 16384 << 4000 << "backup [#####-----]  8192/16384 B";
    QTest::newRow("33 columns") << 33 << 8192 << 16384 << 4000 << "backup  8192/16384 B";
    // When even the bare count does not fit, the line is cut off at columns - 1, here 9
    // characters.
    QTest::newRow("10 columns") << 10 << 8192 << 16384 << 4000 << "backup  8";
    QTest::newRow("1 column") << 1 << 8192 << 16384 << 4000 << "";
    QTest::newRow("no width") << 0 << 8192 << 16384 << 4000 << "";
}

void TestCliParts::progressBar()
{
    QFETCH(int, columns);
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(int, elapsedMs);
    QFETCH(QString, line);
    QCOMPARE(ProgressBarLine(columns, QStringLiteral("backup"), done, total, elapsedMs), line);
}

// Whatever the width, a line never reaches the last column.
void TestCliParts::progressBarFitsEveryWidth()
{
    // The byte counts cover nothing done, the first byte, about half and the end, so bar, rate and
    // time left appear in different lengths at each width.
    for (int columns = 1; columns <= 160; ++columns) {
        for (const qint64 done : {qint64(0), qint64(1), qint64(32768), qint64(65535)}) {
            const QString line = ProgressBarLine(columns, QStringLiteral("download"), done, 65535, 1000);
            QVERIFY2(line.size() <= columns - 1, qPrintable(QStringLiteral("%1 columns: %2").arg(columns).arg(line)));
        }
    }
}

void TestCliParts::fleetFileNames()
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    // Without a number the name ends after the time. The last argument adds a suffix, as the
    // second comparison shows with -2.
    QCOMPARE(FleetBackupPath(QStringLiteral("/backups"), QStringLiteral("00C0FFEE"), when),
             QStringLiteral("/backups/00C0FFEE-20260304-050607.zwb"));
    QCOMPARE(FleetBackupPath(QStringLiteral("/backups"), QStringLiteral("00C0FFEE"), when, 2),
             QStringLiteral("/backups/00C0FFEE-20260304-050607-2.zwb"));
    // The home ID comes from the controller: anything but its eight digits is refused.
    for (const char *bad : {"../../etc", "########", "00c0ffee", "00C0FFEE0"})
        QVERIFY_THROWS_EXCEPTION(Error, FleetBackupPath(QStringLiteral("/backups"), QString::fromLatin1(bad), when));
}

void TestCliParts::identity_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("json");
    // A field that was not read shows as ######## in the text and as null in JSON. The supported
    // functions are the exception: an empty list, not null.
    QTest::newRow("nothing read")
        << false
        << QStringList{"Home ID: ########", "Node count: ########", "Protocol version: ########",
                       "Firmware version: ########", "API version: ########", "Chip: ########", "Manufacturer: ########",
                       "Product: ########", "Bootloader CRC: ########", "Firmware CRC: ########", "UUID: ########"}
        << QByteArray("{\"apiVersion\":null,\"bootloaderCrc\":null,\"chipType\":null,\"firmwareCrc\":null,"
                      "\"firmwareVersion\":null,\"homeId\":null,\"manufacturerId\":null,\"nodeCount\":null,"
                      "\"productId\":null,\"productType\":null,\"protocolVersion\":null,\"supportedFunctions\":[],"
                      "\"uuid\":null}");
    // Numbers as numbers; the home ID as its hex digits, the version as "major.minor".
    QTest::newRow("everything read")
        << true
        << QStringList{"Home ID: 00C0FFEE", "Node count: 232", "Protocol version: Z-Wave 4.61",
                       "Firmware version: 5.70", "API version: 8", "Chip: Unknown: 6", "Manufacturer: 65535",
                       "Product: 1024 / 1", "Bootloader CRC: 35498", "Firmware CRC: 0",
                       "UUID: ab000000000000000000000000000001"}
        << QByteArray("{\"apiVersion\":8,\"bootloaderCrc\":35498,\"chipType\":6,\"firmwareCrc\":0,"
                      "\"firmwareVersion\":\"5.70\",\"homeId\":\"00C0FFEE\",\"manufacturerId\":65535,"
                      "\"nodeCount\":232,\"productId\":1,\"productType\":1024,\"protocolVersion\":\"Z-Wave 4.61\","
                      "\"supportedFunctions\":[1,42,255],\"uuid\":\"ab000000000000000000000000000001\"}");
}

void TestCliParts::identity()
{
    // The flag chooses between a default ControllerInfo and a filled one; the expected texts stand
    // in the table.
    QFETCH(bool, read);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, json);
    ControllerInfo info;
    if (read) {
        info.homeId = 0x00C0FFEE;
        info.nodeCount = 232;
        info.protocolVersion = QStringLiteral("Z-Wave 4.61");
        info.firmwareVersion = FirmwareVersion{5, 70};
        info.apiVersion = 8;
        info.chipType = 6;
        info.manufacturerId = 65535;
        info.productType = 1024;
        info.productId = 1;
        info.bootloaderCrc = 35498;
        // Zero is a value that was read, so it has to appear as 0 and not as the placeholder.
        info.firmwareCrc = 0;
        info.uuid = Uuid{0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
        // The function number is the index. The numbers set here come out in JSON as the list 1,
        // 42, 255.
        for (int id : {1, 0x2A, 255})
            info.supported[id] = true;
        info.capabilitiesRead = true;
    }
    QCOMPARE(InfoLines(info), lines);
    // JsonLine adds the line feed, which the expected text in the table leaves out.
    QCOMPARE(JsonLine(QJsonDocument(InfoJson(info))), json + "\n");
}

void TestCliParts::fleetSummary()
{
    FleetResult ok;
    // No port is given, so the table has to show the default, 5000.
    ok.target = *ParseLanTarget(QStringLiteral("10.0.0.5"), nullptr);
    ok.homeId = QStringLiteral("00C0FFEE");
    ok.file = QStringLiteral("/b/00C0FFEE-20260304-050607.zwb");
    FleetResult failed;
    // At 28 characters this address is the longest and sets the first column's width; the next
    // column starts two spaces after it, at 30.
    failed.target = *ParseLanTarget(QStringLiteral("gateway-in-the-cupboard:5001"), nullptr);
    failed.error = QStringLiteral("Waiting for response timed out");
    QCOMPARE(FleetSummary({ok, failed}),
             (QStringList{"Gateway                       Home ID   Result",
                          "10.0.0.5:5000                 00C0FFEE  /b/00C0FFEE-20260304-050607.zwb",
                          "gateway-in-the-cupboard:5001  ########  failed: Waiting for response timed out"}));
}

QTEST_MAIN(TestCliParts)
#include "tst_cliparts.moc"
