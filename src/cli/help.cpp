#include "help.h"

#include "options.h"

#include <QCommandLineOption>
#include <algorithm>

namespace brennholt::cli {

namespace {

// The general help's table; a command's help points there.
const std::pair<const char *, const char *> exitCodes[] = {
    {"0", "success"},
    {"1", "the operation failed (the controller refused or stopped answering, the connection was lost, a file "
          "could not be used), or a question was answered no (\"Nothing was changed.\")"},
    {"2", "usage error (also: restore, reset or install without --yes off a terminal, backup onto an existing "
          "file without --force, an ENTRY the service does not offer, no update service configured)"},
    {"3", "cannot connect (the gateway or the device could not be opened, or it closed the connection at once)"},
    {"128+N", "a stop request by signal N stopped it: 130 Ctrl+C (SIGINT), 143 SIGTERM, 129 SIGHUP"},
};

const QString HelpOptionText = QStringLiteral("Show this help.");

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
    text += QStringLiteral("\n%1 COMMAND --help shows a command's options.\n").arg(ProgramName);
    text += helpRows({{QStringLiteral("--help"), HelpOptionText},
                      {QStringLiteral("--version"), QStringLiteral("Show the version.")}});
    rows.clear();
    for (const auto &[code, meaning] : exitCodes)
        rows.append({QString::fromLatin1(code), QString::fromLatin1(meaning)});
    return text + QStringLiteral("\nExit codes:\n") + helpRows(rows);
}

QString CommandHelp(const CommandInfo &command)
{
    const QString name = QString::fromLatin1(command.name);
    const QString arguments = QString::fromLatin1(command.arguments);
    QString text = QStringLiteral("Usage: %1 %2%3 [options]\n")
                       .arg(ProgramName, name, arguments.isEmpty() ? QString() : QLatin1Char(' ') + arguments);
    text += wrapped(QString(), QString::fromLatin1(command.summary)) + QStringLiteral("\nOptions:\n");
    text += optionRows(command.options);
    text += QStringLiteral("\nCommon options:\n")
        + optionRows(CommonOptionsOf(command) << QCommandLineOption(QStringLiteral("help"), HelpOptionText));
    if (!arguments.isEmpty())
        text += QStringLiteral("\nArguments:\n") + helpRows({{arguments, QString::fromLatin1(command.argumentHelp)}});
    return text + QStringLiteral("\n%1 --help lists the commands and the exit codes.\n").arg(ProgramName);
}

} // namespace brennholt::cli
