#include "controller/identity.h"
#include "link/error.h"
#include "maintenance/nvm500.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace brennholt;

Q_DECLARE_METATYPE(Nvm500Layout)
Q_DECLARE_METATYPE(NetworkSummary)

namespace {

// A node as JSON with the members that a test leaves out at their plain values.
QJsonObject withNodeDefaults(QJsonObject node)
{
    const QJsonObject plain{{"frequentListening", false}, {"isVirtual", false}, {"lwr", QJsonValue::Null}, {"nlwr", QJsonValue::Null}};
    for (auto it = plain.begin(); it != plain.end(); ++it)
        if (!node.contains(it.key()))
            node.insert(it.key(), it.value());
    return node;
}

// Every node object in a network's or a difference's JSON, with those defaults.
QJsonValue withDefaults(const QJsonValue &value, bool isNode = false)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue v : value.toArray())
            out.append(withDefaults(v, isNode));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        const bool nodes = key == QLatin1String("nodes") || key == QLatin1String("added") || key == QLatin1String("removed");
        const bool node = key == QLatin1String("from") || key == QLatin1String("to");
        if (nodes || key == QLatin1String("changed"))
            it.value() = withDefaults(it.value(), nodes);
        else if (node && it.value().isObject() && it.value().toObject().contains(QLatin1String("generic")))
            it.value() = withNodeDefaults(it.value().toObject());
    }
    return isNode ? QJsonValue(withNodeDefaults(o)) : QJsonValue(o);
}

