// Argument conversion for the binding functions: every Python argument arrives as an object and
// is converted here, so that all functions refuse wrong types with the same messages:
// TypeError "argument '{name}': {reason}", and for integers out of range OverflowError
// "argument '{name}': {reason}" with the interpreter's reason ("can't convert negative int to
// unsigned", "out of range integral type conversion attempted", ...).
#pragma once

#include <Python.h>

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/model/bytes.h"
#include "core/utils/limits.h"

namespace kestune::python {

namespace py = pybind11;

// The most items reserved up front for a sequence argument; a longer one grows as it is read.
using utils::limits::kMaxArgReserve;

// Raises TypeError "argument '{arg}': {reason}".
[[noreturn]] void raise_argument_error(const char* arg, std::string_view reason);

// Only True and False are accepted (no truthiness).
bool arg_bool(py::handle obj, const char* arg);

// A str (not bytes), as UTF-8.
std::string arg_str(py::handle obj, const char* arg);

// The name of a file or folder, as the caller gave it (os.fspath of the argument: the str or bytes
// that errors show, as open() shows them) and as the system reads it (os.fsencode of that: a str
// encoded with the file system's encoding, a name that is not UTF-8 given back by its surrogate
// escapes; bytes as they are).
struct PathArg {
    py::object given;
    std::string path;
};

// A str, bytes or a path object (os.PathLike: pathlib.Path, os.DirEntry ...) naming a file or
// folder, taken as open() takes it; anything else is refused (argument error). The errors of
// os.fspath and of the encoding (a lone surrogate that stands for no byte) come through. The
// system reads a name up to its first NUL character, so a name holding one would name another
// file: ValueError "embedded null byte", as the interpreter's own file functions say.
PathArg arg_path(py::handle obj, const char* arg);
// The name `obj` gives when it is a str, bytes or a path object whose name encodes; none (the
// error dropped) otherwise. NUL characters are kept: refuse_embedded_nul refuses them.
std::optional<PathArg> try_path(py::handle obj);
// The refusal of a name holding a NUL character.
void refuse_embedded_nul(std::string_view path);

// An integer through the object's index protocol (bools count, floats do not). A value outside
// the range of the target type raises OverflowError naming the argument.
int64_t arg_i64(py::handle obj, const char* arg);
uint64_t arg_u64(py::handle obj, const char* arg);
uint32_t arg_u32(py::handle obj, const char* arg);
// Anything the interpreter converts to a float (float, int, objects with __float__ or __index__).
// An int too large for a double raises OverflowError.
double arg_f64(py::handle obj, const char* arg);
inline size_t arg_usize(py::handle obj, const char* arg) { return static_cast<size_t>(arg_u64(obj, arg)); }
int32_t arg_i32(py::handle obj, const char* arg);

// Conversions that never raise (the error is dropped): the signed 64-bit value of an int or of an
// object with an index method (not a float); the double of a float, an int within the double
// range, or an object with a float or index method.
std::optional<int64_t> try_i64(py::handle obj);
std::optional<double> try_f64(py::handle obj);
// The UTF-8 of a str; none for anything else and for a str that has no UTF-8 form (lone
// surrogates), the error dropped.
std::optional<std::string> try_text(py::handle obj);

// Conversions for plain values read out of caller-made dicts and lists (settings, geometries,
// object lists), where the interpreter's own errors are the ones to raise.

// "'{type}' object cannot be converted to '{target}'": why `obj` was refused, for the messages
// of the functions below and of checks made by hand.
std::string conversion_reason(py::handle obj, const char* target);
// TypeError with conversion_reason (no argument name).
[[noreturn]] void raise_conversion_error(py::handle obj, const char* target);
// A float through the interpreter's conversion (float, int, bool, __float__, __index__); its
// error unchanged.
double py_float(py::handle obj);
// True or False only; the conversion error for anything else.
bool py_strict_bool(py::handle obj);
// A str as UTF-8; the conversion error for anything else.
std::string py_text(py::handle obj);
// What a sequence test does when the test itself fails (the import, the lookup or the instance
// check raise): drop the error, raise it, or report it as unraisable; the object then counts as
// no sequence.
enum class OnCheckError : uint8_t { Drop, Raise, Unraisable };
// Whether `obj` is a list, a tuple or an instance of collections.abc.Sequence (str included). The
// class is looked up at every call, so a replaced `collections.abc.Sequence` is the one asked.
bool is_abc_sequence(py::handle obj, OnCheckError on_error = OnCheckError::Drop);
// The value under `key` in the dict (or dict subclass) `d`, as a new reference; null when the key
// is missing. A failing lookup raises.
py::object dict_item(py::handle d, py::handle key);
// The same, with a failing lookup dropped and counted as missing.
py::object dict_item_quiet(py::handle d, py::handle key);
// An interned str that is never freed; for dict keys looked up often, kept by the caller in a
// function-local static.
py::handle interned_str(const char* text);

// A tuple (or tuple subclass) of exactly N numbers, each converted as by arg_f64. Another kind of
// sequence or another length is refused with the argument error.
template <size_t N>
std::array<double, N> arg_f64_tuple(py::handle obj, const char* arg);

// None or the value converted by `conv`.
template <class F>
auto arg_optional(py::handle obj, const char* arg, F conv) -> std::optional<decltype(conv(obj, arg))> {
    if (obj.is_none()) return std::nullopt;
    return conv(obj, arg);
}

// An instance of the binding class T (named `type_name` in the message), as a reference into the
// object.
template <class T>
T& arg_instance(py::handle obj, const char* arg, const char* type_name) {
    if (!py::isinstance<T>(obj)) raise_argument_error(arg, conversion_reason(obj, type_name));
    return obj.cast<T&>();
}

// A sequence (list, tuple, any object with the sequence protocol) converted item by item. A str,
// bytes, bytearray, a set or a dict are refused.
template <class F>
auto arg_list(py::handle obj, const char* arg, F conv) -> std::vector<decltype(conv(obj, arg))>;

// An acquired buffer view of unsigned single bytes, released with the object (the GIL must be held).
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&&) noexcept = default;
    ByteBuffer& operator=(ByteBuffer&& o) noexcept {
        if (this != &o) {
            release();
            view_ = std::move(o.view_);
        }
        return *this;
    }
    ~ByteBuffer() { release(); }

    // The view of `obj` when it offers a buffer whose items are unsigned single bytes; none (with
    // no Python error left set) otherwise.
    static std::optional<ByteBuffer> acquire(py::handle obj);

    bool readonly() const { return view_->readonly != 0; }
    bool c_contiguous() const { return PyBuffer_IsContiguous(view_.get(), 'C') != 0; }
    // The exporting object of the view.
    PyObject* owner() const { return view_->obj; }
    // The bytes when the view is C-contiguous.
    ByteView bytes() const { return {static_cast<const uint8_t*>(view_->buf), static_cast<size_t>(view_->len)}; }
    // A copy of the contents in C order (for views of any layout); raises on failure.
    std::vector<uint8_t> copy() const;
    void release();
    // Forgets the view without releasing it (for when the interpreter is already gone).
    void abandon() { view_.reset(); }

