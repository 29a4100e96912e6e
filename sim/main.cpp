/*
 * Runs one or more simulated controllers as a command-line program, each with its own TCP port,
 * optionally with a pseudo-terminal, a gateway search responder and an HTTPS update service beside
 * them. main() registers the option table with the parser, lets the handlers of the given options
 * fill one Settings, checks the combination and passes it to serve(). serve() builds the
 * controllers, hooks up the signals, opens the transports, prints their addresses and blocks in
 * the event loop. The dumps are written after the loop ends, so they depend on the signal handler
 * turning SIGINT and SIGTERM into an ordinary quit. The exit code is 2 for a wrong command line, 1
 * when something cannot be opened or written, 0 otherwise unless the loop itself returns another.
 */
#include "bridge.h"
#include "controller.h"
#include "failure.h"
#include "profile.h"
#include "updateservice.h"

#include "link/error.h"
#include "link/manysockets.h"
#include "link/pool.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace brennholt;
using namespace brennholt::sim;

namespace {

// Returns the exit code as well as printing, so main() can write "return usageError(...)". 2 sets
// a wrong command line apart from the 1 that serve() returns when a port, device or file fails.
int usageError(const QString &message)
{
    QTextStream(stderr) << "brennholt-sim: " << message << "\nTry brennholt-sim --help.\n";
    return 2;
}

// Builds the text above the option list in --help. The profile keys and built-in names come from
// Profile and follow it by themselves; the failure modes, their defaults and their targets are
// written out by hand and have to be kept in step with the parsers of --fail and --update-fail.
QString description()
{
    QString text = QStringLiteral(
        "A simulated 500-series Z-Wave controller speaking the Serial API over TCP (as the LAN\n"
        "gateway's bridge) and over a pseudo-terminal (as a USB stick), with an optional UDP\n"
        "responder for the gateway search. Runs until interrupted (Ctrl+C or SIGTERM); the\n"
        "dump options write their files then.\n\n"
        "Profile keys (profile files hold one \"key = value\" a line; --set takes the same):\n");
    // The width of -18 pads the key on the right to 18 characters, so the explanations line up; a
    // longer key is not cut, it just pushes its own line out.
    for (const auto &key : Profile::keys())
        text += QStringLiteral("  %1  %2\n").arg(key.first, -18).arg(key.second);
    text += QStringLiteral("\nBuilt-in profiles: %1\n").arg(Profile::builtinNames().join(QStringLiteral(", ")));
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
        "A delay of 10 ms or more ends on the next whole millisecond of the clock, never earlier:\n"
        "those of many gateways end together.\n"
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
// A connected socket pair: the signal handler writes to [1], a notifier in the event loop watches
// [0]. It lives at namespace scope because a signal handler gets no argument through which it
// could reach an object.
int signalPipe[2] = {-1, -1};
// Does nothing but write one byte, since write() is among the few calls allowed inside a signal
// handler; quitting Qt or writing the dumps from here could deadlock or corrupt state. The byte's
// value is irrelevant, its arrival is the message.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}
#endif

// Replaces the file's contents and reports a failure itself, so the caller needs only the result
// for its exit code. A write that takes fewer bytes than given counts as a failure too.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        QTextStream(stderr) << "brennholt-sim: cannot write " << path << ": " << file.errorString() << "\n";
        return false;
    }
    return true;
}