QByteArray readFixture(const QString &name)
{
    QFile f(QStringLiteral(NVM_FIXTURES "/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read fixture %s", qPrintable(name));
    return f.readAll();
}

NetworkNode node(int id, bool listening, bool routing, int generic, int specific, QList<int> neighbors)
{
    return {id, listening, routing, generic, specific, neighbors};
}

// The simulator's kind of network: the controller is node 1 and the SUC.
NetworkSummary homeNetwork()
{
    NetworkSummary n;
    n.layout = QStringLiteral("static-6.8x");
    n.homeId = 0xE1A2B3C4;
    n.nodeId = 1;
    n.sucNodeId = 1;
    n.nodes = {node(1, true, false, 0x02, 0x01, {2, 3}), node(2, true, true, 0x10, 0x01, {1, 3, 5}),
               node(3, false, true, 0x07, 0x01, {1, 2}), node(5, true, true, 0x08, 0x00, {2})};
    return n;
}

NetworkSummary in(NetworkSummary network, Nvm500Layout layout)
{
    network.layout = LayoutName(layout);
    return network;
}

// "0x0014=02 0x0010=c0ffee01": bytes written at offsets.
QByteArray edited(QByteArray image, const QString &edits)
{
    for (const QString &edit : edits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList parts = edit.split(QLatin1Char('='));
        bool ok = false;
        const int at = parts[0].toInt(&ok, 16);
        const QByteArray bytes = QByteArray::fromHex(parts[1].toLatin1());
        if (!ok || parts.size() != 2 || at + bytes.size() > image.size())
            qFatal("bad edit %s", qPrintable(edit));
        image.replace(at, bytes.size(), bytes);
    }
    return image;
}

int word(const QByteArray &image, int at) { return quint8(image[at]) << 8 | quint8(image[at + 1]); }

QJsonObject parse(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

class TestNvm500 : public QObject {
    Q_OBJECT
private slots:
    void layouts_data();
    void layouts();
    void publicTool_data();
    void publicTool();
    void identifyingFields_data();
    void identifyingFields();
    void damaged_data();
    void damaged();
    void truncated_data();
    void truncated();
    void json();
    void lines();
    void diff_data();
    void diff();
    void diffFlirsVirtualRoutes_data();
    void diffFlirsVirtualRoutes();
    void convertEveryPair_data();
    void convertEveryPair();
    void convertLikeTakesTheTarget();
    void convertRefuses_data();
    void convertRefuses();
    void writerRefuses_data();
    void writerRefuses();
};

void TestNvm500::layouts_data()
{
    QTest::addColumn<Nvm500Layout>("layout");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("applicationAt"); // where the public tool has the application module begin
    QTest::newRow("static 6.6x") << Nvm500Layout::Static66x << 0x380A << 0x2FC1;
    QTest::newRow("static 6.7x") << Nvm500Layout::Static67x << 0x3820 << 0x2FD1;
    QTest::newRow("static 6.8x") << Nvm500Layout::Static68x << 0x3827 << 0x2FD2;
    QTest::newRow("bridge 6.6x") << Nvm500Layout::Bridge66x << 0x3827 << 0x2FDE;
    QTest::newRow("bridge 6.7x") << Nvm500Layout::Bridge67x << 0x383D << 0x2FEE;
    QTest::newRow("bridge 6.8x") << Nvm500Layout::Bridge68x << 0x3844 << 0x2FEF;
}

// Every layout written, in the smallest image and in larger ones, reads back as written.
void TestNvm500::layouts()
{
    QFETCH(Nvm500Layout, layout);
    QFETCH(int, size);
    QFETCH(int, applicationAt);
    QCOMPARE(LayoutSize(layout), size);
    QCOMPARE(LayoutFromName(LayoutName(layout)), std::optional<Nvm500Layout>(layout));

    NetworkSummary included = in(homeNetwork(), layout);
    included.homeId = 0xC0FFEE01;
    included.nodeId = 3;
    NetworkSummary noSuc = in(homeNetwork(), layout);
    noSuc.sucNodeId.reset();
    NetworkSummary otherSuc = in(homeNetwork(), layout);
    otherSuc.sucNodeId = 2;
    for (const NetworkSummary &network : {in(homeNetwork(), layout), included, noSuc, otherSuc}) {
        for (int imageSize : {size, 0x4000, 65535}) {
            const QByteArray image = WriteNetworkImage(network, layout, imageSize);
            QCOMPARE(image.size(), imageSize);
            QCOMPARE(word(image, 2) + 2, applicationAt);
            const NetworkRead read = ReadNetwork(image);
            QVERIFY2(read.network, qPrintable(read.error));
            QCOMPARE(read.error, QString());
            QCOMPARE(*read.network, network);
        }
    }
}

void TestNvm500::publicTool_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("homeId");
    QTest::addColumn<int>("nodeId");
    QTest::addColumn<int>("sucNodeId");
    // Node 1 is the SUC; the controller started its network and stores node ID 0.
    QTest::newRow("static 6.8x, own network") << "static-6.8x" << "static-6.8x" << "E1A2B3C4" << 1 << 1;
    // Included into another network as node 3; virtual nodes 10 and 11 have no information.
    QTest::newRow("bridge 6.7x, included") << "bridge-6.7x" << "bridge-6.7x" << "C0FFEE01" << 3 << 1;
}

// Images the public tool wrote read as the tool itself reads them.
void TestNvm500::publicTool()
{
    QFETCH(QString, fixture);
    QFETCH(QString, layout);
    QFETCH(QString, homeId);
    QFETCH(int, nodeId);
    QFETCH(int, sucNodeId);
    const QJsonObject tool = parse(readFixture(fixture + QStringLiteral(".public-read.json")));
    const QJsonObject toolNodes = tool.value(QStringLiteral("nodes")).toObject();
    QVERIFY(!toolNodes.isEmpty());
    QList<NetworkNode> nodes;
    for (auto it = toolNodes.begin(); it != toolNodes.end(); ++it) {
        const QJsonObject n = it.value().toObject();
        if (!n.contains(QStringLiteral("genericDeviceClass")))
            continue; // a virtual node without information
        NetworkNode expected;
        expected.id = it.key().toInt();
        expected.listening = n.value(QStringLiteral("isListening")).toBool();
        expected.routing = n.value(QStringLiteral("isRouting")).toBool();
        expected.generic = n.value(QStringLiteral("genericDeviceClass")).toInt();
        expected.specific = n.value(QStringLiteral("specificDeviceClass")).toInt(0); // null: none
        for (const QJsonValue v : n.value(QStringLiteral("neighbors")).toArray())
            expected.neighbors << v.toInt();
        const QString flirs = n.value(QStringLiteral("isFrequentListening")).toString();
        expected.frequentListening = flirs == QLatin1String("1000ms") ? 1000 : flirs == QLatin1String("250ms") ? 250 : 0;
        expected.isVirtual = n.value(QStringLiteral("isVirtual")).toBool();
        // A route: four repeaters, then the speed.
        auto route = [](const QJsonValue &r) {
            if (!r.isObject())
                return QByteArray();
            QByteArray bytes(5, '\0');
            const QJsonArray ids = r[QStringLiteral("repeaterNodeIDs")].toArray();
            for (int i = 0; i < ids.size() && i < 4; ++i)
                bytes[i] = char(ids[i].toInt());
            bytes[4] = char(r[QStringLiteral("protocolRate")].toInt() | (r[QStringLiteral("beaming")].toBool() ? 0x10 : 0));
            return bytes;
        };
        expected.lwr = route(n.value(QStringLiteral("lwr")));
        expected.nlwr = route(n.value(QStringLiteral("nlwr")));
        nodes << expected;
    }
    std::sort(nodes.begin(), nodes.end(), [](const NetworkNode &a, const NetworkNode &b) { return a.id < b.id; });

    const NetworkRead read = ReadNetwork(readFixture(fixture + QStringLiteral(".public.zwb")));
    QVERIFY2(read.network, qPrintable(read.error));
    QCOMPARE(read.network->layout, layout);
    QCOMPARE(HomeIdText(read.network->homeId), homeId);
    QCOMPARE(read.network->nodeId, nodeId);
    QCOMPARE(read.network->sucNodeId, std::optional<int>(sucNodeId));
    QCOMPARE(read.network->nodes, nodes);
    QCOMPARE(read.network->sucNodeId, std::optional<int>(tool[QStringLiteral("controller")][QStringLiteral("staticControllerNodeId")].toInt()));
}

void TestNvm500::identifyingFields_data()
{
    // Where the public tool's tables put each layout's marks and modules.
    QTest::addColumn<Nvm500Layout>("layout");
    QTest::addColumn<QList<int>>("at"); // route cache mark, then the modules' sizes and descriptors, the end marker
    using L = QList<int>;
    QTest::newRow("static 6.6x") << Nvm500Layout::Static66x << L{0x2F9E, 0x2FBC, 0x2FC1, 0x2FE9, 0x2FEE, 0x37F0, 0x37F5, 0x3808};
    QTest::newRow("static 6.7x") << Nvm500Layout::Static67x << L{0x2F9E, 0x2FCC, 0x2FD1, 0x2FFF, 0x3004, 0x3806, 0x380B, 0x381E};
    QTest::newRow("static 6.8x") << Nvm500Layout::Static68x << L{0x2F9E, 0x2FCD, 0x2FD2, 0x3006, 0x300B, 0x380D, 0x3812, 0x3825};
    QTest::newRow("bridge 6.6x") << Nvm500Layout::Bridge66x << L{0x2FBB, 0x2FD9, 0x2FDE, 0x3006, 0x300B, 0x380D, 0x3812, 0x3825};
    QTest::newRow("bridge 6.7x") << Nvm500Layout::Bridge67x << L{0x2FBB, 0x2FE9, 0x2FEE, 0x301C, 0x3021, 0x3823, 0x3828, 0x383B};
    QTest::newRow("bridge 6.8x") << Nvm500Layout::Bridge68x << L{0x2FBB, 0x2FEA, 0x2FEF, 0x3023, 0x3028, 0x382A, 0x382F, 0x3842};
}

// A bit flipped in any byte by which a layout is known makes the image not recognised.
void TestNvm500::identifyingFields()
{
    QFETCH(Nvm500Layout, layout);
    QFETCH(QList<int>, at);
    const int routeMark = at[0], libraryEnd = at[1], application = at[2], applicationEnd = at[3], host = at[4],
              hostEnd = at[5], descriptor = at[6], endMarker = at[7];
    const QList<int> bytes{0, 1, 2, 3, 0x15, 0x16, routeMark,
                           libraryEnd, libraryEnd + 1, libraryEnd + 2, application, application + 1, application + 2,
                           applicationEnd, applicationEnd + 1, applicationEnd + 2, host, host + 1,
                           hostEnd, hostEnd + 1, hostEnd + 2, descriptor, descriptor + 1,
                           descriptor + 2 + 10, descriptor + 2 + 11, // the protocol version
                           descriptor + 14, descriptor + 15, descriptor + 16, endMarker, endMarker + 1};
    const QByteArray image = WriteNetworkImage(in(homeNetwork(), layout), layout, LayoutSize(layout));
    QCOMPARE(endMarker + 2, image.size());
    QVERIFY(ReadNetwork(image).network);
    const int protocolMinor = descriptor + 2 + 11;
    for (int byte : bytes) {
        // 6.07 with its last bit flipped is 6.06, another version of the same layout.
        for (int bit : byte == protocolMinor ? QList<int>{0x10, 0x80} : QList<int>{0x01, 0x80}) {
            QByteArray damaged = image;
            damaged[byte] = char(damaged[byte] ^ bit);
            const NetworkRead read = ReadNetwork(damaged);
            QVERIFY2(!read.network && !read.error.isEmpty(), qPrintable(QStringLiteral("byte 0x%1 ^ 0x%2").arg(byte, 4, 16, QLatin1Char('0')).arg(bit, 2, 16, QLatin1Char('0'))));
        }
    }
}

void TestNvm500::damaged_data()
{
    // Offsets as the public tool's static 6.8x table has them, on homeNetwork():
    // nodes 1, 2, 3, 5; node 2's information at 0x00FD, its neighbours at 0x059D.
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("reason");
    QTest::newRow("memory ends before the layout") << "0x0000=3825" << "the memory's last byte is given as 0x3825";
    QTest::newRow("memory ends past the image") << "0x0000=3827" << "the memory's last byte is given as 0x3827";
    QTest::newRow("first module of no layout") << "0x0002=2fd1" << "its first module is 0x2FD1 bytes long";
    QTest::newRow("first module erased") << "0x0002=ffff" << "its first module is 0xFFFF bytes long";
    QTest::newRow("first module of a bridge") << "0x0002=2fdc" << "the protocol module's descriptor at 0x2FD9";
    QTest::newRow("protocol descriptor's size") << "0x2fcd=2fcf" << "the protocol module's descriptor at 0x2FCD gives its size";
    QTest::newRow("protocol descriptor's type") << "0x2fcf=04" << "gives its type as 0x04, not 0x02";
    QTest::newRow("application module's size") << "0x2fd2=0033" << "the application module at 0x2FD2 is 0x0033";
    QTest::newRow("application descriptor's type") << "0x3008=05" << "the application module's descriptor";
    QTest::newRow("host module's size") << "0x300b=0806" << "the host application module at 0x300B";
    QTest::newRow("host descriptor's size") << "0x380d=0808" << "the host application module's descriptor";
    QTest::newRow("descriptor module's size") << "0x3812=0014" << "the descriptor module at 0x3812";
    QTest::newRow("descriptor descriptor's type") << "0x3822=00" << "gives its type as 0x00, not 0xFF";
    QTest::newRow("no end marker") << "0x3825=0001" << "no end marker at 0x3825";
    QTest::newRow("configuration mark") << "0x0015=00" << "the configuration mark at 0x0015 is 0x00, not 0x54";
    QTest::newRow("second configuration mark") << "0x0016=5a" << "the second configuration mark";
    QTest::newRow("route cache mark") << "0x2f9e=00" << "the route cache mark at 0x2F9E";
    QTest::newRow("application mark") << "0x2fd4=43" << "the application mark at 0x2FD4";
    QTest::newRow("protocol of the 6.7x layout") << "0x381e=0601" << "protocol version 6.01 does not write the static-6.8x";
    QTest::newRow("protocol after 6.10") << "0x381e=060b" << "protocol version 6.11";
    QTest::newRow("protocol of the 6.6x layout") << "0x381e=043e" << "protocol version 4.62";
    QTest::newRow("home ID 0") << "0x0008=00000000" << "the home ID is 00000000";
    QTest::newRow("home ID erased") << "0x0008=ffffffff" << "the home ID is FFFFFFFF";
    QTest::newRow("learned home ID erased") << "0x0010=ffffffff 0x0014=02 0x268b=03" << "the learned home ID is FFFFFFFF";
    QTest::newRow("node ID past 232") << "0x0014=e9" << "the controller's node ID is 233";
    QTest::newRow("SUC past 232") << "0x1fc9=e9" << "the SUC's node ID is 233";
    QTest::newRow("SUC not a node") << "0x1fc9=04 0x268b=0c" << "the SUC, node 4, is not in the node table";
    QTest::newRow("own node not a node") << "0x0010=e1a2b3c4 0x0014=04 0x268b=03" << "the controller's own node 4";
    QTest::newRow("own node as the SUC not a node") << "0x1fc9=04" << "the controller's own node 4";
    QTest::newRow("node without a class") << "0x0100=00" << "node 2 has no device class";
    QTest::newRow("specific class it lacks") << "0x00fe=08" << "node 2 has a specific class it says it lacks";
    QTest::newRow("reserved bits") << "0x00ff=09" << "node 2's information has reserved bits set";
    QTest::newRow("erased node entry") << "0x0107=ffffffffff" << "node 4's information has reserved bits set";
    QTest::newRow("neighbour not a node") << "0x059d=1d" << "node 2's neighbours name node 4, which is not in the node table";
    QTest::newRow("neighbour of itself") << "0x059d=17" << "node 2's neighbours name node 2, itself";
    QTest::newRow("neighbours of no node") << "0x05d7=01" << "node 4 is not in the node table but has neighbours";
    QTest::newRow("neighbours of node 232") << "0x1fab=01" << "node 232 is not in the node table";
}

// A damaged image is not recognised, with the reason, and nothing of it is read.
void TestNvm500::damaged()
{
    QFETCH(QString, edits);
    QFETCH(QString, reason);
    const QByteArray image = WriteNetworkImage(homeNetwork(), Nvm500Layout::Static68x, LayoutSize(Nvm500Layout::Static68x));
    QVERIFY(ReadNetwork(image).network);
    const NetworkRead read = ReadNetwork(edited(image, edits));
    QVERIFY(!read.network);
    QVERIFY2(read.error.startsWith(QLatin1String("Memory image not recognised: ")), qPrintable(read.error));
    QVERIFY2(read.error.contains(reason), qPrintable(read.error));
}

void TestNvm500::truncated_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("reason");
    const QByteArray whole = WriteNetworkImage(homeNetwork(), Nvm500Layout::Static68x, LayoutSize(Nvm500Layout::Static68x));
    QTest::newRow("empty") << QByteArray() << "the image is empty";
    QTest::newRow("one byte") << whole.left(1) << "the image ends after 1 of its first 4 bytes";
    QTest::newRow("three bytes") << whole.left(3) << "the image ends after 3 of its first 4 bytes";
    QTest::newRow("four bytes") << whole.left(4) << "too short for the static-6.8x layout's 14375";
    QTest::newRow("in the node table") << whole.left(0x200) << "the image is 512 bytes long, too short";
    QTest::newRow("at the application module") << whole.left(0x2FD2) << "too short";
    QTest::newRow("one byte short") << whole.left(whole.size() - 1) << "the image is 14374 bytes long, too short";
    QTest::newRow("larger than a controller's memory") << whole + QByteArray(65536 - whole.size(), char(0xFF))
                                                      << "the image is 65536 bytes long, more than a controller's 65535";
    QTest::newRow("all zero") << QByteArray(0x3827, '\0') << "its first module is 0x0000 bytes long";
    QTest::newRow("all erased") << QByteArray(0x3827, char(0xFF)) << "its first module is 0xFFFF bytes long";
}

