/*
 * Binds the stream codecs to Python: each binding turns its arguments into core values, calls the
 * core and hands back a new Python object or raises the core's error. The one-shot decoders share
 * a single path through run_decoder, while the RC4 and CCITT classes wrap a core object whose
 * state carries over from call to call. The one-shot decoders and the cipher release the GIL
 * during the core work, so their input must stay valid and unchanged without it. The CCITT methods
 * keep the GIL throughout. Arguments are converted before core state is touched, because
 * converting them may run Python code or raise.
 */
#include "python/codec.h"

#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/ascii85.h"
#include "core/codec/ccitt.h"
#include "core/codec/lzw.h"
#include "core/codec/rc4.h"
#include "core/codec/runlength.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/properties.h"
#include "python/python_access.h"

namespace kestune::python {

namespace {

// error_already_set picks up the interpreter's pending error when it is constructed, so the Python
// exception has to be set before the throw.
[[noreturn]] void raise_overflow() {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw py::error_already_set();
}

// Reads through int64_t and checks the range of T before the cast, so nothing wraps: for int8_t,
// 127 passes and 128 raises OverflowError instead of turning into -128. T has to be signed; with
// uint64_t the comparisons would convert v to unsigned and let -1 through.
template <class T>
T arg_signed(py::handle obj, const char* arg) {
    const int64_t v = arg_i64(obj, arg);
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) raise_overflow();
    return static_cast<T>(v);
}

// Copies the bytes into a new Python object, so the vector may be destroyed right afterwards.
// Needs the GIL.
py::bytes vector_to_bytes(const std::vector<uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

// Runs one core decoder over a bytes-like argument with the GIL released.
template <class Decode>
py::bytes run_decoder(py::handle data, const char* label, const char* failure, Decode&& decode) {
    // Acquired while the GIL is held, and it outlives the lambda below that reads its view. The
    // stable form is requested where the GIL gets released, since other Python threads can then
    // run and write to a mutable buffer such as a bytearray.
    BytesArg bytes = bytes_arg(data, label, /*stable=*/true);
    Result<codec::Bytes> out;
    without_gil([&] {
        out = decode(bytes.view());
    });
    // The GIL is held again from here on, which both raising and building the bytes object need.
    // The core error is kept in `out` until this point for that reason.
    if (!out) raise_core_error(std::string(failure) + " failed", out.error(), CoreErrorStyle::ValueError);
    return vector_to_bytes(*out);
}

// --- Arcfour --------------------------------------------------------------------------------

// `Arcfour`: one RC4 state. `process` runs without the GIL, so the state has its own lock; a
// second call while one runs fails instead of waiting.
struct PyArcfour {
    explicit PyArcfour(codec::Arcfour s) : state(std::move(s)) {}
    codec::Arcfour state;
    std::mutex busy;
};

// The key stream position lives in `state` and moves on with every call, so data split over
// several calls comes out the same as in one call, provided the pieces arrive in order.
py::bytes arcfour_process(PyArcfour& self, py::handle data) {
    BytesArg bytes = bytes_arg(data, "Arcfour.process", /*stable=*/true);
    // Only tried, never waited for: the running call needs the GIL back before it can unlock, so a
    // thread that blocked here while holding the GIL would deadlock with it. The data is read
    // before this line, so no Python code triggered by that reading runs with the lock held.
    std::unique_lock<std::mutex> lock(self.busy, std::try_to_lock);
    if (!lock.owns_lock()) throw std::runtime_error("Already borrowed");
    std::vector<uint8_t> out;
    without_gil([&] {
        out = self.state.process(bytes.view());
    });
    return vector_to_bytes(out);
}

// --- CCITT ----------------------------------------------------------------------------------

struct PyCCITTG4Parser {
    codec::CCITTG4Parser inner;
};

// Like the parser wrapper, it carries no lock: its methods keep the GIL while they work on
// `inner`, unlike Arcfour's process.
struct PyCCITTFaxDecoder {
    codec::CCITTFaxDecoder inner;
};

// Unwraps what a core create function returned, with `what` as the start of the error message.
// raise_core_error has to throw, since the dereference after it needs a value to be there.
template <class T>
T created_or_raise(Result<T> r, const char* what) {
    if (!r) raise_core_error(what, r.error(), CoreErrorStyle::ValueError);
    return std::move(*r);
}

// A row given from Python: a sequence of ints, each in -128..127.
std::vector<int8_t> row_from_py(py::handle obj) {
    // Each item passes the int8_t range check, so 200 raises OverflowError rather than being
    // stored as -56.
    return arg_list(obj, "value", [](py::handle item, const char* arg) { return arg_signed<int8_t>(item, arg); });
}

py::list row_to_py(const std::vector<int8_t>& row) {
    py::list out(row.size());
    for (size_t i = 0; i < row.size(); ++i) {
        PyObject* v = PyLong_FromLong(row[i]);
        if (!v) throw py::error_already_set();
        // Takes over the reference to v, so v must not be released here. If a later item fails,
        // the list is destroyed with its remaining slots still null, which CPython allows.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), v);
    }
    return out;
}

// `bits` of output_line: bytes-like (each byte nonzero -> 1) or a sequence of ints (each nonzero
// -> 1). Read whole before the decoder is touched, since reading may run Python code.
std::vector<int8_t> output_bits(py::handle bits) {
    const char* const wrong = "bits must be bytes-like or a sequence of ints";
    std::vector<int8_t> out;
    // Tried first because bytes objects are sequences as well. The bytes b"\x00\x01\xff" give 0,
    // 1, 1. An object that offers no buffer goes on to the sequence path.
    if (std::optional<ByteBuffer> buf = ByteBuffer::acquire(bits)) {
        const std::vector<uint8_t> bytes = buf->copy();
        out.reserve(bytes.size());
        for (uint8_t b : bytes) out.push_back(b != 0 ? 1 : 0);
        return out;
    }
    PyObject* o = bits.ptr();
    // A str passes PySequence_Check, so it needs a refusal of its own; without it an empty str
    // would be taken for an empty row.
    if (PyUnicode_Check(o) || PyDict_Check(o) || PyAnySet_Check(o) || !PySequence_Check(o)) throw py::type_error(wrong);
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::error_already_set();
    // Only the reservation is capped; the loop still reads all n items and the vector grows as
    // needed.
    out.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));  // the length is the object's claim
    for (Py_ssize_t i = 0; i < n; ++i) {
        // PySequence_GetItem returns a new reference, which is stolen so that it is released on
        // each path out of the loop body. A sequence that shrinks meanwhile ends in its own
        // IndexError.
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
        if (!item) throw py::error_already_set();
        // bool is a subclass of int, so True and False are accepted, while 1.0 is refused.
        if (!PyLong_Check(item.ptr())) throw py::type_error(wrong);
        // Asks for truth instead of converting to a C integer, so the size of the int does not
        // matter: -1 and 2**100 both give 1. An int subclass can define its own __bool__, hence
        // the check for an error.
        const int nonzero = PyObject_IsTrue(item.ptr());
        if (nonzero < 0) throw py::error_already_set();
        out.push_back(nonzero ? 1 : 0);
    }
    return out;
}

