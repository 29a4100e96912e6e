// brennholt-cli backup --all against 32 simulated gateways at once (one
// simulator process serving them all), each with 64 KiB of memory and paced
// at 115200 baud, compared with one gateway alone: the gateways are backed up
// side by side, so 32 should take little longer than 1. Also the command
// line's CPU time per exchange, what bounds how many gateways one machine
// backs up in a night.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

constexpr int Gateways = 32;
constexpr double Target = 1.3;
constexpr double CpuTargetMs = 0.05;
// One backup of 65535 bytes: open, 1639 reads of at most 40 bytes, close; the
// connect sequence's seven queries besides.
constexpr int ExchangesPerGateway = 2 + (65535 + 39) / 40 + 7;

// One brennholt-sim process serving n gateways; returns their TCP ports, none on failure.
QList<quint16> startSim(QProcess &sim, int n)
{
    sim.start(QStringLiteral(SIM_EXECUTABLE),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--gateways"), QString::number(n),
               QStringLiteral("--pacing"), QStringLiteral("115200"), QStringLiteral("--set"),
               QStringLiteral("nvm-size=65535"), QStringLiteral("--set"), QStringLiteral("home-id=C0FFEE00")});
    QList<quint16> ports;
    if (!sim.waitForStarted())
        return ports;
    while (ports.size() < n && sim.waitForReadyRead(10000)) {
        while (sim.canReadLine()) {
            const QString line = QString::fromUtf8(sim.readLine()).trimmed();
            if (line.startsWith(QLatin1String("tcp: ")))
                ports << quint16(line.section(QLatin1Char(':'), -1).toUInt());
        }
    }
    return ports.size() == n ? ports : QList<quint16>();
}

// CPU seconds of the finished children so far: the sims still run, so the CLI's alone.
double childCpuSeconds()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#else
    return 0;
#endif
}

struct Run {
    double seconds = -1;
    double cpuSeconds = 0; // the command line's
};

// backup --all of the first n gateways, all at once.
Run backupAll(const QList<quint16> &ports, int n)
{
    const double cpuBefore = childCpuSeconds();
    QTemporaryDir dir;
    QStringList args{QStringLiteral("backup"), QStringLiteral("--all"), dir.path(), QStringLiteral("--wait"),
                     QStringLiteral("0"), QStringLiteral("--jobs"), QString::number(n), QStringLiteral("--quiet")};
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("--lan") << QStringLiteral("127.0.0.1:%1").arg(ports[i]);
    QProcess cli;
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_EXECUTABLE), args);
    Run run;
    if (!cli.waitForFinished(600000) || cli.exitCode() != 0) {
        std::fprintf(stderr, "backup --all failed: %s\n", cli.readAllStandardError().constData());
        return run;
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = childCpuSeconds() - cpuBefore;
    std::printf("%2d gateway(s): %6.2f s, brennholt-cli used %.2f s of CPU, %.4f ms an exchange\n", n, run.seconds,
                run.cpuSeconds, run.cpuSeconds * 1000 / (double(n) * ExchangesPerGateway));
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QProcess sim;
    const QList<quint16> ports = startSim(sim, Gateways);
    if (ports.isEmpty()) {
        std::fprintf(stderr, "the simulator did not start its %d gateways\n", Gateways);
        return 1;
    }

    const Run one = backupAll(ports, 1);
    const Run all = backupAll(ports, Gateways);
    const double cliCpu = childCpuSeconds();
    sim.terminate();
    sim.waitForFinished();
    // What the simulator's pacing costs sets a floor on few cores.
    std::printf("the simulator used %.2f s of CPU in all\n", childCpuSeconds() - cliCpu);
    if (one.seconds <= 0 || all.seconds <= 0)
        return 1;
    const double ratio = all.seconds / one.seconds;
    const double cpuMs = all.cpuSeconds * 1000 / (double(Gateways) * ExchangesPerGateway);
    std::printf("backup --all, 64 KiB each at 115200 baud: 1 gateway %.2f s, %d gateways %.2f s, ratio %.2f "
                "(target at most %.1f; %d cores)\n",
                one.seconds, Gateways, all.seconds, ratio, Target, QThread::idealThreadCount());
    std::printf("brennholt-cli's CPU an exchange with %d gateways: %.4f ms (target at most %.2f ms)\n", Gateways, cpuMs,
                CpuTargetMs);
    return ratio <= Target && cpuMs <= CpuTargetMs ? 0 : 1;
}