private:
    // On the heap: an exporter may point the view's shape or strides into the view itself.
    std::unique_ptr<Py_buffer> view_;
};

// The bytes of a bytes-like argument (any buffer of unsigned single bytes). `view()` stays valid
// while the value lives. For use without the GIL (`stable`), only an immutable bytes object is read
// in place; any other buffer is copied, since another thread could change it meanwhile.
class BytesArg {
public:
    ByteView view() const { return copied_ ? ByteView(copy_.data(), copy_.size()) : buf_.bytes(); }

private:
    friend BytesArg bytes_arg(py::handle obj, const char* label, bool stable);
    ByteBuffer buf_;
    std::vector<uint8_t> copy_;
    bool copied_ = false;
};

// Raises TypeError "{label} expects a bytes-like object" for anything else (str included).
BytesArg bytes_arg(py::handle obj, const char* label, bool stable = false);

// --- implementation of the templates ---

template <size_t N>
std::array<double, N> arg_f64_tuple(py::handle obj, const char* arg) {
    PyObject* o = obj.ptr();
    if (!PyTuple_Check(o)) raise_argument_error(arg, conversion_reason(obj, "PyTuple"));
    const Py_ssize_t n = PyTuple_GET_SIZE(o);
    if (n != static_cast<Py_ssize_t>(N)) {
        raise_argument_error(arg, "expected tuple of length " + std::to_string(N) + ", but got tuple of length " +
                                      std::to_string(n));
    }
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = arg_f64(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)), arg);
    return out;
}

template <class F>
auto arg_list(py::handle obj, const char* arg, F conv) -> std::vector<decltype(conv(obj, arg))> {
    using T = decltype(conv(obj, arg));
    PyObject* o = obj.ptr();
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyAnySet_Check(o) || PyDict_Check(o) ||
        !PySequence_Check(o)) {
        raise_argument_error(arg, std::string("'") + Py_TYPE(o)->tp_name + "' object is not a sequence");
    }
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::error_already_set();
    std::vector<T> out;
    // The reported length is the object's own claim: reserve no more than a small start.
    out.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
        if (!item) throw py::error_already_set();
        out.push_back(conv(item, arg));
    }
    return out;
}

}  // namespace kestune::python