void add_arcfour(py::module_& m) {
    py::class_<PyArcfour>(m, "Arcfour", "Arcfour(key)\n--\n\nThe RC4 stream cipher (encryption and decryption alike).",
                          py::is_final())
        .def(py::init([](py::handle key) {
                 BytesArg bytes = bytes_arg(key, "Arcfour");
                 Result<codec::Arcfour> state = codec::Arcfour::create(bytes.view());
                 if (!state) raise_core_error({}, state.error(), CoreErrorStyle::Payload);
                 // The mutex makes PyArcfour neither copyable nor movable, so the factory returns
                 // the owning pointer, where the CCITT classes can return a value.
                 return std::make_unique<PyArcfour>(std::move(*state));
             }),
             py::arg("key"), "__init__(self, key)\n--\n\n")
        .def("process", &arcfour_process, py::arg("data"),
             "process($self, data)\n--\n\nThe data XORed with the next bytes of the key stream.");
}

// feedbytes runs the whole decoding, while the underscored methods and properties reach the same
// `inner` one step at a time. A step therefore acts on the row and position that the last
// feedbytes or step left behind.
void add_ccitt_parser(py::module_& m) {
    py::class_<PyCCITTG4Parser> cls(m, "CCITTG4Parser",
                                    "CCITTG4Parser(width, bytealign=False)\n--\n\n"
                                    "CCITT Group 4 decoding state for rows of `width` pixels (1 white, 0 black).",
                                    py::is_final());
    cls.def(py::init([](py::handle width, py::handle bytealign) {
                // The arguments come in as plain handles and are converted here one by one, so
                // when both are bad it is the width that gets reported.
                const size_t w = arg_usize(width, "width");
                const bool align = arg_bool(bytealign, "bytealign");
                return PyCCITTG4Parser{created_or_raise(codec::CCITTG4Parser::create(w, align), "CCITTG4Parser")};
            }),
            py::arg("width"), py::arg("bytealign") = py::bool_(false),
            "__init__(self, width, bytealign=False)\n--\n\n")
        .def(
            "feedbytes",
            [](PyCCITTG4Parser& self, py::handle data) {
                BytesArg bytes = bytes_arg(data, "CCITTG4Parser.feedbytes");
                // The result is kept and examined only after the finished rows are taken, so rows
                // completed before an error are dropped too.
                Result<void> r = self.inner.feedbytes(bytes.view());
                // Finished rows are not exposed: dropping them keeps memory bounded over many calls.
                self.inner.take_completed_lines();
                if (!r) raise_core_error("CCITTG4Parser.feedbytes failed", r.error(), CoreErrorStyle::ValueError);
            },
            py::arg("data"), "feedbytes($self, data)\n--\n\nDecodes the bits of the data, most significant first.")
        .def("_do_pass", [](PyCCITTG4Parser& self) { self.inner.do_pass(); }, "_do_pass($self)\n--\n\n")
        .def(
            "_do_vertical",
            [](PyCCITTG4Parser& self, py::handle dx) { self.inner.do_vertical(arg_signed<int32_t>(dx, "dx")); },
            py::arg("dx"), "_do_vertical($self, dx)\n--\n\n")
        .def(
            "_do_horizontal",
            [](PyCCITTG4Parser& self, py::handle n1, py::handle n2) {
                // Two separate statements, because C++ does not fix the order in which call
                // arguments are evaluated; this way n1 is checked first.
                const size_t a = arg_usize(n1, "n1");
                const size_t b = arg_usize(n2, "n2");
                self.inner.do_horizontal(a, b);
            },
            py::arg("n1"), py::arg("n2"), "_do_horizontal($self, n1, n2)\n--\n\n")
        .def("_reset_line", [](PyCCITTG4Parser& self) { self.inner.reset_line(); }, "_reset_line($self)\n--\n\n")
        .def("_get_bits", [](const PyCCITTG4Parser& self) { return utf8_to_py(self.inner.get_bits()); },
             "_get_bits($self)\n--\n\nThe current row up to the current position, as 0/1 characters.")
        .def_property(
            "_color", [](const PyCCITTG4Parser& self) { return static_cast<int>(self.inner.color()); },
            [](PyCCITTG4Parser& self, py::handle v) { self.inner.set_color(arg_signed<int8_t>(v, "value")); },
            "The current colour: 1 white, 0 black.")
        .def_property(
            "_curpos", [](const PyCCITTG4Parser& self) { return self.inner.curpos(); },
            [](PyCCITTG4Parser& self, py::handle v) { self.inner.set_curpos(arg_i64(v, "value")); },
            "The current position in the row (-1 before the first pixel).")
        .def_property(
            "_curline", [](const PyCCITTG4Parser& self) { return row_to_py(self.inner.curline()); },
            [](PyCCITTG4Parser& self, py::handle v) {
                // Built completely before the parser is touched, so a bad item leaves the current
                // row as it was. The getter returns a fresh list: editing that list does not
                // change the parser, only assigning to the property does.
                const std::vector<int8_t> row = row_from_py(v);
                self.inner.set_curline(row);
            },
            "The current row, one int per pixel.");
    // The names must match the properties defined above; a further writable property belongs in
    // this list as well.
    forbid_property_deletion(cls, {"_color", "_curpos", "_curline"});
}

