/*
 * Builds the description of a simulated controller from "key = value" text and writes it back as
 * such text. parse starts from defaults and hands each line to set, which lets apply change the
 * fields and then brings the network memory in line with them. Lines take effect in order, so a
 * later one can replace what an earlier one set, and a memory file overwrites the network fields
 * given before it. Bad input ends in an Error thrown by fail, to which parse adds the origin and
 * line. load and builtin supply the text, and named chooses between them.
 */
#include "profile.h"

#include "link/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace brennholt::sim {

namespace {

const char *const ResourceDir = ":/brennholt-sim/profiles";

[[noreturn]] void fail(const QString &message)
{
    throw Error(message);
}

// The base is chosen by the prefix alone, so "0x10" is 16 and "010" is 10. max is inclusive, and
// callers rely on it when they cast the result to a narrower type.
qulonglong number(const QString &text, qulonglong max, const QString &what)
{
    const QString t = text.trimmed();
    bool ok = false;
    qulonglong v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else
        v = t.toULongLong(&ok, 10);
    if (!ok || t.isEmpty())
        fail(QStringLiteral("%1: \"%2\" is not a number (decimal, or hexadecimal with 0x)").arg(what, text));
    if (v > max)
        fail(QStringLiteral("%1: %2 is out of range (at most %3)").arg(what, text).arg(max));
    return v;
}

// "1,3,5-7" or "none"; each value at most max.
QList<int> numberList(const QString &text, int min, int max, const QString &what)
{
    QList<int> values;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return values;
    // "1,3,5-7" gives 1, 3, 5, 6, 7. Empty items are skipped, so a trailing comma does no harm.
    // Duplicates stay in the list, which the callers here absorb by setting or clearing bits.
    for (const QString &item : t.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = item.split(QLatin1Char('-'));
        if (range.size() > 2)
            fail(QStringLiteral("%1: \"%2\" is not a value or a range").arg(what, item));
        const int from = int(number(range[0], max, what));
        const int to = range.size() == 2 ? int(number(range[1], max, what)) : from;
        // number has already held both ends to max; this adds the lower bound and refuses a
        // backward range such as 7-5.
        if (from < min || to < from)
            fail(QStringLiteral("%1: \"%2\" is not a valid value or range (%3 to %4)").arg(what, item).arg(min).arg(max));
        for (int v = from; v <= to; ++v)
            values.append(v);
    }
    // Reached with an empty text or commas alone. An intended empty list has to be spelled "none",
    // so a forgotten value does not pass for one.
    if (values.isEmpty())
        fail(QStringLiteral("%1: empty list (write \"none\" for no entries)").arg(what));
    return values;
}

// A function list of a profile: only what the controller answers.
QList<int> answeredList(const QString &text, const QString &what)
{
    const QList<int> list = numberList(text, 1, 255, what);
    const std::bitset<256> answered = AnsweredFunctions();
    for (int f : list)
        if (!answered.test(size_t(f)))
            fail(QStringLiteral("%1: the simulated controller does not answer 0x%2 (it answers %3)")
                     .arg(what, QStringLiteral("%1").arg(f, 2, 16, QLatin1Char('0')).toUpper(), AnsweredFunctionsText()));
    return list;
}

std::bitset<256> functionSet(const QString &text)
{
    const QString t = text.trimmed();
    // The whole set can be named only here; answeredList knows "none" and explicit ids, and "none"
    // leaves the set empty.
    if (t.compare(QLatin1String("default"), Qt::CaseInsensitive) == 0)
        return AnsweredFunctions();
    std::bitset<256> set;
    for (int f : answeredList(t, QStringLiteral("functions")))
        set.set(size_t(f));
    return set;
}

// "3:0x10/0x01, 5:0x21/0x01": a node's generic and specific device class.
void deviceClasses(const QString &text, std::array<NodeInfo, 232> &infos)
{
    const QString what = QStringLiteral("device-classes");
    for (const QString &item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int colon = item.indexOf(QLatin1Char(':'));
        const int slash = item.indexOf(QLatin1Char('/'));
        // A missing slash is -1 and therefore below any colon position, so this covers it as well
        // as a slash before the colon. In "3:0x10/0x01" the colon is at 1 and the slash at 6, and
        // the four characters between them are the generic class.
        if (colon < 0 || slash < colon)
            fail(QStringLiteral("%1: \"%2\" is not NODE:GENERIC/SPECIFIC (e.g. 3:0x10/0x01)").arg(what, item.trimmed()));
        const int node = int(number(item.left(colon), 232, what));
        if (node < 1)
            fail(QStringLiteral("%1: node ids are 1 to 232").arg(what));
        const quint8 generic = quint8(number(item.mid(colon + 1, slash - colon - 1), 255, what));
        const quint8 specific = quint8(number(item.mid(slash + 1), 255, what));
        // Generic 0 marks an empty place in the table, so network() would take it as not given and
        // silently use the default class.
        if (generic == 0)
            fail(QStringLiteral("%1: generic class 0 is no device (node %2)").arg(what).arg(node));
        // Entries are merged into the table: nodes not named keep their class. Naming a node does
        // not add it to the network; the nodes key does that.
        infos[size_t(node - 1)] = NodeInfo::forClass(generic, specific);
    }
}

// Generic class in the high byte and specific class in the low byte; network() splits them again.
constexpr quint16 StaticControllerClass = 0x0201;
constexpr quint16 BinarySwitchClass = 0x1001;

constexpr qint64 MaxNvmSize = 65535;
constexpr qint64 MaxExternalNvmSize = 16 * 1024 * 1024;
constexpr qint64 MaxProfileSize = 1024 * 1024;

// At most limit + 1 bytes, so that the caller can tell a file that is too
// long. Regular files only: a device never ends and a FIFO blocks the open
// until someone writes. An empty error text means success.
QByteArray readRegularFile(const QString &path, qint64 limit, QString *error)
{
    const QFileInfo info(path);
    // A path that does not exist passes this test, so that open can report the system's own error
    // text.
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("not a regular file");
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    // Replaced by something else since the look above.
    if (file.isSequential()) {
        *error = QStringLiteral("not a regular file");
        return {};
    }
    // With a limit of 1048576 a longer file yields 1048577 bytes, and the caller sees from the
    // size that it is too long.
    const QByteArray content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return {};
    }
    error->clear();
    return content;
}

