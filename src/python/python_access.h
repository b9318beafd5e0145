// Python from threads the interpreter did not start (the blocking pool of the asynchronous
// stream, the engine's threads), the signal checks of a call that released the GIL, and every
// stretch of engine work a Python thread runs with the GIL released. Any of these may run on a
// daemon thread while the interpreter exits, and a thread that takes the GIL of a finalizing
// interpreter is ended there (by a forced unwind, which ends the process when it meets a
// destructor or a `noexcept` frame of ours) or hung. So:
// - a thread the interpreter did not start takes the GIL only through a PythonAccess, which is
//   refused once the interpreter has begun to exit; the exit waits for the accesses granted;
// - a Python thread releases the GIL for engine work only through a GilRelease (or
//   `without_gil`), and takes it back by an explicit call, never from a destructor. The exit
//   cancels the work in flight and waits for it; a thread whose work ends after that never takes
//   the GIL again and waits for the process to end (as newer interpreters do with such threads).
//   Work begun on another thread once the exit has begun keeps the GIL throughout.
// The exit is driven by the module's `atexit` hook, which runs before finalization begins. A
// child made by fork() starts with none of this state (`forget_threads_after_fork`).
#pragma once

#include <Python.h>

#include <atomic>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestune::python {

struct AccessGate;
struct CallRegistry;

// Holds the GIL for its lifetime when granted (a thread state made for the thread is deleted at
// its end); not granted once the interpreter is exiting. Works on any thread, GIL held or not.
class PythonAccess {
public:
    PythonAccess();
    // For a Python thread that released the GIL with PyEval_SaveThread into `saved`: restores
    // that thread state, and at the end saves it there again.
    explicit PythonAccess(PyThreadState*& saved);
    ~PythonAccess();
    PythonAccess(const PythonAccess&) = delete;
    PythonAccess& operator=(const PythonAccess&) = delete;

    explicit operator bool() const { return gate_ != nullptr; }

private:
    // Counts this access in; false (and nothing counted) once access is refused.
    bool enter();
    void leave();

    AccessGate* gate_ = nullptr;  // the gate this access was counted in, when granted
    PyGILState_STATE gil_{};
    PyThreadState** saved_ = nullptr;  // the caller's released state, for the second form
};

// Engine work on a Python thread: made with the GIL held, it releases the GIL, unless the
// interpreter has begun to exit and this is not the thread that runs the exit (then the GIL is
// kept, and finalization cannot begin until the work is done). `reacquire` takes the GIL back;
// it must be called, in an ordinary frame, before the object is destroyed.
class GilRelease {
public:
    GilRelease();
    ~GilRelease();
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

    // True once the interpreter's exit has asked the work to stop (read on any thread).
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // The thread state saved while the GIL is released (none while it is held); a signal check
    // takes it through PythonAccess.
    PyThreadState*& saved() { return saved_; }

    // Takes the GIL back. When the interpreter has begun to exit on another thread, this thread
    // would be ended by taking it: it waits here for the process to end instead, and never
    // returns.
    void reacquire();

private:
    friend struct CallRegistry;

    PyThreadState* saved_ = nullptr;
    CallRegistry* registry_ = nullptr;  // where this work is counted in flight, if it is
    std::atomic<bool> cancelled_{false};
    GilRelease* prev_ = nullptr;  // the registry's list of work in flight
    GilRelease* next_ = nullptr;
};

// Runs `work()` with the GIL released (see GilRelease) and returns its result with the GIL held.
// An exception from the work is rethrown once the GIL is back.
template <class Work>
auto without_gil(Work&& work) -> std::invoke_result_t<Work&> {
    using R = std::invoke_result_t<Work&>;
    GilRelease released;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        released.reacquire();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<R> result;
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        released.reacquire();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

// The interpreter's exit, run by the `atexit` hook before finalization. With the GIL held:
// refuses PythonAccess from now on, cancels the engine work in flight and makes this thread the
// one that finalizes.
void begin_exit();
// Then with the GIL released: waits for the work in flight to end (its threads then never take
// the GIL again) and for the accesses granted before the refusal.
void wait_for_python_threads();

// In a child made by fork(), which has only the forking thread: the parent's counts of accesses
// and of work in flight name threads the child does not have. They are left behind (never
// touched again, their mutexes may be held by threads that are gone) and the child starts
// afresh.
void forget_threads_after_fork();

}  // namespace kestune::python
