#include "python/python_access.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kestune::python {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool refused = false;
    size_t granted = 0;
};

// Never destroyed: a thread may still look at it while the process exits.
Gate& gate() {
    static Gate* instance = new Gate();
    return *instance;
}

bool interpreter_running() {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    return Py_IsInitialized() && !finalizing;
}

}  // namespace

bool PythonAccess::enter() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (g.refused) return false;
        ++g.granted;
    }
    // Without the exit hook (atexit cleared, say), the interpreter's own state is the last guard.
    if (!interpreter_running()) {
        leave();
        return false;
    }
    return true;
}

void PythonAccess::leave() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    if (--g.granted == 0) g.idle.notify_all();
}

PythonAccess::PythonAccess() {
    if (!enter()) return;
    gil_ = PyGILState_Ensure();
    granted_ = true;
}

PythonAccess::PythonAccess(PyThreadState*& saved) {
    if (!enter()) return;
    PyEval_RestoreThread(saved);
    saved_ = &saved;
    granted_ = true;
}

PythonAccess::~PythonAccess() {
    if (!granted_) return;
    if (saved_) {
        *saved_ = PyEval_SaveThread();
    } else {
        PyGILState_Release(gil_);  // deletes the thread state it made, if it made one
    }
    leave();
}

void refuse_python_access() {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.refused = true;
    g.idle.wait(lock, [&] { return g.granted == 0; });
}

}  // namespace kestune::python
