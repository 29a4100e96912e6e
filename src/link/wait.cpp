#include "wait.h"

#include <QAbstractEventDispatcher>
#include <QBasicTimer>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>
#include <algorithm>

namespace brennholt {

namespace {

// File work at once (RunBlocking), over all threads.
constexpr int BlockingThreads = 8;

thread_local const Wait *t_innermost = nullptr;

// The thread's one connection to its dispatcher's "about to sleep", and the hooks armed for it.
struct SleepHooks {
    QAbstractEventDispatcher *dispatcher = nullptr;
    QMetaObject::Connection connection;
    std::vector<SleepHook *> armed;
    std::vector<SleepHook *> *running = nullptr; // the ones a pass is running, while it runs them
};
// Made on first use and let go with the dispatcher and the last armed hook,
// not by a destructor of the thread's storage: MinGW's runtime frees that
// storage before such destructors run as a thread ends, and the fault that
// follows leaves a lock of its threads library held, so that the process
// never ends.
thread_local SleepHooks *t_sleepHooks = nullptr;

SleepHooks &sleepHooks()
{
    if (!t_sleepHooks)
        t_sleepHooks = new SleepHooks;
    return *t_sleepHooks;
}

void releaseSleepHooksIfUnused()
{
    if (t_sleepHooks && !t_sleepHooks->dispatcher && t_sleepHooks->armed.empty() && !t_sleepHooks->running) {
        delete t_sleepHooks;
        t_sleepHooks = nullptr;
    }
}

void connectSleepHooks()
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher || (t_sleepHooks && dispatcher == t_sleepHooks->dispatcher))
        return;
    SleepHooks &h = sleepHooks();
    QObject::disconnect(h.connection);
    h.dispatcher = dispatcher;
    h.connection = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, &RunBeforeSleep);
    // A thread deletes its dispatcher as it finishes, on itself.
    QObject::connect(dispatcher, &QObject::destroyed, [dispatcher] {
        if (!t_sleepHooks || t_sleepHooks->dispatcher != dispatcher)
            return;
        t_sleepHooks->dispatcher = nullptr;
        releaseSleepHooksIfUnused();
    });
}

} // namespace

void RunBeforeSleep()
{
    if (t_sleepHooks) {
        // What the work arms meanwhile waits for the next sleep.
        std::vector<SleepHook *> now;
        now.swap(t_sleepHooks->armed);
        std::vector<SleepHook *> *const outer = std::exchange(t_sleepHooks->running, &now);
        const auto restore = qScopeGuard([outer] {
            t_sleepHooks->running = outer;
            releaseSleepHooksIfUnused();
        });
        for (std::size_t i = 0; i < now.size(); ++i) {
            SleepHook *const hook = now[i];
            if (!hook)
                continue;
            hook->m_armed = false;
            hook->m_work();
        }
    }
    // Only the innermost wait asks, or an outer one that is done would keep
    // waking an inner one that is not.
    if (t_innermost && t_innermost->settledBeforeSleep() && t_sleepHooks && t_sleepHooks->dispatcher)
        t_sleepHooks->dispatcher->interrupt();
}

SleepHook::SleepHook(std::function<void()> work) : m_work(std::move(work))
{
    connectSleepHooks();
}

SleepHook::~SleepHook()
{
    if (!m_armed || !t_sleepHooks)
        return;
    // Armed: listed for the next pass, or in the one that runs now (a hole there).
    auto &armed = t_sleepHooks->armed;
    armed.erase(std::remove(armed.begin(), armed.end(), this), armed.end());
    if (t_sleepHooks->running)
        std::replace(t_sleepHooks->running->begin(), t_sleepHooks->running->end(), this, static_cast<SleepHook *>(nullptr));
    releaseSleepHooksIfUnused();
}

void SleepHook::arm()
{
    if (m_armed)
        return;
    m_armed = true;
    sleepHooks().armed.push_back(this);
}

void Cancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

