#pragma once

#include "network.h"

#include "link/protocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <bitset>

namespace brennholt::sim {

// Who the simulated controller is and what it holds. A value type: the
// controller copies it and changes its own copy (set defaults, writes).
struct Profile {
    QString name = QStringLiteral("default");

    // Identity, as the identification queries report it.
    // The network, written into a network memory at the start (a memory
    // that holds none leaves these to answer for it).
    quint32 homeId = 0xE1A2B3C4;
    quint8 nodeId = 1;
    std::bitset<232> nodes;          // bit k-1 set: node k is in the network
    quint8 sucId = 1;                // the SUC/SIS node, 0 for none
    std::array<NodeInfo, 232> nodeInfo{}; // given per node; where none: by its role
    // The layout of the network memory, and so the version answer of firmware
    // of its SDK; an explicit version or library type overrides that answer.
    Nvm500Layout layout = Nvm500Layout::Static68x;
    QByteArray versionText = "Z-Wave 6.07"; // up to 12 bytes, NUL-padded on the wire
    quint8 libraryType = 1;          // static controller
    bool versionGiven = false;       // set by the version key
    bool libraryTypeGiven = false;   // set by the library-type key
    quint8 apiVersion = 8;
    quint8 apiCapabilities = 0x08;   // 0x02 answer, byte after the API version
    quint8 chipType = 5;
    quint8 chipVersion = 0;
    quint8 firmwareMajor = 5;
    quint8 firmwareMinor = 23;
    quint16 manufacturer = 0x0115;
    quint16 productType = 0x0400;
    quint16 productId = 0x0001;
    std::bitset<256> functions;      // bit k set: function id k supported
    QByteArray uuid;                 // 16 bytes
    quint16 bootloaderCrc = 35498;
    quint16 firmwareCrc = 4660;

    // The memory: one external memory, as 0x2A and 0x2B address it, whose
    // first nvm.size() bytes are the network memory that 0x2E backs up and
    // restores. By default a network memory built from the network above.
    quint32 nvmSeed = 1;             // of filler content, when asked for (nvm-seed)
    bool nvmSeeded = false;          // the network memory is filler from nvmSeed
    QByteArray nvm;                  // the network memory: 1 to 65535 bytes
    QByteArray factoryNvm;           // what set defaults puts back; empty: a fresh network
    QByteArray externalNvm;          // the whole memory: images, Install-Finish markers, the CRCs at 0x6500

    // Timing of the controller itself.
    int setDefaultDelayMs = 100;     // before the 0x42 callback
    int restartSilenceMs = 1000;     // silent after 0x08

    bool supports(quint8 function) const { return functions.test(function); }

    // The network as the profile sets it, and the memory descriptor of its firmware.
    Network network() const;
    MemoryDescriptor descriptor() const;
    // Takes the network of a memory as its own.
    void adopt(const Network &network);
    // Takes the network and the layout of its network memory, where it holds one.
    void adoptMemory();
    // The layout, and the version answer of its firmware unless one was given.
    void takeLayout(Nvm500Layout layout);

    // Factory state of a 500-series static controller; memories filled with
    // deterministic content.
    static Profile defaults();

    // The profiles shipped with the simulator, by name ("fw-5.7", "no-2e", ...).
    static QStringList builtinNames();
    // Throws brennholt::Error for an unknown name.
    static Profile builtin(const QString &name);
    // A built-in name or a profile file. Throws brennholt::Error.
    static Profile named(const QString &nameOrPath);

    // Reads a profile file. Throws brennholt::Error whose message names the
    // file, the line and what is wrong.
    static Profile load(const QString &path);
    // Parses profile text; relative file names are resolved against baseDir.
    // Keys not given keep their defaults. Throws brennholt::Error.
    static Profile parse(const QByteArray &text, const QString &origin = QStringLiteral("profile"),
                         const QString &baseDir = QString());

    // Applies one "key = value" setting (the same keys as a file).
    // Throws brennholt::Error.
    void set(const QString &key, const QString &value, const QString &baseDir = QString());

private:
    void apply(const QString &key, const QString &value, const QString &baseDir);

public:
    // The identity as file text; memories appear as their sizes only.
    QByteArray toText() const;

    // Key names and their one-line help, in file order.
    static QList<QPair<QString, QString>> keys();

    // Deterministic filler: the same seed always gives the same bytes.
    static QByteArray pattern(int size, quint32 seed);
};

constexpr int DefaultNvmSize = 16384;
constexpr int DefaultExternalNvmSize = 0x40000;
// The network memory ends below the CRCs at 0x6500 (and so below every image
// and Install-Finish marker but the bootloader's): a profile that asks for a
// larger one is refused.
constexpr int MaxNetworkMemorySize = CrcAddress;

// The functions the simulated controller answers, and so lists in its
// capabilities (0x07) by default; a profile lists no others.
std::bitset<256> AnsweredFunctions();
QString AnsweredFunctionsText();

} // namespace brennholt::sim
