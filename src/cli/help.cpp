/*
 * Builds the help, version and error texts as strings; the functions return them and nothing here
 * prints. GeneralHelp and CommandHelp gather pairs of a name and its text, from the table of
 * commands or from option lists, and pass them to helpRows, which pads the names to one width and
 * lets wrapped break the text. ParserMessage rewords what the command line parser reported, and
 * asks Closest for a suggestion when an option is unknown. Option lists must name the long form
 * first, because optionRows takes it from there.
 */
#include "help.h"

#include "options.h"

#include "link/settings.h"

#include <QCommandLineOption>
#include <QDir>
#include <QRegularExpression>
#include <algorithm>

namespace brennholt::cli {

namespace {

// The general help's table; a command's help points there.
const std::pair<const char *, const char *> exitCodes[] = {
    {"0", "success"},
    {"1", "the operation failed (the controller refused or stopped answering, the connection was lost, a file "
          "could not be used), or a question was answered no (\"Nothing was changed.\"); status: a controller "
          "falls short"},
    {"2", "usage error (also: restore, reset or install without --yes off a terminal, backup onto an existing "
          "file without --force, an ENTRY the service does not offer, no update service configured; status: the "
          "folder cannot be read)"},
    {"3", "cannot connect (the gateway or the device could not be opened, or it closed the connection at once)"},
    {"128+N", "a stop request by signal N stopped it: 130 Ctrl+C (SIGINT), 143 SIGTERM, 129 SIGHUP"},
};

// Shared by the general help and each command's help, so the switch reads the same in both.
const QString HelpOptionText = QStringLiteral("Show this help.");
const QString ReportText = QStringLiteral("Report problems at https://brennholt.github.io/\n");

// Two or three for each command; the manual page keeps the full set.
const std::pair<const char *, const char *> examples[] = {
    {"info", "brennholt-cli info --lan 192.168.1.20"},
    {"info", "brennholt-cli info --usb /dev/ttyACM0 --json"},
    {"caps", "brennholt-cli caps --lan 192.168.1.20 --supported"},
    {"caps", "brennholt-cli caps --lan 192.168.1.20 --json"},
    {"backup", "brennholt-cli backup --lan 192.168.1.20 gateway.zwb"},
    {"backup", "brennholt-cli backup --lan 192.168.1.20 - | gzip > gateway.zwb.gz"},
    {"backup", "brennholt-cli backup --all /srv/backups --inventory gw.txt --if-changed"},
    {"restore", "brennholt-cli restore --lan 192.168.1.20 gateway.zwb"},
    {"restore", "brennholt-cli restore --usb /dev/ttyACM0 --yes gateway.zwb"},
    {"reset", "brennholt-cli reset --lan 192.168.1.20"},
    {"inspect", "brennholt-cli inspect gateway.zwb"},
    {"inspect", "brennholt-cli inspect --json gateway.zwb | jq .network.nodes"},
    {"diff", "brennholt-cli diff last-week.zwb gateway.zwb"},
    {"diff", "brennholt-cli diff --json a.zwb b.zwb"},
    {"convert", "brennholt-cli convert old.zwb new.zwb --to static-6.8x"},
    {"convert", "brennholt-cli convert old.zwb new.zwb --like replacement.zwb"},
    {"verify", "brennholt-cli verify /srv/backups"},
    {"verify", "brennholt-cli verify gateway.zwb other.zwb"},
    {"status", "brennholt-cli status /srv/backups --max-age 26"},
    {"status", "brennholt-cli status /srv/backups --metrics /srv/metrics/brennholt.prom"},
    {"status", "brennholt-cli status /srv/backups --html /var/www/html/backups.html --json"},
    {"discover", "brennholt-cli discover"},
    {"discover", "brennholt-cli discover --wait 5 --json"},
    {"updates", "brennholt-cli updates --lan 192.168.1.20"},
    {"updates", "brennholt-cli updates --lan 192.168.1.20 --json"},
    {"install", "brennholt-cli install --lan 192.168.1.20 0"},
    {"install", "brennholt-cli install --lan 192.168.1.20 --file fw.bin --type firmware"},
    {"install", "brennholt-cli install --lan 192.168.1.20 0 --simulate"},
};

// text after prefix, wrapped to 79 columns; further lines indented as far as prefix.
QString wrapped(const QString &prefix, const QString &text)
{
    // A line longer than indent already holds a word, which is how the loop tells whether a space
    // or a break is due. It works for an empty prefix too, where indent is 0.
    const int indent = int(prefix.size());
    QString result;
    QString line = prefix;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word. A line of 75 characters still takes a word of 3,
        // making 79, while one of 4 would make 80 and starts a new line. A word too long for any
        // line stands on its own, unbroken, since a break needs a word already on the line.
        if (line.size() > indent && line.size() + 1 + word.size() > 79) {
            result += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
        } else if (line.size() > indent) {
            line += QLatin1Char(' ');
        }
        line += word;
    }
    // The loop only stores a line when the next one begins, so the last is added here. An empty
    // text gives the prefix alone.
    return result + line + QLatin1Char('\n');
}

// Rows of "  NAME  TEXT", TEXT beside the widest NAME.
QString helpRows(const QList<std::pair<QString, QString>> &rows)
{
    // The width is taken over the rows of one call, so each table gets its own text column.
    int width = 0;
    for (const auto &row : rows)
        width = std::max(width, int(row.first.size()));
    QString text;
    // The prefix is two spaces, then the name padded to the widest plus two. With a widest name of
    // 10 it is 14 characters, which leaves 65 for the text on each line.
    for (const auto &row : rows)
        text += wrapped(QStringLiteral("  ") + row.first.leftJustified(width + 2), row.second);
    return text;
}

// Turns options into rows such as "-h, --help", with the value's name behind the long name when
// the option takes one.
QString optionRows(const QList<QCommandLineOption> &options)
{
    QList<std::pair<QString, QString>> rows;
    for (const QCommandLineOption &o : options) {
        // The first name is shown with two dashes and the second with one, so an option must be
        // declared long name first.
        QString name = QStringLiteral("--") + o.names().first();
        // Without a short name, four spaces stand in for the width of "-h, ", which keeps the long
        // names in one column.
        if (o.names().size() > 1)
            name = QStringLiteral("-%1, %2").arg(o.names().at(1), name);
        else
            name = QStringLiteral("    ") + name;
        if (!o.valueName().isEmpty())
            name += QLatin1Char(' ') + o.valueName();
        rows.append({name, o.description()});
    }
    return helpRows(rows);
}

} // namespace

