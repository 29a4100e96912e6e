#include "pool.h"

#include "manysockets.h"

#include <QThread>
#include <algorithm>

namespace brennholt {

namespace {

// One thread of the pool and the jobs on it; lives on that thread.
class Worker : public QObject {
public:
    Worker(const std::atomic<bool> &requested, std::size_t stackBytes)
        : m_stop(m_cancel, requested), m_stackBytes(stackBytes)
    {
    }

    // The thread's body: runs the jobs' fibers whenever they are woken, and
    // the event loop between, until finish() with no job left.
    void run()
    {
        Wait wait;
        for (;;) {
            runReady();
            if (m_finishing && m_entries.empty())
                return;
            wait.until([this] { return !m_ready.empty() || (m_finishing && m_entries.empty()); }, -1);
        }
    }

    // On this thread. ended is called here once the job is over.
    void start(const PoolJob *job, std::function<void()> ended)
    {
        if (!Fiber::available()) {
            // A thread of its own: the job's waits run this thread's loop.
            try {
                (*job)(m_stop);
            } catch (...) {
            }
            ended();
            return;
        }
        // Its fiber is made when it first runs: of the many started at once
        // the first is under way before the last one's stack is there.
        auto entry = std::make_unique<Entry>();
        Entry *e = entry.get();
        e->job = job;
        e->ended = std::move(ended);
        m_entries.push_back(std::move(entry));
        ready(e);
    }

    void stopAll() { m_cancel.cancel(); }
    void finish() { m_finishing = true; }

private:
    struct Entry {
        const PoolJob *job = nullptr;
        std::unique_ptr<Fiber> fiber;
        std::function<void()> ended;
        bool pending = false; // in m_ready
    };

    void ready(Entry *e)
    {
        if (e->pending)
            return;
        e->pending = true;
        m_ready.push_back(e);
    }

    // Each fiber woken so far runs until it waits again; those it wakes in
    // turn run after the loop's next pass.
    void runReady()
    {
        std::vector<Entry *> now;
        now.swap(m_ready);
        for (Entry *e : now) {
            e->pending = false;
            if (!e->fiber) {
                const PoolJob *job = e->job;
                e->fiber = std::make_unique<Fiber>([this, job] { (*job)(m_stop); }, [this, e] { ready(e); }, m_stackBytes);
            }
            e->fiber->resume();
            if (!e->fiber->finished())
                continue;
            const std::function<void()> ended = std::move(e->ended);
            m_ready.erase(std::remove(m_ready.begin(), m_ready.end(), e), m_ready.end());
            m_entries.erase(std::find_if(m_entries.begin(), m_entries.end(),
                                         [e](const std::unique_ptr<Entry> &x) { return x.get() == e; }));
            ended();
        }
    }

    Cancellation m_cancel{this};
    PoolStop m_stop;
    std::size_t m_stackBytes;
    std::vector<std::unique_ptr<Entry>> m_entries;
    std::vector<Entry *> m_ready;
    bool m_finishing = false;
};

struct Place {
    std::unique_ptr<QThread> thread;
    std::unique_ptr<Worker> worker;
    int running = 0;
};

} // namespace

void RunPool(const std::vector<PoolJob> &jobs, const PoolOptions &options, const Cancellation &stop)
{
    if (jobs.empty())
        return;
    const int inFlight = std::clamp(options.inFlight, 1, int(std::min<size_t>(jobs.size(), 1 << 20)));
    int threads = options.threads > 0
                      ? options.threads
                      : std::min(QThread::idealThreadCount(), (inFlight + PoolOptions::JobsAThread - 1) / PoolOptions::JobsAThread);
    if (!Fiber::available())
        threads = inFlight;
    threads = std::clamp(threads, 1, inFlight);

    std::atomic<bool> requested{false};
    std::vector<Place> places(static_cast<size_t>(threads));
    for (Place &place : places) {
        place.worker = std::make_unique<Worker>(requested, options.stackBytes);
        Worker *worker = place.worker.get();
        place.thread.reset(QThread::create([worker] { worker->run(); }));
        // Many sockets a thread: a wake-up should cost what is ready, not what is there.
        if (QAbstractEventDispatcher *dispatcher = MakeManySocketsDispatcher())
            place.thread->setEventDispatcher(dispatcher);
        worker->moveToThread(place.thread.get());
        place.thread->start();
    }

    QObject ends; // receives the jobs' ends on this thread
    auto stopAll = [&] {
        requested = true;
        for (Place &place : places) {
            Worker *worker = place.worker.get();
            QMetaObject::invokeMethod(worker, [worker] { worker->stopAll(); }, Qt::QueuedConnection);
        }
    };
    const QMetaObject::Connection onStop = QObject::connect(&stop, &Cancellation::cancelled, &ends, stopAll);
    if (stop.isCancelled())
        stopAll();

    size_t next = 0;
    int running = 0;
    size_t ended = 0;
    std::function<void()> startMore = [&] {
        for (; running < inFlight && next < jobs.size(); ++next, ++running) {
            Place *place = &*std::min_element(places.begin(), places.end(),
                                              [](const Place &a, const Place &b) { return a.running < b.running; });
            ++place->running;
            const PoolJob *job = &jobs[next];
            Worker *worker = place->worker.get();
            auto jobEnded = [&, place] {
                QMetaObject::invokeMethod(
                    &ends,
                    [&, place] {
                        --place->running;
                        --running;
                        ++ended;
                        startMore();
                    },
                    Qt::QueuedConnection);
            };
            QMetaObject::invokeMethod(worker, [worker, job, jobEnded] { worker->start(job, jobEnded); },
                                      Qt::QueuedConnection);
        }
    };
    startMore();
    Wait wait;
    wait.until([&] { return ended == jobs.size(); }, -1);
    QObject::disconnect(onStop);

    for (Place &place : places) {
        Worker *worker = place.worker.get();
        QMetaObject::invokeMethod(worker, [worker] { worker->finish(); }, Qt::QueuedConnection);
    }
    for (Place &place : places)
        place.thread->wait();
}

void PrepareThreadEnds()
{
#ifdef Q_OS_WIN
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

} // namespace brennholt
