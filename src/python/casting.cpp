/*
 * Turns Python objects into C++ values through the interpreter's C API and settles what becomes of
 * a failure. The arg_ conversions put the argument's name into type and range errors, the try_
 * ones clear the error and return none, and the py_ ones raise without an argument name. A failed
 * C API call leaves an error pending in the interpreter, and the raise_pending_ helpers read it
 * from there, so nothing that could disturb it may run in between. Buffers take a second path:
 * ByteBuffer holds a view, and bytes_arg decides whether to keep it or copy its contents. The GIL
 * must be held throughout.
 */
#include "python/casting.h"

#include <limits>

namespace kestune::python {

void raise_argument_error(const char* arg, std::string_view reason) {
    std::string msg = "argument '";
    msg += arg;
    msg += "': ";
    msg += reason;
    throw py::type_error(msg);
}

namespace {

// OverflowError "argument '{arg}': {text}" with the interpreter's text (or `text` when given): an
// integer out of the target's range names its argument as a wrong type does.
[[noreturn]] void raise_overflow(const char* arg, const char* text = nullptr) {
    std::string msg = "argument '";
    msg += arg;
    msg += "': ";
    if (text) {
        msg += text;
    } else {
        // Taking the pending error into err also clears it, so its text is read with no error set.
        // Without text there must be one pending: -1 passed as n to arg_u32 ends as "argument 'n':
        // can't convert negative int to unsigned".
        py::error_already_set err;
        msg += py::str(err.value()).cast<std::string>();
    }
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    throw py::error_already_set();
}

// The pending error of an integer conversion: an OverflowError named after the argument, any
// other error unchanged.
[[noreturn]] void raise_pending_int_error(const char* arg) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) raise_overflow(arg);
    throw py::error_already_set();
}

// For the 32-bit conversions: the 64-bit step before them succeeded, so there is no interpreter
// error whose text could be used.
constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

// The pending Python error: a TypeError becomes the argument error with the host's text, an
// OverflowError names the argument too, other errors propagate unchanged.
[[noreturn]] void raise_pending_as_argument_error(const char* arg) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        py::error_already_set err;
        raise_argument_error(arg, py::str(err.value()).cast<std::string>());
    }
    raise_pending_int_error(arg);
}

// The UTF-8 of a str; the interpreter's error for one that has none (lone surrogates).
std::string utf8_of(py::handle str) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(str.ptr(), &n);
    if (!s) throw py::error_already_set();
    return std::string(s, static_cast<size_t>(n));
}

// The object as an int through its index protocol.
py::object index_of(py::handle obj, const char* arg) {
    PyObject* r = PyNumber_Index(obj.ptr());
    if (!r) raise_pending_as_argument_error(arg);
    return py::reinterpret_steal<py::object>(r);
}

// What arg_path takes: a str, bytes, or an object whose type has __fspath__.
bool is_path_like(py::handle obj) {
    PyObject* o = obj.ptr();
    if (PyUnicode_Check(o) || PyBytes_Check(o)) return true;
    // Asks the type, not the instance, as os.fspath does: a __fspath__ set on the instance alone
    // does not count.
    return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__") == 1;
}

// os.fspath(obj) and os.fsencode of it; none with the interpreter's error pending (a __fspath__
// that raises or gives neither str nor bytes, a str that does not encode).
std::optional<PathArg> fs_name(py::handle obj) {
    PyObject* given = PyOS_FSPath(obj.ptr());
    if (!given) return std::nullopt;
    PathArg out{py::reinterpret_steal<py::object>(given), {}};
    const py::object encoded =
        PyBytes_Check(given) ? out.given : py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(given));
    if (!encoded) return std::nullopt;
    // The explicit length carries NUL bytes over into the path, where refuse_embedded_nul can find
    // them.
    out.path.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    return out;
}

}  // namespace

bool arg_bool(py::handle obj, const char* arg) {
    if (obj.ptr() == Py_True) return true;
    if (obj.ptr() == Py_False) return false;
    raise_argument_error(arg, conversion_reason(obj, "PyBool"));
}

std::string arg_str(py::handle obj, const char* arg) {
    if (!PyUnicode_Check(obj.ptr())) raise_argument_error(arg, conversion_reason(obj, "PyString"));
    return utf8_of(obj);
}

void refuse_embedded_nul(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        throw py::error_already_set();
    }
}

