#pragma once

// The lifecycle of an operation (backup, restore, reset, install) between the
// link and the subsystems: where it stands, what it asks of its front end,
// and what a stop request does to it. The subsystems' texts about it live
// with them, each built from its facts once and rendered per language.

#include "link/link.h"
#include "link/transfer.h"

#include <QDeadlineTimer>
#include <functional>

namespace brennholt {

// The front end a text is for. The two word some texts differently (the
// window asks in a box and can leave out what it shows anyway, the command
// line asks at a prompt). The command line speaks English. The window's texts
// are written in its German, the source of its translations, as its captions
// are: WindowText puts them into the user's language.
enum class FrontEnd { Window, CommandLine };

// A text in the window's words: its German pattern through the window's
// translations (context "window"; mark it QT_TRANSLATE_NOOP("window", ...)),
// then the values by FillText. Where none are installed it stays German.
QString WindowText(const char *pattern, const QStringList &values = {});

// Where an operation stands, for a front end that is asked to stop it.
struct OperationStage {
    enum class Kind {
        Stoppable, // a stop ends the operation at its next wait
        Critical,  // the controller holds neither its old memory nor the new one: a stop leaves it so
        Settling,  // the work is done and the controller restarts or flashes: a stop only ends the wait
    };
    Kind kind = Kind::Stoppable;
    int done = 0;          // Critical: bytes written back so far
    int total = 0;         // Critical: bytes to write back
    QDeadlineTimer end{QDeadlineTimer::Forever}; // about when this stage is over
    bool flashing = false; // Settling: the controller flashes and must keep its power until `end`
};

// What an operation asks of whoever runs it, read at the moment it is needed:
// the transfer's log and retries, and what it tells on its way.
struct OperationHooks : TransferHooks {
    std::function<void(int done, int total)> progress;
    std::function<void()> restarting; // the controller restarts: show it, bar endless
    std::function<void()> restarted;
    std::function<void()> verifying; // what was written is read back: a phase of its own
    std::function<void(const OperationStage &)> stage; // told whenever the stage changes
};

// Tells hooks.stage, if anyone listens.
void ReportStage(const OperationHooks &hooks, const OperationStage &stage);

// What a stop request (a window's close, Ctrl+C, a signal) does to a running
// operation: at once, except inside a critical section, where the first
// request waits for the section to end and only a second one cuts it short.
class StopPolicy {
public:
    enum class Outcome {
        Stopped,  // the operation ends at its next wait
        Deferred, // the critical section finishes first; then it stops
        Flashing, // the wait ends, but the controller is still flashing
    };

    // stop ends the operation (cancels its waits).
    explicit StopPolicy(std::function<void()> stop) : m_stop(std::move(stop)) {}

    // Chains itself into hooks.stage, keeping what was there.
    void follow(OperationHooks &hooks);
    Outcome request();
    const OperationStage &stage() const { return m_stage; }
    bool deferred() const { return m_deferred; }

private:
    void enter(const OperationStage &stage);

    std::function<void()> m_stop;
    OperationStage m_stage;
    bool m_deferred = false;
    bool m_stopped = false;
};

// The wait after a restart or flash request has gone out: the work is done,
// so a stop only ends the wait early, and is no failure.
void SettleWait(Link &link, const OperationHooks &hooks, int ms, bool flashing);

// Seconds left until the stage's end, rounded up; -1 when nobody can tell.
int SecondsLeft(const OperationStage &stage);
// " (about 12 s)", the window's " (etwa 12 s)", or nothing for -1.
QString AboutSeconds(int secondsLeft, FrontEnd frontEnd);

} // namespace brennholt
