#include "link/fiber.h"
#include "link/wait.h"

#include <QProcess>
#include <QThread>
#include <QtTest>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

using namespace brennholt;

class TestFiber : public QObject {
    Q_OBJECT
private slots:
    void exceptionsStayWithTheirFiber_data();
    void exceptionsStayWithTheirFiber();
    void aWaitWithNothingToWakeItIsRefused_data();
    void aWaitWithNothingToWakeItIsRefused();
    void destroyingASuspendedFiberFailsLoudly();
    void blockingWorkRunsElsewhereAndKeepsItsFailure();
    void aTrimmedStackKeepsWhatLivesAndGrowsAgain();
};

namespace {

// Fibers resumed in turn, A B A B ..., until all have ended.
void resumeInTurns(const std::vector<std::unique_ptr<Fiber>> &fibers)
{
    for (bool any = true; any;) {
        any = false;
        for (const auto &fiber : fibers) {
            if (fiber->finished())
                continue;
            fiber->resume();
            any = true;
        }
    }
}

// Takes bytes of stack below this frame, each page written, and hands back
// whether the page that was written first (the callers' side) still reads
// back once the rest is written.
[[gnu::noinline]] bool goDeep(std::size_t bytes)
{
    auto *const area = static_cast<volatile unsigned char *>(__builtin_alloca(bytes));
    for (std::size_t i = bytes; i-- > 0;)
        area[i] = static_cast<unsigned char>(i * 7);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        if (area[i] != static_cast<unsigned char>(i * 7))
            return false;
    }
    return true;
}

} // namespace

// Two fibers on one thread each fail, then suspend while the other fails
// too: a suspension inside the handler is refused, one after it keeps each
// fiber's own exception.
void TestFiber::exceptionsStayWithTheirFiber_data()
{
    QTest::addColumn<bool>("inHandler");
    QTest::newRow("suspended inside the handler: refused") << true;
    QTest::newRow("suspended after the handler") << false;
}

void TestFiber::exceptionsStayWithTheirFiber()
{
    QFETCH(bool, inHandler);
    const QStringList names{QStringLiteral("A"), QStringLiteral("B")};
    QStringList outcome(names.size());
    std::vector<std::unique_ptr<Fiber>> fibers;
    for (int i = 0; i < names.size(); ++i) {
        const std::string own = names.at(i).toStdString();
        QString &out = outcome[i];
        fibers.push_back(std::make_unique<Fiber>(
            [own, inHandler, &out] {
                std::exception_ptr kept;
                try {
                    throw std::runtime_error(own);
                } catch (const std::exception &) {
                    kept = std::current_exception();
                    if (inHandler) {
                        try {
                            Fiber::suspend();
                            out = QStringLiteral("suspended");
                        } catch (const FiberMisuse &) {
                            out = QStringLiteral("refused");
                        }
                        return;
                    }
                }
                Fiber::suspend();
                // Whatever the other fiber caught meanwhile is not this one's.
                if (std::current_exception()) {
                    out = QStringLiteral("another's exception is current");
                    return;
                }
                try {
                    std::rethrow_exception(kept);
                } catch (const std::exception &e) {
                    out = QString::fromStdString(e.what());
                }
            },
            std::function<void()>()));
    }
    resumeInTurns(fibers);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(outcome.at(i), inHandler ? QStringLiteral("refused") : names.at(i));
}

// On a fiber a wait is resumed only by what it names: without a deadline it
// must name a signal (besides the stop) that may settle it, and a pause the
// stop that ends it.
void TestFiber::aWaitWithNothingToWakeItIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("refused");
    QTest::newRow("done(), no deadline, nothing named") << "until" << true;
    QTest::newRow("done(), no deadline, only the stop") << "until-stop" << true;
    QTest::newRow("pause without deadline or stop") << "pause" << true;
    QTest::newRow("done(), no deadline, a signal named") << "until-signal" << false;
    QTest::newRow("done(), a deadline") << "until-deadline" << false;
    QTest::newRow("pause without deadline, the stop") << "pause-stop" << false;
}