void TestNvm500::truncated()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, reason);
    const NetworkRead read = ReadNetwork(image);
    QVERIFY(!read.network);
    QVERIFY2(read.error.contains(reason), qPrintable(read.error));

    // And every shorter piece of every layout's image is refused.
    if (QByteArray(QTest::currentDataTag()) != "one byte short")
        return;
    for (Nvm500Layout layout : Nvm500Layouts()) {
        const QByteArray whole = WriteNetworkImage(in(homeNetwork(), layout), layout, LayoutSize(layout));
        for (int size = 0; size < whole.size(); ++size)
            QVERIFY2(!ReadNetwork(whole.left(size)).network, qPrintable(QStringLiteral("%1 at %2").arg(LayoutName(layout)).arg(size)));
    }
}

void TestNvm500::json()
{
    const NetworkRead read = ReadNetwork(readFixture(QStringLiteral("static-6.8x.public.zwb")));
    QVERIFY2(read.network, qPrintable(read.error));
    QCOMPARE(NetworkJson(*read.network),
             withDefaults(parse(R"({"layout": "static-6.8x", "protocolVersion": "6.07", "homeId": "E1A2B3C4", "nodeId": 1, "sucNodeId": 1, "virtualNodes": [], "nodes": [
                 {"id": 1, "listening": true, "routing": false, "generic": 2, "specific": 1, "neighbors": [2, 3]},
                 {"id": 2, "listening": true, "routing": true, "generic": 16, "specific": 1, "neighbors": [1, 3, 5],
                  "lwr": {"repeaters": [], "speed": "100k"}},
                 {"id": 3, "listening": false, "routing": true, "generic": 7, "specific": 1, "neighbors": [1, 2]},
                 {"id": 5, "listening": true, "routing": true, "generic": 8, "specific": 0, "neighbors": [2]}]})")).toObject());

    NetworkSummary noSuc = homeNetwork();
    noSuc.sucNodeId.reset();
    noSuc.homeId = 0x0000ABCD;
    const QJsonObject json = NetworkJson(noSuc);
    QVERIFY(json.value(QStringLiteral("sucNodeId")).isNull());
    QCOMPARE(json.value(QStringLiteral("homeId")).toString(), QStringLiteral("0000ABCD"));
}

