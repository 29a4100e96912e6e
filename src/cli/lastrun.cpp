/*
 * Keeps the summary of a folder's latest fleet run, with the outcomes of the nights before it.
 * ReadLastRun loads and checks the stored JSON, NextLastRun joins it with the new results, and
 * WriteLastRun stores the outcome, so the old summary has to be read before the new one is
 * written. Past nights run from newest to oldest: character i of a gateway's history and item i of
 * its nodesHistory belong to nights[i], while the latest run stands apart in night. Both
 * NextLastRun and ParseLastRun fit these lists to the number of nights.
 */
#include "lastrun.h"

#include "link/error.h"
#include "link/readfile.h"
#include "maintenance/backupfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace brennholt::cli {

namespace {

// Two months of 10,000 gateways take a few megabytes; far beyond is not ours.
constexpr qint64 MaxLastRunSize = 256 << 20;

// Written in UTC to the whole second; this ISO form drops the milliseconds, so a time read back
// may differ from the one in memory by less than a second.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// An unknown text is stored as null, which toString turns back into an empty string on reading.
QJsonValue orNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonObject totalsJson(const RunTotals &t)
{
    return {{QStringLiteral("gateways"), t.gateways}, {QStringLiteral("ok"), t.ok},
            {QStringLiteral("unchanged"), t.unchanged}, {QStringLiteral("failed"), t.failed},
            {QStringLiteral("stopped"), t.stopped}};
}

// The same shape serves the latest run, at the top level of the document, and each past night, so
// nightOf reads both.
QJsonObject nightJson(const NightOfRun &night)
{
    return {{QStringLiteral("started"), timeText(night.started)},
            {QStringLiteral("ended"), timeText(night.ended)},
            {QStringLiteral("totals"), totalsJson(night.totals)}};
}

[[noreturn]] void malformed(const QString &what)
{
    throw Error(QStringLiteral("the last run's summary is malformed: %1").arg(what), ErrorKind::File);
}

// A missing key or a value that is no string becomes an empty text, which is no valid time and is
// refused as well.
QDateTime timeOf(const QJsonObject &o, const char *key)
{
    const QDateTime t = QDateTime::fromString(o.value(QLatin1String(key)).toString(), Qt::ISODate);
    if (!t.isValid())
        malformed(QStringLiteral("\"%1\" is not a time").arg(QLatin1String(key)));
    return t;
}

// Accepts whole numbers from 0 to 1e9, which fit an int. A missing key, a string or 2.5 is
// refused.
int count(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    const double d = v.toDouble(-1);
    // The range is tested before the cast, because converting a double that qint64 cannot hold is
    // undefined.
    if (!v.isDouble() || d < 0 || d > 1e9 || d != double(qint64(d)))
        malformed(QStringLiteral("\"%1\" is not a count").arg(QLatin1String(key)));
    return int(d);
}

// The values go by position, so this order has to follow the fields of RunTotals.
RunTotals totalsOf(const QJsonObject &o)
{
    return {count(o, "gateways"), count(o, "ok"), count(o, "unchanged"), count(o, "failed"), count(o, "stopped")};
}

// Missing totals become an empty object, which count then refuses at its first key.
NightOfRun nightOf(const QJsonObject &o)
{
    return {timeOf(o, "started"), timeOf(o, "ended"), totalsOf(o.value(QLatin1String("totals")).toObject())};
}

// An unknown count is written as an empty part, so each number keeps its night's place: 12, -1, 13
// becomes "12,,13".
QString nodesText(const QList<int> &nodes)
{
    QStringList parts;
    for (int n : nodes)
        parts << (n < 0 ? QString() : QString::number(n));
    return parts.join(QLatin1Char(','));
}

QList<int> nodesOf(const QString &text)
{
    QList<int> nodes;
    // A single unknown night is also written as an empty text. It comes back as an empty list
    // here, and the caller's resize restores the -1.
    if (text.isEmpty())
        return nodes;
    for (const QStringView part : QStringView(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        // A part that is empty, unreadable or negative becomes -1 rather than being left out,
        // which would shift the later nights.
        nodes << (ok && n >= 0 ? n : -1);
    }
    return nodes;
}

// Whatever is not one of the three named results counts as failed, so the four counts add up to
// gateways.
RunTotals totalsFor(const QList<RunEntry> &entries)
{
    RunTotals t;
    t.gateways = int(entries.size());
    for (const RunEntry &e : entries) {
        if (e.result == QLatin1String("ok"))
            ++t.ok;
        else if (e.result == QLatin1String("unchanged"))
            ++t.unchanged;
        else if (e.result == QLatin1String("stopped"))
            ++t.stopped;
        else
            ++t.failed;
    }
    return t;
}

} // namespace

// One letter a night keeps the history short. The dash means no known result, and ParseLastRun
// relies on it to refuse a result it does not know.
QChar HistoryLetter(const QString &result)
{
    if (result == QLatin1String("ok"))
        return QLatin1Char('o');
    if (result == QLatin1String("unchanged"))
        return QLatin1Char('u');
    if (result == QLatin1String("failed"))
        return QLatin1Char('f');
    if (result == QLatin1String("stopped"))
        return QLatin1Char('s');
    return QLatin1Char('-');
}

QString HistoryResult(QChar letter)
{
    switch (letter.unicode()) {
    case 'o': return QStringLiteral("ok");
    case 'u': return QStringLiteral("unchanged");
    case 'f': return QStringLiteral("failed");
    case 's': return QStringLiteral("stopped");
    default: return QString();
    }
}

QString LastRunPath(const QString &dir)
{
    return QDir(dir).filePath(LastRunFileName);
}

// Makes the new summary from this run's results, each joined to its own past in previous. Without
// a previous summary there are no past nights and the histories are empty.
LastRun NextLastRun(const std::optional<LastRun> &previous, const QList<FleetResult> &results,
                    const QDateTime &started, const QDateTime &ended)
{
    LastRun run;
    run.program = QCoreApplication::applicationName();
    run.version = QCoreApplication::applicationVersion();
    run.night.started = started;
    run.night.ended = ended;
    // These point into previous->gateways, which stays unchanged while they are in use. If an
    // address or a controller occurs twice, the later entry wins.
    QHash<QString, const RunEntry *> byController;
    QHash<QString, const RunEntry *> byAddress;
    if (previous) {
        // The run that was latest becomes the newest past night, and the oldest ones fall off
        // beyond MaxNights.
        run.nights = QList<NightOfRun>{previous->night} + previous->nights;
        if (run.nights.size() > MaxNights)
            run.nights.resize(MaxNights);
        for (const RunEntry &e : previous->gateways) {
            if (!e.controller.isEmpty())
                byController.insert(e.controller, &e);
            byAddress.insert(e.address, &e);
        }
    }
    const int nights = int(run.nights.size());
    // Only gateways of this run get an entry; one that is in previous but was not asked this time
    // is dropped with its history.
    for (const FleetResult &r : results) {
        RunEntry e;
        e.address = r.target.display();
        e.controller = r.controller;
        e.homeId = r.homeId;
        e.result = r.ok() ? (r.unchangedSince.isEmpty() ? QStringLiteral("ok") : QStringLiteral("unchanged"))
                          : r.stopped ? QStringLiteral("stopped") : QStringLiteral("failed");
        // An unchanged gateway names the kept backup its memory matches, and a failed one names
        // none. Only the file's name is stored, without the folder.
        const QString file = r.ok() ? (r.unchangedSince.isEmpty() ? r.file : r.unchangedSince) : QString();
        e.file = file.isEmpty() ? QString() : QFileInfo(file).fileName();
        e.error = r.error;
        e.nodes = r.ok() ? r.nodes : -1;
        // An identified controller is looked up by its key, so it keeps its history when its
        // address changes. The address serves only when the controller was not identified this
        // time.
        const RunEntry *before = e.controller.isEmpty() ? byAddress.value(e.address) : byController.value(e.controller);
        if (!before && !e.controller.isEmpty()) {
            // Identified for the first time: what its address was known as before is its own past.
            const RunEntry *same = byAddress.value(e.address);
            // If the earlier entry at this address names another controller, its past belongs to
            // that one and is not taken over.
            if (same && same->controller.isEmpty())
                before = same;
        }
        if (before) {
            // A gateway that could not be identified this time keeps the identity last known at
            // its address, so a later run can still find it by controller.
            if (e.controller.isEmpty())
                e.controller = before->controller;
            if (e.homeId.isEmpty())
                e.homeId = before->homeId;
            // The previous result moves to the front: "unchanged" before a history of "of" gives
            // "uof". The node counts move the same way, to stay on the same nights.
            e.history = HistoryLetter(before->result) + before->history;
            e.nodesHistory = QList<int>{before->nodes} + before->nodesHistory;
        }
        // Pads and cuts alike: with 4 nights "uof" becomes "uof-", and a history longer than the
        // nights kept loses its oldest letters. A gateway without a past gets dashes throughout.
        e.history = e.history.leftJustified(nights, QLatin1Char('-'), true);
        e.nodesHistory.resize(nights, -1);
        run.gateways.append(e);
    }
    // Counted from the finished entries, so it has to come after the loop.
    run.night.totals = totalsFor(run.gateways);
    return run;
}

QJsonObject LastRunGatewayJson(const RunEntry &e)
{
    return {
        {QStringLiteral("address"), e.address},
        {QStringLiteral("controller"), orNull(e.controller)},
        {QStringLiteral("homeId"), orNull(e.homeId)},
        {QStringLiteral("result"), e.result},
        {QStringLiteral("file"), orNull(e.file)},
        {QStringLiteral("error"), orNull(e.error)},
        {QStringLiteral("nodes"), e.nodes < 0 ? QJsonValue() : QJsonValue(e.nodes)},
        {QStringLiteral("history"), e.history},
        {QStringLiteral("nodesHistory"), nodesText(e.nodesHistory)},
    };
}

// The whole document except the gateways, whose empty list is the place where LastRunJson puts
// them. ParseLastRun accepts no format but the 1 written here.
QJsonObject LastRunFrame(const LastRun &run)
{
    QJsonArray nights;
    for (const NightOfRun &n : run.nights)
        nights.append(nightJson(n));
    QJsonObject o = nightJson(run.night);
    o.insert(QStringLiteral("format"), 1);
    o.insert(QStringLiteral("program"), run.program);
    o.insert(QStringLiteral("version"), run.version);
    o.insert(QStringLiteral("gateways"), QJsonArray());
    o.insert(QStringLiteral("nights"), nights);
    return o;
}

QByteArray LastRunJson(const LastRun &run)
{
    // Compact: a person reads it through status. The gateways go in one at
    // a time where the frame holds an empty list: the bytes of one document,
    // without ten thousand gateways held as JSON values at once.
    const QByteArray frame = QJsonDocument(LastRunFrame(run)).toJson(QJsonDocument::Compact);
    // No string can hold it: their quotes are escaped.
    static const QByteArray emptyList = QByteArrayLiteral("\"gateways\":[]");
    // The index of the closing bracket: the marker is 13 bytes long, so found at 50 it gives 62.
    // The key of the same name inside the totals is followed by a number and does not match.
    const qsizetype close = frame.indexOf(emptyList) + emptyList.size() - 1;
    QByteArray out;
    // 200 bytes a gateway is an estimate that spares reallocations; longer entries still fit, as
    // append grows the array.
    out.reserve(frame.size() + run.gateways.size() * 200 + 1);
    out.append(frame.constData(), close);
    for (qsizetype i = 0; i < run.gateways.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(QJsonDocument(LastRunGatewayJson(run.gateways.at(i))).toJson(QJsonDocument::Compact));
    }
    // The rest of the frame starts with the bracket that closes the list.
    out.append(frame.constData() + close, frame.size() - close);
    out.append('\n');
    return out;
}

LastRun ParseLastRun(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        malformed(QStringLiteral("not a JSON object"));
    const QJsonObject o = document.object();
    // A missing format reads as 0 and is refused too.
    if (o.value(QLatin1String("format")).toInt() != 1)
        malformed(QStringLiteral("its format is not 1"));
    LastRun run;
    run.program = o.value(QLatin1String("program")).toString();
    run.version = o.value(QLatin1String("version")).toString();
    run.night = nightOf(o);
    for (const QJsonValue &v : o.value(QLatin1String("nights")).toArray()) {
        // Nights beyond the limit are left unread, so a fault in them does not matter.
        if (run.nights.size() == MaxNights)
            break;
        run.nights.append(nightOf(v.toObject()));
    }
    // The nights have to be read before the gateways, whose histories are fitted to their number.
    const int nights = int(run.nights.size());
    const QJsonValue list = o.value(QLatin1String("gateways"));
    if (!list.isArray())
        malformed(QStringLiteral("\"gateways\" is not a list"));
    for (const QJsonValue &v : list.toArray()) {
        const QJsonObject g = v.toObject();
        RunEntry e;
        e.address = g.value(QLatin1String("address")).toString();
        e.result = g.value(QLatin1String("result")).toString();
        // The result must be one of the four that HistoryLetter knows. A single bad entry refuses
        // the whole summary.
        if (e.address.isEmpty() || HistoryLetter(e.result) == QLatin1Char('-'))
            malformed(QStringLiteral("a gateway without an address or a result"));
        e.controller = g.value(QLatin1String("controller")).toString();
        e.homeId = g.value(QLatin1String("homeId")).toString();
        // Only a name in the folder: never a path elsewhere.
        e.file = QFileInfo(g.value(QLatin1String("file")).toString()).fileName();
        e.error = g.value(QLatin1String("error")).toString();
        e.nodes = g.value(QLatin1String("nodes")).toInt(-1);
        // A history of the wrong length is padded or cut instead of refused, so that each position
        // still has its night.
        e.history = g.value(QLatin1String("history")).toString().leftJustified(nights, QLatin1Char('-'), true);
        e.nodesHistory = nodesOf(g.value(QLatin1String("nodesHistory")).toString());
        e.nodesHistory.resize(nights, -1);
        run.gateways.append(e);
    }
    return run;
}

// No summary yet is a normal state and gives nullopt; one that cannot be read or parsed throws, so
// the caller can tell a first run from a damaged file.
std::optional<LastRun> ReadLastRun(const QString &dir)
{
    const QString path = LastRunPath(dir);
    const FileRead read = ReadRegularFile(path, MaxLastRunSize);
    if (read.state == FileReadState::Missing)
        return std::nullopt;
    if (!read.ok())
        throw Error(read.error, ErrorKind::File);
    try {
        return ParseLastRun(read.bytes);
    } catch (const Error &e) {
        // Parsing knows only the bytes, so the path is put in front of its message here.
        throw Error(QStringLiteral("%1: %2").arg(path, e.message()), ErrorKind::File);
    }
}

void WriteLastRun(const QString &dir, const LastRun &run)
{
    WriteBackupFile(LastRunPath(dir), LastRunJson(run), true);
}

} // namespace brennholt::cli
