/*
 * Cuts each line of a gateway list down to its bare address, has ParseLanTarget read it, and stops
 * at the first one refused.
 */
#include "inventory.h"

#include "link/error.h"

namespace brennholt {

QList<Target> ParseInventory(const QString &text, const QString &name)
{
    QList<Target> targets;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        const int comment = line.indexOf(QLatin1Char('#'));
        if (comment >= 0)
            line.truncate(comment);
        line = line.trimmed(); // also the \r of a file written on Windows
        if (line.isEmpty())
            continue;
        QString error;
        const std::optional<Target> target = ParseLanTarget(line, &error);
        if (!target)
            throw Error(QStringLiteral("%1:%2: %3").arg(name).arg(i + 1).arg(error), ErrorKind::Usage);
        // Equality ignores letter case and the port defaults to 5000, so "gw1" and "GW1:5000" are
        // one gateway; the first spelling stays.
        if (!targets.contains(*target))
            targets << *target;
    }
    return targets;
}

} // namespace brennholt
