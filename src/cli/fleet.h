#pragma once

#include "controller/session.h"
#include "link/timing.h"
#include "link/wait.h"

#include <QList>
#include <QString>
#include <functional>

namespace brennholt::cli {

struct FleetResult {
    Target target;
    QString homeId;  // empty when it was never read
    QString file;    // the backup written; empty on failure
    QString error;   // one line; empty on success
    bool stopped = false; // the stop request ended it
    bool ok() const { return error.isEmpty(); }
};

struct FleetOptions {
    QString dir;
    int retries = 5;
    Timing timing = Timing::product();
    LogSink log;                               // frame log, called from any worker thread
    std::function<void(const QString &)> note; // one line per gateway started and ended, from any thread
};

// Backs every target up at once, each on its own link in its own thread, into
// options.dir. One failure does not stop the others; stop ends them all at
// their next wait. Results in the order of targets.
QList<FleetResult> BackupFleet(const QList<Target> &targets, const FleetOptions &options, const Cancellation &stop);

// The summary: a header and one row per gateway.
QStringList FleetSummary(const QList<FleetResult> &results);

} // namespace brennholt::cli
