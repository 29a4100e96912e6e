#pragma once

// What backup --all leaves in its folder for status: DIR/.brennholt-last-run.json,
// the last run's summary and, compactly, the nights before it. Written whole
// or not at all, owner-only (it names the gateways' addresses).
//
// {"format": 1, "program", "version", "started", "ended" (UTC, ISO 8601),
//  "totals": {"gateways", "ok", "unchanged", "failed", "stopped"},
//  "gateways": [{"address", "controller" (ControllerKey, or null), "homeId" (or null),
//                "result" ("ok", "unchanged", "failed", "stopped"), "file" (a name in the folder, or null),
//                "error" (or null), "nodes" (or null),
//                "history": one letter a night before, newest first, as "nights" lists them
//                           (o ok, u unchanged, f failed, s stopped, - not in that run),
//                "nodesHistory": the nodes of those nights, comma-separated, empty where unknown}],
//  "nights": [{"started", "ended", "totals"}]: the runs before, newest first, at most MaxNights}
//
// A night's history is a letter and a number a gateway, so that 10,000
// gateways' two months stay a few megabytes.

#include "fleet.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace brennholt::cli {

inline const QString LastRunFileName = QStringLiteral(".brennholt-last-run.json");

// The nights before the last one that the file keeps.
constexpr int MaxNights = 60;

struct RunTotals {
    int gateways = 0;
    int ok = 0;
    int unchanged = 0;
    int failed = 0;
    int stopped = 0;
};

struct NightOfRun {
    QDateTime started;
    QDateTime ended;
    RunTotals totals;
};

struct RunEntry {
    QString address;
    QString controller; // ControllerKey; empty when never identified and not known from before
    QString homeId;
    QString result;     // "ok", "unchanged", "failed", "stopped"
    QString file;       // the backup written, or found unchanged: a name in the folder
    QString error;
    int nodes = -1;
    QString history;    // a letter a night of LastRun::nights, newest first
    QList<int> nodesHistory; // the same nights' nodes, -1 where unknown
};

struct LastRun {
    QString program;
    QString version;
    NightOfRun night;
    QList<RunEntry> gateways;
    QList<NightOfRun> nights; // the nights before, newest first
};

// The letter a night's result is kept as; '-' for none.
QChar HistoryLetter(const QString &result);
// The result a letter stands for; empty for '-'.
QString HistoryResult(QChar letter);

QString LastRunPath(const QString &dir);

// The run's summary, as results and the run before it give it: each
// gateway's history is the one the previous run kept for its controller (by
// its key, else by its address), one night longer. A gateway that was never
// identified this night keeps the key, home ID and history its address had.
LastRun NextLastRun(const std::optional<LastRun> &previous, const QList<FleetResult> &results,
                    const QDateTime &started, const QDateTime &ended);

QByteArray LastRunJson(const LastRun &run);
// Its parts, for what checks it: one gateway's object, and the rest with an empty "gateways".
QJsonObject LastRunGatewayJson(const RunEntry &entry);
QJsonObject LastRunFrame(const LastRun &run);

// Throws Error(File) naming what is malformed.
LastRun ParseLastRun(const QByteArray &json);

// nullopt when the folder has none; throws Error(File) when there is one that
// cannot be read or is malformed.
std::optional<LastRun> ReadLastRun(const QString &dir);

// Written whole or not at all, owner-only; throws Error(File).
void WriteLastRun(const QString &dir, const LastRun &run);

} // namespace brennholt::cli
