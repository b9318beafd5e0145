// Engine work over pages that a signal handler can stop (Ctrl-C). The work runs with the GIL
// released; while the engine waits for its pages the calling thread takes the GIL back at most
// every 100 ms to run pending signal handlers. When a handler raises (KeyboardInterrupt, or
// whatever a handler of the caller's raises), the call stops: pages not yet started are skipped,
// the pages in flight are finished and dropped, what the work built is freed while the GIL is
// still released, and the handler's exception is raised. A call that no handler interrupts
// returns what its work returned.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "core/engine/interrupt.h"

namespace kestune::python {

// Releases the GIL for its life and runs pending signal handlers when the engine asks.
class SignalWatch {
public:
    SignalWatch();
    // Takes the GIL back; an exception a handler raised and nobody re-raised is dropped.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The engine's question, asked on this thread while it waits: runs the pending signal
    // handlers with the GIL held (not once the interpreter is exiting); true once one has raised.
    engine::Interrupt interrupt();
    bool handler_raised() const { return raised_; }
    // Takes the GIL back and raises the handler's exception, if one raised.
    void finish();

private:
    bool check_signals();
    void reacquire();
    void drop_exception();

    PyThreadState* saved_ = nullptr;  // while the GIL is released
    bool reacquired_ = false;
    bool raised_ = false;
    // The handler's exception as fetched (the value alone from Python 3.12 on).
    PyObject* exception_type_ = nullptr;
    PyObject* exception_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Runs `work(engine::Interrupt&)` with the GIL released, stopped by a raising signal handler
// as described above; its result comes back with the GIL held.
template <class Work>
auto run_interruptible(Work&& work) -> std::invoke_result_t<Work&, engine::Interrupt&> {
    using R = std::invoke_result_t<Work&, engine::Interrupt&>;
    SignalWatch watch;
    std::optional<R> result;
    {
        engine::Interrupt interrupt = watch.interrupt();
        result.emplace(work(interrupt));
        if (watch.handler_raised()) result.reset();  // freed without the GIL
    }
    watch.finish();
    return std::move(*result);
}

}  // namespace kestune::python