void TestNvm500::lines()
{
    NetworkSummary network = homeNetwork();
    network.nodes[2].neighbors.clear();
    network.nodes[3].generic = 0x77;
    network.sucNodeId.reset();
    QCOMPARE(NetworkLines(network),
             QStringList({"Layout: static controller, SDK 6.8x", "Home ID: E1A2B3C4", "Controller: node 1", "SUC: none",
                          "Nodes: 4",
                          "Node 1: Static Controller (generic 0x02, specific 0x01), listening, not routing; neighbours: 2, 3",
                          "Node 2: Binary Switch (generic 0x10, specific 0x01), listening, routing; neighbours: 1, 3, 5",
                          "Node 3: Notification Sensor (generic 0x07, specific 0x01), not listening, routing; neighbours: none",
                          "Node 5: Unknown class (generic 0x77, specific 0x00), listening, routing; neighbours: 2"}));
}

void TestNvm500::diff_data()
{
    QTest::addColumn<NetworkSummary>("after");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("json"); // the members that are not null or empty, besides "same"

    const NetworkSummary before = homeNetwork();
    QTest::newRow("same") << before << QStringList() << "{}";

    NetworkSummary moved = before;
    moved.layout = QStringLiteral("bridge-6.8x");
    moved.homeId = 0xE1A2B3C5;
    moved.nodeId = 2;
    moved.sucNodeId.reset();
    QTest::newRow("controller") << moved
                                << QStringList{"Layout: static controller, SDK 6.8x -> bridge controller, SDK 6.8x",
                                               "Home ID: E1A2B3C4 -> E1A2B3C5", "Controller: node 1 -> node 2",
                                               "SUC: node 1 -> none"}
                                << R"({"layout": {"from": "static-6.8x", "to": "bridge-6.8x"},
                                      "homeId": {"from": "E1A2B3C4", "to": "E1A2B3C5"},
                                      "nodeId": {"from": 1, "to": 2}, "sucNodeId": {"from": 1, "to": null}})";

    NetworkSummary nodes = before;
    nodes.nodes.removeAt(2); // node 3 gone
    nodes.nodes[0].neighbors = {2};
    nodes.nodes[1].neighbors = {1, 4, 5};
    nodes.nodes[1].routing = false;
    nodes.nodes[2].specific = 0x06;
    nodes.nodes.insert(2, node(4, true, true, 0x11, 0x01, {2}));
    QTest::newRow("nodes")
        << nodes
        << QStringList{"Node 1 changed: neighbours 2, 3 -> 2",
                       "Node 2 changed: listening, routing -> listening, not routing; neighbours 1, 3, 5 -> 1, 4, 5",
                       "Node 3 removed: Notification Sensor (generic 0x07, specific 0x01), not listening, routing; neighbours: 1, 2",
                       "Node 4 added: Multilevel Switch (generic 0x11, specific 0x01), listening, routing; neighbours: 2",
                       "Node 5 changed: Thermostat (generic 0x08, specific 0x00) -> Thermostat (generic 0x08, specific 0x06)"}
        << R"({"added": [{"id": 4, "listening": true, "routing": true, "generic": 17, "specific": 1, "neighbors": [2]}],
              "removed": [{"id": 3, "listening": false, "routing": true, "generic": 7, "specific": 1, "neighbors": [1, 2]}],
              "changed": [
                {"id": 1, "fields": ["neighbors"],
                 "from": {"id": 1, "listening": true, "routing": false, "generic": 2, "specific": 1, "neighbors": [2, 3]},
                 "to": {"id": 1, "listening": true, "routing": false, "generic": 2, "specific": 1, "neighbors": [2]}},
                {"id": 2, "fields": ["routing", "neighbors"],
                 "from": {"id": 2, "listening": true, "routing": true, "generic": 16, "specific": 1, "neighbors": [1, 3, 5]},
                 "to": {"id": 2, "listening": true, "routing": false, "generic": 16, "specific": 1, "neighbors": [1, 4, 5]}},
                {"id": 5, "fields": ["specific"],
                 "from": {"id": 5, "listening": true, "routing": true, "generic": 8, "specific": 0, "neighbors": [2]},
                 "to": {"id": 5, "listening": true, "routing": true, "generic": 8, "specific": 6, "neighbors": [2]}}]})";
}

