#include "cli.h"

#include "fleet.h"
#include "output.h"
#include "platform.h"
#include "failure.h"

#include "controller/inventory.h"
#include "controller/session.h"
#include "discovery/discovery.h"
#include "discovery/gatewaylisteners.h"
#include "link/error.h"
#include "link/link.h"
#include "link/transfer.h"
#include "link/wait.h"
#include "link/logformat.h"
#include "maintenance/backupfile.h"
#include "maintenance/backuprecord.h"
#include "maintenance/memory.h"
#include "upgrade/upgrade.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>
#include <functional>
#include <optional>

namespace brennholt::cli {

namespace {

const QString Program = QStringLiteral("brennholt-cli");

// The general help's table; a command's help points there.
const std::pair<const char *, const char *> exitCodes[] = {
    {"0", "success"},
    {"1", "the operation failed (the controller refused or stopped answering, a file could not be used)"},
    {"2", "usage error (also: restore, reset or install without --yes off a terminal, backup onto an existing "
          "file without --force, an ENTRY the service does not offer, no update service configured)"},
    {"3", "cannot connect (the gateway or the device could not be opened)"},
    {"128+N", "a stop request by signal N stopped it: 130 Ctrl+C (SIGINT), 143 SIGTERM, 129 SIGHUP"},
};

// The options; each command takes its own and the common ones.
const QCommandLineOption lanOpt(QStringLiteral("lan"), QStringLiteral("The LAN gateway at HOST[:PORT] (port 5000 by default); an IPv6 address in brackets, as [::1]:5000. With backup --all: repeatable, added to the gateways found."), QStringLiteral("HOST[:PORT]"));
const QCommandLineOption usbOpt(QStringLiteral("usb"), QStringLiteral("The controller on the serial DEVICE (115200 8N1)."), QStringLiteral("DEVICE"));
const QCommandLineOption retriesOpt(QStringLiteral("retries"), QStringLiteral("Repeat a failed query or chunk up to N times (0 to 100; default 5)."), QStringLiteral("N"), QStringLiteral("5"));
const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("No progress and no closing message on standard error."));
const QCommandLineOption logOpt(QStringLiteral("log"), QStringLiteral("Write every frame sent and received, and every retry, to standard error."));
const QCommandLineOption jsonOpt(QStringLiteral("json"), QStringLiteral("Print JSON."));
const QCommandLineOption supportedOpt(QStringLiteral("supported"), QStringLiteral("Only the supported functions, unmarked."));
const QCommandLineOption forceOpt(QStringLiteral("force"), QStringLiteral("Replace FILE if it is a file or a symlink (the link itself, never its target)."));
const QCommandLineOption allOpt(QStringLiteral("all"), QStringLiteral("Back up every gateway found (and each --lan) at once into the directory FILE, as <home id>-<YYYYMMDD-HHMMSS>.zwb (-2, -3, ... where that name is taken)."));
const QCommandLineOption waitOpt(QStringLiteral("wait"), QStringLiteral("Collect answers to the search for SECONDS (0 to 60, default 2; 0 does not search)."), QStringLiteral("SECONDS"), QStringLiteral("2"));
const QCommandLineOption inventoryOpt(QStringLiteral("inventory"), QStringLiteral("With --all: also back up the gateways listed in FILE, one HOST[:PORT] a line (# starts a comment); with --wait 0, only those and each --lan."), QStringLiteral("FILE"));
const QCommandLineOption jobsOpt(QStringLiteral("jobs"), QStringLiteral("With --all: back up at most N gateways at a time (1 to 256, default 16); the others wait their turn in order. Refused when the limit of open files cannot take N."), QStringLiteral("N"), QString::number(FleetOptions::DefaultJobs));
const QCommandLineOption keepOpt(QStringLiteral("keep"), QStringLiteral("With --all: once a gateway's backup and its record are written, remove that controller's older backups in the directory beyond the newest N (1 to 10000, by the time in their records), each with its record. A backup that does not match its record, has none, or is dated in the future is kept and reported."), QStringLiteral("N"));
const QCommandLineOption fleetJsonOpt(QStringLiteral("json"), QStringLiteral("With --all: print one JSON array, an object per gateway, instead of the summary."));
const QCommandLineOption noFilterOpt(QStringLiteral("no-filter"), QStringLiteral("List every entry the service answers with, not only those for this firmware version."));
const QCommandLineOption simulateOpt(QStringLiteral("simulate"), QStringLiteral("Write the install's frames to standard error and send none of them."));
const QCommandLineOption noLockOpt(QStringLiteral("no-lock"), QStringLiteral("Install firmware even on a bootloader the program does not know."));
const QCommandLineOption backupDirOpt(QStringLiteral("backup-dir"), QStringLiteral("Before the first write, back up the controller's memory into DIR as <home id>-<YYYYMMDD-HHMMSS>.zwb with its record (default: backups in the user's data folder, made owner-only)."), QStringLiteral("DIR"));
const QCommandLineOption noBackupOpt(QStringLiteral("no-backup"), QStringLiteral("Install without backing up the controller's memory first."));
const QCommandLineOption noVerifyOpt(QStringLiteral("no-verify"), QStringLiteral("Do not read the memory back after writing it (by default every byte is read back and compared before the restore is closed)."));
const QCommandLineOption ignoreRecordOpt(QStringLiteral("ignore-record"), QStringLiteral("Restore FILE even when it does not match its record FILE.json."));
const QCommandLineOption yesOpt(QStringLiteral("yes"), QStringLiteral("Do not ask for confirmation (required when standard input is not a terminal)."));
// For the tests: every pause and time-out shortened.
QCommandLineOption fastTimingOpt()
{
    QCommandLineOption opt(QStringLiteral("fast-timing"));
    opt.setFlags(QCommandLineOption::HiddenFromHelp);
    return opt;
}

class Invocation;

// A command: what its help says, its own options and the method that runs it.
const QString HelpOptionText = QStringLiteral("Show this help.");

// Backup onto something there without --force.
QString ExistsMessage(const QString &path)
{
    return QStringLiteral("%1 exists; add --force to replace it").arg(path);
}

struct CommandInfo {
    const char *name;
    const char *arguments; // shown in the usage line
    const char *argumentHelp;
    const char *summary;
    QList<QCommandLineOption> options; // its own, in the order its help lists them
    bool connects;                     // takes --lan, --usb and --retries
    int (Invocation::*handler)();
};

// text after prefix, wrapped to 79 columns; further lines indented as far as prefix.
QString wrapped(const QString &prefix, const QString &text)
{
    const int indent = int(prefix.size());
    QString result;
    QString line = prefix;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (line.size() > indent && line.size() + 1 + word.size() > 79) {
            result += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
        } else if (line.size() > indent) {
            line += QLatin1Char(' ');
        }
        line += word;
    }
    return result + line + QLatin1Char('\n');
}

