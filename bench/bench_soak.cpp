// Soak: many backups of a 16 KiB memory through the core, against the
// simulator over loopback TCP, about half of them with one of the simulator's
// failure modes armed, drawn from a fixed seed. A backup that succeeds must
// have written exactly the simulator's memory; one that fails must have left
// no file behind. Memory use must stay flat over the run.

#include "controller.h"
#include "failure.h"
#include "link/error.h"
#include "link/link.h"
#include "maintenance/memory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

constexpr int MemorySize = 16384;
constexpr int Reads = (MemorySize + MaxChunk - 1) / MaxChunk;
constexpr double RssTargetMb = 10.0;

// Resident memory of this process in MB, from /proc/self/status.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// One failure on the backup's own requests, or none.
std::optional<Failure> drawFailure(QRandomGenerator &random)
{
    if (random.bounded(2) == 0)
        return std::nullopt;
    const QList<Failure::Mode> modes = Failure::allModes();
    Failure f;
    f.mode = modes[int(random.bounded(int(modes.size())))];
    f.function = 0x2E;
    // Mostly a read somewhere in the transfer; now and then the open or the close.
    const int where = int(random.bounded(10));
    f.subCommand = where == 0 ? 0 : where == 1 ? 3 : 1;
    f.nth = f.subCommand == 1 ? 1 + int(random.bounded(Reads)) : 1;
    f.delayMs = 20 + int(random.bounded(600));
    const int statuses[] = {0x01, 0x02, 0xFF};
    f.status = statuses[random.bounded(3)];
    f.delta = (1 + int(random.bounded(3))) * (random.bounded(2) ? 1 : -1);
    f.byte = int(random.bounded(256));
    f.size = 1 + int(random.bounded(10));
    f.gapMs = int(random.bounded(20));
    return f;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Tally {
    int armed = 0;
    int failed = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Backups against the simulator with faults drawn from a seed."));
    parser.addHelpOption();
    const QCommandLineOption seedOpt(QStringLiteral("seed"), QStringLiteral("Seed of the faults (default 1)."),
                                     QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption countOpt(QStringLiteral("backups"), QStringLiteral("How many backups (default 1000)."),
                                      QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption listOpt(QStringLiteral("list"), QStringLiteral("Print every failed backup with its fault."));
    parser.addOptions({seedOpt, countOpt, listOpt});
    parser.process(app);
    const quint32 seed = parser.value(seedOpt).toUInt();
    const int backups = qMax(10, parser.value(countOpt).toInt());

    Profile profile = Profile::defaults();
    profile.nvm = Profile::pattern(MemorySize, 0);
    profile.factoryNvm = QByteArray(MemorySize, char(0xFF));
    Controller sim(profile);
    if (!sim.listenTcp(QHostAddress::LocalHost, 0))
        qFatal("simulator cannot listen: %s", qPrintable(sim.tcpError()));

    Link link(Timing::fast(), [](const QString &) {});
    // As the window does: junk on the line ends the connection.
    QObject::connect(&link, &Link::unexpectedByte, &link, &Link::closeAll);
    auto connectLink = [&] {
        link.closeAll();
        link.open(Target::lan(QStringLiteral("127.0.0.1"), sim.tcpPort()));
    };
    connectLink();

    OperationHooks hooks;
    hooks.log = [](const QString &) {};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("soak.zwb"));
    QRandomGenerator random(seed);

    int corrupted = 0, partial = 0, cleanFailed = 0, succeeded = 0;
    QMap<QString, int> failures;          // message -> count
    QMap<QString, Tally> byMode;          // mode name -> armed, failed
    QStringList problems;
    double rssAfter10 = -1;
    QElapsedTimer clock;
    clock.start();

    for (int i = 1; i <= backups; ++i) {
        // Fresh content every time: a chunk left over from an earlier backup shows.
        sim.setNvm(Profile::pattern(MemorySize, quint32(i)));
        sim.clearFailures();
        sim.clearTranscript();
        const std::optional<Failure> failure = drawFailure(random);
        const QString label = failure ? failure->toString() : QStringLiteral("clean");
        if (failure) {
            sim.addFailure(*failure);
            ++byMode[Failure::modeName(failure->mode)].armed;
        }

        QString message;
        try {
            if (!link.isOpen(TransportKind::Lan))
                connectLink();
            BackupToFile(link, hooks, path, false, {});
        } catch (const std::exception &e) {
            message = ErrorKindName(kindOf(e)) + QStringLiteral(": ") + messageOf(e);
        }

        if (message.isEmpty()) {
            ++succeeded;
            if (readFile(path) != sim.nvm()) {
                ++corrupted;
                problems << QStringLiteral("backup %1 (seed %2, %3): file differs from the memory").arg(i).arg(seed).arg(label);
            }
            QFile::remove(path);
        } else {
            ++failures[message];
            if (parser.isSet(listOpt))
                std::printf("  backup %d (%s): %s\n", i, qPrintable(label), qPrintable(message));
            if (failure) {
                ++byMode[Failure::modeName(failure->mode)].failed;
            } else {
                ++cleanFailed;
                problems << QStringLiteral("backup %1 (seed %2, clean): failed: %3").arg(i).arg(seed).arg(message);
            }
        }
        // A failed backup leaves nothing: neither the file nor a temporary one beside it.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        if (!left.isEmpty()) {
            ++partial;
            problems << QStringLiteral("backup %1 (seed %2, %3): left %4 behind (%5)")
                            .arg(i)
                            .arg(seed)
                            .arg(label, left.join(QLatin1String(", ")), message.isEmpty() ? QStringLiteral("succeeded") : message);
            for (const QString &name : left)
                QFile::remove(dir.filePath(name));
        }
        // Whatever a fault left in flight belongs to no later backup.
        if (failure)
            connectLink();
        if (i == 10)
            rssAfter10 = residentMb();
        if (i % 100 == 0)
            std::fprintf(stderr, "%d backups, %.0f s\n", i, clock.elapsed() / 1000.0);
    }
    const double rssAfterAll = residentMb();
    const double growth = rssAfterAll - rssAfter10;

    std::printf("soak: %d backups of %d bytes, fault seed %u, %.0f s\n", backups, MemorySize, seed,
                clock.elapsed() / 1000.0);
    std::printf("  succeeded %d, failed %d (clean backups failed: %d)\n", succeeded, backups - succeeded, cleanFailed);
    std::printf("  corrupted files %d, partial files %d (target 0)\n", corrupted, partial);
    std::printf("  faults armed, by mode (armed / the backup failed):\n");
    for (auto it = byMode.cbegin(); it != byMode.cend(); ++it)
        std::printf("    %-18s %4d / %4d\n", qPrintable(it.key()), it->armed, it->failed);
    std::printf("  failures by message:\n");
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        std::printf("    %4d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("  resident memory: %.1f MB after 10, %.1f MB after %d, growth %.1f MB (target within %.0f MB)\n",
                rssAfter10, rssAfterAll, backups, growth, RssTargetMb);
    for (const QString &p : problems)
        std::printf("  PROBLEM %s\n", qPrintable(p));
    const bool met = corrupted == 0 && partial == 0 && cleanFailed == 0 && growth <= RssTargetMb;
    std::printf("%s\n", met ? "ok" : "MISSED");
    return met ? 0 : 1;
}
