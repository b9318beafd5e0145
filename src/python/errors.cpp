/*
 * Builds Python exceptions out of core errors, errno values and plain messages, and raises them.
 * Building and raising are separate steps: one group of functions returns an exception instance,
 * and raise_exception makes such an instance the pending Python error and throws the C++ exception
 * that carries it. The error's kind is tested before its wording is chosen, and a class that
 * cannot be had from the companion package gives way to ValueError. Apart from reading the errno,
 * this work creates Python objects, so the caller must hold the GIL.
 */
#include "python/errors.h"

#include <climits>
#include <string>
#include <system_error>

namespace kestune::python {

namespace {

// Bytes that are not valid UTF-8 become U+FFFD, so a message quoting odd input is still delivered
// instead of being replaced by a UnicodeDecodeError.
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
        // The failed import left an error pending. It has to go before the caller builds the
        // fallback, because Python calls must not start with an error set.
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
    // Ownership is taken before the type check, so the early return below also releases the
    // object.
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

// The classes of file_error: a factory run once (a class statement needs Python source), and the
// classes it made by OSError subclass. Both live for the process, like the interned strs.
constexpr const char* kFileErrorSource = R"(
def file_error_class(base):
    class FileError(base, ValueError):
        __module__ = "_kestune"

        def __str__(self):
            return self.args[0]

        def __reduce__(self):
            return base, (self.errno, self.strerror, self.filename)

    FileError.__name__ = FileError.__qualname__ = base.__name__
    return FileError
)";

PyObject* file_error_factory() {
    static PyObject* factory = nullptr;  // the GIL guards it
    if (factory) return factory;
    py::dict globals;
    globals["__builtins__"] = py::module_::import("builtins");
    PyObject* r = PyRun_String(kFileErrorSource, Py_file_input, globals.ptr(), globals.ptr());
    if (!r) throw py::error_already_set();
    Py_DECREF(r);
    // The reference is released into the static pointer on purpose: the function must outlive the
    // local globals dict.
    factory = py::object(globals["file_error_class"]).release().ptr();
    return factory;
}

// The class for `base`, an OSError subclass.
py::handle file_error_class(py::handle base) {
    static PyObject* classes = nullptr;  // the GIL guards it
    if (!classes) {
        classes = PyDict_New();
        if (!classes) throw py::error_already_set();
    }
    // A null result means either a missing key or a failed lookup; only the pending error tells
    // them apart, hence the second test.
    if (PyObject* cls = PyDict_GetItemWithError(classes, base.ptr())) return cls;
    if (PyErr_Occurred()) throw py::error_already_set();
    PyObject* cls = PyObject_CallOneArg(file_error_factory(), base.ptr());
    if (!cls) throw py::error_already_set();
    const int stored = PyDict_SetItem(classes, base.ptr(), cls);
    Py_DECREF(cls);  // the dict holds it
    if (stored != 0) throw py::error_already_set();
    // The handle is borrowed. It stays valid because entries are not removed from the dict.
    return cls;
}

}  // namespace

std::optional<int> system_errno(const PdfError& err) {
    const uint64_t code = err.kind() == ErrorKind::Io ? err.number() : 0;
    // Zero stands for no errno, and a number above INT_MAX would change its value in the cast, so
    // both give nullopt.
    if (code == 0 || code > static_cast<uint64_t>(INT_MAX)) return std::nullopt;
    return static_cast<int>(code);
}

py::object file_error(std::string_view context, int err, py::handle filename) {
    const py::str strerror = to_py_str(std::error_code(err, std::generic_category()).message());
    // OSError(errno, text) is made as the subclass open() raises for that errno.
    const py::object plain = py::reinterpret_borrow<py::object>(PyExc_OSError)(err, strerror);
    // For errno 2 the plain instance is a FileNotFoundError, so that is the base; an errno without
    // a subclass of its own gives OSError itself.
    const py::handle cls = file_error_class(reinterpret_cast<PyObject*>(Py_TYPE(plain.ptr())));
    std::string text = strerror.cast<std::string>();
    text += ": ";
    text += py::repr(filename).cast<std::string>();
    // The whole text is the single argument, which __str__ returns. OSError fills errno and
    // strerror only when given at least two arguments, so they are set by hand below.
    py::object exc = py::reinterpret_borrow<py::object>(cls)(to_py_str(with_context(context, text)));
    exc.attr("errno") = py::int_(err);
    exc.attr("strerror") = strerror;
    exc.attr("filename") = filename;
    return exc;
}

py::object core_error_to_py(std::string_view context, const PdfError& err, CoreErrorStyle style) {
    if (err.kind() == ErrorKind::OutOfMemory) return exception_of(PyExc_MemoryError, with_context(context, err.message()));
    if (style == CoreErrorStyle::Payload) return exception_of(PyExc_ValueError, with_context(context, err.text()));
    if (err.kind() != ErrorKind::NotImplemented || style == CoreErrorStyle::ValueError) {
        return exception_of(PyExc_ValueError, with_context(context, err.message()));
    }
    const std::string& message = err.text();
    // An empty object tests false, which is how a failed lookup leads to the ValueError below.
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
    // raise_core_error does not return, so only the other kinds reach the next line.
    if (err.kind() == ErrorKind::OutOfMemory) raise_core_error({}, err);
    raise_exception(ps_exception("PSSyntaxError", err.message()));
}

void raise_exception(py::handle exc) {
    // The error must be pending before the throw, because error_already_set picks it up when it is
    // constructed.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

void raise_value_error(const std::string& msg) {
    PyErr_SetObject(PyExc_ValueError, to_py_str(msg).ptr());
    throw py::error_already_set();
}

}  // namespace kestune::python
