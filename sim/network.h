#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace brennholt::sim {

// A node as a 500-series controller keeps it in its memory: the three
// protocol bytes of its node information and its generic and specific
// device class. A generic class of 0 means no node.
struct NodeInfo {
    quint8 capability = 0; // listening 0x80, routing 0x40, 40k 0x10, 9.6k 0x08, protocol version
    quint8 security = 0;   // optional 0x80, FLiRS 0x40/0x20, beam 0x10, routing end node 0x08,
                           // specific class 0x04, controller 0x02, security 0x01
    quint8 reserved = 0;   // 100k 0x01
    quint8 generic = 0;
    quint8 specific = 0;

    bool exists() const { return generic != 0; }
    bool isController() const { return security & 0x02; }
    bool isListening() const { return capability & 0x80; }
    // The basic device class, which the memory does not keep: it follows from the role.
    quint8 basic() const;

    // What a node of this device class says about itself; a controller when
    // the generic class is one of the controllers' (0x01, 0x02).
    static NodeInfo forClass(quint8 generic, quint8 specific);
    bool operator==(const NodeInfo &o) const;
};

// The network a controller's memory holds.
struct Network {
    quint32 homeId = 0;
    quint8 nodeId = 1;
    quint8 sucId = 0; // 0: no SUC
    std::array<NodeInfo, 232> nodes{}; // index k-1: node k

    QList<int> nodeIds() const;
    // The controller's capability flags (0x05): SIS present 0x04, started this
    // network 0x08, is the SUC 0x10, no other nodes 0x20. The memory keeps them too.
    quint8 capabilities() const;
    bool operator==(const Network &o) const
    {
        return homeId == o.homeId && nodeId == o.nodeId && sucId == o.sucId && nodes == o.nodes;
    }
    bool operator!=(const Network &o) const { return !(*this == o); }
};

// What the memory's descriptor says about the firmware that wrote it.
struct MemoryDescriptor {
    quint16 manufacturer = 0;
    quint16 productType = 0;
    quint16 productId = 0;
    quint8 firmwareMajor = 0;
    quint8 firmwareMinor = 0;
};

// The network memory of a 500-series static controller with SDK 6.8x, in the
// layout of its protocol and application modules (offsets below). Pure
// functions on the bytes; nothing outside the network fields is touched.
namespace netmem {

constexpr int HomeIdOwn = 0x0008;         // the controller's own home ID
constexpr int HomeIdCurrent = 0x0010;     // the home ID it runs: its own or one it learned
constexpr int NodeIdAt = 0x0014;
constexpr int ConfigValid0 = 0x0015;      // 0x54
constexpr int ConfigValid1 = 0x0016;      // 0xA5
constexpr int NodeTable = 0x00F8;         // 232 entries of 5 bytes
constexpr int RoutingTable = 0x0580;      // 232 neighbour masks of 29 bytes
constexpr int LastUsedNodeId = 0x1FC8;
constexpr int SucNodeId = 0x1FC9;
constexpr int SucControllerList = 0x2568;
constexpr int MaxNodeId = 0x268C;
constexpr int RouteCacheMagic = 0x2F9E;   // 0x4A
constexpr int ApplicationMagic = 0x2FD4;  // 0x42
constexpr int Descriptor = 0x3814;        // 12 bytes
constexpr int EndMarker = 0x3825;         // 2 bytes of 0
// The modules end here; a network memory is at least this long.
constexpr int LayoutSize = 0x3827;

// A network memory of size bytes (at least LayoutSize; the rest 0xFF), as
// the controller writes it when it starts the network.
QByteArray Build(const Network &network, const MemoryDescriptor &descriptor, int size);

// The network, when the memory holds one (its validity marks and its layout
// are intact); nothing for any other bytes.
std::optional<Network> Read(const QByteArray &memory);

// Writes the network fields into a memory that holds a network; the other
// bytes stay. False when the memory holds none.
bool Write(QByteArray &memory, const Network &network);

// The 29-byte neighbour mask of a node (1 to 232), zeros when there is none.
QByteArray Neighbours(const QByteArray &memory, int node);

} // namespace netmem

} // namespace brennholt::sim
