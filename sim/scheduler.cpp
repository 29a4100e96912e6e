#include "scheduler.h"

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#endif

namespace brennholt::sim {

// ---- DueHeap ---------------------------------------------------------------

DueHeap::Slot DueHeap::add()
{
    if (!m_free.empty()) {
        const Slot slot = m_free.back();
        m_free.pop_back();
        return slot;
    }
    m_slots.emplace_back();
    return Slot(m_slots.size() - 1);
}

void DueHeap::remove(Slot slot)
{
    disarm(slot);
    m_free.push_back(slot);
}

bool DueHeap::earlier(Slot a, Slot b) const
{
    const Entry &x = m_slots[size_t(a)];
    const Entry &y = m_slots[size_t(b)];
    return x.due != y.due ? x.due < y.due : x.order < y.order;
}

void DueHeap::put(int place, Slot slot)
{
    m_heap[size_t(place)] = slot;
    m_slots[size_t(slot)].place = place;
}

void DueHeap::siftUp(int place)
{
    const Slot slot = m_heap[size_t(place)];
    while (place > 0) {
        const int parent = (place - 1) / 2;
        if (!earlier(slot, m_heap[size_t(parent)]))
            break;
        put(place, m_heap[size_t(parent)]);
        place = parent;
    }
    put(place, slot);
}

void DueHeap::siftDown(int place)
{
    const int size = int(m_heap.size());
    const Slot slot = m_heap[size_t(place)];
    for (;;) {
        int child = 2 * place + 1;
        if (child >= size)
            break;
        if (child + 1 < size && earlier(m_heap[size_t(child + 1)], m_heap[size_t(child)]))
            ++child;
        if (!earlier(m_heap[size_t(child)], slot))
            break;
        put(place, m_heap[size_t(child)]);
        place = child;
    }
    put(place, slot);
}

void DueHeap::unlink(Slot slot)
{
    const int place = m_slots[size_t(slot)].place;
    m_slots[size_t(slot)].place = -1;
    const Slot last = m_heap.back();
    m_heap.pop_back();
    if (last == slot)
        return;
    // The last one fills the gap and moves whichever way it belongs.
    put(place, last);
    siftDown(place);
    siftUp(m_slots[size_t(last)].place);
}

void DueHeap::arm(Slot slot, qint64 dueNs)
{
    Entry &e = m_slots[size_t(slot)];
    e.due = dueNs;
    // Armed again, it goes behind the others due at the same time.
    e.order = ++m_order;
    if (e.place < 0) {
        m_heap.push_back(slot);
        e.place = int(m_heap.size() - 1);
        siftUp(e.place);
        return;
    }
    const int place = e.place;
    siftDown(place);
    siftUp(m_slots[size_t(slot)].place);
}

void DueHeap::disarm(Slot slot)
{
    if (isArmed(slot))
        unlink(slot);
}

DueHeap::Slot DueHeap::takeDue(qint64 nowNs, quint64 armedBefore)
{
    if (m_heap.empty() || earliestNs() > nowNs || m_slots[size_t(m_heap.front())].order >= armedBefore)
        return -1;
    const Slot slot = m_heap.front();
    unlink(slot);
    return slot;
}

// ---- Scheduler -------------------------------------------------------------

Scheduler::Scheduler(Source source)
{
#ifdef Q_OS_LINUX
    if (source == Source::Best)
        m_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { wake(); });
        return;
    }
#else
    Q_UNUSED(source);
#endif
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { wake(); });
}

