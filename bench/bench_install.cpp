// A firmware install against the simulator over loopback TCP: paced at a real
// line's 115200 baud, compared with the time the bytes need on that wire, and
// unpaced, as the cost of one exchange (the median of several runs). The fixed wait while the controller
// flashes is not transfer time and is left out.

#include "benchsupport.h"
#include "controller.h"
#include "image.h"
#include "link/link.h"
#include "upgrade/install.h"
#include "upgrade/updates.h"

#include <QCoreApplication>
#include <QElapsedTimer>

using namespace brennholt;
using namespace brennholt::sim;
using namespace benchsupport;

namespace {

Result run(int size, int baud)
{
    Profile profile = Profile::defaults();
    profile.restartSilenceMs = 0;
    Controller sim(profile);
    sim.setPacing(baud);
    if (!sim.listenTcp(QHostAddress::LocalHost, 0))
        qFatal("simulator cannot listen");

    Result r;
    Timing timing;
    timing.restartLongMs = 0;
    Link link(timing, [&](const QString &line) { countWire(line, r); });
    link.open(Target::lan(QStringLiteral("127.0.0.1"), sim.tcpPort()));

    InstallHooks hooks;
    hooks.operation.log = [&](const QString &line) { countWire(line, r); };
    hooks.firmwareVersion = [] { return std::optional<FirmwareVersion>(FirmwareVersion{5, 23}); };
    const QByteArray image = FirmwareImage(size, 5, 24);
    const qint64 memoryEnd = ReadExternalMemorySize(link);
    QElapsedTimer clock;
    clock.start();
    InstallFirmwareImage(link, hooks, image, FirmwareStartHigh, memoryEnd);
    r.seconds = clock.nsecsElapsed() / 1e9;
    if (sim.externalNvm().mid(FirmwareStartHigh, size) != image)
        qFatal("the image in the external memory differs");
    return r;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bool met = true;
    printHeader();
    for (int baud : {Baud, 0})
        met = printRow("firmware 128 KiB", baud, measure(baud, [&] { return run(128 * 1024, baud); })) && met;
    return met ? 0 : 1;
}
