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
//
// Rows named on the command line run alone (all of them without one):
//   start    256 paced gateways against one at every memory size from 2 KiB (at most 1.3)
//   fleet    the rows above: 256 of 25 KiB, 1,000 of 25 KiB, the month of history at 256
//   slow     1,000 and 10,000 paced gateways of 16 KiB, each answer 50 ms late (the
//            simulator's processing-delay on every request), as many at a time as the
//            open-file limit lets (--jobs up to 4,096): at most 120 s and 100 MiB
//   paced    10,000 paced gateways of 16 KiB, 256 at a time and as many as fit
//   history  the month of history at 1,000 gateways (60,000 files): at most 1.2 times
//            the CPU of an empty folder, and 0.5 KiB of memory a file
//   status   status of a folder of 10,000 controllers x 30 nights: at most 5 s of CPU
// Run them on 2 cores: taskset -c 0,1 build/bench/bench_fleet ROW...

#include <QCoreApplication>
#include <QJsonArray>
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
QList<quint16> startSim(QProcess &sim, int n, bool paced = true, int memory = PacedMemory, int delayMs = 0,
                        quint32 firstHomeId = FirstHomeId)
{
    QStringList args{QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--gateways"),
                     QString::number(n), QStringLiteral("--set"), QStringLiteral("nvm-size=%1").arg(memory),
                     QStringLiteral("--set"), QStringLiteral("home-id=%1").arg(firstHomeId, 8, 16, QLatin1Char('0')),
                     QStringLiteral("--set"), QStringLiteral("uuid=") + Uuid};
    if (paced)
        args << QStringLiteral("--pacing") << QStringLiteral("115200");
    if (delayMs > 0)
        args << QStringLiteral("--fail") << QStringLiteral("processing-delay:delay=%1").arg(delayMs);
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
    // Many gateways go into an inventory beside the folder, not onto the command line.
    QTemporaryDir inventoryDir;
    QFile inventory(inventoryDir.filePath(QStringLiteral("gateways")));
    if (!inventory.open(QIODevice::WriteOnly))
        return {};
    for (int i = 0; i < n; ++i)
        inventory.write(QStringLiteral("127.0.0.1:%1\n").arg(ports[i]).toLatin1());
    inventory.close();
    args << QStringLiteral("--inventory") << inventory.fileName();
    QProcess cli;
    // Removals are said on standard error even with --quiet.
    cli.setStandardErrorFile(QProcess::nullDevice());
    cli.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_EXECUTABLE), args);
    Run run;
    // Its memory is looked at while it runs: the children's peak would be the simulators'.
    while (cli.state() != QProcess::NotRunning && !cli.waitForFinished(200) && clock.elapsed() < 1800000)
        run.peakRssMiB = std::max(run.peakRssMiB, runningPeakRssMiB(cli));
    if (cli.state() != QProcess::NotRunning || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
        // Said with its time: which gateways failed is in the folder.
        std::fprintf(stderr, "backup --all failed with exit code %d after %.1f s, peak RSS %.1f MiB\n", cli.exitCode(),
                     clock.nsecsElapsed() / 1e9, run.peakRssMiB);
        return run;
    }
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.cpuSeconds = childCpuSeconds() - cpuBefore;
    run.simCpuSeconds = simsCpuSeconds(sims) - simCpuBefore;
    return run;
}

