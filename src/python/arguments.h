// Python's own argument errors for every function and method of the module.
//
// pybind11 reports a call whose arguments do not fit (an unknown keyword, too many positional
// arguments, a missing argument, one given twice) with its own multi-line "incompatible function
// arguments ... Invoked with" text. `use_python_argument_errors` runs once at the end of module
// initialisation: it routes every pybind11 function of the module (module functions, methods,
// static methods, constructors, also of classes not exposed as module attributes; not property
// accessors, which attribute access calls with exactly their arguments) through a thin
// dispatcher. That calls pybind11's own and, only when the call fails with a TypeError, explains
// it as CPython explains a call of a Python function with the same parameters ("extract_text()
// got an unexpected keyword argument 'foo'", "PDFDocument.getobj() takes 2 positional arguments
// but 3 were given", "f() missing 1 required positional argument: 'x'", "f() got multiple values
// for argument 'x'"). A method called on an object of another type reads as CPython's descriptor
// error, and an operator (which pybind11 lets answer NotImplemented to any call it cannot take)
// given arguments that do not fit raises the same TypeError. Any other failure keeps its own
// text. Functions registered anywhere before the call get this with no change of their own.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace kestune::python {

namespace py = pybind11;

// Installs the dispatcher on every function of `m` and of its classes; returns how many
// functions it covers.
size_t use_python_argument_errors(py::module_& m);

// CPython's text for a call of the Python method `qualname(self)` with `nargs` positional arguments
// (self included) and the keywords `kwnames` (a tuple or null); none when the call fits. For native
// methods of the module that are not pybind11 functions.
std::optional<std::string> self_only_misfit(const std::string& qualname, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kestune::python