Wait::Wait(const Cancellation *cancel, bool holdUserInput) : m_cancel(cancel), m_holdUserInput(holdUserInput)
{
    if (m_cancel) {
        wakeOn(m_cancel, &Cancellation::cancelled);
        m_wakeSources = 0; // the stop ends a wait; it does not settle one
    }
}

bool Wait::settledBeforeSleep() const
{
    return m_done && ((m_cancel && m_cancel->isCancelled()) || (*m_done && (*m_done)()));
}

bool Wait::Waker::event(QEvent *event)
{
    if (event->type() != QEvent::Timer)
        return QObject::event(event);
    wake();
    return true;
}

WaitResult Wait::until(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
    // Only its firing counts: the event, to the waker that ignores it, ends
    // the pass that sleeps past the deadline. A bare timer: an exchange
    // waits once, and a QTimer object for each wait costs more than the rest.
    QBasicTimer timer;
    QDeadlineTimer mayHaveFired; // expired: not armed yet
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    // As an event loop runs: a pass handles what is there, or sleeps until
    // something comes, and returns. Leaving needs no wake-up, as leaving a
    // QEventLoop would (one system call each time).
    QEventLoop::ProcessEventsFlags flags = QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec;
    if (m_holdUserInput)
        flags |= QEventLoop::ExcludeUserInputEvents;
    // On a fiber the loop is another's: it resumes this one when woken.
    Fiber *const fiber = Fiber::current();
    if (fiber && deadline.isForever() && (done ? m_wakeSources == 0 : !m_cancel)) {
        static const char message[] = "Wait: on a fiber, a wait without a deadline must name what wakes it";
        qCritical("%s", message);
        throw FiberMisuse(message);
    }
    Fiber *const outerFiber = std::exchange(m_waker.fiber, fiber);
    // Some dispatchers deliver posted events and then sleep in the same pass:
    // what those events settled must end the pass before it sleeps.
    connectSleepHooks();
    const Wait *const outer = fiber ? t_innermost : std::exchange(t_innermost, this);
    const std::function<bool()> *const outerDone = std::exchange(m_done, &done);
    const auto restore = qScopeGuard([&] {
        if (!fiber)
            t_innermost = outer;
        m_done = outerDone;
        m_waker.fiber = outerFiber;
    });
    for (;;) {
        if (m_cancel && m_cancel->isCancelled())
            return WaitResult::Cancelled;
        if (done && done())
            return WaitResult::Done;
        if (deadline.hasExpired())
            return WaitResult::TimedOut;
        // Armed once; again only once it may have fired, a little early
        // (it counts whole milliseconds) or not, for what is left.
        if (!deadline.isForever() && mayHaveFired.hasExpired()) {
            const int ms = int(std::max<qint64>(deadline.remainingTime(), 0));
            timer.start(ms, Qt::PreciseTimer, &m_waker);
            mayHaveFired = QDeadlineTimer(std::max(ms - 1, 0), Qt::PreciseTimer);
        }
        if (fiber)
            Fiber::suspend();
        else
            dispatcher->processEvents(flags);
    }
}

namespace {

// The threads file work runs on. It mostly waits for the disk (a sync), so
// many at once cost no CPU, and the file system writes syncs that come
// together in one go. The global pool has one thread a core: on two cores,
// the syncs of a few hundred backups that end together went two at a time.
QThreadPool &blockingPool()
{
    // Never destroyed: a thread of it may still be winding down at exit.
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(BlockingThreads);
        return p;
    }();
    return *pool;
}

} // namespace

void RunBlocking(const std::function<void()> &work)
{
    if (!Fiber::current()) {
        work();
        return;
    }
    WakeSignal finished;
    std::atomic<bool> done{false};
    std::mutex posting; // held while the wake-up is posted to finished
    std::exception_ptr failure;
    blockingPool().start([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(posting);
        done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&finished, &WakeSignal::fire, Qt::QueuedConnection);
    });
    Wait().wakeOn(&finished, &WakeSignal::fired).until([&done] { return done.load(std::memory_order_acquire); }, -1);
    // Not across the wait: only until the other thread has let go of finished.
    { const std::lock_guard<std::mutex> lock(posting); }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace brennholt
