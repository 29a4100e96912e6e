// Backup and restore against the simulator over loopback TCP: paced at a real
// line's 115200 baud, compared with the time the bytes need on that wire, and
// unpaced, as the cost of one exchange (the median of several runs).

#include "benchsupport.h"
#include "controller.h"
#include "link/link.h"
#include "maintenance/memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace brennholt;
using namespace brennholt::sim;
using namespace benchsupport;

namespace {

Result run(bool restore, bool readBack, int size, int baud)
{
    Profile profile = Profile::defaults();
    profile.nvm = Profile::pattern(size, 3);
    profile.factoryNvm = QByteArray(size, char(0xFF));
    profile.setDefaultDelayMs = 0;
    profile.restartSilenceMs = 0;
    Controller sim(profile);
    sim.setPacing(baud);
    if (!sim.listenTcp(QHostAddress::LocalHost, 0))
        qFatal("simulator cannot listen");

    Result r;
    Timing timing;
    timing.restartShortMs = 0; // the fixed pause after a restart is not transfer time
    Link link(timing, [&](const QString &line) { countWire(line, r); });
    link.open(Target::lan(QStringLiteral("127.0.0.1"), sim.tcpPort()));

    OperationHooks hooks;
    hooks.log = [&](const QString &line) { countWire(line, r); };
    // In memory where the machine has it: a disk's flush is no exchange's cost.
    const QString shm = QStringLiteral("/dev/shm");
    QTemporaryDir dir(QFileInfo(shm).isWritable() ? shm + QStringLiteral("/bench_memory-XXXXXX")
                                                  : QDir::tempPath() + QStringLiteral("/bench_memory-XXXXXX"));
    QElapsedTimer clock;
    clock.start();
    if (restore)
        RestoreMemory(link, hooks, Profile::pattern(size, 9), readBack);
    else
        BackupToFile(link, hooks, dir.filePath(QStringLiteral("b.zwb")), false, {});
    r.seconds = clock.nsecsElapsed() / 1e9;
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    struct Case {
        const char *name;
        bool restore;
        bool readBack;
        int size;
    };
    // The wire time of a restore read back counts both passes.
    const Case cases[] = {{"backup 16 KiB", false, false, 16384},
                          {"backup 64 KiB", false, false, 65535},
                          {"restore 16 KiB", true, true, 16384},
                          {"restore, unchecked", true, false, 16384}};
    bool met = true;
    printHeader();
    for (const Case &c : cases)
        for (int baud : {Baud, 0})
            met = printRow(c.name, baud, measure(baud, [&] { return run(c.restore, c.readBack, c.size, baud); })) &&
                  met;
    return met ? 0 : 1;
}