void TestNvm500::diffFlirsVirtualRoutes_data()
{
    QTest::addColumn<NetworkSummary>("after");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("fields");
    NetworkSummary flirs = homeNetwork();
    flirs.nodes[2].frequentListening = 1000;
    QTest::newRow("a sensor that now wakes every second")
        << flirs << "Node 3 changed: not listening, routing -> wakes every 1000 ms, routing" << QStringList{"frequentListening"};
    NetworkSummary faster = flirs;
    faster.nodes[2].frequentListening = 250;
    QTest::newRow("250 ms") << faster << "Node 3 changed: not listening, routing -> wakes every 250 ms, routing"
                            << QStringList{"frequentListening"};
    NetworkSummary routed = homeNetwork();
    routed.nodes[3].lwr = QByteArray::fromHex("0200000003");
    QTest::newRow("a route") << routed << "Node 5 changed: last route none -> via 2 at 100k" << QStringList{"lwr"};
    NetworkSummary bridge = homeNetwork();
    bridge.layout = QStringLiteral("bridge-6.8x");
    bridge.nodes[3].isVirtual = true;
    QTest::newRow("a virtual node") << bridge << "Node 5 changed: now a virtual node" << QStringList{"isVirtual"};
}

// What a network does differently is a difference, read back from images too.
void TestNvm500::diffFlirsVirtualRoutes()
{
    QFETCH(NetworkSummary, after);
    QFETCH(QString, line);
    QFETCH(QStringList, fields);
    const NetworkDiff diff = DiffNetworks(homeNetwork(), after);
    QVERIFY(!diff.same());
    QVERIFY2(NetworkDiffLines(diff).contains(line), qPrintable(NetworkDiffLines(diff).join(QLatin1Char('\n'))));
    QCOMPARE(diff.changed.size(), 1);
    QCOMPARE(diff.changed[0].fields, fields);

    const Nvm500Layout layout = *LayoutFromName(after.layout);
    const NetworkRead a = ReadNetwork(WriteNetworkImage(homeNetwork(), Nvm500Layout::Static68x, 0x4000));
    const NetworkRead b = ReadNetwork(WriteNetworkImage(after, layout, 0x4000));
    QVERIFY(a.network && b.network);
    const NetworkDiff read = DiffNetworks(*a.network, *b.network);
    QCOMPARE(read.changed.size(), 1);
    QCOMPARE(read.changed[0].fields, fields);
    QCOMPARE(b.network->nodes[3], after.nodes[3]);
}

