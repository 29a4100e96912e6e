#include "link/manysockets.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QSocketNotifier>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

// The pool's dispatcher as its threads use it: each case runs on a thread of
// its own under it, records what happened, and is judged here.
class TestManySockets : public QObject {
    Q_OBJECT
private slots:
    void timersGoOffInOrderAndNeverEarly();
    void aKilledTimersNumberTakenAgainIsNotDue();
    void anotherThreadWakesAndStopsTheLoop();
    void aNotifierGoneMeanwhileIsNotDelivered();
    void aRegularFileIsAlwaysReady();
    void aDescriptorNotOpenIsDisabledAndSaid();
};

namespace {

void onDispatcherThread(const std::function<void()> &body)
{
    std::unique_ptr<QThread> thread(QThread::create(body));
    QAbstractEventDispatcher *dispatcher = brennholt::MakeManySocketsDispatcher();
    QVERIFY(dispatcher);
    thread->setEventDispatcher(dispatcher);
    thread->start();
    QVERIFY(thread->wait(60000));
}

struct Pair {
    int fd[2] = {-1, -1};
    Pair() { socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd); }
    ~Pair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

} // namespace

void TestManySockets::timersGoOffInOrderAndNeverEarly()
{
    // A timer's due time lies between the clock before its arming and after
    // it: a stall while one is armed (a loaded machine) moves it within that.
    struct Fired {
        qint64 earliest; // the clock before arming, plus the interval
        qint64 latest;   // the clock after arming, plus the interval
        qint64 at;
    };
    QList<Fired> fired; // in the order they went off
    int ticks = 0;
    onDispatcherThread([&] {
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        for (const int ms : {30, 10, 20}) {
            auto bounds = std::make_shared<std::pair<qint64, qint64>>(clock.elapsed() + ms, 0);
            QTimer::singleShot(ms, Qt::PreciseTimer, [&, bounds] {
                fired << Fired{bounds->first, bounds->second, clock.elapsed()};
                if (fired.size() == 3)
                    loop.quit();
            });
            bounds->second = clock.elapsed() + ms;
        }
        QTimer repeating;
        repeating.setInterval(2);
        QObject::connect(&repeating, &QTimer::timeout, [&] { ++ticks; });
        repeating.start();
        loop.exec();
    });
    QCOMPARE(fired.size(), 3);
    for (qsizetype i = 0; i < fired.size(); ++i) {
        QVERIFY2(fired[i].at >= fired[i].earliest, qPrintable(QStringLiteral("%1 ms early").arg(fired[i].earliest - fired[i].at)));
        // Out of order only where the later one was surely due before the earlier.
        if (i > 0)
            QVERIFY2(fired[i].latest >= fired[i - 1].earliest,
                     qPrintable(QStringLiteral("due by %1 ms, went off after one due at %2 ms at the earliest")
                                    .arg(fired[i].latest)
                                    .arg(fired[i - 1].earliest)));
    }
    QVERIFY(ticks >= 2); // it went off again after its first time
}

// A handler that kills a timer due in the same pass and starts another may
// hand the new one the old one's number: the new one waits its own interval.
void TestManySockets::aKilledTimersNumberTakenAgainIsNotDue()
{
    bool early = false;
    bool ended = false;
    onDispatcherThread([&] {
        QObject owner;
        QEventLoop loop;
        int second = -1;
        int later = -1;
        struct Timers : QObject {
            std::function<void(int)> fired;
            void timerEvent(QTimerEvent *event) override { fired(event->timerId()); }
        } timers;
        const int first = timers.startTimer(0);
        second = timers.startTimer(0);
        timers.fired = [&](int id) {
            if (id == first) {
                timers.killTimer(first);
                if (second != -1)
                    timers.killTimer(second);
                second = -1;
                later = timers.startTimer(60000);
            } else if (id == second) {
                timers.killTimer(second);
                second = -1;
            } else if (id == later) {
                early = true;
            }
        };
        QTimer::singleShot(50, &loop, [&] {
            ended = true;
            loop.quit();
        });
        loop.exec();
    });
    QVERIFY(ended);
    QVERIFY(!early);
}

