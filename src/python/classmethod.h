// Class methods of binding classes: a pybind11 function that takes the class first, put into a
// `classmethod`; module initialisation makes it a native class method descriptor (callables.h),
// like the interpreter's own class methods, whose docstring starts with the text signature
// "name($cls, ...)".
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the class method `name` to `cls`. `Fn` (a function pointer) takes the class as its first
// argument; `extra` are its pybind11 annotations (py::arg("cls"), then the other arguments).
template <auto Fn, class T, class... Extra>
void def_classmethod(py::class_<T>& cls, const char* name, const char* doc, const Extra&... extra) {
    py::cpp_function fn(Fn, py::name(name), py::scope(cls), py::doc(doc), extra...);
    PyObject* method = PyClassMethod_New(fn.ptr());
    if (method == nullptr) throw py::error_already_set();
    cls.attr(name) = py::reinterpret_steal<py::object>(method);
}

}  // namespace kestune::python