// A network with what a conversion must carry: a FLiRS node, routes, a
// virtual node where the layout is a bridge's, the S0 key where it has one,
// and the host's data.
QByteArray richImage(Nvm500Layout layout)
{
    NetworkSummary n = in(homeNetwork(), layout);
    n.nodes[2].frequentListening = 1000;
    n.nodes[1].lwr = QByteArray::fromHex("0500000003");
    n.nodes[3].nlwr = QByteArray::fromHex("0203000002");
    if (LayoutName(layout).startsWith(QLatin1String("bridge"))) {
        n.nodes << NetworkNode{9, false, false, 0x10, 0x01, {}};
        n.nodes.last().isVirtual = true;
        n.virtualNodes = {9, 10};
    }
    QByteArray image = WriteNetworkImage(n, layout, 0x4000);
    if (const auto key = LayoutFieldOf(layout, QStringLiteral("NVM_SECURITY0_KEY_far")))
        image.replace(key->offset, 16, QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"));
    const auto host = LayoutFieldOf(layout, QStringLiteral("EEOFFSET_HOST_OFFSET_START_far"));
    image.replace(host->offset, 6, QByteArray("gatewy"));
    return image;
}

QByteArray fieldOf(const QByteArray &image, Nvm500Layout layout, const char *name)
{
    const auto f = LayoutFieldOf(layout, QLatin1String(name));
    return f ? image.mid(f->offset, f->size) : QByteArray();
}

// The network without what a layout of the other kind cannot hold.
NetworkSummary comparable(NetworkSummary n, bool keepVirtual)
{
    n.layout.clear();
    n.protocolVersion.clear();
    n.configuration = -1;
    if (!keepVirtual) {
        n.virtualNodes.clear();
        n.nodes.erase(std::remove_if(n.nodes.begin(), n.nodes.end(), [](const NetworkNode &node) { return node.isVirtual; }),
                      n.nodes.end());
    }
    return n;
}

void TestNvm500::convertEveryPair_data()
{
    QTest::addColumn<Nvm500Layout>("from");
    QTest::addColumn<Nvm500Layout>("to");
    for (Nvm500Layout from : Nvm500Layouts())
        for (Nvm500Layout to : Nvm500Layouts())
            QTest::newRow(qPrintable(LayoutName(from) + QStringLiteral(" to ") + LayoutName(to))) << from << to;
}

// Every pair of layouts: the converted image reads as the source's network,
// carries the S0 key and the host's data, names what it cannot hold, and
// converted back gives the source's network again.
void TestNvm500::convertEveryPair()
{
    QFETCH(Nvm500Layout, from);
    QFETCH(Nvm500Layout, to);
    const QByteArray source = richImage(from);
    const NetworkRead original = ReadNetwork(source);
    QVERIFY2(original.network, qPrintable(original.error));
    const bool bridges = LayoutName(from).startsWith(QLatin1String("bridge")) && LayoutName(to).startsWith(QLatin1String("bridge"));
    const bool losesVirtual = LayoutName(from).startsWith(QLatin1String("bridge")) && !bridges;

    const ConvertedImage converted = ConvertNetworkImage(source, to, 0x4000);
    QCOMPARE(converted.from, LayoutName(from));
    QCOMPARE(converted.to, LayoutName(to));
    QCOMPARE(converted.image.size(), 0x4000);
    const NetworkRead read = ReadNetwork(converted.image);
    QVERIFY2(read.network, qPrintable(read.error));
    QCOMPARE(read.network->layout, LayoutName(to));
    QVERIFY(LayoutProtocolVersions(to).contains(read.network->protocolVersion));
    QCOMPARE(comparable(*read.network, true), comparable(*original.network, !losesVirtual));
    QCOMPARE(read.network->nodes[2].frequentListening, 1000);
    QCOMPARE(read.network->nodes[1].lwr, QByteArray::fromHex("0500000003"));

    const QByteArray key = fieldOf(source, from, "NVM_SECURITY0_KEY_far");
    const QByteArray keyThere = fieldOf(converted.image, to, "NVM_SECURITY0_KEY_far");
    if (!key.isEmpty() && !keyThere.isEmpty())
        QCOMPARE(keyThere, key);
    QCOMPARE(!key.isEmpty() && keyThere.isEmpty(), converted.notCarried.contains(QStringLiteral("the security (S0) key")));
    QCOMPARE(losesVirtual, converted.notCarried.contains(QStringLiteral("the bridge's virtual nodes 9, 10")));
    QCOMPARE(fieldOf(converted.image, to, "EEOFFSET_HOST_OFFSET_START_far").left(6), QByteArray("gatewy"));
    // The maker and product of the descriptor stay; the protocol is the new layout's.
    QCOMPARE(fieldOf(converted.image, to, "nvmDescriptor").left(10), fieldOf(source, from, "nvmDescriptor").left(10));

    // And back: the source's network exactly, where the way there held all of it.
    const ConvertedImage back = ConvertNetworkImage(converted.image, from, 0x4000);
    const NetworkRead again = ReadNetwork(back.image);
    QVERIFY2(again.network, qPrintable(again.error));
    if (!losesVirtual)
        QCOMPARE(*again.network, *original.network);
    else
        QCOMPARE(comparable(*again.network, false), comparable(*original.network, false));
    if (from == to)
        QCOMPARE(back.image, source);
}

// With a backup of the target, its layout and size win, and what the source
// does not hold (here the S0 key and power settings of a 6.8x memory, into
// which a 6.6x network goes) is the target's.
void TestNvm500::convertLikeTakesTheTarget()
{
    const QByteArray source = richImage(Nvm500Layout::Static66x);
    NetworkSummary other = in(homeNetwork(), Nvm500Layout::Bridge68x);
    other.homeId = 0xD7E5A913;
    QByteArray target = WriteNetworkImage(other, Nvm500Layout::Bridge68x, 0x8000);
    const auto key = LayoutFieldOf(Nvm500Layout::Bridge68x, QStringLiteral("NVM_SECURITY0_KEY_far"));
    target.replace(key->offset, 16, QByteArray(16, char(0x5A)));
    const auto power = LayoutFieldOf(Nvm500Layout::Bridge68x, QStringLiteral("EEOFFSET_POWERLEVEL_NORMAL_far"));
    target.replace(power->offset, 3, QByteArray::fromHex("010203"));

    const ConvertedImage converted = ConvertNetworkImage(source, Nvm500Layout::Static67x, 0x4000, target);
    QCOMPARE(converted.to, QStringLiteral("bridge-6.8x"));
    QCOMPARE(converted.image.size(), 0x8000);
    QCOMPARE(converted.image.mid(key->offset, 16), QByteArray(16, char(0x5A)));
    QCOMPARE(converted.image.mid(power->offset, 3), QByteArray::fromHex("010203"));
    QCOMPARE(fieldOf(converted.image, Nvm500Layout::Bridge68x, "nvmDescriptor"), fieldOf(target, Nvm500Layout::Bridge68x, "nvmDescriptor"));
    const NetworkRead read = ReadNetwork(converted.image);
    QVERIFY(read.network);
    QCOMPARE(HomeIdText(read.network->homeId), QStringLiteral("E1A2B3C4"));
    QCOMPARE(comparable(*read.network, true), comparable(*ReadNetwork(source).network, true));
}

void TestNvm500::convertRefuses_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("like");
    QTest::addColumn<QString>("reason");
    const QByteArray good = richImage(Nvm500Layout::Static68x);
    QTest::newRow("no network") << QByteArray(0x4000, char(0xFF)) << 0x4000 << QByteArray() << "Memory image not recognised";
    QTest::newRow("too small") << good << 0x3000 << QByteArray() << "is 14375 to 65535 bytes long, not 12288";
    QTest::newRow("a target of no network") << good << 0x4000 << QByteArray(0x4000, '\0') << "the target's memory: Memory image not recognised";
}

