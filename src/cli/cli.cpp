/*
 * Turns a command line into one operation and one exit code. Run parses twice, first with the
 * options of every command to find the command word, then with that command's own; the command
 * table supplies the handler, which Invocation::run calls once the arguments are counted. Handlers
 * check their options before connecting and throw UsageError, which Run prints with a pointer to
 * the help. Those that need a controller hand a callback to onController, which opens the link,
 * runs it and turns failures into a message and a code. Data goes to standard output; progress,
 * questions and errors go to standard error.
 */
#include "cli.h"

#include "failure.h"
#include "help.h"
#include "invocation.h"
#include "options.h"
#include "output.h"
#include "platform.h"
#include "stops.h"

#include "controller/inventory.h"
#include "controller/session.h"
#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "link/error.h"
#include "link/link.h"
#include "operation/operation.h"
#include "link/wait.h"
#include "link/logformat.h"
#include "maintenance/backupfile.h"
#include "maintenance/backupnetwork.h"
#include "maintenance/backuprecord.h"
#include "maintenance/conversion.h"
#include "maintenance/memory.h"
#include "maintenance/resetquestion.h"
#include "maintenance/restorecheck.h"
#include "maintenance/verdict.h"
#include "upgrade/imagefile.h"
#include "upgrade/upgrade.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <optional>

