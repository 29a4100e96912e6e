/*
 * Checks the discovery core on plain byte arrays, without opening a socket. The tests follow the
 * data's path: the code that goes into the search packet, the packet itself, the splitting of an
 * answer into lines, the choice of an address from it, and the list that collects addresses over a
 * search. Most are table-driven, with a _data slot supplying the rows. The last test also holds
 * the list class against the single-datagram function, so the two must keep the same rules.
 */
#include "discovery/discovery.h"
#include "link/link.h"
#include "settingsrig.h"

#include <QtTest>

using namespace brennholt;

// Lets the enum be used as a column type in the test tables.
Q_DECLARE_METATYPE(brennholt::TransportKind)

namespace {

// Stops at the first NUL, so data containing one needs a QByteArray with an explicit length.
QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

// Eight bytes, M, A and six times 0xFF, without the line end. A datagram whose first line is
// exactly this counts as the program's own search.
const QByteArray OwnFirstLine = QByteArray("MA") + QByteArray(6, char(0xFF));

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot once per row of the _data
// slot that shares its name.
class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void searchPacket();
    void searchCode_data();
    void searchCode();
    void splitAnswerLines_data();
    void splitAnswerLines();
    void gatewayToAdd_data();
    void gatewayToAdd();
    void answersFillTheHostListInOrder();
    void gatewayHostList_data();
    void gatewayHostList();
};

void TestDiscovery::searchPacket()
{
    const QByteArray packet = BuildSearchPacket(QStringLiteral("KLB-QT"));
    // The expected packet is written out by hand, so a change in the order or spelling of the
    // codes fails here.
    QByteArray expected = OwnFirstLine + "\r\nPWKLB-QT\r\n";
    for (const char *code : {"MC", "VR", "MN", "UN", "ST", "IM", "OP", "DD", "CP", "PO", "DG",
                             "KA", "KI", "KE", "RI", "LI", "SM", "GW", "DS", "PI", "PP", "DX",
                             "DP", "DI", "DW", "DH", "LP", "RP", "RH", "BR", "DB", "PR", "SB",
                             "FL", "IT", "PT", "PS", "PD", "TE", "SS", "NP", "SP"})
        expected += QByteArray(code) + "\r\n";
    // 8 bytes of first line, 2 of line end and 10 for the PW line make 20; 42 codes of 4 bytes
    // each add 168.
    QCOMPARE(packet.size(), 188);
    // Compared as spaced hex so that a failure shows the 0xFF bytes and line ends legibly.
    QCOMPARE(packet.toHex(' '), expected.toHex(' '));
    // A code with 8-bit characters goes out one byte per character.
    const QByteArray latin = BuildSearchPacket(QString::fromLatin1("\xE4\xF6\xFC-\xFF\xA0"));
    QCOMPARE(latin.size(), 188);
    // Offset 10 skips the 8-byte first line and its CR LF; the next 10 bytes are PW, six code
    // characters and CR LF. In UTF-8 the five non-ASCII characters would take two bytes each and
    // the packet would grow.
    QCOMPARE(latin.mid(10, 10), QByteArray("PW\xE4\xF6\xFC-\xFF\xA0\r\n"));
}

