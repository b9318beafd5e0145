// Module initialisation: creates `_kestune`, sets its version and fills it by calling each
// binding file's register function in a fixed order; then makes every function one of the
// interpreter's own kinds of callable, with Python's own argument errors (callables.h), and makes
// failed allocations MemoryError.
#include <pybind11/pybind11.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/async_stream.h"
#include "python/callables.h"
#include "python/codec.h"
#include "python/converter.h"
#include "python/document.h"
#include "python/extract.h"
#include "python/font.h"
#include "python/image.h"
#include "python/layout.h"
#include "python/params.h"
#include "python/utils.h"

namespace py = pybind11;

namespace {

// A failed allocation anywhere under a binding call is a plain MemoryError: std::bad_alloc (and
// std::length_error, a size no allocation can have) never show their C++ texts, and an exception
// pybind11 throws because a Python allocation failed (its "Could not allocate ... object!")
// leaves the MemoryError that the interpreter had set.
void translate_allocation_failures(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const std::exception&) {
        if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    }
}

// Pickling with protocols 0 and 1 (and `obj.__reduce__()`) goes through copyreg, which calls
// pybind11's base type on the object: its allocator throws a C++ exception out of a C slot and
// the process ends. No class of the module can be pickled, so each gets a `__reduce_ex__` that
// refuses every protocol with the interpreter's own text, and a `__reduce__` that does the same.
void refuse_pickling(py::module_& m) {
    std::vector<PyTypeObject*> types;
    py::detail::with_internals([&](py::detail::internals& internals) {
        for (const auto& entry : internals.registered_types_py) types.push_back(entry.first);
    });
    const std::string name = py::str(m.attr("__name__")).cast<std::string>();
    for (PyTypeObject* t : types) {
        py::handle cls(reinterpret_cast<PyObject*>(t));
        if (!py::hasattr(cls, "__module__") || py::str(cls.attr("__module__")).cast<std::string>() != name) continue;
        const std::string message = std::string("cannot pickle '") + t->tp_name + "' object";
        py::setattr(cls, "__reduce_ex__",
                    py::cpp_function([message](py::handle, py::handle) -> py::object { throw py::type_error(message); },
                                     py::name("__reduce_ex__"), py::is_method(cls),
                                     py::arg("protocol"), py::pos_only(),
                                     "__reduce_ex__($self, protocol, /)\n--\n\nHelper for pickle."));
        py::setattr(cls, "__reduce__",
                    py::cpp_function([message](py::handle) -> py::object { throw py::type_error(message); },
                                     py::name("__reduce__"), py::is_method(cls),
                                     "__reduce__($self, /)\n--\n\nHelper for pickle."));
    }
}

}  // namespace

// pybind11's entry point is renamed: the module's own (below) refuses other interpreters first.
#define PyInit__kestune kestune_pybind11_init

// The module declares that it relies on the GIL (the default), so a free-threaded interpreter
// turns its lock on when the module is imported.
PYBIND11_MODULE(_kestune, m) {
    py::options options;
    options.disable_function_signatures();
    m.doc() = "Python module for kestune PDF library.";
    m.attr("__version__") = KESTUNE_VERSION;  // the project version of CMakeLists.txt
    py::register_local_exception_translator(&translate_allocation_failures);
    kestune::python::add_laparams(m);
    kestune::python::register_safe_casts(m);
    kestune::python::register_codec(m);
    kestune::python::register_document(m);
    kestune::python::register_font(m);
    kestune::python::add_image_writer(m);
    kestune::python::register_layout(m);
    kestune::python::register_converters(m);
    kestune::python::register_stream(m);
    kestune::python::register_extract(m);
    kestune::python::register_utils(m);
    refuse_pickling(m);
    // Last: covers every function registered above.
    kestune::python::expose_native_callables(m);
}

#undef PyInit__kestune

// The module lives in the main interpreter only. pybind11's initialisation takes the main
// interpreter's lock through PyGILState, which a second interpreter's thread would wait for
// for ever; such an import fails with ImportError before anything is initialised.
extern "C" PYBIND11_EXPORT PyObject* PyInit__kestune() {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "module _kestune does not support loading in subinterpreters");
        return nullptr;
    }
    return kestune_pybind11_init();
}