Scheduler::~Scheduler()
{
    m_notifier.reset();
#ifdef Q_OS_LINUX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

std::shared_ptr<Scheduler> Scheduler::forThisThread()
{
    // Held by what uses it: gone with the last simulator object of the thread.
    static thread_local std::weak_ptr<Scheduler> current;
    std::shared_ptr<Scheduler> scheduler = current.lock();
    if (!scheduler) {
        scheduler = std::make_shared<Scheduler>();
        current = scheduler;
    }
    return scheduler;
}

qint64 Scheduler::now()
{
#ifdef Q_OS_LINUX
    // The timerfd's clock.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
#else
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
#endif
}

DueHeap::Slot Scheduler::add(std::function<void()> fire, QObject *context, bool once)
{
    const DueHeap::Slot slot = m_heap.add();
    if (size_t(slot) >= m_entries.size())
        m_entries.resize(size_t(slot) + 1);
    m_entries[size_t(slot)] = Entry{std::move(fire), context, once};
    return slot;
}

void Scheduler::remove(DueHeap::Slot slot)
{
    m_heap.remove(slot);
    m_entries[size_t(slot)] = Entry{};
}

void Scheduler::at(qint64 dueNs, QObject *context, std::function<void()> fire)
{
    Q_ASSERT(context);
    arm(add(std::move(fire), context, true), dueNs);
}

void Scheduler::arm(DueHeap::Slot slot, qint64 dueNs)
{
    m_heap.arm(slot, dueNs);
    // Only an earlier deadline needs the source; while a wake runs (Fired)
    // the wake sets it when done.
    if (dueNs < m_sourceNs)
        setSource();
}

void Scheduler::wake()
{
    ++m_wakes;
    // A callback may end the last user of this scheduler.
    const std::shared_ptr<Scheduler> keep = weak_from_this().lock();
    // The timerfd stays readable until setSource() sets it again: should a
    // callback run an event loop of its own, this wakes inside it too.
    m_sourceNs = Fired;
    if (m_timer)
        m_timer->start(0); // the same for the Qt timer
    // Only what is due now and was armed before: what comes due or is armed
    // meanwhile waits for the next pass of the event loop, behind the sockets
    // that are ready, as it would with a timer each. Taking it at once saves
    // wakes but holds back what the sockets bring when many gateways are busy.
    const qint64 nowNs = now();
    const quint64 mark = m_heap.mark();
    for (;;) {
        const DueHeap::Slot slot = m_heap.takeDue(nowNs, mark);
        if (slot < 0)
            break;
        Entry &entry = m_entries[size_t(slot)];
        if (entry.once) {
            const std::function<void()> fire = std::move(entry.fire);
            const bool gone = entry.context.isNull();
            remove(slot);
            if (!gone)
                fire();
        } else {
            // A copy: the callback may delete its alarm.
            const std::function<void()> fire = entry.fire;
            fire();
        }
    }
    setSource();
}

void Scheduler::setSource()
{
    if (m_heap.isEmpty()) {
        if (m_sourceNs == Idle)
            return;
        m_sourceNs = Idle;
#ifdef Q_OS_LINUX
        if (m_fd >= 0) {
            const itimerspec off{};
            ::timerfd_settime(m_fd, 0, &off, nullptr);
            return;
        }
#endif
        m_timer->stop();
        return;
    }
    const qint64 dueNs = m_heap.earliestNs();
    if (dueNs == m_sourceNs)
        return;
    m_sourceNs = dueNs;
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        // Setting it also takes back an expiry not yet read.
        itimerspec spec{};
        spec.it_value.tv_sec = time_t(dueNs / 1'000'000'000);
        spec.it_value.tv_nsec = long(dueNs % 1'000'000'000);
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0)
            spec.it_value.tv_nsec = 1; // zero would disarm it; long past, it goes off at once
        ::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &spec, nullptr);
        return;
    }
#endif
    // Qt timers count whole milliseconds: sleep the whole ones, then look
    // again without sleeping for the rest, so that a paced frame does not
    // leave up to a millisecond late. Only where there is no timerfd.
    const qint64 waitNs = dueNs - now();
    m_timer->start(int(qBound<qint64>(0, waitNs / 1'000'000, qint64(std::numeric_limits<int>::max()))));
}

// ---- Alarm -----------------------------------------------------------------

Alarm::Alarm(std::function<void()> fire) : Alarm(Scheduler::forThisThread(), std::move(fire))
{
}

Alarm::Alarm(std::shared_ptr<Scheduler> scheduler, std::function<void()> fire) : m_scheduler(std::move(scheduler))
{
    m_slot = m_scheduler->add(std::move(fire), nullptr, false);
}

Alarm::~Alarm()
{
    m_scheduler->remove(m_slot);
}

} // namespace brennholt::sim