PathArg arg_path(py::handle obj, const char* arg) {
    // Tested before the conversion so that an int, say, gets the error with the argument's name;
    // what fails after this passes through unnamed.
    if (!is_path_like(obj)) raise_argument_error(arg, conversion_reason(obj, "PyString"));
    // Errors of os.fspath and of the encoding are the caller's to see, as open() lets them through.
    std::optional<PathArg> name = fs_name(obj);
    if (!name) throw py::error_already_set();
    refuse_embedded_nul(name->path);
    return std::move(*name);
}

std::optional<PathArg> try_path(py::handle obj) {
    std::optional<PathArg> name = fs_name(obj);
    if (!name) PyErr_Clear();
    return name;
}

int64_t arg_i64(py::handle obj, const char* arg) {
    py::object i = index_of(obj, arg);
    long long v = PyLong_AsLongLong(i.ptr());
    // -1 is both a valid result and the failure mark, so the pending error decides; the same test
    // recurs below.
    if (v == -1 && PyErr_Occurred()) raise_pending_int_error(arg);
    return v;
}

uint64_t arg_u64(py::handle obj, const char* arg) {
    py::object i = index_of(obj, arg);
    unsigned long long v = PyLong_AsUnsignedLongLong(i.ptr());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) raise_pending_int_error(arg);
    return v;
}

double arg_f64(py::handle obj, const char* arg) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) raise_pending_as_argument_error(arg);
    return v;
}

uint32_t arg_u32(py::handle obj, const char* arg) {
    uint64_t v = arg_u64(obj, arg);
    // 4294967296 fits 64 bits and is refused here, while -1 has already failed in arg_u64 with the
    // interpreter's own text.
    if (v > std::numeric_limits<uint32_t>::max()) raise_overflow(arg, kOutOfRange);
    return static_cast<uint32_t>(v);
}

int32_t arg_i32(py::handle obj, const char* arg) {
    const int64_t v = arg_i64(obj, arg);
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        raise_overflow(arg, kOutOfRange);
    }
    return static_cast<int32_t>(v);
}

