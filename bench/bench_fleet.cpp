// brennholt-cli backup --all against 256 simulated gateways at once (one
// simulator process serving them all), each with the largest network memory
// the simulator lays out below its CRC area (25,856 bytes), paced
// at 115200 baud, compared with one gateway alone: the gateways are backed up
// side by side, so 256 should take little longer than 1. Also the command
// line's CPU time per exchange, what bounds how many gateways one machine
// backs up in a night, and the simulator's, which shares the machine.
//
// Then 1,000 such gateways (four simulators), 256 at a time: at most 120 s,
// and the command line's peak memory at most 100 MiB.
//
// Then a month of history: 256 unpaced gateways, 32 at a time, into a folder
// that holds 30 older backups of each network, with --keep 30, against the
// same run into an empty folder. The history may cost at most 1.3 times the
// command line's CPU, and its peak memory stays under 100 MiB.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

constexpr int Gateways = 256;
constexpr double Target = 1.3;
constexpr double CpuTargetMs = 0.025;
constexpr double SimCpuTargetMs = 0.025;
// The moonshot: as many gateways as a simulator serves, several times over.
constexpr int Sims = 4;
constexpr int GatewaysASim = 250;
constexpr int FleetJobs = 256;
constexpr double FleetSecondsTarget = 120;
constexpr double FleetRssTargetMiB = 100;
// The largest network memory below the CRCs at 0x6500.
constexpr int PacedMemory = 0x6500;
// One backup: open, reads of at most 40 bytes, close; the connect sequence's
// seven queries besides.
constexpr int exchangesPerGateway(int memory)
{
    return 2 + (memory + 39) / 40 + 7;
}
constexpr int ExchangesPerGateway = exchangesPerGateway(PacedMemory);

// The history's gateways: unpaced, with less memory, so that the folder's cost shows.
constexpr int HistoryGateways = 256;
constexpr int HistoryJobs = 32;
constexpr int HistoryDepth = 30;
constexpr int HistoryMemory = 16384;
constexpr double HistoryCpuTarget = 1.3;
constexpr double HistoryRssTargetMiB = 100;
constexpr quint32 FirstHomeId = 0xC0FFEE00;
const QString Uuid = QStringLiteral("4272656e6e686f6c7400000000000001");

