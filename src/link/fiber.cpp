#include "fiber.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define BRENNHOLT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRENNHOLT_ASAN 1
#endif
#endif
#ifdef BRENNHOLT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace brennholt {

namespace {
thread_local Fiber *t_current = nullptr;

// The thread's caught and in-flight exceptions belong to whichever fiber
// runs: suspended with one of them, another fiber would take it for its own.
void requireNoExceptionAtHand()
{
    if (std::uncaught_exceptions() > 0)
        qFatal("Fiber: a wait while an exception unwinds the stack (a destructor that waits)");
    if (std::current_exception()) {
        static const char message[] = "Fiber: a wait inside a catch handler; leave the handler first";
        qCritical("%s", message);
        throw FiberMisuse(message);
    }
}
} // namespace

#ifdef Q_OS_UNIX

struct Fiber::Context {
    std::function<void()> body;
    std::function<void()> woken;
    ucontext_t fiber{}; // the fresh stack, entered once
    void *stack = nullptr;  // the mapping, its lowest page a guard
    std::size_t mapped = 0;
    bool finished = false;
    bool started = false;
    // Where each side goes on: no signal mask saved, so a switch is no system call.
    void *callerJump[5] = {};
    void *fiberJump[5] = {};
#ifdef BRENNHOLT_ASAN
    void *fakeStack = nullptr;        // the fiber's, while it is switched away from
    const void *callerBottom = nullptr; // the thread's stack, for the way back
    std::size_t callerSize = 0;
#endif
};

namespace {

#ifdef BRENNHOLT_ASAN
// The sanitizer must know which stack runs, or it takes a switch for an overflow.
void switchingTo(void **fakeStackSave, const void *bottom, std::size_t size)
{
    __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
}

void switched(void *fakeStack, const void **bottomOld, std::size_t *sizeOld)
{
    __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
}
#endif

// Apart from the function that set the jump: the compiler asks for that.
[[gnu::noinline]] void jumpTo(void **jump)
{
    __builtin_longjmp(jump, 1);
}

void enter(unsigned high, unsigned low)
{
    Fiber::Context &c = *reinterpret_cast<Fiber::Context *>(quintptr((quint64(high) << 32) | quint64(low)));
#ifdef BRENNHOLT_ASAN
    switched(nullptr, &c.callerBottom, &c.callerSize);
#endif
    try {
        c.body();
    } catch (...) {
    }
    c.body = nullptr;
    c.finished = true;
    // Gone for good: the sanitizer may drop this stack's fake frames.
#ifdef BRENNHOLT_ASAN
    switchingTo(nullptr, c.callerBottom, c.callerSize);
#endif
    jumpTo(c.callerJump);
}

// The stacks of fibers that ended, for the next ones to take. A new one
// costs its mapping, a fault for each page it touches and, once unmapped,
// a flush of every core this process runs on: a few hundred gateways
// started together paid more for their stacks than for their first
// queries. A stack taken again keeps its guard; its pages are as the last
// body left them.
class StackCache {
public:
    // Stacks kept at most: as many as a few hundred gateways at once need.
    static constexpr std::size_t MaxStacks = 512;

    void *take(std::size_t mapped)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = std::find_if(m_free.begin(), m_free.end(), [mapped](const auto &f) { return f.second == mapped; });
        if (it == m_free.end())
            return nullptr;
        void *stack = it->first;
        *it = m_free.back();
        m_free.pop_back();
        return stack;
    }

    // False when full: the caller unmaps it.
    bool give(void *stack, std::size_t mapped)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.size() >= MaxStacks)
            return false;
        m_free.emplace_back(stack, mapped);
        return true;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<void *, std::size_t>> m_free;
};

StackCache &stackCache()
{
    // Never destroyed: a fiber may end on another thread while this one exits.
    static StackCache *const cache = new StackCache;
    return *cache;
}

} // namespace

bool Fiber::available()
{
    return true;
}