void TestManySockets::anotherThreadWakesAndStopsTheLoop()
{
    QSemaphore blocking;
    bool quit = false;
    QObject *target = nullptr;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QObject here;
        target = &here;
        QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                         [&] {
                             if (blocking.available() == 0)
                                 blocking.release();
                         });
        QEventLoop loop;
        loop.exec(); // no timer, no socket: only a wake-up ends its sleep
        quit = true;
        target = nullptr;
    }));
    thread->setEventDispatcher(brennholt::MakeManySocketsDispatcher());
    thread->start();
    blocking.acquire();
    QSemaphore handled;
    QMetaObject::invokeMethod(target, [&] { handled.release(); });
    QVERIFY(handled.tryAcquire(1, 60000)); // a loop that sleeps through it fails here, not hangs
    thread->quit();
    QVERIFY(thread->wait(60000));
    QVERIFY(quit);
}

// Two ready sockets, each of whose handlers deletes the other's notifier:
// whichever goes first, the other is not delivered to a deleted object.
void TestManySockets::aNotifierGoneMeanwhileIsNotDelivered()
{
    int delivered = 0;
    onDispatcherThread([&] {
        Pair a, b;
        QSocketNotifier *first = new QSocketNotifier(a.fd[0], QSocketNotifier::Read);
        QSocketNotifier *second = new QSocketNotifier(b.fd[0], QSocketNotifier::Read);
        char byte;
        QObject::connect(first, &QSocketNotifier::activated, [&] {
            ::read(a.fd[0], &byte, 1);
            ++delivered;
            delete second;
            second = nullptr;
        });
        QObject::connect(second, &QSocketNotifier::activated, [&] {
            ::read(b.fd[0], &byte, 1);
            ++delivered;
            delete first;
            first = nullptr;
        });
        ::write(a.fd[1], "x", 1);
        ::write(b.fd[1], "x", 1);
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        delete first;
        delete second;
    });
    QCOMPARE(delivered, 1);
}

// epoll takes no regular file; poll() calls one ready, and so does this.
void TestManySockets::aRegularFileIsAlwaysReady()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    bool ready = false;
    onDispatcherThread([&] {
        QSocketNotifier notifier(file.handle(), QSocketNotifier::Read);
        QEventLoop loop;
        QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
            ready = true;
            loop.quit();
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    });
    QVERIFY(ready);
}

// A notifier on a descriptor that is not open (epoll refuses it): it is
// disabled with Qt's own warning, and the sockets beside it go on working.
void TestManySockets::aDescriptorNotOpenIsDisabledAndSaid()
{
    Pair pair;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("epoll cannot watch socket \\d+")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid socket \\d+ with type Read, disabling")));
    bool stillEnabled = true;
    bool otherRead = false;
    bool invalidActivated = false;
    onDispatcherThread([&] {
        // Taken and given back once the thread's dispatcher holds its own descriptors.
        const int closed = ::dup(pair.fd[0]);
        ::close(closed);
        QSocketNotifier invalid(closed, QSocketNotifier::Read);
        QSocketNotifier other(pair.fd[0], QSocketNotifier::Read);
        QEventLoop loop;
        QObject::connect(&other, &QSocketNotifier::activated, [&] {
            otherRead = true;
            if (!invalid.isEnabled())
                loop.quit();
        });
        QObject::connect(&invalid, &QSocketNotifier::activated, [&] {
            invalidActivated = true;
            loop.quit();
        });
        QTimer::singleShot(0, [&] { (void)::write(pair.fd[1], "x", 1); });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        stillEnabled = invalid.isEnabled();
    });
    QVERIFY(!invalidActivated);
    QVERIFY(!stillEnabled);
    QVERIFY(otherRead);
}

QTEST_GUILESS_MAIN(TestManySockets)
#include "tst_manysockets.moc"
