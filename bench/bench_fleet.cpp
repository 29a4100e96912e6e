// brennholt-cli backup --all against 8 simulated gateways at once, each with
// 64 KiB of memory and paced at 115200 baud, compared with one gateway alone:
// the gateways are backed up side by side, so 8 should take little longer than 1.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace {

constexpr int Gateways = 8;
constexpr double Target = 1.3;

// A brennholt-sim process; returns its TCP port, 0 on failure.
quint16 startSim(QProcess &sim, int index)
{
    sim.start(QStringLiteral(SIM_EXECUTABLE),
              {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--pacing"), QStringLiteral("115200"),
               QStringLiteral("--set"), QStringLiteral("nvm-size=65535"), QStringLiteral("--set"),
               QStringLiteral("home-id=C0FFEE%1").arg(index, 2, 10, QLatin1Char('0'))});
    if (!sim.waitForStarted())
        return 0;
    while (sim.waitForReadyRead(10000)) {
        while (sim.canReadLine()) {
            const QString line = QString::fromUtf8(sim.readLine()).trimmed();
            if (line.startsWith(QLatin1String("tcp: ")))
                return quint16(line.section(QLatin1Char(':'), -1).toUInt());
        }
    }
    return 0;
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

// Seconds for backup --all of the first n gateways.
double backupAll(const QList<quint16> &ports, int n)
{
    const double cpuBefore = childCpuSeconds();
    QTemporaryDir dir;
    QStringList args{QStringLiteral("backup"), QStringLiteral("--all"), dir.path(), QStringLiteral("--wait"),
                     QStringLiteral("0"), QStringLiteral("--quiet")};
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("--lan") << QStringLiteral("127.0.0.1:%1").arg(ports[i]);
    QProcess cli;
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_EXECUTABLE), args);
    if (!cli.waitForFinished(600000) || cli.exitCode() != 0) {
        std::fprintf(stderr, "backup --all failed: %s\n", cli.readAllStandardError().constData());
        return -1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("%d gateway(s): %.2f s, brennholt-cli used %.2f s of CPU\n", n, seconds, childCpuSeconds() - cpuBefore);
    return seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<std::unique_ptr<QProcess>> sims;
    QList<quint16> ports;
    for (int i = 0; i < Gateways; ++i) {
        sims.push_back(std::make_unique<QProcess>());
        const quint16 port = startSim(*sims.back(), i + 1);
        if (port == 0) {
            std::fprintf(stderr, "simulator %d did not start\n", i + 1);
            return 1;
        }
        ports << port;
    }

    const double one = backupAll(ports, 1);
    const double all = backupAll(ports, Gateways);
    const double cliCpu = childCpuSeconds();
    for (const auto &sim : sims) {
        sim->terminate();
        sim->waitForFinished();
    }
    // What the simulators' pacing costs sets a floor on few cores.
    std::printf("the simulators used %.2f s of CPU in all\n", childCpuSeconds() - cliCpu);
    if (one <= 0 || all <= 0)
        return 1;
    const double ratio = all / one;
    // The paced simulators themselves need CPU; on few cores they, not the
    // program, can set the pace.
    std::printf("backup --all, 64 KiB each at 115200 baud: 1 gateway %.2f s, %d gateways %.2f s, ratio %.2f "
                "(target at most %.1f; %d cores)\n",
                one, Gateways, all, ratio, Target, QThread::idealThreadCount());
    return ratio <= Target ? 0 : 1;
}
