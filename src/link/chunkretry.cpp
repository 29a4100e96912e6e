/*
 * Joins the two halves of an exchange, SendRequest and WaitForPacket, into one attempt, so a
 * failed write and a missing answer are repeated alike, each time with the whole request built and
 * sent afresh.
 */
#include "chunkretry.h"

#include "error.h"

namespace brennholt {

std::optional<QByteArray> ExchangeChunk(Link &link, const LogSink &log, int retries, quint8 function,
                                        const QByteArray &payload, const PacketFilter &accept)
{
    // With retries at 2 the attempts are 0, 1 and 2: at most three requests.
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0)
            log(QStringLiteral("*** Retry %1...").arg(attempt));
        try {
            link.SendRequest(function, payload);
            return link.WaitForPacket(function, false, accept);
        } catch (const std::exception &e) {
            log(QStringLiteral("*** ER: ") + messageOf(e));
            // A closing window ends the operation whatever the retries say.
            if (attempt == retries || link.isShutDown()) {
                log(QStringLiteral("*** Abort!"));
                throw;
            }
        }
    }
    return std::nullopt;
}

} // namespace brennholt