void TestDiscovery::searchCode_data()
{
    QTest::addColumn<QByteArray>("file"); // DiscoverySearchCode in the user's file; empty: none
    QTest::addColumn<bool>("set");        // the environment variable
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("problem"); // "FILE": the user's file
    // These texts must match the messages word for word. Each rejected code goes with KLB-QT in
    // the code column, since the default replaces it.
    const QString fromEnvironment = QStringLiteral(
        "The gateway search code from BRENNHOLT_DISCOVERY_SEARCH_CODE is not six printable 8-bit characters: the "
        "default is sent");
    const QString fromFile = QStringLiteral("The gateway search code from DiscoverySearchCode in FILE is not six "
                                            "printable 8-bit characters: the default is sent");
    QTest::newRow("unset") << QByteArray() << false << QByteArray() << QStringLiteral("KLB-QT") << "";
    QTest::newRow("override") << QByteArray() << true << bytes("ABC-12") << QStringLiteral("ABC-12") << "";
    // A variable that is set but empty counts as no choice: the default is used and no problem is
    // reported.
    QTest::newRow("empty") << QByteArray() << true << QByteArray() << QStringLiteral("KLB-QT") << "";
    QTest::newRow("too short") << QByteArray() << true << bytes("ABC") << QStringLiteral("KLB-QT") << fromEnvironment;
    QTest::newRow("too long") << QByteArray() << true << bytes("ABC-123") << QStringLiteral("KLB-QT")
                              << fromEnvironment;
    // A line break would add lines to the packet.
    QTest::newRow("line break") << QByteArray() << true << bytes("AB\r\nXY") << QStringLiteral("KLB-QT")
                                << fromEnvironment;
    // Six characters, but the euro sign is U+20AC and does not fit in one byte, so the length
    // alone does not make a code usable.
    QTest::newRow("not 8-bit") << QByteArray() << true << QString::fromUtf8("AB\u20AC-XY").toUtf8()
                               << QStringLiteral("KLB-QT") << fromEnvironment;
    QTest::newRow("from the file") << bytes("FILE-1") << false << QByteArray() << QStringLiteral("FILE-1") << "";
    // The file is UTF-8; its 8-bit characters go out one byte each.
    QTest::newRow("8-bit in the file") << QString::fromLatin1("\xE4\xF6\xFC-\xFF\xA0").toUtf8() << false
                                       << QByteArray() << QString::fromLatin1("\xE4\xF6\xFC-\xFF\xA0") << "";
    QTest::newRow("environment over the file") << bytes("FILE-1") << true << bytes("ABC-12")
                                               << QStringLiteral("ABC-12") << "";
    // Seven characters, one too many; the message must name the file as the source rather than the
    // variable.
    QTest::newRow("unusable in the file") << bytes("FILE-12") << false << QByteArray() << QStringLiteral("KLB-QT")
                                          << fromFile;
    // The variable decides, unusable as it is: the default, not the file's.
    QTest::newRow("unusable over the file") << bytes("FILE-1") << true << bytes("ABC") << QStringLiteral("KLB-QT")
                                            << fromEnvironment;
}

void TestDiscovery::searchCode()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, set);
    QFETCH(QByteArray, value);
    QFETCH(QString, code);
    QFETCH(QString, problem);
    testsupport::SettingsRig settings;
    // An empty column means that no setting is written, which is different from writing an empty
    // one.
    if (!file.isEmpty())
        QVERIFY(settings.write(settings.userFile(), "DiscoverySearchCode=" + file + "\n"));
    // A separate flag is needed because an empty value alone could not tell an unset variable from
    // one set to nothing.
    if (set)
        settings.setEnvironment("BRENNHOLT_DISCOVERY_SEARCH_CODE", value);
    QCOMPARE(DiscoverySearchCode(), code);
    // The path of the user's file is known only once the rig exists, so the table carries the
    // placeholder FILE.
    QCOMPARE(DiscoverySearchCodeProblem(), QString(problem).replace(QLatin1String("FILE"), settings.userFile()));
    // Codes in the table's result column are six characters long, so the packet keeps its size
    // whichever source won.
    QCOMPARE(BuildSearchPacket(code).size(), 188);
}

// Only CR LF together ends a line. Text after the last one is a line of its own, but a datagram
// that ends in CR LF gets no extra empty line.
void TestDiscovery::splitAnswerLines_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty datagram") << QByteArray() << QStringList();
    QTest::newRow("one CR LF") << bytes("\r\n") << QStringList{QString()};
    QTest::newRow("no CR LF") << bytes("LI1.2.3.4") << QStringList{"LI1.2.3.4"};
    QTest::newRow("terminated") << bytes("MC00\r\nLI1.2.3.4\r\n")
                                << QStringList{"MC00", "LI1.2.3.4"};
    QTest::newRow("text after the last CR LF")
        << bytes("MC00\r\nLI1.2.3.4") << QStringList{"MC00", "LI1.2.3.4"};
    // Four terminators give four lines: two empty ones, LIx and another empty one.
    QTest::newRow("empty lines count") << bytes("\r\n\r\nLIx\r\n\r\n")
                                       << QStringList{"", "", "LIx", ""};
    // The first CR LF follows C. The rest starts with LF CR CR LF, where the second CR pairs with
    // the LF, so LF CR remains as a line; D keeps its bare LF.
    QTest::newRow("lone CR and LF stay") << bytes("A\rB\nC\r\n\n\r\r\nD\n")
                                         << QStringList{"A\rB\nC", "\n\r", "D\n"};
    // Bytes map to the characters with the same number (Latin-1), so 0x80 and 0xFF survive where a
    // UTF-8 decoder would reject them.
    QTest::newRow("8-bit text") << QByteArray("LI\xE4\xFF\x80\r\n")
                                << QStringList{QString::fromLatin1("LI\xE4\xFF\x80")};
    // The lengths are passed explicitly; otherwise both literals would end at the NUL and the row
    // would test a single L.
    QTest::newRow("NUL bytes kept") << QByteArray("L\0I\r\n", 5)
                                    << QStringList{QString::fromLatin1("L\0I", 3)};
}

