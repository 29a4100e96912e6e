#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace brennholt {

// A straight-line procedure on a stack of its own, on the thread that made
// it: resume() runs it until it suspends (a wait with nothing to do yet) or
// ends, and returns there. Many procedures share one thread and its event
// loop this way, each written as if it had the thread to itself.
// Where the platform has no such stacks, available() is false and a fiber
// cannot be made.
class Fiber {
public:
    static constexpr std::size_t DefaultStackBytes = 256 * 1024;

    static bool available();
    // The fiber this thread runs now; null outside any.
    static Fiber *current();

    // woken: called whenever something the suspended body waits for may
    // have come (wake()); whoever runs the fibers resumes it then.
    Fiber(std::function<void()> body, std::function<void()> woken, std::size_t stackBytes = DefaultStackBytes);
    ~Fiber(); // not while it runs; a fiber suspended in its body must not be destroyed
    Fiber(const Fiber &) = delete;
    Fiber &operator=(const Fiber &) = delete;

    // From the thread's own stack (never from within a fiber): runs the body
    // from where it stopped. Whatever the body throws is dropped; a body
    // that must report a failure catches it itself.
    void resume();
    // From within a fiber: back to whoever resumed it.
    static void suspend();
    bool finished() const;
    // Something the fiber waits for may have come: tells whoever runs it.
    void wake();

    struct Context; // the platform's

private:
    std::unique_ptr<Context> m_context;
};

} // namespace brennholt