// Rows of "  NAME  TEXT", TEXT beside the widest NAME.
QString helpRows(const QList<std::pair<QString, QString>> &rows)
{
    int width = 0;
    for (const auto &row : rows)
        width = std::max(width, int(row.first.size()));
    QString text;
    for (const auto &row : rows)
        text += wrapped(QStringLiteral("  ") + row.first.leftJustified(width + 2), row.second);
    return text;
}

QString optionRows(const QList<QCommandLineOption> &options)
{
    QList<std::pair<QString, QString>> rows;
    for (const QCommandLineOption &o : options) {
        QString name = QStringLiteral("--") + o.names().first();
        if (!o.valueName().isEmpty())
            name += QLatin1Char(' ') + o.valueName();
        rows.append({name, o.description()});
    }
    return helpRows(rows);
}

// Thrown for a command line that cannot be used.
struct UsageError {
    QString message;
};

void printError(const QString &message)
{
    QTextStream(stderr) << Program << ": " << OneLine(message) << "\n";
}

// Every stop request of the process (Ctrl+C, SIGTERM, SIGHUP) ends up here.
// Taken over from the default only once the prompts are done, which they
// would block. While an operation runs, its stop policy decides: inside a
// restore's critical section the first request only says how long it takes.
struct Stops {
    Cancellation cancel;
    int requestSignal = 0; // of the latest request
    int stoppedBy = 0;     // the signal of the request that stopped the run; 0: none did
    // A held-back request stops the run when its critical section ends; no
    // later one has come by then, or that one would have stopped it.
    StopPolicy policy{[this] {
        if (stoppedBy == 0)
            stoppedBy = requestSignal;
        cancel.cancel();
    }};

