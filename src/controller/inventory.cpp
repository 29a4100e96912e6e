/*
 * Turns lines of gateway addresses into targets and merges targets that lead to the same gateway.
 * ReadInventory loads a file of limited size and hands its text to InventoryEntries, which strips
 * comments and gives each address an origin for later messages. Duplicates go in two stages:
 * ParseInventory compares the targets as written, while OneTargetPerGateway resolves the hosts
 * first and compares addresses. Nothing is kept between calls, and one line that cannot be parsed
 * ends the whole reading with an Error.
 */
#include "inventory.h"

#include "link/error.h"
#include "link/readfile.h"
#include "link/wait.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QHash>
#include <QMap>

namespace brennholt {

QList<NamedTarget> InventoryEntries(const QString &text, const QString &name)
{
    QList<NamedTarget> entries;
    // Editors on Windows begin UTF-8 files with a byte-order mark.
    const QStringList lines = (text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed(); // also the \r of a file written on Windows
        if (line.isEmpty())
            continue;
        QString error;
        const std::optional<Target> target = ParseLanTarget(line, &error);
        if (!target)
            throw Error(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(error), ErrorKind::Usage);
        entries.append({*target, QStringLiteral("%1:%2").arg(name).arg(i + 1)});
    }
    return entries;
}

QList<NamedTarget> ReadInventory(const QString &path)
{
    const FileRead read = ReadRegularFile(path, MaxInventorySize);
    // The error for a file that is too large is already a whole message; the other failures need
    // the words in front.
    if (!read.ok())
        throw Error(read.state == FileReadState::TooLarge ? read.error : QStringLiteral("cannot read ") + read.error,
                    ErrorKind::File);
    return InventoryEntries(QString::fromUtf8(read.bytes), path);
}

QList<Target> ParseInventory(const QString &text, const QString &name)
{
    QList<Target> targets;
    for (const NamedTarget &entry : InventoryEntries(text, name)) {
        // Compares without resolving, so a host name and its address both stay here.
        if (!targets.contains(entry.target))
            targets << entry.target;
    }
    return targets;
}

namespace {

// IPv4-mapped IPv6 addresses are their IPv4 address; a scope names no other host.
QString addressKey(QHostAddress address, quint16 port)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        address = QHostAddress(v4);
    address.setScopeId(QString());
    // The port belongs to the key: two gateways behind one address on different ports stay apart.
    return QStringLiteral("%1 %2").arg(address.toString()).arg(port);
}

} // namespace

QList<Target> OneTargetPerGateway(const QList<NamedTarget> &targets, const Cancellation *stop, QStringList *notes)
{
    // Every entry's addresses; names are looked up all at once.
    QList<QList<QHostAddress>> addresses(targets.size());
    int pending = 0;
    WakeSignal resolved; // each answer, for the wait below
    // Declared after the locals the callbacks capture by reference, so it is destroyed first: if
    // an exception leaves this function, answers still under way find their receiver gone and
    // touch none of those locals.
    QObject context;
    for (int i = 0; i < targets.size(); ++i) {
        const QHostAddress literal(targets.at(i).target.host);
        if (!literal.isNull()) {
            addresses[i] = {literal};
            continue;
        }
        ++pending;
        QHostInfo::lookupHost(targets.at(i).target.host, &context, [&addresses, &pending, &resolved, i](const QHostInfo &info) {
            addresses[i] = info.addresses();
            --pending;
            resolved.fire();
        });
    }
    if (pending > 0)
        Wait(stop).wakeOn(&resolved, &WakeSignal::fired).until([&pending] { return pending == 0; }, -1);
    // A list of literal addresses skips the wait above, so cancellation has to be checked here as
    // well.
    if (stop && stop->isCancelled())
        throw Error(ClosingMessage, ErrorKind::Cancelled);

    QList<Target> distinct;
    QHash<QString, int> firstByAddress; // address key -> index in targets of the first entry there
    QMap<int, QStringList> sameAs;      // first entry's index -> the others' origins
    for (int i = 0; i < targets.size(); ++i) {
        // One shared address and port is enough for a match. A host without addresses never enters
        // the loop, keeps -1 and so stays in the result.
        int first = -1;
        for (const QHostAddress &address : std::as_const(addresses[i])) {
            first = firstByAddress.value(addressKey(address, targets.at(i).target.port), -1);
            if (first >= 0)
                break;
        }
        if (first >= 0) {
            sameAs[first] << QStringLiteral("%1 (%2)").arg(targets.at(i).origin, targets.at(i).target.display());
            continue;
        }
        for (const QHostAddress &address : std::as_const(addresses[i]))
            firstByAddress.insert(addressKey(address, targets.at(i).target.port), i);
        distinct << targets.at(i).target;
    }
    if (notes) {
        // The map is sorted by the first entry's index, so the notes follow the order of the
        // targets. One other entry reads "b:2 (...) names the same gateway", two read "b:2 (...),
        // b:3 (...) name the same gateway".
        for (auto it = sameAs.cbegin(); it != sameAs.cend(); ++it) {
            const NamedTarget &first = targets.at(it.key());
            *notes << QStringLiteral("%1 %2 the same gateway as %3 (%4): it is backed up once")
                          .arg(it.value().join(QStringLiteral(", ")),
                               it.value().size() == 1 ? QStringLiteral("names") : QStringLiteral("name"),
                               first.origin, first.target.display());
        }
    }
    return distinct;
}

QString NoGatewayText(const NoGatewayFacts &f)
{
    const QString search = QStringLiteral("none answered the search within %1 s").arg(f.searchSeconds);
    if (f.inventory.isEmpty())
        return f.searchSeconds > 0 ? QStringLiteral("no gateway found: ") + search
                                   : QStringLiteral("no gateway to back up: name one with --lan or --inventory, or search (--wait)");
    if (f.searchSeconds > 0)
        return QStringLiteral("no gateway found: the inventory %1 lists none, and %2").arg(f.inventory, search);
    return QStringLiteral("the inventory %1 lists no gateway (and the search is off)").arg(f.inventory);
}

} // namespace brennholt