void TestNvm500::convertRefuses()
{
    QFETCH(QByteArray, source);
    QFETCH(int, size);
    QFETCH(QByteArray, like);
    QFETCH(QString, reason);
    try {
        ConvertNetworkImage(source, Nvm500Layout::Static68x, size, like);
        QFAIL("converted");
    } catch (const Error &e) {
        QCOMPARE(e.kind(), ErrorKind::Usage);
        QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
    }
}

void TestNvm500::diff()
{
    QFETCH(NetworkSummary, after);
    QFETCH(QStringList, lines);
    QFETCH(QString, json);
    const NetworkDiff diff = DiffNetworks(homeNetwork(), after);
    QCOMPARE(diff.same(), lines.isEmpty());
    QCOMPARE(NetworkDiffLines(diff), lines);

    QJsonObject expected{{"same", lines.isEmpty()}, {"layout", QJsonValue::Null}, {"protocolVersion", QJsonValue::Null}, {"homeId", QJsonValue::Null},
                         {"nodeId", QJsonValue::Null}, {"sucNodeId", QJsonValue::Null}, {"virtualNodes", QJsonValue::Null}, {"added", QJsonArray()},
                         {"removed", QJsonArray()}, {"changed", QJsonArray()}};
    const QJsonObject given = withDefaults(parse(json.toUtf8())).toObject();
    for (auto it = given.begin(); it != given.end(); ++it)
        expected[it.key()] = it.value();
    QCOMPARE(NetworkDiffJson(diff), expected);

    // Read from images, the same networks give the same difference.
    const auto layoutOf = [](const NetworkSummary &n) { return *LayoutFromName(n.layout); };
    const NetworkRead a = ReadNetwork(WriteNetworkImage(homeNetwork(), Nvm500Layout::Static68x, 0x4000));
    const NetworkRead b = ReadNetwork(WriteNetworkImage(after, layoutOf(after), 0x4000));
    QVERIFY(a.network && b.network);
    QCOMPARE(NetworkDiffLines(DiffNetworks(*a.network, *b.network)), lines);
}