// What the command line asks for, filled by the options' handlers.
struct Settings {
    // These initial values are what holds when an option is absent, as its handler then does not
    // run. The help texts quote several of them (port 5000, 1600 ms, 3 resends, KLB-QT), so a
    // change here needs the same change there.
    Profile profile = Profile::builtin(QStringLiteral("default"));
    QList<Failure> failures;
    QList<ServiceFailure> serviceFailures;
    QHostAddress tcpAddress{QHostAddress::LocalHost};
    // 0 lets the system choose a free port; the one chosen is known only after listening, from
    // Controller::tcpPort().
    int tcpPort = 5000;
    bool tcp = true;
    bool pty = false;
    QString ptyLink;
    bool printProfile = false;
    int baud = 0;
    int ackTimeout = 1600;
    int resends = 3;
    bool bridge = false;
    QHostAddress bridgeAddress{QHostAddress::AnyIPv4};
    int bridgePort = 50001;
    QString searchCode = QStringLiteral("KLB-QT");
    // Empty stands for "not given"; serve() then asks BridgeResponder for the default address.
    QString announce;
    BridgeResponder::ReplyTo replyTo = BridgeResponder::ReplyTo::Broadcast;
    bool log = false;
    QString dumpNvm, dumpExtNvm, dumpTranscript;
    int updatePort = -1; // -1: no update service
    QString catalogue;
    int gateways = 1;
};

// Reads a decimal number with both bounds included. Empty text, trailing characters and hex such
// as 0x10 are refused like a value out of range: --resends takes 0 and 100, while 101 throws. The
// option's name is passed without its dashes, which the message adds.
int number(const QString &option, const QString &value, int min, int max)
{
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < min || v > max)
        throw Error(QStringLiteral("--%1: \"%2\" is not a number from %3 to %4").arg(option, value).arg(min).arg(max));
    return v;
}

// Accepts a literal IP address only: no name is looked up, so "localhost" throws.
QHostAddress address(const QString &option, const QString &value)
{
    QHostAddress a;
    if (!a.setAddress(value))
        throw Error(QStringLiteral("--%1: \"%2\" is not an IP address").arg(option, value));
    return a;
}

// One option of the simulator: its name, help, value and what it does to the
// settings, once for each value given (repeatable ones several times).
struct SimOption {
    const char *name;
    const char *help;
    // Also decides how main() runs the handler: nullptr means one call with an empty value, a name
    // means one call for each value given.
    const char *valueName; // nullptr: a switch
    std::function<void(Settings &, const QString &value)> apply;
};