// Unlike the parser binding, finished rows are kept: feedbytes and output_line both append to the
// packed output inside `inner`, and close reads it through a const reference. Each close copies
// the whole output so far into a new bytes object.
void add_ccitt_decoder(py::module_& m) {
    py::class_<PyCCITTFaxDecoder>(m, "CCITTFaxDecoder",
                                  "CCITTFaxDecoder(width, bytealign=False, reversed=False)\n--\n\n"
                                  "CCITT Group 4 decoder that packs every finished row into bytes.",
                                  py::is_final())
        .def(py::init([](py::handle width, py::handle bytealign, py::handle reversed) {
                 const size_t w = arg_usize(width, "width");
                 const bool align = arg_bool(bytealign, "bytealign");
                 const bool rev = arg_bool(reversed, "reversed");
                 return PyCCITTFaxDecoder{
                     created_or_raise(codec::CCITTFaxDecoder::create(w, align, rev), "CCITTFaxDecoder")};
             }),
             py::arg("width"), py::arg("bytealign") = py::bool_(false), py::arg("reversed") = py::bool_(false),
             "__init__(self, width, bytealign=False, reversed=False)\n--\n\n")
        .def(
            "feedbytes",
            [](PyCCITTFaxDecoder& self, py::handle data) {
                BytesArg bytes = bytes_arg(data, "CCITTFaxDecoder.feedbytes");
                Result<void> r = self.inner.feedbytes(bytes.view());
                if (!r) raise_core_error("CCITTFaxDecoder.feedbytes failed", r.error(), CoreErrorStyle::ValueError);
            },
            py::arg("data"), "feedbytes($self, data)\n--\n\nDecodes the data and appends every finished row.")
        .def(
            "output_line",
            [](PyCCITTFaxDecoder& self, py::handle y, py::handle bits) {
                const size_t row = arg_usize(y, "y");
                const std::vector<int8_t> values = output_bits(bits);
                Result<void> r = self.inner.output_line(row, values);
                if (!r) raise_core_error("CCITTFaxDecoder.output_line failed", r.error(), CoreErrorStyle::ValueError);
            },
            py::arg("y"), py::arg("bits"), "output_line($self, y, bits)\n--\n\nPacks one row and appends it.")
        .def("close", [](const PyCCITTFaxDecoder& self) { return vector_to_bytes(self.inner.close()); },
             "close($self)\n--\n\nThe packed output so far.");
}

}  // namespace

