#pragma once

#include <QObject>
#include <functional>

namespace brennholt::cli {

enum class Stream { In, Out, Err };

// Whether the stream is an interactive terminal (a bar, a question) or a pipe or file.
bool IsTerminal(Stream stream);

// Standard output takes bytes as they are: Windows would otherwise write
// each 0x0A as 0x0D 0x0A (a corrupted backup). Texts keep native line ends.
// False when the stream cannot be switched.
bool SetBinaryOutput();

// Calls onStop on context's thread, once per request, with the request's
// signal number, when the process is asked to stop (Ctrl+C, SIGTERM, SIGHUP).
// Installed once per process.
void InstallStopHandler(QObject *context, std::function<void(int signal)> onStop);

// While on, a stop request ends the process at once with 128 + its signal
// (after a newline on standard error), for a blocking read of a question.
void SetStopEndsAtOnce(bool atOnce);

// Raises the soft limit of open files to at least needed, within the hard
// limit. Returns the soft limit in force afterwards (at least needed when it
// could be done); -1 where the system sets no such limit.
long RaiseOpenFileLimit(long needed);

// Columns of the terminal on standard error; else $COLUMNS; else 80.
int TerminalWidth();

} // namespace brennholt::cli
