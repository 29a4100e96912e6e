#include "scheduler.h"

#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <QtTest>
#include <map>
#include <memory>
#include <random>
#include <tuple>

using namespace brennholt::sim;

namespace {

constexpr qint64 Ms = 1'000'000;

// Runs a script on a heap: "3@20" arms slot 3 at 20 (or moves it there),
// "-3" disarms it, "x3" removes it and adds a slot that is called 3 from then
// on, "m" marks the arms so far. Slots 0 to 9 exist from the start. Returns
// the names taken due at nowNs (and armed before the mark, if any), in order,
// then "|" and the names taken after that, however late.
QString takeOrder(const QString &script, qint64 nowNs)
{
    DueHeap heap;
    QHash<QString, DueHeap::Slot> slotOf;
    QHash<DueHeap::Slot, QString> names;
    auto name = [&](const QString &n, DueHeap::Slot slot) {
        slotOf[n] = slot;
        names[slot] = n;
    };
    for (int i = 0; i < 10; ++i)
        name(QString::number(i), heap.add());
    quint64 mark = std::numeric_limits<quint64>::max();
    for (const QString &op : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (op == QLatin1String("m")) {
            mark = heap.mark();
        } else if (op.startsWith(QLatin1Char('-'))) {
            heap.disarm(slotOf[op.mid(1)]);
        } else if (op.startsWith(QLatin1Char('x'))) {
            heap.remove(slotOf[op.mid(1)]);
            const DueHeap::Slot slot = heap.add();
            if (heap.isArmed(slot))
                return QStringLiteral("slot %1 came back armed").arg(slot);
            name(op.mid(1), slot);
        } else {
            heap.arm(slotOf[op.section(QLatin1Char('@'), 0, 0)], op.section(QLatin1Char('@'), 1).toLongLong());
        }
    }
    QStringList taken;
    for (DueHeap::Slot slot; (slot = heap.takeDue(nowNs, mark)) >= 0;)
        taken << names[slot];
    taken << QStringLiteral("|");
    for (DueHeap::Slot slot; (slot = heap.takeDue(std::numeric_limits<qint64>::max())) >= 0;)
        taken << names[slot];
    return taken.join(QLatin1Char(' '));
}

// An event loop that the alarms under test end, failing after a long while.
struct Loop {
    QEventLoop loop;
    bool run()
    {
        QTimer::singleShot(20000, &loop, [this] { loop.exit(1); });
        return loop.exec() == 0;
    }
    void done() { loop.exit(0); }
};

} // namespace

class TestSimScheduler : public QObject {
    Q_OBJECT

private slots:
    void heapOrder_data();
    void heapOrder();
    void heapAgainstReference();

    void sources_data();
    void alarmsFireInOrderNeverEarly_data() { sources_data(); }
    void alarmsFireInOrderNeverEarly();
    void callbacksChangeTheAlarms_data() { sources_data(); }
    void callbacksChangeTheAlarms();
    void callbackRunsAnEventLoop_data() { sources_data(); }
    void callbackRunsAnEventLoop();
    void armedInACallbackWaitsForTheNextWake_data() { sources_data(); }
    void armedInACallbackWaitsForTheNextWake();
    void dueTogetherIsOneWake();
    void lastAlarmEndsItsScheduler();
};

