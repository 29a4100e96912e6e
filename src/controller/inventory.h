#pragma once

// A fleet's gateways kept in a file: one HOST[:PORT] a line, as --lan takes
// it, so that a scheduled backup need not rely on the search alone.

#include "controller/session.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace brennholt {

class Cancellation;

// A gateway as the user or the search named it: origin says where ("--lan",
// "gateways:3", "the search").
struct NamedTarget {
    Target target;
    QString origin;
};

// Each line's gateway in text, in their order, named "<name>:<line>"; the
// rules and errors as ParseInventory's.
QList<NamedTarget> InventoryEntries(const QString &text, const QString &name);

// A million gateways' lines would not fill it; /dev/zero would, for ever.
constexpr qint64 MaxInventorySize = 4 << 20;

// InventoryEntries of the file at path, a regular file of at most
// MaxInventorySize bytes. Throws Error(File) when it cannot be read ("cannot
// read <FileRead's error>", or "<path> is larger than N bytes"), else
// InventoryEntries' errors.
QList<NamedTarget> ReadInventory(const QString &path);

// The gateways in text, in their order, each once. A "#" starts a comment
// (a whole line or after the address); blank lines and the space around an
// address do not count. Throws Error(Usage) at the first line that is no
// address: "<name>:<line>: <ParseLanTarget's reason>".
QList<Target> ParseInventory(const QString &text, const QString &name);

// The targets, each gateway once: every host resolved (names in parallel;
// stop ends the wait), and entries that share an address and port (127.0.0.1,
// localhost, 127.1 and [::ffff:127.0.0.1] alike) kept once, as the first of
// them. A host that cannot be resolved stays, for its connection to fail.
// notes gets one line for each gateway named more than once, saying where.
QList<Target> OneTargetPerGateway(const QList<NamedTarget> &targets, const Cancellation *stop, QStringList *notes);

// Why a fleet has no gateway to back up, from where gateways could have come:
// "the inventory /etc/brennholt/gateways lists no gateway (and the search is
// off)". inventory empty: none was given; searchSeconds 0: no search.
struct NoGatewayFacts {
    QString inventory;
    int searchSeconds = 0;
};
QString NoGatewayText(const NoGatewayFacts &facts);

} // namespace brennholt
