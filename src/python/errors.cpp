#include "python/errors.h"

#include <string>

namespace kestune::python {

namespace {

py::str to_py_str(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

py::object exception_of(PyObject* type, std::string_view msg) {
    return py::reinterpret_borrow<py::object>(type)(to_py_str(msg));
}

// module.attr(msg) or none; every failure on the way is discarded.
py::object companion_exception(const char* module, const char* name, std::string_view msg) {
    PyObject* mod = PyImport_ImportModule(module);
    if (!mod) {
        PyErr_Clear();
        return {};
    }
    PyObject* cls = PyObject_GetAttrString(mod, name);
    Py_DECREF(mod);
    if (!cls) {
        PyErr_Clear();
        return {};
    }
    py::str arg = to_py_str(msg);
    PyObject* exc = PyObject_CallOneArg(cls, arg.ptr());
    Py_DECREF(cls);
    if (!exc) {
        PyErr_Clear();
        return {};
    }
    py::object out = py::reinterpret_steal<py::object>(exc);
    if (!PyExceptionInstance_Check(exc)) return {};  // nothing that could be raised
    return out;
}

// "{context}: {text}", or the text alone without a context.
std::string with_context(std::string_view context, std::string_view text) {
    std::string out;
    if (!context.empty()) {
        out.reserve(context.size() + 2 + text.size());
        out += context;
        out += ": ";
    }
    out += text;
    return out;
}

}  // namespace

py::object core_error_to_py(std::string_view context, const PdfError& err, CoreErrorStyle style) {
    if (err.kind() == ErrorKind::OutOfMemory) return exception_of(PyExc_MemoryError, with_context(context, err.message()));
    if (style == CoreErrorStyle::Payload) return exception_of(PyExc_ValueError, with_context(context, err.text()));
    if (err.kind() != ErrorKind::NotImplemented || style == CoreErrorStyle::ValueError) {
        return exception_of(PyExc_ValueError, with_context(context, err.message()));
    }
    const std::string& message = err.text();
    if (py::object exc = companion_exception("lumbrake.pdfexceptions", "PDFNotImplementedError", message)) return exc;
    return exception_of(PyExc_ValueError, message);
}

void raise_core_error(std::string_view context, const PdfError& err, CoreErrorStyle style) {
    raise_exception(core_error_to_py(context, err, style));
}

py::object ps_exception(const char* name, std::string_view msg) {
    if (py::object exc = companion_exception("lumbrake.psexceptions", name, msg)) return exc;
    return exception_of(PyExc_ValueError, msg);
}

void raise_ps_syntax_error(const PdfError& err) {
    if (err.kind() == ErrorKind::OutOfMemory) raise_core_error({}, err);
    raise_exception(ps_exception("PSSyntaxError", err.message()));
}

void raise_exception(py::handle exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_value_error(const std::string& msg) {
    PyErr_SetObject(PyExc_ValueError, to_py_str(msg).ptr());
    throw py::error_already_set();
}

}  // namespace kestune::python
