/*
 * Cuts a range into chunks and moves them over the link one exchange at a time. TransferChunks
 * takes each chunk from the plan, lets the codec build its request and hands it to ExchangeChunk,
 * which sends and waits until an answer is accepted or the attempts run out. The codec checks that
 * answer before afterChunk hears of it. An exception from any step leaves the loop, so the chunks
 * behind it are not sent.
 */
#include "transfer.h"

#include "error.h"

#include <algorithm>

namespace brennholt {

QList<PlannedChunk> PlanChunks(int start, int size, int maxChunk)
{
    const ChunkPlan split = ChunkPlan::split(start, size, maxChunk);
    QList<PlannedChunk> plan;
    plan.reserve(split.count());
    for (int i = 0; i < split.count(); ++i)
        plan.append(split.at(i));
    return plan;
}

ChunkPlan ChunkPlan::split(int start, int size, int maxChunk)
{
    ChunkPlan plan;
    // An empty plan has count 0, so its transfer sends nothing; this also keeps zero out of the
    // division below.
    if (maxChunk <= 0 || size <= 0)
        return plan;
    plan.m_start = start;
    plan.m_size = size;
    plan.m_maxChunk = maxChunk;
    // Rounds up so that a remainder gets a chunk: 100 bytes at 32 make 131 / 32 = 4.
    plan.m_count = (size + maxChunk - 1) / maxChunk;
    return plan;
}

PlannedChunk ChunkPlan::at(int index) const
{
    if (m_maxChunk == 0)
        return m_list.at(index);
    const int offset = index * m_maxChunk;
    // The last chunk may be shorter: of 100 bytes at 32, index 3 has offset 96 and length 4.
    return PlannedChunk{m_start + offset, offset, std::min(m_maxChunk, m_size - offset)};
}

std::optional<QByteArray> ExchangeChunk(Link &link, const LogSink &sink, int retries, quint8 function,
                                        const QByteArray &payload, const PacketFilter &accept)
{
    auto log = [&sink](const QString &line) {
        if (sink)
            sink(line);
    };
    retries = std::min(retries, MaxRetries);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0)
            log(QStringLiteral("*** Retry %1...").arg(attempt));
        try {
            link.SendRequest(function, payload);
            return link.WaitForPacket(function, false, accept);
        } catch (const std::exception &e) {
            log(QStringLiteral("*** ER: ") + messageOf(e));
            // Nothing to gain from another attempt on a closed link or a closing program.
            const bool hopeless = kindOf(e) == ErrorKind::Cancelled || link.isShutDown() || !link.selectedOpen();
            if (attempt == retries || hopeless) {
                log(QStringLiteral("*** Abort!"));
                throw;
            }
        }
    }
    return std::nullopt;
}

void TransferChunks(Link &link, const TransferHooks &hooks, const ChunkPlan &plan, const ChunkCodec &codec,
                    const std::function<void(const PlannedChunk &, const QByteArray &answer)> &afterChunk)
{
    // The next request follows each answer at once: the ACK goes with it.
    const Link::AckBatch batch(link);
    for (int i = 0; i < plan.count(); ++i) {
        const PlannedChunk chunk = plan.at(i);
        PacketFilter accept;
        if (codec.belongs)
            accept = [&](const QByteArray &answer) { return codec.belongs(chunk, answer); };
        const QByteArray request = codec.request(chunk);
        if (codec.standIn && codec.standIn(chunk, request)) {
            if (afterChunk)
                afterChunk(chunk, {});
            continue;
        }
        const std::optional<QByteArray> answer =
            ExchangeChunk(link, hooks.log, hooks.retries ? hooks.retries() : DefaultRetries, codec.function, request, accept);
        // With retries below 0 the answer is empty, and check has to throw on it: the call below
        // dereferences it.
        codec.check(chunk, answer);
        if (afterChunk)
            afterChunk(chunk, *answer);
    }
}

} // namespace brennholt
