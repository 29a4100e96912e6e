/*
 * Asks a restarted controller who it is until it answers or the time runs out, and compares that
 * with the network read from the memory image just written. CheckRestoredNetwork gathers
 * everything in one RestoreCheck, whose result also tells which optionals are set: Matches and
 * Differs have both, NoAnswer only expected, NotChecked neither. The text and JSON functions only
 * render that object. The text dereferences the optionals on the strength of result alone, so a
 * RestoreCheck made elsewhere must keep that pairing.
 */
#include "restorecheck.h"

#include "controller/identity.h"
#include "link/error.h"
#include "link/protocol.h"

#include <QDeadlineTimer>
#include <QJsonArray>

namespace brennholt {

namespace {

constexpr quint8 ControllerCapabilities = 0x05; // ZW_GET_CONTROLLER_CAPABILITIES
// Tested in two places: the role byte the controller reports and the configuration stored in the
// image.
constexpr quint8 IsSecondary = 0x01;
constexpr int AttemptPauseMs = 500;

// Sends a request without parameters and returns an answer of at least minimum bytes, so callers
// may index up to minimum - 1 unchecked. A shorter one throws, which fails the whole attempt.
QByteArray ask(Link &link, quint8 function, int minimum)
{
    // An answer to an earlier attempt may have come late; left in the queue, it could be taken for
    // the answer to this request.
    link.dropQueued(function, false);
    link.SendRequest(function);
    const QByteArray answer = link.WaitForPacket(function, false);
    if (answer.size() < minimum)
        throw Error(QStringLiteral("Unexpected answer to 0x%1").arg(function, 2, 16, QLatin1Char('0')));
    return answer;
}

// Either all three answers arrive or an exception leaves here, so a half-filled identity never
// reaches the comparison.
ReportedNetwork askIdentity(Link &link)
{
    ReportedNetwork r;
    const QByteArray id = ask(link, func::MemoryGetId, 6);
    // Bytes 1 to 4 are the home ID, high byte first, and byte 5 the node ID, hence the minimum of
    // 6.
    r.homeId = quint32(ReadBe(id, 1, 4));
    r.nodeId = quint8(id[5]);
    const QByteArray init = ask(link, func::GetInitData, 33);
    // Byte 3 gives the mask's length, but no more is read than arrived. The minimum of 33 is 4
    // bytes before the mask plus 29 of mask, 29 * 8 = 232 nodes.
    const int maskLength = qMin(int(quint8(init[3])), int(init.size()) - 4);
    // Bit i stands for node i + 1, lowest bit first: a first mask byte of 0x05 gives nodes 1 and
    // 3. Counting upwards keeps the list ascending.
    for (int i = 0; i < maskLength * 8 && i < 232; ++i)
        if (quint8(init[4 + i / 8]) & (1 << (i % 8)))
            r.nodes << i + 1;
    r.role = quint8(ask(link, ControllerCapabilities, 2)[1]);
    return r;
}

QList<int> idsOf(const NetworkSummary &n)
{
    QList<int> ids;
    for (const NetworkNode &node : n.nodes)
        ids << node.id;
    return ids;
}

bool secondary(const NetworkSummary &n)
{
    // A negative configuration counts as primary. Without the first test, -1 has every bit set and
    // would pass for secondary.
    return n.configuration >= 0 && (n.configuration & IsSecondary);
}

QJsonArray idsJson(const QList<int> &ids)
{
    QJsonArray a;
    for (int id : ids)
        a.append(id);
    return a;
}

} // namespace

RestoreCheck CheckRestoredNetwork(Link &link, const OperationHooks &hooks, const QByteArray &written, int timeoutMs)
{
    RestoreCheck check;
    // With no network to compare against, the controller isn't asked at all and result keeps its
    // default, NotChecked.
    if (const NetworkRead read = ReadNetwork(written); read.network)
        check.expected = read.network;
    else
        return check;
    check.waitedMs = timeoutMs;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        bool answered = false;
        try {
            check.reported = askIdentity(link);
            answered = true;
        } catch (const std::exception &e) {
            // A stop ends the check; anything else is a controller still starting.
            if (kindOf(e) == ErrorKind::Cancelled)
                throw;
            if (hooks.log)
                hooks.log(QStringLiteral("*** Controller not back yet: %1").arg(messageOf(e)));
        }
        // Waited for outside the handler: fibers share the caught exception.
        if (answered)
            break;
        // Looked at only after a failed attempt, so even a timeout of 0 gives one try, and an
        // answer that comes after the deadline still counts.
        if (deadline.hasExpired()) {
            check.result = RestoreCheck::Result::NoAnswer;
            return check;
        }
        // The pause is cut to the time left, but is at least 1 ms: with 120 ms left it lasts 120
        // instead of 500, and one last attempt follows.
        link.pause(int(qMin<qint64>(AttemptPauseMs, qMax<qint64>(deadline.remainingTime(), 1))));
        // Stands outside the try block, so what it throws ends the check instead of being logged
        // as one more failed attempt.
        link.throwIfShutDown();
    }
    const ReportedNetwork &r = *check.reported;
    const NetworkSummary &e = *check.expected;
    // Of the role only the secondary bit is compared: a reported 0x08 and a stored 0x00 both mean
    // primary and agree.
    const bool same = r.homeId == e.homeId && r.nodeId == e.nodeId && SameIds(r.nodes, idsOf(e)) &&
                      bool(r.role & IsSecondary) == secondary(e);
    check.result = same ? RestoreCheck::Result::Matches : RestoreCheck::Result::Differs;
    return check;
}

