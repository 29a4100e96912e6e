#pragma once

// A command of the command line: its entry in the table of commands, and the
// invocation that runs it with the options given.

#include "options.h"
#include "output.h"

#include "controller/inventory.h"
#include "controller/session.h"
#include "link/error.h"
#include "link/link.h"
#include "maintenance/backupfile.h"
#include "operation/operation.h"
#include "upgrade/upgrade.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <functional>

namespace brennholt::cli {

class Invocation;

// A command: what its help says, its own options and the method that runs it.
struct CommandInfo {
    const char *name;
    const char *arguments; // shown in the usage line
    const char *argumentHelp;
    const char *summary;
    QList<QCommandLineOption> options; // its own, in the order its help lists them
    bool connects;                     // takes --lan, --usb and --retries
    int (Invocation::*handler)();
};


// Whether it takes --quiet (it has progress or notices to silence) and --log (it sends frames).
bool TakesQuiet(const CommandInfo &command);
bool TakesLog(const CommandInfo &command);

// The commands, in the order the help lists them.
const QList<CommandInfo> &Commands();
// The command of that name; nullptr for none.
const CommandInfo *FindCommand(const QString &name);
// The options it shares with the others, and all it takes.
QList<QCommandLineOption> CommonOptionsOf(const CommandInfo &command);
QList<QCommandLineOption> OptionsOf(const CommandInfo &command);

// A command line that cannot be used: exit 2, and the message points to the command's help.
struct UsageError : Error {
    explicit UsageError(const QString &message) : Error(message, ErrorKind::Usage) {}
};

// The exit code of a failure: 128 + the signal when a stop request ended the run.
int ExitCodeOf(const std::exception &e, bool opening);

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
    int diff();
    int convert();
    int verify();
    int status();
    int discoverCommand();
    int updates();
    int install();

private:
    QString name() const { return QString::fromLatin1(m_command.name); }
    // A command that may go without its arguments on this command line.
    bool argumentsOptional() const;
    bool isSet(const QCommandLineOption &o) const { return m_parser.isSet(o); }
    bool quiet() const { return TakesQuiet(m_command) && isSet(quietOpt()); }
    bool logging() const { return TakesLog(m_command) && isSet(logOpt()); }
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
    int maintenanceChecked(const QString &what, const Maintenance &operation);
    QString LastBackupFirst() const;
    mutable QString m_lastBackupFirst; // the backup withBackupFirst took last
    QStringList discover(int waitSeconds) const;
    // What --backup-dir names for a restore or reset; empty: no backup first.
    QString wipeBackupDir() const;
    // operation, after the backup facts.dir asks for (none when it is empty);
    // a failure after that backup says where it went.
    void withBackupFirst(Link &link, const BackupFirstFacts &facts, const std::function<void()> &operation) const;

    QList<NamedTarget> inventoryTargets() const;
    int backupAll();
    int backupToStdout();
    QList<OfferedUpdate> searchUpdates(HttpClient &http, const ControllerInfo &info) const;

    const CommandInfo &m_command;
    QCommandLineParser &m_parser;
    Timing m_timing = Timing::product();
    int m_retries = DefaultRetries;
};

} // namespace brennholt::cli
