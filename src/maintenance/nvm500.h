#pragma once

// What a backup holds: the network that a 500-series controller keeps in its
// memory (home ID, its own node, the SUC, the node table with each node's
// neighbours), read from the layouts that static and bridge controllers of
// SDK 6.6x, 6.7x and 6.8x write. An image is read only when every field that
// identifies its layout, every size and every value read is as that layout
// has it; anything else is "not recognised" with the reason, never half-read.
// Pure: no I/O.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace brennholt {

enum class Nvm500Layout {
    Static66x,
    Static67x,
    Static68x,
    Bridge66x,
    Bridge67x,
    Bridge68x,
};

// All of them, in the order above.
QList<Nvm500Layout> Nvm500Layouts();
// "static-6.8x", "bridge-6.6x", ...: the name NetworkSummary::layout carries.
QString LayoutName(Nvm500Layout layout);
std::optional<Nvm500Layout> LayoutFromName(const QString &name);
// "static controller, SDK 6.8x".
QString LayoutDescription(Nvm500Layout layout);
// Bytes from the start of the memory to the layout's end marker: the
// smallest image that holds it.
int LayoutSize(Nvm500Layout layout);
// The protocol versions ("6.07") whose controllers write the layout.
QStringList LayoutProtocolVersions(Nvm500Layout layout);

struct NetworkNode {
    int id = 0; // 1 to 232
    bool listening = false;
    bool routing = false;
    int generic = 0;  // device classes; specific is 0 for a node without one
    int specific = 0;
    QList<int> neighbors; // ascending
    bool operator==(const NetworkNode &o) const
    {
        return id == o.id && listening == o.listening && routing == o.routing && generic == o.generic
            && specific == o.specific && neighbors == o.neighbors;
    }
    bool operator!=(const NetworkNode &o) const { return !(*this == o); }
};

struct NetworkSummary {
    QString layout; // LayoutName
    quint32 homeId = 0;
    int nodeId = 0; // the controller's own node
    std::optional<int> sucNodeId;
    QList<NetworkNode> nodes; // ascending by id; the controller's own among them
    bool operator==(const NetworkSummary &o) const
    {
        return layout == o.layout && homeId == o.homeId && nodeId == o.nodeId && sucNodeId == o.sucNodeId
            && nodes == o.nodes;
    }
    bool operator!=(const NetworkSummary &o) const { return !(*this == o); }
};

// Either network, or error: "Memory image not recognised: <reason>".
struct NetworkRead {
    std::optional<NetworkSummary> network;
    QString error;
};

// The home ID is the one the controller works in: the learned one when it was
// included into another network, else its own. The own node is what such a
// controller stores; one that started its network keeps 0 there and is node 1,
// or the SUC's id when it is the SUC.
NetworkRead ReadNetwork(const QByteArray &image);

// {"layout": "static-6.8x", "homeId": "E1A2B3C4", "nodeId": 1, "sucNodeId": 1 or null,
//  "nodes": [{"id": 1, "listening": true, "routing": false, "generic": 2, "specific": 1,
//             "neighbors": [2, 3]}, ...]}
QJsonObject NetworkJson(const NetworkSummary &network);

// The same for people, in English: the controller first, then a line a node.
QStringList NetworkLines(const NetworkSummary &network);

// An image of layout holding network (its layout member is not read), size
// bytes long: at least LayoutSize(layout), at most 65535, the rest erased
// (0xFF). ReadNetwork gives network back. Throws Error(Usage) for a network
// that no controller could hold: ids outside 1..232 or twice, the own node or
// the SUC not among the nodes, a neighbour that is not (or the node itself), a
// generic class of 0 or a class past 255, a home ID of 0 or FFFFFFFF.
QByteArray WriteNetworkImage(const NetworkSummary &network, Nvm500Layout layout, int size);

// ---- two networks compared ---------------------------------------------------

template <typename T> struct Changed {
    T from;
    T to;
};

struct NodeChange {
    int id = 0;
    QStringList fields; // of "listening", "routing", "generic", "specific", "neighbors"
    NetworkNode from;
    NetworkNode to;
};

struct NetworkDiff {
    std::optional<Changed<QString>> layout;
    std::optional<Changed<quint32>> homeId;
    std::optional<Changed<int>> nodeId;
    std::optional<Changed<std::optional<int>>> sucNodeId;
    QList<NetworkNode> added;   // as the second has them
    QList<NetworkNode> removed; // as the first had them
    QList<NodeChange> changed;  // ascending by id
    bool same() const;
};

// What changed from a to b.
NetworkDiff DiffNetworks(const NetworkSummary &a, const NetworkSummary &b);

// {"same": false, "layout": {"from": "static-6.7x", "to": "static-6.8x"} or null,
//  "homeId": {"from": "E1A2B3C4", "to": "E1A2B3C5"} or null, "nodeId": {...} or null,
//  "sucNodeId": {"from": 1, "to": null} or null, "added": [node, ...], "removed": [node, ...],
//  "changed": [{"id": 4, "fields": ["neighbors"], "from": node, "to": node}, ...]}
// with each node as in NetworkJson.
QJsonObject NetworkDiffJson(const NetworkDiff &diff);

// One line a difference, in English; none when the two are the same.
QStringList NetworkDiffLines(const NetworkDiff &diff);

} // namespace brennholt