void register_codec(py::module_& m) {
    add_arcfour(m);
    add_ccitt_parser(m);
    add_ccitt_decoder(m);
    m.def(
        "ascii85decode",
        [](py::handle data) {
            return run_decoder(data, "ascii85decode", "ascii85decode",
                               [](ByteView b) { return codec::ascii85decode(b); });
        },
        py::arg("data"), "ascii85decode(data)\n--\n\nDecodes ASCII85 data.");
    m.def(
        "asciihexdecode",
        [](py::handle data) {
            return run_decoder(data, "asciihexdecode", "asciihexdecode",
                               [](ByteView b) { return codec::asciihexdecode(b); });
        },
        py::arg("data"), "asciihexdecode(data)\n--\n\nDecodes ASCIIHex data.");
    m.def(
        "lzwdecode",
        [](py::handle data) {
            return run_decoder(data, "lzwdecode", "lzwdecode", [](ByteView b) { return codec::lzwdecode(b); });
        },
        py::arg("data"), "lzwdecode(data)\n--\n\nDecodes LZW data (early change 1).");
    m.def(
        "lzwdecode_with_earlychange",
        [](py::handle data, py::handle early_change) {
            // Converted while the GIL is held and captured by value below, since the decoding
            // lambda runs without the GIL and must not touch a Python object.
            const int32_t early = arg_signed<int32_t>(early_change, "early_change");
            // Both LZW functions report a decoding failure as "lzwdecode failed"; only the label
            // passed on for reading the argument differs.
            return run_decoder(data, "lzwdecode_with_earlychange", "lzwdecode",
                               [early](ByteView b) { return codec::lzwdecode_with_earlychange(b, early); });
        },
        py::arg("data"), py::arg("early_change") = py::int_(1),
        "lzwdecode_with_earlychange(data, early_change=1)\n--\n\nDecodes LZW data with the given early change.");
    m.def(
        "rldecode",
        [](py::handle data) {
            return run_decoder(data, "rldecode", "rldecode", [](ByteView b) { return codec::rldecode(b); });
        },
        py::arg("data"), "rldecode(data)\n--\n\nDecodes RunLength data.");
}

}  // namespace kestune::python
