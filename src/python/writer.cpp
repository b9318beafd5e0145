/*
 * Forwards output bytes to a Python file object and carries Python exceptions across C++ code that
 * reports errors as Result values. The write and flush calls take the GIL themselves and, when
 * Python raises, move the exception into the writer's fields and return an I/O error with its
 * text. When the converter is done, raise_write_failure, which needs the GIL held, raises the kept
 * exception or else one made from the status.
 */
#include "python/writer.h"

#include <Python.h>

#include <string>

#include "python/errors.h"

namespace kestune::python {

namespace {

// "{qualified type name}: {str(exception)}".
std::string exception_text(PyObject* type, PyObject* value) {
    std::string text;
    if (PyObject* name = PyObject_GetAttrString(type, "__qualname__")) {
        if (const char* s = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr) text = s;
        Py_DECREF(name);
    }
    // A failed name lookup may have left an exception set, and PyObject_Str below must not run
    // with one pending.
    PyErr_Clear();
    if (text.empty()) text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    text += ": ";
    PyObject* str = value ? PyObject_Str(value) : nullptr;
    const char* s = str ? PyUnicode_AsUTF8(str) : nullptr;
    if (s) {
        text += s;
    } else {
        // The exception's own __str__ can raise; that second exception is dropped so that the
        // first is still reported.
        PyErr_Clear();
        text += "<exception str() failed>";
    }
    Py_XDECREF(str);
    return text;
}

}  // namespace

PdfError PyWriter::take_exception() {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // Clears the interpreter's error state and hands over three references, which are either kept
    // or released below.
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return PdfError::io_message("attempted to fetch exception but none was set");
    // Until normalised, the value may be null or not yet an exception instance, which would spoil
    // the text.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    std::string text = exception_text(type, value);
    // An empty type_ means nothing is kept. Later exceptions are released, so the caller sees the
    // first one.
    if (!type_) {
        type_ = py::reinterpret_steal<py::object>(type);
        value_ = py::reinterpret_steal<py::object>(value);
        traceback_ = py::reinterpret_steal<py::object>(tb);
    } else {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
    }
    return PdfError::io_message(std::move(text));
}

Result<void> PyWriter::write(ByteView bytes) {
    // Returns before taking the GIL, so an empty piece costs nothing.
    if (bytes.empty()) return {};
    py::gil_scoped_acquire gil;
    if (!outfp_) return fail(PdfError::io_message("the file object has been released"));
    py::object target = outfp_;  // kept alive through the call, whatever the call does
    PyObject* data =
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size()));
    if (!data) return fail(take_exception());
    static PyObject* const write_name = PyUnicode_InternFromString("write");
    PyObject* r = write_name ? PyObject_CallMethodOneArg(target.ptr(), write_name, data) : nullptr;
    Py_DECREF(data);
    if (!r) return fail(take_exception());
    Py_DECREF(r);  // what write returns is not looked at
    return {};
}

Result<void> PyWriter::flush() {
    py::gil_scoped_acquire gil;
    // Unlike write, a released object is no error here, as no bytes are lost.
    if (!outfp_) return {};
    py::object target = outfp_;
    PyObject* method = PyObject_GetAttrString(target.ptr(), "flush");
    if (!method) {
        // No flush, or a lookup that failed: nothing to flush. An interrupt or an exit is not
        // a missing attribute and goes on to the caller.
        if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyErr_Clear();
            return {};
        }
        return fail(take_exception());
    }
    PyObject* r = PyObject_CallNoArgs(method);
    Py_DECREF(method);
    if (!r) return fail(take_exception());
    Py_DECREF(r);
    return {};
}

void PyWriter::raise_pending() {
    if (!type_) return;
    // PyErr_Restore takes over the three references; release() empties the fields, so a second
    // call does nothing.
    PyErr_Restore(type_.release().ptr(), value_.release().ptr(), traceback_.release().ptr());
    throw py::error_already_set();
}

void raise_write_failure(PyWriter& writer, const Result<void>& status) {
    // Comes before the status check, so a kept exception is raised even if the status reports
    // success.
    writer.raise_pending();
    if (!status) raise_core_error("Failed to write output", status.error());
}

}  // namespace kestune::python
