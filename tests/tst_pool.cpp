#include "controller.h"
#include "controller/session.h"
#include "link/error.h"
#include "link/link.h"
#include "link/pool.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "link/readfile.h"
#include "simrig.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>
#include <mutex>
#include <set>

using namespace brennholt;
using namespace testsupport;

class TestPool : public QObject {
    Q_OBJECT
private slots:
    void fewThreadsServeManyGateways();
    void stopEndsEveryJob();
    void failuresAtOnceKeepTheirOwnGateway();
};

// Five simulated gateways backed up by five jobs on two threads: each
// job's waits give its thread to the others, so all five run at once.
void TestPool::fewThreadsServeManyGateways()
{
    if (!Fiber::available())
        QSKIP("no fibers on this platform: a thread a job");
    constexpr int Gateways = 5;
    std::vector<std::unique_ptr<sim::Controller>> sims;
    std::vector<PoolJob> jobs;
    std::vector<QByteArray> read(Gateways);
    std::vector<QString> errors(Gateways);
    std::mutex mutex;
    std::set<QThread *> threads;
    int running = 0;
    int mostAtOnce = 0;
    std::size_t deepest = 0;
    QTemporaryDir folder;
    for (int i = 0; i < Gateways; ++i) {
        sims.push_back(std::make_unique<sim::Controller>(memoryProfile(2048 + 64 * i)));
        QVERIFY(sims.back()->listenTcp(QHostAddress::LocalHost));
        const Target target = Target::lan(QStringLiteral("127.0.0.1"), sims.back()->tcpPort());
        jobs.push_back([&, i, target](const PoolStop &) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                threads.insert(QThread::currentThread());
                mostAtOnce = std::max(mostAtOnce, ++running);
            }
            try {
                Link link(Timing::fast(), {});
                Session session(link, {});
                session.setPolicy(RetryPolicy::bounded(5));
                const ControllerInfo info = session.connectTo(target);
                OperationHooks hooks;
                hooks.retries = [] { return 5; };
                // A fleet gateway's whole job, as deep as it goes: the backup, its record, its check.
                const QString path = BackupToFolder(link, hooks, folder.path(), HomeIdText(info.homeId), SourceOf(info, target));
                if (CheckRecord(path).state == RecordState::Matches)
                    read[size_t(i)] = ReadRegularFile(path, MaxImageSize).bytes;
                session.close();
            } catch (const std::exception &e) {
                errors[size_t(i)] = messageOf(e);
            }
            const std::lock_guard<std::mutex> lock(mutex);
            --running;
            deepest = std::max(deepest, Fiber::current()->stackUsed());
        });
    }
    PoolOptions options;
    options.threads = 2;
    options.inFlight = Gateways;
    Cancellation stop;
    // The simulators answer on this thread, whose loop runs while the pool works.
    RunPool(jobs, options, stop);
    for (int i = 0; i < Gateways; ++i) {
        QVERIFY2(errors[size_t(i)].isEmpty(), qPrintable(errors[size_t(i)]));
        QCOMPARE(read[size_t(i)], sims[size_t(i)]->nvm());
    }
    QCOMPARE(int(threads.size()), 2);
    QVERIFY(!threads.count(QThread::currentThread()));
    QCOMPARE(mostAtOnce, Gateways);
    // A gateway's connect and backup leave most of its stack free (fiber.h says how much they take).
    qInfo("deepest stack of a job: %zu KiB of %zu", deepest / 1024, PoolOptions().stackBytes / 1024);
    QVERIFY(deepest > 0);
    QVERIFY(deepest < PoolOptions().stackBytes / 2);
}

// A stop while five jobs wait on gateways that never answer ends every
// wait at once, and the two jobs still queued start already stopped.
void TestPool::stopEndsEveryJob()
{
    constexpr int InFlight = 5;
    constexpr int Jobs = 7;
    QTcpServer silent; // accepts, and says nothing
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QObject main;
    Cancellation stop;
    int waiting = 0;
    std::vector<QString> outcome(Jobs);
    Timing timing = Timing::fast();
    timing.waitTimeoutMs = 600000; // only the stop can end these waits
    std::vector<PoolJob> jobs;
    for (int i = 0; i < Jobs; ++i) {
        jobs.push_back([&, i](const PoolStop &jobStop) {
            if (jobStop.requested()) {
                outcome[size_t(i)] = QStringLiteral("stopped before it started");
                return;
            }
            Link link(timing, {});
            QObject::connect(&jobStop.cancellation(), &Cancellation::cancelled, &link, &Link::shutDown);
            try {
                link.open(Target::lan(QStringLiteral("127.0.0.1"), silent.serverPort()));
                link.SendRequest(0x07);
                QMetaObject::invokeMethod(&main, [&] {
                    if (++waiting == InFlight)
                        stop.cancel();
                });
                link.WaitForPacket(0x07, false);
                outcome[size_t(i)] = QStringLiteral("answered");
            } catch (const std::exception &e) {
                outcome[size_t(i)] = kindOf(e) == ErrorKind::Cancelled ? QStringLiteral("cancelled") : messageOf(e);
            }
        });
    }
    PoolOptions options;
    options.threads = 2;
    options.inFlight = InFlight;
    RunPool(jobs, options, stop);
    QCOMPARE(waiting, InFlight);
    for (int i = 0; i < Jobs; ++i)
        QCOMPARE(outcome[size_t(i)], i < InFlight ? QStringLiteral("cancelled") : QStringLiteral("stopped before it started"));
}

// 64 gateways whose identity query fails, all at once, on two threads: each
// job's retries pause while the others fail and pause too, and each job
// ends with its own gateway's error.
void TestPool::failuresAtOnceKeepTheirOwnGateway()
{
    constexpr int Gateways = 64;
    std::vector<std::unique_ptr<sim::Controller>> sims;
    std::vector<PoolJob> jobs;
    std::vector<QString> errors(Gateways);
    std::vector<QString> expected(Gateways);
    Timing timing = Timing::fast();
    timing.retryPauseMs = 20;
    for (int i = 0; i < Gateways; ++i) {
        sims.push_back(std::make_unique<sim::Controller>(memoryProfile(2048)));
        sims.back()->addFailure(sim::Failure::parse(QStringLiteral("wrong-length:func=0x20")));
        QVERIFY(sims.back()->listenTcp(QHostAddress::LocalHost));
        const Target target = Target::lan(QStringLiteral("127.0.0.1"), sims.back()->tcpPort());
        expected[size_t(i)] = target.display() + QStringLiteral(": Unexpected ReadHomeID response");
        jobs.push_back([&, i, target](const PoolStop &) {
            try {
                Link link(timing, {});
                Session session(link, {});
                session.setPolicy(RetryPolicy::bounded(3));
                link.open(target);
                session.runStep([&] {
                    try {
                        ReadHomeID(link);
                    } catch (const std::exception &e) {
                        throw Error(target.display() + QStringLiteral(": ") + messageOf(e));
                    }
                });
                errors[size_t(i)] = QStringLiteral("no failure");
            } catch (const std::exception &e) {
                errors[size_t(i)] = messageOf(e);
            }
        });
    }
    PoolOptions options;
    options.threads = 2;
    options.inFlight = Gateways;
    Cancellation stop;
    RunPool(jobs, options, stop);
    for (int i = 0; i < Gateways; ++i)
        QCOMPARE(errors[size_t(i)], expected[size_t(i)]);
}

QTEST_GUILESS_MAIN(TestPool)
#include "tst_pool.moc"
