#pragma once

// A fleet's gateways kept in a file: one HOST[:PORT] a line, as --lan takes
// it, so that a scheduled backup need not rely on the search alone.

#include "controller/session.h"

#include <QList>
#include <QString>

namespace brennholt {

// The gateways in text, in their order, each once. A "#" starts a comment
// (a whole line or after the address); blank lines and the space around an
// address do not count. Throws Error(Usage) at the first line that is no
// address: "<name>:<line>: <ParseLanTarget's reason>".
QList<Target> ParseInventory(const QString &text, const QString &name);

} // namespace brennholt