    void request(int signal)
    {
        requestSignal = signal;
        const OperationStage stage = policy.stage();
        switch (policy.request()) {
        case StopPolicy::Outcome::Deferred:
            printError(FinishFirstNotice(stage));
            break;
        case StopPolicy::Outcome::Flashing:
            printError(FlashingNotice(stage));
            break;
        case StopPolicy::Outcome::Stopped:
            break;
        }
    }
};

Stops &stopState()
{
    static Stops stops;
    return stops;
}

Stops &stops()
{
    InstallStopHandler(QCoreApplication::instance(), [](int signal) { stopState().request(signal); });
    return stopState();
}

Cancellation &stopRequest()
{
    return stops().cancel;
}

// The exit code of a failure: 128 + the signal when a stop request ended the run.
int exitCodeOf(const std::exception &e, bool opening)
{
    return ExitCodeFor(kindOf(e), opening, stopState().stoppedBy);
}

class Invocation {
public:
    Invocation(const CommandInfo &command, QCommandLineParser &parser) : m_command(command), m_parser(parser) {}

    int run();

    // The commands, as the table names them.
    int info();
    int caps();
    int backup();
    int restore();
    int reset();
    int inspect();
    int verify();
    int discoverCommand();
    int updates();
    int install();

private:
    QString name() const { return QString::fromLatin1(m_command.name); }
    bool isSet(const QCommandLineOption &o) const { return m_parser.isSet(o); }
    int intValue(const QCommandLineOption &o, int min, int max) const;
    Target singleTarget() const;
    QList<Target> lanTargets() const;
    // Without --yes, standard input must be a terminal to ask on.
    void requireConfirmable() const;
    void confirm(const QString &question) const;
    LogSink logSink() const;
    LogSink frameLog() const;
    ProgressReporter::Mode progressMode() const;
    OperationHooks hooks(ProgressReporter &progress) const;
    int onController(const std::function<void(Link &, const ControllerInfo &)> &operation);
    using Maintenance = std::function<void(Link &, const ControllerInfo &, const OperationHooks &)>;
    int maintenance(const QString &what, const Maintenance &operation);
    QStringList discover(int waitSeconds) const;

    QList<NamedTarget> inventoryTargets() const;
    int backupAll();
    QList<OfferedUpdate> searchUpdates(HttpClient &http, const ControllerInfo &info) const;

    const CommandInfo &m_command;
    QCommandLineParser &m_parser;
    Timing m_timing = Timing::product();
    int m_retries = 5;
};

const CommandInfo commands[] = {
    {"info", "", "", "Connect and print the controller's identity.", {jsonOpt}, true, &Invocation::info},
    {"caps", "", "", "Connect and list the Serial API functions the controller supports.", {supportedOpt}, true,
     &Invocation::caps},
    {"backup", "FILE", "The backup file to write; with --all, the directory to write into.",
     "Copy the controller's memory into FILE (.zwb); with --all, every gateway into the directory FILE.",
     {forceOpt, allOpt, waitOpt, inventoryOpt, jobsOpt, keepOpt, fleetJsonOpt}, true, &Invocation::backup},
    {"restore", "FILE", "The backup file to write back.",
     "Reset the controller to factory defaults, write FILE back into its memory, read it back and restart it.",
     {yesOpt, noVerifyOpt, ignoreRecordOpt}, true, &Invocation::restore},
    {"reset", "", "", "Reset the controller to factory defaults and restart it.", {yesOpt}, true, &Invocation::reset},
    {"inspect", "FILE", "The backup whose record to show.",
     "Show the record kept beside a backup (FILE.json) and whether FILE still matches it.", {jsonOpt}, false,
     &Invocation::inspect},
    {"verify", "PATH...", "Backups, their records or folders of backups (not their subfolders).",
     "Check every backup named or in the folders named against its record; exit 1 when any is changed or missing.",
     {jsonOpt}, false, &Invocation::verify},
    {"discover", "", "", "Search the local networks for LAN gateways and list their addresses.", {jsonOpt, waitOpt},
     false, &Invocation::discoverCommand},
    {"updates", "", "", "Ask the update service which bootloader and firmware updates it offers the controller.",
     {jsonOpt, noFilterOpt}, true, &Invocation::updates},
    {"install", "ENTRY", "The update to install: its index as updates lists it, or its text.",
     "Search the update service as updates does, then download ENTRY and install it on the controller.",
     {noFilterOpt, simulateOpt, noLockOpt, backupDirOpt, noBackupOpt, yesOpt}, true, &Invocation::install},
};

