#pragma once

#include "link.h"

#include <optional>

namespace brennholt {

// One chunk exchange (request, then its response) tried up to retries + 1
// times. Logs "*** Retry i..." before each repetition, "*** ER: " and the
// message after each failed attempt, "*** Abort!" before the last failure is
// rethrown. With retries below 0 nothing is sent and nothing is returned, so
// the caller's own check of the answer fails.
std::optional<QByteArray> ExchangeChunk(Link &link, const LogSink &log, int retries, quint8 function,
                                        const QByteArray &payload, const PacketFilter &accept = {});

} // namespace brennholt
