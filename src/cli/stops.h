#pragma once

// Every stop request of the process (Ctrl+C, SIGTERM, SIGHUP) ends up here.
// The handlers are taken over from the default once, by InstallStopHandling,
// before a command runs. While an operation runs, its stop policy decides:
// inside a restore's critical section the first request only says how long
// it takes. At a question nothing has changed yet: a request there ends the
// program at once (QuestionStops).

#include "operation/operation.h"
#include "link/wait.h"

namespace brennholt::cli {

// The one point where the handlers are installed.
void InstallStopHandling();
// Cancelled once a request stops the run.
Cancellation &StopRequest();
// Followed by each operation's hooks.
StopPolicy &CurrentStopPolicy();
// The signal of the request that stopped the run; 0: none did.
int StoppedBy();

// While one lives, a stop request ends the program at once with 128 + its
// signal, its line ended first: a question waits in a blocking read that no
// event loop can cut short.
class QuestionStops {
public:
    QuestionStops();
    ~QuestionStops();
    QuestionStops(const QuestionStops &) = delete;
    QuestionStops &operator=(const QuestionStops &) = delete;
};

} // namespace brennholt::cli
