#include "fleet.h"

#include "failure.h"
#include "output.h"

#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "maintenance/retention.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <memory>

namespace brennholt::cli {

namespace {

// What the main thread shares with one worker: the worker's link while it
// exists, so that a stop can reach it on its own thread.
struct Slot {
    FleetResult result;
    QMutex mutex;
    Link *link = nullptr;
    bool stopped = false;

    void stop()
    {
        QMutexLocker lock(&mutex);
        stopped = true;
        if (link) {
            Link *target = link;
            // A Link is used on its own thread only; a link gone by then drops the call.
            QMetaObject::invokeMethod(target, [target] { target->shutDown(); }, Qt::QueuedConnection);
        }
    }
};

void backupOne(Slot &slot, const FleetOptions &options, FleetFolder &folder)
{
    QElapsedTimer clock;
    clock.start();
    const QString name = slot.result.target.display();
    LogSink log = [](const QString &) {};
    if (options.log)
        log = [name, sink = options.log](const QString &line) { sink(name + QStringLiteral(": ") + line); };
    Link link(options.timing, options.log ? log : LogSink());
    Session session(link, log);
    session.setPolicy(RetryPolicy::bounded(options.retries));
    {
        QMutexLocker lock(&slot.mutex);
        if (slot.stopped) {
            slot.result.error = ClosingMessage;
            slot.result.stopped = true;
            return;
        }
        slot.link = &link;
    }
    if (options.note)
        options.note(name + QStringLiteral(": connecting"));
    try {
        const ControllerInfo info = session.connectTo(slot.result.target);
        slot.result.homeId = HomeIdText(info.homeId);
        RequireBackupRestore(info.supported);
        OperationHooks hooks;
        hooks.log = log;
        hooks.retries = [retries = options.retries] { return retries; };
        const BackupSource source = SourceOf(info, slot.result.target);
        // The folder's leftovers went once, before the first gateway.
        const QString path = BackupToFolder(link, hooks, options.dir, slot.result.homeId, source, false);
        folder.written(path);
        slot.result.file = path;
        // What the summary says of the backup is what its record says, read back.
        const RecordCheck check = CheckRecord(path);
        if (check.state != RecordState::Matches || !check.record)
            throw Error(QStringLiteral("%1: %2 %3").arg(path, RecordMismatchMessage(), check.detail), ErrorKind::File);
        slot.result.size = check.record->memorySize;
        slot.result.sha256 = check.record->sha256;
        if (options.keep > 0) {
            const RetentionOutcome outcome =
                folder.prune(path, slot.result.homeId, ControllerKey(source.controller, source.address), options.keep,
                             {}, [&slot] {
                                 QMutexLocker lock(&slot.mutex);
                                 return slot.stopped;
                             });
            slot.result.removed = outcome.removed;
            slot.result.kept = outcome.kept;
        }
        if (options.retention) {
            for (const QString &removed : slot.result.removed)
                options.retention(QStringLiteral("removed ") + removed);
            for (const auto &[kept, why] : slot.result.kept)
                options.retention(QStringLiteral("kept %1: %2").arg(kept, why));
        }
    } catch (const std::exception &e) {
        slot.result.error = OneLine(messageOf(e));
        slot.result.stopped = kindOf(e) == ErrorKind::Cancelled;
        if (slot.result.error.isEmpty())
            slot.result.error = QStringLiteral("failed");
    }
    {
        QMutexLocker lock(&slot.mutex);
        slot.link = nullptr;
    }
    session.close();
    slot.result.seconds = double(clock.elapsed()) / 1000;
    if (options.note)
        options.note(name + (slot.result.ok() ? QStringLiteral(": written ") + slot.result.file
                                              : QStringLiteral(": failed: ") + slot.result.error));
}

} // namespace

QList<FleetResult> BackupFleet(const QList<Target> &targets, const FleetOptions &options, const Cancellation &stop)
{
    std::vector<std::unique_ptr<Slot>> workers;
    for (const Target &target : targets) {
        workers.push_back(std::make_unique<Slot>());
        workers.back()->result.target = target;
    }

    auto stopAll = [&workers] {
        for (const auto &slot : workers)
            slot->stop();
    };
    const QMetaObject::Connection onStop = QObject::connect(&stop, &Cancellation::cancelled, stopAll);
    if (stop.isCancelled())
        stopAll();

    // A worker's end frees its place for the next in the queue: a gateway
    // that does not answer holds one place until its time-outs end, never more.
    const int jobs = std::clamp(options.jobs, 1, FleetOptions::MaxJobs);
    std::vector<std::unique_ptr<QThread>> threads(workers.size());
    // The folder is cleaned of leftovers and listed once for the whole run.
    RemoveBackupLeftovers(options.dir);
    FleetFolder folder(options.dir);
    QObject ends; // receives the workers' ends on this thread
    size_t next = 0;
    int running = 0;
    std::function<void()> startMore = [&] {
        for (; running < jobs && next < workers.size(); ++next, ++running) {
            Slot *slot = workers[next].get();
            threads[next].reset(QThread::create([slot, &options, &folder] { backupOne(*slot, options, folder); }));
            QObject::connect(threads[next].get(), &QThread::finished, &ends, [&] {
                --running;
                startMore();
            });
            threads[next]->start();
        }
    };
    startMore();
    // The main thread keeps its event loop running meanwhile: a stop and the workers' ends arrive through it.
    Wait wait;
    wait.until([&] { return next == workers.size() && running == 0; }, -1);
    QObject::disconnect(onStop);
    for (const auto &thread : threads)
        thread->wait();

    QList<FleetResult> results;
    for (const auto &slot : workers)
        results << slot->result;
    return results;
}

QStringList FleetSummary(const QList<FleetResult> &results)
{
    const QString gatewayCaption = QStringLiteral("Gateway");
    int width = int(gatewayCaption.size());
    for (const FleetResult &r : results)
        width = std::max(width, int(Printable(r.target.display()).size()));
    auto row = [width](const QString &gateway, const QString &homeId, const QString &result) {
        return QStringLiteral("%1  %2  %3").arg(gateway, -width).arg(homeId, -8).arg(result);
    };
    QStringList lines{row(gatewayCaption, QStringLiteral("Home ID"), QStringLiteral("Result"))};
    for (const FleetResult &r : results) {
        lines << row(Printable(r.target.display()), r.homeId.isEmpty() ? UnknownField : r.homeId,
                     r.ok() ? r.file : QStringLiteral("failed: ") + Printable(r.error));
    }
    return lines;
}

QJsonArray FleetJson(const QList<FleetResult> &results)
{
    auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    QJsonArray array;
    for (const FleetResult &r : results) {
        const bool written = !r.sha256.isEmpty();
        QJsonObject o{
            {QStringLiteral("address"), r.target.display()},
            {QStringLiteral("homeId"), orNull(r.homeId)},
            {QStringLiteral("file"), orNull(r.file)},
            {QStringLiteral("size"), written ? QJsonValue(r.size) : QJsonValue()},
            {QStringLiteral("sha256"), written ? QJsonValue(QString::fromLatin1(r.sha256.toHex())) : QJsonValue()},
            // Milliseconds are as fine as a gateway's time is worth.
            {QStringLiteral("seconds"), qRound64(r.seconds * 1000) / 1000.0},
            {QStringLiteral("status"), r.ok() ? QStringLiteral("ok") : r.stopped ? QStringLiteral("stopped")
                                                                                 : QStringLiteral("failed")},
        };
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
        array.append(o);
    }
    return array;
}

} // namespace brennholt::cli