void TestDiscovery::splitAnswerLines()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, lines);
    QCOMPARE(SplitAnswerLines(datagram), lines);
}

// The hosts column is the list before the datagram arrives, and added is the address expected to
// join it.
void TestDiscovery::gatewayToAdd_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<TransportKind>("type");
    QTest::addColumn<QString>("added"); // null: nothing added
    const QStringList none;
    // A null string, kept apart from the empty but non-null one in the "empty address" row, where
    // an address is returned.
    const QString nothing;
    auto row = [](const char *name, const QByteArray &datagram, const QStringList &hosts,
                  const QString &added, TransportKind type = TransportKind::Lan) {
        QTest::newRow(name) << datagram << hosts << type << added;
    };
    row("LI line", bytes("MC00\r\nLI192.168.1.20\r\nVR1\r\n"), none, "192.168.1.20");
    row("LI is the first line", bytes("LI192.168.1.20\r\n"), none, "192.168.1.20");
    row("no LI line", bytes("MC00\r\nVR1\r\n"), none, nothing);
    row("empty datagram", QByteArray(), none, nothing);
    row("while USB is selected", bytes("LI192.168.1.20\r\n"), none, nothing, TransportKind::Usb);
    row("own search packet", BuildSearchPacket(QStringLiteral("KLB-QT")), none, nothing);
    row("own first line alone", OwnFirstLine, none, nothing);
    // The first line decides for the whole datagram: the LI line behind it is not looked at.
    row("own first line, then LI", OwnFirstLine + "\r\nLI10.0.0.9\r\n", none, nothing);
    // One 0xFF short, seven bytes instead of eight, so this is an ordinary answer and its LI line
    // counts.
    row("first line almost own", QByteArray("MA") + QByteArray(5, char(0xFF)) + "\r\nLI10.0.0.9\r\n",
        none, "10.0.0.9");
    row("second gateway", bytes("LI10.0.0.2\r\n"), {"10.0.0.1"}, "10.0.0.2");
    row("duplicate", bytes("LI10.0.0.1\r\n"), {"10.0.0.1"}, nothing);
    row("duplicate in other case", bytes("LIGateway.LAN\r\n"), {"gateway.lan"}, nothing);
    // A known address does not end the scan: GW-A matches gw-a without regard to case, and the
    // next LI line is tried.
    row("duplicate, then a new LI", bytes("LIGW-A\r\nLIgw-b\r\n"), {"gw-a"}, "gw-b");
    // At most one address comes from a datagram, even if more would be new.
    row("two new LI lines: first wins", bytes("LI10.0.0.1\r\nLI10.0.0.2\r\n"), none,
        "10.0.0.1");
    row("lowercase li is no address", bytes("li10.0.0.1\r\nLi10.0.0.2\r\n"), none, nothing);
    row("no trimming", bytes("LI 10.0.0.1 \r\n"), none, " 10.0.0.1 ");
    // The second CR pairs with the LF, so the first stays as the address's last character.
    row("lone CR stays in the address", bytes("LI10.0.0.1\r\r\n"), none, "10.0.0.1\r");
    // Without a CR before the LF the text is one line that starts with MC00, so the LI inside it
    // is not at a line start.
    row("lone LF splits nothing", bytes("MC00\nLI10.0.0.1\r\n"), none, nothing);
    row("text after the last CR LF", bytes("MC00\r\nLI10.0.0.7"), none, "10.0.0.7");
    row("empty address", bytes("LI\r\n"), none, QStringLiteral(""));
    // 255 characters is the longest address accepted. In the next row 256 is skipped rather than
    // cut, and the following LI line is used.
    row("255 characters", "LI" + QByteArray(255, 'a') + "\r\n", none, QString(255, 'a'));
    row("256 characters passed over", "LI" + QByteArray(256, 'a') + "\r\nLIshort\r\n", none,
        "short");
}

