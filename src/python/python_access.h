// Python from threads the interpreter did not start (the blocking pool of the asynchronous
// stream, the engine's threads), and the signal checks of a call that released the GIL (which may
// run on a daemon thread while the interpreter exits). Such a thread takes the GIL only through a
// PythonAccess: once the interpreter has begun to exit, none is granted and the thread leaves
// Python alone, and the exit waits for the accesses already granted. So no such thread takes the
// GIL of a finalizing interpreter (which ends the thread under our frames, or hangs it), and no
// thread state one of them made outlives its access.
#pragma once

#include <Python.h>

namespace kestune::python {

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

    explicit operator bool() const { return granted_; }

private:
    // Counts this access in; false (and nothing counted) once access is refused.
    static bool enter();
    static void leave();

    bool granted_ = false;
    PyGILState_STATE gil_{};
    PyThreadState** saved_ = nullptr;  // the caller's released state, for the second form
};

// At interpreter exit, before finalization, with the GIL released: grants no access from now on
// and waits for every access granted to end.
void refuse_python_access();

}  // namespace kestune::python
