/*
 * Turns a failure into the process's exit code and flattens its message so that it prints as one
 * line.
 */
#include "failure.h"

namespace brennholt::cli {

int ExitCodeFor(ErrorKind kind, bool opening, int stopSignal)
{
    if (kind == ErrorKind::Cancelled && stopSignal > 0)
        return 128 + stopSignal;
    if (kind == ErrorKind::Usage)
        return ExitUsage;
    if (opening && (kind == ErrorKind::Transport || kind == ErrorKind::TimeOut))
        return ExitCannotConnect;
    return ExitFailed;
}

QString OneLine(QString message)
{
    // The pair goes first; otherwise each CR LF would become two spaces.
    message.replace(QLatin1String("\r\n"), QLatin1String(" "));
    message.replace(QLatin1Char('\r'), QLatin1Char(' '));
    message.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return message;
}

} // namespace brennholt::cli
