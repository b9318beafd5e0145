// Class methods of binding classes. A pybind11 function wrapped in `classmethod` shows a wrong
// signature (the interpreter takes the function's internal record for a bound `self` and drops a
// parameter), so a class method here is a native method descriptor with METH_CLASS, like the
// interpreter's own class methods, whose doc starts with the text signature "name($cls, ...)". It
// forwards the class and the arguments to a pybind11 function made from `Fn`, which converts them
// and translates C++ exceptions.
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <vector>

namespace kestune::python {

namespace py = pybind11;

// The pybind11 functions behind every class method, so that module-wide passes over functions
// (arguments.h) reach them too.
inline std::vector<PyObject*>& class_method_targets() {
    static std::vector<PyObject*> targets;
    return targets;
}

template <auto Fn>
struct ClassMethodSlot {
    static inline PyObject* target = nullptr;  // the pybind11 function, kept for the process
    static inline PyMethodDef def{};

    static PyObject* call(PyObject* cls, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
        const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        std::vector<PyObject*> all(static_cast<size_t>(nargs + nkw + 1));
        all[0] = cls;
        for (Py_ssize_t i = 0; i < nargs + nkw; ++i) all[static_cast<size_t>(i + 1)] = args[i];
        return PyObject_Vectorcall(target, all.data(), static_cast<size_t>(nargs + 1), kwnames);
    }
};

// Adds the class method `name` to `cls`. `Fn` (a function pointer) takes the class as its first
// argument; `extra` are its pybind11 annotations (py::arg("cls"), then the other arguments).
template <auto Fn, class T, class... Extra>
void def_classmethod(py::class_<T>& cls, const char* name, const char* doc, const Extra&... extra) {
    using S = ClassMethodSlot<Fn>;
    if (S::target) throw std::logic_error("class method registered twice");
    py::cpp_function fn(Fn, py::name(name), py::scope(cls), extra...);
    S::target = fn.release().ptr();
    class_method_targets().push_back(S::target);
    S::def = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&S::call)),
                         METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc};
    PyObject* descr = PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &S::def);
    if (!descr) throw py::error_already_set();
    cls.attr(name) = py::reinterpret_steal<py::object>(descr);
}

}  // namespace kestune::python
