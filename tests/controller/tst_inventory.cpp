/*
 * Checks how a text list of gateways becomes LAN targets, first from strings and then from a file
 * on disk. Each row gives a text with either the gateways it yields, in order, or the start of the
 * error it raises, and parse() accepts only the outcome the row names. One bad line refuses the
 * whole text, so no row expects both. The file test adds what strings cannot show: the bytes on
 * disk, the origin noted for an entry and the size limit.
 */
#include "controller/inventory.h"
#include "link/error.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace brennholt;

class TestInventory : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void readsTheFile();
};

void TestInventory::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("gateways"); // as Target::display() shows them
    QTest::addColumn<QString>("error");        // empty: none

    // A line without a port gets 5000, and display() writes the port out even then, so the
    // expected text shows that the default was applied.
    QTest::newRow("hosts and ports") << "10.0.0.1\ngw-2.example:5001\n10.0.0.3:5000\n"
                                     << QStringList{"10.0.0.1:5000", "gw-2.example:5001", "10.0.0.3:5000"} << "";
    // A # ends the content of its line wherever it stands, even straight after the address, and
    // the rest is trimmed.
    QTest::newRow("comments, blanks, spaces") << "# the cellar\n\n   10.0.0.1   # by the boiler\n\t\n#10.0.0.9\n10.0.0.2#\n"
                                               << QStringList{"10.0.0.1:5000", "10.0.0.2:5000"} << "";
    QTest::newRow("Windows line ends, no last newline") << "10.0.0.1\r\n10.0.0.2:6000"
                                                        << QStringList{"10.0.0.1:5000", "10.0.0.2:6000"} << "";
    QTest::newRow("IPv6 in brackets") << "[::1]\n[fe80::1%eth0]:5002 # link-local\n"
                                      << QStringList{"[::1]:5000", "[fe80::1%eth0]:5002"} << "";
    // The default port written out, or a name in other letters, is the same gateway.
    QTest::newRow("duplicates once, first place") << "gw1\n10.0.0.2\ngw1:5000\nGW1\n10.0.0.2:5001\n"
                                                  << QStringList{"gw1:5000", "10.0.0.2:5000", "10.0.0.2:5001"} << "";
    // Editors on Windows start the file with a byte-order mark.
    QTest::newRow("byte-order mark") << QString::fromUtf8("\xEF\xBB\xBF" "10.0.0.1\n")
                                     << QStringList{"10.0.0.1:5000"} << "";
    QTest::newRow("nothing but comments") << "# none yet\n\n" << QStringList{} << "";
    QTest::newRow("empty") << "" << QStringList{} << "";

    QTest::newRow("space inside") << "10.0.0.1\n# two\nx y\n" << QStringList{}
                                  << "gateways.txt:3: \"x y\" is not HOST or HOST:PORT";
    QTest::newRow("bad port") << "gw:0\n" << QStringList{}
                              << "gateways.txt:1: \"gw:0\" has no port from 1 to 65535 after the colon";
    QTest::newRow("port not a number") << "\n\ngw:http # web\n" << QStringList{}
                                       << "gateways.txt:3: \"gw:http\" has no port from 1 to 65535 after the colon";
    QTest::newRow("IPv6 without brackets") << "::1\n" << QStringList{}
                                           << "gateways.txt:1: \"::1\": put an IPv6 address in brackets";
    QTest::newRow("host name in brackets") << "10.0.0.1\n[gw]:5000\n" << QStringList{}
                                           << "gateways.txt:2: \"[gw]:5000\" holds no IPv6 address in its brackets";
    // Something that could be taken for an option or a path is no gateway.
    QTest::newRow("option-like") << "--usb\n" << QStringList{} << "gateways.txt:1: \"--usb\" is not HOST or HOST:PORT";
    QTest::newRow("first bad line only") << "a b\nc d\n" << QStringList{}
                                         << "gateways.txt:1: \"a b\" is not HOST or HOST:PORT";
}

void TestInventory::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, gateways);
    QFETCH(QString, error);
    try {
        QStringList shown;
        for (const Target &t : ParseInventory(text, QStringLiteral("gateways.txt"))) {
            QCOMPARE(t.kind, TransportKind::Lan);
            shown << t.display();
        }
        QVERIFY2(error.isEmpty(), "no error");
        QCOMPARE(shown, gateways);
    } catch (const Error &e) {
        QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
        // Only the start is compared, so a message may go on after the expected part.
        QVERIFY2(e.message().startsWith(error), qPrintable(e.message()));
        QCOMPARE(e.kind(), ErrorKind::Usage);
    }
}

// From the file's bytes, and never more of them than an inventory can need.
void TestInventory::readsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gateways"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The # also ends the last hex escape. A digit there would be read as part of it, which is why
    // the byte-order mark row in parse_data() splits its literal.
    file.write("\xEF\xBB\xBF# the cellar\r\n10.0.0.1\r\n");
    // Closing writes out what QFile still buffers; ReadInventory() gets only the path and could
    // otherwise find too little.
    file.close();
    const QList<NamedTarget> entries = ReadInventory(path);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).target.display(), QStringLiteral("10.0.0.1:5000"));
    QCOMPARE(entries.at(0).origin, path + QStringLiteral(":2"));

    // One byte past the limit, with the valid lines still at the front. The refusal is of kind
    // File, while a bad line gives Usage.
    QVERIFY(file.resize(MaxInventorySize + 1));
    try {
        ReadInventory(path);
        QFAIL("a file beyond the cap was read");
    } catch (const Error &e) {
        QCOMPARE(e.message(), QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxInventorySize));
        QCOMPARE(e.kind(), ErrorKind::File);
    }
}

QTEST_APPLESS_MAIN(TestInventory)
#include "tst_inventory.moc"
