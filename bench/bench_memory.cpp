// Backup and restore against the simulator over loopback TCP: paced at a real
// line's 115200 baud, compared with the time the bytes need on that wire, and
// unpaced, as the cost of one exchange.

#include "controller.h"
#include "link/link.h"
#include "maintenance/memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace brennholt;
using namespace brennholt::sim;

namespace {

constexpr int Baud = 115200;

struct Result {
    double seconds = 0;
    qint64 wireBytes = 0;
    int exchanges = 0;
};

// Bytes on the wire, from the dumps of the frames each way plus one ACK a frame.
void countWire(const QString &line, Result &r)
{
    if (line.startsWith(RxPrefix) || line.startsWith(TxPrefix)) {
        r.wireBytes += (line.size() - 8) / 3 + 1;
        if (line.startsWith(TxPrefix))
            ++r.exchanges;
    }
}

Result run(bool restore, int size, int baud)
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
    link.openTcp(QStringLiteral("127.0.0.1"), sim.tcpPort());

    OperationHooks hooks;
    hooks.log = [&](const QString &line) { countWire(line, r); };
    QTemporaryDir dir;
    QElapsedTimer clock;
    clock.start();
    if (restore)
        RestoreMemory(link, hooks, Profile::pattern(size, 9));
    else
        BackupMemory(link, hooks, dir.filePath(QStringLiteral("b.zwb")));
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
        int size;
    };
    const Case cases[] = {{"backup 16 KiB", false, 16384}, {"backup 64 KiB", false, 65535},
                          {"restore 16 KiB", true, 16384}};
    bool met = true;
    std::printf("%-16s %-8s %10s %10s %10s %8s %12s\n", "case", "line", "time s", "wire s", "ratio", "target",
                "ms/exchange");
    for (const Case &c : cases) {
        for (int baud : {Baud, 0}) {
            const Result r = run(c.restore, c.size, baud);
            const double wire = r.wireBytes * 10.0 / Baud;
            const double ratio = r.seconds / wire;
            const double perExchange = r.seconds * 1000.0 / r.exchanges;
            const bool ok = baud ? ratio <= 1.10 : perExchange <= 0.3;
            met = met && ok;
            std::printf("%-16s %-8s %10.3f %10.3f %10.3f %8s %12.4f %s\n", c.name, baud ? "115200" : "unpaced",
                        r.seconds, wire, ratio, baud ? "<=1.10" : "<=0.3ms", perExchange, ok ? "ok" : "MISSED");
        }
    }
    return met ? 0 : 1;
}