// In the order the help lists them and the handlers run: --profile before
// the --set that change it.
const std::vector<SimOption> &simOptions()
{
    // Built on the first call and kept, so the references handed out stay valid. The same table
    // feeds the parser and the handlers: an option is added by one entry, placed after those whose
    // settings it modifies.
    static const std::vector<SimOption> options{
        {"tcp", "Serial API over TCP at <address:port> (default 127.0.0.1:5000; port 0 picks one).", "address:port",
         [](Settings &s, const QString &v) {
             const int colon = v.lastIndexOf(QLatin1Char(':'));
             bool ok = false;
             const int port = v.mid(colon + 1).toInt(&ok);
             const QString host = colon < 0 ? QStringLiteral("127.0.0.1") : v.left(colon);
             if (!ok || port < 0 || port > 65535 || !s.tcpAddress.setAddress(host))
                 throw Error(QStringLiteral("--tcp: \"%1\" is not address:port (e.g. 127.0.0.1:5000)").arg(v));
             s.tcpPort = port;
         }},
        {"no-tcp", "No TCP server.", nullptr, [](Settings &s, const QString &) { s.tcp = false; }},
        {"pty", "Open a pseudo-terminal and print its device path (connect with USB to it).", nullptr,
         [](Settings &s, const QString &) { s.pty = true; }},
        {"pty-link", "Also make a symbolic link <path> to the pseudo-terminal (implies --pty).", "path",
         [](Settings &s, const QString &v) {
             // Turning the pseudo-terminal on here keeps the later checks simple: they test pty
             // alone, and --no-tcp with --pty-link passes.
             s.pty = true;
             s.ptyLink = v;
         }},
        {"profile", "Built-in profile name or profile file (default: default).", "name|file",
         [](Settings &s, const QString &v) { s.profile = Profile::named(v); }},
        {"set", "Override one profile key (repeatable), e.g. --set firmware=5.7.", "key=value",
         [](Settings &s, const QString &v) {
             // The first "=" divides key and value, so a value may contain further ones or be
             // empty. Index 0 (no key) and -1 (no "=") are both refused.
             const int eq = v.indexOf(QLatin1Char('='));
             if (eq <= 0)
                 throw Error(QStringLiteral("--set: expected key=value, got \"%1\"").arg(v));
             try {
                 s.profile.set(v.left(eq), v.mid(eq + 1));
             } catch (const Error &e) {
                 // Rethrown with the option's name in front, because the profile's own message
                 // cannot know that the key came from the command line.
                 throw Error(QStringLiteral("--set %1").arg(e.message()));
             }
         }},
        {"list-profiles", "List the built-in profiles and exit.", nullptr,
         [](Settings &, const QString &) {}}, // answered before the others
        {"print-profile", "Print the effective profile and exit.", nullptr,
         [](Settings &s, const QString &) { s.printProfile = true; }},
        {"fail", "Add a failure mode (repeatable); see above.", "mode[:key=value,...]",
         [](Settings &s, const QString &v) { s.failures << Failure::parse(v); }},
        {"pacing", "Deliver every byte at the timing of <baud> (10 bits a byte; a real line: 115200; 0 = off, the default).",
         "baud", [](Settings &s, const QString &v) { s.baud = number(QStringLiteral("pacing"), v, 0, 10'000'000); }},
        {"ack-timeout", "Resend a frame the host has not acknowledged after <ms> (default 1600).", "ms",
         [](Settings &s, const QString &v) { s.ackTimeout = number(QStringLiteral("ack-timeout"), v, 1, 600000); }},
        {"resends", "Resend an unacknowledged frame at most <n> times (default 3).", "n",
         [](Settings &s, const QString &v) { s.resends = number(QStringLiteral("resends"), v, 0, 100); }},
        {"bridge", "Answer the gateway search on UDP (port 50001).", nullptr,
         [](Settings &s, const QString &) { s.bridge = true; }},
        {"bridge-bind", "Address the search responder binds to (default 0.0.0.0).", "address",
         [](Settings &s, const QString &v) { s.bridgeAddress = address(QStringLiteral("bridge-bind"), v); }},
        {"bridge-port", "UDP port of the search (default 50001).", "port",
         [](Settings &s, const QString &v) { s.bridgePort = number(QStringLiteral("bridge-port"), v, 1, 65535); }},
        {"search-code", "Search code a search must carry after \"PW\" (default KLB-QT).", "code",
         [](Settings &s, const QString &v) { s.searchCode = v; }},
        {"announce", "Address announced in the \"LI\" line (default: the first non-loopback IPv4 address, else 127.0.0.1).",
         "address",
         [](Settings &s, const QString &v) {
             // Called just for its check, which throws on anything but an IP address; the text is
             // kept as typed, since the responder announces a string.
             address(QStringLiteral("announce"), v);
             s.announce = v;
         }},
        {"bridge-reply", "How the answer is addressed: broadcast (default; to 255.255.255.255 on the search port) or sender.",
         "broadcast|sender",
         [](Settings &s, const QString &v) {
             if (v == QLatin1String("sender"))
                 s.replyTo = BridgeResponder::ReplyTo::Sender;
             else if (v == QLatin1String("broadcast"))
                 s.replyTo = BridgeResponder::ReplyTo::Broadcast;
             else
                 throw Error(QStringLiteral("--bridge-reply: \"%1\" is neither broadcast nor sender").arg(v));
         }},
        {"log", "Log every frame and control byte to stderr.", nullptr, [](Settings &s, const QString &) { s.log = true; }},
        {"dump-nvm", "On exit write the network memory to <file> (.zwb format).", "file",
         [](Settings &s, const QString &v) { s.dumpNvm = v; }},
        {"dump-ext-nvm", "On exit write the whole memory to <file>.", "file",
         [](Settings &s, const QString &v) { s.dumpExtNvm = v; }},
        {"dump-transcript", "On exit write every frame received, one hex line each, to <file>.", "file",
         [](Settings &s, const QString &v) { s.dumpTranscript = v; }},
        {"update-service",
         "Serve the update service over HTTPS on 127.0.0.1:<port> (0 picks one); trust sim/tls/ca.pem (installed as "
         "/usr/share/brennholt/ca.pem) to reach it.",
         "port", [](Settings &s, const QString &v) { s.updatePort = number(QStringLiteral("update-service"), v, 0, 65535); }},
        {"update-catalogue", "Directory of the update service's answers and images (default: the built-in one, see sim/catalogue).",
         "dir", [](Settings &s, const QString &v) { s.catalogue = v; }},
        {"update-fail", "Add an update service failure mode (repeatable); see above.", "mode[:key=value,...]",
         [](Settings &s, const QString &v) { s.serviceFailures << ServiceFailure::parse(v); }},
        {"gateways",
         "Serve <n> gateways from this one process over TCP (1 to 1024, default 1): the next ports after --tcp's (each its "
         "own when the port is 0), the home ID counted up from the profile's.",
         "n", [](Settings &s, const QString &v) { s.gateways = number(QStringLiteral("gateways"), v, 1, 1024); }},
    };
    return options;
}