Fiber::Fiber(std::function<void()> body, std::function<void()> woken, std::size_t stackBytes)
    : m_context(std::make_unique<Context>())
{
    Context &c = *m_context;
    c.body = std::move(body);
    c.woken = std::move(woken);
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    c.mapped = (stackBytes + page - 1) / page * page + page;
    c.stack = stackCache().take(c.mapped);
#ifdef BRENNHOLT_ASAN
    // What the last body's frames left marked is no concern of this one.
    if (c.stack)
        __asan_unpoison_memory_region(static_cast<char *>(c.stack) + page, c.mapped - page);
#endif
    if (!c.stack) {
        // Only the pages a procedure touches cost memory.
        c.stack = mmap(nullptr, c.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (c.stack == MAP_FAILED)
            throw std::bad_alloc();
        // An overflow faults instead of writing past the stack: without the guard, no fiber.
        if (mprotect(c.stack, page, PROT_NONE) != 0) {
            const int error = errno;
            munmap(c.stack, c.mapped);
            throw std::runtime_error(std::string("Fiber: cannot guard its stack: ") + std::strerror(error));
        }
    }
    getcontext(&c.fiber);
    c.fiber.uc_stack.ss_sp = static_cast<char *>(c.stack) + page;
    c.fiber.uc_stack.ss_size = c.mapped - page;
    c.fiber.uc_link = nullptr;
    // makecontext passes ints alone: the context's address in two halves.
    const quint64 self = quint64(quintptr(&c));
    makecontext(&c.fiber, reinterpret_cast<void (*)()>(&enter), 2, unsigned(self >> 32), unsigned(self & 0xffffffffu));
}

Fiber::~Fiber()
{
    if (m_context->started && !m_context->finished)
        qFatal("Fiber: destroyed while suspended in its body; its frames are still in use");
    if (!stackCache().give(m_context->stack, m_context->mapped))
        munmap(m_context->stack, m_context->mapped);
}

void Fiber::resume()
{
    Context &c = *m_context;
    if (c.finished || t_current)
        return;
    t_current = this;
#ifdef BRENNHOLT_ASAN
    void *fake = nullptr;
    switchingTo(&fake, c.fiber.uc_stack.ss_sp, c.fiber.uc_stack.ss_size);
#endif
    if (__builtin_setjmp(c.callerJump) == 0) {
        if (!c.started) {
            // Onto the fresh stack once; it comes back here by its jumps.
            c.started = true;
            setcontext(&c.fiber);
        }
        jumpTo(c.fiberJump);
    }
#ifdef BRENNHOLT_ASAN
    switched(fake, nullptr, nullptr);
#endif
    t_current = nullptr;
}

void Fiber::suspend()
{
    Fiber *self = t_current;
    if (!self)
        return;
    requireNoExceptionAtHand();
    Context &c = *self->m_context;
#ifdef BRENNHOLT_ASAN
    switchingTo(&c.fakeStack, c.callerBottom, c.callerSize);
#endif
    if (__builtin_setjmp(c.fiberJump) == 0)
        jumpTo(c.callerJump);
#ifdef BRENNHOLT_ASAN
    switched(c.fakeStack, &c.callerBottom, &c.callerSize);
#endif
}

bool Fiber::finished() const
{
    return m_context->finished;
}

std::size_t Fiber::stackUsed() const
{
    const Context &c = *m_context;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t pages = c.mapped / page;
    // The stack grows down from the mapping's top; a page the body never
    // touched was never given memory.
    std::vector<unsigned char> resident(pages);
    if (mincore(c.stack, c.mapped, resident.data()) != 0)
        return 0;
    for (std::size_t i = 1; i < pages; ++i) {
        if (resident[i] & 1)
            return (pages - i) * page;
    }
    return 0;
}

void Fiber::trimStack()
{
    Fiber *const fiber = current();
    if (!fiber)
        return;
    const Context &c = *fiber->m_context;
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    const quintptr low = quintptr(c.stack) + page; // above the guard
    const quintptr here = quintptr(__builtin_frame_address(0));
    if (here <= low || here >= quintptr(c.stack) + c.mapped)
        return;
    // Two pages below this frame stay: what the call below and a signal handler may take.
    const quintptr top = (here & ~(page - 1)) - 2 * page;
    if (top > low)
        madvise(reinterpret_cast<void *>(low), top - low, MADV_DONTNEED);
}

void Fiber::wake()
{
    if (!m_context->finished && m_context->woken)
        m_context->woken();
}

#elif defined(Q_OS_WIN)

struct Fiber::Context {
    std::function<void()> body;
    std::function<void()> woken;
    void *fiber = nullptr;  // the system's; its stack reserved, committed as it grows
    void *caller = nullptr; // the thread's own fiber, while this one runs
    std::size_t stackBytes = 0;
    std::size_t deepest = 0; // of the committed stack, seen at each switch away
    bool started = false;
    bool finished = false;
};

namespace {

// How much of the running fiber's stack the system has committed: it
// commits page by page as the body reaches down.
std::size_t committedStack()
{
    const NT_TIB *tib = reinterpret_cast<const NT_TIB *>(NtCurrentTeb());
    return std::size_t(static_cast<const char *>(tib->StackBase) - static_cast<const char *>(tib->StackLimit));
}

// The thread as a fiber, so that it can switch to others and back: made on
// the first resume on the thread and undone once no fiber begun here is
// left unfinished. No destructor of the thread's storage does it: MinGW's
// runtime frees that storage before such destructors run as a thread ends.
// A thread that some other code made a fiber already is taken as it is.
struct ThreadFiber {
    void *self;
    bool converted;
    int unfinished; // fibers begun on this thread and not yet finished
    void *get()
    {
        if (!self) {
            if (IsThreadAFiber()) {
                self = GetCurrentFiber();
            } else {
                self = ConvertThreadToFiber(nullptr);
                converted = self != nullptr;
            }
        }
        return self;
    }
    void releaseIfIdle()
    {
        if (unfinished > 0 || !self)
            return;
        if (converted)
            ConvertFiberToThread();
        self = nullptr;
        converted = false;
    }
};

thread_local ThreadFiber t_threadFiber{nullptr, false, 0};

void WINAPI enter(void *parameter)
{
    Fiber::Context &c = *static_cast<Fiber::Context *>(parameter);
    try {
        c.body();
    } catch (...) {
    }
    c.body = nullptr;
    c.deepest = std::max(c.deepest, committedStack());
    c.finished = true;
    // A fiber's function must not return: that would end the thread.
    SwitchToFiber(c.caller);
}

} // namespace

bool Fiber::available()
{
    return true;
}

Fiber::Fiber(std::function<void()> body, std::function<void()> woken, std::size_t stackBytes)
    : m_context(std::make_unique<Context>())
{
    Context &c = *m_context;
    c.body = std::move(body);
    c.woken = std::move(woken);
    // Reserved, not committed: only the pages a procedure touches cost
    // memory, and the system's guard page turns an overflow into a fault.
    c.stackBytes = stackBytes;
    c.fiber = CreateFiberEx(0, stackBytes, FIBER_FLAG_FLOAT_SWITCH, &enter, &c);
    if (!c.fiber)
        throw std::bad_alloc();
}

Fiber::~Fiber()
{
    if (m_context->started && !m_context->finished)
        qFatal("Fiber: destroyed while suspended in its body; its frames are still in use");
    if (m_context->fiber)
        DeleteFiber(m_context->fiber);
}

void Fiber::resume()
{
    Context &c = *m_context;
    if (c.finished || t_current)
        return;
    c.caller = t_threadFiber.get();
    if (!c.caller)
        qFatal("Fiber: this thread cannot run fibers (error %lu)", GetLastError());
    t_current = this;
    if (!c.started)
        ++t_threadFiber.unfinished;
    c.started = true;
    SwitchToFiber(c.fiber);
    t_current = nullptr;
    if (c.finished) {
        --t_threadFiber.unfinished;
        t_threadFiber.releaseIfIdle();
    }
}

void Fiber::suspend()
{
    Fiber *self = t_current;
    if (!self)
        return;
    requireNoExceptionAtHand();
    self->m_context->deepest = std::max(self->m_context->deepest, committedStack());
    SwitchToFiber(self->m_context->caller);
}

bool Fiber::finished() const
{
    return m_context->finished;
}

std::size_t Fiber::stackUsed() const
{
    return m_context->deepest;
}

void Fiber::trimStack()
{
    // The system commits a fiber's stack as it grows and keeps it: nothing to give back here.
}

void Fiber::wake()
{
    if (!m_context->finished && m_context->woken)
        m_context->woken();
}

#else

struct Fiber::Context {};

bool Fiber::available()
{
    return false;
}

Fiber::Fiber(std::function<void()>, std::function<void()>, std::size_t) : m_context(std::make_unique<Context>())
{
    qFatal("Fiber: not available on this platform");
}

Fiber::~Fiber() = default;

void Fiber::resume() {}

void Fiber::suspend() {}

bool Fiber::finished() const
{
    return true;
}

std::size_t Fiber::stackUsed() const
{
    return 0;
}

void Fiber::trimStack() {}

void Fiber::wake() {}

#endif

Fiber *Fiber::current()
{
    return t_current;
}

} // namespace brennholt
