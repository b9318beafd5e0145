#include "python/interrupt.h"

#include <utility>

#include "python/python_access.h"

namespace kestune::python {

SignalWatch::SignalWatch() : saved_(PyEval_SaveThread()) {}

SignalWatch::~SignalWatch() {
    reacquire();
    // Only with the GIL: a thread that an exiting interpreter ended on its way back leaves the
    // exception to the process's end.
    if (reacquired_) drop_exception();
}

engine::Interrupt SignalWatch::interrupt() {
    return engine::Interrupt([this] { return check_signals(); });
}

bool SignalWatch::check_signals() {
    if (raised_) return true;
    // Not once the interpreter is exiting: the handlers are not run then, and the call goes on.
    PythonAccess access(saved_);
    if (access && PyErr_CheckSignals() != 0) {
        raised_ = true;
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&exception_type_, &exception_, &traceback_);
#endif
    }
    return raised_;
}

void SignalWatch::reacquire() {
    // Cleared first: an exiting interpreter ends this thread inside PyEval_RestoreThread, and the
    // unwinding must not try again.
    PyThreadState* saved = std::exchange(saved_, nullptr);
    if (saved == nullptr) return;
    PyEval_RestoreThread(saved);
    reacquired_ = true;
}

void SignalWatch::drop_exception() {
    Py_CLEAR(exception_type_);
    Py_CLEAR(exception_);
    Py_CLEAR(traceback_);
}

void SignalWatch::finish() {
    reacquire();
    if (!raised_) return;
    // The pending error takes our references.
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception_);
#else
    PyErr_Restore(exception_type_, exception_, traceback_);
#endif
    exception_type_ = exception_ = traceback_ = nullptr;
    throw pybind11::error_already_set();
}

}  // namespace kestune::python
