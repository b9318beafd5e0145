// Python from threads the interpreter did not start (the blocking pool of the asynchronous
// stream, the engine's threads). Such a thread takes the GIL only through a PythonAccess: once the
// interpreter has begun to exit, none is granted and the thread leaves Python alone, and the exit
// waits for the accesses already granted. So no such thread takes the GIL of a finalizing
// interpreter (which ends the thread under our frames, or hangs it), and no thread state one of
// them made outlives its access.
#pragma once

#include <Python.h>

namespace kestune::python {

// Holds the GIL for its lifetime when granted (a thread state made for the thread is deleted at
// its end); not granted once the interpreter is exiting. Works on any thread, GIL held or not.
class PythonAccess {
public:
    PythonAccess();
    ~PythonAccess();
    PythonAccess(const PythonAccess&) = delete;
    PythonAccess& operator=(const PythonAccess&) = delete;

    explicit operator bool() const { return granted_; }

private:
    bool granted_ = false;
    PyGILState_STATE gil_{};
};

// At interpreter exit, before finalization, with the GIL released: grants no access from now on
// and waits for every access granted to end.
void refuse_python_access();

}  // namespace kestune::python
