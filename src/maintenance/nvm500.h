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
#include <algorithm>
#include <optional>

namespace brennholt {

// Lists of ids compared element by element (two empty ones are equal however
// they were made).
inline bool SameIds(const QList<int> &a, const QList<int> &b)
{
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}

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
// What firmware of the layout's SDK reports in its version answer (0x15):
// the protocol version a new memory is written with, and the library type
// (1 static controller, 7 bridge controller).
QString LayoutWrittenProtocol(Nvm500Layout layout);
int LayoutLibraryType(Nvm500Layout layout);
// The layout a firmware writes, from its version answer: the protocol
// version ("6.07", or a text ending in it such as "Z-Wave 6.07") and the
// library type; nothing for a firmware of no 500-series layout.
std::optional<Nvm500Layout> LayoutOfFirmware(const QString &protocolVersion, int libraryType);
// The layout whose protocol module is librarySize bytes long (the word at
// address 2 of every 500-series memory); nothing when none is.
std::optional<Nvm500Layout> LayoutOfLibrarySize(int librarySize);
// Where the layout keeps its 12-byte NVM descriptor (the protocol version in
// its last two bytes) and its application module's size word.
int LayoutDescriptorOffset(Nvm500Layout layout);
int LayoutApplicationOffset(Nvm500Layout layout);
int LayoutApplicationSize(Nvm500Layout layout); // what that size word says
// Where a field of the layout lies and how long it is, by the SDK's name
// ("NVM_SECURITY0_KEY_far"); nothing for a field the layout does not have.
struct LayoutField {
    int offset = 0;
    int size = 0;
};
std::optional<LayoutField> LayoutFieldOf(Nvm500Layout layout, const QString &sdkName);

struct NetworkNode {
    int id = 0; // 1 to 232
    bool listening = false;
    bool routing = false;
    int generic = 0;  // device classes; specific is 0 for a node without one
    int specific = 0;
    QList<int> neighbors; // ascending
    int frequentListening = 0; // a FLiRS node wakes every 250 or 1000 ms to listen; 0: it does not
    bool isVirtual = false;    // a bridge's virtual node
    // The routes the controller last used to reach the node (last working
    // route, next to last): four repeater bytes and the speed, as the memory
    // keeps them; empty where it keeps none.
    QByteArray lwr{};
    QByteArray nlwr{};
    // The three protocol bytes as the memory holds them; the writer keeps
    // their other bits. Not part of the comparison: the fields above are
    // what the node is.
    QByteArray protocolInfo{};
    bool operator==(const NetworkNode &o) const
    {
        return id == o.id && listening == o.listening && routing == o.routing && generic == o.generic
            && specific == o.specific && SameIds(neighbors, o.neighbors) && frequentListening == o.frequentListening
            && isVirtual == o.isVirtual && lwr == o.lwr && nlwr == o.nlwr;
    }
    bool operator!=(const NetworkNode &o) const { return !(*this == o); }
};

struct NetworkSummary {
    QString layout; // LayoutName
    quint32 homeId = 0;
    int nodeId = 0; // the controller's own node
    std::optional<int> sucNodeId;
    QList<NetworkNode> nodes; // ascending by id; the controller's own among them
    // A bridge's virtual nodes, ascending: those its node pool marks, with or
    // without an entry in the node table (where they have one, isVirtual says so).
    QList<int> virtualNodes{};
    // The protocol version of the firmware that wrote the memory ("6.07"), as
    // its descriptor says; empty for a network not read from a memory.
    QString protocolVersion{};
    // The controller's configuration byte as the memory holds it (secondary
    // 0x01, on another network 0x02, SIS present 0x04, real primary 0x08,
    // SUC 0x10); -1: the writer derives it from the network.
    int configuration = -1;
    bool operator==(const NetworkSummary &o) const
    {
        return layout == o.layout && homeId == o.homeId && nodeId == o.nodeId && sucNodeId == o.sucNodeId
            && nodes == o.nodes && SameIds(virtualNodes, o.virtualNodes);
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

// {"layout": "static-6.8x", "protocolVersion": "6.07", "homeId": "E1A2B3C4", "nodeId": 1,
//  "sucNodeId": 1 or null,
//  "nodes": [{"id": 1, "listening": true, "routing": false, "generic": 2, "specific": 1,
//             "neighbors": [2, 3], "frequentListening": false or "250ms" or "1000ms",
//             "isVirtual": false, "lwr": {"repeaters": [3], "speed": "100k"} or null,
//             "nlwr": ... or null}, ...]}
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

// Writes the network into an image that already holds one (of any layout),
// in place: home ID, node IDs, the configuration, the node table with its
// neighbours, routes and virtual nodes. Every other byte stays. Throws
// Error(Usage) as WriteNetworkImage, and for an image that holds none.
void WriteNetworkFields(QByteArray &image, const NetworkSummary &network);

// ---- conversion between layouts ---------------------------------------------

struct ConvertedImage {
    QByteArray image;
    QString from; // LayoutName
    QString to;
    // What the source holds that the target cannot, in words ("the bridge's
    // virtual nodes 5, 6"); nothing of it is in the image.
    QStringList notCarried;
};

// The source image's memory in layout `to`, size bytes long: every field
// that both layouts hold is carried as it is (node table, neighbours,
// routes, the SUC's tables, the S0 key, the application's and the host's
// data, virtual nodes between bridges). With like (an image of the target's
// own memory), what the source does not hold and the memory's frame (its
// descriptor, the radio's and the library's settings) come from like, whose
// layout and size then win; without it, from a new memory of that layout.
// The result reads as the source's network. Throws Error(Usage) with the
// reason for a source or like that is no network, or a size that does not fit.
ConvertedImage ConvertNetworkImage(const QByteArray &source, Nvm500Layout to, int size, const QByteArray &like = {});

// ---- two networks compared ---------------------------------------------------

template <typename T> struct Changed {
    T from;
    T to;
};

struct NodeChange {
    int id = 0;
    QStringList fields; // of "listening", "routing", "generic", "specific", "neighbors",
                        // "frequentListening", "isVirtual", "lwr", "nlwr"
    NetworkNode from;
    NetworkNode to;
};

struct NetworkDiff {
    std::optional<Changed<QString>> layout;
    std::optional<Changed<QString>> protocolVersion;
    std::optional<Changed<quint32>> homeId;
    std::optional<Changed<int>> nodeId;
    std::optional<Changed<std::optional<int>>> sucNodeId;
    std::optional<Changed<QList<int>>> virtualNodes;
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
