// Python's own argument errors for every function and method of the module, and the text
// signatures of functions whose docstring has none.
//
// pybind11 reports a call whose arguments do not fit (an unknown keyword, too many positional
// arguments, a missing argument, one given twice) with its own multi-line "incompatible function
// arguments ... Invoked with" text. Every pybind11 function of the module is called through one
// entry (callables.h) that calls pybind11's dispatcher and, only when the call fails with a
// TypeError, explains it here as CPython explains a call of a Python function with the same
// parameters ("extract_text() got an unexpected keyword argument 'foo'", "PDFDocument.getobj()
// takes 2 positional arguments but 3 were given", "f() missing 1 required positional argument: 'x'",
// "f() got multiple values for argument 'x'"). An operator (which pybind11 lets answer
// NotImplemented to any call it cannot take) given arguments that do not fit raises the same
// TypeError. Any other failure keeps its own text.
//
// The parameters are those of the function's pybind11 record: its first is the bound object of
// a method (`self`); parameters bound without py::arg are named as pybind11 names them (arg0,
// arg1, ...) and, since pybind11 cannot match them by keyword, are positional-only.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace kestune::python {

namespace py = pybind11;

// After pybind11's dispatcher failed a call of `rec` (the function known as `qualname`) with
// `nargs` positional arguments (the bound object included) and the keywords `kwnames` (a tuple or
// null): turns a TypeError for arguments that do not fit into CPython's text; any other error is
// left as it is. Overloaded functions keep pybind11's text.
void explain_failed_call(const py::detail::function_record& rec, const std::string& qualname, Py_ssize_t nargs,
                         PyObject* kwnames);

// `result` of an operator call: NotImplemented for arguments that do not fit becomes CPython's
// TypeError (null returned, error set); any other result is returned as it is.
PyObject* check_operator_result(const py::detail::function_record& rec, const std::string& qualname, PyObject* result,
                                Py_ssize_t nargs, PyObject* kwnames);

// The signature line of `rec` in the interpreter's text-signature form, "name($self, arg0, /)",
// for a function whose docstring has none; `bound_first`: its first parameter is the bound object
// (written with `$`). Defaults are written as their repr.
std::string text_signature(const py::detail::function_record& rec, const std::string& name, bool bound_first);

// CPython's text for a call of the Python method `qualname(self)` with `nargs` positional arguments
// (self included) and the keywords `kwnames` (a tuple or null); none when the call fits. For native
// methods of the module that are not pybind11 functions.
std::optional<std::string> self_only_misfit(const std::string& qualname, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace kestune::python
