#pragma once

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

// The one way the program waits on its own thread: runs the event loop until
// done() holds, the deadline passes or the cancellation fires. done() is asked
// first and after every pass of the loop, which ends once it has handled what
// came; wakeOn() names the signals that may change it.
// With holdUserInput, clicks and keys wait until the wait is over (the window
// still repaints).
class Wait {
public:
    explicit Wait(const Cancellation *cancel = nullptr, bool holdUserInput = false);

    template <typename Sender, typename Signal>
    Wait &wakeOn(const Sender *sender, Signal signal)
    {
        // Emitted on this thread, the signal comes while a pass handles an
        // event, and that pass ends anyway; emitted on another, it arrives
        // here as an event of its own. Nothing wakes the loop on purpose:
        // every wake-up is a system call, and an exchange waits often.
        QObject::connect(sender, signal, &m_waker, [] {});
        return *this;
    }

    // timeoutMs below 0: no deadline.
    WaitResult until(const std::function<bool()> &done, int timeoutMs);
    // A pause that only a cancellation cuts short.
    WaitResult pause(int ms) { return until({}, ms); }

private:
    QObject m_waker; // receives the wake-up signals on the waiting thread
    const Cancellation *m_cancel;
    bool m_holdUserInput;
    // Asked before the dispatcher sleeps; made once, as the wait itself, and
    // gone with m_waker.
    QAbstractEventDispatcher *m_dispatcher = nullptr;
    QMetaObject::Connection m_beforeSleep;
    const std::function<bool()> *m_done = nullptr; // while until() runs
};

} // namespace brennholt