const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &c : commands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

// Those it shares with the others.
QList<QCommandLineOption> commonOptionsOf(const CommandInfo &command)
{
    QList<QCommandLineOption> options;
    if (command.connects)
        options << lanOpt << usbOpt << retriesOpt;
    options << quietOpt << logOpt;
    return options;
}

QList<QCommandLineOption> optionsOf(const CommandInfo &command)
{
    return command.options + commonOptionsOf(command) + QList<QCommandLineOption>{fastTimingOpt()};
}

QString generalHelp()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [options]\n\n"
                                  "Backup, restore, reset, identity, updates and discovery of Z-Wave gateway\n"
                                  "controllers, over the LAN (--lan) or USB (--usb).\n\nCommands:\n").arg(Program);
    QList<std::pair<QString, QString>> rows;
    for (const CommandInfo &c : commands)
        rows.append({QString::fromLatin1(c.name), QString::fromLatin1(c.summary)});
    text += helpRows(rows);
    text += QStringLiteral("\n%1 COMMAND --help shows a command's options.\n").arg(Program);
    text += helpRows({{QStringLiteral("--help"), HelpOptionText},
                      {QStringLiteral("--version"), QStringLiteral("Show the version.")}});
    rows.clear();
    for (const auto &[code, meaning] : exitCodes)
        rows.append({QString::fromLatin1(code), QString::fromLatin1(meaning)});
    return text + QStringLiteral("\nExit codes:\n") + helpRows(rows);
}

// A command's help: its usage, then its own options; the exit codes are in the general help.
QString commandHelp(const CommandInfo &command)
{
    const QString name = QString::fromLatin1(command.name);
    const QString arguments = QString::fromLatin1(command.arguments);
    QString text = QStringLiteral("Usage: %1 %2%3 [options]\n")
                       .arg(Program, name, arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments);
    text += wrapped(QString(), QString::fromLatin1(command.summary)) + QStringLiteral("\nOptions:\n");
    text += optionRows(command.options);
    text += QStringLiteral("\nCommon options:\n")
        + optionRows(commonOptionsOf(command) << QCommandLineOption(QStringLiteral("help"), HelpOptionText));
    if (!arguments.isEmpty())
        text += QStringLiteral("\nArguments:\n") + helpRows({{arguments, QString::fromLatin1(command.argumentHelp)}});
    return text + QStringLiteral("\n%1 --help lists the commands and the exit codes.\n").arg(Program);
}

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

QList<Target> Invocation::lanTargets() const
{
    QList<Target> targets;
    for (const QString &value : m_parser.values(lanOpt)) {
        QString error;
        const std::optional<Target> target = ParseLanTarget(value, &error);
        if (!target)
            throw UsageError{QStringLiteral("--lan: ") + error};
        if (!targets.contains(*target))
            targets << *target;
    }
    return targets;
}

