#pragma once

#include <QString>

namespace brennholt {

// The kinds of way to the controller. Every decision on the kind is a switch
// without a default, so that the compiler names each place a new kind must
// handle.
enum class TransportKind {
    Lan, // a LAN gateway's serial bridge, over TCP
    Usb, // a serial device
};

inline constexpr int TransportKindCount = 2;

constexpr int IndexOf(TransportKind kind)
{
    return static_cast<int>(kind);
}

// Whether the kind reaches a gateway over the network: it has a port, the
// gateway search finds it, and its bridge takes firmware installs.
constexpr bool OverNetwork(TransportKind kind)
{
    switch (kind) {
    case TransportKind::Lan: return true;
    case TransportKind::Usb: return false;
    }
    return false;
}

// "lan" or "usb", as records and JSON name them.
QString TransportKindName(TransportKind kind);

constexpr quint16 DefaultLanPort = 5000;

// Where the controller is: a LAN gateway's bridge or a serial device.
struct Target {
    TransportKind kind = TransportKind::Lan;
    QString host; // an IPv6 address without its brackets; the device path for USB
    quint16 port = DefaultLanPort;

    static Target lan(const QString &host, quint16 port = DefaultLanPort) { return {TransportKind::Lan, host, port}; }
    static Target usb(const QString &device) { return {TransportKind::Usb, device, DefaultLanPort}; }

    QString display() const;
    bool operator==(const Target &o) const;
};

} // namespace brennholt
