#pragma once

#include <QObject>
#include <QPointer>
#include <QtGlobal>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace brennholt::sim {

// Due times in nanoseconds, earliest first; of equal ones, the one armed
// first. A slot knows its place in the heap, so arming it again or disarming
// it costs O(log n) and no search, however many are armed.
class DueHeap {
public:
    using Slot = int;

    Slot add();
    // Disarms the slot and frees it; add() may hand its number out again.
    void remove(Slot slot);
    // Arms the slot at dueNs, or moves it there if armed already.
    void arm(Slot slot, qint64 dueNs);
    void disarm(Slot slot);
    bool isArmed(Slot slot) const { return m_slots[size_t(slot)].place >= 0; }
    qint64 dueNs(Slot slot) const { return m_slots[size_t(slot)].due; }

    bool isEmpty() const { return m_heap.empty(); }
    // The earliest armed due time; not for an empty heap.
    qint64 earliestNs() const { return m_slots[size_t(m_heap.front())].due; }
    // Disarms and returns the earliest slot due at nowNs and armed before the
    // mark() given; -1 if none is.
    Slot takeDue(qint64 nowNs, quint64 armedBefore = std::numeric_limits<quint64>::max());
    // Counts the arms: what is armed after it is not taken under it.
    quint64 mark() const { return m_order + 1; }

private:
    struct Entry {
        qint64 due = 0;
        quint64 order = 0;
        int place = -1; // in m_heap; -1 while disarmed
    };
    bool earlier(Slot a, Slot b) const;
    void put(int place, Slot slot);
    void siftUp(int place);
    void siftDown(int place);
    void unlink(Slot slot);

    std::vector<Entry> m_slots;
    std::vector<Slot> m_free;
    std::vector<Slot> m_heap;
    quint64 m_order = 0;
};

// Every wait of the simulator on one thread: one heap of due times under one
// timer source, which sleeps until the earliest is due. On Linux that is a
// timerfd with absolute deadlines on the monotonic clock, precise to the
// microsecond, and nothing polls; elsewhere a precise Qt timer for the whole
// milliseconds, and the rest of the last one polled.
class Scheduler : public std::enable_shared_from_this<Scheduler> {
public:
    enum class Source { Best, QtTimer };

    explicit Scheduler(Source source = Source::Best);
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // The thread's scheduler, shared by everything of the simulator on it.
    static std::shared_ptr<Scheduler> forThisThread();
    // Nanoseconds on the monotonic clock the source sleeps on.
    static qint64 now();
    bool isPrecise() const { return m_fd >= 0; }
    // How often the source woke the scheduler.
    int wakes() const { return m_wakes; }

    // fire runs once at dueNs unless context (not null) is gone by then.
    void at(qint64 dueNs, QObject *context, std::function<void()> fire);

private:
    friend class Alarm;

    struct Entry {
        std::function<void()> fire;
        QPointer<QObject> context;
        bool once = false;
    };
    DueHeap::Slot add(std::function<void()> fire, QObject *context, bool once);
    void remove(DueHeap::Slot slot);
    void arm(DueHeap::Slot slot, qint64 dueNs);
    void disarm(DueHeap::Slot slot) { m_heap.disarm(slot); }
    void wake();
    void setSource();

    DueHeap m_heap;
    std::vector<Entry> m_entries; // by slot
    // When the source goes off: Idle when disarmed, Fired while its wake runs
    // (the wake sets it again when done).
    static constexpr qint64 Idle = std::numeric_limits<qint64>::max();
    static constexpr qint64 Fired = std::numeric_limits<qint64>::min();
    qint64 m_sourceNs = Idle;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_timer;
    int m_wakes = 0;
};

// A single-shot timer on the thread's scheduler, in nanoseconds of its clock.
class Alarm {
public:
    explicit Alarm(std::function<void()> fire);
    Alarm(std::shared_ptr<Scheduler> scheduler, std::function<void()> fire);
    ~Alarm();
    Alarm(const Alarm &) = delete;
    Alarm &operator=(const Alarm &) = delete;

    void startAt(qint64 dueNs) { m_scheduler->arm(m_slot, dueNs); }
    void startMs(int ms) { startAt(Scheduler::now() + qint64(ms) * 1'000'000); }
    void stop() { m_scheduler->disarm(m_slot); }
    bool isActive() const { return m_scheduler->m_heap.isArmed(m_slot); }
    qint64 dueNs() const { return m_scheduler->m_heap.dueNs(m_slot); }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    DueHeap::Slot m_slot;
};

} // namespace brennholt::sim