Target Invocation::singleTarget() const
{
    const QStringList lans = m_parser.values(lanOpt);
    const QStringList usbs = m_parser.values(usbOpt);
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

void Invocation::requireConfirmable() const
{
    if (!isSet(yesOpt) && !IsTerminal(Stream::In))
        throw UsageError{QStringLiteral("%1 changes the controller; standard input is not a terminal, so add --yes to go ahead").arg(name())};
}

void Invocation::confirm(const QString &question) const
{
    if (isSet(yesOpt))
        return;
    requireConfirmable();
    QTextStream(stderr) << question << " [y/N] " << Qt::flush;
    const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
    if (answer != QLatin1String("y") && answer != QLatin1String("yes"))
        throw Error(QStringLiteral("Nothing was changed."), ErrorKind::Cancelled);
}

LogSink Invocation::logSink() const
{
    // Never empty: the core writes some lines without asking.
    if (!isSet(logOpt))
        return [](const QString &) {};
    return [](const QString &line) { QTextStream(stderr) << line << "\n"; };
}

LogSink Invocation::frameLog() const
{
    // Empty without --log: the link then builds no line for any frame.
    return isSet(logOpt) ? logSink() : LogSink();
}

ProgressReporter::Mode Invocation::progressMode() const
{
    if (isSet(quietOpt))
        return ProgressReporter::Mode::Quiet;
    // The frame log and a bar redrawn in place would garble each other.
    return IsTerminal(Stream::Err) && !isSet(logOpt) ? ProgressReporter::Mode::Bar : ProgressReporter::Mode::Lines;
}

OperationHooks Invocation::hooks(ProgressReporter &progress) const
{
    OperationHooks hooks;
    hooks.log = logSink();
    hooks.retries = [retries = m_retries] { return retries; };
    hooks.progress = [&progress](int done, int total) { progress.update(done, total); };
    hooks.restarting = [&progress] { progress.restarting(); };
    hooks.verifying = [&progress] { progress.phase(QStringLiteral("verify")); };
    stops().policy.follow(hooks);
    return hooks;
}

// Opens the target, runs the connect sequence and then the operation; every
// failure becomes one line on standard error and its exit code.
int Invocation::onController(const std::function<void(Link &, const ControllerInfo &)> &operation)
{
    const Target target = singleTarget();
    Link link(m_timing, frameLog());
    // As in the window: a byte the link cannot place, or a lost transport, ends the connection.
    Session session(link, logSink());
    session.setPolicy(RetryPolicy::bounded(m_retries));
    const QMetaObject::Connection onStop =
        QObject::connect(&stopRequest(), &Cancellation::cancelled, &link, [&link] { link.shutDown(); });
    int code = ExitOk;
    try {
        if (stopRequest().isCancelled())
            link.shutDown();
        const ControllerInfo info = session.connectTo(target);
        operation(link, info);
    } catch (const OpenFailed &e) {
        printError(QStringLiteral("cannot connect to %1: %2").arg(target.display(), messageOf(e)));
        code = exitCodeOf(e, true);
    } catch (const std::exception &e) {
        printError(messageOf(e));
        code = exitCodeOf(e, false);
    }
    QObject::disconnect(onStop);
    session.close();
    return code;
}

// Backup, restore, reset: progress while it runs, "Done." at the end; both
// on standard error, which holds everything but the data.
int Invocation::maintenance(const QString &what, const Maintenance &operation)
{
    return onController([&](Link &link, const ControllerInfo &info) {
        ProgressReporter progress(progressMode(), what);
        operation(link, info, hooks(progress));
        progress.finish();
        if (!isSet(quietOpt))
            QTextStream(stderr) << DoneMessageEnglish << QLatin1Char('\n');
    });
}

int Invocation::run()
{
    const bool many = QByteArray(m_command.arguments).endsWith("...");
    if (!many && !m_parser.positionalArguments().isEmpty() && m_parser.positionalArguments().size() > 1 + (*m_command.arguments ? 1 : 0))
        throw UsageError{QStringLiteral("unexpected argument \"%1\"").arg(m_parser.positionalArguments().last())};
    if (*m_command.arguments && m_parser.positionalArguments().size() < 2)
        throw UsageError{QStringLiteral("%1 needs %2").arg(name(), QString::fromLatin1(m_command.arguments))};
    if (isSet(fastTimingOpt()))
        m_timing = Timing::fast();
    if (m_command.connects)
        m_retries = intValue(retriesOpt, 0, MaxRetries);
    return (this->*m_command.handler)();
}

int Invocation::info()
{
    return onController([this](Link &, const ControllerInfo &info) {
        QTextStream out(stdout);
        if (isSet(jsonOpt))
            out << JsonLine(QJsonDocument(InfoJson(info)));
        else
            out << InfoLines(info).join(QLatin1Char('\n')) << "\n";
    });
}

int Invocation::caps()
{
    return onController([this](Link &, const ControllerInfo &info) {
        const QStringList lines = CapabilityLines(info.supported, isSet(supportedOpt));
        if (!lines.isEmpty())
            QTextStream(stdout) << lines.join(QLatin1Char('\n')) << "\n";
    });
}

int Invocation::backup()
{
    if (isSet(allOpt))
        return backupAll();
    for (const QCommandLineOption &o : {waitOpt, inventoryOpt, jobsOpt, keepOpt, fleetJsonOpt}) {
        if (isSet(o))
            throw UsageError{QStringLiteral("--%1 goes with backup --all").arg(o.names().first())};
    }
    const QString path = m_parser.positionalArguments().at(1);
    const bool force = isSet(forceOpt);
    const QString exists = ExistsMessage(path);
    // Before connecting: a file in the way is a usage error, a target that is no file a failure.
    try {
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
        RequireBackupRestore(info.supported);
        try {
            BackupToFile(link, hooks, path, force, SourceOf(info, target));
        } catch (const BackupTargetExists &e) {
            // Taken meanwhile.
            throw Error(ExistsMessage(e.path()), ErrorKind::File);
        }
    });
}

