#pragma once

#include <QStringList>

namespace brennholt::cli {

// brennholt-cli with its arguments (the program name first); returns the exit code.
int Run(const QStringList &arguments);

} // namespace brennholt::cli