// With a value name the parser demands a value after the option; without one it treats the option
// as a switch and takes none.
QCommandLineOption commandLineOption(const SimOption &o)
{
    const QString name = QString::fromLatin1(o.name);
    if (!o.valueName)
        return QCommandLineOption(name, QString::fromLatin1(o.help));
    return QCommandLineOption(name, QString::fromLatin1(o.help), QString::fromLatin1(o.valueName));
}

// The checks across options, once every handler ran. Throws Error.
void checkTogether(const Settings &s, const QCommandLineParser &parser)
{
    // Compared with 0 rather than tested for truth, because port 0 is a valid request (pick a
    // port) and -1 alone means no service.
    const bool service = s.updatePort >= 0;
    if ((parser.isSet(QStringLiteral("update-catalogue")) || parser.isSet(QStringLiteral("update-fail"))) && !service)
        throw Error(QStringLiteral("--update-catalogue and --update-fail go with --update-service"));
    // The extra gateways are TCP peers alone: one pty, one dump, one search answer.
    if (s.gateways > 1 && (!s.tcp || s.pty || !s.dumpNvm.isEmpty() || !s.dumpExtNvm.isEmpty() || !s.dumpTranscript.isEmpty()))
        throw Error(QStringLiteral("--gateways goes with TCP alone (no --no-tcp, --pty, --pty-link or --dump-*)"));
    // The last gateway listens on tcpPort + gateways - 1: from port 65000, 536 gateways end at
    // 65535 and pass, 537 would need 65536 and are refused. This is what lets serve() narrow each
    // port to 16 bits without wrapping. Port 0 is exempt, as each gateway then gets a port of its
    // own.
    if (s.tcpPort > 0 && s.tcpPort + s.gateways - 1 > 65535)
        throw Error(QStringLiteral("--gateways: %1 ports from %2 go beyond 65535").arg(s.gateways).arg(s.tcpPort));
    if (!s.tcp && !s.pty)
        throw Error(QStringLiteral("--no-tcp without --pty leaves no way to reach the controller"));
}