// Turns a read failure into an Error but leaves the length to the caller, which must compare the
// size with limit itself.
QByteArray readMemoryFile(const QString &path, qint64 limit, const QString &what)
{
    QString error;
    const QByteArray content = readRegularFile(path, limit, &error);
    if (!error.isEmpty())
        fail(QStringLiteral("%1: cannot read %2: %3").arg(what, path, error));
    return content;
}

void checkNetworkMemorySize(const QString &what, int size)
{
    if (size > MaxNetworkMemorySize)
        fail(QStringLiteral("%1: a network memory of %2 bytes from address 0 would cover the CRCs at 0x6500 "
                            "(at most %3 bytes)")
                 .arg(what)
                 .arg(size)
                 .arg(MaxNetworkMemorySize));
}

// Without a base directory a relative path is left as it is and resolves against the working
// directory.
QString resolve(const QString &path, const QString &baseDir)
{
    if (baseDir.isEmpty() || QFileInfo(path).isAbsolute())
        return path;
    return QDir(baseDir).filePath(path);
}

// The reverse of numberList, for ascending values without duplicates: 1, 2, 3, 5 becomes "1-3,5",
// and an empty list becomes "none", which numberList accepts.
QString listText(const QList<int> &values, bool hex)
{
    if (values.isEmpty())
        return QStringLiteral("none");
    QStringList parts;
    for (int i = 0; i < values.size();) {
        int j = i;
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        auto fmt = [hex](int v) {
            return hex ? QStringLiteral("0x") + QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper()
                       : QString::number(v);
        };
        parts << (i == j ? fmt(values[i]) : fmt(values[i]) + QLatin1Char('-') + fmt(values[j]));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

} // namespace

// A xorshift generator that takes the top byte of each state, so a seed gives the same bytes each
// time and a shorter pattern is the start of a longer one. The added constant keeps seed 0 from
// starting at state 0, which the shifts and xors could never leave.
QByteArray Profile::pattern(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 0x9E3779B9u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

Profile Profile::defaults()
{
    Profile p;
    // Bit 0 is node 1, the controller itself.
    p.nodes.set(0);
    p.functions = AnsweredFunctions();
    p.uuid = QByteArray::fromHex("4272656e6e686f6c7400000000000001");
    // Built after the fields above are set, because network() and descriptor() read them from the
    // profile.
    p.nvm = netmem::Build(p.network(), p.descriptor(), DefaultNvmSize);
    p.externalNvm = QByteArray(DefaultExternalNvmSize, char(0xFF));
    return p;
}

Network Profile::network() const
{
    Network n;
    n.homeId = homeId;
    n.nodeId = nodeId;
    n.sucId = sucId;
    for (int k = 1; k <= 232; ++k) {
        if (!nodes.test(size_t(k - 1)))
            continue;
        // A class given by the user or adopted from a memory wins; otherwise the node with the
        // controller's own id becomes a static controller, 0x02/0x01, and any other a binary
        // switch, 0x10/0x01. Classes given for nodes outside the network are ignored.
        const NodeInfo &given = nodeInfo[size_t(k - 1)];
        const quint16 role = k == nodeId ? StaticControllerClass : BinarySwitchClass;
        n.nodes[size_t(k - 1)] = given.exists() ? given : NodeInfo::forClass(quint8(role >> 8), quint8(role & 0xFF));
    }
    return n;
}

MemoryDescriptor Profile::descriptor() const
{
    // The values are matched by position, so they must follow the order of the fields in
    // MemoryDescriptor.
    return MemoryDescriptor{manufacturer, productType, productId, firmwareMajor, firmwareMinor};
}

// The counterpart of network(): replaces the home id, node ids and all 232 classes. Absent nodes
// get an empty class, so device classes set earlier are gone. A node id of 0 becomes 1, since node
// ids start there.
void Profile::adopt(const Network &n)
{
    homeId = n.homeId;
    nodeId = n.nodeId == 0 ? 1 : n.nodeId;
    sucId = n.sucId;
    nodes.reset();
    for (int k = 1; k <= 232; ++k) {
        nodeInfo[size_t(k - 1)] = n.nodes[size_t(k - 1)];
        if (n.nodes[size_t(k - 1)].exists())
            nodes.set(size_t(k - 1));
    }
}

// Help text only: apply does not consult this list, so a new key needs an entry here and a branch
// there.
QList<QPair<QString, QString>> Profile::keys()
{
    return {
        {"name", "profile name, shown in the log"},
        {"home-id", "home id, 8 hex digits (0x optional)"},
        {"node-id", "the controller's own node id (1 to 232)"},
        {"nodes", "nodes in the network: list and ranges (1,2,5-7) or none"},
        {"suc-id", "the network's SUC/SIS node (0: none; default 1, the controller)"},
        {"device-classes", "NODE:GENERIC/SPECIFIC list (3:0x10/0x01,5:0x21/0x01); default 0x02/0x01 for the controller, 0x10/0x01 (binary switch) for the others"},
        {"version", "protocol version text, at most 12 characters"},
        {"library-type", "library type byte after the version text"},
        {"api-version", "Serial API version"},
        {"api-capabilities", "capabilities byte of the init data"},
        {"chip-type", "chip type (5 = 500 series, 0 = unknown)"},
        {"chip-version", "chip version"},
        {"firmware", "firmware version major.minor, e.g. 5.7"},
        {"manufacturer", "manufacturer id (0 to 65535)"},
        {"product-type", "product type (0 to 65535)"},
        {"product-id", "product id (0 to 65535)"},
        {"functions", "listed function ids: default (all it answers), none, or a list and ranges (0x02,0x06-0x08)"},
        {"functions-add", "function ids added to the set"},
        {"functions-remove", "function ids removed from the set (e.g. 0x2A)"},
        {"uuid", "UUID, 32 hex digits"},
        {"bootloader-crc", "bootloader CRC, stored at 0x6500 of the external NVM"},
        {"firmware-crc", "firmware CRC, stored at 0x6502 of the external NVM"},
        {"nvm-size", "network memory size in bytes, 1 to 25856 (below the CRCs at 0x6500); a network from 14375 up, filler below"},
        {"nvm-seed", "network memory of deterministic filler from this seed, no network"},
        {"nvm-file", "network memory from a .zwb file (1 to 25856 bytes); its network becomes the profile's"},
        {"ext-nvm-size", "size of the whole memory in bytes (at least 0x6504, at most 16 MiB); 0x29 reports it, a power of two from 16 KiB, else unknown"},
        {"ext-nvm-file", "the whole memory from a file (its size becomes the size; its first bytes the network memory)"},
        {"set-default-delay", "ms before the 0x42 callback"},
        {"restart-silence", "ms the controller is silent after 0x08"},
    };
}

void Profile::set(const QString &rawKey, const QString &value, const QString &baseDir)
{
    apply(rawKey, value, baseDir);
    // The network memory holds the network the keys set.
    if (!nvmSeeded) {
        // Filler holds no network to update, and neither does a memory in which Read finds none.
        // The comparison leaves out configuration, which network() does not fill in, so a memory
        // that differs only there is not rewritten. After "nodes = 1,2" on a default profile, the
        // memory lacks node 2 and Write adds it as a binary switch.
        const auto held = netmem::Read(nvm);
        if (held && *held != network())
            netmem::Write(nvm, network());
    }
}

void Profile::apply(const QString &rawKey, const QString &value, const QString &baseDir)
{
    const QString key = rawKey.trimmed().toLower();
    const QString v = value.trimmed();
    if (key == QLatin1String("name")) {
        if (v.isEmpty())
            fail(QStringLiteral("name: empty"));
        name = v;
    } else if (key == QLatin1String("home-id")) {
        // Read as hexadecimal with or without the prefix, unlike the other numbers: "10" means 16
        // here.
        QString hex = v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? v.mid(2) : v;
        bool ok = false;
        const uint id = hex.toUInt(&ok, 16);
        if (!ok || hex.size() > 8)
            fail(QStringLiteral("home-id: \"%1\" is not a 32-bit hexadecimal value").arg(v));
        homeId = id;
    } else if (key == QLatin1String("node-id")) {
        nodeId = quint8(number(v, 232, key));
        if (nodeId == 0)
            fail(QStringLiteral("node-id: must be 1 to 232"));
    } else if (key == QLatin1String("nodes")) {
        // Replaces the whole set; "none" leaves it empty. Classes stored for nodes that drop out
        // are kept and count again if the node returns.
        nodes.reset();
        for (int n : numberList(v, 1, 232, key))
            nodes.set(size_t(n - 1));
    } else if (key == QLatin1String("suc-id")) {
        sucId = quint8(number(v, 232, key));
    } else if (key == QLatin1String("device-classes")) {
        deviceClasses(v, nodeInfo);
    } else if (key == QLatin1String("version")) {
        const QByteArray text = v.toLatin1();
        if (text.size() > 12)
            fail(QStringLiteral("version: \"%1\" is longer than 12 characters").arg(v));
        versionText = text;
    } else if (key == QLatin1String("library-type")) {
        libraryType = quint8(number(v, 255, key));
    } else if (key == QLatin1String("api-version")) {
        apiVersion = quint8(number(v, 255, key));
    } else if (key == QLatin1String("api-capabilities")) {
        apiCapabilities = quint8(number(v, 255, key));
    } else if (key == QLatin1String("chip-type")) {
        chipType = quint8(number(v, 255, key));
    } else if (key == QLatin1String("chip-version")) {
        chipVersion = quint8(number(v, 255, key));
    } else if (key == QLatin1String("firmware")) {
        const QStringList parts = v.split(QLatin1Char('.'));
        if (parts.size() != 2)
            fail(QStringLiteral("firmware: \"%1\" is not major.minor").arg(v));
        firmwareMajor = quint8(number(parts[0], 255, key));
        firmwareMinor = quint8(number(parts[1], 255, key));
    } else if (key == QLatin1String("manufacturer")) {
        manufacturer = quint16(number(v, 0xFFFF, key));
    } else if (key == QLatin1String("product-type")) {
        productType = quint16(number(v, 0xFFFF, key));
    } else if (key == QLatin1String("product-id")) {
        productId = quint16(number(v, 0xFFFF, key));
    } else if (key == QLatin1String("functions")) {
        // Replaces the set, so a functions line discards earlier functions-add and
        // functions-remove lines.
        functions = functionSet(v);
    } else if (key == QLatin1String("functions-add")) {
        for (int f : answeredList(v, key))
            functions.set(size_t(f));
    } else if (key == QLatin1String("functions-remove")) {
        // Uses the plain number list: removing an id the controller does not answer is accepted
        // and changes nothing.
        for (int f : numberList(v, 1, 255, key))
            functions.reset(size_t(f));
    } else if (key == QLatin1String("uuid")) {
        const QString hex = QString(v).remove(QLatin1Char('-'));
        const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
        // fromHex skips characters that are not hexadecimal, so the bytes are converted back and
        // compared to catch them. Dashes may stand anywhere, as they were removed first.
        if (hex.size() != 32 || bytes.size() != 16 || bytes.toHex() != hex.toLower().toLatin1())
            fail(QStringLiteral("uuid: \"%1\" is not 32 hexadecimal digits").arg(v));
        uuid = bytes;
    } else if (key == QLatin1String("bootloader-crc")) {
        bootloaderCrc = quint16(number(v, 0xFFFF, key));
    } else if (key == QLatin1String("firmware-crc")) {
        firmwareCrc = quint16(number(v, 0xFFFF, key));
    } else if (key == QLatin1String("nvm-size")) {
        // From netmem::LayoutSize, 0x3827 or 14375 bytes, the memory is built anew from the
        // network as set so far; with 14374 bytes it is filler. Once a seed was given it is filler
        // at any size.
        const int size = int(number(v, 65535, key));
        if (size < 1)
            fail(QStringLiteral("nvm-size: must be 1 to 65535"));
        checkNetworkMemorySize(key, size);
        // A network where one fits, unless filler was asked for.
        nvm = nvmSeeded || size < netmem::LayoutSize ? pattern(size, nvmSeed) : netmem::Build(network(), descriptor(), size);
        factoryNvm.clear();
    } else if (key == QLatin1String("nvm-seed")) {
        // Keeps the current size. As nvm-size then uses the same seed, the two keys give the same
        // bytes in either order.
        nvmSeed = quint32(number(v, 0xFFFFFFFFu, key));
        nvmSeeded = true;
        nvm = pattern(int(nvm.size()), nvmSeed);
    } else if (key == QLatin1String("nvm-file")) {
        const QByteArray content = readMemoryFile(resolve(v, baseDir), MaxNvmSize, key);
        if (content.isEmpty() || content.size() > MaxNvmSize)
            fail(QStringLiteral("nvm-file: %1 holds %2 bytes; an NVM has 1 to 65535")
                     .arg(v, content.isEmpty() ? QStringLiteral("0") : QStringLiteral("more than 65535")));
        checkNetworkMemorySize(QStringLiteral("nvm-file: %1").arg(v), int(content.size()));
        nvm = content;
        // The file takes the place of any filler, and with the flag cleared set() writes later
        // network keys into this memory.
        nvmSeeded = false;
        factoryNvm.clear();
        // A file without a readable network still becomes the memory, but the network fields keep
        // their values.
        if (const auto n = netmem::Read(nvm))
            adopt(*n);
    } else if (key == QLatin1String("ext-nvm-size")) {
        const int size = int(number(v, MaxExternalNvmSize, key));
        // Two CRCs of two bytes each, at 0x6500 and 0x6502, end at 0x6504, so 25860 bytes is the
        // least that holds both.
        if (size < CrcAddress + 4)
            fail(QStringLiteral("ext-nvm-size: must be at least %1 (the CRCs live at 0x6500)").arg(CrcAddress + 4));
        // Starts over with 0xFF throughout, dropping the content of an earlier ext-nvm-file.
        externalNvm = QByteArray(size, char(0xFF));
    } else if (key == QLatin1String("ext-nvm-file")) {
        const QByteArray content = readMemoryFile(resolve(v, baseDir), MaxExternalNvmSize, key);
        if (content.size() < CrcAddress + 4 || content.size() > MaxExternalNvmSize)
            fail(QStringLiteral("ext-nvm-file: %1 holds %2; an external NVM has %3 bytes to 16 MiB")
                     .arg(v,
                          content.size() > MaxExternalNvmSize ? QStringLiteral("more than 16 MiB")
                                                              : QStringLiteral("%1 bytes").arg(content.size()))
                     .arg(CrcAddress + 4));
        // The current size of nvm decides how many bytes are taken as network memory, so nvm-size
        // belongs before this key; after it, nvm-size would build a new memory over the file's
        // bytes.
        externalNvm = content;
        // One memory: its first bytes are the network memory.
        nvm = content.left(nvm.size());
        nvmSeeded = false;
        factoryNvm.clear();
        if (const auto n = netmem::Read(nvm))
            adopt(*n);
    } else if (key == QLatin1String("set-default-delay")) {
        setDefaultDelayMs = int(number(v, 600000, key));
    } else if (key == QLatin1String("restart-silence")) {
        restartSilenceMs = int(number(v, 600000, key));
    } else {
        fail(QStringLiteral("unknown key \"%1\"").arg(rawKey.trimmed()));
    }
}

Profile Profile::parse(const QByteArray &text, const QString &origin, const QString &baseDir)
{
    Profile p = defaults();
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of files with CRLF line ends. Only a leading #
        // makes a comment; further along it is part of the value.
        const QString line = QString::fromUtf8(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Catches both a missing sign (-1) and an empty key (0). The split is at the first sign,
        // so a value may contain more of them.
        if (eq <= 0)
            fail(QStringLiteral("%1, line %2: expected \"key = value\", got \"%3\"").arg(origin).arg(i + 1).arg(line));
        // set knows nothing of lines, so its message is wrapped here with the origin and a line
        // number counted from 1.
        try {
            p.set(line.left(eq), line.mid(eq + 1), baseDir);
        } catch (const Error &e) {
            fail(QStringLiteral("%1, line %2: %3").arg(origin).arg(i + 1).arg(e.message()));
        }
    }
    return p;
}

Profile Profile::load(const QString &path)
{
    QString error;
    const QByteArray text = readRegularFile(path, MaxProfileSize, &error);
    if (!error.isEmpty())
        fail(QStringLiteral("Cannot read profile %1: %2").arg(path, error));
    if (text.size() > MaxProfileSize)
        fail(QStringLiteral("Cannot read profile %1: larger than 1 MiB").arg(path));
    // File names inside the profile resolve against the profile's own directory, not the working
    // directory.
    return parse(text, path, QFileInfo(path).absolutePath());
}

QStringList Profile::builtinNames()
{
    QStringList names;
    for (const QString &file : QDir(QString::fromLatin1(ResourceDir)).entryList({QStringLiteral("*.profile")}, QDir::Files, QDir::Name))
        names << file.chopped(int(qstrlen(".profile")));
    return names;
}

Profile Profile::builtin(const QString &name)
{
    const QString path = QStringLiteral("%1/%2.profile").arg(QString::fromLatin1(ResourceDir), name);
    QFile file(path);
    // A slash is refused before the file is opened, so a name cannot lead out of the resource
    // directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Unknown profile \"%1\" (built in: %2)").arg(name, builtinNames().join(QStringLiteral(", "))));
    return parse(file.readAll(), name + QStringLiteral(".profile"));
}

Profile Profile::named(const QString &nameOrPath)
{
    // An existing file wins over a built-in profile of the same name. A slash or the .profile
    // ending means a path even when nothing is there, so the error then speaks of the file and not
    // of an unknown name.
    if (QFileInfo(nameOrPath).isFile() || nameOrPath.contains(QLatin1Char('/')) || nameOrPath.endsWith(QLatin1String(".profile")))
        return load(nameOrPath);
    return builtin(nameOrPath);
}

QByteArray Profile::toText() const
{
    QList<int> nodeList, functionList;
    for (int k = 0; k < 232; ++k)
        if (nodes.test(size_t(k)))
            nodeList << k + 1;
    // Starts at 1, the lowest id numberList accepts when the text is parsed again.
    for (int f = 1; f < 256; ++f)
        if (functions.test(size_t(f)))
            functionList << f;
    auto hex16 = [](quint16 v) { return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')); };
    QString t;
    t += QStringLiteral("name = %1\n").arg(name);
    t += QStringLiteral("home-id = %1\n").arg(QStringLiteral("%1").arg(homeId, 8, 16, QLatin1Char('0')).toUpper());
    t += QStringLiteral("node-id = %1\n").arg(nodeId);
    t += QStringLiteral("nodes = %1\n").arg(listText(nodeList, false));
    t += QStringLiteral("suc-id = %1\n").arg(sucId);
    QStringList classes;
    // Taken from network() and not from nodeInfo, so the default classes are written out too and
    // each node in the list gets an entry.
    const Network n = network();
    for (int k : nodeList) {
        const NodeInfo &info = n.nodes[size_t(k - 1)];
        classes << QStringLiteral("%1:0x%2/0x%3")
                       .arg(k)
                       .arg(info.generic, 2, 16, QLatin1Char('0'))
                       .arg(info.specific, 2, 16, QLatin1Char('0'));
    }
    if (!classes.isEmpty())
        t += QStringLiteral("device-classes = %1\n").arg(classes.join(QLatin1Char(',')));
    t += QStringLiteral("version = %1\n").arg(QString::fromLatin1(versionText));
    t += QStringLiteral("library-type = %1\n").arg(libraryType);
    t += QStringLiteral("api-version = %1\n").arg(apiVersion);
    t += QStringLiteral("api-capabilities = 0x%1\n").arg(apiCapabilities, 2, 16, QLatin1Char('0'));
    t += QStringLiteral("chip-type = %1\n").arg(chipType);
    t += QStringLiteral("chip-version = %1\n").arg(chipVersion);
    t += QStringLiteral("firmware = %1.%2\n").arg(firmwareMajor).arg(firmwareMinor);
    t += QStringLiteral("manufacturer = %1\n").arg(hex16(manufacturer));
    t += QStringLiteral("product-type = %1\n").arg(hex16(productType));
    t += QStringLiteral("product-id = %1\n").arg(hex16(productId));
    t += QStringLiteral("functions = %1\n").arg(listText(functionList, true));
    t += QStringLiteral("uuid = %1\n").arg(QString::fromLatin1(uuid.toHex()));
    t += QStringLiteral("bootloader-crc = %1\n").arg(bootloaderCrc);
    t += QStringLiteral("firmware-crc = %1\n").arg(firmwareCrc);
    // Must come after the network and descriptor lines, because apply builds the memory from those
    // fields at the moment it meets this key. Only sizes and a seed are written, not the bytes of
    // a memory loaded from a file.
    t += QStringLiteral("nvm-size = %1\n").arg(nvm.size());
    if (nvmSeeded)
        t += QStringLiteral("nvm-seed = %1\n").arg(nvmSeed);
    t += QStringLiteral("ext-nvm-size = %1\n").arg(externalNvm.size());
    t += QStringLiteral("set-default-delay = %1\n").arg(setDefaultDelayMs);
    t += QStringLiteral("restart-silence = %1\n").arg(restartSilenceMs);
    return t.toUtf8();
}

} // namespace brennholt::sim