namespace brennholt::cli {

namespace {

// Backup onto something there without --force.
QString ExistsMessage(const QString &path)
{
    return QStringLiteral("%1 exists; add --force to replace it").arg(path);
}

} // namespace

// One table drives parsing, help and dispatch. The words in the arguments text are counted to
// learn how many arguments a command needs, so "A B" asks for two and "PATH..." for one or more,
// and the connects flag brings in the target, retry and log options. The list is static, so the
// pointers FindCommand returns into it stay valid while the program runs.
const QList<CommandInfo> &Commands()
{
    static const QList<CommandInfo> commands = {
        {"info", "", "", "Connect and print the controller's identity.", {jsonOpt()}, true, &Invocation::info},
        {"caps", "", "", "Connect and list the Serial API functions the controller supports.", {supportedOpt(), jsonOpt()}, true,
         &Invocation::caps},
        {"backup", "FILE", "The backup file to write (- for standard output: the image alone, no record); with --all, the directory to write into.",
         "Copy the controller's memory into FILE (.zwb); with --all, every gateway into the directory FILE.",
         {forceOpt(), allOpt(), waitOpt(), inventoryOpt(), jobsOpt(), threadsOpt(), keepOpt(), ifChangedOpt(), fleetJsonOpt()},
         true, &Invocation::backup},
        {"restore", "FILE", "The backup file to write back.",
         "Reset the controller to factory defaults, write FILE back into its memory, read it back and restart it.",
         {yesOpt(), noVerifyOpt(), ignoreRecordOpt(), wipeBackupDirOpt(), convertOpt(), rawOpt(), jsonOpt()}, true, &Invocation::restore},
        {"reset", "", "", "Reset the controller to factory defaults and restart it.", {yesOpt(), wipeBackupDirOpt()}, true,
         &Invocation::reset},
        {"inspect", "FILE", "The backup whose record and network to show.",
         "Show the record kept beside a backup (FILE.json), whether FILE still matches it, and the network it holds.",
         {jsonOpt()}, false, &Invocation::inspect},
        {"diff", "A B", "The two backups to compare.",
         "Compare the networks two backups hold: home ID, nodes added and removed, nodes whose classes, flags or "
         "neighbours changed; exit 0 when the same, 1 when they differ, 2 when one cannot be read.",
         {jsonOpt()}, false, &Invocation::diff},
        {"convert", "IN OUT", "The backup to convert, and the file to write the converted one into.",
         "Convert the network a backup holds into another controller's memory layout (--to LAYOUT [--size BYTES], or "
         "--like TARGET.zwb, a backup of the controller it is for); OUT gets a record noting what it was converted "
         "from, and what the target layout cannot hold is named.",
         {toOpt(), sizeOpt(), likeOpt(), forceOpt(), jsonOpt()}, false, &Invocation::convert},
        {"verify", "PATH...", "Backups, their records or folders of backups (not their subfolders).",
         "Check every backup named or in the folders named against its record; exit 1 when any is changed or missing.",
         {jsonOpt()}, false, &Invocation::verify},
        {"status", "DIR", "The folder backup --all writes into.",
         "Say for each controller with backups in DIR its newest good backup, how old it is, the network it holds and "
         "whether that changed, and what the last backup --all did; exit 0 when every one has a good backup younger "
         "than --max-age and did not fail in the last run, 1 otherwise, 2 when DIR cannot be read.",
         {maxAgeOpt(), jsonOpt(), metricsOpt(), htmlOpt()}, false, &Invocation::status},
        {"discover", "", "", "Search the local networks for LAN gateways and list their addresses.", {jsonOpt(), waitOpt()},
         false, &Invocation::discoverCommand},
        {"updates", "", "", "Ask the update service which bootloader and firmware updates it offers the controller.",
         {jsonOpt(), noFilterOpt()}, true, &Invocation::updates},
        {"install", "ENTRY", "The update to install: its index as updates lists it, or its text; none with --file.",
         "Search the update service as updates does, then download ENTRY and install it on the controller; or install "
         "the image of a file (--file IMAGE --type TYPE). Before the backup and the first write the image must fit "
         "where it goes: a bootloader from 0x3000 below the CRC words at 0x6500, a firmware from its start below the "
         "end of the external memory the controller reports (NVM_GET_ID).",
         {noFilterOpt(), fileOpt(), typeOpt(), sha256Opt(), simulateOpt(), noLockOpt(), backupDirOpt(), noBackupOpt(),
          yesOpt()},
         true, &Invocation::install},
    };
    return commands;
}

// The match is exact and case counts: "Backup" is not found and gives nullptr, which Run turns
// into the unknown-command message.
const CommandInfo *FindCommand(const QString &name)
{
    for (const CommandInfo &c : Commands()) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// Compares handlers instead of names, so renaming a command in the table changes nothing here.
bool TakesQuiet(const CommandInfo &command)
{
    // info and caps print their data and nothing else.
    return command.connects && command.handler != &Invocation::info && command.handler != &Invocation::caps;
}

bool TakesLog(const CommandInfo &command)
{
    return command.connects;
}

// Options that follow from the connects flag, kept out of the table so that its rows list what is
// particular to a command.
QList<QCommandLineOption> CommonOptionsOf(const CommandInfo &command)
{
    QList<QCommandLineOption> options;
    if (command.connects)
        options << lanOpt() << usbOpt() << retriesOpt();
    if (TakesQuiet(command))
        options << quietOpt();
    if (TakesLog(command))
        options << logOpt();
    return options;
}

// The full set the parser accepts. fastTimingOpt is added here and not in CommonOptionsOf, so
// every command takes it, but the names Run gives to ParserMessage for a command do not include
// it.
QList<QCommandLineOption> OptionsOf(const CommandInfo &command)
{
    return command.options + CommonOptionsOf(command) + QList<QCommandLineOption>{fastTimingOpt()};
}

int ExitCodeOf(const std::exception &e, bool opening)
{
    return ExitCodeFor(kindOf(e), opening, StoppedBy());
}

// Both bounds are included. Text that is no whole number, or too large for an int, fails toInt and
// gets the same message as a number out of range: for discover's wait of 0 to 60, "60" passes
// while "61" and "5s" are refused. A default is checked too, because value() returns it when the
// option was not given.
int Invocation::intValue(const QCommandLineOption &o, int min, int max) const
{
    bool ok = false;
    const int v = m_parser.value(o).toInt(&ok);
    if (!ok || v < min || v > max)
        throw UsageError{QStringLiteral("--%1: \"%2\" is not a number from %3 to %4")
                             .arg(o.names().first(), m_parser.value(o))
                             .arg(min)
                             .arg(max)};
    return v;
}

// Duplicates are dropped after parsing, so two spellings that parse to equal targets count once.
// The order given is kept, and the first value that does not parse ends the whole list with a
// usage error.
QList<Target> Invocation::lanTargets() const
{
    QList<Target> targets;
    for (const QString &value : m_parser.values(lanOpt())) {
        QString error;
        const std::optional<Target> target = ParseLanTarget(value, &error);
        if (!target)
            throw UsageError{QStringLiteral("--lan: ") + error};
        if (!targets.contains(*target))
            targets << *target;
    }
    return targets;
}

// Counts the values as typed, before lanTargets drops duplicates, so the same --lan given twice is
// refused as two targets. A total of exactly one also means that the first() calls below have an
// element to return.
Target Invocation::singleTarget() const
{
    const QStringList lans = m_parser.values(lanOpt());
    const QStringList usbs = m_parser.values(usbOpt());
    if (lans.size() + usbs.size() != 1)
        throw UsageError{QStringLiteral("%1 needs one target: --lan HOST[:PORT] or --usb DEVICE").arg(name())};
    if (!usbs.isEmpty()) {
        QString error;
        const std::optional<Target> target = ParseSerialTarget(usbs.first(), &error);
        if (!target)
            throw UsageError{QStringLiteral("--usb: ") + error};
        return *target;
    }
    return lanTargets().first();
}

// Called before connecting, so that a script without --yes fails at once and not after the
// connection is up. confirm repeats the check for callers that did not make it themselves.
void Invocation::requireConfirmable() const
{
    if (!isSet(yesOpt()) && !IsTerminal(Stream::In))
        throw UsageError{QStringLiteral("%1 changes the controller; standard input is not a terminal, so add --yes to go ahead").arg(name())};
}

// Returns when the user agreed or --yes was given and throws otherwise, so a caller can put the
// changing step straight after it without testing a result.
void Invocation::confirm(const QString &question) const
{
    if (isSet(yesOpt()))
        return;
    requireConfirmable();
    // Named so that it lasts through the reading of the answer; a temporary would be gone before
    // the question is printed.
    const QuestionStops atQuestion;
    QString asked = question + QStringLiteral(" [y/N]");
    // Wrapped only where a person reads it; a redirected question keeps its lines as they are.
    if (IsTerminal(Stream::Err))
        asked = Wrapped(asked, TerminalWidth()).chopped(1);
    QTextStream(stderr) << asked << ' ' << Qt::flush;
    // At the end of input readLine gives a null string, which is neither y nor yes, so a closed
    // input counts as a no. Case and surrounding blanks do not matter: " YES " agrees.
    const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
    if (answer != QLatin1String("y") && answer != QLatin1String("yes"))
        throw Error(QStringLiteral("Nothing was changed."), ErrorKind::Cancelled);
}

LogSink Invocation::logSink() const
{
    // Never empty: the core writes some lines without asking.
    if (!logging())
        return [](const QString &) {};
    // A stream made for one line flushes when it is destroyed, so the line is out before the next
    // writer to standard error makes a stream of its own.
    return [](const QString &line) { QTextStream(stderr) << line << "\n"; };
}

LogSink Invocation::frameLog() const
{
    // Empty without --log: the link then builds no line for any frame.
    return logging() ? logSink() : LogSink();
}

ProgressReporter::Mode Invocation::progressMode() const
{
    // Asked first, so --quiet decides the mode even when --log is given as well.
    if (quiet())
        return ProgressReporter::Mode::Quiet;
    // The frame log and a bar redrawn in place would garble each other.
    return IsTerminal(Stream::Err) && !logging() ? ProgressReporter::Mode::Bar : ProgressReporter::Mode::Lines;
}

// The progress callbacks refer to the caller's reporter, so it has to outlive the hooks; the
// callers keep it in the scope that uses them. The retry count is copied instead and does not
// depend on this object.
OperationHooks Invocation::hooks(ProgressReporter &progress) const
{
    OperationHooks hooks;
    hooks.log = logSink();
    hooks.retries = [retries = m_retries] { return retries; };
    hooks.progress = [&progress](int done, int total) { progress.update(done, total); };
    hooks.restarting = [&progress] { progress.restarting(); };
    hooks.verifying = [&progress] { progress.phase(QStringLiteral("verify")); };
    CurrentStopPolicy().follow(hooks);
    return hooks;
}

// Opens the target, runs the connect sequence and then the operation; every
// failure becomes one line on standard error and its exit code.
int Invocation::onController(const std::function<void(Link &, const ControllerInfo &)> &operation)
{
    // Outside the try block on purpose: a missing or malformed target leaves as UsageError and
    // reaches Run, which adds the help hint.
    const Target target = singleTarget();
    Link link(m_timing, frameLog());
    // As in the window: a byte the link cannot place, or a lost transport, ends the connection.
    Session session(link, logSink());
    session.setPolicy(RetryPolicy::bounded(m_retries));
    // The link is the context object, so Qt drops the connection if the link is destroyed and the
    // lambda cannot run on a dead one.
    const QMetaObject::Connection onStop =
        QObject::connect(&StopRequest(), &Cancellation::cancelled, &link, [&link] { link.shutDown(); });
    int code = ExitOk;
    try {
        // A stop that came before the connection above was made sent its signal without reaching
        // this link. The flag still shows it, so the link is shut down here instead.
        if (StopRequest().isCancelled())
            link.shutDown();
        const ControllerInfo info = session.connectTo(target);
        operation(link, info);
    } catch (const ClosedAtOnce &e) {
        // Caught ahead of OpenFailed so that its message stands without the "cannot connect"
        // prefix. Both count as failures while opening when the exit code is chosen.
        PrintError(messageOf(e));
        code = ExitCodeOf(e, true);
    } catch (const OpenFailed &e) {
        PrintError(QStringLiteral("cannot connect to %1: %2").arg(target.display(), messageOf(e)));
        code = ExitCodeOf(e, true);
    } catch (const std::exception &e) {
        // A connection that ends later is named, as one refused at the start is.
        PrintError(messageOf(e) == ConnectionLostMessage ? ConnectionLostText(target) : messageOf(e));
        code = ExitCodeOf(e, false);
    }
    // Reached after success and failure alike. The stop signal is cut off first, so a stop that
    // arrives from here on no longer touches the link while the session closes it.
    QObject::disconnect(onStop);
    session.close();
    return code;
}

// A restore: as maintenance, but the operation says itself what it proved,
// so no "Done." after it.
int Invocation::maintenanceChecked(const QString &what, const Maintenance &operation)
{
    return onController([&](Link &link, const ControllerInfo &info) {
        // Made inside the callback, so progress starts once the controller has answered, and
        // declared before the hooks that refer to it.
        ProgressReporter progress(progressMode(), what);
        operation(link, info, hooks(progress));
        progress.finish();
    });
}

// Empty until withBackupFirst has finished a backup, which restore uses to decide whether there is
// a record to add its result to.
QString Invocation::LastBackupFirst() const
{
    return m_lastBackupFirst;
}

// Backup, restore, reset: progress while it runs, "Done." at the end; both
// on standard error, which holds everything but the data.
int Invocation::maintenance(const QString &what, const Maintenance &operation)
{
    return onController([&](Link &link, const ControllerInfo &info) {
        ProgressReporter progress(progressMode(), what);
        operation(link, info, hooks(progress));
        progress.finish();
        // Reached only when the operation returned without throwing, so "Done." cannot follow an
        // error.
        if (!quiet())
            QTextStream(stderr) << DoneMessageEnglish << QLatin1Char('\n');
    });
}

// An empty result tells withBackupFirst to take no backup. An empty value typed by the user is
// therefore refused, or it would drop the backup that was asked for without a word.
QString Invocation::wipeBackupDir() const
{
    if (!isSet(wipeBackupDirOpt()))
        return {};
    const QString dir = m_parser.value(wipeBackupDirOpt());
    if (dir.isEmpty())
        throw UsageError{QStringLiteral("--backup-dir needs a folder")};
    return dir;
}

// Runs the operation, after a backup of the controller when facts names a folder. A backup that
// throws leaves before operation is called, so the controller is not wiped without the copy the
// user wanted.
void Invocation::withBackupFirst(Link &link, const BackupFirstFacts &facts, const std::function<void()> &operation) const
{
    if (facts.dir.isEmpty())
        return operation();
    QString path;
    {
        // The inner block ends this reporter before the backup's path is printed.
        ProgressReporter progress(progressMode(), QStringLiteral("backup"));
        path = BackupFirst(link, hooks(progress), facts);
    }
    // Stored before the operation runs, because a converting restore asks for the path from inside
    // its operation.
    m_lastBackupFirst = path;
    if (!quiet())
        QTextStream(stderr) << "Backup: " << path << '\n';
    // The message gains the backup's path, which the user now needs, and the kind is kept so that
    // the exit code still follows the original failure. Exceptions that are not an Error pass
    // unchanged.
    try {
        operation();
    } catch (const Error &e) {
        throw Error(QStringLiteral("%1\nThe backup taken before it: %2").arg(e.message(), path), e.kind());
    }
}

bool Invocation::argumentsOptional() const
{
    // An install from a file takes no ENTRY.
    return m_command.handler == &Invocation::install && isSet(fileOpt());
}

// Checks the arguments against the table's text and calls the handler. mid(1) drops the command
// word. "IN OUT" splits into two words, so convert refuses a third argument and complains about
// one alone; "PATH..." is a single word, so one is enough and more are welcome. An empty text
// gives zero.
int Invocation::run()
{
    const QString arguments = QString::fromLatin1(m_command.arguments);
    const bool many = arguments.endsWith(QLatin1String("..."));
    const int wanted = int(arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    const QStringList given = m_parser.positionalArguments().mid(1);
    if (!many && given.size() > wanted)
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(given.last())};
    // Handlers rely on this when they index the positional arguments without looking, as backup
    // and diff do. install with --file is let through and checks for itself.
    if (given.size() < wanted && !argumentsOptional())
        throw UsageError{QStringLiteral("%1 needs %2").arg(name(), arguments)};
    if (isSet(fastTimingOpt()))
        m_timing = Timing::fast();
    // Commands that do not connect do not define --retries, so the parser is not asked for it
    // there. Reading it here refuses a bad number before the handler starts.
    if (m_command.connects)
        m_retries = intValue(retriesOpt(), 0, MaxRetries);
    // Set up before the handler, because handlers and the links they open act on StopRequest.
    InstallStopHandling();
    return (this->*m_command.handler)();
}

int Invocation::info()
{
    return onController([this](Link &, const ControllerInfo &info) {
        QTextStream out(stdout);
        if (isSet(jsonOpt()))
            out << JsonLine(QJsonDocument(InfoJson(info)));
        else
            out << InfoLines(info).join(QLatin1Char('\n')) << "\n";
    });
}

int Invocation::caps()
{
    return onController([this](Link &, const ControllerInfo &info) {
        if (isSet(jsonOpt())) {
            QTextStream(stdout) << JsonLine(QJsonDocument(CapabilityJson(info.supported, isSet(supportedOpt()))));
            return;
        }
        const QStringList lines = CapabilityLines(info.supported, isSet(supportedOpt()));
        // Joining an empty list would still print a blank line.
        if (!lines.isEmpty())
            QTextStream(stdout) << lines.join(QLatin1Char('\n')) << "\n";
    });
}

int Invocation::backup()
{
    if (isSet(allOpt()))
        return backupAll();
    // The table lists these options for backup as a whole, so the parser accepts them without
    // --all. They are refused here instead of being ignored.
    for (const QCommandLineOption &o :
         {waitOpt(), inventoryOpt(), jobsOpt(), threadsOpt(), keepOpt(), ifChangedOpt(), fleetJsonOpt()}) {
        if (isSet(o))
            throw UsageError{QStringLiteral("--%1 goes with backup --all").arg(o.names().first())};
    }
    const QString path = m_parser.positionalArguments().at(1);
    // Tested before the file checks, so "-" is not looked up as a file; a file of that name can
    // still be written as "./-".
    if (path == QLatin1String("-"))
        return backupToStdout();
    const bool force = isSet(forceOpt());
    const QString exists = ExistsMessage(path);
    // Before connecting: a file in the way is a usage error, a target that is no file a failure.
    try {
        // Only a file in the way becomes a usage error. Other exceptions pass this catch and reach
        // Run with their own message and kind.
        CheckBackupTarget(path, force);
    } catch (const BackupTargetExists &) {
        throw UsageError{exists};
    }
    // A record without its backup is in the way as much.
    try {
        CheckBackupTarget(RecordPath(path), force);
    } catch (const BackupTargetExists &) {
        throw UsageError{ExistsMessage(RecordPath(path))};
    }
    const Target target = singleTarget();
    return maintenance(QStringLiteral("backup"), [&](Link &link, const ControllerInfo &info, const OperationHooks &hooks) {
        // Needs the list of functions the controller reported, so it cannot be asked before
        // connecting.
        RequireBackupRestore(info.supported);
        try {
            // Looks for a file in the way once more, since one may have appeared while the
            // controller was read. By then the refusal is a file error and not wrong usage,
            // because the command line was right when it was checked.
            BackupToFile(link, hooks, path, force, SourceOf(info, target));
        } catch (const BackupTargetExists &e) {
            // Taken meanwhile.
            throw Error(ExistsMessage(e.path()), ErrorKind::File);
        }
    });
}

// backup -: the image alone on standard output, for a pipe; no record, as nothing is kept here.
int Invocation::backupToStdout()
{
    if (isSet(forceOpt()))
        throw UsageError{QStringLiteral("--force does not go with -: nothing is replaced on standard output")};
    if (IsTerminal(Stream::Out))
        throw UsageError{QStringLiteral("backup - writes the memory image to standard output, which is a terminal here; "
                                        "redirect it to a file or a pipe")};
    // Called for its usage errors alone; the target is not kept, as there is no record to name it
    // in.
    singleTarget();
    return maintenance(QStringLiteral("backup"), [&](Link &link, const ControllerInfo &info, const OperationHooks &hooks) {
        RequireBackupRestore(info.supported);
        // Written only once the controller has accepted the close: whole or not at all.
        const QByteArray image = ReadMemoryImage(link, hooks);
        QFile out;
        // The order matters: binary mode has to be set before the first byte, or a platform that
        // translates line ends would alter the image. write may take fewer bytes than it was
        // given, and flush brings out errors that buffering held back, so a short or failed write
        // does not end as a success.
        if (!SetBinaryOutput() || !out.open(stdout, QIODevice::WriteOnly) || out.write(image) != image.size() || !out.flush())
            throw Error(QStringLiteral("Cannot write to standard output: %1").arg(out.errorString()), ErrorKind::File);
    });
}

// Reads the file and checks the options, then connects, compares the layouts, asks the user, takes
// a backup where one is wanted, writes, and checks the network that comes back. The refusals over
// the layout come before confirm and before the steps that write, which is why their messages can
// say that nothing was changed.
int Invocation::restore()
{
    const QString path = m_parser.positionalArguments().at(1);
    const Target target = singleTarget();
    RecordedBackup backup;
    try {
        // Checked against its record before anything is sent.
        backup = ReadRecordedBackup(path, isSet(ignoreRecordOpt()));
    } catch (const std::exception &e) {
        // Refused for its record alone: say the way past it.
        bool recordAlone = false;
        if (!isSet(ignoreRecordOpt())) {
            // Reads the file a second time without its record. Success shows that the record was
            // the sole obstacle, so the hint is worth giving; if this fails too, --ignore-record
            // would not help.
            try {
                ReadRecordedBackup(path, true);
                recordAlone = true;
            } catch (const std::exception &) {
            }
        }
        PrintError(QStringLiteral("%1: %2").arg(path, messageOf(e)) +
                   (recordAlone ? QStringLiteral(" (--ignore-record restores it all the same)") : QString()));
        return ExitFailed;
    }
    const bool convert = isSet(convertOpt());
    const bool raw = isSet(rawOpt());
    if (convert && raw)
        throw UsageError{QStringLiteral("--convert and --raw exclude each other")};
    QString backupDir = wipeBackupDir();
    // The conversion takes the controller's own memory as its target: backed up first, always.
    if (convert && backupDir.isEmpty())
        backupDir = DefaultBackupDir();
    requireConfirmable();
    // Filled inside the callback and printed after it, so with --json a restore that fails half
    // way still reports what was learned up to then, and "ok" tells how it ended. When the failure
    // comes before the verdict it stays empty and nothing is printed.
    QJsonObject summary;
    int code = maintenanceChecked(QStringLiteral("restore"), [&](Link &link, const ControllerInfo &info, const OperationHooks &hooks) {
        RequireBackupRestore(info.supported);
        // What the controller's firmware writes, told before anything changes.
        const ControllerLayout layout = ReadControllerLayout(link, hooks);
        const RestoreVerdict verdict = RestoreVerdictOf(backup.image, layout);
        summary.insert(QStringLiteral("verdict"), RestoreVerdictJson(verdict));
        // A null entry, so that the key is there even when nothing is converted; a conversion
        // overwrites it.
        summary.insert(QStringLiteral("conversion"), QJsonValue());
        const QString said = RestoreVerdictText(verdict, FrontEnd::CommandLine);
        bool converting = false;
        // Leaving the switch means going on to the question. Matches goes on whatever the options
        // say, Differs needs --convert or --raw, Disagrees needs --raw, and Unknown goes on unless
        // --convert asked for something that cannot be done.
        switch (verdict.kind) {
        case RestoreVerdict::Kind::Matches:
            if (convert && !quiet())
                QTextStream(stderr) << "restore: the backup is in the controller's layout already; nothing to convert\n";
            break;
        case RestoreVerdict::Kind::Differs:
            if (convert)
                converting = true;
            else if (!raw)
                throw Error(QStringLiteral("%1\nNothing was changed. Add --convert to convert the backup to the controller's "
                                           "layout first (or, for experts, --raw to write it as it is).")
                                .arg(said));
            break;
        case RestoreVerdict::Kind::Disagrees:
            if (!raw)
                throw Error(QStringLiteral("%1\nNothing was changed: which layout to write cannot be told (--raw writes the "
                                           "backup as it is).")
                                .arg(said));
            break;
        case RestoreVerdict::Kind::Unknown:
            if (convert)
                throw Error(QStringLiteral("%1\nNothing was changed: without both layouts there is nothing to convert.").arg(said));
            break;
        }
        QByteArray image = backup.image;
        QString padded;
        // Skipped for a conversion: the image that will be written does not exist yet, since it is
        // built from the backup taken inside the operation, and its size is checked there.
        if (!converting) {
            // A network image shorter than the memory, as the peers' NVM tool writes them: padded, and said.
            image = PaddedToMemory(image, layout.memorySize);
            // backup.image keeps the length that was read from the file, so a difference shows
            // that padding was added and has to be mentioned in the question.
            if (image.size() != backup.image.size())
                padded = QStringLiteral("\nThe backup holds %1 bytes of network memory; it is padded with 0xFF to the "
                                        "controller's %2 bytes.")
                             .arg(backup.image.size())
                             .arg(image.size());
            // Refused before the question, which would frighten for nothing.
            CheckRestoreSize(layout.memorySize, int(image.size()));
        }
        // Asked once the controller is known, so that the question can name both networks.
        QString question = RestoreQuestionText(RestoreQuestionOf(info, target.display(), path, image, backup.record), FrontEnd::CommandLine);
        question += QLatin1Char('\n') + said + padded;
        if (converting)
            question += QStringLiteral("\nIt is converted to the controller's layout first, with a backup of the controller "
                                       "as the target.");
        else if (raw && verdict.kind != RestoreVerdict::Kind::Matches)
            question += QStringLiteral("\n--raw: ") + RawRestoreRisk(FrontEnd::CommandLine);
        // A no throws from here, before the backup and before the first write.
        confirm(question);
        withBackupFirst(link, {backupDir, info, target}, [&] {
            if (converting) {
                // The controller's own memory, just backed up, is the target.
                const QString own = LastBackupFirst();
                // The verdict's target is asked for under Differs alone, the one case that sets
                // converting. The size is 0, as in convert with --like, because the controller's
                // own backup is passed as the target.
                const ConvertedImage converted = ConvertNetworkImage(image, *verdict.target(), 0, ReadBackupFile(own));
                summary.insert(QStringLiteral("conversion"), ConversionJson(converted, path, {}));
                if (!quiet())
                    for (const QString &line : ConversionLines(converted, path, QStringLiteral("the controller's memory")))
                        QTextStream(stderr) << "restore: " << line << '\n';
                // Replaces the captured image, so that the check after the restore compares the
                // controller with what was written and not with what the file held.
                image = converted.image;
                // The size check above was skipped for a conversion; here it comes after the
                // backup but still before the first write.
                CheckRestoreSize(layout.memorySize, int(image.size()));
            }
            RestoreMemory(link, hooks, image, !isSet(noVerifyOpt()));
        });
        // Done only when the controller comes back as the backup's network.
        const RestoreCheck check = CheckRestoredNetwork(link, hooks, image, m_timing.reconnectMs);
        // Stored before the result is judged, so that the JSON and the record of the backup taken
        // first carry the check even when it fails the command. That record gets the summary
        // without "ok", which is added after the callback.
        summary.insert(QStringLiteral("check"), RestoreCheckJson(check, path));
        if (!m_lastBackupFirst.isEmpty())
            AddRestoreToRecord(m_lastBackupFirst, summary);
        const QString text = RestoreCheckText(check, path, FrontEnd::CommandLine);
        // These two results fail the command although the write itself went through. Of the
        // others, Matches prints its own text and the rest a plain "Done.".
        if (check.result == RestoreCheck::Result::Differs || check.result == RestoreCheck::Result::NoAnswer)
            throw Error(text);
        if (!quiet())
            QTextStream(stderr) << (check.result == RestoreCheck::Result::Matches ? text : DoneMessageEnglish) << '\n';
    });
    if (isSet(jsonOpt()) && !summary.isEmpty()) {
        summary.insert(QStringLiteral("ok"), code == ExitOk);
        QTextStream(stdout) << JsonLine(QJsonDocument(summary));
    }
    return code;
}

// Target, folder and terminal are checked first, then come the connection, the question, the
// backup and last the reset. A refusal or a failed backup throws before ResetController is
// reached.
int Invocation::reset()
{
    const Target target = singleTarget();
    const QString backupDir = wipeBackupDir();
    requireConfirmable();
    return maintenance(QStringLiteral("reset"), [&](Link &link, const ControllerInfo &info, const OperationHooks &hooks) {
        // Asked once the controller is known, so that the question can name the network it loses.
        confirm(ResetQuestionText(ResetQuestionOf(info, target.display()), FrontEnd::CommandLine));
        withBackupFirst(link, {backupDir, info, target}, [&] { ResetController(link, hooks); });
    });
}

int Invocation::inspect()
{
    const QString path = m_parser.positionalArguments().at(1);
    const CheckedBackup backup = CheckBackups({path}, &StopRequest()).first();
    const NetworkRead network = ReadBackupNetwork(path);
    QTextStream out(stdout);
    if (isSet(jsonOpt())) {
        QJsonObject object = InspectJson(backup);
        // Both keys are written in either case and one of them is null, so a reader of the JSON
        // can test either without asking whether it exists.
        object.insert(QLatin1String("network"), network.network ? QJsonValue(NetworkJson(*network.network)) : QJsonValue());
        object.insert(QLatin1String("networkError"), network.network ? QJsonValue() : QJsonValue(network.error));
        out << JsonLine(QJsonDocument(object));
    } else {
        QStringList lines = InspectLines(backup);
        lines << QString();
        // The pattern "^" matches the empty place at the start of each string, so replacing it
        // with two blanks indents the block under its heading.
        if (network.network)
            lines << QStringLiteral("Network:") << NetworkLines(*network.network).replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("  "));
        else
            lines << QStringLiteral("Network: none read (%1)").arg(Printable(network.error));
        out << lines.join(QLatin1Char('\n')) << '\n';
    }
    // What the memory holds is shown, not judged: only the record decides the exit code.
    return RecordProblem(backup.check.state) ? ExitFailed : ExitOk;
}

int Invocation::diff()
{
    // As diff(1): trouble, here a backup that cannot be read or told apart, is exit 2.
    QList<NetworkSummary> networks;
    for (const QString &path : m_parser.positionalArguments().mid(1, 2)) {
        const NetworkRead read = ReadBackupNetwork(path);
        if (!read.network) {
            // The reader's own messages name the file; the decoder's do not.
            PrintError(read.error.contains(path) ? Printable(read.error)
                                                 : QStringLiteral("%1: %2").arg(Printable(path), Printable(read.error)));
            return ExitUsage;
        }
        networks << *read.network;
    }
    // The loop returned early unless both files gave a network, so both elements exist. The order
    // is that of the command line: the first is A, the second B.
    const NetworkDiff difference = DiffNetworks(networks.at(0), networks.at(1));
    QTextStream out(stdout);
    if (isSet(jsonOpt())) {
        out << JsonLine(QJsonDocument(NetworkDiffJson(difference)));
    } else {
        const QStringList lines = NetworkDiffLines(difference);
        if (!lines.isEmpty())
            out << lines.join(QLatin1Char('\n')) << '\n';
    }
    // ExitFailed stands for "they differ" here, while a backup that cannot be read has already
    // returned ExitUsage, so a script can tell the two apart.
    return difference.same() ? ExitOk : ExitFailed;
}

// Works on files alone. The options and the output path are checked first, then reading,
// converting and writing happen in one try block, and the report is printed after the file has
// been written, so a failed conversion leaves standard output empty.
int Invocation::convert()
{
    const QStringList paths = m_parser.positionalArguments().mid(1, 2);
    const QString in = paths.at(0);
    const QString out = paths.at(1);
    // Equal means both or neither were given; exactly one of them has to name the target.
    if (isSet(toOpt()) == isSet(likeOpt()))
        throw UsageError{QStringLiteral("convert needs --to LAYOUT or --like TARGET.zwb")};
    if (isSet(sizeOpt()) && !isSet(toOpt()))
        throw UsageError{QStringLiteral("--size goes with --to: with --like the size is the target's")};
    std::optional<Nvm500Layout> layout;
    if (isSet(toOpt())) {
        layout = LayoutFromName(m_parser.value(toOpt()));
        if (!layout) {
            // Built from the list of layouts, so the message follows when a layout is added.
            QStringList names;
            for (Nvm500Layout l : Nvm500Layouts())
                names << LayoutName(l);
            throw UsageError{QStringLiteral("--to: \"%1\" is none of %2").arg(Printable(m_parser.value(toOpt())), names.join(QStringLiteral(", ")))};
        }
    }
    const bool force = isSet(forceOpt());
    try {
        // The backup and its record are both looked for before any work is done; the exception's
        // path tells which of them is in the way.
        CheckBackupTarget(out, force);
        CheckBackupTarget(RecordPath(out), force);
    } catch (const BackupTargetExists &e) {
        throw UsageError{ExistsMessage(e.path())};
    }
    ConvertedImage converted;
    std::optional<BackupRecord> sourceRecord;
    try {
        // convert has no --ignore-record, so the source has to pass the check against its record.
        const RecordedBackup source = ReadRecordedBackup(in, false);
        sourceRecord = source.record;
        QByteArray like;
        if (isSet(likeOpt()))
            like = ReadBackupFile(m_parser.value(likeOpt()));
        // Stays 0 with --like, where the target's backup gives the size. With --to it is the
        // number given, or else the larger of the source's length and the layout's size: a source
        // of 40000 bytes and a layout of 30000 would give 40000.
        int size = 0;
        if (layout)
            size = isSet(sizeOpt()) ? intValue(sizeOpt(), 1, MaxImageSize) : std::max(int(source.image.size()), LayoutSize(*layout));
        converted = ConvertNetworkImage(source.image, layout.value_or(Nvm500Layout::Static68x), size, like);
        // The controller's identity is carried over from the source's record and is an empty
        // object when there is none. The hash taken below is that of the source image before
        // conversion, so OUT can be traced to the very image it was made from.
        BackupRecord record = MakeRecord(converted.image, sourceRecord ? sourceRecord->controller : QJsonObject(),
                                         QString(), QString(), QDateTime::currentDateTimeUtc());
        record.conversion = ConversionJson(converted, in, QCryptographicHash::hash(source.image, QCryptographicHash::Sha256));
        WriteBackupWithRecord(out, converted.image, RecordJson(record), force);
    } catch (const UsageError &) {
        // intValue throws this from inside the block when --size is out of range. Passed on, it
        // gets the help hint and the usage exit code in Run; the general handler below is meant
        // for failures of the work itself.
        throw;
    } catch (const BackupTargetExists &e) {
        // The path was free when it was checked above, so something took it since; that is a
        // failure and no longer wrong usage.
        PrintError(ExistsMessage(e.path()));
        return ExitFailed;
    } catch (const std::exception &e) {
        PrintError(messageOf(e));
        return ExitFailed;
    }
    if (isSet(jsonOpt())) {
        QTextStream(stdout) << JsonLine(QJsonDocument(ConversionJson(converted, in, {})));
    } else {
        QTextStream stream(stdout);
        for (const QString &line : ConversionLines(converted, in, out))
            stream << Printable(line) << '\n';
    }
    return ExitOk;
}

// One backup with a record problem is enough for ExitFailed, but the whole list is printed first.
// When no backup is found the JSON is an empty array, the text form prints nothing, and the exit
// code is ExitOk.
int Invocation::verify()
{
    const QList<CheckedBackup> backups = CheckBackups(m_parser.positionalArguments().mid(1), &StopRequest());
    QTextStream out(stdout);
    if (isSet(jsonOpt())) {
        QJsonArray array;
        for (const CheckedBackup &b : backups) {
            QJsonObject object = InspectJson(b);
            // The list keeps the outcome of each check without the record's content, which inspect
            // shows for a single backup.
            object.remove(QLatin1String("record"));
            array.append(object);
        }
        out << JsonLine(QJsonDocument(array));
    } else if (!backups.isEmpty()) {
        out << VerifyLines(backups).join(QLatin1Char('\n')) << '\n';
    }
    const bool problem =
        std::any_of(backups.begin(), backups.end(), [](const CheckedBackup &b) { return RecordProblem(b.check.state); });
    return problem ? ExitFailed : ExitOk;
}

QList<OfferedUpdate> Invocation::searchUpdates(HttpClient &http, const ControllerInfo &info) const
{
    // Receives the service's raw answer, which tells an empty list of updates apart from an answer
    // that was no JSON object at all.
    QJsonValue answer;
    const QList<OfferedUpdate> offered = SearchUpdates(http, &StopRequest(), info, isSet(noFilterOpt()), &answer);
    // The window stays silent here; a script would take an empty list for "no updates".
    if (offered.isEmpty() && !answer.isObject())
        throw Error(QStringLiteral("The update service's answer is not a JSON object"));
    return offered;
}

int Invocation::updates()
{
    // No service, or an unusable one: said at once, before the controller is asked anything.
    UpdateServiceBase();
    HttpClient http(m_timing);
    return onController([&](Link &, const ControllerInfo &info) {
        QList<OfferedUpdate> offered;
        try {
            offered = searchUpdates(http, info);
        } catch (const Error &e) {
            // Up to date is an answer, not a failure: a polling script sees an empty list.
            if (e.message() != NoUpdatesMessage)
                throw;
            // Goes on with the list still empty, so --json prints an empty array and the command
            // ends with ExitOk.
            if (!quiet())
                QTextStream(stderr) << NoUpdatesMessage << "\n";
        }
        QTextStream out(stdout);
        if (isSet(jsonOpt())) {
            QJsonArray array;
            // The index is the position in this list and the number install takes as ENTRY.
            // install searches again, so the number names the same update as long as the service
            // offers the same list and --no-filter is given both times or not at all.
            for (int i = 0; i < offered.size(); ++i) {
                array.append(QJsonObject{{QStringLiteral("index"), i},
                                         {QStringLiteral("comment"), offered.at(i).comment},
                                         {QStringLiteral("item"), offered.at(i).item}});
            }
            out << JsonLine(QJsonDocument(array));
        } else {
            for (int i = 0; i < offered.size(); ++i)
                out << i << "  " << Printable(offered.at(i).comment) << "\n";
        }
    });
}

// ENTRY as an index of the list, else the text of exactly one entry.
const OfferedUpdate &chosenEntry(const QList<OfferedUpdate> &offered, const QString &entry)
{
    // A number within the list is taken as an index even if some entry's text is that same number.
    // One outside it is looked for as a text: with three updates offered, "2" gives the last and
    // "3" is compared with the texts.
    bool isIndex = false;
    const int index = entry.toInt(&isIndex);
    if (isIndex && index >= 0 && index < offered.size())
        return offered.at(index);
    const OfferedUpdate *found = nullptr;
    for (const OfferedUpdate &update : offered) {
        if (update.comment != entry)
            continue;
        // The search goes on after a hit because two entries can carry the same text, and picking
        // the first would install one the user may not have meant.
        if (found)
            throw Error(QStringLiteral("\"%1\" names more than one update; give its index").arg(Printable(entry)),
                        ErrorKind::Usage);
        found = &update;
    }
    if (!found)
        throw Error(QStringLiteral("the update service offers no update \"%1\" (see %2 updates)").arg(Printable(entry), ProgramName),
                    ErrorKind::Usage);
    // Refers into the caller's list, which has to outlive the result.
    return *found;
}

// Two sources for the image, one way to the controller. A file is read and checked before the
// question and the connection, while the service is searched after connecting, because the search
// needs the controller's identity. Both give a PreparedInstall, which then passes the fit check,
// the backup and the install in that order.
int Invocation::install()
{
    const bool fromFile = isSet(fileOpt());
    const QStringList given = m_parser.positionalArguments().mid(1);
    std::optional<ImageKind> fileKind;
    if (fromFile) {
        if (!given.isEmpty())
            throw UsageError{QStringLiteral("an ENTRY does not go with --file: the image is the file's")};
        if (isSet(noFilterOpt()))
            throw UsageError{QStringLiteral("--no-filter goes with an ENTRY of the update service, not with --file")};
        if (!isSet(typeOpt()))
            throw UsageError{QStringLiteral("--file needs --type firmware or --type bootloader")};
        // Has a value from here on whenever fromFile is true; the callback below relies on that
        // when it dereferences it.
        fileKind = ImageKindFromName(m_parser.value(typeOpt()));
        if (!fileKind)
            throw UsageError{QStringLiteral("--type: \"%1\" is neither firmware nor bootloader").arg(m_parser.value(typeOpt()))};
    } else {
        if (given.isEmpty())
            throw UsageError{QStringLiteral("install needs ENTRY, or --file IMAGE --type TYPE")};
        for (const QCommandLineOption &o : {typeOpt(), sha256Opt()}) {
            if (isSet(o))
                throw UsageError{QStringLiteral("--%1 goes with --file").arg(o.names().first())};
        }
    }
    const QString entry = fromFile ? QString() : given.first();
    const Target target = singleTarget();
    if (isSet(noBackupOpt()) && isSet(backupDirOpt()))
        throw UsageError{QStringLiteral("--backup-dir and --no-backup exclude each other")};
    // An empty folder name is how "no backup" is passed on further down, so an empty value must
    // not come from the user by accident.
    if (isSet(backupDirOpt()) && m_parser.value(backupDirOpt()).isEmpty())
        throw UsageError{QStringLiteral("--backup-dir needs a folder")};
    // A simulation writes nothing and takes no backup.
    QString backupDir;
    // Stays empty for --no-backup and for --simulate; a --backup-dir given together with
    // --simulate has no effect.
    if (!isSet(noBackupOpt()) && !isSet(simulateOpt()))
        backupDir = isSet(backupDirOpt()) ? m_parser.value(backupDirOpt()) : DefaultBackupDir();
    // A file is checked whole before anything is asked or connected.
    QByteArray fileImage;
    if (fromFile) {
        try {
            fileImage = ReadImageFile(m_parser.value(fileOpt()), m_parser.value(sha256Opt()));
        } catch (const Error &e) {
            // A fault in how the options were given gets the help hint through UsageError; a file
            // that cannot be used gets its plain message and ExitFailed.
            if (e.kind() == ErrorKind::Usage)
                throw UsageError{e.message()};
            PrintError(e.message());
            return ExitFailed;
        }
    } else {
        // Called for its errors alone, as in updates: without a usable service address there is no
        // point in asking the user to confirm.
        UpdateServiceBase();
    }
    // Asked before connecting, unlike in restore and reset, because this question names nothing
    // that only the controller could tell.
    confirm(UpgradeRiskQuestion(FrontEnd::CommandLine));
    HttpClient http(m_timing);
    return onController([&](Link &link, const ControllerInfo &info) {
        PreparedInstall prepared;
        if (fromFile) {
            prepared = PrepareFileInstall(info, *fileKind, fileImage, isSet(noLockOpt()), logSink());
        } else {
            const QList<OfferedUpdate> offered = searchUpdates(http, info);
            const InstallChoice choice = ChooseInstall(chosenEntry(offered, entry).item);
            ProgressReporter download(progressMode(), QStringLiteral("download"));
            prepared = PrepareInstall(http, &StopRequest(), info, choice, isSet(noLockOpt()), logSink(),
                                      [&download](qint64 received, qint64 total) {
                                          // A total of zero or less gives no fraction to show, and
                                          // the upper limit keeps larger totals away from the cast
                                          // to int. In both cases the display is simply not moved.
                                          if (total > 0 && total <= HttpClient::MaxAnswerSize)
                                              download.update(int(received), int(total));
                                      });
            download.finish();
        }

        const bool simulating = isSet(simulateOpt());
        const bool quiet = this->quiet();
        // One set of hooks for the backup and the install; each phase reports to its own progress.
        std::optional<ProgressReporter> progress;
        InstallHooks hooks;
        hooks.simulating = [simulating] { return simulating; };
        // A simulation's frames are its whole result: shown even without --log.
        hooks.logFrame = [](const QByteArray &frame) { QTextStream(stderr) << DumpLine(TxPrefix, frame) << "\n"; };
        hooks.firmwareVersion = [version = info.firmwareVersion] { return version; };
        // Takes the optional by reference, so it finishes whichever reporter is current when
        // flashing begins, although two are used in turn below.
        hooks.flashing = [&progress, quiet] {
            // Ends the progress display first, so that the notice is not written into a line that
            // is redrawn in place.
            progress->finish();
            if (!quiet)
                QTextStream(stderr) << "install: Flashing...\n";
        };

        // An image that cannot go into this controller's memory costs no backup.
        FitInstall(link, prepared);
        progress.emplace(progressMode(), QStringLiteral("backup"));
        hooks.operation = this->hooks(*progress);
        // An image that does not fit has already thrown by now, and an exception from the backup
        // leaves the callback before RunInstall.
        const QString backupPath = BackupBeforeInstall(link, hooks, {backupDir, info, target});
        progress->finish();
        progress.emplace(progressMode(), QStringLiteral("install"));
        // Built again for the new reporter; the hooks made for the backup referred to the one that
        // emplace has just destroyed.
        hooks.operation = this->hooks(*progress);
        RunInstall(link, hooks, prepared);
        progress->finish();
        // Nothing reached the controller: no power-cycle, no new search.
        if (!quiet)
            QTextStream(stderr) << (simulating ? QStringLiteral("Simulated: nothing was sent to the controller.")
                                               : InstallDoneText({prepared.kind, backupPath}, FrontEnd::CommandLine))
                                << "\n";
    });
}

QStringList Invocation::discover(int waitSeconds) const
{
    QStringList hosts;
    // Zero seconds means no search at all: no listener is opened and no warning is printed.
    if (waitSeconds == 0)
        return hosts;
    GatewayListeners listeners;
    const QString openError = listeners.open();
    // A warning and not an end: the search goes on with whatever could be opened.
    if (!openError.isEmpty() && !quiet())
        PrintError(QStringLiteral("warning: ") + openError);
    if (const QString problem = DiscoverySearchCodeProblem(); !problem.isEmpty() && !quiet())
        PrintError(QStringLiteral("warning: ") + problem);
    // Set before the search is sent, so that a quick answer finds it in place. GatewayToAdd is
    // given the addresses found so far and returns nothing for a datagram that adds none.
    listeners.setHandler([&hosts](const QByteArray &datagram) {
        if (const std::optional<QString> address = GatewayToAdd(datagram, hosts, TransportKind::Lan))
            hosts << *address;
    });
    listeners.sendSearch();
    // Not cut short by the first answer, as more gateways may follow. The wait is in milliseconds,
    // so 5 seconds become 5000.
    Wait(&StopRequest()).pause(waitSeconds * 1000);
    // A stopped search throws, because the addresses collected until then could pass for the
    // complete list.
    if (StopRequest().isCancelled())
        throw Error(ClosingMessage, ErrorKind::Cancelled);
    return hosts;
}

int Invocation::discoverCommand()
{
    // Read outside the try block, so a bad --wait reaches Run as a usage error and gets the help
    // hint.
    const int waitSeconds = intValue(waitOpt(), 0, 60);
    QStringList hosts;
    try {
        hosts = discover(waitSeconds);
    } catch (const std::exception &e) {
        PrintError(messageOf(e));
        return ExitCodeOf(e, false);
    }
    // A person at a terminal would otherwise see nothing at all.
    if (hosts.isEmpty() && waitSeconds > 0 && IsTerminal(Stream::Err))
        QTextStream(stderr) << NoGatewayAnsweredText(waitSeconds) << "\n";
    QTextStream out(stdout);
    if (isSet(jsonOpt())) {
        QJsonArray array;
        for (const QString &host : hosts)
            array.append(QJsonObject{{QStringLiteral("address"), host}});
        out << JsonLine(QJsonDocument(array));
    } else {
        for (const QString &host : hosts)
            out << Printable(host) << "\n";
    }
    // Finding no gateway is an answer and not a failure: the output is an empty array or no lines,
    // and a script has to look at that and not at the exit code.
    return ExitOk;
}

// Two passes are needed because the options depend on the command, while the command may stand
// after options. To find it the parser must know which options take a value: in "--lan HOST backup
// FILE" an unknown --lan would leave HOST as the first word, and it would be taken for the
// command.
int Run(const QStringList &arguments)
{
    // First pass: which command, with every option known so that none is refused yet.
    QCommandLineParser first;
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    first.addHelpOption();
    first.addVersionOption();
    QStringList known;
    for (const CommandInfo &c : Commands()) {
        for (const QCommandLineOption &option : OptionsOf(c)) {
            // Commands share options such as --json, and QCommandLineParser refuses a name it
            // already has with a warning, so each is added once.
            if (!known.contains(option.names().first())) {
                known << option.names().first();
                first.addOption(option);
            }
        }
    }
    // The result is only used when no command was found. Otherwise the second pass meets the same
    // error and reports it in terms of that command.
    const bool parsed = first.parse(arguments);
    const QStringList positional = first.positionalArguments();
    QStringList commandNames;
    for (const CommandInfo &c : Commands())
        commandNames << QString::fromLatin1(c.name);
    auto unknownCommand = [&](const QString &word) {
        QString message = QStringLiteral("unknown command \"%1\"").arg(Printable(word));
        if (const QString closest = Closest(word, commandNames); !closest.isEmpty())
            message += QStringLiteral(" (did you mean %1?)").arg(closest);
        PrintError(message + QStringLiteral(" (see %1 --help)").arg(ProgramName));
        return ExitUsage;
    };
    if (positional.isEmpty()) {
        // A parse error comes first, so --version and --help are answered only when the rest of
        // the line could be read.
        if (!parsed) {
            PrintError(ParserMessage(first.errorText(), first.unknownOptionNames(), known)
                       + QStringLiteral(" (see %1 --help)").arg(ProgramName));
            return ExitUsage;
        }
        if (first.isSet(QStringLiteral("version"))) {
            QTextStream(stdout) << VersionText(QCoreApplication::applicationVersion());
            return ExitOk;
        }
        if (first.isSet(QStringLiteral("help"))) {
            QTextStream(stdout) << GeneralHelp();
            return ExitOk;
        }
        PrintError(QStringLiteral("no command given (see %1 --help)").arg(ProgramName));
        return ExitUsage;
    }
    // "help" has no row in the table, so it is handled before FindCommand would refuse it. "help
    // backup" prints the same text as "backup --help".
    if (positional.first() == QLatin1String("help")) {
        if (positional.size() == 1) {
            QTextStream(stdout) << GeneralHelp();
            return ExitOk;
        }
        const CommandInfo *about = FindCommand(positional.at(1));
        if (!about)
            return unknownCommand(positional.at(1));
        QTextStream(stdout) << CommandHelp(*about);
        return ExitOk;
    }
    const CommandInfo *command = FindCommand(positional.first());
    if (!command)
        return unknownCommand(positional.first());

    const QString name = QString::fromLatin1(command->name);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addHelpOption();
    // Now only this command's options, so one that belongs to another command and got through the
    // first pass is refused: "discover --force" ends as a usage error.
    parser.addOptions(OptionsOf(*command));
    auto usage = [&](const QString &message) {
        PrintError(message + QStringLiteral(" (see %1 %2 --help)").arg(ProgramName, name));
        return ExitUsage;
    };
    if (!parser.parse(arguments)) {
        QStringList taken;
        for (const QCommandLineOption &o : command->options + CommonOptionsOf(*command))
            taken << o.names().first();
        return usage(ParserMessage(parser.errorText(), parser.unknownOptionNames(), taken));
    }
    // Answered before run counts the arguments, so "restore --help" works without a FILE.
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << CommandHelp(*command);
        return ExitOk;
    }

    // The last stop for what a handler throws. UsageError gets the help hint and ExitUsage; the
    // rest get their message and a code chosen by kind. Standard exceptions raised while a
    // controller was connected were already turned into a code by onController and arrive here as
    // a plain return value.
    try {
        Invocation invocation(*command, parser);
        return invocation.run();
    } catch (const UsageError &e) {
        return usage(e.message());
    } catch (const std::exception &e) {
        PrintError(messageOf(e));
        return ExitCodeOf(e, false);
    }
}

} // namespace brennholt::cli
