#pragma once

#include <QObject>
#include <functional>

namespace brennholt::cli {

enum class Stream { In, Out, Err };

// Whether the stream is an interactive terminal (a bar, a question) or a pipe or file.
bool IsTerminal(Stream stream);

// Calls onStop on context's thread, once per request, with the request's
// signal number, when the process is asked to stop (Ctrl+C, SIGTERM, SIGHUP).
// Installed once per process.
void InstallStopHandler(QObject *context, std::function<void(int signal)> onStop);

// Columns of the terminal on standard error; else $COLUMNS; else 80.
int TerminalWidth();

} // namespace brennholt::cli
