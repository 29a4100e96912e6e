/*
 * Passes an operation's stages to whoever runs it and decides from the latest one what a stop
 * request does. Subsystems report through ReportStage; a StopPolicy that follows the hooks
 * remembers the stage, and a stop held back in a critical section runs when the next stage of
 * another kind arrives. The remaining functions turn a stage's end into words.
 */
#include "operation.h"

#include "link/error.h"

#include <QCoreApplication>

#include <algorithm>

namespace brennholt {

void ReportStage(const OperationHooks &hooks, const OperationStage &stage)
{
    if (hooks.stage)
        hooks.stage(stage);
}

void StopPolicy::follow(OperationHooks &hooks)
{
    // The lambda holds this, so the policy must outlive the hooks and must not move. The earlier
    // listener runs first and so knows the new stage before a deferred stop fires.
    hooks.stage = [this, before = std::move(hooks.stage)](const OperationStage &stage) {
        if (before)
            before(stage);
        enter(stage);
    };
}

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
    // Only the first request in a critical section is held back: a second finds m_deferred set and
    // stops at once.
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
    ReportStage(hooks, stage);
    link.pause(ms);
}

int SecondsLeft(const OperationStage &stage)
{
    if (stage.end.isForever())
        return -1;
    // Adding 999 rounds up: 11001 ms gives 12. An overdue end gives 0, not a negative number,
    // which AboutSeconds would take for unknown.
    return int((std::max<qint64>(stage.end.remainingTime(), 0) + 999) / 1000);
}

QString WindowText(const char *pattern, const QStringList &values)
{
    return FillText(QCoreApplication::translate("window", pattern), values);
}

QString AboutSeconds(int secondsLeft, FrontEnd frontEnd)
{
    if (secondsLeft < 0)
        return {};
    switch (frontEnd) {
    case FrontEnd::Window: return WindowText(QT_TRANSLATE_NOOP("window", " (etwa %1 s)"), {QString::number(secondsLeft)});
    case FrontEnd::CommandLine: return QStringLiteral(" (about %1 s)").arg(secondsLeft);
    }
    return {};
}

} // namespace brennholt
