#include "python/interrupt.h"

namespace kestune::python {

SignalWatch::SignalWatch() : saved_(PyEval_SaveThread()) {}

SignalWatch::~SignalWatch() {
    reacquire();
    drop_exception();
}

engine::Interrupt SignalWatch::interrupt() {
    return engine::Interrupt([this] { return check_signals(); });
}

bool SignalWatch::check_signals() {
    if (raised_) return true;
    PyEval_RestoreThread(saved_);
    if (PyErr_CheckSignals() != 0) {
        raised_ = true;
#if PY_VERSION_HEX >= 0x030C0000
        exception_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&exception_type_, &exception_, &traceback_);
#endif
    }
    saved_ = PyEval_SaveThread();
    return raised_;
}

void SignalWatch::reacquire() {
    if (saved_ == nullptr) return;
    PyEval_RestoreThread(saved_);
    saved_ = nullptr;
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