int Invocation::restore()
{
    const QString path = m_parser.positionalArguments().at(1);
    const Target target = singleTarget();
    RecordedBackup backup;
    try {
        // Checked against its record before anything is sent.
        backup = ReadRecordedBackup(path, isSet(ignoreRecordOpt));
    } catch (const std::exception &e) {
        printError(QStringLiteral("%1: %2").arg(path, messageOf(e)));
        return ExitFailed;
    }
    requireConfirmable();
    return maintenance(QStringLiteral("restore"), [&](Link &link, const ControllerInfo &info, const OperationHooks &hooks) {
        RequireBackupRestore(info.supported);
        // Asked once the controller is known, so that the question can name both networks.
        confirm(RestoreQuestionEnglish(info, target.display(), path, backup.record));
        RestoreMemory(link, hooks, backup.image, !isSet(noVerifyOpt));
    });
}

int Invocation::reset()
{
    confirm(QStringLiteral("Reset the controller at %1 to factory defaults?").arg(singleTarget().display()));
    return maintenance(QStringLiteral("reset"), [](Link &link, const ControllerInfo &, const OperationHooks &hooks) {
        ResetController(link, hooks);
    });
}

int Invocation::inspect()
{
    const CheckedBackup backup = CheckBackups({m_parser.positionalArguments().at(1)}, &stopRequest()).first();
    QTextStream out(stdout);
    if (isSet(jsonOpt))
        out << JsonLine(QJsonDocument(InspectJson(backup)));
    else
        out << InspectLines(backup).join(QLatin1Char('\n')) << '\n';
    return RecordProblem(backup.check.state) ? ExitFailed : ExitOk;
}

