#include "wait.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace brennholt {

void Cancellation::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    emit cancelled();
}

Wait::Wait(const Cancellation *cancel, bool holdUserInput) : m_cancel(cancel), m_holdUserInput(holdUserInput)
{
    if (m_cancel)
        QObject::connect(m_cancel, &Cancellation::cancelled, &m_loop, &QEventLoop::quit);
}

WaitResult Wait::until(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    const auto flags = m_holdUserInput ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
    for (;;) {
        if (m_cancel && m_cancel->isCancelled())
            return WaitResult::Cancelled;
        if (done && done())
            return WaitResult::Done;
        if (deadline.hasExpired())
            return WaitResult::TimedOut;
        if (!deadline.isForever())
            timer.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        m_loop.exec(flags);
    }
}

} // namespace brennholt
