// The module's functions as the interpreter's own kinds of callable.
//
// pybind11 makes each function a builtin bound to pybind11's internal function record, which the
// interpreter then reports as the function's `self`: `inspect.signature` drops a parameter of a
// method (two of a bound one), and names, reprs and tracebacks read
// "pybind11_detail_function_record_....get_page". Once the module is complete,
// `expose_native_callables` replaces every pybind11 function of the module and of its classes
// (also of classes registered but not exposed, found in pybind11's registry) by the callable the
// interpreter uses for its own C functions:
//   module function                      builtin function of the module
//   method, constructor, operator        method descriptor of the class
//   class method (classmethod over one)  class method descriptor of the class
//   static method                        staticmethod over a builtin function of the class
//   property accessor                    method descriptor named after the property
// each with a docstring that starts with its text signature: the one it was registered with (a
// bare `self` first parameter of a method marked `$self`), or else one made from its parameters
// (arguments.h). pybind11's cross-module member `_pybind11_conduit_v1_` is removed from the
// module's classes (no other extension shares them).
//
// The interpreter calls a C function with the bound object and the arguments only, so each
// replaced function gets an entry point of its own from a fixed pool of distinct C functions;
// entry I calls pybind11's dispatcher with the record of the function in slot I (a method's
// instance first, as pybind11 expects), then gives a failed call Python's own argument error
// (arguments.h). A method descriptor called as an object (by C code: a property reading its
// getter, a type slot calling `__len__`) finds its slot from its PyMethodDef and hands its
// arguments, which already start with the instance, straight on: a property read costs what it
// cost with pybind11's own function. A module with more functions than the pool fails its import.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>

namespace kestune::python {

namespace py = pybind11;

// Replaces the functions of `m` and of its classes as above; returns how many it replaced.
size_t expose_native_callables(py::module_& m);

// Gives the method descriptor `descr` (of a METH_FASTCALL | METH_KEYWORDS method) the call `call`
// for when it is called as an object; `call` takes the common case itself and hands any other to
// `descriptor_default_call`.
void set_descriptor_call(PyObject* descr, vectorcallfunc call);

// The interpreter's own call of a method descriptor: its checks and errors, then its entry point.
PyObject* descriptor_default_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames);

}  // namespace kestune::python
