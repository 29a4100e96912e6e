#pragma once

#include <QObject>
#include <functional>

namespace brennholt::cli {

enum class Stream { In, Out, Err };

// Whether the stream is an interactive terminal (a bar, a question) or a pipe or file.
bool IsTerminal(Stream stream);

// Calls onStop on context's thread, once per request, when the process is
// asked to stop (Ctrl+C, SIGTERM, SIGHUP). Installed once per process.
void InstallStopHandler(QObject *context, std::function<void()> onStop);

} // namespace brennholt::cli
