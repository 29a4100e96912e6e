// status: what a fleet folder's backups and its last run say, for a monitor and a person.

#include "failure.h"
#include "invocation.h"
#include "options.h"
#include "status.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

namespace brennholt::cli {

int Invocation::status()
{
    const QString dir = m_parser.positionalArguments().at(1);
    const int maxAge = intValue(maxAgeOpt(), 1, 87600);
    // A folder that cannot be read says nothing about the backups: trouble, as diff's.
    if (!QFileInfo(dir).isDir()) {
        PrintError(QStringLiteral("%1 is not a directory").arg(dir));
        return ExitUsage;
    }
    FleetStatus status;
    try {
        status = ReadFleetStatus(dir, maxAge, QDateTime::currentDateTimeUtc());
    } catch (const std::exception &e) {
        PrintError(messageOf(e));
        return ExitUsage;
    }
    // The files first: a monitor hears of a folder even when standard output is gone.
    try {
        if (isSet(metricsOpt()))
            WriteReport(m_parser.value(metricsOpt()), StatusMetrics(status));
        if (isSet(htmlOpt()))
            WriteReport(m_parser.value(htmlOpt()), StatusHtml(status));
    } catch (const std::exception &e) {
        // Trouble, not a verdict on the backups.
        PrintError(messageOf(e));
        return ExitUsage;
    }
    QTextStream out(stdout);
    if (isSet(jsonOpt()))
        out << JsonLine(QJsonDocument(StatusJson(status)));
    else
        out << StatusLines(status).join(QLatin1Char('\n')) << '\n';
    out.flush();
    for (const QString &line : ShortfallLines(status))
        PrintError(line);
    return status.ok() ? ExitOk : ExitFailed;
}

} // namespace brennholt::cli
