#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>

namespace brennholt {

// A procedure broke one of the fibers' rules below; a fault of the program,
// never of a gateway.
class FiberMisuse : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A straight-line procedure on a stack of its own, on the thread that made
// it: resume() runs it until it suspends (a wait with nothing to do yet) or
// ends, and returns there. Many procedures share one thread and its event
// loop this way, each written as if it had the thread to itself.
// Where the platform has no such stacks, available() is false and a fiber
// cannot be made.
//
// What every procedure that may run on a fiber must keep, since the fibers
// of a thread share what the thread has:
// - No wait inside a catch handler. The C++ runtime keeps one stack of
//   caught exceptions per thread: a handler that waits lets another fiber's
//   exception become the current one in it, and whichever handler ends first
//   frees the exception the other still reads. Keep the failure as a value
//   (std::exception_ptr, or its message and kind), leave the handler, then
//   wait and throw again. suspend() refuses inside a handler (FiberMisuse)
//   and during an unwinding (qFatal: a destructor cannot throw).
// - No lock held across a wait: the next fiber on this thread that takes it
//   blocks the thread, and with it the fiber that would release it.
// - Every wait names what wakes it (Wait::wakeOn, a deadline, the stop): a
//   suspended fiber is resumed only by one of them. Wait refuses, on a fiber,
//   a wait that has none.
// - File work that may take long (a sync, a folder's walk) goes to another
//   thread (RunBlocking, wait.h): it holds every fiber of this thread.
// - Nothing a file holds may drive a recursive parser past the stack: check
//   nesting and size first (JsonNesting, readfile.h).
//
// The stack: a fleet gateway's whole job (connect, identify, backup, its
// record) reaches about 40 KiB deep, in a release build and under the
// address sanitizer alike (stackUsed(); tst_pool checks that it stays below
// half), of the 256 KiB a fiber gets. The page below them is a guard, and
// the program is built with stack-clash protection so that no frame steps
// over it.
class Fiber {
public:
    static constexpr std::size_t DefaultStackBytes = 256 * 1024;

    static bool available();
    // The fiber this thread runs now; null outside any.
    static Fiber *current();

    // woken: called whenever something the suspended body waits for may
    // have come (wake()); whoever runs the fibers resumes it then.
    Fiber(std::function<void()> body, std::function<void()> woken, std::size_t stackBytes = DefaultStackBytes);
    // Not while it runs. Destroying a fiber suspended in its body is a fault
    // of the program (its frames would be unmapped while live): qFatal.
    ~Fiber();
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    // From the thread's own stack (never from within a fiber): runs the body
    // from where it stopped. Whatever the body throws is dropped; a body
    // that must report a failure catches it itself.
    void resume();
    // From within a fiber: back to whoever resumed it. Throws FiberMisuse
    // inside a catch handler (see above).
    static void suspend();
    bool finished() const;
    // How deep the body has reached into its stack so far, in bytes, counted
    // in whole pages; 0 where it cannot be told. A stack is taken again from
    // fibers that ended (Unix): there, it counts how deep any of them reached.
    std::size_t stackUsed() const;
    // Something the fiber waits for may have come: tells whoever runs it.
    void wake();

    struct Context; // the platform's

private:
    std::unique_ptr<Context> m_context;
};

} // namespace brennholt