int Invocation::verify()
{
    const QList<CheckedBackup> backups = CheckBackups(m_parser.positionalArguments().mid(1), &stopRequest());
    QTextStream out(stdout);
    if (isSet(jsonOpt)) {
        QJsonArray array;
        for (const CheckedBackup &b : backups) {
            QJsonObject object = InspectJson(b);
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
    QJsonValue answer;
    const QList<OfferedUpdate> offered = SearchUpdates(http, &stopRequest(), info, isSet(noFilterOpt), &answer);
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
        const QList<OfferedUpdate> offered = searchUpdates(http, info);
        QTextStream out(stdout);
        if (isSet(jsonOpt)) {
            QJsonArray array;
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
    bool isIndex = false;
    const int index = entry.toInt(&isIndex);
    if (isIndex && index >= 0 && index < offered.size())
        return offered.at(index);
    const OfferedUpdate *found = nullptr;
    for (const OfferedUpdate &update : offered) {
        if (update.comment != entry)
            continue;
        if (found)
            throw Error(QStringLiteral("\"%1\" names more than one update; give its index").arg(Printable(entry)),
                        ErrorKind::Usage);
        found = &update;
    }
    if (!found)
        throw Error(QStringLiteral("the update service offers no update \"%1\" (see %2 updates)").arg(Printable(entry), Program),
                    ErrorKind::Usage);
    return *found;
}

int Invocation::install()
{
    const QString entry = m_parser.positionalArguments().at(1);
    const Target target = singleTarget();
    if (isSet(noBackupOpt) && isSet(backupDirOpt))
        throw UsageError{QStringLiteral("--backup-dir and --no-backup exclude each other")};
    if (isSet(backupDirOpt) && m_parser.value(backupDirOpt).isEmpty())
        throw UsageError{QStringLiteral("--backup-dir needs a folder")};
    // A simulation writes nothing and takes no backup.
    QString backupDir;
    if (!isSet(noBackupOpt) && !isSet(simulateOpt))
        backupDir = isSet(backupDirOpt) ? m_parser.value(backupDirOpt) : DefaultBackupDir();
    UpdateServiceBase();
    confirm(UpgradeRiskText);
    HttpClient http(m_timing);
    return onController([&](Link &link, const ControllerInfo &info) {
        const QList<OfferedUpdate> offered = searchUpdates(http, info);
        const InstallChoice choice = ChooseInstall(chosenEntry(offered, entry).item);

        ProgressReporter download(progressMode(), QStringLiteral("download"));
        const PreparedInstall prepared = PrepareInstall(
            http, &stopRequest(), info, choice, isSet(noLockOpt), logSink(),
            [&download](qint64 received, qint64 total) {
                if (total > 0 && total <= HttpClient::MaxAnswerSize)
                    download.update(int(received), int(total));
            });
        download.finish();

        const bool simulating = isSet(simulateOpt);
        QString backupPath;
        {
            ProgressReporter backup(progressMode(), QStringLiteral("backup"));
            InstallHooks hooks;
            hooks.operation = this->hooks(backup);
            hooks.simulating = [simulating] { return simulating; };
            backupPath = BackupBeforeInstall(link, hooks, {backupDir, info, target});
            backup.finish();
        }

        ProgressReporter progress(progressMode(), QStringLiteral("install"));
        InstallHooks hooks;
        hooks.operation = this->hooks(progress);
        hooks.simulating = [simulating] { return simulating; };
        // A simulation's frames are its whole result: shown even without --log.
        hooks.logFrame = [](const QByteArray &frame) { QTextStream(stderr) << DumpLine(TxPrefix, frame) << "\n"; };
        hooks.firmwareVersion = [version = info.firmwareVersion] { return version; };
        const bool quiet = isSet(quietOpt);
        hooks.flashing = [&progress, quiet] {
            progress.finish();
            if (!quiet)
                QTextStream(stderr) << "install: Flashing...\n";
        };
        RunInstall(link, hooks, prepared);
        progress.finish();
        if (!quiet)
            QTextStream(stderr) << InstallDoneMessageEnglish(choice.kind, backupPath) << "\n";
    });
}

QStringList Invocation::discover(int waitSeconds) const
{
    QStringList hosts;
    if (waitSeconds == 0)
        return hosts;
    GatewayListeners listeners;
    const QString openError = listeners.open();
    if (!openError.isEmpty() && !isSet(quietOpt))
        printError(QStringLiteral("warning: ") + openError);
    if (const QString problem = DiscoverySearchCodeProblem(); !problem.isEmpty() && !isSet(quietOpt))
        printError(QStringLiteral("warning: ") + problem);
    listeners.setHandler([&hosts](const QByteArray &datagram) {
        if (const std::optional<QString> address = GatewayToAdd(datagram, hosts, TransportKind::Lan))
            hosts << *address;
    });
    listeners.sendSearch();
    Wait(&stopRequest()).pause(waitSeconds * 1000);
    if (stopRequest().isCancelled())
        throw Error(ClosingMessage, ErrorKind::Cancelled);
    return hosts;
}

int Invocation::discoverCommand()
{
    const int waitSeconds = intValue(waitOpt, 0, 60);
    QStringList hosts;
    try {
        hosts = discover(waitSeconds);
    } catch (const std::exception &e) {
        printError(messageOf(e));
        return exitCodeOf(e, false);
    }
    QTextStream out(stdout);
    if (isSet(jsonOpt)) {
        QJsonArray array;
        for (const QString &host : hosts)
            array.append(QJsonObject{{QStringLiteral("address"), host}});
        out << JsonLine(QJsonDocument(array));
    } else {
        for (const QString &host : hosts)
            out << Printable(host) << "\n";
    }
    return ExitOk;
}

QList<NamedTarget> Invocation::inventoryTargets() const
{
    if (!isSet(inventoryOpt))
        return {};
    try {
        return ReadInventory(m_parser.value(inventoryOpt));
    } catch (const Error &e) {
        throw UsageError{e.kind() == ErrorKind::File ? QStringLiteral("--inventory: ") + e.message() : e.message()};
    }
}

int Invocation::backupAll()
{
    if (isSet(forceOpt))
        throw UsageError{QStringLiteral("backup --all never replaces a file; --force does not go with it")};
    if (isSet(usbOpt))
        throw UsageError{QStringLiteral("backup --all is for LAN gateways; --usb does not go with it")};
    const QString dir = m_parser.positionalArguments().at(1);
    if (!QFileInfo(dir).isDir())
        throw UsageError{QStringLiteral("%1 is not a directory").arg(dir)};
    const int waitSeconds = intValue(waitOpt, 0, 60);
    const int jobs = intValue(jobsOpt, 1, FleetOptions::MaxJobs);
    const int keep = isSet(keepOpt) ? intValue(keepOpt, 1, FleetOptions::MaxKeep) : 0;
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

    const bool quiet = isSet(quietOpt);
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
                printError(QStringLiteral("warning: passed over the answer \"%1\"").arg(Printable(host)));
            }
        }
        // One connection a gateway, however many ways it was named.
        QStringList notes;
        targets = OneTargetPerGateway(named, &stopRequest(), &notes);
        if (!quiet) {
            for (const QString &note : std::as_const(notes))
                printError(QStringLiteral("warning: ") + Printable(note));
        }
    } catch (const std::exception &e) {
        printError(messageOf(e));
        return exitCodeOf(e, false);
    }
    if (targets.isEmpty()) {
        printError(QStringLiteral("no gateway found"));
        return ExitFailed;
    }

    FleetOptions options;
    options.dir = dir;
    options.retries = m_retries;
    options.jobs = jobs;
    options.keep = keep;
    options.timing = m_timing;
    // Empty without --log: no worker builds a line for any frame.
    options.log = frameLog();
    auto toStderr = [](const QString &line) { QTextStream(stderr) << Printable(line) << "\n"; };
    if (!quiet)
        options.note = toStderr;
    // Files removed are said even with --quiet.
    options.retention = toStderr;
    const QList<FleetResult> results = BackupFleet(targets, options, stopRequest());
    if (isSet(fleetJsonOpt))
        QTextStream(stdout) << JsonLine(QJsonDocument(FleetJson(results)));
    else
        QTextStream(stdout) << FleetSummary(results).join(QLatin1Char('\n')) << "\n";
    const bool allOk = std::all_of(results.begin(), results.end(), [](const FleetResult &r) { return r.ok(); });
    const bool stopped = std::any_of(results.begin(), results.end(), [](const FleetResult &r) { return r.stopped; });
    if (stopped)
        return ExitCodeFor(ErrorKind::Cancelled, false, stopState().stoppedBy);
    return allOk ? ExitOk : ExitFailed;
}

} // namespace