void TestNvm500::writerRefuses_data()
{
    QTest::addColumn<NetworkSummary>("network");
    QTest::addColumn<int>("size");
    const NetworkSummary good = homeNetwork();
    const int size = LayoutSize(Nvm500Layout::Static68x);
    QTest::newRow("image too small") << good << size - 1;
    QTest::newRow("image too large") << good << 65536;
    NetworkSummary n = good;
    n.homeId = 0;
    QTest::newRow("home ID 0") << n << size;
    n = good;
    n.homeId = 0xFFFFFFFF;
    QTest::newRow("home ID erased") << n << size;
    n = good;
    n.nodes[3].id = 233;
    QTest::newRow("node 233") << n << size;
    n = good;
    n.nodes[3].id = 3;
    QTest::newRow("node twice") << n << size;
    n = good;
    n.nodeId = 4;
    QTest::newRow("own node missing") << n << size;
    n = good;
    n.sucNodeId = 4;
    QTest::newRow("SUC missing") << n << size;
    n = good;
    n.nodes[0].neighbors << 4;
    QTest::newRow("neighbour missing") << n << size;
    n = good;
    n.nodes[0].neighbors << 1;
    QTest::newRow("neighbour of itself") << n << size;
    n = good;
    n.nodes[1].generic = 0;
    QTest::newRow("no generic class") << n << size;
    n = good;
    n.nodes[1].specific = 256;
    QTest::newRow("specific class too large") << n << size;
}

void TestNvm500::writerRefuses()
{
    QFETCH(NetworkSummary, network);
    QFETCH(int, size);
    try {
        WriteNetworkImage(network, Nvm500Layout::Static68x, size);
        QFAIL("written");
    } catch (const Error &e) {
        QCOMPARE(e.kind(), ErrorKind::Usage);
        QVERIFY2(e.message().startsWith(QLatin1String("Cannot write the network: ")), qPrintable(e.message()));
    }
}

QTEST_MAIN(TestNvm500)
#include "tst_nvm500.moc"
