#include "python/python_access.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>

#include "core/error.h"

#include "python/made_once.h"

namespace kestune::python {

// The accesses of threads the interpreter did not start.
struct AccessGate {
    std::mutex mutex;
    std::condition_variable idle;
    bool refused = false;
    size_t granted = 0;
};

// The engine work that Python threads run with the GIL released, and the interpreter's exit.
struct CallRegistry {
    std::mutex mutex;
    std::condition_variable idle;
    GilRelease* first = nullptr;  // the work in flight, linked through its GilRelease
    bool exiting = false;
    std::thread::id exit_thread;  // the thread that ran the exit hook, and finalizes

    void link(GilRelease* r) {
        r->next_ = first;
        if (first) first->prev_ = r;
        first = r;
    }
    void unlink(GilRelease* r) {
        if (r->prev_) {
            r->prev_->next_ = r->next_;
        } else {
            first = r->next_;
        }
        if (r->next_) r->next_->prev_ = r->prev_;
        r->prev_ = r->next_ = nullptr;
        if (first == nullptr) idle.notify_all();
    }
    void cancel_all() {
        for (GilRelease* w = first; w != nullptr; w = w->next_) w->cancelled_.store(true, std::memory_order_relaxed);
    }
};

namespace {

// Made on first use and never destroyed: a thread may still look at them while the process
// exits. A forked child drops the parent's (leaked, not destroyed: their mutexes may be held by
// threads the child does not have) and makes its own.
std::atomic<AccessGate*> g_gate{nullptr};
std::atomic<CallRegistry*> g_registry{nullptr};


bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    return !Py_IsInitialized() || finalizing;
}

// Where a thread that must not take the GIL again waits for the process to end. It holds no
// lock of ours and no GIL, and its thread state is left to the interpreter.
[[noreturn]] void park_until_process_ends() {
    for (;;) pause();
}

}  // namespace

bool PythonAccess::enter() {
    AccessGate* gate = nullptr;
    try {
        gate = &made_once(g_gate);
    } catch (const std::bad_alloc&) {
        return false;  // no gate could be made: Python is left alone
    }
    {
        std::lock_guard lock(gate->mutex);
        if (gate->refused) return false;
        ++gate->granted;
    }
    gate_ = gate;
    // Without the exit hook (atexit cleared, say), the interpreter's own state is the last guard.
    if (interpreter_finalizing()) {
        leave();
        return false;
    }
    return true;
}

void PythonAccess::leave() {
    AccessGate* gate = std::exchange(gate_, nullptr);
    // An access granted before a fork, ended in the child: the parent's gate is not the child's.
    if (gate != g_gate.load(std::memory_order_acquire)) return;
    std::lock_guard lock(gate->mutex);
    if (--gate->granted == 0) gate->idle.notify_all();
}

PythonAccess::PythonAccess() {
    if (!enter()) return;
    gil_ = PyGILState_Ensure();
}

PythonAccess::PythonAccess(PyThreadState*& saved) {
    if (!enter()) return;
    PyEval_RestoreThread(saved);
    saved_ = &saved;
}

PythonAccess::~PythonAccess() {
    if (gate_ == nullptr) return;
    if (saved_) {
        *saved_ = PyEval_SaveThread();
    } else {
        PyGILState_Release(gil_);  // deletes the thread state it made, if it made one
    }
    leave();
}

GilRelease::GilRelease() {
    CallRegistry& r = made_once(g_registry);
    {
        std::lock_guard lock(r.mutex);
        if (r.exiting) {
            // Another thread would be ended taking the GIL back: the work keeps it. The thread
            // that finalizes releases it as usual, uncounted.
            if (std::this_thread::get_id() != r.exit_thread) return;
        } else if (!interpreter_finalizing()) {
            r.link(this);
            registry_ = &r;
        }
        // Else finalization without the exit hook: only the finalizing thread holds the GIL now.
    }
    saved_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
    // Taking the GIL here could end the thread inside this destructor.
    if (saved_ != nullptr) fatal_internal("GilRelease ended without taking the GIL back");
}

void GilRelease::reacquire() {
    if (saved_ == nullptr) return;  // the GIL was kept
    CallRegistry* r = registry_;
    // Work begun before a fork and ended in the child is not counted in the child's registry.
    if (r != nullptr && r != g_registry.load(std::memory_order_acquire)) r = nullptr;
    if (r != nullptr) {
        std::unique_lock lock(r->mutex);
        if (r->exiting || interpreter_finalizing()) {
            r->unlink(this);
            lock.unlock();
            park_until_process_ends();
        }
        // Counted in flight until the GIL is back: the exit waits for this, so finalization cannot
        // begin while this thread waits for the GIL.
    }
    PyEval_RestoreThread(std::exchange(saved_, nullptr));
    if (r != nullptr) {
        std::lock_guard lock(r->mutex);
        r->unlink(this);
    }
}

void begin_exit() {
    {
        AccessGate& gate = made_once(g_gate);
        std::lock_guard lock(gate.mutex);
        gate.refused = true;
    }
    CallRegistry& r = made_once(g_registry);
    std::lock_guard lock(r.mutex);
    r.exiting = true;
    r.exit_thread = std::this_thread::get_id();
    r.cancel_all();
}

void wait_for_python_threads() {
    {
        CallRegistry& r = made_once(g_registry);
        std::unique_lock lock(r.mutex);
        r.idle.wait(lock, [&] { return r.first == nullptr; });
    }
    AccessGate& gate = made_once(g_gate);
    std::unique_lock lock(gate.mutex);
    gate.idle.wait(lock, [&] { return gate.granted == 0; });
}

void forget_threads_after_fork() {
    g_gate.store(nullptr, std::memory_order_release);
    g_registry.store(nullptr, std::memory_order_release);
}

}  // namespace kestune::python