void TestSimScheduler::heapOrder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QString>("order");
    QTest::newRow("earliest first") << "0@30 1@10 2@20" << qint64(100) << "1 2 0 |";
    QTest::newRow("equal times in arming order") << "2@10 0@10 1@10" << qint64(100) << "2 0 1 |";
    QTest::newRow("re-armed at the same time goes behind") << "0@10 1@10 0@10" << qint64(100) << "1 0 |";
    QTest::newRow("re-armed later") << "0@10 1@20 2@30 0@40" << qint64(100) << "1 2 0 |";
    QTest::newRow("re-armed earlier") << "0@30 1@20 2@10 0@5" << qint64(100) << "0 2 1 |";
    QTest::newRow("not due yet") << "0@10 1@50 2@30 3@31" << qint64(30) << "0 2 | 3 1";
    QTest::newRow("nothing due") << "0@10" << qint64(9) << "| 0";
    QTest::newRow("disarmed") << "0@10 1@20 2@5 -0 -2" << qint64(100) << "1 |";
    QTest::newRow("disarmed twice or never armed") << "-0 0@10 -1 -1" << qint64(100) << "0 |";
    QTest::newRow("disarmed and armed again") << "0@10 1@20 -0 0@30" << qint64(100) << "1 0 |";
    QTest::newRow("removed comes back disarmed") << "0@10 1@20 x0" << qint64(100) << "1 |";
    QTest::newRow("removed and armed again") << "0@10 1@20 x0 0@15" << qint64(100) << "0 1 |";
    // The last leaf fills the gap of a middle one and must climb above its new siblings.
    QTest::newRow("gap filled from a deep leaf") << "0@93 1@30 2@76 3@14 4@41 5@4 6@3 -0" << qint64(4)
                                                 << "6 5 | 3 1 4 2";
    QTest::newRow("armed after the mark") << "0@10 m 1@20 2@5" << qint64(100) << "| 2 0 1";
    QTest::newRow("before the mark, then after it") << "0@10 1@20 m 2@15" << qint64(100) << "0 | 2 1";
    QTest::newRow("re-armed after the mark") << "0@5 1@10 m 0@7" << qint64(100) << "| 0 1";
    QTest::newRow("moved down past both children") << "0@1 1@2 2@3 3@4 4@5 5@6 6@7 0@100" << qint64(100)
                                                   << "1 2 3 4 5 6 0 |";
}

void TestSimScheduler::heapOrder()
{
    QFETCH(QString, script);
    QFETCH(qint64, now);
    QFETCH(QString, order);
    QCOMPARE(takeOrder(script, now), order);
}

// Long random runs of arming, disarming and taking, with few distinct times
// so that ties are common, against an ordered set.
void TestSimScheduler::heapAgainstReference()
{
    std::mt19937 random(7);
    DueHeap heap;
    constexpr int Slots = 40;
    QList<DueHeap::Slot> made;
    for (int i = 0; i < Slots; ++i)
        made << heap.add();
    std::map<std::tuple<qint64, quint64>, DueHeap::Slot> reference;
    QHash<DueHeap::Slot, std::tuple<qint64, quint64>> keyOf;
    quint64 order = 0;
    auto unref = [&](DueHeap::Slot slot) {
        if (keyOf.contains(slot))
            reference.erase(keyOf.take(slot));
    };
    for (int step = 0; step < 20000; ++step) {
        const DueHeap::Slot slot = made[int(random() % Slots)];
        switch (random() % 8) {
        case 0:
            heap.disarm(slot);
            unref(slot);
            break;
        case 1: {
            const qint64 now = qint64(random() % 64);
            DueHeap::Slot taken;
            while ((taken = heap.takeDue(now)) >= 0) {
                QVERIFY(!reference.empty());
                QCOMPARE(taken, reference.begin()->second);
                QVERIFY(std::get<0>(reference.begin()->first) <= now);
                unref(taken);
            }
            QVERIFY(reference.empty() || std::get<0>(reference.begin()->first) > now);
            break;
        }
        default: {
            const qint64 due = qint64(random() % 64);
            heap.arm(slot, due);
            unref(slot);
            keyOf[slot] = {due, ++order};
            reference[{due, order}] = slot;
        }
        }
        QCOMPARE(heap.isEmpty(), reference.empty());
        if (!reference.empty())
            QCOMPARE(heap.earliestNs(), std::get<0>(reference.begin()->first));
        QCOMPARE(heap.isArmed(slot), keyOf.contains(slot));
    }
}

void TestSimScheduler::sources_data()
{
    QTest::addColumn<bool>("precise");
    QTest::newRow("best") << true;
    QTest::newRow("Qt timer") << false;
}

namespace {

std::shared_ptr<Scheduler> makeScheduler(bool precise)
{
    return std::make_shared<Scheduler>(precise ? Scheduler::Source::Best : Scheduler::Source::QtTimer);
}

} // namespace

