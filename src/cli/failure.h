#pragma once

#include "link/error.h"

#include <QString>

namespace brennholt::cli {

// Exit codes of brennholt-cli.
enum ExitCode {
    ExitOk = 0,
    ExitFailed = 1,       // the operation failed or was refused by the controller
    ExitUsage = 2,        // the command line cannot be used as given
    ExitCannotConnect = 3 // the gateway or device could not be opened
};

// Opening failures are "cannot connect"; failures after that are the operation's.
// A run that a stop request ended (the failure is Cancelled and stopSignal,
// the signal of the request that stopped it, is set) exits 128 + stopSignal,
// as a shell reports a process the signal ended.
int ExitCodeFor(ErrorKind kind, bool opening, int stopSignal = 0);

// A message on one line: the program's messages join two sentences with CR LF.
QString OneLine(QString message);

} // namespace brennholt::cli