std::optional<int64_t> try_i64(py::handle obj) {
    PyObject* o = obj.ptr();
    // A float subclass may define __index__, so floats are ruled out before that slot is looked
    // at.
    if (PyFloat_Check(o)) return std::nullopt;
    if (!PyLong_Check(o) && !(Py_TYPE(o)->tp_as_number && Py_TYPE(o)->tp_as_number->nb_index)) return std::nullopt;
    PyObject* idx = PyNumber_Index(o);
    if (!idx) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    Py_DECREF(idx);
    // Overflow is reported through the flag, with -1 and no Python error: 2**63 sets it to 1. A
    // real -1 has neither flag nor error and is returned.
    if ((v == -1 && PyErr_Occurred()) || overflow != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    return int64_t{v};
}

std::optional<double> try_f64(py::handle obj) {
    PyObject* o = obj.ptr();
    const bool numeric = PyFloat_Check(o) || PyLong_Check(o) ||
                         (Py_TYPE(o)->tp_as_number &&
                          (Py_TYPE(o)->tp_as_number->nb_float || Py_TYPE(o)->tp_as_number->nb_index));
    if (!numeric) return std::nullopt;
    const double d = PyFloat_AsDouble(o);
    // An int such as 10**400 gets past the type test but overflows the double, which ends as none.
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return d;
}

std::string conversion_reason(py::handle obj, const char* target) {
    return std::string("'") + Py_TYPE(obj.ptr())->tp_name + "' object cannot be converted to '" + target + "'";
}

std::optional<std::string> try_text(py::handle obj) {
    if (!PyUnicode_Check(obj.ptr())) return std::nullopt;
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
    if (!s) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(s, static_cast<size_t>(n));
}

void raise_conversion_error(py::handle obj, const char* target) { throw py::type_error(conversion_reason(obj, target)); }

double py_float(py::handle obj) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

bool py_strict_bool(py::handle obj) {
    if (obj.ptr() == Py_True) return true;
    if (obj.ptr() == Py_False) return false;
    raise_conversion_error(obj, "PyBool");
}

std::string py_text(py::handle obj) {
    if (!PyUnicode_Check(obj.ptr())) raise_conversion_error(obj, "PyString");
    return utf8_of(obj);
}

bool is_abc_sequence(py::handle obj, OnCheckError on_error) {
    PyObject* o = obj.ptr();
    if (PyList_Check(o) || PyTuple_Check(o)) return true;
    // -1 stands for a failed test with an error pending; it stays if the import or the lookup
    // fails, and PyObject_IsInstance returns the same on its own failure.
    int r = -1;
    if (PyObject* abc = PyImport_ImportModule("collections.abc")) {
        PyObject* seq = PyObject_GetAttrString(abc, "Sequence");
        Py_DECREF(abc);
        if (seq) {
            r = PyObject_IsInstance(o, seq);
            Py_DECREF(seq);
        }
    }
    if (r >= 0) return r > 0;
    if (on_error == OnCheckError::Raise) throw py::error_already_set();
    if (on_error == OnCheckError::Unraisable) PyErr_WriteUnraisable(o);
    else PyErr_Clear();
    return false;
}

py::object dict_item(py::handle d, py::handle key) {
    // Gives a borrowed reference, and null for a missing key as well as for a failed hash or
    // comparison; the pending error tells the two apart.
    PyObject* v = PyDict_GetItemWithError(d.ptr(), key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    return py::reinterpret_borrow<py::object>(v);  // our own reference before any other code runs
}

py::object dict_item_quiet(py::handle d, py::handle key) {
    PyObject* v = PyDict_GetItemWithError(d.ptr(), key.ptr());
    if (!v) {
        PyErr_Clear();
        return py::object();
    }
    return py::reinterpret_borrow<py::object>(v);
}

py::handle interned_str(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // the interned str lives for the process: the reference is kept on purpose
}

std::optional<ByteBuffer> ByteBuffer::acquire(py::handle obj) {
    auto view = std::make_unique<Py_buffer>();
    // Asks for strides and format but not for write access, so read-only and non-contiguous
    // exporters are accepted too.
    if (PyObject_GetBuffer(obj.ptr(), view.get(), PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    ByteBuffer b;
    b.view_ = std::move(view);
    const char* fmt = b.view_->format;
    // In the buffer protocol a null format means unsigned bytes. The item size alone would let
    // signed (b) and character (c) items through.
    bool unsigned_byte = b.view_->itemsize == 1 && (fmt == nullptr || std::string_view(fmt) == "B" ||
                                                   std::string_view(fmt) == "@B" || std::string_view(fmt) == "=B" ||
                                                   std::string_view(fmt) == "<B" || std::string_view(fmt) == ">B");
    if (!unsigned_byte) return std::nullopt;
    return b;
}

std::vector<uint8_t> ByteBuffer::copy() const {
    std::vector<uint8_t> out(static_cast<size_t>(view_->len));
    // Gathers strided items in order: memoryview(b"abcdef")[::2] gives the three bytes ace. An
    // empty view is skipped because data() of an empty vector may be null.
    if (view_->len > 0 && PyBuffer_ToContiguous(out.data(), view_.get(), view_->len, 'C') != 0) {
        throw py::error_already_set();
    }
    return out;
}

BytesArg bytes_arg(py::handle obj, const char* label, bool stable) {
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(obj);
    if (!buf) throw py::type_error(std::string(label) + " expects a bytes-like object");
    BytesArg out;
    PyObject* owner = buf->owner();
    // A memoryview is its own exporter, so its base is looked up to find the object that holds the
    // memory; that can be null, hence the checks of owner.
    if (owner && PyMemoryView_Check(owner)) owner = PyMemoryView_GET_BASE(owner);
    // A read-only view is not enough for stable use: memoryview(bytearray(4)).toreadonly() is
    // read-only while the bytearray can still change, so it is copied. Views with gaps are copied
    // as well, since view() needs one contiguous run.
    const bool in_place = buf->c_contiguous() && (!stable || (buf->readonly() && owner && PyBytes_Check(owner)));
    if (in_place) {
        out.buf_ = std::move(*buf);
    } else {
        // buf still holds its view here and gives it back on return, so the exporter is free again
        // (a bytearray can be resized).
        out.copy_ = buf->copy();
        out.copied_ = true;
    }
    return out;
}

void ByteBuffer::release() {
    // An empty view_ marks a released or moved-from buffer, so a repeated call, or the destructor
    // after it, does nothing.
    if (view_) {
        PyBuffer_Release(view_.get());
        view_.reset();
    }
}

}  // namespace kestune::python
