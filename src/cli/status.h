#pragma once

// status: what a fleet folder says of each controller, for a monitor and a
// person. It reads the folder's listing, the last run's summary
// (lastrun.h), and of each controller only its newest backups: the records
// from the newest on until its newest good backup (whose image is checked
// against its record) and the one before it are found.

#include "lastrun.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace brennholt::cli {

struct NetworkChange {
    enum class Kind { Unknown, First, Same, Changed };
    Kind kind = Kind::Unknown;
    QString homeIdBefore; // when the home ID changed
    QList<int> added, removed;
};

struct ControllerStatus {
    QString controller; // ControllerKey; empty for a gateway never identified
    QString address;
    QString homeId;
    QString backup;     // the newest good backup's name; empty: none
    QDateTime backupTime; // its record's time, or the start of the run that found the memory unchanged
    int nodes = -1;
    NetworkChange change;
    QStringList damaged;  // newer backups that no longer match their records, and how
    QString lastResult;   // "ok", "unchanged", "failed", "stopped"; empty: not in the last run
    QString lastError;
    QString history;          // the last run's letter, then the nights before it, newest first (lastrun.h)
    QList<int> nodesHistory;  // the same nights' node counts, -1 unknown
    QStringList problems;     // why it falls short; empty: it does not
    bool ok() const { return problems.isEmpty(); }
};

struct FleetStatus {
    QString dir;
    QDateTime now;
    int maxAgeHours = 24;
    std::optional<LastRun> lastRun;
    QList<ControllerStatus> controllers; // worst first
    bool ok() const;
};

// Throws Error(File) when the folder cannot be listed or its last run's summary cannot be read.
FleetStatus ReadFleetStatus(const QString &dir, int maxAgeHours, const QDateTime &now);

// A table, one row a controller, and a closing line.
QStringList StatusLines(const FleetStatus &status);
// "ADDRESS: problem; problem" for each controller that falls short.
QStringList ShortfallLines(const FleetStatus &status);
QJsonObject StatusJson(const FleetStatus &status);
// The Prometheus text exposition format.
QByteArray StatusMetrics(const FleetStatus &status);
// One self-contained page: no script, nothing loaded from elsewhere.
QByteArray StatusHtml(const FleetStatus &status);

// Writes bytes to path whole or not at all (a temporary file beside it,
// renamed over it), readable by all: a monitor or a web server reads it.
// Refuses a symlink or anything but a regular file there. Throws Error(File).
void WriteReport(const QString &path, const QByteArray &bytes);

} // namespace brennholt::cli