QString GeneralHelp()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [options]\n\n"
                                  "Backup, restore, reset, identity, updates and discovery of Z-Wave gateway\n"
                                  "controllers, over the LAN (--lan) or USB (--usb).\n\nCommands:\n").arg(ProgramName);
    QList<std::pair<QString, QString>> rows;
    for (const CommandInfo &c : Commands())
        rows.append({QString::fromLatin1(c.name), QString::fromLatin1(c.summary)});
    text += helpRows(rows);
    text += QStringLiteral("\n%1 help COMMAND (or COMMAND --help) shows a command's options.\n").arg(ProgramName);
    text += helpRows({{QStringLiteral("-h, --help"), HelpOptionText},
                      {QStringLiteral("-v, --version"), QStringLiteral("Show the version, copyright and licence.")}});
    // The list is used again; without clearing it the commands would show up among the exit codes.
    rows.clear();
    for (const auto &[code, meaning] : exitCodes)
        rows.append({QString::fromLatin1(code), QString::fromLatin1(meaning)});
    text += QStringLiteral("\nExit codes:\n") + helpRows(rows);
    // Where this system keeps them: ~/.config/Brennholt/brennholt.conf on Linux,
    // %APPDATA%\Brennholt\brennholt.ini on Windows.
    text += QStringLiteral("\nSettings are read from the environment, then from these files:\n");
    for (const QString &file : SettingsFiles())
        text += QStringLiteral("  ") + QDir::toNativeSeparators(file) + QLatin1Char('\n');
    return text + QLatin1Char('\n') + ReportText;
}

