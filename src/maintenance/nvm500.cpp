#include "nvm500.h"

#include "controller/identity.h"
#include "link/error.h"
#include "memory.h"

#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <array>

namespace brennholt {

namespace {

constexpr int MaxNodes = 232;
constexpr int MaskBytes = MaxNodes / 8;
constexpr int NodeInfoBytes = 5;
constexpr int DescriptorBytes = 5; // a module's last bytes: its size, its type, a version

// Fixed bytes by which the controller knows its memory is set up.
constexpr quint8 ConfigurationValid = 0x54;
constexpr quint8 ConfigurationReallyValid = 0xA5;
constexpr quint8 RouteCacheValid = 0x4A;
constexpr quint8 ApplicationMagic = 0x42;

// Controller configuration flags.
constexpr quint8 Secondary = 0x01;
constexpr quint8 OnOtherNetwork = 0x02;
constexpr quint8 SisPresent = 0x04;
constexpr quint8 WasRealPrimary = 0x08;
constexpr quint8 IsSuc = 0x10;
// An erased configuration: the controller runs as the primary and SUC of its own network.
constexpr quint8 ErasedConfiguration = 0xFF;

// Node information: capability, security, reserved, generic, specific.
constexpr quint8 ListeningBit = 0x80;
constexpr quint8 RoutingBit = 0x40;
constexpr quint8 SpecificClassBit = 0x04; // in the second byte
constexpr quint8 ReservedBitsThird = 0xF8; // only the speed extension lives in the third byte

// The fields of the memory, in the order the layouts lay them out. Those this
// code reads or writes have names; the rest keep their place and their erased value.
enum Field {
    TotalEnd,
    LibrarySize,
    Reserved1,
    OwnHomeId,
    Reserved2,
    LearnedHomeId,
    StoredNodeId,
    ConfigValid,
    ConfigReallyValid,
    Reserved3,
    PreferredRepeaters,
    PendingDiscovery,
    RtcTimers,
    NodeTable,
    RoutingTable,
    LastUsedNodeId,
    SucNodeId,
    PendingUpdate,
    SucActive,
    SucUpdates,
    SucControllerList,
    SucLastIndex,
    SucRoutingSlaves,
    SensorTable,
    BridgeNodePool,
    ControllerConfiguration,
    MaxNodeId,
    ReservedId,
    RouteCache,
    RouteCacheNlwr,
    RouteCacheMagic,
    RouteCacheAppLock,
    Security0Key,
    SystemState,
    LibraryDescriptor,
    ApplicationSize,
    AppMagic,
    CommandClassCount,
    CommandClasses,
    WatchdogStarted,
    PowerLevelNormal,
    PowerLevelLow,
    PowerModeExtInt,
    PowerMode,
    PowerModeWakeUp,
    ApplicationDescriptor,
    HostSize,
    HostData,
    HostDescriptor,
    DescriptorSize,
    NvmDescriptor,
    DescriptorDescriptor,
    EndMarker,
    FieldCount
};

struct Entry {
    Field field;
    int bytes;
    quint8 erased; // what the writer leaves there
};

struct Module {
    const char *name;
    Field sizeField;
    Field descriptor;
    quint8 type;
    int start = 0;
    int size = 0; // from its size field to the end of its descriptor
};

struct Table {
    Nvm500Layout layout;
    QStringList protocols;
    QString writtenProtocol; // what WriteNetworkImage puts in the descriptor
    std::array<int, FieldCount> offset{};
    std::array<int, FieldCount> bytes{};
    std::array<Module, 4> modules{{{"protocol", LibrarySize, LibraryDescriptor, 0x02},
                                   {"application", ApplicationSize, ApplicationDescriptor, 0x04},
                                   {"host application", HostSize, HostDescriptor, 0x05},
                                   {"descriptor", DescriptorSize, DescriptorDescriptor, 0xFF}}};
    QList<Entry> entries;
    int end = 0;
    bool has(Field f) const { return bytes[f] > 0; }
};

enum class Sdk { V66, V67, V68 };

Table makeTable(Nvm500Layout layout, bool bridge, Sdk sdk)
{
    Table t;
    t.layout = layout;
    switch (sdk) {
    case Sdk::V66:
        t.protocols = {QStringLiteral("4.33"), QStringLiteral("4.62")};
        t.writtenProtocol = QStringLiteral("4.62");
        break;
    case Sdk::V67:
        // 6.01 comes from an SDK 6.8x that still writes the 6.7x layout.
        t.protocols = {QStringLiteral("4.60"), QStringLiteral("4.61"), QStringLiteral("5.02"), QStringLiteral("5.03"),
                       QStringLiteral("6.01")};
        t.writtenProtocol = QStringLiteral("5.03");
        break;
    case Sdk::V68:
        for (int minor = 2; minor <= 10; ++minor)
            t.protocols << QStringLiteral("6.%1").arg(minor, 2, 10, QLatin1Char('0'));
        t.writtenProtocol = QStringLiteral("6.07");
        break;
    }
    auto &e = t.entries;
    e = {{TotalEnd, 2, 0},
         {LibrarySize, 2, 0},
         {Reserved1, 4, 0x00},
         {OwnHomeId, 4, 0},
         {Reserved2, 4, 0xFF},
         {LearnedHomeId, 4, 0},
         {StoredNodeId, 1, 0},
         {ConfigValid, 1, ConfigurationValid},
         {ConfigReallyValid, 1, ConfigurationReallyValid},
         {Reserved3, 1, 0x00},
         {PreferredRepeaters, MaskBytes + 3, 0x00},
         {PendingDiscovery, MaskBytes + 3, 0x00},
         {RtcTimers, 10 * 16, 0x00},
         {NodeTable, MaxNodes * NodeInfoBytes, 0x00},
         {RoutingTable, MaxNodes * MaskBytes, 0x00},
         {LastUsedNodeId, 1, 0},
         {SucNodeId, 1, 0},
         {PendingUpdate, MaskBytes, 0x00},
         {SucActive, 1, 0x00},
         {SucUpdates, 64 * 22, 0x00},
         {SucControllerList, MaxNodes, 0xFE},
         {SucLastIndex, 1, 0x00},
         {SucRoutingSlaves, MaskBytes, 0x00},
         {SensorTable, MaskBytes, 0x00}};
    if (bridge)
        e << Entry{BridgeNodePool, MaskBytes, 0x00};
    e << Entry{ControllerConfiguration, 1, 0} << Entry{MaxNodeId, 1, 0} << Entry{ReservedId, 1, 0x00}
      << Entry{RouteCache, MaxNodes * 5, 0x00} << Entry{RouteCacheNlwr, MaxNodes * 5, 0x00}
      << Entry{RouteCacheMagic, 1, RouteCacheValid} << Entry{RouteCacheAppLock, MaskBytes, 0x00};
    if (sdk != Sdk::V66)
        e << Entry{Security0Key, 16, 0x00};
    if (sdk == Sdk::V68)
        e << Entry{SystemState, 1, 0x00};
    e << Entry{LibraryDescriptor, DescriptorBytes, 0};

    e << Entry{ApplicationSize, 2, 0} << Entry{AppMagic, 1, ApplicationMagic} << Entry{CommandClassCount, 1, 0x00}
      << Entry{CommandClasses, 35, 0xFF} << Entry{WatchdogStarted, 1, 0x00};
    if (sdk != Sdk::V66)
        e << Entry{PowerLevelNormal, 3, 0xFF} << Entry{PowerLevelLow, 3, 0xFF};
    if (sdk == Sdk::V68)
        e << Entry{PowerModeExtInt, 1, 0xFF} << Entry{PowerMode, 1, 0xFF} << Entry{PowerModeWakeUp, 4, 0xFF};
    e << Entry{ApplicationDescriptor, DescriptorBytes, 0};

    e << Entry{HostSize, 2, 0} << Entry{HostData, 2048, 0xFF} << Entry{HostDescriptor, DescriptorBytes, 0};
    e << Entry{DescriptorSize, 2, 0} << Entry{NvmDescriptor, 12, 0} << Entry{DescriptorDescriptor, DescriptorBytes, 0};
    e << Entry{EndMarker, 2, 0x00};

    int at = 0;
    for (const Entry &entry : e) {
        t.offset[entry.field] = at;
        t.bytes[entry.field] = entry.bytes;
        at += entry.bytes;
    }
    t.end = at;
    // Each module runs from its size field to the end of its descriptor, the
    // next one right behind it: as the SDK lays them out.
    for (Module &m : t.modules) {
        m.start = t.offset[m.sizeField];
        m.size = t.offset[m.descriptor] + DescriptorBytes - m.start;
    }
    return t;
}

const std::array<Table, 6> &tables()
{
    static const std::array<Table, 6> all{makeTable(Nvm500Layout::Static66x, false, Sdk::V66),
                                          makeTable(Nvm500Layout::Static67x, false, Sdk::V67),
                                          makeTable(Nvm500Layout::Static68x, false, Sdk::V68),
                                          makeTable(Nvm500Layout::Bridge66x, true, Sdk::V66),
                                          makeTable(Nvm500Layout::Bridge67x, true, Sdk::V67),
                                          makeTable(Nvm500Layout::Bridge68x, true, Sdk::V68)};
    return all;
}

const Table &tableOf(Nvm500Layout layout)
{
    for (const Table &t : tables())
        if (t.layout == layout)
            return t;
    Q_UNREACHABLE();
}

quint8 byteAt(const QByteArray &image, int at) { return quint8(image.at(at)); }
int word(const QByteArray &image, int at) { return byteAt(image, at) << 8 | byteAt(image, at + 1); }
quint32 dword(const QByteArray &image, int at) { return quint32(word(image, at)) << 16 | quint32(word(image, at + 2)); }

void putWord(QByteArray &image, int at, int value)
{
    image[at] = char(value >> 8);
    image[at + 1] = char(value);
}
void putDword(QByteArray &image, int at, quint32 value)
{
    putWord(image, at, int(value >> 16));
    putWord(image, at + 2, int(value & 0xFFFF));
}

// "0x2FD0".
QString hex(int value, int digits)
{
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

QString protocolText(int major, int minor)
{
    return QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0'));
}

// The reason an image is not read; thrown inside ReadNetwork only.
struct NotRecognised {
    QString reason;
};

[[noreturn]] void refuse(const QString &reason) { throw NotRecognised{reason}; }

void expectByte(const QByteArray &image, const Table &t, Field f, quint8 want, const char *what)
{
    const quint8 got = byteAt(image, t.offset[f]);
    if (got != want)
        refuse(QStringLiteral("%1 at %2 is %3, not %4")
                   .arg(QLatin1String(what), hex(t.offset[f], 4), hex(got, 2), hex(want, 2)));
}

void checkModules(const QByteArray &image, const Table &t)
{
    for (const Module &m : t.modules) {
        const int size = word(image, m.start);
        if (size != m.size)
            refuse(QStringLiteral("the %1 module at %2 is %3 bytes long, not %4")
                       .arg(QLatin1String(m.name), hex(m.start, 4), hex(size, 4), hex(m.size, 4)));
        const int at = t.offset[m.descriptor];
        if (word(image, at) != m.size)
            refuse(QStringLiteral("the %1 module's descriptor at %2 gives its size as %3, not %4")
                       .arg(QLatin1String(m.name), hex(at, 4), hex(word(image, at), 4), hex(m.size, 4)));
        if (byteAt(image, at + 2) != m.type)
            refuse(QStringLiteral("the %1 module's descriptor at %2 gives its type as %3, not %4")
                       .arg(QLatin1String(m.name), hex(at, 4), hex(byteAt(image, at + 2), 2), hex(m.type, 2)));
    }
}

QList<int> maskIds(const QByteArray &image, int at)
{
    QList<int> ids;
    for (int i = 0; i < MaxNodes; ++i)
        if (byteAt(image, at + i / 8) & (1 << (i % 8)))
            ids << i + 1;
    return ids;
}

NetworkSummary readNetwork(const QByteArray &image)
{
    if (image.isEmpty())
        refuse(QStringLiteral("the image is empty"));
    if (image.size() > MaxImageSize)
        refuse(QStringLiteral("the image is %1 bytes long, more than a controller's %2").arg(image.size()).arg(MaxImageSize));
    if (image.size() < 4)
        refuse(QStringLiteral("the image ends after %1 of its first 4 bytes").arg(image.size()));

    // The protocol module's size tells the layouts apart.
    const int librarySize = word(image, 2);
    const Table *found = nullptr;
    for (const Table &candidate : tables())
        if (candidate.modules[0].size == librarySize)
            found = &candidate;
    if (!found)
        refuse(QStringLiteral("its first module is %1 bytes long, as no known layout has it").arg(hex(librarySize, 4)));
    const Table &t = *found;
    const QString name = LayoutName(t.layout);
    if (image.size() < t.end)
        refuse(QStringLiteral("the image is %1 bytes long, too short for the %2 layout's %3 bytes")
                   .arg(image.size())
                   .arg(name)
                   .arg(t.end));

    const int totalEnd = word(image, t.offset[TotalEnd]);
    if (totalEnd < t.end - 1 || totalEnd > image.size() - 1)
        refuse(QStringLiteral("the memory's last byte is given as %1, outside %2..%3")
                   .arg(hex(totalEnd, 4), hex(t.end - 1, 4), hex(image.size() - 1, 4)));
    checkModules(image, t);
    if (word(image, t.offset[EndMarker]) != 0)
        refuse(QStringLiteral("no end marker at %1").arg(hex(t.offset[EndMarker], 4)));
    expectByte(image, t, ConfigValid, ConfigurationValid, "the configuration mark");
    expectByte(image, t, ConfigReallyValid, ConfigurationReallyValid, "the second configuration mark");
    expectByte(image, t, RouteCacheMagic, RouteCacheValid, "the route cache mark");
    expectByte(image, t, AppMagic, ApplicationMagic, "the application mark");
    const int descriptor = t.offset[NvmDescriptor];
    const QString protocol = protocolText(byteAt(image, descriptor + 10), byteAt(image, descriptor + 11));
    if (!t.protocols.contains(protocol))
        refuse(QStringLiteral("protocol version %1 does not write the %2 layout").arg(protocol, name));

    // What the network is.
    const quint32 ownHome = dword(image, t.offset[OwnHomeId]);
    const quint32 learnedHome = dword(image, t.offset[LearnedHomeId]);
    const int stored = byteAt(image, t.offset[StoredNodeId]);
    const int suc = byteAt(image, t.offset[SucNodeId]);
    quint8 configuration = byteAt(image, t.offset[ControllerConfiguration]);
    if (configuration == ErasedConfiguration)
        configuration = SisPresent | WasRealPrimary | IsSuc;
    if (ownHome == 0 || ownHome == 0xFFFFFFFF)
        refuse(QStringLiteral("the home ID is %1").arg(HomeIdText(ownHome)));
    if (stored > MaxNodes)
        refuse(QStringLiteral("the controller's node ID is %1").arg(stored));
    if (suc > MaxNodes)
        refuse(QStringLiteral("the SUC's node ID is %1").arg(suc));

    NetworkSummary network;
    network.layout = name;
    const bool included = (configuration & OnOtherNetwork) && learnedHome != 0 && stored != 0;
    if (included) {
        if (learnedHome == 0xFFFFFFFF)
            refuse(QStringLiteral("the learned home ID is %1").arg(HomeIdText(learnedHome)));
        network.homeId = learnedHome;
        network.nodeId = stored;
    } else {
        network.homeId = ownHome;
        network.nodeId = (configuration & IsSuc) && suc != 0 ? suc : 1;
    }
    if (suc != 0)
        network.sucNodeId = suc;

    QSet<int> present;
    for (int i = 0; i < MaxNodes; ++i) {
        const int at = t.offset[NodeTable] + i * NodeInfoBytes;
        const QByteArray info = image.mid(at, NodeInfoBytes);
        if (info.count('\0') == NodeInfoBytes)
            continue;
        NetworkNode node;
        node.id = i + 1;
        const quint8 capability = byteAt(image, at);
        const quint8 security = byteAt(image, at + 1);
        node.listening = capability & ListeningBit;
        node.routing = capability & RoutingBit;
        node.generic = byteAt(image, at + 3);
        node.specific = byteAt(image, at + 4);
        if (byteAt(image, at + 2) & ReservedBitsThird)
            refuse(QStringLiteral("node %1's information has reserved bits set").arg(node.id));
        if (node.generic == 0)
            refuse(QStringLiteral("node %1 has no device class").arg(node.id));
        if (!(security & SpecificClassBit) && node.specific != 0)
            refuse(QStringLiteral("node %1 has a specific class it says it lacks").arg(node.id));
        present.insert(node.id);
        network.nodes << node;
    }
    for (NetworkNode &node : network.nodes) {
        node.neighbors = maskIds(image, t.offset[RoutingTable] + (node.id - 1) * MaskBytes);
        for (int neighbour : std::as_const(node.neighbors))
            if (neighbour == node.id || !present.contains(neighbour))
                refuse(QStringLiteral("node %1's neighbours name node %2, %3")
                           .arg(node.id)
                           .arg(neighbour)
                           .arg(neighbour == node.id ? QStringLiteral("itself") : QStringLiteral("which is not in the node table")));
    }
    for (int id = 1; id <= MaxNodes; ++id) {
        if (present.contains(id))
            continue;
        const QByteArray row = image.mid(t.offset[RoutingTable] + (id - 1) * MaskBytes, MaskBytes);
        if (row.count('\0') != MaskBytes)
            refuse(QStringLiteral("node %1 is not in the node table but has neighbours").arg(id));
    }
    if (!present.contains(network.nodeId))
        refuse(QStringLiteral("the controller's own node %1 is not in the node table").arg(network.nodeId));
    if (network.sucNodeId && !present.contains(*network.sucNodeId))
        refuse(QStringLiteral("the SUC, node %1, is not in the node table").arg(*network.sucNodeId));
    return network;
}

QJsonArray idsJson(const QList<int> &ids)
{
    QJsonArray array;
    for (int id : ids)
        array.append(id);
    return array;
}

QJsonObject nodeJson(const NetworkNode &node)
{
    return QJsonObject{{QStringLiteral("id"), node.id},
                       {QStringLiteral("listening"), node.listening},
                       {QStringLiteral("routing"), node.routing},
                       {QStringLiteral("generic"), node.generic},
                       {QStringLiteral("specific"), node.specific},
                       {QStringLiteral("neighbors"), idsJson(node.neighbors)}};
}

QJsonValue sucJson(const std::optional<int> &suc) { return suc ? QJsonValue(*suc) : QJsonValue(QJsonValue::Null); }

// The generic device classes of the Z-Wave device class list.
QString genericName(int generic)
{
    static const QMap<int, const char *> names{
        {0x01, "Remote Controller"},    {0x02, "Static Controller"},   {0x03, "AV Control Point"},
        {0x04, "Display"},              {0x05, "Network Extender"},    {0x06, "Appliance"},
        {0x07, "Notification Sensor"},  {0x08, "Thermostat"},          {0x09, "Window Covering"},
        {0x0F, "Repeater"},             {0x10, "Binary Switch"},       {0x11, "Multilevel Switch"},
        {0x12, "Remote Switch"},        {0x13, "Toggle Switch"},       {0x15, "Zensor Net"},
        {0x16, "Ventilation"},          {0x17, "Security Panel"},      {0x18, "Wall Controller"},
        {0x20, "Binary Sensor"},        {0x21, "Multilevel Sensor"},   {0x30, "Pulse Meter"},
        {0x31, "Meter"},                {0x40, "Entry Control"},       {0x50, "Semi Interoperable"},
        {0xA1, "Alarm Sensor"},         {0xFF, "Non Interoperable"}};
    const auto it = names.constFind(generic);
    return it == names.constEnd() ? QStringLiteral("Unknown class") : QLatin1String(*it);
}

QString idsText(const QList<int> &ids)
{
    if (ids.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

QString classText(const NetworkNode &node)
{
    return QStringLiteral("%1 (generic %2, specific %3)").arg(genericName(node.generic), hex(node.generic, 2), hex(node.specific, 2));
}

QString flagsText(const NetworkNode &node)
{
    return QStringLiteral("%1, %2").arg(node.listening ? QStringLiteral("listening") : QStringLiteral("not listening"),
                                        node.routing ? QStringLiteral("routing") : QStringLiteral("not routing"));
}

QString nodeText(const NetworkNode &node)
{
    return QStringLiteral("%1, %2; neighbours: %3").arg(classText(node), flagsText(node), idsText(node.neighbors));
}

QString sucText(const std::optional<int> &suc)
{
    return suc ? QStringLiteral("node %1").arg(*suc) : QStringLiteral("none");
}

QString layoutText(const QString &name)
{
    const auto layout = LayoutFromName(name);
    return layout ? LayoutDescription(*layout) : name;
}

template <typename T, typename F> QJsonValue changedJson(const std::optional<Changed<T>> &change, F value)
{
    if (!change)
        return QJsonValue::Null;
    return QJsonObject{{QStringLiteral("from"), value(change->from)}, {QStringLiteral("to"), value(change->to)}};
}

QJsonArray nodesJson(const QList<NetworkNode> &nodes)
{
    QJsonArray array;
    for (const NetworkNode &node : nodes)
        array.append(nodeJson(node));
    return array;
}

} // namespace

QList<Nvm500Layout> Nvm500Layouts()
{
    return {Nvm500Layout::Static66x, Nvm500Layout::Static67x, Nvm500Layout::Static68x,
            Nvm500Layout::Bridge66x, Nvm500Layout::Bridge67x, Nvm500Layout::Bridge68x};
}

QString LayoutName(Nvm500Layout layout)
{
    switch (layout) {
    case Nvm500Layout::Static66x: return QStringLiteral("static-6.6x");
    case Nvm500Layout::Static67x: return QStringLiteral("static-6.7x");
    case Nvm500Layout::Static68x: return QStringLiteral("static-6.8x");
    case Nvm500Layout::Bridge66x: return QStringLiteral("bridge-6.6x");
    case Nvm500Layout::Bridge67x: return QStringLiteral("bridge-6.7x");
    case Nvm500Layout::Bridge68x: return QStringLiteral("bridge-6.8x");
    }
    return {};
}

std::optional<Nvm500Layout> LayoutFromName(const QString &name)
{
    for (Nvm500Layout layout : Nvm500Layouts())
        if (LayoutName(layout) == name)
            return layout;
    return std::nullopt;
}

QString LayoutDescription(Nvm500Layout layout)
{
    switch (layout) {
    case Nvm500Layout::Static66x: return QStringLiteral("static controller, SDK 6.6x");
    case Nvm500Layout::Static67x: return QStringLiteral("static controller, SDK 6.7x");
    case Nvm500Layout::Static68x: return QStringLiteral("static controller, SDK 6.8x");
    case Nvm500Layout::Bridge66x: return QStringLiteral("bridge controller, SDK 6.6x");
    case Nvm500Layout::Bridge67x: return QStringLiteral("bridge controller, SDK 6.7x");
    case Nvm500Layout::Bridge68x: return QStringLiteral("bridge controller, SDK 6.8x");
    }
    return {};
}

int LayoutSize(Nvm500Layout layout) { return tableOf(layout).end; }

QStringList LayoutProtocolVersions(Nvm500Layout layout) { return tableOf(layout).protocols; }

NetworkRead ReadNetwork(const QByteArray &image)
{
    try {
        return {readNetwork(image), {}};
    } catch (const NotRecognised &e) {
        return {std::nullopt, QStringLiteral("Memory image not recognised: %1").arg(e.reason)};
    }
}

QJsonObject NetworkJson(const NetworkSummary &network)
{
    return QJsonObject{{QStringLiteral("layout"), network.layout},
                       {QStringLiteral("homeId"), HomeIdText(network.homeId)},
                       {QStringLiteral("nodeId"), network.nodeId},
                       {QStringLiteral("sucNodeId"), sucJson(network.sucNodeId)},
                       {QStringLiteral("nodes"), nodesJson(network.nodes)}};
}

QStringList NetworkLines(const NetworkSummary &network)
{
    QStringList lines{QStringLiteral("Layout: %1").arg(layoutText(network.layout)),
                      QStringLiteral("Home ID: %1").arg(HomeIdText(network.homeId)),
                      QStringLiteral("Controller: node %1").arg(network.nodeId),
                      QStringLiteral("SUC: %1").arg(sucText(network.sucNodeId)),
                      QStringLiteral("Nodes: %1").arg(network.nodes.size())};
    for (const NetworkNode &node : network.nodes)
        lines << QStringLiteral("Node %1: %2").arg(node.id).arg(nodeText(node));
    return lines;
}

QByteArray WriteNetworkImage(const NetworkSummary &network, Nvm500Layout layout, int size)
{
    const Table &t = tableOf(layout);
    auto refuseWrite = [](const QString &why) { throw Error(QStringLiteral("Cannot write the network: %1").arg(why), ErrorKind::Usage); };
    if (size < t.end || size > MaxImageSize)
        refuseWrite(QStringLiteral("an image of the %1 layout is %2 to %3 bytes long, not %4")
                        .arg(LayoutName(layout))
                        .arg(t.end)
                        .arg(MaxImageSize)
                        .arg(size));
    if (network.homeId == 0 || network.homeId == 0xFFFFFFFF)
        refuseWrite(QStringLiteral("home ID %1").arg(HomeIdText(network.homeId)));
    QSet<int> ids;
    for (const NetworkNode &node : network.nodes) {
        if (node.id < 1 || node.id > MaxNodes || ids.contains(node.id))
            refuseWrite(QStringLiteral("node ID %1").arg(node.id));
        if (node.generic < 1 || node.generic > 0xFF || node.specific < 0 || node.specific > 0xFF)
            refuseWrite(QStringLiteral("node %1's classes").arg(node.id));
        ids.insert(node.id);
    }
    for (const NetworkNode &node : network.nodes)
        for (int neighbour : node.neighbors)
            if (neighbour == node.id || !ids.contains(neighbour))
                refuseWrite(QStringLiteral("node %1's neighbour %2").arg(node.id).arg(neighbour));
    if (!ids.contains(network.nodeId))
        refuseWrite(QStringLiteral("the controller's node %1 is not among the nodes").arg(network.nodeId));
    if (network.sucNodeId && !ids.contains(*network.sucNodeId))
        refuseWrite(QStringLiteral("the SUC's node %1 is not among the nodes").arg(*network.sucNodeId));

    QByteArray image(size, char(0xFF));
    for (const Entry &entry : t.entries)
        image.replace(t.offset[entry.field], entry.bytes, QByteArray(entry.bytes, char(entry.erased)));
    putWord(image, t.offset[TotalEnd], t.end - 1);
    const QStringList protocol = t.writtenProtocol.split(QLatin1Char('.'));
    for (const Module &m : t.modules) {
        putWord(image, m.start, m.size);
        const int at = t.offset[m.descriptor];
        putWord(image, at, m.size);
        image[at + 2] = char(m.type);
        // The protocol module carries the protocol's version, the others the firmware's (1.0 here).
        image[at + 3] = char(m.descriptor == LibraryDescriptor ? protocol[0].toInt() : 1);
        image[at + 4] = char(m.descriptor == LibraryDescriptor ? protocol[1].toInt() : 0);
    }
    const int descriptor = t.offset[NvmDescriptor];
    image.replace(descriptor, 12, QByteArray(12, '\0'));
    image[descriptor + 8] = 1;
    image[descriptor + 10] = char(protocol[0].toInt());
    image[descriptor + 11] = char(protocol[1].toInt());

    // A controller that started its network stores node ID 0 and says by its
    // configuration whether it is the SUC; one included elsewhere stores its ID
    // and the learned home ID.
    const bool ownNetwork = network.nodeId == 1;
    quint8 configuration = ownNetwork ? WasRealPrimary : Secondary | OnOtherNetwork;
    if (network.sucNodeId)
        configuration |= SisPresent;
    if (network.sucNodeId == network.nodeId)
        configuration |= IsSuc;
    image[t.offset[ControllerConfiguration]] = char(configuration);
    putDword(image, t.offset[OwnHomeId], network.homeId);
    putDword(image, t.offset[LearnedHomeId], ownNetwork ? 0 : network.homeId);
    image[t.offset[StoredNodeId]] = char(ownNetwork ? 0 : network.nodeId);
    image[t.offset[SucNodeId]] = char(network.sucNodeId.value_or(0));
    int highest = 0;
    for (const NetworkNode &node : network.nodes) {
        const int at = t.offset[NodeTable] + (node.id - 1) * NodeInfoBytes;
        // Protocol version 3 at 40 and 100 kbit/s, as 500-series nodes report it.
        image[at] = char((node.listening ? ListeningBit : 0) | (node.routing ? RoutingBit : 0) | 0x10 | 0x03);
        image[at + 1] = char(SpecificClassBit | (node.id == network.nodeId ? 0x02 : 0x08));
        image[at + 2] = char(0x01);
        image[at + 3] = char(node.generic);
        image[at + 4] = char(node.specific);
        const int row = t.offset[RoutingTable] + (node.id - 1) * MaskBytes;
        for (int neighbour : node.neighbors)
            image[row + (neighbour - 1) / 8] = char(byteAt(image, row + (neighbour - 1) / 8) | 1 << ((neighbour - 1) % 8));
        highest = qMax(highest, node.id);
    }
    image[t.offset[LastUsedNodeId]] = char(highest);
    image[t.offset[MaxNodeId]] = char(highest);
    return image;
}

bool NetworkDiff::same() const
{
    return !layout && !homeId && !nodeId && !sucNodeId && added.isEmpty() && removed.isEmpty() && changed.isEmpty();
}

NetworkDiff DiffNetworks(const NetworkSummary &a, const NetworkSummary &b)
{
    NetworkDiff diff;
    if (a.layout != b.layout)
        diff.layout = Changed<QString>{a.layout, b.layout};
    if (a.homeId != b.homeId)
        diff.homeId = Changed<quint32>{a.homeId, b.homeId};
    if (a.nodeId != b.nodeId)
        diff.nodeId = Changed<int>{a.nodeId, b.nodeId};
    if (a.sucNodeId != b.sucNodeId)
        diff.sucNodeId = Changed<std::optional<int>>{a.sucNodeId, b.sucNodeId};
    QMap<int, NetworkNode> before, after;
    for (const NetworkNode &node : a.nodes)
        before.insert(node.id, node);
    for (const NetworkNode &node : b.nodes)
        after.insert(node.id, node);
    for (const NetworkNode &node : std::as_const(before))
        if (!after.contains(node.id))
            diff.removed << node;
    for (const NetworkNode &node : std::as_const(after)) {
        const auto old = before.constFind(node.id);
        if (old == before.constEnd()) {
            diff.added << node;
            continue;
        }
        NodeChange change{node.id, {}, *old, node};
        if (old->listening != node.listening)
            change.fields << QStringLiteral("listening");
        if (old->routing != node.routing)
            change.fields << QStringLiteral("routing");
        if (old->generic != node.generic)
            change.fields << QStringLiteral("generic");
        if (old->specific != node.specific)
            change.fields << QStringLiteral("specific");
        if (old->neighbors != node.neighbors)
            change.fields << QStringLiteral("neighbors");
        if (!change.fields.isEmpty())
            diff.changed << change;
    }
    return diff;
}

QJsonObject NetworkDiffJson(const NetworkDiff &diff)
{
    QJsonArray changed;
    for (const NodeChange &change : diff.changed)
        changed.append(QJsonObject{{QStringLiteral("id"), change.id},
                                   {QStringLiteral("fields"), QJsonArray::fromStringList(change.fields)},
                                   {QStringLiteral("from"), nodeJson(change.from)},
                                   {QStringLiteral("to"), nodeJson(change.to)}});
    return QJsonObject{
        {QStringLiteral("same"), diff.same()},
        {QStringLiteral("layout"), changedJson(diff.layout, [](const QString &s) { return QJsonValue(s); })},
        {QStringLiteral("homeId"), changedJson(diff.homeId, [](quint32 h) { return QJsonValue(HomeIdText(h)); })},
        {QStringLiteral("nodeId"), changedJson(diff.nodeId, [](int id) { return QJsonValue(id); })},
        {QStringLiteral("sucNodeId"), changedJson(diff.sucNodeId, sucJson)},
        {QStringLiteral("added"), nodesJson(diff.added)},
        {QStringLiteral("removed"), nodesJson(diff.removed)},
        {QStringLiteral("changed"), changed}};
}

QStringList NetworkDiffLines(const NetworkDiff &diff)
{
    QStringList lines;
    if (diff.layout)
        lines << QStringLiteral("Layout: %1 -> %2").arg(layoutText(diff.layout->from), layoutText(diff.layout->to));
    if (diff.homeId)
        lines << QStringLiteral("Home ID: %1 -> %2").arg(HomeIdText(diff.homeId->from), HomeIdText(diff.homeId->to));
    if (diff.nodeId)
        lines << QStringLiteral("Controller: node %1 -> node %2").arg(diff.nodeId->from).arg(diff.nodeId->to);
    if (diff.sucNodeId)
        lines << QStringLiteral("SUC: %1 -> %2").arg(sucText(diff.sucNodeId->from), sucText(diff.sucNodeId->to));
    // Node by node, in id order.
    QMap<int, QString> nodes;
    for (const NetworkNode &node : diff.added)
        nodes.insert(node.id, QStringLiteral("Node %1 added: %2").arg(node.id).arg(nodeText(node)));
    for (const NetworkNode &node : diff.removed)
        nodes.insert(node.id, QStringLiteral("Node %1 removed: %2").arg(node.id).arg(nodeText(node)));
    for (const NodeChange &change : diff.changed) {
        QStringList parts;
        if (change.from.generic != change.to.generic || change.from.specific != change.to.specific)
            parts << QStringLiteral("%1 -> %2").arg(classText(change.from), classText(change.to));
        if (change.from.listening != change.to.listening || change.from.routing != change.to.routing)
            parts << QStringLiteral("%1 -> %2").arg(flagsText(change.from), flagsText(change.to));
        if (change.from.neighbors != change.to.neighbors)
            parts << QStringLiteral("neighbours %1 -> %2").arg(idsText(change.from.neighbors), idsText(change.to.neighbors));
        nodes.insert(change.id, QStringLiteral("Node %1 changed: %2").arg(change.id).arg(parts.join(QStringLiteral("; "))));
    }
    for (const QString &line : std::as_const(nodes))
        lines << line;
    return lines;
}

} // namespace brennholt
