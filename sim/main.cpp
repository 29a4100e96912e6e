/*
 * Runs the simulator as a command-line program. The options are parsed and checked first, so a
 * wrong one ends the run with status 2 before any port or terminal is opened. Then each gateway
 * gets its own Controller with a copy of the profile, the transports and optional services open
 * and print where they can be reached, and the event loop takes over. On Unix a signal ends the
 * loop through signalPipe, after which the first controller's memories and transcript are written
 * to the requested files. A transport or service that fails to open, or a dump that fails, gives
 * status 1.
 */
#include "bridge.h"
#include "controller.h"
#include "failure.h"
#include "profile.h"
#include "updateservice.h"

#include "link/error.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace brennholt;
using namespace brennholt::sim;

namespace {

// Returns the status instead of exiting, so that main can return it and its local objects are
// destroyed in the normal way. Status 2 tells a wrong command line from a failure at run time,
// which gives 1.
int usageError(const QString &message)
{
    QTextStream(stderr) << "brennholt-sim: " << message << "\nTry brennholt-sim --help.\n";
    return 2;
}

// The profile keys and built-in names come from Profile and follow it by themselves. The failure
// modes below are typed out by hand, so a mode added to Failure needs a line here as well.
QString description()
{
    QString text = QStringLiteral(
        "A simulated 500-series Z-Wave controller speaking the Serial API over TCP (as the LAN\n"
        "gateway's bridge) and over a pseudo-terminal (as a USB stick), with an optional UDP\n"
        "responder for the gateway search. Runs until interrupted (Ctrl+C or SIGTERM); the\n"
        "dump options write their files then.\n\n"
        "Profile keys (profile files hold one \"key = value\" a line; --set takes the same):\n");
    // The negative field width pads the key on the right to 18 characters, which lines up the
    // explanations; a longer key is not cut.
    for (const auto &key : Profile::keys())
        text += QStringLiteral("  %1  %2\n").arg(key.first, -18).arg(key.second);
    text += QStringLiteral("\nBuilt-in profiles: %1\n").arg(Profile::builtinNames().join(QStringLiteral(", ")));
    // The defaults quoted here repeat the initial values in Failure, and for processing-delay the
    // 50 that Failure::parse sets. Change them together.
    text += QStringLiteral(
        "\nFailure modes (--fail mode[:key=value,...]):\n"
        "  no-answer         ACK the request, then answer nothing (not carried out)\n"
        "  late              carry it out, answer after delay ms (default 1500)\n"
        "  nak               NAK instead of ACK (not carried out)\n"
        "  can               CAN instead of ACK; the program's resend is accepted\n"
        "  bad-checksum      answer with a wrong checksum (the resends are intact)\n"
        "  wrong-length      answer payload delta bytes longer (default 1; negative: shorter)\n"
        "  status            first answer payload byte replaced by status (default 0x01)\n"
        "  junk-byte         write byte (default 0x00) between the ACK and the answer\n"
        "  split-writes      answer frame in writes of size bytes (default 1), gap ms apart (default 2)\n"
        "  coalesced-writes  ACK and all answer frames in one write\n"
        "  close-mid-frame   half the answer, then close the TCP connection (pty: the rest never comes)\n"
        "  processing-delay  answer after delay ms (default 50); later requests wait their turn\n"
        "  kept-wrong        confirm a memory write (0x2E write), but keep its first byte inverted\n"
        "Targets: func=ID (function id), sub=N (first payload byte, e.g. the 0x2E operation),\n"
        "nth=N (only the Nth matching request), every=N (every Nth); none: every matching request.\n"
        "Example: --fail late:func=0x2E,sub=1,nth=3,delay=1500\n"
        "\nUpdate service failure modes (--update-fail mode[:key=value,...]):\n"
        "  404               404 with an HTML page\n"
        "  500               500 with an HTML page\n"
        "  redirect-https    302 to the same request below updates/controller/moved/ (followed, then served)\n"
        "  redirect-http     302 to the same request over plain http (a client must refuse it)\n"
        "  redirect-host     302 as redirect-https, to another name of this server (a client must refuse it)\n"
        "  redirect-outside  302 to the same request below /moved/, outside updates/controller/ (refused)\n"
        "  slow              nothing for delay ms (default 3000), then the answer\n"
        "  stall             the head and half the body, nothing for delay ms, then the rest\n"
        "  drip              the head, then count bytes (default 1) every delay ms (default 3000)\n"
        "  cut               no Content-Length, half the body, then the connection closes\n"
        "  gzip-cut          the body gzip-encoded and its stream cut halfway\n"
        "  gzip-bad          said to be gzip-encoded, but no gzip stream\n"
        "  chunked           the whole body in chunks (Transfer-Encoding: chunked)\n"
        "  chunked-cut       chunked, half the body, then the connection closes without the last chunk\n"
        "  bad-hash          the update lists give every image a wrong \"sha256\"\n"
        "  untrusted         a certificate no client trusts (every connection)\n"
        "  not-json          200 with an HTML page in place of the JSON\n"
        "  precheck-count    the precheck answer holds count items (default 1)\n"
        "Targets: target=any (default), precheck, query (the other update queries), image.\n"
        "Example: --update-fail 404:target=image\n");
    return text;
}

#ifdef Q_OS_UNIX
// End 0 is watched by the event loop and end 1 is written by the signal handler. They are at file
// scope because a signal handler gets nothing but the signal number.
int signalPipe[2] = {-1, -1};
// A handler may interrupt the program anywhere, even inside an allocation, so it may call only
// async-signal-safe functions. write() is one of them; QCoreApplication::quit() is left to the
// notifier in main.
void onSignal(int)
{
    const char c = 1;
    // One byte is enough to wake the notifier, whatever its value. The result is dropped because a
    // handler has no way to report it.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}
#endif

// Replaces an existing file. A file that does not open or a short write is reported on stderr and
// returned as false, which leaves the caller free to go on with the other dumps.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        QTextStream(stderr) << "brennholt-sim: cannot write " << path << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come first: the argument list, the timers and the sockets below all need the
    // application object. As locals are destroyed in reverse order, it also outlives the
    // controllers and services.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brennholt-sim"));
    // The macro must expand to a string literal, because QStringLiteral accepts nothing else.
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENNHOLT_SIM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    // The last argument is what value() returns when the option is absent, so defaults pass
    // through the same checks as typed values. isSet() still tells the two apart. The help text
    // repeats the default, so both need changing together.
    const QCommandLineOption tcpOpt(QStringLiteral("tcp"), QStringLiteral("Serial API over TCP at <address:port> (default 127.0.0.1:5000; port 0 picks one)."), QStringLiteral("address:port"), QStringLiteral("127.0.0.1:5000"));
    const QCommandLineOption noTcpOpt(QStringLiteral("no-tcp"), QStringLiteral("No TCP server."));
    const QCommandLineOption ptyOpt(QStringLiteral("pty"), QStringLiteral("Open a pseudo-terminal and print its device path (connect with USB to it)."));
    // The implied --pty is not recorded anywhere: each place that asks for ptyOpt has to ask for
    // this option too.
    const QCommandLineOption ptyLinkOpt(QStringLiteral("pty-link"), QStringLiteral("Also make a symbolic link <path> to the pseudo-terminal (implies --pty)."), QStringLiteral("path"));
    const QCommandLineOption profileOpt(QStringLiteral("profile"), QStringLiteral("Built-in profile name or profile file (default: default)."), QStringLiteral("name|file"), QStringLiteral("default"));
    const QCommandLineOption setOpt(QStringLiteral("set"), QStringLiteral("Override one profile key (repeatable), e.g. --set firmware=5.7."), QStringLiteral("key=value"));
    const QCommandLineOption listOpt(QStringLiteral("list-profiles"), QStringLiteral("List the built-in profiles and exit."));
    const QCommandLineOption printOpt(QStringLiteral("print-profile"), QStringLiteral("Print the effective profile and exit."));
    const QCommandLineOption failOpt(QStringLiteral("fail"), QStringLiteral("Add a failure mode (repeatable); see above."), QStringLiteral("mode[:key=value,...]"));
    const QCommandLineOption pacingOpt(QStringLiteral("pacing"), QStringLiteral("Deliver every byte at the timing of <baud> (10 bits a byte; a real line: 115200; 0 = off, the default)."), QStringLiteral("baud"), QStringLiteral("0"));
    const QCommandLineOption ackOpt(QStringLiteral("ack-timeout"), QStringLiteral("Resend a frame the host has not acknowledged after <ms> (default 1600)."), QStringLiteral("ms"), QStringLiteral("1600"));
    const QCommandLineOption resendsOpt(QStringLiteral("resends"), QStringLiteral("Resend an unacknowledged frame at most <n> times (default 3)."), QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption bridgeOpt(QStringLiteral("bridge"), QStringLiteral("Answer the gateway search on UDP (port 50001)."));
    const QCommandLineOption bridgeBindOpt(QStringLiteral("bridge-bind"), QStringLiteral("Address the search responder binds to (default 0.0.0.0)."), QStringLiteral("address"), QStringLiteral("0.0.0.0"));
    const QCommandLineOption bridgePortOpt(QStringLiteral("bridge-port"), QStringLiteral("UDP port of the search (default 50001)."), QStringLiteral("port"), QStringLiteral("50001"));
    const QCommandLineOption codeOpt(QStringLiteral("search-code"), QStringLiteral("Search code a search must carry after \"PW\" (default KLB-QT)."), QStringLiteral("code"), QStringLiteral("KLB-QT"));
    const QCommandLineOption announceOpt(QStringLiteral("announce"), QStringLiteral("Address announced in the \"LI\" line (default: the first non-loopback IPv4 address, else 127.0.0.1)."), QStringLiteral("address"));
    const QCommandLineOption replyOpt(QStringLiteral("bridge-reply"), QStringLiteral("How the answer is addressed: broadcast (default; to 255.255.255.255 on the search port) or sender."), QStringLiteral("broadcast|sender"), QStringLiteral("broadcast"));
    const QCommandLineOption logOpt(QStringLiteral("log"), QStringLiteral("Log every frame and control byte to stderr."));
    const QCommandLineOption dumpNvmOpt(QStringLiteral("dump-nvm"), QStringLiteral("On exit write the NVM to <file> (.zwb format)."), QStringLiteral("file"));
    const QCommandLineOption dumpExtOpt(QStringLiteral("dump-ext-nvm"), QStringLiteral("On exit write the external NVM to <file>."), QStringLiteral("file"));
    const QCommandLineOption updateOpt(QStringLiteral("update-service"), QStringLiteral("Serve the update service over HTTPS on 127.0.0.1:<port> (0 picks one); trust sim/tls/ca.pem (installed as /usr/share/brennholt/ca.pem) to reach it."), QStringLiteral("port"));
    const QCommandLineOption catalogueOpt(QStringLiteral("update-catalogue"), QStringLiteral("Directory of the update service's answers and images (default: the built-in one, see sim/catalogue)."), QStringLiteral("dir"));
    const QCommandLineOption updateFailOpt(QStringLiteral("update-fail"), QStringLiteral("Add an update service failure mode (repeatable); see above."), QStringLiteral("mode[:key=value,...]"));
    const QCommandLineOption gatewaysOpt(QStringLiteral("gateways"), QStringLiteral("Serve <n> gateways from this one process over TCP (1 to 256, default 1): the next ports after --tcp's (each its own when the port is 0), the home ID counted up from the profile's."), QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption dumpTranscriptOpt(QStringLiteral("dump-transcript"), QStringLiteral("On exit write every frame received, one hex line each, to <file>."), QStringLiteral("file"));
    parser.addOptions({tcpOpt, noTcpOpt, ptyOpt, ptyLinkOpt, profileOpt, setOpt, listOpt, printOpt, failOpt, pacingOpt,
                       ackOpt, resendsOpt, bridgeOpt, bridgeBindOpt, bridgePortOpt, codeOpt, announceOpt, replyOpt,
                       logOpt, dumpNvmOpt, dumpExtOpt, dumpTranscriptOpt, updateOpt, catalogueOpt, updateFailOpt,
                       gatewaysOpt});

    // parse() only reports errors, whereas process() would print its own message and end the
    // program. The price is that help and version have to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    // Before anything listens or opens: --help-all too, which the help lists.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        QTextStream(stdout) << parser.helpText();
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        QTextStream(stdout) << "brennholt-sim " << QCoreApplication::applicationVersion() << "\n";
        return 0;
    }
    // This catches a value given to an option that takes none: in "--pty /tmp/stick" the path is
    // left over as a positional argument and is refused.
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    // Answered before the other values are checked, so the list appears even when another option
    // has a bad value.
    if (parser.isSet(listOpt)) {
        QTextStream(stdout) << Profile::builtinNames().join(QLatin1Char('\n')) << "\n";
        return 0;
    }

    // Throws on a bad number and writes *out only on success, so it has to be called inside the
    // try block below. The limits are inclusive, and only decimal numbers pass.
    auto intValue = [&parser](const QCommandLineOption &opt, int min, int max, int *out) {
        bool ok = false;
        const int v = parser.value(opt).toInt(&ok);
        if (!ok || v < min || v > max)
            throw Error(QStringLiteral("--%1: \"%2\" is not a number from %3 to %4").arg(opt.names().first(), parser.value(opt)).arg(min).arg(max));
        *out = v;
    };

    Profile profile;
    QList<Failure> failures;
    QList<ServiceFailure> serviceFailures;
    UpdateService updates;
    int baud = 0, ackTimeout = 0, resends = 0, bridgePort = 0, updatePort = 0, gateways = 1;
    QHostAddress tcpAddress;
    int tcpPort = 0;
    QHostAddress bridgeAddress;
    BridgeResponder::ReplyTo replyTo = BridgeResponder::ReplyTo::Broadcast;
    try {
        profile = Profile::named(parser.value(profileOpt));
        for (const QString &setting : parser.values(setOpt)) {
            // The first "=" splits the setting, so the value may contain more of them. A missing
            // key, as in "=5.7", is refused here.
            const int eq = setting.indexOf(QLatin1Char('='));
            if (eq <= 0)
                throw Error(QStringLiteral("--set: expected key=value, got \"%1\"").arg(setting));
            // Caught and thrown again only to put the option's name before the message; the outer
            // handler prints it.
            try {
                profile.set(setting.left(eq), setting.mid(eq + 1));
            } catch (const Error &e) {
                throw Error(QStringLiteral("--set %1").arg(e.message()));
            }
        }
        for (const QString &spec : parser.values(failOpt))
            failures << Failure::parse(spec);
        for (const QString &spec : parser.values(updateFailOpt))
            serviceFailures << ServiceFailure::parse(spec);
        // This option has no default, so without the test its empty value would fail the number
        // check on every run that does not use the service.
        if (parser.isSet(updateOpt))
            intValue(updateOpt, 0, 65535, &updatePort);
        if ((parser.isSet(catalogueOpt) || parser.isSet(updateFailOpt)) && !parser.isSet(updateOpt))
            throw Error(QStringLiteral("--update-catalogue and --update-fail go with --update-service"));
        if (parser.isSet(catalogueOpt))
            updates.setCatalogue(parser.value(catalogueOpt));
        intValue(pacingOpt, 0, 10'000'000, &baud);
        intValue(ackOpt, 1, 600000, &ackTimeout);
        intValue(resendsOpt, 0, 100, &resends);
        intValue(bridgePortOpt, 1, 65535, &bridgePort);
        intValue(gatewaysOpt, 1, 256, &gateways);
        // The extra gateways are TCP peers alone: one pty, one dump, one search answer.
        if (gateways > 1 && (parser.isSet(noTcpOpt) || parser.isSet(ptyOpt) || parser.isSet(ptyLinkOpt) ||
                             parser.isSet(dumpNvmOpt) || parser.isSet(dumpExtOpt) || parser.isSet(dumpTranscriptOpt)))
            throw Error(QStringLiteral("--gateways goes with TCP alone (no --no-tcp, --pty, --pty-link or --dump-*)"));

        const QString tcp = parser.value(tcpOpt);
        const int colon = tcp.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        tcpPort = tcp.mid(colon + 1).toInt(&ok);
        const QString host = colon < 0 ? QStringLiteral("127.0.0.1") : tcp.left(colon);
        // setAddress() reads numeric addresses only and looks up no names, so "localhost" is
        // refused.
        if (!ok || tcpPort < 0 || tcpPort > 65535 || !tcpAddress.setAddress(host))
            throw Error(QStringLiteral("--tcp: \"%1\" is not address:port (e.g. 127.0.0.1:5000)").arg(tcp));
        // From port 65500, 36 gateways end exactly at 65535 and 37 are refused. Port 0 is exempt,
        // since each gateway then gets a port of its own from the system.
        if (tcpPort > 0 && tcpPort + gateways - 1 > 65535)
            throw Error(QStringLiteral("--gateways: %1 ports from %2 go beyond 65535").arg(gateways).arg(tcpPort));
        if (!bridgeAddress.setAddress(parser.value(bridgeBindOpt)))
            throw Error(QStringLiteral("--bridge-bind: \"%1\" is not an IP address").arg(parser.value(bridgeBindOpt)));
        if (parser.isSet(announceOpt) && QHostAddress(parser.value(announceOpt)).isNull())
            throw Error(QStringLiteral("--announce: \"%1\" is not an IP address").arg(parser.value(announceOpt)));
        const QString reply = parser.value(replyOpt);
        // replyTo already holds Broadcast, so only "sender" changes it; the second test merely
        // refuses other words.
        if (reply == QLatin1String("sender"))
            replyTo = BridgeResponder::ReplyTo::Sender;
        else if (reply != QLatin1String("broadcast"))
            throw Error(QStringLiteral("--bridge-reply: \"%1\" is neither broadcast nor sender").arg(reply));
        // The search responder and the update service do not count here, as neither carries the
        // Serial API.
        if (parser.isSet(noTcpOpt) && !parser.isSet(ptyOpt) && !parser.isSet(ptyLinkOpt))
            throw Error(QStringLiteral("--no-tcp without --pty leaves no way to reach the controller"));
    } catch (const Error &e) {
        return usageError(e.message());
    }

    // Placed after the checks, so that the output includes every --set and a wrong option still
    // ends in an error.
    if (parser.isSet(printOpt)) {
        QTextStream(stdout) << profile.toText();
        return 0;
    }

    // Every gateway its own controller; all wake in this one thread.
    std::vector<std::unique_ptr<Controller>> controllers;
    // Each controller works on its own copy, so the gateways share no memories. The first keeps
    // the profile's home ID, and the third, with i = 2, has that ID plus 2.
    for (int i = 0; i < gateways; ++i) {
        Profile own = profile;
        own.homeId = profile.homeId + quint32(i);
        // A QObject cannot be copied or moved, so the vector holds pointers. The controllers also
        // stay where they are when the vector grows.
        auto c = std::make_unique<Controller>(own);
        // Each controller counts matches for itself: nth=3 hits the third matching request at
        // every gateway, not the third of them all.
        for (const Failure &f : failures)
            c->addFailure(f);
        c->setPacing(baud);
        c->setAckTimeout(ackTimeout);
        c->setMaxResends(resends);
        if (parser.isSet(logOpt)) {
            // Having a sink is what switches logging on in a controller; without --log no lines
            // are built for it. The temporary stream is flushed at the end of the statement, so
            // each line appears at once.
            c->setLogSink([](const QString &line) {
                QTextStream(stderr) << line << "\n";
            });
        }
        controllers.push_back(std::move(c));
    }
    // The terminal, the search answer and the dumps all use this one. It exists because gateways
    // is at least 1.
    Controller &controller = *controllers.front();

    QTextStream out(stdout);
    out << "profile: " << profile.name << "\n";
    if (!parser.isSet(noTcpOpt)) {
        for (int i = 0; i < gateways; ++i) {
            Controller &c = *controllers[size_t(i)];
            // With --tcp on port 5000 the gateways listen on 5000, 5001 and so on. A 0 must stay 0
            // for each of them, and the line printed below then shows the port really in use.
            const quint16 port = tcpPort == 0 ? 0 : quint16(tcpPort + i);
            if (!c.listenTcp(tcpAddress, port)) {
                QTextStream(stderr) << "brennholt-sim: cannot listen on " << tcpAddress.toString() << ":" << port << ": "
                                    << c.tcpError() << "\n";
                return 1;
            }
            out << "tcp: " << tcpAddress.toString() << ":" << c.tcpPort() << "\n";
        }
    }
    if (parser.isSet(ptyOpt) || parser.isSet(ptyLinkOpt)) {
        const QString path = controller.openPty();
        if (path.isEmpty()) {
            QTextStream(stderr) << "brennholt-sim: cannot open a pseudo-terminal: " << controller.ptyError() << "\n";
            return 1;
        }
        out << "pty: " << path << "\n";
        if (parser.isSet(ptyLinkOpt)) {
            const QString link = parser.value(ptyLinkOpt);
            // QFile::link() fails when the name is taken, so a link left behind by a run that was
            // killed has to go first. The result is ignored because usually there is nothing to
            // remove.
            QFile::remove(link);
            if (!QFile::link(path, link)) {
                QTextStream(stderr) << "brennholt-sim: cannot create the link " << link << "\n";
                return 1;
            }
            out << "pty-link: " << link << "\n";
        }
    }
    // Declared outside the if so that it lives through the event loop; inside, it would be
    // destroyed before the first search arrived.
    BridgeResponder bridge;
    if (parser.isSet(bridgeOpt)) {
        bridge.setSearchCode(parser.value(codeOpt));
        bridge.setAnnounce(parser.isSet(announceOpt) ? parser.value(announceOpt) : BridgeResponder::defaultAnnounce());
        // This has to follow listenTcp(), as a port picked by the system is known only then. When
        // the controller reports port 0, 5000 is announced instead.
        bridge.setTcpPort(controller.tcpPort() ? controller.tcpPort() : 5000);
        bridge.setReplyTo(replyTo);
        if (!bridge.start(bridgeAddress, quint16(bridgePort))) {
            QTextStream(stderr) << "brennholt-sim: cannot open the search responder: " << bridge.errorString() << "\n";
            return 1;
        }
        out << "bridge: udp " << bridgeAddress.toString() << ":" << bridge.port() << ", announcing " << bridge.announce() << "\n";
    }
    if (parser.isSet(updateOpt)) {
        for (const ServiceFailure &f : serviceFailures)
            updates.addFailure(f);
        // Listens on loopback only, whatever addresses --tcp and --bridge-bind name. One service
        // runs for all gateways.
        if (!updates.listen(QHostAddress::LocalHost, quint16(updatePort))) {
            QTextStream(stderr) << "brennholt-sim: cannot open the update service: " << updates.errorString() << "\n";
            return 1;
        }
        out << "update service: " << updates.baseUrl().toString() << " (catalogue: "
            << (parser.isSet(catalogueOpt) ? parser.value(catalogueOpt) : QStringLiteral("built in")) << ")\n";
    }
    // The lines above may still sit in the stream's buffer, and the event loop does not return
    // until the end. Without the flush, a program that reads them through a pipe could wait in
    // vain for the port or the device path.
    out.flush();

#ifdef Q_OS_UNIX
    // The pair must exist before the handlers are installed, since they write to it. If it cannot
    // be created, the signals keep their default effect and end the process at once, without
    // dumps.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        // This runs in the event loop and not in the signal handler, so calling quit() is allowed.
        // The byte is left unread, which does no harm because the loop ends now.
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
#endif

    const int rc = app.exec();

    // The &= below does not short-circuit as && would: each requested dump is tried even after an
    // earlier one has failed.
    bool written = true;
    if (parser.isSet(dumpNvmOpt))
        written &= writeFile(parser.value(dumpNvmOpt), controller.nvm());
    if (parser.isSet(dumpExtOpt))
        written &= writeFile(parser.value(dumpExtOpt), controller.externalNvm());
    if (parser.isSet(dumpTranscriptOpt)) {
        QByteArray text;
        // Each frame becomes one line of upper-case byte pairs, such as "01 03 00 02 FE". With no
        // frames received, the file is still written, but empty.
        for (const QByteArray &frame : controller.transcript())
            text += frame.toHex(' ').toUpper() + '\n';
        written &= writeFile(parser.value(dumpTranscriptOpt), text);
    }
    // The device path goes away with the controller, so the link would point to nothing after the
    // exit.
    if (parser.isSet(ptyLinkOpt))
        QFile::remove(parser.value(ptyLinkOpt));
    // A non-zero status from the event loop takes precedence; after a normal quit() it is 0, and a
    // failed dump turns it into 1.
    return rc != 0 ? rc : (written ? 0 : 1);
}
