#include "python/interrupt.h"

namespace kestune::python {

SignalWatch::~SignalWatch() {
    // Reached with the GIL back (finish ran); the references need it.
    drop_exception();
}

engine::Interrupt SignalWatch::interrupt() {
    return engine::Interrupt([this] { return check_signals(); });
}

bool SignalWatch::check_signals() {
    if (raised_ || released_.cancelled()) return true;
    // The GIL was kept (the interpreter is exiting and this thread is not the one that exits): no
    // handler runs on this thread.
    if (released_.saved() == nullptr) return false;
    // Not once the interpreter is exiting: the handlers are not run then, and the call goes on.
    PythonAccess access(released_.saved());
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

void SignalWatch::drop_exception() {
    Py_CLEAR(exception_type_);
    Py_CLEAR(exception_);
    Py_CLEAR(traceback_);
}

void SignalWatch::finish() {
    released_.reacquire();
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
