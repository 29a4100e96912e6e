#include "platform.h"

#include <QSocketNotifier>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <csignal>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace brennholt::cli {

bool IsTerminal(Stream stream)
{
    FILE *file = stream == Stream::In ? stdin : stream == Stream::Out ? stdout : stderr;
#if defined(Q_OS_UNIX)
    return ::isatty(::fileno(file)) == 1;
#elif defined(Q_OS_WIN)
    return ::_isatty(::_fileno(file)) != 0;
#else
    return false;
#endif
}

bool SetBinaryOutput()
{
    std::fflush(stdout);
#if defined(Q_OS_WIN)
    return ::_setmode(::_fileno(stdout), _O_BINARY) != -1;
#else
    return true;
#endif
}

#if defined(Q_OS_UNIX)
namespace {
int stopPipe[2] = {-1, -1};
const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t signalsSeen = 0;
volatile std::sig_atomic_t endsAtOnce = 0;

void onSignal(int signal)
{
    if (endsAtOnce) {
        // At a question: the line the user was typing on ends, then the process.
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, "\n", 1);
        ::_exit(128 + signal);
    }
    // Only async-signal-safe work here; the rest runs on the event loop. The
    // second request may cut a critical section short; a third ends the
    // process the ordinary way, should the program no longer react.
    if (++signalsSeen >= 2) {
        for (const int s : stopSignals)
            std::signal(s, SIG_DFL);
    }
    // The number travels as the byte: the exit status names the signal that stopped the run.
    const char c = char(signal);
    [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &c, 1);
}
} // namespace

void InstallStopHandler(QObject *context, std::function<void(int signal)> onStop)
{
    if (stopPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, stopPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop = std::move(onStop)] {
        char buffer[16];
        const ssize_t n = ::read(stopPipe[0], buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i)
            onStop(static_cast<unsigned char>(buffer[i]));
    });
    for (const int s : stopSignals)
        std::signal(s, onSignal);
}

void SetStopEndsAtOnce(bool atOnce)
{
    endsAtOnce = atOnce ? 1 : 0;
}
#elif defined(Q_OS_WIN)
namespace {
std::atomic<QObject *> stopContext{nullptr};
std::function<void(int)> stopCallback;
std::atomic<int> requestsSeen{0};
std::atomic<bool> endsAtOnce{false};

// The numbers the same requests have on Unix, so that exit statuses read alike.
int signalOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT: return 2;      // SIGINT
    case CTRL_BREAK_EVENT: return 15; // SIGTERM
    default: return 1;                // SIGHUP: the console closed, the user logs off
    }
}

// On a thread of the system's own: the request travels to the event loop.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signal = signalOf(event);
    if (endsAtOnce) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
        ExitProcess(UINT(128 + signal));
    }
    // As on Unix, a third request ends the process the ordinary way,
    // should the program no longer react.
    QObject *context = stopContext.load();
    if (++requestsSeen >= 3 || !context)
        return FALSE;
    QMetaObject::invokeMethod(context, [signal] { stopCallback(signal); }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process once this returns: wait here while the
        // run stops by its policy and the process ends by itself (the system
        // grants a few seconds; files are written whole or not at all).
        Sleep(INFINITE);
    }
    return TRUE;
}
} // namespace

void InstallStopHandler(QObject *context, std::function<void(int signal)> onStop)
{
    if (stopContext.load())
        return;
    stopCallback = std::move(onStop);
    stopContext = context;
    QObject::connect(context, &QObject::destroyed, [] { stopContext = nullptr; });
    SetConsoleCtrlHandler(&onConsoleEvent, TRUE);
}

void SetStopEndsAtOnce(bool atOnce)
{
    endsAtOnce = atOnce;
}
#else
void InstallStopHandler(QObject *, std::function<void(int)>)
{
    // Ctrl+C ends the process at once; the backup's save file then leaves nothing behind.
}

void SetStopEndsAtOnce(bool)
{
}
#endif

long RaiseOpenFileLimit(long needed)
{
#if defined(Q_OS_UNIX)
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= rlim_t(needed))
        return limit.rlim_cur == RLIM_INFINITY ? needed : long(limit.rlim_cur);
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? rlim_t(needed) : std::min(rlim_t(needed), limit.rlim_max);
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return long(limit.rlim_cur);
    return long(wanted);
#else
    Q_UNUSED(needed);
    return -1;
#endif
}

int TerminalWidth()
{
#if defined(Q_OS_UNIX)
    winsize size{};
    if (::ioctl(::fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

} // namespace brennholt::cli
