#include "stops.h"

#include "output.h"
#include "platform.h"

#include "maintenance/memory.h"
#include "upgrade/upgrade.h"

#include <QCoreApplication>

namespace brennholt::cli {

namespace {

struct Stops {
    Cancellation cancel;
    int requestSignal = 0; // of the latest request
    int stoppedBy = 0;     // the signal of the request that stopped the run; 0: none did
    // A held-back request stops the run when its critical section ends; no
    // later one has come by then, or that one would have stopped it.
    StopPolicy policy{[this] {
        if (stoppedBy == 0)
            stoppedBy = requestSignal;
        cancel.cancel();
    }};

    void request(int signal)
    {
        requestSignal = signal;
        const OperationStage stage = policy.stage();
        switch (policy.request()) {
        case StopPolicy::Outcome::Deferred:
            PrintError(RestoreInProgressText(RestoreInProgressOf(stage), FrontEnd::CommandLine));
            break;
        case StopPolicy::Outcome::Flashing:
            PrintError(StillFlashingText(StillFlashingOf(stage), FrontEnd::CommandLine));
            break;
        case StopPolicy::Outcome::Stopped:
            break;
        }
    }
};

Stops &stopState()
{
    static Stops stops;
    return stops;
}

} // namespace

void InstallStopHandling()
{
    InstallStopHandler(QCoreApplication::instance(), [](int signal) { stopState().request(signal); });
}

Cancellation &StopRequest()
{
    return stopState().cancel;
}

StopPolicy &CurrentStopPolicy()
{
    return stopState().policy;
}

int StoppedBy()
{
    return stopState().stoppedBy;
}

QuestionStops::QuestionStops()
{
    SetStopEndsAtOnce(true);
}

QuestionStops::~QuestionStops()
{
    SetStopEndsAtOnce(false);
}

} // namespace brennholt::cli
