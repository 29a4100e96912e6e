/*
 * Builds the command line's options, one function for each, and hands out references to them. A
 * function creates its QCommandLineOption in a static local on the first call and returns that
 * same object afterwards, so its use does not depend on the order in which files are initialised.
 * An option carries only names, help text and, where it takes one, a value name and perhaps a
 * default. Ranges and conditions such as "With --all" are mere help text to Qt's parser, so
 * whoever reads the values has to check them.
 */
#include "options.h"

#include "fleet.h"

#include "link/transfer.h"

namespace brennholt::cli {

const QCommandLineOption &lanOpt()
{
    // The third argument, the value name, makes the parser expect a value; options without it are
    // plain switches. When --lan is repeated, QCommandLineParser::values gives the addresses in
    // order, while value gives only the last.
    static const QCommandLineOption option(QStringLiteral("lan"), QStringLiteral("The LAN gateway at HOST[:PORT] (port 5000 by default); an IPv6 address in brackets, as [::1]:5000. With backup --all: repeatable, added to the gateways found."), QStringLiteral("HOST[:PORT]"));
    return option;
}

const QCommandLineOption &usbOpt()
{
    static const QCommandLineOption option(QStringLiteral("usb"), QStringLiteral("The controller on the serial DEVICE (115200 8N1)."), QStringLiteral("DEVICE"));
    return option;
}

const QCommandLineOption &retriesOpt()
{
    // Text and default both come from DefaultRetries, so the help cannot drift from what the
    // parser returns when the option is absent. A default does not make isSet true.
    static const QCommandLineOption option(QStringLiteral("retries"), QStringLiteral("Repeat a failed query or chunk up to N times (0 to %1; default %2).").arg(MaxRetries).arg(DefaultRetries), QStringLiteral("N"), QString::number(DefaultRetries));
    return option;
}

const QCommandLineOption &quietOpt()
{
    // Names in a list are synonyms: --quiet and -q set the same option.
    static const QCommandLineOption option(QStringList{QStringLiteral("quiet"), QStringLiteral("q")}, QStringLiteral("No progress and no closing message on standard error."));
    return option;
}

const QCommandLineOption &logOpt()
{
    static const QCommandLineOption option(QStringLiteral("log"), QStringLiteral("Write every frame sent and received, and every retry, to standard error."));
    return option;
}

const QCommandLineOption &jsonOpt()
{
    // Shares its name with fleetJsonOpt. A parser can take only one of the two, since Qt refuses
    // an option whose name was already added.
    static const QCommandLineOption option(QStringLiteral("json"), QStringLiteral("Print JSON."));
    return option;
}

const QCommandLineOption &supportedOpt()
{
    static const QCommandLineOption option(QStringLiteral("supported"), QStringLiteral("Only the supported functions, unmarked."));
    return option;
}

const QCommandLineOption &forceOpt()
{
    static const QCommandLineOption option(QStringList{QStringLiteral("force"), QStringLiteral("f")}, QStringLiteral("Replace FILE if it is a file or a symlink (the link itself, never its target)."));
    return option;
}

const QCommandLineOption &allOpt()
{
    static const QCommandLineOption option(QStringLiteral("all"), QStringLiteral("Back up every gateway found (and each --lan) at once into the directory FILE, as <home id>-<YYYYMMDD-HHMMSS>.zwb (-2, -3, ... where that name is taken)."));
    return option;
}

const QCommandLineOption &waitOpt()
{
    // The 2 stands in the help text and as the default; change both together. 0 has a meaning of
    // its own, and QString::toInt also gives 0 for text that is no number, so a reader needs its
    // ok flag.
    static const QCommandLineOption option(QStringLiteral("wait"), QStringLiteral("Collect answers to the search for SECONDS (0 to 60, default 2; 0 does not search)."), QStringLiteral("SECONDS"), QStringLiteral("2"));
    return option;
}

const QCommandLineOption &inventoryOpt()
{
    static const QCommandLineOption option(QStringLiteral("inventory"), QStringLiteral("With --all: also back up the gateways listed in FILE, one HOST[:PORT] a line (# starts a comment); with --wait 0, only those and each --lan."), QStringLiteral("FILE"));
    return option;
}

const QCommandLineOption &jobsOpt()
{
    // The default follows FleetOptions::DefaultJobs, but the help spells the number out, so a
    // changed constant needs this text changed too.
    static const QCommandLineOption option(QStringList{QStringLiteral("jobs"), QStringLiteral("j")}, QStringLiteral("With --all: back up at most N gateways at a time (1 to 256, default 16); the others wait their turn in order. Refused when the limit of open files cannot take N."), QStringLiteral("N"), QString::number(FleetOptions::DefaultJobs));
    return option;
}

const QCommandLineOption &threadsOpt()
{
    // No fixed default is possible, as it depends on the cores and on the gateways at a time: by
    // the help's rule, 256 at a time give at most 256 / 128 = 2 threads. Unset, the value is an
    // empty string.
    static const QCommandLineOption option(QStringLiteral("threads"), QStringLiteral("With --all: the threads that serve the gateways, each many at once (1 to 64; default one a core, but no more than one for every 128 gateways at a time). Fewer threads wake less often, more use more cores."), QStringLiteral("N"));
    return option;
}

const QCommandLineOption &keepOpt()
{
    // Unset, this yields an empty value and not a number. As the option asks for backups to be
    // removed, a default added here would reach runs that never asked for it.
    static const QCommandLineOption option(QStringLiteral("keep"), QStringLiteral("With --all: once a gateway's backup and its record are written, remove that controller's older backups in the directory beyond the newest N (1 to 10000, by the time in their records), each with its record. A backup that does not match its record, has none, or is dated in the future is kept and reported."), QStringLiteral("N"));
    return option;
}

const QCommandLineOption &fleetJsonOpt()
{
    // Lookups in the parser go by name, so this reads exactly like jsonOpt; only the help differs.
    static const QCommandLineOption option(QStringLiteral("json"), QStringLiteral("With --all: print one JSON array, an object per gateway, instead of the summary."));
    return option;
}

const QCommandLineOption &noFilterOpt()
{
    static const QCommandLineOption option(QStringLiteral("no-filter"), QStringLiteral("List every entry the service answers with, not only those for this firmware version."));
    return option;
}

const QCommandLineOption &simulateOpt()
{
    static const QCommandLineOption option(QStringLiteral("simulate"), QStringLiteral("Write the install's frames to standard error and send none of them."));
    return option;
}

const QCommandLineOption &noLockOpt()
{
    static const QCommandLineOption option(QStringLiteral("no-lock"), QStringLiteral("Install firmware even on a bootloader the program does not know."));
    return option;
}

const QCommandLineOption &backupDirOpt()
{
    // The default folder is named in the help but not set in the option, so the caller has to
    // supply it when the value is empty.
    static const QCommandLineOption option(QStringLiteral("backup-dir"), QStringLiteral("Before the first write, back up the controller's memory into DIR as <home id>-<YYYYMMDD-HHMMSS>.zwb with its record (default: backups in the user's data folder, made owner-only)."), QStringLiteral("DIR"));
    return option;
}

// The same option for restore and reset, where no backup is taken unless asked for.
const QCommandLineOption &wipeBackupDirOpt()
{
    // An empty value means something else here than for backupDirOpt: there is no default folder
    // to fall back on.
    static const QCommandLineOption option(QStringLiteral("backup-dir"), QStringLiteral("Before the controller is wiped, back up its memory into DIR as <home id>-<YYYYMMDD-HHMMSS>.zwb with its record (DIR made owner-only when missing)."), QStringLiteral("DIR"));
    return option;
}

const QCommandLineOption &noBackupOpt()
{
    // The parser accepts this together with --backup-dir; it knows no options that exclude one
    // another.
    static const QCommandLineOption option(QStringLiteral("no-backup"), QStringLiteral("Install without backing up the controller's memory first."));
    return option;
}

const QCommandLineOption &noVerifyOpt()
{
    static const QCommandLineOption option(QStringLiteral("no-verify"), QStringLiteral("Do not read the memory back after writing it (by default every byte is read back and compared before the restore is closed)."));
    return option;
}

const QCommandLineOption &ignoreRecordOpt()
{
    static const QCommandLineOption option(QStringLiteral("ignore-record"), QStringLiteral("Restore FILE even when it does not match its record FILE.json."));
    return option;
}

const QCommandLineOption &yesOpt()
{
    static const QCommandLineOption option(QStringList{QStringLiteral("yes"), QStringLiteral("y")}, QStringLiteral("Do not ask for confirmation (required when standard input is not a terminal)."));
    return option;
}

const QCommandLineOption &fileOpt()
{
    // The parser does not tie this to --type or keep it apart from an ENTRY; the command has to
    // check both.
    static const QCommandLineOption option(QStringLiteral("file"), QStringLiteral("Install the image in the file IMAGE instead of an ENTRY of the update service (with --type). IMAGE is read whole, once: a regular file of the size the system gives it (not one under /proc or /sys), and no backup (none with a record IMAGE.json beside it, none that holds a network). An image from an unknown source can make the gateway unusable."), QStringLiteral("IMAGE"));
    return option;
}

const QCommandLineOption &typeOpt()
{
    static const QCommandLineOption option(QStringLiteral("type"), QStringLiteral("With --file: what IMAGE is, firmware or bootloader."), QStringLiteral("TYPE"));
    return option;
}

const QCommandLineOption &sha256Opt()
{
    // 64 hex digits are the 32 bytes of the digest, two a byte. The value arrives as typed, its
    // length and digits unchecked.
    static const QCommandLineOption option(QStringLiteral("sha256"), QStringLiteral("With --file: the SHA-256 IMAGE must have (64 hex digits); IMAGE.sha256 beside it is checked too when there is one."), QStringLiteral("HEX"));
    return option;
}

const QCommandLineOption &fastTimingOpt()
{
    // Flags are set on an existing object, but the static is const, so a lambda run once builds
    // the option and returns it finished. HiddenFromHelp drops it from the help only; the parser
    // still accepts it.
    static const QCommandLineOption option = [] {
        QCommandLineOption o(QStringLiteral("fast-timing"));
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        return o;
    }();
    return option;
}

} // namespace brennholt::cli