void TestFiber::aWaitWithNothingToWakeItIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(bool, refused);
    Cancellation stop;
    WakeSignal signal;
    QString outcome;
    Fiber fiber(
        [&] {
            try {
                WaitResult result = WaitResult::TimedOut;
                if (kind == QLatin1String("until"))
                    result = Wait().until([] { return false; }, -1);
                else if (kind == QLatin1String("until-stop"))
                    result = Wait(&stop).until([] { return false; }, -1);
                else if (kind == QLatin1String("pause"))
                    result = Wait().pause(-1);
                else if (kind == QLatin1String("until-signal"))
                    result = Wait().wakeOn(&signal, &WakeSignal::fired).until([&] { return stop.isCancelled(); }, -1);
                else if (kind == QLatin1String("until-deadline"))
                    result = Wait().until([] { return false; }, 1);
                else
                    result = Wait(&stop).pause(-1);
                outcome = result == WaitResult::TimedOut ? QStringLiteral("timed out") : QStringLiteral("ended");
            } catch (const FiberMisuse &) {
                outcome = QStringLiteral("refused");
            }
        },
        {});
    fiber.resume();
    // What wakes the waits that are not refused: the signal after the stop, or the deadline.
    stop.cancel();
    signal.fire();
    QDeadlineTimer deadline(10000);
    while (!fiber.finished() && !deadline.hasExpired()) {
        QThread::msleep(2);
        fiber.resume();
    }
    QVERIFY(fiber.finished());
    if (refused)
        QCOMPARE(outcome, QStringLiteral("refused"));
    else
        QVERIFY2(outcome != QLatin1String("refused"), qPrintable(kind));
}

// A fiber destroyed while its body is suspended would leave live frames on
// a stack that is unmapped: the program stops, saying why (in a child
// process of this test).
void TestFiber::destroyingASuspendedFiberFailsLoudly()
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--destroy-suspended-fiber")});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    QVERIFY2(child.readAll().contains("destroyed while suspended"), "no message");
}

// File work on a fiber runs on another thread; its failure comes back to
// the fiber as it was thrown.
void TestFiber::blockingWorkRunsElsewhereAndKeepsItsFailure()
{
    QThread *ranOn = nullptr;
    QString failure;
    Fiber fiber(
        [&] {
            RunBlocking([&] { ranOn = QThread::currentThread(); });
            try {
                RunBlocking([] { throw std::runtime_error("disk full"); });
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        },
        {});
    fiber.resume();
    QDeadlineTimer deadline(30000);
    while (!fiber.finished() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        fiber.resume();
    }
    QVERIFY(fiber.finished());
    QVERIFY(ranOn && ranOn != QThread::currentThread());
    QCOMPARE(failure, QStringLiteral("disk full"));
    // Off any fiber it runs where it is called.
    RunBlocking([&] { ranOn = QThread::currentThread(); });
    QCOMPARE(ranOn, QThread::currentThread());
}

// A fiber that went deep and came back gives the pages below its live
// frames back, keeps what those frames hold, and goes as deep again.
void TestFiber::aTrimmedStackKeepsWhatLivesAndGrowsAgain()
{
#ifndef Q_OS_LINUX
    QSKIP("the system keeps a fiber's stack as it grows");
#else
    constexpr std::size_t Deep = 96 * 1024;
    std::size_t deep = 0;
    std::size_t trimmed = 0;
    std::size_t again = 0;
    bool intact = false;
    bool deepAgain = false;
    Fiber *self = nullptr;
    Fiber fiber(
        [&] {
            volatile unsigned char live[512];
            for (std::size_t i = 0; i < sizeof live; ++i)
                live[i] = static_cast<unsigned char>(i ^ 0x5A);
            goDeep(Deep);
            deep = self->stackUsed();
            Fiber::trimStack();
            trimmed = self->stackUsed();
            Fiber::suspend();
            intact = true;
            for (std::size_t i = 0; i < sizeof live; ++i)
                intact = intact && live[i] == static_cast<unsigned char>(i ^ 0x5A);
            deepAgain = goDeep(Deep);
            again = self->stackUsed();
        },
        {});
    self = &fiber;
    fiber.resume();
    fiber.resume();
    QVERIFY(fiber.finished());
    QVERIFY2(deep >= Deep, qPrintable(QString::number(deep)));
    QVERIFY2(trimmed < 32 * 1024, qPrintable(QString::number(trimmed)));
    QVERIFY(intact);
    QVERIFY(deepAgain);
    QVERIFY2(again >= Deep, qPrintable(QString::number(again)));
    // Off any fiber it does nothing.
    Fiber::trimStack();
#endif
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--destroy-suspended-fiber") == 0) {
        auto fiber = std::make_unique<Fiber>([] { Fiber::suspend(); }, [] {});
        fiber->resume();
        fiber.reset();
        return 0; // not reached
    }
    QCoreApplication app(argc, argv);
    TestFiber test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fiber.moc"
