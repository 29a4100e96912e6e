#pragma once

#include "invocation.h"

#include <QString>

namespace brennholt::cli {

// The general help: the commands, the common switches and the exit codes.
QString GeneralHelp();
// A command's help: its usage, then its own options; the exit codes are in the general help.
QString CommandHelp(const CommandInfo &command);

} // namespace brennholt::cli