void TestSimScheduler::alarmsFireInOrderNeverEarly()
{
    QFETCH(bool, precise);
    const auto scheduler = makeScheduler(precise);
#ifdef Q_OS_LINUX
    QCOMPARE(scheduler->isPrecise(), precise);
#endif
    Loop loop;
    QStringList fired;
    std::vector<std::unique_ptr<Alarm>> alarms;
    QHash<QString, qint64> due;
    auto alarm = [&](const QString &name, bool last = false) {
        alarms.push_back(std::make_unique<Alarm>(scheduler, [&, name, last] {
            const qint64 now = Scheduler::now();
            fired << (now >= due[name] ? name : name + QStringLiteral(" early"));
            if (last)
                loop.done();
        }));
        return alarms.back().get();
    };
    auto startAt = [&](Alarm *a, const QString &name, qint64 dueNs) {
        due[name] = dueNs;
        a->startAt(dueNs);
    };
    const qint64 base = Scheduler::now();
    Alarm *a = alarm(QStringLiteral("a"), true);
    Alarm *b = alarm(QStringLiteral("b"));
    Alarm *c = alarm(QStringLiteral("c"));
    Alarm *d = alarm(QStringLiteral("d"));
    Alarm *e = alarm(QStringLiteral("e"));
    Alarm *f = alarm(QStringLiteral("f"));
    startAt(a, QStringLiteral("a"), base + 40 * Ms + 300'000);
    startAt(b, QStringLiteral("b"), base + 10 * Ms + 500'000);
    startAt(c, QStringLiteral("c"), base + 10 * Ms + 500'000);
    startAt(d, QStringLiteral("d"), base + 30 * Ms);
    startAt(d, QStringLiteral("d"), base + 5 * Ms); // moved before the others
    startAt(e, QStringLiteral("e"), base + 15 * Ms);
    e->stop();
    QVERIFY(!e->isActive());
    startAt(f, QStringLiteral("f"), base + 2 * Ms);
    startAt(f, QStringLiteral("f"), base + 20 * Ms); // moved behind them
    QVERIFY(f->isActive());
    QCOMPARE(f->dueNs(), base + 20 * Ms);
    // A one-off whose context is gone by then does not run; one whose context lives does.
    auto gone = std::make_unique<QObject>();
    QObject alive;
    scheduler->at(base + 12 * Ms, gone.get(), [&] { fired << QStringLiteral("gone"); });
    due[QStringLiteral("at")] = base + 25 * Ms;
    scheduler->at(base + 25 * Ms, &alive, [&] {
        fired << (Scheduler::now() >= due[QStringLiteral("at")] ? QStringLiteral("at") : QStringLiteral("at early"));
    });
    gone.reset();
    QVERIFY(loop.run());
    QCOMPARE(fired.join(QLatin1Char(' ')), QStringLiteral("d b c f at a"));
    QVERIFY(!a->isActive());
}

void TestSimScheduler::callbacksChangeTheAlarms()
{
    QFETCH(bool, precise);
    const auto scheduler = makeScheduler(precise);
    Loop loop;
    QStringList fired;
    int repeats = 0;
    std::unique_ptr<Alarm> victim;
    std::unique_ptr<Alarm> repeater;
    // Due together: the first deletes the second, which then never runs.
    Alarm killer(scheduler, [&] {
        fired << QStringLiteral("killer");
        victim.reset();
    });
    victim = std::make_unique<Alarm>(scheduler, [&] { fired << QStringLiteral("victim"); });
    Alarm closer(scheduler, [&] {
        fired << QStringLiteral("closer");
        // Armed from a callback for a time already past: it still runs.
        scheduler->at(Scheduler::now() - Ms, &loop.loop, [&] {
            fired << QStringLiteral("past");
            loop.done();
        });
    });
    // Re-armed from its own callback, and at last deletes itself.
    repeater = std::make_unique<Alarm>(scheduler, [&] {
        fired << QStringLiteral("repeat");
        if (++repeats < 3) {
            repeater->startMs(1);
        } else {
            closer.startMs(1);
            repeater.reset();
        }
    });
    const qint64 base = Scheduler::now();
    killer.startAt(base + 2 * Ms);
    victim->startAt(base + 2 * Ms);
    repeater->startAt(base + 3 * Ms);
    QVERIFY(loop.run());
    QCOMPARE(fired.join(QLatin1Char(' ')), QStringLiteral("killer repeat repeat repeat closer past"));
    QVERIFY(!victim && !repeater);
}

// A callback may wait in an event loop of its own (a sink that writes to a
// link in the same thread does): alarms still go off inside it.
void TestSimScheduler::callbackRunsAnEventLoop()
{
    QFETCH(bool, precise);
    const auto scheduler = makeScheduler(precise);
    Loop loop;
    QStringList fired;
    Alarm inner(scheduler, [&] { fired << QStringLiteral("inner"); });
    Alarm before(scheduler, [&] { fired << QStringLiteral("before"); });
    Alarm last(scheduler, [&] {
        fired << QStringLiteral("last");
        loop.done();
    });
    Alarm outer(scheduler, [&] {
        QEventLoop nested;
        Alarm end(scheduler, [&] { nested.quit(); });
        inner.startMs(2);
        end.startMs(5);
        QTimer::singleShot(20000, &nested, [&] { nested.exit(1); });
        fired << (nested.exec() == 0 ? QStringLiteral("outer") : QStringLiteral("outer stuck"));
        last.startMs(1);
    });
    const qint64 base = Scheduler::now();
    outer.startAt(base + 1 * Ms);
    // Due when outer runs, behind it: taken inside the nested loop.
    before.startAt(base + 1 * Ms);
    QVERIFY(loop.run());
    QCOMPARE(fired.join(QLatin1Char(' ')), QStringLiteral("before inner outer last"));
}

// An alarm armed from a callback for a time already past runs in the next
// pass of the event loop, as a timer would: one that keeps doing so does not
// hold the loop in one wake for ever.
void TestSimScheduler::armedInACallbackWaitsForTheNextWake()
{
    QFETCH(bool, precise);
    const auto scheduler = makeScheduler(precise);
    Loop loop;
    int runs = 0;
    Alarm alarm(scheduler, [&] {
        if (++runs < 4)
            alarm.startAt(Scheduler::now() - Ms);
        else
            loop.done();
    });
    alarm.startMs(1);
    QVERIFY(loop.run());
    QCOMPARE(runs, 4);
    if (scheduler->isPrecise())
        QCOMPARE(scheduler->wakes(), 4);
    else
        QVERIFY(scheduler->wakes() >= 4);
}

// The timerfd sleeps to the microsecond: alarms due together, between two
// milliseconds, are one wake, not a sleep and then a poll for the rest.
void TestSimScheduler::dueTogetherIsOneWake()
{
    const auto scheduler = makeScheduler(true);
    if (!scheduler->isPrecise())
        QSKIP("no timerfd here");
    Loop loop;
    int fired = 0;
    std::vector<std::unique_ptr<Alarm>> alarms;
    const qint64 due = Scheduler::now() + 3 * Ms + 600'000;
    for (int i = 0; i < 50; ++i) {
        alarms.push_back(std::make_unique<Alarm>(scheduler, [&] {
            if (++fired == 50)
                loop.done();
        }));
        alarms.back()->startAt(due);
    }
    QVERIFY(loop.run());
    QCOMPARE(scheduler->wakes(), 1);
}

// The thread's scheduler lives as long as what uses it, even when the last
// of them goes in one of its own callbacks; the next user gets a new one.
void TestSimScheduler::lastAlarmEndsItsScheduler()
{
    for (int round = 0; round < 2; ++round) {
        Loop loop;
        std::unique_ptr<Alarm> alarm;
        alarm = std::make_unique<Alarm>([&] {
            alarm.reset();
            loop.done();
        });
        const std::weak_ptr<Scheduler> scheduler = Scheduler::forThisThread();
        QVERIFY(!scheduler.expired());
        alarm->startMs(1);
        QVERIFY(loop.run());
        QVERIFY(scheduler.expired());
    }
}

QTEST_MAIN(TestSimScheduler)
#include "tst_sim_scheduler.moc"
