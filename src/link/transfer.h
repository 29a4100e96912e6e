#pragma once

#include "link.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace brennholt {

// Retries beyond this are a typing slip, not a wish.
constexpr int MaxRetries = 100;
// How often a failed query or chunk is tried again unless the user says otherwise.
constexpr int DefaultRetries = 5;

// What a chunk transfer asks of whoever runs it, read at the moment it is needed.
struct TransferHooks {
    LogSink log;
    std::function<int()> retries = [] { return DefaultRetries; };
};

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

// The chunks a transfer runs, in order: a list, or PlanChunks' split worked
// out chunk by chunk (a fleet holds one plan a gateway in flight, and a
// list of a memory's chunks costs a third of the memory's own size).
class ChunkPlan {
public:
    ChunkPlan(QList<PlannedChunk> list) : m_list(std::move(list)), m_count(int(m_list.size())) {}
    ChunkPlan(std::initializer_list<PlannedChunk> list) : ChunkPlan(QList<PlannedChunk>(list)) {}
    // What PlanChunks(start, size, maxChunk) lists.
    static ChunkPlan split(int start, int size, int maxChunk);
    int count() const { return m_count; }
    PlannedChunk at(int index) const;

private:
    ChunkPlan() = default;
    QList<PlannedChunk> m_list;
    int m_count = 0;
    int m_start = 0;
    int m_size = 0;
    int m_maxChunk = 0; // 0: the list
};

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
void TransferChunks(Link &link, const TransferHooks &hooks, const ChunkPlan &plan, const ChunkCodec &codec,
                    const std::function<void(const PlannedChunk &, const QByteArray &answer)> &afterChunk = {});

} // namespace brennholt
