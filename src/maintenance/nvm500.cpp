/*
 * Decodes the memory image of a 500-series Z-Wave controller into a NetworkSummary, writes such a
 * summary back into an image, converts images between layouts and compares two networks, with JSON
 * and text output for the results. Reading starts in checkedLayout, which finds the layout by the
 * first module's size and proves the frame before a field is decoded. Every offset comes from the
 * layout's table, so the table reads need that check first. A refused image comes back from
 * ReadNetwork as error text, while writing and converting throw Error. A conversion copies field
 * by field, then decodes its own result and compares it with the source before returning it.
 */
#include "nvm500.h"
#include "nvm500layouts.h"

#include "controller/identity.h"
#include "link/error.h"
#include "memory.h"

#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>

namespace brennholt {

using namespace nvm500;

namespace {

// Node IDs run from 1 to 232. Tables and masks are indexed from 0, so node n sits at index n - 1.
constexpr int MaxNodes = 232;
// 232 / 8 = 29 bytes, with no bits left over. This is the size of a neighbour row as well as of
// the bridge's node pool.
constexpr int MaskBytes = MaxNodes / 8;
constexpr int NodeInfoBytes = 5;
constexpr int RouteBytes = 5;
constexpr int DescriptorBytes = 5; // a module's last bytes: its size, its type, a version

// Fixed bytes by which the controller knows its memory is set up.
constexpr quint8 ConfigurationValid = 0x54;
constexpr quint8 ConfigurationReallyValid = 0xA5;
constexpr quint8 RouteCacheValid = 0x4A;
constexpr quint8 ApplicationMagic = 0x42;

// Controller configuration flags.
constexpr quint8 Secondary = 0x01;
// Together with a learned home ID and a stored node ID, this flag makes readNetwork take the
// learned pair instead of the controller's own home ID.
constexpr quint8 OnOtherNetwork = 0x02;
constexpr quint8 SisPresent = 0x04;
constexpr quint8 WasRealPrimary = 0x08;
constexpr quint8 IsSuc = 0x10;
// An erased configuration: the controller runs as the primary and SUC of its own network.
constexpr quint8 ErasedConfiguration = 0xFF;

// Node information: capability, security, reserved, generic, specific.
constexpr quint8 ListeningBit = 0x80;
constexpr quint8 RoutingBit = 0x40;
constexpr quint8 Sensor1000msBit = 0x40; // in the second byte
constexpr quint8 Sensor250msBit = 0x20;
constexpr quint8 SpecificClassBit = 0x04;
// readNetwork refuses a node with one of these bits set, and WriteNetworkFields masks them out, so
// a written node can be read again.
constexpr quint8 ReservedBitsThird = 0xF8; // only the speed extension lives in the third byte

// The cast to quint8 keeps bytes from 0x80 up positive where char is signed. The offset must lie
// inside the image; nothing is checked here.
quint8 byteAt(const QByteArray &image, int at) { return quint8(image.at(at)); }
// Words are stored high byte first: the bytes 2F D0 give 0x2FD0.
int word(const QByteArray &image, int at) { return byteAt(image, at) << 8 | byteAt(image, at + 1); }
quint32 dword(const QByteArray &image, int at) { return quint32(word(image, at)) << 16 | quint32(word(image, at + 2)); }

// Stores the low 16 bits, high byte first, and drops higher ones. Both bytes must already exist in
// the image.
void putWord(QByteArray &image, int at, int value)
{
    image[at] = char(value >> 8);
    image[at + 1] = char(value);
}
// Split into two words, the high one first, so that dword reads the same value back.
void putDword(QByteArray &image, int at, quint32 value)
{
    putWord(image, at, int(value >> 16));
    putWord(image, at + 2, int(value & 0xFFFF));
}

// "0x2FD0".
QString hex(int value, int digits)
{
    // toUpper applies to the digits alone, which keeps the prefix a small "0x". A value wider than
    // the requested digits is not cut.
    return QStringLiteral("0x") + QString::number(value, 16).rightJustified(digits, QLatin1Char('0')).toUpper();
}

QString protocolText(int major, int minor)
{
    // The minor number is padded to two digits, so 6 and 7 give "6.07". Versions are compared as
    // text with the layout's list, so the padding decides whether they match.
    return QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0'));
}

// The reason an image is not read; thrown inside ReadNetwork only.
struct NotRecognised {
    QString reason;
};

// NotRecognised does not derive from std::exception, so a handler for that type misses it. Whoever
// calls checkedLayout or readNetwork has to catch it by name, as ReadNetwork and
// WriteNetworkFields do.
[[noreturn]] void refuse(const QString &reason) { throw NotRecognised{reason}; }

// Reads at the table's offset without a bounds check, so the image must already be known to reach
// the layout's end.
void expectByte(const QByteArray &image, const Layout &t, Field f, quint8 want, const char *what)
{
    const quint8 got = byteAt(image, t.offset[f]);
    if (got != want)
        refuse(QStringLiteral("%1 at %2 is %3, not %4")
                   .arg(QLatin1String(what), hex(t.offset[f], 4), hex(got, 2), hex(want, 2)));
}

// A module's size is stored twice, at its start and in its descriptor, and both copies must equal
// the table's value. Modules and moduleSize share the index i, so their order must stay the same.
void checkModules(const QByteArray &image, const Layout &t)
{
    for (int i = 0; i < 4; ++i) {
        const Module &m = Modules[i];
        const int start = t.offset[m.sizeField];
        const int size = word(image, start);
        if (size != t.moduleSize[i])
            refuse(QStringLiteral("the %1 module at %2 is %3 bytes long, not %4")
                       .arg(QLatin1String(m.name), hex(start, 4), hex(size, 4), hex(t.moduleSize[i], 4)));
        // A descriptor holds the size in bytes 0 and 1, the type in byte 2 and a version in bytes
        // 3 and 4; the version is not checked here.
        const int at = t.offset[m.descriptor];
        if (word(image, at) != t.moduleSize[i])
            refuse(QStringLiteral("the %1 module's descriptor at %2 gives its size as %3, not %4")
                       .arg(QLatin1String(m.name), hex(at, 4), hex(word(image, at), 4), hex(t.moduleSize[i], 4)));
        if (byteAt(image, at + 2) != m.type)
            refuse(QStringLiteral("the %1 module's descriptor at %2 gives its type as %3, not %4")
                       .arg(QLatin1String(m.name), hex(at, 4), hex(byteAt(image, at + 2), 2), hex(m.type, 2)));
    }
}

// Bit i % 8 of byte i / 8, lowest bit first, stands for node i + 1. With 0x04 in byte 1, i is 10
// and the result holds node 11. The IDs come out in ascending order.
QList<int> maskIds(const QByteArray &image, int at)
{
    QList<int> ids;
    for (int i = 0; i < MaxNodes; ++i)
        if (byteAt(image, at + i / 8) & (1 << (i % 8)))
            ids << i + 1;
    return ids;
}

// The searches below walk this list and return the first match, so a layout that is absent here
// cannot be recognised or named by the user.
const std::array<Nvm500Layout, 6> AllLayouts{Nvm500Layout::Static66x, Nvm500Layout::Static67x, Nvm500Layout::Static68x,
                                             Nvm500Layout::Bridge66x, Nvm500Layout::Bridge67x, Nvm500Layout::Bridge68x};

// A route as the memory keeps it; none where all five bytes are 0 (or erased).
QByteArray routeAt(const QByteArray &image, int at)
{
    // An empty array stands for "no route" from here on. A direct route is different: the bytes 00
    // 00 00 00 03 name no repeater but carry a speed, so they are kept.
    const QByteArray route = image.mid(at, RouteBytes);
    if (route.count('\0') == RouteBytes || route.count(char(0xFF)) == RouteBytes)
        return {};
    return route;
}

// The layout, checked: the frame is whole and its marks are set. Returns the table.
const Layout &checkedLayout(const QByteArray &image)
{
    // The size checks come first because the next step reads bytes 2 and 3, which needs an image
    // of at least four bytes.
    if (image.isEmpty())
        refuse(QStringLiteral("the image is empty"));
    // Offsets and sizes are stored as 16-bit words, so a larger image could not describe its own
    // end.
    if (image.size() > MaxImageSize)
        refuse(QStringLiteral("the image is %1 bytes long, more than a controller's %2").arg(image.size()).arg(MaxImageSize));
    if (image.size() < 4)
        refuse(QStringLiteral("the image ends after %1 of its first 4 bytes").arg(image.size()));

    // The protocol module's size tells the layouts apart.
    const int librarySize = word(image, 2);
    // Only a candidate so far: the remaining checks must confirm it, since two arbitrary bytes can
    // happen to equal a known size.
    const auto layout = LayoutOfLibrarySize(librarySize);
    if (!layout)
        refuse(QStringLiteral("its first module is %1 bytes long, as no known layout has it").arg(hex(librarySize, 4)));
    const Layout &t = LayoutTable(*layout);
    const QString name = LayoutName(t.layout);
    // This must stay ahead of the checks below, which read at the table's offsets without testing
    // the image's length themselves. A longer image is accepted.
    if (image.size() < t.end)
        refuse(QStringLiteral("the image is %1 bytes long, too short for the %2 layout's %3 bytes")
                   .arg(image.size())
                   .arg(name)
                   .arg(t.end));

    // The field holds the address of the last byte, not a size, hence the - 1 on both bounds. It
    // may lie beyond the layout's own end, as long as the image reaches that far.
    const int totalEnd = word(image, t.offset[nvmTotalEnd]);
    if (totalEnd < t.end - 1 || totalEnd > image.size() - 1)
        refuse(QStringLiteral("the memory's last byte is given as %1, outside %2..%3")
                   .arg(hex(totalEnd, 4), hex(t.end - 1, 4), hex(image.size() - 1, 4)));
    checkModules(image, t);
    if (word(image, t.offset[nvmModuleSizeEndMarker]) != 0)
        refuse(QStringLiteral("no end marker at %1").arg(hex(t.offset[nvmModuleSizeEndMarker], 4)));
    // The marks tell a memory that was set up from one that merely has the right module sizes. An
    // erased byte, 0xFF, fails each of these four tests.
    expectByte(image, t, NVM_CONFIGURATION_VALID_far, ConfigurationValid, "the configuration mark");
    expectByte(image, t, NVM_CONFIGURATION_REALLYVALID_far, ConfigurationReallyValid, "the second configuration mark");
    expectByte(image, t, EX_NVM_ROUTECACHE_MAGIC_far, RouteCacheValid, "the route cache mark");
    expectByte(image, t, EEOFFSET_MAGIC_far, ApplicationMagic, "the application mark");
    const int descriptor = t.offset[nvmDescriptor];
    // Bytes 10 and 11 of the descriptor are the protocol's major and minor number; newMemory
    // writes them at the same place.
    const QString protocol = protocolText(byteAt(image, descriptor + 10), byteAt(image, descriptor + 11));
    // A cross-check of the layout found by size: the protocol version in the image must be one
    // that the table lists for this layout.
    if (!t.protocolList().contains(protocol))
        refuse(QStringLiteral("protocol version %1 does not write the %2 layout").arg(protocol, name));
    return t;
}

// Works in two passes, because a node may name a neighbour with a higher ID: first the node table
// fills the set of present IDs, then the neighbour rows are checked against it. Contradictions in
// the data are refused, not repaired, so a returned network is consistent in itself.
NetworkSummary readNetwork(const QByteArray &image)
{
    const Layout &t = checkedLayout(image);
    const QString name = LayoutName(t.layout);
    const int descriptor = t.offset[nvmDescriptor];

    // What the network is.
    const quint32 ownHome = dword(image, t.offset[EX_NVM_HOME_ID_far]);
    const quint32 learnedHome = dword(image, t.offset[NVM_HOMEID_far]);
    const int stored = byteAt(image, t.offset[NVM_NODEID_far]);
    const int suc = byteAt(image, t.offset[EX_NVM_STATIC_CONTROLLER_NODE_ID_START_far]);
    quint8 configuration = byteAt(image, t.offset[EX_NVM_CONTROLLER_CONFIGURATION_far]);
    // Taken literally, 0xFF would set OnOtherNetwork and Secondary too. The replacement is 0x04 |
    // 0x08 | 0x10 = 0x1C, and this value is also what the summary reports.
    if (configuration == ErasedConfiguration)
        configuration = SisPresent | WasRealPrimary | IsSuc;
    // The controller's own home ID must be set even if the learned one is used further down.
    // WriteNetworkFields fills it in for that reason.
    if (ownHome == 0 || ownHome == 0xFFFFFFFF)
        refuse(QStringLiteral("the home ID is %1").arg(HomeIdText(ownHome)));
    // 0 passes here, as it has a meaning of its own below. An erased byte, 255, is refused.
    if (stored > MaxNodes)
        refuse(QStringLiteral("the controller's node ID is %1").arg(stored));
    // 0 means that the network has no SUC; it leaves sucNodeId unset.
    if (suc > MaxNodes)
        refuse(QStringLiteral("the SUC's node ID is %1").arg(suc));

    NetworkSummary network;
    network.layout = name;
    network.protocolVersion = protocolText(byteAt(image, descriptor + 10), byteAt(image, descriptor + 11));
    network.configuration = configuration;
    // One rule for a stored node ID of 0, for every reader of a memory: a
    // controller that started its own network keeps 0 there and is node 1,
    // or the SUC's id when it is the SUC.
    const bool included = (configuration & OnOtherNetwork) && learnedHome != 0 && stored != 0;
    // All three conditions are needed. Flags 0x03 with a learned home ID and stored ID 5 give node
    // 5 of the learned network; with stored ID 0 the same flags fall back to the controller's own
    // home ID.
    if (included) {
        // Tested only on this branch, since an erased learned home ID does no harm where it is not
        // used.
        if (learnedHome == 0xFFFFFFFF)
            refuse(QStringLiteral("the learned home ID is %1").arg(HomeIdText(learnedHome)));
        network.homeId = learnedHome;
        network.nodeId = stored;
    } else {
        network.homeId = ownHome;
        // With flags 0x1C and SUC 1 this is node 1, with SUC 7 it is node 7. Without the IsSuc
        // flag, or without a SUC, it is node 1.
        network.nodeId = (configuration & IsSuc) && suc != 0 ? suc : 1;
    }
    if (suc != 0)
        network.sucNodeId = suc;

    // Only layouts with a node pool can mark virtual nodes. For the others the list is empty, and
    // no node becomes virtual.
    const QList<int> virtualNodes =
        t.has(EX_NVM_BRIDGE_NODEPOOL_START_far) ? maskIds(image, t.offset[EX_NVM_BRIDGE_NODEPOOL_START_far]) : QList<int>{};
    network.virtualNodes = virtualNodes;
    QSet<int> present;
    for (int i = 0; i < MaxNodes; ++i) {
        const int at = t.offset[EX_NVM_NODE_TABLE_START_far] + i * NodeInfoBytes;
        const QByteArray info = image.mid(at, NodeInfoBytes);
        // Five zero bytes mean that the slot holds no node. An erased slot of 0xFF is not skipped:
        // its reserved bits make the image be refused below.
        if (info.count('\0') == NodeInfoBytes)
            continue;
        NetworkNode node;
        node.id = i + 1;
        const quint8 capability = byteAt(image, at);
        const quint8 security = byteAt(image, at + 1);
        node.listening = capability & ListeningBit;
        node.routing = capability & RoutingBit;
        // If both bits are set, 1000 ms wins; 0 means that the node does not wake at intervals.
        node.frequentListening = (security & Sensor1000msBit) ? 1000 : (security & Sensor250msBit) ? 250 : 0;
        node.generic = byteAt(image, at + 3);
        node.specific = byteAt(image, at + 4);
        // The raw bytes are kept because they hold bits that no other member carries.
        // WriteNetworkFields starts from them, so those bits survive a rewrite.
        node.protocolInfo = info.left(3);
        node.isVirtual = virtualNodes.contains(node.id);
        node.lwr = routeAt(image, t.offset[EX_NVM_ROUTECACHE_START_far] + i * RouteBytes);
        node.nlwr = routeAt(image, t.offset[EX_NVM_ROUTECACHE_NLWR_SR_START_far] + i * RouteBytes);
        // This also catches table slots that hold foreign or erased data, before such a slot can
        // pass as a node.
        if (byteAt(image, at + 2) & ReservedBitsThird)
            refuse(QStringLiteral("node %1's information has reserved bits set").arg(node.id));
        if (node.generic == 0)
            refuse(QStringLiteral("node %1 has no device class").arg(node.id));
        // The bit says whether the specific class counts. A class of 0 without the bit is
        // accepted.
        if (!(security & SpecificClassBit) && node.specific != 0)
            refuse(QStringLiteral("node %1 has a specific class it says it lacks").arg(node.id));
        present.insert(node.id);
        network.nodes << node;
    }
    // The second pass, now that the set of present nodes is complete. Row n starts (n - 1) * 29
    // bytes into the routing table, so node 3's row starts at byte 58.
    for (NetworkNode &node : network.nodes) {
        node.neighbors = maskIds(image, t.offset[EX_NVM_ROUTING_TABLE_START_far] + (node.id - 1) * MaskBytes);
        // Neighbours need not be mutual: a node may name another that does not name it back.
        for (int neighbour : std::as_const(node.neighbors))
            if (neighbour == node.id || !present.contains(neighbour))
                refuse(QStringLiteral("node %1's neighbours name node %2, %3")
                           .arg(node.id)
                           .arg(neighbour)
                           .arg(neighbour == node.id ? QStringLiteral("itself") : QStringLiteral("which is not in the node table")));
    }
    // A row left for an absent node would be lost silently, as no node could carry it. It must be
    // zero throughout, so an erased row is refused as well.
    for (int id = 1; id <= MaxNodes; ++id) {
        if (present.contains(id))
            continue;
        const QByteArray row = image.mid(t.offset[EX_NVM_ROUTING_TABLE_START_far] + (id - 1) * MaskBytes, MaskBytes);
        if (row.count('\0') != MaskBytes)
            refuse(QStringLiteral("node %1 is not in the node table but has neighbours").arg(id));
    }
    // Later code relies on the controller being one of the nodes; checkWritable demands the same
    // before a write.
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

// The value has two types: false for a node that does not wake at intervals, otherwise a text such
// as "250ms".
QJsonValue frequentJson(int ms)
{
    return ms ? QJsonValue(QStringLiteral("%1ms").arg(ms)) : QJsonValue(false);
}

// The route's speed: its low bits, as the protocol numbers the data rates.
QString routeSpeed(const QByteArray &route)
{
    // Only the low three bits count. 0 and 4 to 7 give "unknown" and do not fail the image. The
    // route must have all five bytes, which the callers test first.
    switch (quint8(route.at(4)) & 0x07) {
    case 1: return QStringLiteral("9.6k");
    case 2: return QStringLiteral("40k");
    case 3: return QStringLiteral("100k");
    }
    return QStringLiteral("unknown");
}

// A zero slot is skipped and does not end the list: 5, 0, 7, 0 gives nodes 5 and 7. The fifth byte
// holds the speed and is left out.
QList<int> repeaters(const QByteArray &route)
{
    QList<int> ids;
    for (int i = 0; i < 4; ++i)
        if (quint8(route.at(i)) != 0)
            ids << quint8(route.at(i));
    return ids;
}

// No route is null, while a direct route is an object with an empty list of repeaters, so a reader
// of the JSON can tell the two apart.
QJsonValue routeJson(const QByteArray &route)
{
    if (route.size() != RouteBytes)
        return QJsonValue::Null;
    QJsonArray ids;
    for (int id : repeaters(route))
        ids.append(id);
    return QJsonObject{{QStringLiteral("repeaters"), ids}, {QStringLiteral("speed"), routeSpeed(route)}};
}

// These keys are also the names that DiffNetworks puts into a change's fields, so a renamed key
// must be renamed there too. The raw protocol bytes are not part of the output.
QJsonObject nodeJson(const NetworkNode &node)
{
    return QJsonObject{{QStringLiteral("id"), node.id},
                       {QStringLiteral("listening"), node.listening},
                       {QStringLiteral("routing"), node.routing},
                       {QStringLiteral("generic"), node.generic},
                       {QStringLiteral("specific"), node.specific},
                       {QStringLiteral("neighbors"), idsJson(node.neighbors)},
                       {QStringLiteral("frequentListening"), frequentJson(node.frequentListening)},
                       {QStringLiteral("isVirtual"), node.isVirtual},
                       {QStringLiteral("lwr"), routeJson(node.lwr)},
                       {QStringLiteral("nlwr"), routeJson(node.nlwr)}};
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

QString listeningText(const NetworkNode &node)
{
    // A listening node is described as such even if it also has a wake interval; the interval
    // shows only for nodes that do not listen.
    if (node.listening)
        return QStringLiteral("listening");
    if (node.frequentListening)
        return QStringLiteral("wakes every %1 ms").arg(node.frequentListening);
    return QStringLiteral("not listening");
}

QString flagsText(const NetworkNode &node)
{
    return QStringLiteral("%1, %2").arg(listeningText(node),
                                        node.routing ? QStringLiteral("routing") : QStringLiteral("not routing"));
}

// Gives "none", "direct at 100k" or "via 5, 7 at 40k".
QString routeText(const QByteArray &route)
{
    if (route.size() != RouteBytes)
        return QStringLiteral("none");
    const QList<int> ids = repeaters(route);
    return QStringLiteral("%1 at %2").arg(ids.isEmpty() ? QStringLiteral("direct") : QStringLiteral("via ") + idsText(ids),
                                          routeSpeed(route));
}

// The leading separator belongs to the result, so nodeText can append it as it is; a node with
// neither route adds nothing.
QString routesText(const NetworkNode &node)
{
    if (node.lwr.isEmpty() && node.nlwr.isEmpty())
        return {};
    return QStringLiteral("; last route: %1; the one before: %2").arg(routeText(node.lwr), routeText(node.nlwr));
}

QString nodeText(const NetworkNode &node)
{
    // One arg call with all the texts fills the places in a single pass, so a percent sign inside
    // an inserted text is not taken for another place.
    return QStringLiteral("%1%2, %3; neighbours: %4%5")
        .arg(node.isVirtual ? QStringLiteral("virtual node, ") : QString(), classText(node), flagsText(node),
             idsText(node.neighbors), routesText(node));
}

QString sucText(const std::optional<int> &suc)
{
    return suc ? QStringLiteral("node %1").arg(*suc) : QStringLiteral("none");
}

QString layoutText(const QString &name)
{
    // A name that is not a known layout is shown unchanged, so a summary with another layout text
    // can still be printed.
    const auto layout = LayoutFromName(name);
    return layout ? LayoutDescription(*layout) : name;
}

// value turns one side of the change into JSON. Null in place of the object means "unchanged". For
// the SUC, an object whose "from" is null means something else: there was no SUC before.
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
    return QList<Nvm500Layout>(AllLayouts.begin(), AllLayouts.end());
}

// The name is more than a display text: a summary stores it, and LayoutFromName finds the layout
// by it again. Changing one breaks the lookup of names that were stored earlier.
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
    // Reached only with a value outside the enumeration.
    return {};
}

std::optional<Nvm500Layout> LayoutFromName(const QString &name)
{
    // The match is exact, including upper and lower case.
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

// The smallest size an image of this layout can have. Longer images, up to MaxImageSize, are
// accepted for reading and writing.
int LayoutSize(Nvm500Layout layout) { return LayoutTable(layout).end; }

QStringList LayoutProtocolVersions(Nvm500Layout layout) { return LayoutTable(layout).protocolList(); }

// This version must also stand in the layout's protocolList, otherwise checkedLayout would refuse
// the memory that newMemory builds.
QString LayoutWrittenProtocol(Nvm500Layout layout) { return QLatin1String(LayoutTable(layout).writtenProtocol); }

// The library type numbers that Z-Wave controllers report: 7 for a bridge controller, 1 for a
// static one.
int LayoutLibraryType(Nvm500Layout layout) { return LayoutTable(layout).bridge ? 7 : 1; }

std::optional<Nvm500Layout> LayoutOfFirmware(const QString &protocolVersion, int libraryType)
{
    // "Z-Wave 6.07": the version is the text's last word.
    static const QRegularExpression version(QStringLiteral("(\\d+)\\.(\\d+)\\s*$"));
    // The pattern is tied to the end of the text, apart from trailing spaces. "Z-Wave 6.07" gives
    // 6 and 7, which protocolText turns into "6.07", the form used in the tables.
    const QRegularExpressionMatch m = version.match(protocolVersion);
    if (!m.hasMatch())
        return std::nullopt;
    const QString text = protocolText(m.captured(1).toInt(), m.captured(2).toInt());
    // Type and version must both match, so the version alone does not settle whether it is a
    // static or a bridge layout.
    for (Nvm500Layout layout : AllLayouts)
        if (LayoutLibraryType(layout) == libraryType && LayoutProtocolVersions(layout).contains(text))
            return layout;
    return std::nullopt;
}

// Works because the first module's size differs between layouts. If two shared a size, the later
// one in AllLayouts could not be found.
std::optional<Nvm500Layout> LayoutOfLibrarySize(int librarySize)
{
    for (Nvm500Layout layout : AllLayouts)
        if (LayoutTable(layout).moduleSize[0] == librarySize)
            return layout;
    return std::nullopt;
}

int LayoutDescriptorOffset(Nvm500Layout layout) { return LayoutTable(layout).offset[nvmDescriptor]; }

int LayoutApplicationOffset(Nvm500Layout layout) { return LayoutTable(layout).offset[nvmApplicationSize]; }

int LayoutApplicationSize(Nvm500Layout layout) { return LayoutTable(layout).moduleSize[1]; }

// Searches the fields this layout has. A name that exists only in another layout gives nullopt, as
// an unknown name does.
std::optional<LayoutField> LayoutFieldOf(Nvm500Layout layout, const QString &sdkName)
{
    const Layout &t = LayoutTable(layout);
    for (int i = 0; i < t.entryCount; ++i) {
        const Field f = t.entries[i].field;
        if (sdkName == QLatin1String(FieldName(f)))
            return LayoutField{t.offset[f], t.bytes[f]};
    }
    return std::nullopt;
}

// Either the network or the error text is set, not both. A malformed image is an ordinary result
// here, and callers test the network before using it.
NetworkRead ReadNetwork(const QByteArray &image)
{
    try {
        return {readNetwork(image), {}};
    } catch (const NotRecognised &e) {
        return {std::nullopt, QStringLiteral("Memory image not recognised: %1").arg(e.reason)};
    }
}

// A summary without a protocol version gives null rather than an empty text. The configuration
// flags are not part of the output.
QJsonObject NetworkJson(const NetworkSummary &network)
{
    return QJsonObject{{QStringLiteral("layout"), network.layout},
                       {QStringLiteral("protocolVersion"), network.protocolVersion.isEmpty() ? QJsonValue() : QJsonValue(network.protocolVersion)},
                       {QStringLiteral("homeId"), HomeIdText(network.homeId)},
                       {QStringLiteral("nodeId"), network.nodeId},
                       {QStringLiteral("sucNodeId"), sucJson(network.sucNodeId)},
                       {QStringLiteral("virtualNodes"), idsJson(network.virtualNodes)},
                       {QStringLiteral("nodes"), nodesJson(network.nodes)}};
}

QStringList NetworkLines(const NetworkSummary &network)
{
    QStringList lines{QStringLiteral("Layout: %1").arg(layoutText(network.layout))};
    // Lines for the version and the virtual nodes appear only when there is something to show, so
    // readers cannot count on fixed line positions.
    if (!network.protocolVersion.isEmpty())
        lines << QStringLiteral("Written by: protocol version %1").arg(network.protocolVersion);
    lines << QStringList{QStringLiteral("Home ID: %1").arg(HomeIdText(network.homeId)),
                      QStringLiteral("Controller: node %1").arg(network.nodeId),
                      QStringLiteral("SUC: %1").arg(sucText(network.sucNodeId)),
                      QStringLiteral("Nodes: %1").arg(network.nodes.size())};
    if (!network.virtualNodes.isEmpty())
        lines << QStringLiteral("Virtual nodes: %1").arg(idsText(network.virtualNodes));
    for (const NetworkNode &node : network.nodes)
        lines << QStringLiteral("Node %1: %2").arg(node.id).arg(nodeText(node));
    return lines;
}

namespace {

// Unlike a refused read, a refused write is thrown to the caller as a usage error.
[[noreturn]] void refuseWrite(const QString &why)
{
    throw Error(QStringLiteral("Cannot write the network: %1").arg(why), ErrorKind::Usage);
}

void checkSize(const Layout &t, int size)
{
    if (size < t.end || size > MaxImageSize)
        refuseWrite(QStringLiteral("an image of the %1 layout is %2 to %3 bytes long, not %4")
                        .arg(LayoutName(t.layout))
                        .arg(t.end)
                        .arg(MaxImageSize)
                        .arg(size));
}

// A new memory of the layout: its frame (module sizes and descriptors, the
// NVM descriptor with the protocol version), every field as a freshly set-up
// memory holds it, the rest erased.
QByteArray newMemory(const Layout &t, int size, const QByteArray &nvmDescriptorBytes = {})
{
    // The order matters: first everything erased, then the fields' initial values, last the frame,
    // which would otherwise be overwritten by the loop over the entries.
    QByteArray image(size, char(0xFF));
    for (int i = 0; i < t.entryCount; ++i) {
        const Entry &entry = t.entries[i];
        // The validity marks and the end marker get their values here from the table. Nothing
        // further down sets them, and checkedLayout demands them.
        image.replace(t.offset[entry.field], entry.bytes, QByteArray(entry.bytes, char(entry.erased)));
    }
    // The last byte of the layout, even when the image is longer; the bytes beyond it stay 0xFF.
    putWord(image, t.offset[nvmTotalEnd], t.end - 1);
    const QStringList protocol = QString::fromLatin1(t.writtenProtocol).split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const Module &m = Modules[i];
        putWord(image, t.offset[m.sizeField], t.moduleSize[i]);
        const int at = t.offset[m.descriptor];
        putWord(image, at, t.moduleSize[i]);
        image[at + 2] = char(m.type);
        // The protocol module carries the protocol's version, the others the firmware's (1.0 here).
        image[at + 3] = char(m.descriptor == nvmZWlibraryDescriptor ? protocol[0].toInt() : 1);
        image[at + 4] = char(m.descriptor == nvmZWlibraryDescriptor ? protocol[1].toInt() : 0);
    }
    const int descriptor = t.offset[nvmDescriptor];
    // A full descriptor of 12 bytes keeps its first 10. Any other length, the empty default
    // included, leads to the neutral descriptor in the other branch.
    if (nvmDescriptorBytes.size() == 12) {
        image.replace(descriptor, 10, nvmDescriptorBytes.left(10));
    } else {
        image.replace(descriptor, 12, QByteArray(12, '\0'));
        image[descriptor + 8] = 1;
    }
    // Set after both branches, so a descriptor taken from another memory cannot bring its old
    // protocol version along. checkedLayout would refuse a version that does not fit the layout.
    image[descriptor + 10] = char(protocol[0].toInt());
    image[descriptor + 11] = char(protocol[1].toInt());
    return image;
}

// Asks of a summary what readNetwork asks of an image, so that what is written can be read back.
// It changes nothing, and its callers run it before they write.
void checkWritable(const NetworkSummary &network)
{
    if (network.homeId == 0 || network.homeId == 0xFFFFFFFF)
        refuseWrite(QStringLiteral("home ID %1").arg(HomeIdText(network.homeId)));
    // Filled while the nodes are checked, which is how a duplicate ID is found. The neighbours
    // need the complete set and therefore have a loop of their own.
    QSet<int> ids;
    for (const NetworkNode &node : network.nodes) {
        if (node.id < 1 || node.id > MaxNodes || ids.contains(node.id))
            refuseWrite(QStringLiteral("node ID %1").arg(node.id));
        // Generic class 0 is refused because readNetwork takes it as a node without a device
        // class; specific class 0 is allowed.
        if (node.generic < 1 || node.generic > 0xFF || node.specific < 0 || node.specific > 0xFF)
            refuseWrite(QStringLiteral("node %1's classes").arg(node.id));
        if (node.frequentListening != 0 && node.frequentListening != 250 && node.frequentListening != 1000)
            refuseWrite(QStringLiteral("node %1 wakes every %2 ms").arg(node.id).arg(node.frequentListening));
        // A route is either absent or exactly five bytes. Another length would later be skipped
        // without a word.
        if ((!node.lwr.isEmpty() && node.lwr.size() != RouteBytes) || (!node.nlwr.isEmpty() && node.nlwr.size() != RouteBytes))
            refuseWrite(QStringLiteral("node %1's routes").arg(node.id));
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
}

} // namespace

// Replaces the network inside a memory that already has its frame and leaves the other fields,
// such as keys and application data, as they are. Both checks come before the first write, so when
// Error is thrown the image is unchanged.
void WriteNetworkFields(QByteArray &image, const NetworkSummary &network)
{
    // The memory's frame is all that must hold: a new one has no nodes yet.
    const Layout *frame = nullptr;
    try {
        // The reference leads to the layout's table, not into the image, so it stays usable while
        // the image is being changed.
        frame = &checkedLayout(image);
    } catch (const NotRecognised &e) {
        refuseWrite(QStringLiteral("Memory image not recognised: %1").arg(e.reason));
    }
    const Layout &t = *frame;
    checkWritable(network);

    // A controller that started its network stores node ID 0 and says by its
    // configuration whether it is the SUC; one included elsewhere stores its ID
    // and the learned home ID.
    const bool ownNetwork = network.nodeId == 1;
    // Derived flags, used unless the summary's own value passes the test below. Node 1 that is its
    // own SUC gets 0x08 | 0x04 | 0x10 = 0x1C; node 5 in a network with SUC 1 gets 0x01 | 0x02 |
    // 0x04 = 0x07.
    quint8 configuration = ownNetwork ? WasRealPrimary : Secondary | OnOtherNetwork;
    if (network.sucNodeId)
        configuration |= SisPresent;
    // An unset SUC compares unequal to every node ID, so the flag stays off in a network without
    // one.
    if (network.sucNodeId == network.nodeId)
        configuration |= IsSuc;
    // Where the network says what the controller is, that counts, as long as
    // it tells the same node ID and home ID back.
    if (network.configuration >= 0 && network.configuration <= 0x1F &&
        bool(network.configuration & OnOtherNetwork) == !ownNetwork && bool(network.configuration & IsSuc) == (network.sucNodeId == network.nodeId))
        configuration = quint8(network.configuration);
    image[t.offset[EX_NVM_CONTROLLER_CONFIGURATION_far]] = char(configuration);
    // An included controller keeps the home ID it has of its own. The network's ID is put there
    // only if the field is unset, because readNetwork refuses an unset one even for an included
    // controller.
    if (ownNetwork)
        putDword(image, t.offset[EX_NVM_HOME_ID_far], network.homeId);
    else if (dword(image, t.offset[EX_NVM_HOME_ID_far]) == 0 || dword(image, t.offset[EX_NVM_HOME_ID_far]) == 0xFFFFFFFF)
        putDword(image, t.offset[EX_NVM_HOME_ID_far], network.homeId);
    // Zero here and in the stored node ID leads readNetwork back to the controller's own home ID.
    putDword(image, t.offset[NVM_HOMEID_far], ownNetwork ? 0 : network.homeId);
    image[t.offset[NVM_NODEID_far]] = char(ownNetwork ? 0 : network.nodeId);
    image[t.offset[EX_NVM_STATIC_CONTROLLER_NODE_ID_START_far]] = char(network.sucNodeId.value_or(0));

    const int table = t.offset[EX_NVM_NODE_TABLE_START_far];
    const int routing = t.offset[EX_NVM_ROUTING_TABLE_START_far];
    // Cleared with 0 and not with 0xFF: zero means "no node" to the reader, while erased bytes
    // would be refused. Without the clearing, nodes of the earlier network would remain.
    image.replace(table, MaxNodes * NodeInfoBytes, QByteArray(MaxNodes * NodeInfoBytes, '\0'));
    image.replace(routing, MaxNodes * MaskBytes, QByteArray(MaxNodes * MaskBytes, '\0'));
    // Routes of earlier nodes must go as well, or a new node with the same ID would inherit them.
    for (Field f : {EX_NVM_ROUTECACHE_START_far, EX_NVM_ROUTECACHE_NLWR_SR_START_far})
        image.replace(t.offset[f], t.bytes[f], QByteArray(t.bytes[f], '\0'));
    if (t.has(EX_NVM_BRIDGE_NODEPOOL_START_far))
        image.replace(t.offset[EX_NVM_BRIDGE_NODEPOOL_START_far], MaskBytes, QByteArray(MaskBytes, '\0'));
    int highest = 0;
    for (const NetworkNode &node : network.nodes) {
        const int at = table + (node.id - 1) * NodeInfoBytes;
        // Protocol version 3 at 40 and 100 kbit/s, as 500-series nodes report
        // it, where the node does not bring its own protocol bytes.
        const bool own = node.protocolInfo.size() == 3;
        quint8 capability = own ? quint8(node.protocolInfo[0]) : quint8(0x10 | 0x03);
        quint8 security = own ? quint8(node.protocolInfo[1]) : quint8(node.id == network.nodeId ? 0x02 : 0x08);
        // The reserved bits are dropped from bytes a node brings along; otherwise the written
        // image would be refused on reading.
        const quint8 reserved = own ? quint8(node.protocolInfo[2] & ~ReservedBitsThird) : quint8(0x01);
        // The summary's own members win over the raw bytes, so an edited flag takes effect. The
        // default 0x13 becomes 0xD3 for a node that listens and routes.
        capability = (capability & ~(ListeningBit | RoutingBit)) | (node.listening ? ListeningBit : 0) | (node.routing ? RoutingBit : 0);
        // The specific class bit is set even for class 0, which the reader accepts; a nonzero
        // class without it would be refused. For example, 0x08 with an interval of 250 ms becomes
        // 0x2C.
        security = (security & ~(Sensor1000msBit | Sensor250msBit)) | SpecificClassBit
                 | (node.frequentListening == 1000 ? Sensor1000msBit : node.frequentListening == 250 ? Sensor250msBit : 0);
        image[at] = char(capability);
        image[at + 1] = char(security);
        image[at + 2] = char(reserved);
        image[at + 3] = char(node.generic);
        image[at + 4] = char(node.specific);
        const int row = routing + (node.id - 1) * MaskBytes;
        // The reverse of maskIds: neighbour 11 sets bit 2, or 0x04, in byte 1 of the row. The OR
        // keeps the bits set before, so a neighbour listed twice does no harm.
        for (int neighbour : node.neighbors)
            image[row + (neighbour - 1) / 8] = char(byteAt(image, row + (neighbour - 1) / 8) | 1 << ((neighbour - 1) % 8));
        // A node without a route keeps the zeros written above, which routeAt reads as none.
        if (node.lwr.size() == RouteBytes)
            image.replace(t.offset[EX_NVM_ROUTECACHE_START_far] + (node.id - 1) * RouteBytes, RouteBytes, node.lwr);
        if (node.nlwr.size() == RouteBytes)
            image.replace(t.offset[EX_NVM_ROUTECACHE_NLWR_SR_START_far] + (node.id - 1) * RouteBytes, RouteBytes, node.nlwr);
        highest = qMax(highest, node.id);
    }
    // The pool is joined from the summary's list and the nodes marked virtual. An ID in both sets
    // the same bit twice, which changes nothing.
    if (t.has(EX_NVM_BRIDGE_NODEPOOL_START_far)) {
        QList<int> pool = network.virtualNodes;
        for (const NetworkNode &node : network.nodes)
            if (node.isVirtual)
                pool << node.id;
        for (int id : std::as_const(pool)) {
            // checkWritable does not look at this list, so an ID outside 1 to 232 is skipped here;
            // it would otherwise set a bit outside the 29 bytes of the pool.
            if (id < 1 || id > MaxNodes)
                continue;
            const int at = t.offset[EX_NVM_BRIDGE_NODEPOOL_START_far] + (id - 1) / 8;
            image[at] = char(byteAt(image, at) | 1 << ((id - 1) % 8));
        }
    }
    // At least 1, as the controller's own node must be among the nodes, and at most 232, so it
    // fits the byte.
    image[t.offset[EX_NVM_LAST_USED_NODE_ID_START_far]] = char(highest);
    image[t.offset[EX_NVM_MAX_NODE_ID_far]] = char(highest);
}

// Builds the image from nothing: size and network are checked, a new memory is laid out, then the
// network is written into it. A failed check throws Error, so no half-built image is returned.
QByteArray WriteNetworkImage(const NetworkSummary &network, Nvm500Layout layout, int size)
{
    const Layout &t = LayoutTable(layout);
    checkSize(t, size);
    checkWritable(network);
    // A static layout has no pool to mark virtual nodes in, so they would come back as real ones.
    // Both places that can name them are tested.
    if (!network.virtualNodes.isEmpty() && !t.bridge)
        refuseWrite(QStringLiteral("virtual nodes, which only a bridge holds"));
    for (const NetworkNode &node : network.nodes)
        if (node.isVirtual && !t.bridge)
            refuseWrite(QStringLiteral("node %1 is a virtual node, which only a bridge holds").arg(node.id));
    QByteArray image = newMemory(t, size);
    // The home ID the memory was set up with, before the network is written.
    putDword(image, t.offset[EX_NVM_HOME_ID_far], network.homeId);
    WriteNetworkFields(image, network);
    return image;
}

namespace {

// What a field that only the source holds is, to a user.
QString fieldWords(Field f, const QByteArray &bytes)
{
    // bytes is the field's content as cut from the source. Only the node pool's content goes into
    // the words; for the security key the text names the field and not its value.
    switch (f) {
    case EX_NVM_BRIDGE_NODEPOOL_START_far: {
        QList<int> ids;
        for (int i = 0; i < MaxNodes; ++i)
            if (quint8(bytes.at(i / 8)) & (1 << (i % 8)))
                ids << i + 1;
        return QStringLiteral("the bridge's virtual nodes %1").arg(idsText(ids));
    }
    case NVM_SECURITY0_KEY_far: return QStringLiteral("the security (S0) key");
    case NVM_SYSTEM_STATE: return QStringLiteral("the system state");
    case EEOFFSET_POWERLEVEL_NORMAL_far: return QStringLiteral("the radio's normal power levels");
    case EEOFFSET_POWERLEVEL_LOW_far: return QStringLiteral("the radio's low power levels");
    // Three fields share one description; removeDuplicates in ConvertNetworkImage later leaves a
    // single mention of it.
    case EEOFFSET_MODULE_POWER_MODE_EXTINT_ENABLE_far:
    case EEOFFSET_MODULE_POWER_MODE_far:
    case EEOFFSET_MODULE_POWER_MODE_WUT_TIMEOUT_far: return QStringLiteral("the power mode settings");
    default: return QString::fromLatin1(FieldName(f));
    }
}

// A field that holds nothing but what a new memory holds there.
bool holdsNothing(const QByteArray &bytes, const Entry &entry)
{
    // The field must be uniform: all initial value, all zero or all 0xFF. A mixture counts as
    // content, so it is reported when it cannot be carried over.
    return bytes.count(char(entry.erased)) == bytes.size() || bytes.count('\0') == bytes.size() ||
           bytes.count(char(0xFF)) == bytes.size();
}

// Clears what may rightly differ between two layouts, so the rest can be compared directly. It
// works on a copy, and the caller's summary keeps its values.
NetworkSummary sameNetwork(NetworkSummary n)
{
    n.layout.clear();
    n.protocolVersion.clear();
    n.configuration = -1;
    n.virtualNodes.clear();
    for (NetworkNode &node : n.nodes)
        node.isVirtual = false;
    return n;
}

[[noreturn]] void refuseConversion(const QString &why)
{
    throw Error(QStringLiteral("Cannot convert: %1").arg(why), ErrorKind::Usage);
}

} // namespace

// Copies the fields that both layouts have into a target memory, lists what could not be carried,
// and returns only after the result decodes to the source's network. If like is given, it is the
// target memory, and its layout and length replace the arguments to and size.
ConvertedImage ConvertNetworkImage(const QByteArray &source, Nvm500Layout to, int size, const QByteArray &like)
{
    const NetworkRead read = ReadNetwork(source);
    if (!read.network)
        refuseConversion(read.error);
    std::optional<NetworkSummary> target;
    if (!like.isEmpty()) {
        const NetworkRead t = ReadNetwork(like);
        if (!t.network)
            refuseConversion(QStringLiteral("the target's memory: %1").arg(t.error));
        target = t.network;
        // The name was set by readNetwork from LayoutName, so the lookup finds it, and the
        // optional may be opened without a test.
        to = *LayoutFromName(t.network->layout);
        size = int(like.size());
    }
    const Layout &s = LayoutTable(*LayoutFromName(read.network->layout));
    const Layout &t = LayoutTable(to);
    if (size < t.end || size > MaxImageSize)
        refuseConversion(QStringLiteral("an image of the %1 layout is %2 to %3 bytes long, not %4")
                             .arg(LayoutName(to))
                             .arg(t.end)
                             .arg(MaxImageSize)
                             .arg(size));

    ConvertedImage out;
    out.from = LayoutName(s.layout);
    out.to = LayoutName(to);
    // The target's own memory, or a new one carrying the source's descriptor
    // (maker, product, firmware) with the protocol version of the new layout.
    out.image = target ? like : newMemory(t, size, source.mid(s.offset[nvmDescriptor], 12));
    for (int i = 0; i < s.entryCount; ++i) {
        const Entry &entry = s.entries[i];
        // Frame fields describe the layout itself. Copying them would make the target claim the
        // source's module sizes and offsets.
        if (IsFrame(entry.field))
            continue;
        const QByteArray bytes = source.mid(s.offset[entry.field], entry.bytes);
        // A field of another length is not cut or padded but left out. The target keeps what it
        // has there, and the user is told only if the source held something.
        if (!t.has(entry.field) || t.bytes[entry.field] != entry.bytes) {
            if (!holdsNothing(bytes, entry))
                out.notCarried << fieldWords(entry.field, bytes);
            continue;
        }
        // Length out equals length in, so the image keeps its size and the offsets behind this
        // field stay right.
        out.image.replace(t.offset[entry.field], entry.bytes, bytes);
    }
    out.notCarried.removeDuplicates();
    // A bridge's virtual nodes in the node table of a static controller
    // would be nodes it cannot reach: they stay out, and are named.
    if (s.bridge && !t.bridge) {
        for (const NetworkNode &node : read.network->nodes)
            if (node.isVirtual) {
                // One virtual node is enough to rewrite the whole network without any of them, so
                // the loop ends after the first. The flag is still present in this copy.
                NetworkSummary kept = *read.network;
                kept.nodes.erase(std::remove_if(kept.nodes.begin(), kept.nodes.end(), [](const NetworkNode &n) { return n.isVirtual; }),
                                 kept.nodes.end());
                // The remaining nodes must not name a removed one: checkWritable refuses
                // neighbours that are not among the nodes.
                for (NetworkNode &n : kept.nodes)
                    n.neighbors.erase(std::remove_if(n.neighbors.begin(), n.neighbors.end(),
                                                     [&](int id) {
                                                         return std::none_of(kept.nodes.begin(), kept.nodes.end(),
                                                                             [id](const NetworkNode &k) { return k.id == id; });
                                                     }),
                                      n.neighbors.end());
                // Clears and rewrites the node table, neighbour rows and routes copied above. If
                // the controller itself or its SUC were a virtual node, this throws, since that
                // node is no longer in the list.
                WriteNetworkFields(out.image, kept);
                break;
            }
    }
    // Decoded again, the image must hold the source's network.
    const NetworkRead again = ReadNetwork(out.image);
    if (!again.network)
        refuseConversion(again.error);
    NetworkSummary want = sameNetwork(*read.network);
    // The expected network loses its virtual nodes too. The flags are looked up in the source's
    // summary because sameNetwork has already cleared them in want.
    if (s.bridge && !t.bridge)
        want.nodes.erase(std::remove_if(want.nodes.begin(), want.nodes.end(),
                                        [&](const NetworkNode &n) {
                                            return std::any_of(read.network->nodes.begin(), read.network->nodes.end(),
                                                               [&](const NetworkNode &o) { return o.id == n.id && o.isVirtual; });
                                        }),
                         want.nodes.end());
    const NetworkSummary got = sameNetwork(*again.network);
    // Without the virtual nodes, what the real ones hear of them is gone too.
    if (s.bridge && !t.bridge)
        for (NetworkNode &n : want.nodes)
            n.neighbors.erase(std::remove_if(n.neighbors.begin(), n.neighbors.end(),
                                             [&](int id) {
                                                 return std::none_of(want.nodes.begin(), want.nodes.end(),
                                                                     [id](const NetworkNode &k) { return k.id == id; });
                                             }),
                              n.neighbors.end());
    // The last barrier before the result is handed out: an image that differs in the compared
    // members is thrown away with an error.
    if (got != want)
        refuseConversion(QStringLiteral("the %1 image does not read as the source's network").arg(out.to));
    return out;
}

bool NetworkDiff::same() const
{
    // A member left unset means "no difference", so a new member in NetworkDiff must be added here
    // too, or its change would still count as the same.
    return !layout && !protocolVersion && !homeId && !nodeId && !sucNodeId && !virtualNodes && added.isEmpty() && removed.isEmpty() && changed.isEmpty();
}

// a is the earlier state and b the later one: a node only in b counts as added, a node only in a
// as removed.
NetworkDiff DiffNetworks(const NetworkSummary &a, const NetworkSummary &b)
{
    NetworkDiff diff;
    if (a.layout != b.layout)
        diff.layout = Changed<QString>{a.layout, b.layout};
    if (a.protocolVersion != b.protocolVersion)
        diff.protocolVersion = Changed<QString>{a.protocolVersion, b.protocolVersion};
    if (a.homeId != b.homeId)
        diff.homeId = Changed<quint32>{a.homeId, b.homeId};
    if (a.nodeId != b.nodeId)
        diff.nodeId = Changed<int>{a.nodeId, b.nodeId};
    if (a.sucNodeId != b.sucNodeId)
        diff.sucNodeId = Changed<std::optional<int>>{a.sucNodeId, b.sucNodeId};
    if (!SameIds(a.virtualNodes, b.virtualNodes))
        diff.virtualNodes = Changed<QList<int>>{a.virtualNodes, b.virtualNodes};
    // The maps are sorted by node ID, so the three result lists come out in ID order, whatever the
    // order of the input. If an ID occurs twice in a list, its last entry counts.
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
        // Both complete nodes are stored beside the field names, so the output functions can show
        // old and new values without the two summaries.
        NodeChange change{node.id, {}, *old, node};
        if (old->listening != node.listening)
            change.fields << QStringLiteral("listening");
        if (old->routing != node.routing)
            change.fields << QStringLiteral("routing");
        if (old->generic != node.generic)
            change.fields << QStringLiteral("generic");
        if (old->specific != node.specific)
            change.fields << QStringLiteral("specific");
        if (!SameIds(old->neighbors, node.neighbors))
            change.fields << QStringLiteral("neighbors");
        if (old->frequentListening != node.frequentListening)
            change.fields << QStringLiteral("frequentListening");
        if (old->isVirtual != node.isVirtual)
            change.fields << QStringLiteral("isVirtual");
        if (old->lwr != node.lwr)
            change.fields << QStringLiteral("lwr");
        if (old->nlwr != node.nlwr)
            change.fields << QStringLiteral("nlwr");
        // Nodes without a differing field are dropped. A difference in the raw protocol bytes
        // alone is not reported.
        if (!change.fields.isEmpty())
            diff.changed << change;
    }
    return diff;
}

QJsonObject NetworkDiffJson(const NetworkDiff &diff)
{
    // Each changed node carries its field names and both full versions, so a reader of the JSON
    // need not hold the two networks as well.
    QJsonArray changed;
    for (const NodeChange &change : diff.changed)
        changed.append(QJsonObject{{QStringLiteral("id"), change.id},
                                   {QStringLiteral("fields"), QJsonArray::fromStringList(change.fields)},
                                   {QStringLiteral("from"), nodeJson(change.from)},
                                   {QStringLiteral("to"), nodeJson(change.to)}});
    return QJsonObject{
        {QStringLiteral("same"), diff.same()},
        {QStringLiteral("layout"), changedJson(diff.layout, [](const QString &s) { return QJsonValue(s); })},
        {QStringLiteral("protocolVersion"), changedJson(diff.protocolVersion, [](const QString &s) { return s.isEmpty() ? QJsonValue() : QJsonValue(s); })},
        {QStringLiteral("homeId"), changedJson(diff.homeId, [](quint32 h) { return QJsonValue(HomeIdText(h)); })},
        {QStringLiteral("nodeId"), changedJson(diff.nodeId, [](int id) { return QJsonValue(id); })},
        {QStringLiteral("sucNodeId"), changedJson(diff.sucNodeId, sucJson)},
        {QStringLiteral("virtualNodes"), changedJson(diff.virtualNodes, [](const QList<int> &ids) { return QJsonValue(idsJson(ids)); })},
        {QStringLiteral("added"), nodesJson(diff.added)},
        {QStringLiteral("removed"), nodesJson(diff.removed)},
        {QStringLiteral("changed"), changed}};
}

// Two equal networks give an empty list, since a line is added only for a difference that was
// found.
QStringList NetworkDiffLines(const NetworkDiff &diff)
{
    QStringList lines;
    if (diff.layout)
        lines << QStringLiteral("Layout: %1 -> %2").arg(layoutText(diff.layout->from), layoutText(diff.layout->to));
    if (diff.protocolVersion)
        lines << QStringLiteral("Written by: protocol version %1 -> %2")
                     .arg(diff.protocolVersion->from.isEmpty() ? QStringLiteral("unknown") : diff.protocolVersion->from,
                          diff.protocolVersion->to.isEmpty() ? QStringLiteral("unknown") : diff.protocolVersion->to);
    if (diff.homeId)
        lines << QStringLiteral("Home ID: %1 -> %2").arg(HomeIdText(diff.homeId->from), HomeIdText(diff.homeId->to));
    if (diff.nodeId)
        lines << QStringLiteral("Controller: node %1 -> node %2").arg(diff.nodeId->from).arg(diff.nodeId->to);
    if (diff.sucNodeId)
        lines << QStringLiteral("SUC: %1 -> %2").arg(sucText(diff.sucNodeId->from), sucText(diff.sucNodeId->to));
    if (diff.virtualNodes)
        lines << QStringLiteral("Virtual nodes: %1 -> %2").arg(idsText(diff.virtualNodes->from), idsText(diff.virtualNodes->to));
    // Node by node, in id order.
    QMap<int, QString> nodes;
    // Added, removed and changed nodes are gathered in one map to sort them together. DiffNetworks
    // puts an ID into just one of the three lists, so no entry replaces another.
    for (const NetworkNode &node : diff.added)
        nodes.insert(node.id, QStringLiteral("Node %1 added: %2").arg(node.id).arg(nodeText(node)));
    for (const NetworkNode &node : diff.removed)
        nodes.insert(node.id, QStringLiteral("Node %1 removed: %2").arg(node.id).arg(nodeText(node)));
    for (const NodeChange &change : diff.changed) {
        QStringList parts;
        // The phrases are chosen by comparing the two nodes again, not from change.fields, because
        // one phrase can cover several fields: here both classes, further down the three listening
        // and routing values.
        if (change.from.generic != change.to.generic || change.from.specific != change.to.specific)
            parts << QStringLiteral("%1 -> %2").arg(classText(change.from), classText(change.to));
        if (change.from.isVirtual != change.to.isVirtual)
            parts << (change.to.isVirtual ? QStringLiteral("now a virtual node") : QStringLiteral("no longer a virtual node"));
        if (change.from.listening != change.to.listening || change.from.routing != change.to.routing ||
            change.from.frequentListening != change.to.frequentListening)
            parts << QStringLiteral("%1 -> %2").arg(flagsText(change.from), flagsText(change.to));
        if (!SameIds(change.from.neighbors, change.to.neighbors))
            parts << QStringLiteral("neighbours %1 -> %2").arg(idsText(change.from.neighbors), idsText(change.to.neighbors));
        if (change.from.lwr != change.to.lwr)
            parts << QStringLiteral("last route %1 -> %2").arg(routeText(change.from.lwr), routeText(change.to.lwr));
        if (change.from.nlwr != change.to.nlwr)
            parts << QStringLiteral("the route before %1 -> %2").arg(routeText(change.from.nlwr), routeText(change.to.nlwr));
        nodes.insert(change.id, QStringLiteral("Node %1 changed: %2").arg(change.id).arg(parts.join(QStringLiteral("; "))));
    }
    // Iterating over a QMap yields its values in key order, which here means ascending node IDs.
    for (const QString &line : std::as_const(nodes))
        lines << line;
    return lines;
}

} // namespace brennholt
