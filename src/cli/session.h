#pragma once

#include "controller/identity.h"
#include "link/error.h"
#include "link/link.h"

#include <QString>
#include <optional>

namespace brennholt::cli {

// Exit codes of brennholt-cli.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,       // the operation failed or was refused by the controller
    ExitUsage = 2,        // the command line cannot be used as given
    ExitCannotConnect = 3 // the gateway or device could not be opened
};

constexpr quint16 DefaultLanPort = 5000;

// Where the controller is: a LAN gateway's bridge or a serial device.
struct Target {
    ConnectionType type = TypeLan;
    QString host; // an IPv6 address without its brackets; the device path for USB
    quint16 port = DefaultLanPort;

    QString display() const;
    bool operator==(const Target &o) const;
};

// "HOST" or "HOST:PORT" (IPv4 address or host name), "[ADDRESS]" or
// "[ADDRESS]:PORT" (IPv6, with a zone where it has one: "[fe80::1%eth0]");
// nothing, and the reason in error if given, when unusable. An IPv6 address
// without brackets is refused: its last colon could be the port's.
std::optional<Target> ParseLanTarget(const QString &text, QString *error);

// Opening failures are "cannot connect"; failures after that are the operation's.
// A run that a stop request ended (the failure is Cancelled and stopSignal,
// the signal of the request that stopped it, is set) exits 128 + stopSignal,
// as a shell reports a process the signal ended.
int ExitCodeFor(ErrorKind kind, bool opening, int stopSignal = 0);

// A message on one line: the program's messages join two sentences with CR LF.
QString OneLine(QString message);

// Opens the target and runs the connect sequence, each query tried up to
// retries + 1 times with the retry pause between, as the window does behind
// its wait dialog. Throws Error; `opened` says whether the open succeeded.
ControllerInfo ConnectAndIdentify(Link &link, const Target &target, int retries, const LogSink &log, bool *opened);

} // namespace brennholt::cli
