#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "maintenance/nvm500.h"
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
    // The memory's configuration byte (secondary 0x01, on another network
    // 0x02, SIS present 0x04, real primary 0x08, SUC 0x10); -1: none read,
    // the role follows from the network.
    int configuration = -1;

    QList<int> nodeIds() const;
    // The controller's capability flags (0x05): secondary 0x01, on another
    // network 0x02, SIS present 0x04, started this network 0x08, is the SUC
    // 0x10, as its memory's configuration says; no other nodes 0x20.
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

// The network memory of a 500-series controller, in any of the layouts the
// core reads and writes (maintenance/nvm500.h): the simulator keeps no
// reader or writer of its own, so it answers from its memory exactly what
// the program would read from a backup of it.
namespace netmem {

// The smallest network memory of the static 6.8x layout; LayoutSize(layout) for the others.
constexpr int LayoutSize = 0x3827;

// A network memory of size bytes (at least the layout's size; the rest
// 0xFF), as the controller writes it when it starts the network.
QByteArray Build(const Network &network, const MemoryDescriptor &descriptor, int size,
                 Nvm500Layout layout = Nvm500Layout::Static68x);

// The network, when the core's reader reads one; nothing for any other bytes.
std::optional<Network> Read(const QByteArray &memory);

// Writes the network fields into a memory that holds a network; the other
// bytes stay, and so do the neighbours and routes of the nodes it keeps.
// False when the memory holds none.
bool Write(QByteArray &memory, const Network &network);

// The 29-byte neighbour mask of a node (1 to 232), zeros when there is none.
QByteArray Neighbours(const QByteArray &memory, int node);

} // namespace netmem

} // namespace brennholt::sim
