#include "network.h"

#include "link/protocol.h"

namespace brennholt::sim {

namespace {

constexpr int NodeEntrySize = 5;
constexpr int MaskSize = 29;

// The modules: where each begins with its size and ends with its descriptor
// (size, type, version).
struct Module {
    int start;
    int end;
    quint8 type;
};
constexpr Module Modules[] = {
    {0x0002, 0x2FD2, 0x02}, // protocol
    {0x2FD2, 0x300B, 0x04}, // application
    {0x300B, 0x3812, 0x05}, // host application
    {0x3812, 0x3825, 0xFF}, // descriptor
};

// The protocol the layout belongs to, as the descriptor carries it (6.07:
// SDK 6.81.06); the protocol module's version says the same.
constexpr quint8 ProtocolMajor = 6;
constexpr quint8 ProtocolMinor = 7;

constexpr int RtcTimers = 0x0058;
constexpr int PreferredRepeaters = 0x0018;
constexpr int PendingDiscovery = 0x0038;
constexpr int PendingUpdate = 0x1FCA;
constexpr int SucActive = 0x1FE7;
constexpr int SucUpdates = 0x1FE8;
constexpr int SucLastIndex = 0x2650;
constexpr int SucRoutingSlaves = 0x2651;
constexpr int ZensorTable = 0x266E;
constexpr int ControllerConfiguration = 0x268B;
constexpr int ReservedId = 0x268D;
constexpr int RouteCache = 0x268E;      // two caches of 232 routes of 5 bytes
constexpr int RouteAppLock = 0x2F9F;
constexpr int Security0Key = 0x2FBC;
constexpr int SystemState = 0x2FCC;
constexpr int CommandClassLength = 0x2FD5;
constexpr int WatchdogStarted = 0x2FF9;
constexpr int PowerSettings = 0x2FFA;   // normal and low levels, power mode, its wake-up time

void put(QByteArray &m, int at, int value, int count)
{
    m.replace(at, count, Be(value, count));
}

void fill(QByteArray &m, int at, int count, char value)
{
    m.replace(at, count, QByteArray(count, value));
}

} // namespace

quint8 Network::capabilities() const
{
    const Network &n = *this;
    quint8 flags = 0x08; // it started this network
    if (n.sucId != 0)
        flags |= 0x04;   // a SIS is present
    if (n.sucId == n.nodeId)
        flags |= 0x10;
    const QList<int> ids = n.nodeIds();
    if (ids.isEmpty() || ids == QList<int>{n.nodeId})
        flags |= 0x20;   // no other nodes
    return flags;
}

quint8 NodeInfo::basic() const
{
    if (!exists())
        return 0;
    if (isController())
        return generic == 0x02 ? 0x02 : 0x01; // static controller, portable controller
    return (capability & 0x40) ? 0x04 : 0x03;  // routing end node, end node
}

NodeInfo NodeInfo::forClass(quint8 generic, quint8 specific)
{
    NodeInfo n;
    n.generic = generic;
    n.specific = specific;
    n.reserved = 0x01;                 // 100 kbit/s
    const quint8 speedAndVersion = 0x10 | 0x03; // 40 kbit/s, protocol version 3
    switch (generic) {
    case 0x01:                         // portable controller: battery, no routing of its own
        n.capability = speedAndVersion;
        n.security = 0x80 | 0x10 | 0x04 | 0x02;
        break;
    case 0x02:                         // static controller
        n.capability = 0x80 | 0x40 | speedAndVersion;
        n.security = 0x80 | 0x10 | 0x04 | 0x02;
        break;
    case 0x07: case 0x20: case 0x21:   // sensors: asleep most of the time
        n.capability = 0x40 | speedAndVersion;
        n.security = 0x80 | 0x08 | 0x04;
        break;
    case 0x40:                         // entry control: wakes every second to listen
        n.capability = 0x40 | speedAndVersion;
        n.security = 0x80 | 0x40 | 0x10 | 0x08 | 0x04 | 0x01;
        break;
    default:                           // switches, thermostats and the rest: mains-powered
        n.capability = 0x80 | 0x40 | speedAndVersion;
        n.security = 0x80 | 0x10 | 0x08 | 0x04;
        break;
    }
    return n;
}

bool NodeInfo::operator==(const NodeInfo &o) const
{
    return capability == o.capability && security == o.security && reserved == o.reserved && generic == o.generic &&
           specific == o.specific;
}

QList<int> Network::nodeIds() const
{
    QList<int> ids;
    for (int k = 1; k <= 232; ++k)
        if (nodes[size_t(k - 1)].exists())
            ids << k;
    return ids;
}

namespace netmem {

namespace {

void writeFields(QByteArray &m, const Network &n)
{
    put(m, HomeIdOwn, int(n.homeId), 4);
    put(m, HomeIdCurrent, int(n.homeId), 4);
    put(m, NodeIdAt, n.nodeId, 1);
    int highest = 0;
    for (int k = 1; k <= 232; ++k) {
        const NodeInfo &info = n.nodes[size_t(k - 1)];
        QByteArray entry(NodeEntrySize, '\0');
        if (info.exists()) {
            entry[0] = char(info.capability);
            entry[1] = char(info.security);
            entry[2] = char(info.reserved);
            entry[3] = char(info.generic);
            entry[4] = char(info.specific);
            highest = k;
        }
        m.replace(NodeTable + (k - 1) * NodeEntrySize, NodeEntrySize, entry);
    }
    // Every always-listening node hears every other: the simulated house is small.
    for (int k = 1; k <= 232; ++k) {
        QByteArray mask(MaskSize, '\0');
        const NodeInfo &a = n.nodes[size_t(k - 1)];
        if (a.isListening()) {
            for (int j = 1; j <= 232; ++j) {
                const NodeInfo &b = n.nodes[size_t(j - 1)];
                if (j != k && b.isListening())
                    mask[(j - 1) / 8] = char(quint8(mask[(j - 1) / 8]) | (1 << ((j - 1) % 8)));
            }
        }
        m.replace(RoutingTable + (k - 1) * MaskSize, MaskSize, mask);
    }
    put(m, LastUsedNodeId, highest, 1);
    put(m, MaxNodeId, highest, 1);
    put(m, SucNodeId, n.sucId, 1);
    put(m, ControllerConfiguration, n.capabilities(), 1);
}

} // namespace

QByteArray Build(const Network &network, const MemoryDescriptor &d, int size)
{
    QByteArray m(qMax(size, LayoutSize), char(0xFF));
    put(m, 0, int(m.size()) - 1, 2); // the last byte's address
    for (const Module &mod : Modules) {
        const int length = mod.end - mod.start;
        put(m, mod.start, length, 2);
        const int at = mod.end - 5;
        put(m, at, length, 2);
        m[at + 2] = char(mod.type);
        const bool protocol = mod.type == 0x02;
        m[at + 3] = char(protocol ? ProtocolMajor : d.firmwareMajor);
        m[at + 4] = char(protocol ? ProtocolMinor : d.firmwareMinor);
    }
    put(m, EndMarker, 0, 2);

    fill(m, 0x0004, 4, 0);
    fill(m, 0x000C, 4, char(0xFF));
    put(m, ConfigValid0, 0x54, 1);
    put(m, ConfigValid1, 0xA5, 1);
    put(m, 0x0017, 0, 1);
    fill(m, PreferredRepeaters, MaskSize + 3, 0);
    fill(m, PendingDiscovery, MaskSize + 3, 0);
    fill(m, RtcTimers, 160, 0);
    fill(m, PendingUpdate, MaskSize, 0);
    put(m, SucActive, 0, 1);
    fill(m, SucUpdates, 64 * 22, 0);
    fill(m, SucControllerList, 232, char(0xFE));
    put(m, SucLastIndex, 0, 1);
    fill(m, SucRoutingSlaves, MaskSize, 0);
    fill(m, ZensorTable, MaskSize, 0);
    put(m, ReservedId, 0, 1);
    fill(m, RouteCache, 2 * 232 * 5, 0);
    put(m, RouteCacheMagic, 0x4A, 1);
    fill(m, RouteAppLock, MaskSize, 0);
    fill(m, Security0Key, 16, 0);
    put(m, SystemState, 0, 1);

    put(m, ApplicationMagic, 0x42, 1);
    put(m, CommandClassLength, 0, 1); // the command classes are the host's to set
    put(m, WatchdogStarted, 0, 1);
    fill(m, PowerSettings, 12, 0);

    QByteArray descriptor;
    AppendBe(descriptor, d.manufacturer, 2);
    AppendBe(descriptor, 0, 2); // firmware id
    AppendBe(descriptor, d.productType, 2);
    AppendBe(descriptor, d.productId, 2);
    descriptor.append(char(d.firmwareMajor)).append(char(d.firmwareMinor));
    descriptor.append(char(ProtocolMajor)).append(char(ProtocolMinor));
    m.replace(Descriptor, descriptor.size(), descriptor);

    writeFields(m, network);
    return m;
}

std::optional<Network> Read(const QByteArray &m)
{
    if (m.size() < LayoutSize || ReadBe(m, 0, 2) < LayoutSize - 1)
        return std::nullopt;
    for (const Module &mod : Modules) {
        const int length = mod.end - mod.start;
        if (ReadBe(m, mod.start, 2) != length || ReadBe(m, mod.end - 5, 2) != length ||
            quint8(m[mod.end - 3]) != mod.type)
            return std::nullopt;
    }
    if (quint8(m[ConfigValid0]) != 0x54 || quint8(m[ConfigValid1]) != 0xA5 || quint8(m[RouteCacheMagic]) != 0x4A ||
        quint8(m[ApplicationMagic]) != 0x42 || ReadBe(m, EndMarker, 2) != 0)
        return std::nullopt;

    Network n;
    const quint32 current = quint32(ReadBe(m, HomeIdCurrent, 4));
    // A controller that never learned another network keeps 0 there.
    n.homeId = current != 0 && current != 0xFFFFFFFF ? current : quint32(ReadBe(m, HomeIdOwn, 4));
    n.nodeId = quint8(m[NodeIdAt]);
    n.sucId = quint8(m[SucNodeId]);
    if (n.nodeId < 1 || n.nodeId > 232 || n.sucId > 232)
        return std::nullopt;
    for (int k = 1; k <= 232; ++k) {
        const int at = NodeTable + (k - 1) * NodeEntrySize;
        NodeInfo &info = n.nodes[size_t(k - 1)];
        info.capability = quint8(m[at]);
        info.security = quint8(m[at + 1]);
        info.reserved = quint8(m[at + 2]);
        info.generic = quint8(m[at + 3]);
        info.specific = quint8(m[at + 4]);
        if (!info.exists())
            info = NodeInfo{};
    }
    return n;
}

bool Write(QByteArray &memory, const Network &network)
{
    if (!Read(memory))
        return false;
    writeFields(memory, network);
    return true;
}

QByteArray Neighbours(const QByteArray &memory, int node)
{
    if (node < 1 || node > 232 || !Read(memory))
        return QByteArray(MaskSize, '\0');
    return memory.mid(RoutingTable + (node - 1) * MaskSize, MaskSize);
}

} // namespace netmem

} // namespace brennholt::sim