// The backup's name is used only for NoAnswer, whose text tells the user what to compare by hand.
QString RestoreCheckText(const RestoreCheck &c, const QString &backup, FrontEnd frontEnd)
{
    // The window's German through its translations, the command line's English.
    const auto say = [frontEnd](const char *window, const char *commandLine, const QStringList &values = {}) {
        // Both wordings are filled from the same list, so a placeholder number must mean the same
        // value in German and English.
        return frontEnd == FrontEnd::Window ? WindowText(window, values)
                                            : FillText(QString::fromUtf8(commandLine), values);
    };
    switch (c.result) {
    case RestoreCheck::Result::Matches:
        return say(QT_TRANSLATE_NOOP("window", "Der Controller meldet jetzt das Netz %1 mit %2 Nodes, wie die Sicherung es enthält."),
                   "The controller now reports network %1 with %2 nodes, as the backup holds.",
                   {HomeIdText(c.reported->homeId), QString::number(c.reported->nodes.size())});
    case RestoreCheck::Result::Differs: {
        const ReportedNetwork &r = *c.reported;
        const NetworkSummary &e = *c.expected;
        const auto roleWord = [&say](bool isSecondary) {
            return isSecondary ? say(QT_TRANSLATE_NOOP("window", "sekundärer"), "secondary")
                               : say(QT_TRANSLATE_NOOP("window", "primärer"), "primary");
        };
        return say(QT_TRANSLATE_NOOP("window", "Der Speicher wurde geschrieben und zurückgelesen, aber der Controller meldet "
                                               "jetzt das Netz %1 mit %2 Nodes (er ist Node %3, %4 Controller), die Sicherung "
                                               "enthält das Netz %5 mit %6 Nodes (Node %7, %8 Controller). Seine Firmware "
                                               "liest das Format der Sicherung womöglich nicht."),
                   "The memory was written and read back, but the controller now reports network %1 with %2 nodes (it is "
                   "node %3, a %4 controller), while the backup holds network %5 with %6 nodes (node %7, a %8 controller). "
                   "Its firmware may not read the backup's layout.",
                   {HomeIdText(r.homeId), QString::number(r.nodes.size()), QString::number(r.nodeId),
                    roleWord(r.role & IsSecondary), HomeIdText(e.homeId), QString::number(e.nodes.size()),
                    QString::number(e.nodeId), roleWord(secondary(e))});
    }
    case RestoreCheck::Result::NoAnswer:
        // Whole seconds, rounded down: a wait of 2500 ms is told as 2 s.
        return say(QT_TRANSLATE_NOOP("window", "Der Speicher wurde geschrieben und zurückgelesen, aber der Controller hat %1 s "
                                               "nach seinem Neustart nicht geantwortet: sein Netz konnte nicht geprüft werden. "
                                               "Trennen Sie ihn kurz vom Strom, verbinden Sie erneut und vergleichen Sie HomeID "
                                               "und Anzahl Nodes mit der Sicherung (brennholt-cli inspect %2)."),
                   "The memory was written and read back, but the controller did not answer within %1 s of its restart, "
                   "so its network could not be checked. Power-cycle it, connect again and compare what brennholt-cli info "
                   "reports with brennholt-cli inspect %2.",
                   {QString::number(c.waitedMs / 1000), backup});
    case RestoreCheck::Result::NotChecked:
        return say(QT_TRANSLATE_NOOP("window", "Die Sicherung enthält kein Netz, das dieses Programm liest: das Netz des "
                                               "Controllers wurde nicht verglichen."),
                   "The backup holds no network this program reads, so the controller's network was not compared with it.");
    }
    return {};
}

QJsonObject RestoreCheckJson(const RestoreCheck &c, const QString &backup)
{
    // Indexed by the enum's value, so the names must stay in the order in which Result declares
    // its values.
    static const char *const results[] = {"matches", "differs", "noAnswer", "notChecked"};
    QJsonObject o{{QStringLiteral("result"), QLatin1String(results[int(c.result)])},
                  {QStringLiteral("text"), RestoreCheckText(c, backup, FrontEnd::CommandLine)}};
    // Both network keys are present whatever the result, null where nothing was read, so a
    // consumer can tell a missing answer from an empty node list.
    o.insert(QStringLiteral("expected"),
             c.expected ? QJsonValue(QJsonObject{{QStringLiteral("homeId"), HomeIdText(c.expected->homeId)},
                                                 {QStringLiteral("nodeId"), c.expected->nodeId},
                                                 {QStringLiteral("nodes"), idsJson(idsOf(*c.expected))}})
                        : QJsonValue());
    o.insert(QStringLiteral("reported"),
             c.reported ? QJsonValue(QJsonObject{{QStringLiteral("homeId"), HomeIdText(c.reported->homeId)},
                                                 {QStringLiteral("nodeId"), c.reported->nodeId},
                                                 {QStringLiteral("nodes"), idsJson(c.reported->nodes)},
                                                 {QStringLiteral("role"), c.reported->role}})
                        : QJsonValue());
    return o;
}

} // namespace brennholt
