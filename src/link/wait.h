#pragma once

#include "fiber.h"

#include <QEventLoop>
#include <QObject>
#include <functional>

class QAbstractEventDispatcher;

namespace brennholt {

// Ends every running and later wait of whoever shares it: the program is
// closing, or a front end stops an operation.
class Cancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isCancelled() const { return m_cancelled; }
    void cancel();

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

enum class WaitResult { Done, TimedOut, Cancelled };

// What the thread's dispatcher calls just before it sleeps (see SleepHook).
void RunBeforeSleep();

// The one way the program waits on its own thread: runs the event loop until
// done() holds, the deadline passes or the cancellation fires. done() is asked
// first and after every pass of the loop, which ends once it has handled what
// came; wakeOn() names the signals that may change it. On a fiber, the wait
// gives the thread back to the loop that runs the fiber instead, and done() is
// asked again when one of those signals comes, the deadline passes or the
// cancellation fires: there, wakeOn() must name every signal that may change it.
// With holdUserInput, clicks and keys wait until the wait is over (the window
// still repaints).
//
// The rules of a wait that may run on a fiber (fiber.h says why):
// - never inside a catch handler: keep the failure, leave the handler, wait;
// - never with a lock held;
// - always with what wakes it: a wait with done() and no deadline needs a
//   wakeOn() signal besides the cancellation, a pause with no deadline needs
//   the cancellation. On a fiber, until() refuses one that has neither
//   (FiberMisuse): nothing would ever resume it.
class Wait {
public:
    explicit Wait(const Cancellation *cancel = nullptr, bool holdUserInput = false);

    template <typename Sender, typename Signal>
    Wait &wakeOn(const Sender *sender, Signal signal)
    {
        // Emitted on this thread, the signal comes while a pass handles an
        // event, and that pass ends anyway; emitted on another, it arrives
        // here as an event of its own. Nothing wakes the loop on purpose:
        // every wake-up is a system call, and an exchange waits often. A
        // wait on a fiber is resumed only when one of them comes.
        QObject::connect(sender, signal, &m_waker, [w = &m_waker] { w->wake(); });
        ++m_wakeSources;
        return *this;
    }

    // timeoutMs below 0: no deadline.
    WaitResult until(const std::function<bool()> &done, int timeoutMs);
    // A pause that only a cancellation cuts short.
    WaitResult pause(int ms) { return until({}, ms); }

private:
    friend void RunBeforeSleep();
    // Whether the pass about to sleep must end instead.
    bool settledBeforeSleep() const;

    // Receives the wake-up signals and the deadline on the waiting thread;
    // on a fiber, it resumes the fiber.
    class Waker : public QObject {
    public:
        void wake()
        {
            if (fiber)
                fiber->wake();
        }
        bool event(QEvent *event) override;
        Fiber *fiber = nullptr; // while a wait on a fiber runs
    };
    Waker m_waker;
    const Cancellation *m_cancel;
    int m_wakeSources = 0; // wakeOn() signals, the cancellation's left out
    bool m_holdUserInput;
    const std::function<bool()> *m_done = nullptr; // while until() runs
};

// A signal to wake a wait on: for a wait whose wake-up comes from a callback
// or from another thread (QMetaObject::invokeMethod(&signal, &WakeSignal::fire)).
class WakeSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire() { emit fired(); }

signals:
    void fired();
};

// Runs work to its end and returns what it returns, or throws what it threw.
// On a fiber, work runs on another thread while the fiber waits for it, so
// that file work (a sync, a folder's records) does not hold the thread the
// other fibers share, and so that locks taken inside it are never held across
// a wait. Elsewhere it runs here. Work must not touch objects of the calling
// thread that are not safe to share; nothing stops it once begun.
void RunBlocking(const std::function<void()> &work);

// Work to be done when this thread's event loop is next about to sleep,
// whoever runs the loop: arm() asks for it once, and only armed hooks cost
// anything then, however many live on the thread (a thread may serve
// thousands of links, and it sleeps often). The thread's one hook on its
// dispatcher runs, in this order:
//   1. the work of every hook armed since the last sleep, in the order they
//      were armed: what must go out before the thread sleeps (the link's
//      held-back ACKs: the controller sends its next frame only after them);
//   2. the innermost Wait's check: what was handled in this pass may have
//      settled it, and it must end the pass rather than sleep.
// A hook is disarmed before its work runs, so the work may arm it again for
// the sleep after; one that goes away while armed never runs.
class SleepHook {
public:
    explicit SleepHook(std::function<void()> work);
    ~SleepHook();
    SleepHook(const SleepHook &) = delete;
    SleepHook &operator=(const SleepHook &) = delete;

    void arm();
    bool isArmed() const { return m_armed; }

private:
    friend void RunBeforeSleep();
    std::function<void()> m_work;
    bool m_armed = false;
};

} // namespace brennholt