// Returns the process exit code. What is opened belongs to locals of this function, so an early
// return closes whatever was already open. It expects settings that passed checkTogether().
int serve(QCoreApplication &app, Settings &s)
{
    UpdateService updates;
    if (!s.catalogue.isEmpty())
        updates.setCatalogue(s.catalogue);

#ifdef Q_OS_UNIX
    // Two descriptors a gateway, its listener and its connection: as many as the hard limit lets.
    rlimit files{};
    // Raises the soft limit up to the hard one, which needs no privilege: 1024 gateways with a
    // host each take some 2048 descriptors, more than the usual soft limit of 1024. A refusal is
    // ignored, as a small number of gateways runs without it.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
#endif
    // Every gateway its own controller; all wake in this one thread.
    std::vector<std::unique_ptr<Controller>> controllers;
    // Failures are armed on each controller separately, and each keeps its own count: with nth=3
    // the third matching request of every gateway is hit, not the third overall.
    for (int i = 0; i < s.gateways; ++i) {
        Profile own = s.profile;
        // Gives each gateway a network of its own, the first keeping the profile's home ID:
        // 0xC0000010 with three gateways yields ...10, ...11 and ...12. The sum is unsigned 32-bit
        // and wraps to 0 past 0xFFFFFFFF.
        own.homeId = s.profile.homeId + quint32(i);
        auto c = std::make_unique<Controller>(own);
        for (const Failure &f : s.failures)
            c->addFailure(f);
        c->setPacing(s.baud);
        c->setAckTimeout(s.ackTimeout);
        c->setMaxResends(s.resends);
        if (s.log) {
            c->setLogSink([](const QString &line) {
                QTextStream(stderr) << line << "\n";
            });
        }
        controllers.push_back(std::move(c));
    }
    // The list is never empty, as --gateways starts at 1. The pseudo-terminal, the dumps and the
    // search responder all use this first controller.
    Controller &controller = *controllers.front();

    // Before any address is printed: whoever reads one may stop the simulator
    // at once, and its dumps are written only on an orderly end.
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // A signal that arrives before app.exec() is not lost: its byte stays readable in the
        // socket, and the notifier fires once the loop runs. Calling quit() directly at that point
        // would have no effect. The handlers are installed after the pair exists, so onSignal()
        // has a valid descriptor to write to.
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
#endif

    QTextStream out(stdout);
    out << "profile: " << s.profile.name << "\n";
    if (s.tcp) {
        for (int i = 0; i < s.gateways; ++i) {
            Controller &c = *controllers[size_t(i)];
            const quint16 port = s.tcpPort == 0 ? 0 : quint16(s.tcpPort + i);
            if (!c.listenTcp(s.tcpAddress, port)) {
                QTextStream(stderr) << "brennholt-sim: cannot listen on " << s.tcpAddress.toString() << ":" << port << ": "
                                    << c.tcpError() << "\n";
                return 1;
            }
            // Prints the port really bound, not the one asked for, so with port 0 a script can
            // read here where to connect.
            out << "tcp: " << s.tcpAddress.toString() << ":" << c.tcpPort() << "\n";
        }
    }
    if (s.pty) {
        const QString path = controller.openPty();
        if (path.isEmpty()) {
            QTextStream(stderr) << "brennholt-sim: cannot open a pseudo-terminal: " << controller.ptyError() << "\n";
            return 1;
        }
        out << "pty: " << path << "\n";
        if (!s.ptyLink.isEmpty()) {
            // QFile::link() does not overwrite an existing path, so an entry left by an earlier
            // run would make it fail. Whatever file has this name is removed.
            QFile::remove(s.ptyLink);
            if (!QFile::link(path, s.ptyLink)) {
                QTextStream(stderr) << "brennholt-sim: cannot create the link " << s.ptyLink << "\n";
                return 1;
            }
            out << "pty-link: " << s.ptyLink << "\n";
        }
    }
    BridgeResponder bridge;
    if (s.bridge) {
        bridge.setSearchCode(s.searchCode);
        bridge.setAnnounce(s.announce.isEmpty() ? BridgeResponder::defaultAnnounce() : s.announce);
        // The answer can name one port, that of the first gateway; when there is none to name, it
        // says 5000.
        bridge.setTcpPort(controller.tcpPort() ? controller.tcpPort() : 5000);
        bridge.setReplyTo(s.replyTo);
        if (!bridge.start(s.bridgeAddress, quint16(s.bridgePort))) {
            QTextStream(stderr) << "brennholt-sim: cannot open the search responder: " << bridge.errorString() << "\n";
            return 1;
        }
        out << "bridge: udp " << s.bridgeAddress.toString() << ":" << bridge.port() << ", announcing " << bridge.announce() << "\n";
    }
    if (s.updatePort >= 0) {
        // Armed before listening, so that the very first request already meets them.
        for (const ServiceFailure &f : s.serviceFailures)
            updates.addFailure(f);
        if (!updates.listen(QHostAddress::LocalHost, quint16(s.updatePort))) {
            QTextStream(stderr) << "brennholt-sim: cannot open the update service: " << updates.errorString() << "\n";
            return 1;
        }
        out << "update service: " << updates.baseUrl().toString() << " (catalogue: "
            << (s.catalogue.isEmpty() ? QStringLiteral("built in") : s.catalogue) << ")\n";
    }
    // The loop below blocks until the end, and a program reading these addresses through a pipe
    // would wait for them that long if they stayed in the buffer.
    out.flush();

    const int rc = app.exec();

    // Combined with &= rather than &&, so a dump that fails does not keep the later ones from
    // being written, yet still turns the exit code into 1.
    bool written = true;
    if (!s.dumpNvm.isEmpty())
        written &= writeFile(s.dumpNvm, controller.nvm());
    if (!s.dumpExtNvm.isEmpty())
        written &= writeFile(s.dumpExtNvm, controller.externalNvm());
    if (!s.dumpTranscript.isEmpty()) {
        QByteArray text;
        // One frame a line, as upper-case hex pairs with a space between: the bytes 0x01 and 0x0A
        // become "01 0A".
        for (const QByteArray &frame : controller.transcript())
            text += frame.toHex(' ').toUpper() + '\n';
        written &= writeFile(s.dumpTranscript, text);
    }
    if (!s.ptyLink.isEmpty())
        QFile::remove(s.ptyLink);
    // An error code of the event loop takes precedence over a failed dump.
    return rc != 0 ? rc : (written ? 0 : 1);
}

} // namespace

