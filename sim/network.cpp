/*
 * Converts between the simulator's node table and the bytes of a controller's network memory, and
 * derives from the table the role flags and device classes a controller reports. Build and Write
 * both pass through summaryOf, which turns the table into the core's NetworkSummary; Read and
 * Neighbours go the other way, starting from ReadNetwork. Node k sits at index k - 1 throughout,
 * and a generic class of 0 marks an empty place. Write needs a memory that already holds a
 * network, such as one made by Build.
 */
#include "network.h"

#include "link/protocol.h"

#include <QSet>
#include <algorithm>

namespace brennholt::sim {

namespace {

// One bit for each of the 232 node ids: 232 / 8 = 29 bytes.
constexpr int MaskSize = 29;

} // namespace

quint8 Network::capabilities() const
{
    const Network &n = *this;
    quint8 flags = 0x08; // it started this network
    // A configuration taken from memory wins over the derived role. It is cut to its low five
    // bits, so 0x20 comes from the node table alone. With -1, a lone node 1 that is also the SUC
    // gets 0x08 | 0x04 | 0x10 | 0x20 = 0x3C.
    if (n.configuration >= 0) {
        flags = quint8(n.configuration & 0x1F);
    } else {
        if (n.sucId != 0)
            flags |= 0x04; // a SIS is present
        if (n.sucId == n.nodeId)
            flags |= 0x10;
    }
    const QList<int> ids = n.nodeIds();
    if (ids.isEmpty() || ids == QList<int>{n.nodeId})
        flags |= 0x20;   // no other nodes
    return flags;
}

quint8 NodeInfo::basic() const
{
    if (!exists())
        return 0;
    // Tested before the routing bit: forClass gives a static controller 0x40 as well, and it would
    // otherwise come out as a routing end node.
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
    // The listening bit 0x80 stays out; 0x40 in security makes summaryOf set frequentListening to
    // 1000 instead.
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

// The network as the core writes it. Nodes the memory had, unchanged, keep
// their neighbours, routes and virtual flag; a node that is new or changed
// hears, and is heard by, every always-listening node, as in a small house.
NetworkSummary summaryOf(const Network &n, const std::optional<NetworkSummary> &held)
{
    NetworkSummary s;
    s.homeId = n.homeId;
    s.nodeId = n.nodeId;
    if (n.sucId != 0)
        s.sucNodeId = n.sucId;
    s.configuration = n.configuration;
    const QList<int> ids = n.nodeIds();
    // The result points into held, so it is valid only while held is unchanged; null means the
    // memory had no such node.
    auto heldNode = [&](int k) -> const NetworkNode * {
        if (held)
            for (const NetworkNode &h : held->nodes)
                if (h.id == k)
                    return &h;
        return nullptr;
    };
    for (int k : ids) {
        const NodeInfo &info = n.nodes[size_t(k - 1)];
        NetworkNode node;
        node.id = k;
        // Read takes these three bytes back by position, so their order must stay capability,
        // security, reserved.
        node.protocolInfo = QByteArray(1, char(info.capability)) + char(info.security) + char(info.reserved);
        node.listening = info.capability & 0x80;
        node.routing = info.capability & 0x40;
        node.frequentListening = (info.security & 0x40) ? 1000 : (info.security & 0x20) ? 250 : 0;
        node.generic = info.generic;
        node.specific = info.specific;
        s.nodes << node;
    }
    // Collected in a pass of its own, because the neighbour loop below must know for both ends of
    // a link whether they are fresh, whatever their order.
    QSet<int> fresh; // new or changed
    for (const NetworkNode &node : std::as_const(s.nodes)) {
        const NetworkNode *before = heldNode(node.id);
        if (!before || before->protocolInfo != node.protocolInfo || before->generic != node.generic ||
            before->specific != node.specific)
            fresh.insert(node.id);
    }
    for (NetworkNode &node : s.nodes) {
        const NetworkNode *before = fresh.contains(node.id) ? nullptr : heldNode(node.id);
        if (before) {
            node.lwr = before->lwr;
            node.nlwr = before->nlwr;
            node.isVirtual = before->isVirtual;
        }
        // Only present nodes are visited, so removed ones drop out of the neighbour lists. If
        // nodes 1 and 2 are kept and 3 is new, node 1 keeps the memory's answer about 2 but takes
        // the listening rule for 3.
        for (const NetworkNode &other : std::as_const(s.nodes)) {
            if (other.id == node.id)
                continue;
            const bool byRule = node.listening && other.listening;
            const bool hears = (before && !fresh.contains(other.id)) ? before->neighbors.contains(other.id) : byRule;
            if (hears)
                node.neighbors << other.id;
        }
    }
    return s;
}

} // namespace

QByteArray Build(const Network &network, const MemoryDescriptor &d, int size, Nvm500Layout layout)
{
    // With no held memory every node is fresh, so all neighbours follow the listening rule. The
    // qualified name is needed because the constant netmem::LayoutSize hides the function.
    QByteArray m = WriteNetworkImage(summaryOf(network, std::nullopt), layout, qMax(size, brennholt::LayoutSize(layout)));
    // The descriptor names the firmware that set the memory up.
    const int at = LayoutDescriptorOffset(layout);
    QByteArray descriptor;
    AppendBe(descriptor, d.manufacturer, 2);
    AppendBe(descriptor, 0, 2); // firmware id
    AppendBe(descriptor, d.productType, 2);
    AppendBe(descriptor, d.productId, 2);
    descriptor.append(char(d.firmwareMajor)).append(char(d.firmwareMinor));
    m.replace(at, descriptor.size(), descriptor);
    return m;
}

std::optional<Network> Read(const QByteArray &m)
{
    const NetworkRead read = ReadNetwork(m);
    if (!read.network)
        return std::nullopt;
    const NetworkSummary &s = *read.network;
    Network n;
    n.homeId = s.homeId;
    n.nodeId = quint8(s.nodeId);
    // A missing SUC becomes 0, which summaryOf turns back into an unset value.
    n.sucId = quint8(s.sucNodeId.value_or(0));
    n.configuration = s.configuration;
    for (const NetworkNode &node : s.nodes) {
        NodeInfo &info = n.nodes[size_t(node.id - 1)];
        info.capability = quint8(node.protocolInfo.at(0));
        info.security = quint8(node.protocolInfo.at(1));
        info.reserved = quint8(node.protocolInfo.at(2));
        info.generic = quint8(node.generic);
        info.specific = quint8(node.specific);
    }
    return n;
}

bool Write(QByteArray &memory, const Network &network)
{
    // Read before anything is written, since summaryOf takes the neighbours and routes of
    // unchanged nodes from it.
    const NetworkRead held = ReadNetwork(memory);
    if (!held.network)
        return false;
    try {
        WriteNetworkFields(memory, summaryOf(network, held.network));
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

QByteArray Neighbours(const QByteArray &memory, int node)
{
    QByteArray mask(MaskSize, '\0');
    const NetworkRead read = ReadNetwork(memory);
    if (node < 1 || node > 232 || !read.network)
        return mask;
    // Node j is bit (j - 1) % 8 of byte (j - 1) / 8: node 1 sets 0x01 in byte 0, node 10 sets 0x02
    // in byte 1, node 232 sets 0x80 in byte 28.
    for (const NetworkNode &n : read.network->nodes)
        if (n.id == node)
            for (int j : n.neighbors)
                mask[(j - 1) / 8] = char(quint8(mask[(j - 1) / 8]) | (1 << ((j - 1) % 8)));
    return mask;
}

} // namespace netmem

} // namespace brennholt::sim
