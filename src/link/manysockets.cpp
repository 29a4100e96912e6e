#include "manysockets.h"

#include <QAbstractEventDispatcher>

#ifdef Q_OS_LINUX
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace brennholt {

#ifdef Q_OS_LINUX

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Level-triggered epoll, as poll() is: a socket stays ready until it is read.
// Qt's order within a pass: posted events, then (after the sleep) the timers
// that are due, then the sockets that are ready.
class ManySocketsDispatcher final : public QAbstractEventDispatcher {
public:
    ManySocketsDispatcher()
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = m_wake;
        m_wakeWatched = m_epoll >= 0 && m_wake >= 0 && epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &event) == 0;
    }

    ~ManySocketsDispatcher() override
    {
        ::close(m_wake);
        ::close(m_epoll);
    }

    bool usable() const { return m_wakeWatched; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        m_interrupt.store(false);
        emit awake();
        QCoreApplication::sendPostedEvents();

        const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents);
        const bool timers = !flags.testFlag(QEventLoop::X11ExcludeTimers);
        if (wait)
            emit aboutToBlock();
        if (m_interrupt.load())
            return false;
        int timeoutMs = 0;
        if (wait && !m_woken.load()) {
            timeoutMs = -1;
            if (timers && !m_due.empty()) {
                // Rounded up: a timer never goes off early.
                const qint64 left = m_due.begin()->first - nowNs();
                timeoutMs = left <= 0 ? 0 : int(std::min<qint64>((left + 999'999) / 1'000'000, 1 << 30));
            }
        }
        epoll_event events[256];
        int n = 0;
        if (m_polled.empty())
            n = epoll_wait(m_epoll, events, 256, timeoutMs);
        else
            n = pollWithFallbacks(events, timeoutMs);
        if (n < 0)
            n = 0; // EINTR: a pass with nothing
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake) {
                quint64 count;
                while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
                }
                m_woken.store(false);
                continue;
            }
            const auto watch = m_watches.find(fd);
            if (watch == m_watches.end())
                continue;
            take(watch->second, events[i].events);
        }

        int handled = timers ? activateTimers() : 0;
        if (flags.testFlag(QEventLoop::ExcludeSocketNotifiers)) {
            m_pending.clear(); // still ready: the next pass that takes them finds them again
            return handled > 0;
        }
        while (!m_pending.empty()) {
            // A notifier that goes away meanwhile leaves the list (unregisterSocketNotifier).
            QSocketNotifier *notifier = m_pending.front();
            m_pending.erase(m_pending.begin());
            QEvent event(QEvent::SockAct);
            QCoreApplication::sendEvent(notifier, &event);
            ++handled;
        }
        return handled > 0;
    }

    void registerSocketNotifier(QSocketNotifier *notifier) override
    {
        const int fd = int(notifier->socket());
        const bool existed = m_watches.count(fd) > 0;
        Watch &watch = m_watches[fd];
        slot(watch, notifier->type()) = notifier;
        update(fd, watch, existed);
    }

    void unregisterSocketNotifier(QSocketNotifier *notifier) override
    {
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), notifier), m_pending.end());
        const int fd = int(notifier->socket());
        const auto found = m_watches.find(fd);
        if (found == m_watches.end())
            return;
        QSocketNotifier *&held = slot(found->second, notifier->type());
        if (held == notifier)
            held = nullptr;
        update(fd, found->second, true);
    }

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override
    {
        unregisterTimer(timerId);
        Timer timer{interval, timerType, object, nowNs() + interval * 1'000'000, {}, false};
        timer.place = m_due.emplace(timer.dueNs, timerId);
        m_timers.emplace(timerId, timer);
    }

    bool unregisterTimer(int timerId) override
    {
        const auto found = m_timers.find(timerId);
        if (found == m_timers.end())
            return false;
        m_due.erase(found->second.place);
        m_timers.erase(found);
        return true;
    }

    bool unregisterTimers(QObject *object) override
    {
        bool any = false;
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->second.object == object) {
                m_due.erase(it->second.place);
                it = m_timers.erase(it);
                any = true;
            } else {
                ++it;
            }
        }
        return any;
    }

    QList<TimerInfo> registeredTimers(QObject *object) const override
    {
        QList<TimerInfo> list;
        for (const auto &[id, timer] : m_timers) {
            if (timer.object == object)
                list.append(TimerInfo(id, int(timer.interval), timer.type));
        }
        return list;
    }

    int remainingTime(int timerId) override
    {
        const auto found = m_timers.find(timerId);
        if (found == m_timers.end())
            return -1;
        const qint64 left = found->second.dueNs - nowNs();
        return left <= 0 ? 0 : int((left + 999'999) / 1'000'000);
    }

    void wakeUp() override
    {
        // One write until the loop has read it: a wake-up is a system call.
        if (m_woken.exchange(true))
            return;
        const quint64 one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void interrupt() override
    {
        m_interrupt.store(true);
        wakeUp();
    }

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
    };
    struct Timer {
        qint64 interval; // ms
        Qt::TimerType type;
        QObject *object;
        qint64 dueNs;
        std::multimap<qint64, int>::iterator place;
        bool firing; // its event is being delivered: a nested pass does not deliver it again
    };

    static QSocketNotifier *&slot(Watch &watch, QSocketNotifier::Type type)
    {
        switch (type) {
        case QSocketNotifier::Read:
            return watch.read;
        case QSocketNotifier::Write:
            return watch.write;
        case QSocketNotifier::Exception:
            return watch.exception;
        }
        return watch.exception;
    }

    void take(const Watch &watch, quint32 ready)
    {
        const bool broken = ready & (EPOLLERR | EPOLLHUP);
        if (watch.read && (broken || (ready & EPOLLIN)))
            m_pending.push_back(watch.read);
        if (watch.write && (broken || (ready & EPOLLOUT)))
            m_pending.push_back(watch.write);
        if (watch.exception && (ready & EPOLLPRI))
            m_pending.push_back(watch.exception);
    }

    void update(int fd, const Watch &watch, bool existed)
    {
        epoll_event event{};
        event.data.fd = fd;
        event.events = (watch.read ? EPOLLIN : 0u) | (watch.write ? EPOLLOUT : 0u) | (watch.exception ? EPOLLPRI : 0u);
        if (event.events == 0) {
            // Gone from the set already when its descriptor was closed.
            if (existed && m_polled.erase(fd) == 0)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &event);
            m_watches.erase(fd);
            return;
        }
        int done = epoll_ctl(m_epoll, existed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
        if (done != 0 && errno == ENOENT) // the descriptor was closed and its number taken again
            done = epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        else if (done != 0 && errno == EEXIST) // still in the set from a closed descriptor's duplicate
            done = epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        if (done == 0) {
            m_polled.erase(fd);
            return;
        }
        // What epoll cannot watch is asked with poll() at every pass, as Qt's
        // own dispatcher asks every socket: a regular file (EPERM, always
        // ready), and whatever else the kernel refuses (no memory, the limit
        // of watches, a descriptor that is not open), so that no socket
        // silently stops being watched.
        const int error = errno;
        if (error != EPERM && m_polled.count(fd) == 0)
            qWarning("QSocketNotifier: epoll cannot watch socket %d (%s); it is polled instead", fd, strerror(error));
        m_polled.insert(fd);
    }

    // One sleep over the epoll set and the descriptors it cannot watch; the
    // latter's readiness goes straight to the pending notifiers. Returns the
    // epoll events, as epoll_wait does.
    int pollWithFallbacks(epoll_event *events, int timeoutMs)
    {
        std::vector<pollfd> fds;
        fds.reserve(m_polled.size() + 1);
        fds.push_back({m_epoll, POLLIN, 0});
        for (const int fd : m_polled) {
            const Watch &watch = m_watches[fd];
            const short wanted = short((watch.read ? POLLIN : 0) | (watch.write ? POLLOUT : 0) | (watch.exception ? POLLPRI : 0));
            fds.push_back({fd, wanted, 0});
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) <= 0)
            return -1;
        std::vector<QSocketNotifier *> invalid;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            const short ready = fds[i].revents;
            if (ready == 0)
                continue;
            const Watch &watch = m_watches[fds[i].fd];
            if (ready & POLLNVAL) {
                for (QSocketNotifier *notifier : {watch.read, watch.write, watch.exception}) {
                    if (notifier)
                        invalid.push_back(notifier);
                }
                continue;
            }
            quint32 events = 0;
            for (const auto &[polled, epolled] : {std::pair<short, quint32>{POLLIN, EPOLLIN},
                                                  {POLLOUT, EPOLLOUT},
                                                  {POLLPRI, EPOLLPRI},
                                                  {POLLERR, EPOLLERR},
                                                  {POLLHUP, EPOLLHUP}})
                if (ready & polled)
                    events |= epolled;
            take(watch, events);
        }
        // As Qt's own dispatcher does with a descriptor that is not open.
        for (QSocketNotifier *notifier : invalid) {
            static const char *const types[] = {"Read", "Write", "Exception"};
            qWarning("QSocketNotifier: Invalid socket %d with type %s, disabling...", int(notifier->socket()),
                     types[int(notifier->type())]);
            notifier->setEnabled(false);
        }
        return (fds[0].revents & POLLIN) ? epoll_wait(m_epoll, events, 256, 0) : 0;
    }

    // What is due now goes off once, earliest first; a repeating timer is
    // due again an interval later, or an interval from now if that is past.
    int activateTimers()
    {
        const qint64 now = nowNs();
        std::vector<int> due;
        for (auto it = m_due.begin(); it != m_due.end() && it->first <= now; ++it)
            due.push_back(it->second);
        int fired = 0;
        for (const int id : due) {
            auto found = m_timers.find(id);
            // Gone, going off already, or killed by an earlier handler and its
            // number taken again by a timer that is not due yet.
            if (found == m_timers.end() || found->second.firing || found->second.dueNs > now)
                continue;
            Timer &timer = found->second;
            m_due.erase(timer.place);
            timer.dueNs += timer.interval * 1'000'000;
            if (timer.dueNs <= now)
                timer.dueNs = now + timer.interval * 1'000'000;
            timer.place = m_due.emplace(timer.dueNs, id);
            timer.firing = true;
            QTimerEvent event(id);
            QCoreApplication::sendEvent(timer.object, &event);
            ++fired;
            found = m_timers.find(id);
            if (found != m_timers.end())
                found->second.firing = false;
        }
        return fired;
    }

    int m_epoll = -1;
    int m_wake = -1;
    bool m_wakeWatched = false;
    std::atomic<bool> m_woken{false};
    std::atomic<bool> m_interrupt{false};
    std::unordered_map<int, Watch> m_watches;
    std::set<int> m_polled; // watched by poll() at each pass: epoll refused them
    std::vector<QSocketNotifier *> m_pending;
    std::unordered_map<int, Timer> m_timers;
    std::multimap<qint64, int> m_due;
};

} // namespace

QAbstractEventDispatcher *MakeManySocketsDispatcher()
{
    auto *dispatcher = new ManySocketsDispatcher;
    if (dispatcher->usable())
        return dispatcher;
    delete dispatcher;
    return nullptr;
}

#else

QAbstractEventDispatcher *MakeManySocketsDispatcher()
{
    return nullptr;
}

#endif

} // namespace brennholt
