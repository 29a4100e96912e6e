#pragma once

#include "link.h"

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace brennholt {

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

// What an operation asks of whoever runs it, read at the moment it is needed.
struct OperationHooks {
    LogSink log;
    std::function<int()> retries = [] { return 5; };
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

// What a front end says when a stop is held back in a critical section, and
// when a stop ends the wait while the controller flashes; the window asks
// and warns in German.
QString FinishFirstNotice(const OperationStage &stage);
QString FlashingNotice(const OperationStage &stage);
QString CloseDuringRestoreQuestion(const OperationStage &stage);
QString CloseWhileFlashingNotice(const OperationStage &stage);

// Retries beyond this are a typing slip, not a wish.
constexpr int MaxRetries = 100;

// One piece of a transfer: `offset` bytes into the data, written to or read
// from `address` (start + offset).
struct PlannedChunk {
    int address = 0;
    int offset = 0;
    int length = 0;
    bool operator==(const PlannedChunk &o) const
    {
        return address == o.address && offset == o.offset && length == o.length;
    }
};

// size bytes from start in chunks of at most maxChunk, in order.
QList<PlannedChunk> PlanChunks(int start, int size, int maxChunk);

// How one function moves one chunk: the request, which answers belong to it,
// and the check of the answer taken (nothing when no attempt was made).
struct ChunkCodec {
    quint8 function = 0;
    std::function<QByteArray(const PlannedChunk &)> request;
    // Refused answers are late ones of earlier chunks and are passed over; empty: take any.
    std::function<bool(const PlannedChunk &, const QByteArray &answer)> belongs;
    // Throws the operation's own message.
    std::function<void(const PlannedChunk &, const std::optional<QByteArray> &answer)> check;
    // Asked as each chunk begins: true stands in for the exchange (an install
    // in simulation only logs its frame), and the chunk counts as done.
    std::function<bool(const PlannedChunk &, const QByteArray &request)> standIn;
};

// One chunk exchange under the chunk retry rule: tried up to retries + 1
// times; "*** Retry i..." before each repetition, "*** ER: " and the message
// after each failed attempt, "*** Abort!" before the last failure is rethrown.
// With retries below 0 nothing is sent and nothing is returned. A closed
// transport or a cancellation ends it at once.
std::optional<QByteArray> ExchangeChunk(Link &link, const LogSink &log, int retries, quint8 function,
                                        const QByteArray &payload, const PacketFilter &accept = {});

// Runs the plan chunk by chunk, strictly one exchange at a time: Retries is
// read as each chunk begins, the answer checked, then afterChunk told (with
// an empty answer for a chunk the codec's stand-in took).
void TransferChunks(Link &link, const OperationHooks &hooks, const QList<PlannedChunk> &plan, const ChunkCodec &codec,
                    const std::function<void(const PlannedChunk &, const QByteArray &answer)> &afterChunk = {});

} // namespace brennholt