int Run(const QStringList &arguments)
{
    // First pass: which command, with every option known so that none is refused yet.
    QCommandLineParser first;
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    first.addHelpOption();
    first.addVersionOption();
    QStringList known;
    for (const CommandInfo &c : commands) {
        for (const QCommandLineOption &option : optionsOf(c)) {
            if (!known.contains(option.names().first())) {
                known << option.names().first();
                first.addOption(option);
            }
        }
    }
    const bool parsed = first.parse(arguments);
    const QStringList positional = first.positionalArguments();
    if (positional.isEmpty()) {
        if (!parsed) {
            printError(first.errorText() + QStringLiteral(" (see %1 --help)").arg(Program));
            return ExitUsage;
        }
        if (first.isSet(QStringLiteral("version"))) {
            QTextStream(stdout) << Program << " " << QCoreApplication::applicationVersion() << "\n";
            return ExitOk;
        }
        if (first.isSet(QStringLiteral("help"))) {
            QTextStream(stdout) << generalHelp();
            return ExitOk;
        }
        printError(QStringLiteral("no command given (see %1 --help)").arg(Program));
        return ExitUsage;
    }
    const CommandInfo *command = findCommand(positional.first());
    if (!command) {
        printError(QStringLiteral("unknown command \"%1\" (see %2 --help)").arg(positional.first(), Program));
        return ExitUsage;
    }

    const QString name = QString::fromLatin1(command->name);
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addHelpOption();
    parser.addOptions(optionsOf(*command));
    auto usage = [&](const QString &message) {
        printError(message + QStringLiteral(" (see %1 %2 --help)").arg(Program, name));
        return ExitUsage;
    };
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        QTextStream(stdout) << commandHelp(*command);
        return ExitOk;
    }

    try {
        Invocation invocation(*command, parser);
        return invocation.run();
    } catch (const UsageError &e) {
        return usage(e.message);
    } catch (const std::exception &e) {
        printError(messageOf(e));
        return exitCodeOf(e, false);
    }
}

} // namespace brennholt::cli