Run pacedRun(const QList<const QProcess *> &sims, const QList<quint16> &ports, int n, int jobs,
             int memory = PacedMemory, int *whole = nullptr)
{
    QTemporaryDir dir;
    const Run run = backupAll(sims, ports, n, jobs, dir.path());
    const double exchanges = double(n) * exchangesPerGateway(memory);
    if (whole || run.seconds <= 0) {
        // Whole: every backup there, of the memory's size, its record beside it.
        int found = 0;
        const QDir folder(dir.path());
        for (const QFileInfo &info : folder.entryInfoList({QStringLiteral("*.zwb")}, QDir::Files)) {
            if (info.size() == memory && QFileInfo::exists(info.filePath() + QStringLiteral(".json")))
                ++found;
        }
        if (whole)
            *whole = found;
        if (run.seconds <= 0) {
            // The run's own summary says what failed.
            QFile summary(folder.filePath(QStringLiteral(".brennholt-last-run.json")));
            if (summary.open(QIODevice::ReadOnly)) {
                const QJsonObject o = QJsonDocument::fromJson(summary.readAll()).object();
                const QJsonObject totals = o.value(QStringLiteral("totals")).toObject();
                std::fprintf(stderr, "%d of %d failed, %d backups whole\n", totals.value(QStringLiteral("failed")).toInt(), n,
                             found);
                for (const QJsonValue &g : o.value(QStringLiteral("gateways")).toArray()) {
                    if (g.toObject().value(QStringLiteral("result")).toString() != QLatin1String("ok")) {
                        std::fprintf(stderr, "the first that failed: %s\n",
                                     QJsonDocument(g.toObject()).toJson(QJsonDocument::Compact).constData());
                        break;
                    }
                }
            }
        }
    }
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
bool makeHistory(const QString &dir, int n, int depth, int memory, bool ownUuids = false)
{
    QByteArray image(memory, 'h');
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    const QString original = QDir(dir).filePath(QStringLiteral(".image"));
    // A file takes some 65,000 links: a new one every thousand.
    auto fresh = [&] {
        QFile::remove(original);
        QFile file(original);
        return file.open(QIODevice::WriteOnly) && file.write(image) == image.size();
    };
    if (!fresh())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < n; ++i) {
        if (i % 30 == 29 && !fresh())
            return false;
        const QString homeId = QStringLiteral("%1").arg(FirstHomeId + quint32(i), 8, 16, QLatin1Char('0')).toUpper();
        for (int d = depth; d >= 1; --d) {
            const QDateTime when = now.addDays(-d);
            const QString stamp = when.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            const QString path = QDir(dir).filePath(QStringLiteral("%1-%2.zwb").arg(homeId, stamp));
            if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0)
                return false;
            const QString uuid = ownUuids ? QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')) : Uuid.toUpper();
            const QJsonObject controller{{QStringLiteral("homeId"), homeId}, {QStringLiteral("uuid"), uuid}};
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

bool fleetRows()
{
    QProcess sim;
    const QList<quint16> ports = startSim(sim, Gateways);
    if (ports.isEmpty()) {
        std::fprintf(stderr, "the simulator did not start its %d gateways\n", Gateways);
        return false;
    }

    const Run one = pacedRun({&sim}, ports, 1, 1);
    const Run all = pacedRun({&sim}, ports, Gateways, Gateways);
    sim.terminate();
    sim.waitForFinished();
    if (one.seconds <= 0 || all.seconds <= 0)
        return false;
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
            return false;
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
        return false;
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
        return false;
    }
    const QStringList keep{QStringLiteral("--keep"), QString::number(HistoryDepth)};
    const Run history = backupAll({&unpaced}, many, HistoryGateways, HistoryJobs, historyDir.path(), keep);
    const Run empty = backupAll({&unpaced}, many, HistoryGateways, HistoryJobs, emptyDir.path(), keep);
    unpaced.terminate();
    unpaced.waitForFinished();
    const int left = QDir(historyDir.path()).entryList({QStringLiteral("*.zwb")}, QDir::Files).size();
    if (history.seconds <= 0 || empty.seconds <= 0 || left != HistoryGateways * HistoryDepth) {
        std::fprintf(stderr, "the history's run failed, or left %d backups\n", left);
        return false;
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
    return met;
}

// Simulators of perSim gateways each, n in all, each with home IDs of its own.
struct SimGroup {
    std::vector<std::unique_ptr<QProcess>> processes;
    QList<const QProcess *> list;
    QList<quint16> ports;
    ~SimGroup()
    {
        for (const auto &process : processes) {
            process->terminate();
            process->waitForFinished();
        }
    }
};

// perSim gateways a simulator, in order: the gateways at a time are on as few
// simulators as carry them. A simulator is one thread: a few hundred paced
// gateways at a time take its core, while each one more that the gateways
// at a time reach wakes for nearly every burst of the command line's
// requests, and the switches between them take the machine's CPU.
bool startSims(SimGroup &sims, int n, int memory, int delayMs, int perSim)
{
    for (int first = 0; first < n; first += perSim) {
        sims.processes.push_back(std::make_unique<QProcess>());
        const QList<quint16> some = startSim(*sims.processes.back(), std::min(perSim, n - first), true, memory, delayMs,
                                             FirstHomeId + quint32(first));
        if (some.isEmpty()) {
            std::fprintf(stderr, "a simulator did not start its gateways\n");
            return false;
        }
        sims.list << sims.processes.back().get();
        sims.ports += some;
    }
    return true;
}

// The most gateways at a time that the open-file limit lets this machine run (the program's own rule).
int jobsThatFit()
{
#ifdef Q_OS_UNIX
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const long hard = limit.rlim_max == RLIM_INFINITY ? 1L << 20 : long(limit.rlim_max);
    return int(std::clamp((hard - 64) / 8, 1L, 4096L));
#else
    return 4096;
#endif
}

// The fixed cost of a start: 256 paced gateways against one, at every memory size from 2 KiB.
bool startRows()
{
    bool met = true;
    for (const int memory : {2048, 4096, 8192, 16384, PacedMemory}) {
        QProcess sim;
        const QList<quint16> ports = startSim(sim, Gateways, true, memory);
        if (ports.isEmpty())
            return false;
        const Run one = pacedRun({&sim}, ports, 1, 1, memory);
        const Run all = pacedRun({&sim}, ports, Gateways, Gateways, memory);
        sim.terminate();
        sim.waitForFinished();
        if (one.seconds <= 0 || all.seconds <= 0)
            return false;
        const double ratio = all.seconds / one.seconds;
        std::printf("start: %5d bytes, 1 gateway %.2f s, %d at once %.2f s, ratio %.2f (target at most %.1f)\n", memory,
                    one.seconds, Gateways, all.seconds, ratio, Target);
        met = met && ratio <= Target;
    }
    return met;
}

constexpr int SlowMemory = 16384;
constexpr int SlowDelayMs = 50;

// Gateways behind slow links: each answer 50 ms late.
bool slowRows()
{
    bool met = true;
    const int jobs = jobsThatFit();
    const QList<int> sizes = qEnvironmentVariableIsSet("BENCH_FLEET_SLOW_GATEWAYS")
                                 ? QList<int>{qEnvironmentVariableIntValue("BENCH_FLEET_SLOW_GATEWAYS")}
                                 : QList<int>{1000, 10000};
    for (const int n : sizes) {
        SimGroup sims;
        // Answers 50 ms late: a simulator carries a thousand at a time.
        if (!startSims(sims, n, SlowMemory, SlowDelayMs, 1000))
            return false;
        int whole = 0;
        const Run run = pacedRun(sims.list, sims.ports, n, std::min(jobs, n), SlowMemory, &whole);
        if (run.seconds <= 0)
            return false;
        std::printf("slow: %d paced gateways of %d KiB, answers %d ms late, %d at a time: %.1f s (target at most %.0f), "
                    "peak RSS %.1f MiB (target at most %.0f), %d backups whole\n",
                    n, SlowMemory / 1024, SlowDelayMs, std::min(jobs, n), run.seconds, FleetSecondsTarget,
                    run.peakRssMiB, FleetRssTargetMiB, whole);
        if (n == 10000)
            met = run.seconds <= FleetSecondsTarget && run.peakRssMiB <= FleetRssTargetMiB && whole == n;
    }
    return met;
}

// Plain paced gateways, 10,000 of them.
bool pacedRows()
{
    constexpr int N = 10000;
    SimGroup sims;
    if (!startSims(sims, N, SlowMemory, 0, 250))
        return false;
    for (const int jobs : {256, jobsThatFit()}) {
        int whole = 0;
        const Run run = pacedRun(sims.list, sims.ports, N, jobs, SlowMemory, &whole);
        if (run.seconds <= 0)
            return false;
        std::printf("paced: %d gateways of %d KiB, %d at a time: %.1f s, peak RSS %.1f MiB, %d backups whole\n", N,
                    SlowMemory / 1024, jobs, run.seconds, run.peakRssMiB, whole);
    }
    return true;
}

// A month of history at 1,000 gateways, over rounds: the median CPU ratio, and the memory a file costs.
bool historyRows()
{
    constexpr int N = 1000;
    constexpr int Rounds = 3;
    constexpr double RatioTarget = 1.2;
    constexpr double KiBAFileTarget = 0.5;
    QProcess unpaced;
    const QList<quint16> many = startSim(unpaced, 250, false, HistoryMemory);
    SimGroup more; // 250 a simulator
    QList<quint16> ports = many;
    QList<const QProcess *> list{&unpaced};
    for (int k = 1; k < 4; ++k) {
        more.processes.push_back(std::make_unique<QProcess>());
        const QList<quint16> some = startSim(*more.processes.back(), 250, false, HistoryMemory, 0, FirstHomeId + 250 * k);
        if (some.isEmpty())
            return false;
        ports += some;
        list << more.processes.back().get();
    }
    if (many.isEmpty())
        return false;
    QList<double> ratios;
    double worstKiB = 0;
    const QStringList keep{QStringLiteral("--keep"), QString::number(HistoryDepth)};
    for (int round = 0; round < Rounds; ++round) {
        QTemporaryDir historyDir;
        QTemporaryDir emptyDir;
        if (!makeHistory(historyDir.path(), N, HistoryDepth, HistoryMemory))
            return false;
        const Run history = backupAll(list, ports, N, HistoryJobs, historyDir.path(), keep);
        const Run empty = backupAll(list, ports, N, HistoryJobs, emptyDir.path(), keep);
        if (history.seconds <= 0 || empty.seconds <= 0)
            return false;
        ratios << history.cpuSeconds / empty.cpuSeconds;
        const double kib = std::max(0.0, history.peakRssMiB - empty.peakRssMiB) * 1024 / (2.0 * N * HistoryDepth);
        worstKiB = std::max(worstKiB, kib);
        std::printf("history: %d gateways, %d older backups each: %.2f CPU-s against %.2f empty, ratio %.3f; peak RSS "
                    "%.1f MiB against %.1f, %.3f KiB a file\n",
                    N, HistoryDepth, history.cpuSeconds, empty.cpuSeconds, ratios.last(), history.peakRssMiB,
                    empty.peakRssMiB, kib);
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    std::printf("history: median ratio %.3f over %d rounds (target at most %.1f), at most %.3f KiB a file (target at "
                "most %.1f)\n",
                median, Rounds, RatioTarget, worstKiB, KiBAFileTarget);
    unpaced.terminate();
    unpaced.waitForFinished();
    return median <= RatioTarget && worstKiB <= KiBAFileTarget;
}

// status of 10,000 controllers' folder, 30 nights each, with the last run's summary.
bool statusRows()
{
    constexpr int N = 10000;
    constexpr int Nights = 30;
    constexpr double CpuTarget = 5;
    QTemporaryDir dir;
    // For a profile afterwards.
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("BENCH_FLEET_KEEP_STATUS_FOLDER"));
    QElapsedTimer setup;
    setup.start();
    if (!makeHistory(dir.path(), N, Nights, HistoryMemory, true))
        return false;
    // Each controller a UUID of its own; the last run's summary names each, found unchanged a day ago.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QJsonArray gateways;
    QJsonArray nights;
    for (int d = 1; d < Nights; ++d)
        nights.append(QJsonObject{{QStringLiteral("started"), now.addDays(-d - 1).toString(Qt::ISODate)},
                                  {QStringLiteral("ended"), now.addDays(-d - 1).toString(Qt::ISODate)},
                                  {QStringLiteral("totals"), QJsonObject{{QStringLiteral("gateways"), N}, {QStringLiteral("ok"), N},
                                                                         {QStringLiteral("unchanged"), 0}, {QStringLiteral("failed"), 0},
                                                                         {QStringLiteral("stopped"), 0}}}});
    for (int i = 0; i < N; ++i) {
        const QString homeId = QStringLiteral("%1").arg(FirstHomeId + quint32(i), 8, 16, QLatin1Char('0')).toUpper();
        gateways.append(QJsonObject{{QStringLiteral("address"), QStringLiteral("127.0.0.1:5000")},
                                    {QStringLiteral("controller"), QStringLiteral("uuid %1").arg(i, 32, 16, QLatin1Char('0'))},
                                    {QStringLiteral("homeId"), homeId},
                                    {QStringLiteral("result"), QStringLiteral("unchanged")},
                                    {QStringLiteral("history"), QString(Nights - 1, QLatin1Char('o'))},
                                    {QStringLiteral("nodesHistory"), QString()}});
    }
    QJsonObject run{{QStringLiteral("format"), 1}, {QStringLiteral("started"), now.addDays(-1).toString(Qt::ISODate)},
                    {QStringLiteral("ended"), now.addDays(-1).toString(Qt::ISODate)},
                    {QStringLiteral("totals"), QJsonObject{{QStringLiteral("gateways"), N}, {QStringLiteral("ok"), 0},
                                                           {QStringLiteral("unchanged"), N}, {QStringLiteral("failed"), 0},
                                                           {QStringLiteral("stopped"), 0}}},
                    {QStringLiteral("gateways"), gateways}, {QStringLiteral("nights"), nights}};
    QFile summary(QDir(dir.path()).filePath(QStringLiteral(".brennholt-last-run.json")));
    if (!summary.open(QIODevice::WriteOnly) || summary.write(QJsonDocument(run).toJson(QJsonDocument::Compact)) <= 0)
        return false;
    summary.close();
    std::fprintf(stderr, "status: the folder %s took %.0f s to make\n", qPrintable(dir.path()), setup.elapsed() / 1000.0);
    const double before = childCpuSeconds();
    QProcess cli;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    cli.start(QStringLiteral(CLI_EXECUTABLE),
              {QStringLiteral("status"), dir.path(), QStringLiteral("--max-age"), QStringLiteral("48"),
               QStringLiteral("--metrics"), QDir(dir.path()).filePath(QStringLiteral("m.prom")), QStringLiteral("--html"),
               QDir(dir.path()).filePath(QStringLiteral("s.html"))});
    double peak = 0;
    while (cli.state() != QProcess::NotRunning && !cli.waitForFinished(100))
        peak = std::max(peak, runningPeakRssMiB(cli));
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpu = childCpuSeconds() - before;
    std::printf("status: %d controllers x %d nights (%d files): exit %d, %.2f s, %.2f s of CPU (target at most %.0f), "
                "peak RSS %.1f MiB\n",
                N, Nights, 2 * N * Nights, cli.exitCode(), seconds, cpu, CpuTarget, peak);
    return cli.exitStatus() == QProcess::NormalExit && cpu <= CpuTarget;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList rows = app.arguments().mid(1);
    if (rows.isEmpty())
        rows = {QStringLiteral("start"), QStringLiteral("fleet"), QStringLiteral("slow"), QStringLiteral("paced"),
                QStringLiteral("history"), QStringLiteral("status")};
    bool met = true;
    for (const QString &row : std::as_const(rows)) {
        bool ok = false;
        if (row == QLatin1String("start"))
            ok = startRows();
        else if (row == QLatin1String("fleet"))
            ok = fleetRows();
        else if (row == QLatin1String("slow"))
            ok = slowRows();
        else if (row == QLatin1String("paced"))
            ok = pacedRows();
        else if (row == QLatin1String("history"))
            ok = historyRows();
        else if (row == QLatin1String("status"))
            ok = statusRows();
        else
            std::fprintf(stderr, "no row \"%s\"\n", qPrintable(row));
        std::fflush(stdout);
        met = met && ok;
    }
    return met ? 0 : 1;
}
