#pragma once

#include "controller/session.h"
#include "link/timing.h"
#include "link/transfer.h"
#include "link/wait.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

namespace brennholt::cli {

struct FleetResult {
    Target target;
    QString homeId;       // empty when it was never read
    QString file;         // the backup written; empty on failure
    qint64 size = 0;      // the backup's, as its record says
    QByteArray sha256;    // the backup's digest, as its record says
    double seconds = 0;   // from its start to its end, the older backups' removal included
    QString error;        // one line; empty on success
    bool stopped = false; // the stop request ended it
    QStringList removed;  // older backups removed with their records (--keep)
    QList<std::pair<QString, QString>> kept; // older backups kept against --keep, and why
    QString controller;     // ControllerKey of the controller read; empty when never identified
    int nodes = -1;         // the nodes of the network backed up, as its record says; -1 unknown
    QString unchangedSince; // --if-changed: the kept backup the memory is identical to; nothing written
    bool ok() const { return error.isEmpty(); }
};

struct FleetOptions {
    static constexpr int DefaultJobs = 16;
    static constexpr int MaxJobs = 4096;
    static constexpr int MaxKeep = 10000;
    static constexpr int MaxThreads = 64;

    QString dir;
    int retries = DefaultRetries;
    int jobs = DefaultJobs; // gateways at a time, 1 to MaxJobs
    int threads = 0;        // event-loop threads serving them; 0: one a core
    int keep = 0;           // backups of each network kept in dir, the new one included; 0: all
    bool ifChanged = false; // no new backup of a memory identical to its controller's newest kept one
    Timing timing = Timing::product();
    LogSink log;                               // frame log, called from any worker thread
    std::function<void(const QString &)> note; // one line per gateway started and ended, from any thread
    // One line per older backup removed or kept against keep, from any thread; said even when note is not.
    std::function<void(const QString &)> retention;
};

// Backs the targets up, each on its own link, on a small pool of event-loop
// threads (RunPool), at most options.jobs at a time and the rest in their
// order as places free up, into options.dir. One failure does not stop the others; stop ends the running
// ones at their next wait and the queued ones before they connect. With
// options.keep, each gateway's complete backup is followed by the removal of
// its controller's older ones beyond the newest keep (FleetFolder::prune),
// never of one this run wrote. With options.ifChanged, a memory identical
// byte for byte to its controller's newest backup in the folder (which still
// matches its record) is not stored again: the result names that backup in
// unchangedSince. The folder is cleaned of leftovers and listed once, before
// the first gateway.
// Results in the order of targets.
QList<FleetResult> BackupFleet(const QList<Target> &targets, const FleetOptions &options, const Cancellation &stop);

// Open files a run of jobs gateways at a time may need at once: each
// gateway's connection, its thread's wake-up, the folder and the files of
// its backup while they are written, with room for the rest of the process.
constexpr long OpenFilesForJobs(int jobs)
{
    return 64 + 8L * jobs;
}

// The summary: a header and one row per gateway.
QStringList FleetSummary(const QList<FleetResult> &results);

// backup --all --json: a gateway's object.
QJsonObject FleetJsonEntry(const FleetResult &result);
// The list of them in the order of results, as one compact line, made a
// gateway at a time: the bytes of one JSON document, without the whole
// fleet held as JSON values.
QByteArray FleetJsonLine(const QList<FleetResult> &results);

} // namespace brennholt::cli