int main(int argc, char *argv[])
{
    brennholt::PrepareThreadEnds();
    // Hundreds of gateways on one thread: a wake-up should cost what is ready.
    if (QAbstractEventDispatcher *dispatcher = brennholt::MakeManySocketsDispatcher())
        QCoreApplication::setEventDispatcher(dispatcher);
    // A custom dispatcher has to be installed before the application object exists, as its
    // constructor otherwise creates the default one. If none was made, that default is what runs.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brennholt-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BRENNHOLT_SIM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    parser.addHelpOption();
    parser.addVersionOption();
    for (const SimOption &o : simOptions())
        parser.addOption(commandLineOption(o));

    // parse() rather than process(), which would print its own message and end the process: this
    // way errors go through usageError(), and help and version are answered by the code below.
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
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    // Whatever else is asked.
    if (parser.isSet(QStringLiteral("list-profiles"))) {
        QTextStream(stdout) << Profile::builtinNames().join(QLatin1Char('\n')) << "\n";
        return 0;
    }

    Settings settings;
    try {
        // Goes through the table, not through the command line, so the order in which the user
        // typed the options does not matter: "--set firmware=5.7 --profile x" loads x first and
        // then changes its firmware.
        for (const SimOption &o : simOptions()) {
            const QString name = QString::fromLatin1(o.name);
            if (!parser.isSet(name))
                continue;
            // A switch once; an option with a value once for each value.
            const QStringList values = o.valueName ? parser.values(name) : QStringList{QString()};
            for (const QString &v : values)
                o.apply(settings, v);
        }
        checkTogether(settings, parser);
        // Tries the catalogue on a throwaway service: an Error thrown here is still caught and
        // reported as a wrong command line, whereas serve() sets it again outside this try.
        if (!settings.catalogue.isEmpty())
            UpdateService().setCatalogue(settings.catalogue);
    } catch (const Error &e) {
        return usageError(e.message());
    }

    // Answered after the handlers and checks, so it shows the profile with each --set applied, and
    // a wrong combination of options is refused even here. Nothing has been opened yet.
    if (settings.printProfile) {
        QTextStream(stdout) << settings.profile.toText();
        return 0;
    }
    return serve(app, settings);
}