QString CommandHelp(const CommandInfo &command)
{
    const QString name = QString::fromLatin1(command.name);
    const QString arguments = QString::fromLatin1(command.arguments);
    // One call of arg fills all three places in a single pass, so a percent sign inside the
    // arguments is not taken for a place. The space before the arguments comes with them, so a
    // command without any leaves no double space.
    QString text = QStringLiteral("Usage: %1 %2%3 [options]\n")
                       .arg(ProgramName, name, arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments);
    text += wrapped(QString(), QString::fromLatin1(command.summary)) + QStringLiteral("\nOptions:\n");
    text += optionRows(command.options);
    // The help switch is added to the shared options for display, long name first as optionRows
    // expects.
    text += QStringLiteral("\nCommon options:\n")
        + optionRows(CommonOptionsOf(command) << QCommandLineOption(QStringList{QStringLiteral("help"), QStringLiteral("h")}, HelpOptionText));
    if (!arguments.isEmpty())
        text += QStringLiteral("\nArguments:\n") + helpRows({{arguments, QString::fromLatin1(command.argumentHelp)}});
    text += QStringLiteral("\nExamples:\n");
    // Examples appear in the order of their table, picked by an exact match of the command's name.
    for (const auto &[of, example] : examples) {
        if (name == QLatin1String(of))
            text += QStringLiteral("  ") + QString::fromLatin1(example) + QLatin1Char('\n');
    }
    return text + QStringLiteral("\n%1 --help lists the commands and the exit codes.\n").arg(ProgramName) + ReportText;
}

QString VersionText(const QString &version)
{
    return QStringLiteral("%1 %2\n"
                          "Copyright (c) 2026 The Brennholt developers\n"
                          "License MIT: free to use, change and pass on; there is no warranty.\n")
        .arg(ProgramName, version);
}

namespace {

// The least number of inserted, removed or replaced characters that turns a into b, case counting.
// Two swapped neighbours cost 2. A single row of the usual table is kept and overwritten for each
// character of a.
int editDistance(const QString &a, const QString &b)
{
    // After i characters of a, row[j] is the distance from them to the first j of b. It starts
    // with none of a, where j insertions are needed.
    QList<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // The previous row's value at j - 1 must be held apart, because row[j - 1] is already
        // overwritten when row[j] is worked out.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            // In turn: drop a character of a, insert one of b, or go on from the diagonal, which
            // is free when the two characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

QString Closest(const QString &word, const QStringList &candidates)
{
    // Two edits for a long word, one for a short one: "ls" is no "info".
    const int allowed = word.size() > 4 ? 2 : 1;
    QString best;
    // Starting one above the limit makes the one comparison below enforce both the limit and the
    // best so far. "bakcup" has 6 letters, may differ by 2 and finds "backup"; "inof" has 4, may
    // differ by 1 and does not find "info", which is 2 away.
    int bestDistance = allowed + 1;
    for (const QString &candidate : candidates) {
        const int d = editDistance(word, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

QString ParserMessage(const QString &qtError, const QStringList &unknown, const QStringList &known)
{
    if (!unknown.isEmpty()) {
        // Only the first unknown option is reported, and it goes ahead of whatever else the parser
        // said.
        const QString name = unknown.first();
        // A name of one character is shown with one dash and gets no suggestion.
        QString message = QStringLiteral("unknown option %1%2").arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
        const QString closest = name.size() > 1 ? Closest(name, known) : QString();
        if (!closest.isEmpty())
            message += QStringLiteral(" (did you mean --%1?)").arg(closest);
        return message;
    }
    // Qt's other words: "Missing value after '--lan'.", "Unexpected value after '--yes=1'."
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.+)'\\.?$"));
    // The capture stops at the equals sign, so '--yes=1' is reported as --yes, without the value
    // given.
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '([^=]+)=?.*'\\.?$"));
    if (const QRegularExpressionMatch m = missing.match(qtError); m.hasMatch())
        return QStringLiteral("%1 needs a value").arg(m.captured(1));
    if (const QRegularExpressionMatch m = unexpected.match(qtError); m.hasMatch())
        return QStringLiteral("%1 takes no value").arg(m.captured(1));
    // Wording that neither pattern matches, a translated message for instance, is passed on as it
    // came.
    return qtError;
}

} // namespace brennholt::cli