// One brennholt-sim process serving n gateways; returns their TCP ports, none on failure.
QList<quint16> startSim(QProcess &sim, int n, bool paced = true, int memory = PacedMemory)
{
    QStringList args{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--gateways"),
                     QString::number(n), QStringLiteral("--set"), QStringLiteral("nvm-size=%1").arg(memory),
                     QStringLiteral("--set"), QStringLiteral("home-id=%1").arg(FirstHomeId, 8, 16, QLatin1Char('0')),
                     QStringLiteral("--set"), QStringLiteral("uuid=") + Uuid};
    if (paced)
        args << QStringLiteral("--pacing") << QStringLiteral("115200");
    sim.start(QStringLiteral(SIM_EXECUTABLE), args);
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

// A running child's file under /proc; empty where there is none.
QByteArray procFile(const QProcess &process, const char *name)
{
#ifdef Q_OS_LINUX
    QFile file(QStringLiteral("/proc/%1/%2").arg(process.processId()).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
#else
    Q_UNUSED(process);
    Q_UNUSED(name);
    return {};
#endif
}

// CPU seconds a running child has used so far; 0 where /proc is not there.
double runningCpuSeconds(const QProcess &process)
{
    const QByteArray line = procFile(process, "stat");
    // utime and stime, the 14th and 15th fields: the 12th and 13th after the
    // command's name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (line.isEmpty() || fields.size() < 13)
        return 0;
#ifdef Q_OS_UNIX
    return (fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
#else
    return 0;
#endif
}

// The high-water mark of a running child's resident memory, in MiB; 0 where /proc is not there.
double runningPeakRssMiB(const QProcess &process)
{
    for (const QByteArray &line : procFile(process, "status").split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

struct Run {
    double seconds = -1;
    double cpuSeconds = 0; // the command line's
    double simCpuSeconds = 0;
    double peakRssMiB = 0; // the command line's, as last seen before it ended
};

double simsCpuSeconds(const QList<const QProcess *> &sims)
{
    double sum = 0;
    for (const QProcess *sim : sims)
        sum += runningCpuSeconds(*sim);
    return sum;
}

// backup --all of the first n gateways of the sims, jobs at a time, into dir.
Run backupAll(const QList<const QProcess *> &sims, const QList<quint16> &ports, int n, int jobs, const QString &dir,
              const QStringList &extra = {})
{
    const double cpuBefore = childCpuSeconds();
    const double simCpuBefore = simsCpuSeconds(sims);
    QStringList args{QStringLiteral("backup"), QStringLiteral("--all"), dir, QStringLiteral("--wait"),
                     QStringLiteral("0"), QStringLiteral("--jobs"), QString::number(jobs), QStringLiteral("--quiet")};
    args += extra;
    for (int i = 0; i < n; ++i)
        args << QStringLiteral("--lan") << QStringLiteral("127.0.0.1:%1").arg(ports[i]);
    QProcess cli;
    // Removals are said on standard error even with --quiet.
    cli.setStandardErrorFile(QProcess::nullDevice());
    cli.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_EXECUTABLE), args);
    Run run;
    // Its memory is looked at while it runs: the children's peak would be the simulators'.
    while (cli.state() != QProcess::NotRunning && !cli.waitForFinished(200) && clock.elapsed() < 600000)
        run.peakRssMiB = std::max(run.peakRssMiB, runningPeakRssMiB(cli));
    if (cli.state() != QProcess::NotRunning || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        std::fprintf(stderr, "backup --all failed with exit code %d\n", cli.exitCode());
        return run;
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = childCpuSeconds() - cpuBefore;
    run.simCpuSeconds = simsCpuSeconds(sims) - simCpuBefore;
    return run;
}

Run pacedRun(const QList<const QProcess *> &sims, const QList<quint16> &ports, int n, int jobs)
{
    QTemporaryDir dir;
    const Run run = backupAll(sims, ports, n, jobs, dir.path());
    const double exchanges = double(n) * ExchangesPerGateway;
    if (run.seconds > 0)
        std::printf("%4d gateway(s), %d at a time: %6.2f s, brennholt-cli used %.2f s of CPU, %.4f ms an exchange, "
                    "peak RSS %.1f MiB; brennholt-sim %.2f s, %.4f ms an exchange\n",
                    n, jobs, run.seconds, run.cpuSeconds, run.cpuSeconds * 1000 / exchanges, run.peakRssMiB,
                    run.simCpuSeconds, run.simCpuSeconds * 1000 / exchanges);
    return run;
}

// depth older backups of each of n networks in dir, a day apart, each with a
// record that matches it and names the simulator's controller. The images are
// one file, linked: the folder is as large in names as a month's, not on disk.
bool makeHistory(const QString &dir, int n, int depth, int memory)
{
    QByteArray image(memory, 'h');
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const QString original = QDir(dir).filePath(QStringLiteral(".image"));
    QFile file(original);
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return false;
    file.close();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        const QString homeId = QStringLiteral("%1").arg(FirstHomeId + quint32(i), 8, 16, QLatin1Char('0')).toUpper();
        for (int d = depth; d >= 1; --d) {
            const QDateTime when = now.addDays(-d);
            const QString stamp = when.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            const QString path = QDir(dir).filePath(QStringLiteral("%1-%2.zwb").arg(homeId, stamp));
            if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0)
                return false;
            const QJsonObject controller{{QStringLiteral("homeId"), homeId}, {QStringLiteral("uuid"), Uuid.toUpper()}};
            const QJsonObject record{{QStringLiteral("format"), 1},
                                     {QStringLiteral("program"), QStringLiteral("brennholt-cli")},
                                     {QStringLiteral("version"), QStringLiteral("bench")},
                                     {QStringLiteral("time"), when.toString(Qt::ISODate)},
                                     {QStringLiteral("connection"), QStringLiteral("lan")},
                                     {QStringLiteral("address"), QStringLiteral("127.0.0.1:5000")},
                                     {QStringLiteral("controller"), controller},
                                     {QStringLiteral("memorySize"), memory},
                                     {QStringLiteral("sha256"), sha}};
            QFile json(path + QStringLiteral(".json"));
            if (!json.open(QIODevice::WriteOnly) || json.write(QJsonDocument(record).toJson()) <= 0)
                return false;
        }
    }
    return QFile::remove(original);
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

    const Run one = pacedRun({&sim}, ports, 1, 1);
    const Run all = pacedRun({&sim}, ports, Gateways, Gateways);
    sim.terminate();
    sim.waitForFinished();
    if (one.seconds <= 0 || all.seconds <= 0)
        return 1;
    const double ratio = all.seconds / one.seconds;
    const double cpuMs = all.cpuSeconds * 1000 / (double(Gateways) * ExchangesPerGateway);
    const double simCpuMs = all.simCpuSeconds * 1000 / (double(Gateways) * ExchangesPerGateway);
    std::printf("backup --all, %d bytes each at 115200 baud: 1 gateway %.2f s, %d gateways %.2f s, ratio %.2f "
                "(target at most %.1f; %d cores)\n",
                PacedMemory, one.seconds, Gateways, all.seconds, ratio, Target, QThread::idealThreadCount());
    std::printf("brennholt-cli's CPU an exchange with %d gateways: %.4f ms (target at most %.3f ms)\n", Gateways, cpuMs,
                CpuTargetMs);
    std::printf("brennholt-sim's CPU an exchange with %d gateways: %.4f ms (target at most %.3f ms)\n", Gateways,
                simCpuMs, SimCpuTargetMs);

    // The moonshot: a thousand paced gateways on four simulators.
    std::vector<std::unique_ptr<QProcess>> fleetSims;
    QList<const QProcess *> fleetSimList;
    QList<quint16> fleetPorts;
    for (int i = 0; i < Sims; ++i) {
        fleetSims.push_back(std::make_unique<QProcess>());
        const QList<quint16> some = startSim(*fleetSims.back(), GatewaysASim);
        if (some.isEmpty()) {
            std::fprintf(stderr, "simulator %d did not start its %d gateways\n", i + 1, GatewaysASim);
            return 1;
        }
        fleetSimList << fleetSims.back().get();
        fleetPorts += some;
    }
    const Run fleet = pacedRun(fleetSimList, fleetPorts, int(fleetPorts.size()), FleetJobs);
    for (const auto &process : fleetSims) {
        process->terminate();
        process->waitForFinished();
    }
    if (fleet.seconds <= 0)
        return 1;
    std::printf("backup --all of %d paced gateways, %d at a time: %.1f s (target at most %.0f), peak RSS %.1f MiB "
                "(target at most %.0f)\n",
                int(fleetPorts.size()), FleetJobs, fleet.seconds, FleetSecondsTarget, fleet.peakRssMiB,
                FleetRssTargetMiB);

    // A month of history.
    QProcess unpaced;
    const QList<quint16> many = startSim(unpaced, HistoryGateways, false, HistoryMemory);
    QTemporaryDir historyDir;
    QTemporaryDir emptyDir;
    if (many.isEmpty() || !makeHistory(historyDir.path(), HistoryGateways, HistoryDepth, HistoryMemory)) {
        std::fprintf(stderr, "the history could not be set up\n");
        return 1;
    }
    const QStringList keep{QStringLiteral("--keep"), QString::number(HistoryDepth)};
    const Run history = backupAll({&unpaced}, many, HistoryGateways, HistoryJobs, historyDir.path(), keep);
    const Run empty = backupAll({&unpaced}, many, HistoryGateways, HistoryJobs, emptyDir.path(), keep);
    unpaced.terminate();
    unpaced.waitForFinished();
    const int left = QDir(historyDir.path()).entryList({QStringLiteral("*.zwb")}, QDir::Files).size();
    if (history.seconds <= 0 || empty.seconds <= 0 || left != HistoryGateways * HistoryDepth) {
        std::fprintf(stderr, "the history's run failed, or left %d backups\n", left);
        return 1;
    }
    const double historyRatio = history.cpuSeconds / empty.cpuSeconds;
    std::printf("backup --all of %d unpaced gateways of %d KiB, %d at a time, --keep %d: into an empty folder "
                "%.2f s, %.2f CPU-s; with %d older backups a network %.2f s, %.2f CPU-s, ratio %.2f (target at most "
                "%.1f), peak RSS %.1f MiB (target at most %.0f)\n",
                HistoryGateways, HistoryMemory / 1024, HistoryJobs, HistoryDepth, empty.seconds, empty.cpuSeconds,
                HistoryDepth, history.seconds, history.cpuSeconds, historyRatio, HistoryCpuTarget, history.peakRssMiB,
                HistoryRssTargetMiB);
    std::printf("brennholt-sim's CPU an exchange, %d unpaced gateways: %.4f ms\n", HistoryGateways,
                (history.simCpuSeconds + empty.simCpuSeconds) * 1000 /
                    (2.0 * HistoryGateways * exchangesPerGateway(HistoryMemory)));
    const bool met = ratio <= Target && cpuMs <= CpuTargetMs && simCpuMs <= SimCpuTargetMs &&
                     fleet.seconds <= FleetSecondsTarget && fleet.peakRssMiB <= FleetRssTargetMiB &&
                     historyRatio <= HistoryCpuTarget && history.peakRssMiB <= HistoryRssTargetMiB;
    return met ? 0 : 1;
}
