#include "transfer.h"

#include "error.h"

#include <algorithm>

namespace brennholt {

QList<PlannedChunk> PlanChunks(int start, int size, int maxChunk)
{
    QList<PlannedChunk> plan;
    if (maxChunk <= 0)
        return plan;
    // Exactly as long as it gets: a fleet holds one plan a gateway in flight.
    plan.reserve((std::max(size, 0) + maxChunk - 1) / maxChunk);
    for (int offset = 0; offset < size; offset += maxChunk)
        plan.append(PlannedChunk{start + offset, offset, std::min(maxChunk, size - offset)});
    return plan;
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

void TransferChunks(Link &link, const TransferHooks &hooks, const QList<PlannedChunk> &plan, const ChunkCodec &codec,
                    const std::function<void(const PlannedChunk &, const QByteArray &answer)> &afterChunk)
{
    // The next request follows each answer at once: the ACK goes with it.
    const Link::AckBatch batch(link);
    for (const PlannedChunk &chunk : plan) {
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
        codec.check(chunk, answer);
        if (afterChunk)
            afterChunk(chunk, *answer);
    }
}

} // namespace brennholt
