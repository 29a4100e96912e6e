// backup --all: the fleet's front end on the command line.

#include "failure.h"
#include "fleet.h"
#include "lastrun.h"
#include "invocation.h"
#include "options.h"
#include "platform.h"
#include "stops.h"

#include "controller/inventory.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>

namespace brennholt::cli {

QList<NamedTarget> Invocation::inventoryTargets() const
{
    if (!isSet(inventoryOpt()))
        return {};
    try {
        return ReadInventory(m_parser.value(inventoryOpt()));
    } catch (const Error &e) {
        throw UsageError{e.kind() == ErrorKind::File ? QStringLiteral("--inventory: ") + e.message() : e.message()};
    }
}

int Invocation::backupAll()
{
    if (isSet(forceOpt()))
        throw UsageError{QStringLiteral("backup --all never replaces a file; --force does not go with it")};
    if (isSet(usbOpt()))
        throw UsageError{QStringLiteral("backup --all is for LAN gateways; --usb does not go with it")};
    const QString dir = m_parser.positionalArguments().at(1);
    if (!QFileInfo(dir).isDir())
        throw UsageError{QStringLiteral("%1 is not a directory").arg(dir)};
    const int waitSeconds = intValue(waitOpt(), 0, 60);
    const int jobs = intValue(jobsOpt(), 1, FleetOptions::MaxJobs);
    const int keep = isSet(keepOpt()) ? intValue(keepOpt(), 1, FleetOptions::MaxKeep) : 0;
    const int threads = isSet(threadsOpt()) ? intValue(threadsOpt(), 1, FleetOptions::MaxThreads) : 0;
    // Refused now, not as a gateway's connection that fails half way through the run.
    const long openFiles = RaiseOpenFileLimit(OpenFilesForJobs(jobs));
    if (openFiles >= 0 && openFiles < OpenFilesForJobs(jobs)) {
        int fits = jobs;
        while (fits > 1 && OpenFilesForJobs(fits) > openFiles)
            --fits;
        throw UsageError{QStringLiteral("--jobs %1 needs up to %2 open files, but this process may open only %3 "
                                        "(ulimit -Hn); use --jobs %4 or less, or raise the limit")
                             .arg(jobs)
                             .arg(OpenFilesForJobs(jobs))
                             .arg(openFiles)
                             .arg(fits)};
    }
    // Every listed gateway is known good before the first one is asked anything.
    QList<NamedTarget> named;
    for (const Target &target : lanTargets())
        named.append({target, QStringLiteral("--lan")});
    for (const NamedTarget &entry : inventoryTargets())
        named.append(entry);

    const bool quiet = this->quiet();
    QList<Target> targets;
    try {
        for (const QString &host : discover(waitSeconds)) {
            QString error;
            // An address no host name can be is passed over; the rest is for TCP to judge.
            if (const std::optional<Target> target = ParseLanTarget(host, &error)) {
                // Finding a listed gateway is what a search is for: said only when it was named otherwise.
                if (std::none_of(named.begin(), named.end(), [&](const NamedTarget &n) { return n.target == *target; }))
                    named.append({*target, QStringLiteral("the search")});
            } else if (!quiet) {
                PrintError(QStringLiteral("warning: passed over the answer \"%1\"").arg(Printable(host)));
            }
        }
        // One connection a gateway, however many ways it was named.
        QStringList notes;
        targets = OneTargetPerGateway(named, &StopRequest(), &notes);
        if (!quiet) {
            for (const QString &note : std::as_const(notes))
                PrintError(QStringLiteral("warning: ") + Printable(note));
        }
    } catch (const std::exception &e) {
        PrintError(messageOf(e));
        return ExitCodeOf(e, false);
    }
    if (targets.isEmpty()) {
        PrintError(NoGatewayText({isSet(inventoryOpt()) ? m_parser.value(inventoryOpt()) : QString(), waitSeconds}));
        return ExitFailed;
    }

    FleetOptions options;
    options.dir = dir;
    options.retries = m_retries;
    options.jobs = jobs;
    options.threads = threads;
    options.keep = keep;
    options.ifChanged = isSet(ifChangedOpt());
    options.timing = m_timing;
    // Empty without --log: no worker builds a line for any frame.
    options.log = frameLog();
    auto toStderr = [](const QString &line) { QTextStream(stderr) << Printable(line) << "\n"; };
    if (!quiet)
        options.note = toStderr;
    // Files removed are said even with --quiet.
    options.retention = toStderr;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    const QList<FleetResult> results = BackupFleet(targets, options, StopRequest());
    // What status reads of this run: its history carried on, a damaged one started again.
    bool summaryWritten = true;
    {
        std::optional<LastRun> previous;
        try {
            previous = ReadLastRun(dir);
        } catch (const Error &e) {
            PrintError(QStringLiteral("warning: %1; the nights before this one are not kept").arg(e.message()));
        }
        try {
            WriteLastRun(dir, NextLastRun(previous, results, started, QDateTime::currentDateTimeUtc()));
        } catch (const std::exception &e) {
            PrintError(QStringLiteral("cannot keep the run's summary for status: %1").arg(messageOf(e)));
            summaryWritten = false;
        }
    }
    if (isSet(fleetJsonOpt())) {
        QTextStream(stdout) << FleetJsonLine(results);
    } else {
        QTextStream out(stdout);
        for (const QString &line : FleetSummary(results))
            out << line << "\n";
    }
    const bool allOk = std::all_of(results.begin(), results.end(), [](const FleetResult &r) { return r.ok(); });
    const bool stopped = std::any_of(results.begin(), results.end(), [](const FleetResult &r) { return r.stopped; });
    if (stopped)
        return ExitCodeFor(ErrorKind::Cancelled, false, StoppedBy());
    return allOk && summaryWritten ? ExitOk : ExitFailed;
}

} // namespace brennholt::cli
