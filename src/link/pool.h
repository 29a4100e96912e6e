#pragma once

#include "wait.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace brennholt {

// A stop as a job of the pool sees it.
class PoolStop {
public:
    PoolStop(const Cancellation &cancellation, const std::atomic<bool> &requested)
        : m_cancellation(cancellation), m_requested(requested)
    {
    }
    // Fires on the job's own thread once a stop is asked: it ends the waits
    // of whatever the job connects to it (a link's shutDown()).
    const Cancellation &cancellation() const { return m_cancellation; }
    // Whether a stop has been asked, at any moment: for work that does not
    // wait, such as a folder's walk.
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }

private:
    const Cancellation &m_cancellation;
    const std::atomic<bool> &m_requested;
};

using PoolJob = std::function<void(const PoolStop &stop)>;

struct PoolOptions {
    // Jobs in flight a thread takes before the pool uses another: a thread
    // with few jobs wakes up for nearly each of their answers, one with many
    // handles several at each wake-up, and so costs less CPU for each.
    static constexpr int JobsAThread = 128;

    int threads = 0;  // event-loop threads; 0: one a core, but no more than one for every JobsAThread in flight
    int inFlight = 1; // jobs running at once, over all threads
    std::size_t stackBytes = Fiber::DefaultStackBytes;
};

// Runs every job on a small pool of event-loop threads, many on each: each
// job on a fiber of its own, whose waits give its thread to the others, so
// that a job is written as if it had a thread to itself. At most
// options.inFlight run at once, the rest start in their order as places free
// up, each on the thread that has the fewest. The calling thread's event loop
// runs until every job has ended. Once stop fires (on the calling thread),
// every running job sees it at once and the queued ones when they start,
// which they still do, so that each can say it was stopped.
// Where fibers are not available, each running job has a thread of its own.
// A job reports its outcome itself; whatever it throws is dropped.
//
// A job shares its thread with the others, so it keeps the fibers' rules
// (fiber.h): no wait inside a catch handler (keep the failure, leave the
// handler, then wait), no lock held across a wait, every wait names what
// wakes it, and file work goes through RunBlocking. Suspending inside a
// handler, or a wait with nothing to wake it, throws FiberMisuse.
void RunPool(const std::vector<PoolJob> &jobs, const PoolOptions &options, const Cancellation &stop);

// For main(), before any regular expression is used. On Windows, MinGW's
// runtime frees a thread's storage before the destructors registered for it
// run as the thread ends. Qt keeps each thread's stack for compiled regular
// expressions in such a variable, so a pool thread or a thread of
// RunBlocking that matched one would free what is no longer there as it
// ended, and the fault leaves a lock of the threads library held: the
// process then never ends. Matching without compiling makes no such
// variable. Elsewhere this does nothing.
void PrepareThreadEnds();

} // namespace brennholt
