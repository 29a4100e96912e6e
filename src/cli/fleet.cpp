#include "fleet.h"

#include "failure.h"
#include "output.h"

#include "maintenance/backupfile.h"
#include "maintenance/memory.h"

#include <QDateTime>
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

void backupOne(Slot &slot, const FleetOptions &options)
{
    const QString name = slot.result.target.display();
    LogSink log = [](const QString &) {};
    if (options.log)
        log = [name, sink = options.log](const QString &line) { sink(name + QStringLiteral(": ") + line); };
    Link link(options.timing, log);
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
        const QString path = FleetBackupPath(options.dir, slot.result.homeId, QDateTime::currentDateTime());
        OperationHooks hooks;
        hooks.log = log;
        hooks.retries = [retries = options.retries] { return retries; };
        BackupToFile(link, hooks, path, false, SourceOf(info, slot.result.target));
        slot.result.file = path;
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
    if (options.note)
        options.note(name + (slot.result.ok() ? QStringLiteral(": written ") + slot.result.file
                                              : QStringLiteral(": failed: ") + slot.result.error));
}

} // namespace

QList<FleetResult> BackupFleet(const QList<Target> &targets, const FleetOptions &options, const Cancellation &stop)
{
    std::vector<std::unique_ptr<Slot>> workers;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const Target &target : targets) {
        workers.push_back(std::make_unique<Slot>());
        Slot *slot = workers.back().get();
        slot->result.target = target;
        threads.emplace_back(QThread::create([slot, options] { backupOne(*slot, options); }));
    }

    auto stopAll = [&workers] {
        for (const auto &slot : workers)
            slot->stop();
    };
    const QMetaObject::Connection onStop = QObject::connect(&stop, &Cancellation::cancelled, stopAll);
    if (stop.isCancelled())
        stopAll();

    // The main thread keeps its event loop running meanwhile: a stop arrives through it.
    Wait wait;
    for (const auto &thread : threads) {
        wait.wakeOn(thread.get(), &QThread::finished);
        thread->start();
    }
    wait.until([&threads] {
        return std::all_of(threads.begin(), threads.end(), [](const auto &t) { return t->isFinished(); });
    }, -1);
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

} // namespace brennholt::cli