void TestDiscovery::gatewayToAdd()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QStringList, hosts);
    QFETCH(TransportKind, type);
    QFETCH(QString, added);
    const std::optional<QString> result = GatewayToAdd(datagram, hosts, type);
    // Checked separately because QCOMPARE treats a null and an empty QString as equal and would
    // miss the difference between no address and an empty one.
    QCOMPARE(result.has_value(), !added.isNull());
    if (result)
        QCOMPARE(*result, added);
}

// The answers of one search as the listeners hand them on: own packets, repeats
// from several listeners, two gateways.
void TestDiscovery::answersFillTheHostListInOrder()
{
    const QByteArray own = BuildSearchPacket(QStringLiteral("KLB-QT"));
    const QList<QByteArray> datagrams = {
        own, own, bytes("MC00\r\nLI10.0.0.1\r\n"), QByteArray(), bytes("MC00\r\nLI10.0.0.1\r\n"),
        bytes("MC00\r\nVR2\r\n"), bytes("MC01\r\nLI10.0.0.2\r\n"), own,
    };
    QStringList hosts;
    for (const QByteArray &datagram : datagrams) {
        if (const auto address = GatewayToAdd(datagram, hosts, TransportKind::Lan))
            hosts.append(*address);
    }
    QCOMPARE(hosts, (QStringList{"10.0.0.1", "10.0.0.2"}));
}

void TestDiscovery::gatewayHostList_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<TransportKind>("type");
    QTest::addColumn<QStringList>("hosts");
    // The first spelling seen is kept. Case is ignored beyond ASCII as well: 0xC4 and 0xE4 are the
    // capital and small a-umlaut in Latin-1. The last datagram repeats gw-a and still contributes
    // gw-b.
    QTest::newRow("repeats, letter case ignored")
        << QList<QByteArray>{"LI10.0.0.1\r\n", "LI10.0.0.1\r\n", "LIGateway.LAN\r\n", "LIgateway.lan\r\n",
                             "LI\xC4rger\r\n", "LI\xE4RGER\r\n", "LIgw-a\r\n", "LIGW-A\r\nLIgw-b\r\n"}
        << TransportKind::Lan
        << QStringList{"10.0.0.1", "Gateway.LAN", QString::fromLatin1("\xC4rger"), "gw-a", "gw-b"};
    QTest::newRow("own packet, empty, no LI")
        << QList<QByteArray>{BuildSearchPacket(QStringLiteral("KLB-QT")), QByteArray(), "MC00\r\n"} << TransportKind::Lan
        << QStringList{};
    QTest::newRow("USB selected") << QList<QByteArray>{"LI10.0.0.1\r\n"} << TransportKind::Usb << QStringList{};
    QList<QByteArray> answers;
    QStringList hosts;
    // 44 distinct addresses more than the list may hold; the expected list ends at the cap, so the
    // surplus is refused and pushes nothing out.
    for (int i = 0; i < MaxGatewayHosts + 44; ++i) {
        answers << "MC00\r\nLIgw-" + QByteArray::number(i) + "\r\n";
        hosts << QStringLiteral("gw-%1").arg(i);
    }
    QTest::newRow("full at MaxGatewayHosts") << answers << TransportKind::Lan << hosts.mid(0, MaxGatewayHosts);
}

void TestDiscovery::gatewayHostList()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(TransportKind, type);
    QFETCH(QStringList, hosts);
    GatewayHostList list;
    // The second round repeats the same answers after clear(). If the duplicate look-up kept old
    // entries, addresses would be refused and the comparisons would fail.
    for (int round = 0; round < 2; ++round) {
        for (const QByteArray &answer : answers) {
            // Below the cap it adds what GatewayToAdd would add to the same list.
            const std::optional<QString> expected =
                list.size() < MaxGatewayHosts ? GatewayToAdd(answer, list.hosts(), type) : std::nullopt;
            // The expectation is worked out before add() is called, because add() changes the list
            // that GatewayToAdd is given.
            QCOMPARE(list.add(answer, type), expected);
        }
        QCOMPARE(list.hosts(), hosts);
        QCOMPARE(list.size(), hosts.size());
        // A new search starts from nothing, look-up included.
        list.clear();
        QCOMPARE(list.size(), 0);
    }
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it.
QTEST_MAIN(TestDiscovery)
#include "tst_discovery.moc"
