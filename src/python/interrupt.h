// Engine work over pages that a signal handler can stop (Ctrl-C). The work runs with the GIL
// released; while the engine waits for its pages the calling thread takes the GIL back at most
// every 100 ms to run pending signal handlers. When a handler raises (KeyboardInterrupt, or
// whatever a handler of the caller's raises), the call stops: pages not yet started are skipped,
// the pages in flight are finished and dropped, what the work built is freed while the GIL is
// still released, and the handler's exception is raised. A call that no handler interrupts
// returns what its work returned. The interpreter's exit cancels the work as a handler would; the
// thread then waits for the process to end (see python_access.h).
#pragma once

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/engine/interrupt.h"
#include "python/python_access.h"

namespace kestune::python {

// Releases the GIL (a GilRelease) and runs pending signal handlers when the engine asks; the
// interpreter's exit stops the work the same way.
class SignalWatch {
public:
    SignalWatch() = default;
    // The GIL must have been taken back (`finish`); an exception a handler raised and nobody
    // re-raised is dropped.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The engine's question, asked on this thread while it waits: true once the interpreter's
    // exit has cancelled the work, or once a pending signal handler, run with the GIL held (not
    // once the interpreter is exiting), has raised.
    engine::Interrupt interrupt();
    bool handler_raised() const { return raised_; }
    // Takes the GIL back (a thread that the exiting interpreter would end never returns from
    // here) and raises the handler's exception, if one raised.
    void finish();

private:
    bool check_signals();
    void drop_exception();

    GilRelease released_;
    bool raised_ = false;
    // The handler's exception as fetched (the value alone from Python 3.12 on).
    PyObject* exception_type_ = nullptr;
    PyObject* exception_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Runs `work(engine::Interrupt&)` with the GIL released, stopped by a raising signal handler
// or by the interpreter's exit as described above; its result comes back with the GIL held. An
// exception from the work is rethrown once the GIL is back.
template <class Work>
auto run_interruptible(Work&& work) -> std::invoke_result_t<Work&, engine::Interrupt&> {
    using R = std::invoke_result_t<Work&, engine::Interrupt&>;
    SignalWatch watch;
    std::optional<R> result;
    std::exception_ptr failure;
    try {
        engine::Interrupt interrupt = watch.interrupt();
        result.emplace(work(interrupt));
        if (watch.handler_raised()) result.reset();  // freed without the GIL
    } catch (...) {
        failure = std::current_exception();
    }
    watch.finish();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace kestune::python
