/*
 * Backs up a list of gateways in one run and turns the outcome into a text table or JSON.
 * BackupFleet makes one result per target and one pool job per result. Each job runs backupOne,
 * which connects, reads the controller's memory, stores it, checks the stored record and prunes
 * old backups, noting what it learns in its own result. The jobs share the options and one
 * FleetFolder. An exception inside a job's work becomes error text in that result, so one
 * gateway's failure does not end the others' work.
 */
#include "fleet.h"

#include "failure.h"
#include "output.h"

#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "maintenance/retention.h"

#include "link/fiber.h"
#include "link/pool.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QJsonObject>
#include <algorithm>
#include <memory>

namespace brennholt::cli {

namespace {

// Fills result step by step, so a failure part way keeps what was learned before it. If the memory
// read fails, homeId and controller are set but file and sha256 are not; if the record check
// fails, file is set beside the error.
void backupOne(FleetResult &result, const FleetOptions &options, FleetFolder &folder, const PoolStop &stop)
{
    QElapsedTimer clock;
    clock.start();
    const QString name = result.target.display();
    if (stop.requested()) {
        // Queued when the stop came: it never connects.
        result.error = ClosingMessage;
        result.stopped = true;
        return;
    }
    // The session and the hooks need a sink they can call, so without a log they get one that
    // drops its lines, while the link gets an empty LogSink. With a log, each line carries the
    // gateway's name, since lines of several jobs can mix.
    LogSink log = [](const QString &) {};
    if (options.log)
        log = [name, sink = options.log](const QString &line) { sink(name + QStringLiteral(": ") + line); };
    Link link(options.timing, options.log ? log : LogSink());
    QObject::connect(&stop.cancellation(), &Cancellation::cancelled, &link, &Link::shutDown);
    Session session(link, log);
    session.setPolicy(RetryPolicy::bounded(options.retries));
    if (options.note)
        options.note(name + QStringLiteral(": connecting"));
    try {
        // A stop that has already shut the link down ends the job here, before a connection is
        // tried.
        link.throwIfShutDown();
        const ControllerInfo info = session.connectTo(result.target);
        result.homeId = HomeIdText(info.homeId);
        RequireBackupRestore(info.supported);
        OperationHooks hooks;
        hooks.log = log;
        hooks.retries = [retries = options.retries] { return retries; };
        const BackupSource source = SourceOf(info, result.target);
        const QString homeId = result.homeId;
        const QString key = ControllerKey(source.controller, source.address);
        result.controller = key;
        const FirstSequence firstSequence = [&folder, homeId](const QDateTime &when) {
            return folder.firstSequence(homeId, when);
        };
        // A folder or name that cannot take the backup fails before the memory is read.
        CheckBackupFolder(options.dir, homeId);
        // The connect went deeper than the read, which waits long: thousands
        // of gateways at once keep only the stack they use.
        Fiber::trimStack();
        const QByteArray image = ReadMemoryImage(link, hooks);
        // A value here means an earlier backup already holds this image. Size and hash then come
        // from the image just read, path stays empty, and so the record check and the pruning
        // below are both skipped.
        std::optional<QString> same;
        if (options.ifChanged) {
            int nodes = -1;
            RunBlocking([&] { same = folder.unchangedSince(homeId, key, image, &nodes); });
            if (same) {
                result.unchangedSince = *same;
                result.nodes = nodes;
                result.size = image.size();
                result.sha256 = QCryptographicHash::hash(image, QCryptographicHash::Sha256);
            }
        }
        // The folder's leftovers went once, before the first gateway.
        const QString path = same ? QString() : StoreBackupInFolder(options.dir, homeId, image, source, false, firstSequence);
        if (!path.isEmpty()) {
            // The folder was listed before the first job began, so it has to be told of each file
            // added since.
            folder.written(path);
            result.file = path;
            // The file work off this thread (RunBlocking): it would hold every
            // other gateway this thread serves, and the folder's lock is never
            // held by a fiber that waits.
            RecordCheck check;
            RunBlocking([&check, &path] { check = CheckRecord(path); });
            // What the summary says of the backup is what its record says, read back.
            if (check.state != RecordState::Matches || !check.record)
                throw Error(QStringLiteral("%1: %2 %3").arg(path, RecordMismatchMessage(), check.detail), ErrorKind::File);
            result.size = check.record->memorySize;
            result.sha256 = check.record->sha256;
            // A record without a node array gives -1, which keeps "not known" apart from a network
            // of 0 nodes.
            const QJsonValue nodes = check.record->network.value(QLatin1String("nodes"));
            result.nodes = nodes.isArray() ? int(nodes.toArray().size()) : -1;
        }
        // Pruning comes after the record check, which throws on a mismatch, so older backups are
        // not removed on the strength of a new one that failed it. A keep of 0 or less turns
        // pruning off.
        if (options.keep > 0 && !path.isEmpty()) {
            RetentionOutcome outcome;
            RunBlocking([&] {
                outcome = folder.prune(path, homeId, key, options.keep, {}, [&stop] { return stop.requested(); });
            });
            result.removed = outcome.removed;
            result.kept = outcome.kept;
        }
        if (options.retention) {
            for (const QString &removed : result.removed)
                options.retention(QStringLiteral("removed ") + removed);
            for (const auto &[kept, why] : result.kept)
                options.retention(QStringLiteral("kept %1: %2").arg(kept, why));
        }
    } catch (const std::exception &e) {
        result.error = OneLine(messageOf(e));
        // Only a cancellation counts as stopped; the JSON status tells it from an ordinary
        // failure.
        result.stopped = kindOf(e) == ErrorKind::Cancelled;
        if (result.error.isEmpty())
            result.error = QStringLiteral("failed");
    }
    // Reached after success and after a caught failure alike, which is why the session is declared
    // outside the try block.
    session.close();
    result.seconds = double(clock.elapsed()) / 1000;
    if (options.note)
        options.note(name + (!result.ok()                      ? QStringLiteral(": failed: ") + result.error
                             : result.unchangedSince.isEmpty() ? QStringLiteral(": written ") + result.file
                                                               : QStringLiteral(": unchanged since ") + result.unchangedSince));
}

} // namespace

QList<FleetResult> BackupFleet(const QList<Target> &targets, const FleetOptions &options, const Cancellation &stop)
{
    QList<FleetResult> results;
    // The list has to be complete before the jobs are made: they hold references to its elements,
    // and a later append could move those.
    for (const Target &target : targets) {
        results.append(FleetResult{});
        results.last().target = target;
    }
    // The folder is cleaned of leftovers and listed once for the whole run.
    RemoveBackupLeftovers(options.dir);
    FleetFolder folder(options.dir);
    // A gateway's end frees its place for the next in the queue: a gateway
    // that does not answer holds one place until its time-outs end, never more.
    std::vector<PoolJob> jobs;
    for (FleetResult &result : results)
        jobs.push_back([&result, &options, &folder](const PoolStop &jobStop) { backupOne(result, options, folder, jobStop); });
    PoolOptions pool;
    pool.threads = options.threads;
    // The number of jobs in flight is forced into 1 to MaxJobs, so a request for 0 still runs one
    // at a time.
    pool.inFlight = std::clamp(options.jobs, 1, FleetOptions::MaxJobs);
    RunPool(jobs, pool, stop);
    return results;
}

QStringList FleetSummary(const QList<FleetResult> &results)
{
    const QString gatewayCaption = QStringLiteral("Gateway");
    // The first column is as wide as its longest entry, caption included: with addresses of 9 and
    // 15 characters it is 15, and with none longer than "Gateway" it stays 7. Widths are measured
    // on the Printable text because that is what the rows show.
    int width = int(gatewayCaption.size());
    for (const FleetResult &r : results)
        width = std::max(width, int(Printable(r.target.display()).size()));
    auto row = [width](const QString &gateway, const QString &homeId, const QString &result) {
        // Negative field widths pad on the right, so the columns align left.
        return QStringLiteral("%1  %2  %3").arg(gateway, -width).arg(homeId, -8).arg(result);
    };
    QStringList lines{row(gatewayCaption, QStringLiteral("Home ID"), QStringLiteral("Result"))};
    for (const FleetResult &r : results) {
        lines << row(Printable(r.target.display()), r.homeId.isEmpty() ? UnknownField : r.homeId,
                     !r.ok()                      ? QStringLiteral("failed: ") + Printable(r.error)
                     : r.unchangedSince.isEmpty() ? r.file
                                                  : QStringLiteral("unchanged since ") + r.unchangedSince);
    }
    return lines;
}

// Address, homeId, file, size, sha256, seconds, status, removed and kept are present in every
// entry, with null or an empty array where there is nothing to tell. The keys unchangedSince and
// error appear only when they apply.
QJsonObject FleetJsonEntry(const FleetResult &r)
{
    auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    // True for an unchanged gateway too, as its hash is set from the image read: such an entry has
    // a size and sha256 but a null file.
    const bool written = !r.sha256.isEmpty();
    QJsonObject o{
        {QStringLiteral("address"), r.target.display()},
        {QStringLiteral("homeId"), orNull(r.homeId)},
        {QStringLiteral("file"), orNull(r.file)},
        {QStringLiteral("size"), written ? QJsonValue(r.size) : QJsonValue()},
        {QStringLiteral("sha256"), written ? QJsonValue(QString::fromLatin1(r.sha256.toHex())) : QJsonValue()},
        // Milliseconds are as fine as a gateway's time is worth.
        {QStringLiteral("seconds"), qRound64(r.seconds * 1000) / 1000.0},
        {QStringLiteral("status"), !r.ok()                      ? (r.stopped ? QStringLiteral("stopped") : QStringLiteral("failed"))
                                   : r.unchangedSince.isEmpty() ? QStringLiteral("ok")
                                                                : QStringLiteral("unchanged")},
    };
    if (!r.unchangedSince.isEmpty())
        o.insert(QStringLiteral("unchangedSince"), r.unchangedSince);
    if (!r.ok())
        o.insert(QStringLiteral("error"), r.error);
    QJsonArray removed;
    for (const QString &path : r.removed)
        removed.append(path);
    QJsonArray kept;
    for (const auto &[path, why] : r.kept)
        kept.append(QJsonObject{{QStringLiteral("file"), path}, {QStringLiteral("reason"), why}});
    o.insert(QStringLiteral("removed"), removed);
    o.insert(QStringLiteral("kept"), kept);
    return o;
}

// Joins the compact entries by hand into one array on a single line, in the order of the results.
// Two results give [{...},{...}] and an empty list gives [], each followed by a line feed.
QByteArray FleetJsonLine(const QList<FleetResult> &results)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(QJsonDocument(FleetJsonEntry(results.at(i))).toJson(QJsonDocument::Compact));
    }
    out.append("]\n");
    return out;
}

} // namespace brennholt::cli
