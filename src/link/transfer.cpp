/*
 * Moves data over the link in chunks and decides what a stop request does to the operation
 * meanwhile. TransferChunks() takes a plan, such as PlanChunks() makes, and sends each chunk
 * through ExchangeChunk(), which repeats failed attempts. Operations report their stage through
 * the hooks; StopPolicy listens there and holds a first stop back while the stage is critical. The
 * notices turn the same stage into text for the user.
 */
#include "transfer.h"

#include "error.h"

#include <algorithm>

namespace brennholt {

void ReportStage(const OperationHooks &hooks, const OperationStage &stage)
{
    if (hooks.stage)
        hooks.stage(stage);
}

void StopPolicy::follow(OperationHooks &hooks)
{
    // The lambda keeps this, so the policy must live as long as the hooks are used. The earlier
    // listener hears of a stage before a held-back stop fires.
    hooks.stage = [this, before = std::move(hooks.stage)](const OperationStage &stage) {
        if (before)
            before(stage);
        enter(stage);
    };
}

// A deferred stop fires only from here, so an operation has to report the stage that follows its
// critical one. Further critical reports, say 200 and then 300 of 400 bytes done, leave it
// waiting.
void StopPolicy::enter(const OperationStage &stage)
{
    m_stage = stage;
    // A stop held back for the critical section is due once it is over.
    if (m_deferred && stage.kind != OperationStage::Kind::Critical) {
        m_deferred = false;
        m_stopped = true;
        m_stop();
    }
}

StopPolicy::Outcome StopPolicy::request()
{
    // A second request finds m_deferred set and falls through to the stop. Once m_stopped is set
    // nothing is deferred any more, since the operation has already been told to end.
    if (m_stage.kind == OperationStage::Kind::Critical && !m_deferred && !m_stopped) {
        m_deferred = true;
        return Outcome::Deferred;
    }
    m_deferred = false;
    m_stopped = true;
    m_stop();
    return m_stage.kind == OperationStage::Kind::Settling && m_stage.flashing ? Outcome::Flashing : Outcome::Stopped;
}

void SettleWait(Link &link, const OperationHooks &hooks, int ms, bool flashing)
{
    OperationStage stage;
    stage.kind = OperationStage::Kind::Settling;
    stage.end = QDeadlineTimer(ms);
    stage.flashing = flashing;
    // Reported before the pause, so that a stop arriving during it is judged as Settling and the
    // notices can count down to the end.
    ReportStage(hooks, stage);
    link.pause(ms);
}

int SecondsLeft(const OperationStage &stage)
{
    // A deadline without end reports -1 ms remaining, which the sum below would turn into 0
    // seconds.
    if (stage.end.isForever())
        return -1;
    // 5010 ms left gives 6009 / 1000 = 6, 5000 ms gives 5, and a deadline already past gives 0.
    return int((std::max<qint64>(stage.end.remainingTime(), 0) + 999) / 1000);
}

namespace {
// " (about 12 s)", or nothing when nobody can tell.
QString about(const OperationStage &stage, const char *word)
{
    const int seconds = SecondsLeft(stage);
    return seconds < 0 ? QString() : QStringLiteral(" (%1 %2 s)").arg(QLatin1String(word)).arg(seconds);
}
} // namespace

QString FinishFirstNotice(const OperationStage &stage)
{
    // done and total carry meaning in a Critical stage only, so this text is for a stop that was
    // deferred.
    return QStringLiteral("the restore finishes first%1: stopping it now would leave the controller reset to factory "
                          "defaults and only partly restored (%2 of %3 bytes written back). Stop again to stop it "
                          "anyway.")
        .arg(about(stage, "about"))
        .arg(stage.done)
        .arg(stage.total);
}

QString FlashingNotice(const OperationStage &stage)
{
    // The time comes from stage.end alone: just after a SettleWait() of 25010 ms it reads "(about
    // 26 s)".
    return QStringLiteral("the controller is flashing: do not power off the gateway until it is done%1")
        .arg(about(stage, "about"));
}

QString CloseDuringRestoreQuestion(const OperationStage &stage)
{
    return QStringLiteral("Die Wiederherstellung läuft noch%1. Wird sie jetzt abgebrochen, bleibt der Controller auf "
                          "Werkseinstellungen zurückgesetzt und nur teilweise wiederhergestellt (%2 von %3 Bytes "
                          "geschrieben).\n\nTrotzdem abbrechen?")
        .arg(about(stage, "etwa"))
        .arg(stage.done)
        .arg(stage.total);
}

QString CloseWhileFlashingNotice(const OperationStage &stage)
{
    return QStringLiteral("Der Controller flasht noch%1: das Gateway bis dahin nicht von der Stromversorgung trennen!")
        .arg(about(stage, "etwa"));
}

QList<PlannedChunk> PlanChunks(int start, int size, int maxChunk)
{
    QList<PlannedChunk> plan;
    // A step of 0 would never end the loop, and a negative one would run backwards. A size of 0 or
    // less gives an empty plan too.
    if (maxChunk <= 0)
        return plan;
    // Start 100, size 70 and maxChunk 32 give address/offset/length 100/0/32, 132/32/32 and
    // 164/64/6.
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
    // The count excludes the first attempt: 2 allows three tries, and the cap allows at most 101.
    retries = std::min(retries, MaxRetries);
    for (int attempt = 0; attempt <= retries; ++attempt) {
        if (attempt > 0)
            log(QStringLiteral("*** Retry %1...").arg(attempt));
        try {
            // Sending is inside the try as well, so a failed send uses up an attempt just like a
            // missing answer.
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
    // Reached only with negative retries, as the last attempt either returns or throws.
    return std::nullopt;
}

void TransferChunks(Link &link, const OperationHooks &hooks, const QList<PlannedChunk> &plan, const ChunkCodec &codec,
                    const std::function<void(const PlannedChunk &, const QByteArray &answer)> &afterChunk)
{
    // The next request follows each answer at once: the ACK goes with it.
    const Link::AckBatch batch(link);
    for (const PlannedChunk &chunk : plan) {
        PacketFilter accept;
        // The filter refers to chunk and codec, which both outlast the exchange that uses it.
        // Without belongs it stays empty.
        if (codec.belongs)
            accept = [&](const QByteArray &answer) { return codec.belongs(chunk, answer); };
        const QByteArray request = codec.request(chunk);
        // A chunk taken here skips both the exchange and codec.check.
        if (codec.standIn && codec.standIn(chunk, request)) {
            if (afterChunk)
                afterChunk(chunk, {});
            continue;
        }
        const std::optional<QByteArray> answer =
            ExchangeChunk(link, hooks.log, hooks.retries ? hooks.retries() : 5, codec.function, request, accept);
        // check has to throw when there is no answer, because *answer is read right after it. Its
        // exception also ends the transfer, so afterChunk hears only of chunks that passed.
        codec.check(chunk, answer);
        if (afterChunk)
            afterChunk(chunk, *answer);
    }
}

} // namespace brennholt
