/*
 * Exposes the core's number casts, matrix, numbering and text helpers, and a spatial index class
 * to Python. The casts turn their arguments into PDFObjects first and answer None when that step
 * or the core cast fails, while the other functions convert strictly and raise. The index stores
 * each Python object with the box read from it when it was added. Its queries copy strong
 * references out of the index before a list or iterator is built. The casts and the remaining
 * helpers are registered by two separate functions.
 */
#include "python/utils.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <expected>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/codec/aes.h"
#include "core/layout/bidi.h"
#include "core/utils/casting.h"
#include "core/utils/limits.h"
#include "core/utils/matrix.h"
#include "core/utils/text.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/errors.h"
#include "python/gc.h"

namespace kestune::python {

// --- safe casts ---

namespace {

// Nesting deeper than kMaxSafeCastDepth is not followed (the value is not representable); a
// self-containing list ends there instead of exhausting the stack.
using utils::limits::kMaxSafeCastDepth;

// Tries the types from the narrowest to the widest, so the order of the tests is part of the
// result. A failure at any level makes the whole value unrepresentable: a list with one bad
// element gives none, not a shorter list.
std::optional<PDFObject> to_pdf(PyObject* o, int depth) {
    if (o == Py_None) return PDFObject();
    // Before the integer test, because Python's bool is a subclass of int and True would otherwise
    // become 1.
    if (PyBool_Check(o)) return PDFObject(o == Py_True);
    // Before the float test, so 3 stays an integer; a value that gives no int64 is tried as a
    // double next.
    if (auto i = try_i64(o)) return PDFObject(*i);
    if (auto d = try_f64(o)) return PDFObject(*d);
    // Bytes and str are sequences too, so they are taken before the sequence branch. The explicit
    // length keeps zero bytes inside the data.
    if (PyBytes_Check(o)) {
        return PDFObject::string(std::string(PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o))));
    }
    if (PyUnicode_Check(o)) {
        std::optional<std::string> text = try_text(o);  // none for lone surrogates
        if (!text) return std::nullopt;
        return PDFObject::string(std::move(*text));
    }
    // Placed after the scalar tests: at the limit a number or a string is still converted, and
    // only a container is refused.
    if (depth >= kMaxSafeCastDepth) return std::nullopt;
    if (PyDict_Check(o)) {
        // A snapshot of the items: converting a value may run Python code that changes the dict.
        py::object items = py::reinterpret_steal<py::object>(PyDict_Items(o));
        if (!items) {
            PyErr_Clear();
            return std::nullopt;
        }
        PDFDict d;
        const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
        for (Py_ssize_t i = 0; i < n; ++i) {
            // The pair, its key and its value are borrowed; `items` keeps them alive while nested
            // conversions run.
            PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            // A key that gives no text refuses the whole dict, not just its entry.
            std::optional<std::string> k = try_text(key);
            if (!k) return std::nullopt;
            std::optional<PDFObject> v = to_pdf(PyTuple_GET_ITEM(pair, 1), depth + 1);
            if (!v) return std::nullopt;
            d.set(Name(std::move(*k)), std::move(*v));
        }
        return PDFObject(std::move(d));
    }
    // The first test accepts classes that merely define item access, the second those that count
    // as a Sequence by the abstract class.
    if (PySequence_Check(o) || is_abc_sequence(o)) {
        const Py_ssize_t n = PySequence_Size(o);
        if (n < 0) {
            PyErr_Clear();
            return std::nullopt;
        }
        PDFArray a;
        // Capped because an object may report a length far beyond what it holds.
        a.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Converting an element may run Python code that shrinks the sequence. The fetch then
            // fails and the value is refused; the new reference keeps the current element alive
            // meanwhile.
            py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
            if (!item) {
                PyErr_Clear();
                return std::nullopt;
            }
            std::optional<PDFObject> v = to_pdf(item.ptr(), depth + 1);
            if (!v) return std::nullopt;
            a.push_back(std::move(*v));
        }
        return PDFObject(std::move(a));
    }
    return std::nullopt;
}

// Each argument converted in order; none as soon as one cannot be.
template <size_t N>
std::optional<std::array<PDFObject, N>> all_to_pdf(const std::array<py::handle, N>& args) {
    std::array<PDFObject, N> out;
    for (size_t i = 0; i < N; ++i) {
        std::optional<PDFObject> v = obj_to_pdf(args[i]);
        if (!v) return std::nullopt;
        out[i] = std::move(*v);
    }
    return out;
}

// The result is complete or None, never a tuple with gaps.
template <size_t N>
py::object floats_or_none(const std::optional<std::array<double, N>>& v) {
    if (!v) return py::none();
    py::tuple out(N);
    for (size_t i = 0; i < N; ++i) out[i] = py::float_((*v)[i]);
    return out;
}

// None can come from either step: a value with no PDFObject form, or one the core does not accept
// as an integer.
py::object safe_int_py(py::handle obj) {
    std::optional<PDFObject> o = obj_to_pdf(obj);
    if (!o) return py::none();
    std::optional<int64_t> v = utils::safe_int(*o);
    return v ? py::object(py::int_(*v)) : py::none();
}

// A str or bytes argument arrives at the core cast as a PDF string, which is how numeric text gets
// there.
py::object safe_float_py(py::handle obj) {
    std::optional<PDFObject> o = obj_to_pdf(obj);
    if (!o) return py::none();
    std::optional<double> v = utils::safe_float(*o);
    return v ? py::object(py::float_(*v)) : py::none();
}

// The count is spelled out because it cannot be deduced from a braced list. A None argument
// becomes a null PDFObject, so it passes the conversion and the core cast decides on it.
py::object safe_rgb_py(py::handle r, py::handle g, py::handle b) {
    auto o = all_to_pdf<3>({r, g, b});
    if (!o) return py::none();
    return floats_or_none<3>(utils::safe_rgb((*o)[0], (*o)[1], (*o)[2]));
}

py::object safe_cmyk_py(py::handle c, py::handle m, py::handle y, py::handle k) {
    auto o = all_to_pdf<4>({c, m, y, k});
    if (!o) return py::none();
    return floats_or_none<4>(utils::safe_cmyk((*o)[0], (*o)[1], (*o)[2], (*o)[3]));
}

py::object safe_rect_py(py::handle a, py::handle b, py::handle c, py::handle d) {
    auto o = all_to_pdf<4>({a, b, c, d});
    if (!o) return py::none();
    return floats_or_none<4>(utils::safe_rect((*o)[0], (*o)[1], (*o)[2], (*o)[3]));
}

py::object safe_matrix_py(py::handle a, py::handle b, py::handle c, py::handle d, py::handle e, py::handle f) {
    auto o = all_to_pdf<6>({a, b, c, d, e, f});
    if (!o) return py::none();
    return floats_or_none<6>(utils::safe_matrix((*o)[0], (*o)[1], (*o)[2], (*o)[3], (*o)[4], (*o)[5]));
}

// Takes one sequence where safe_rect takes four arguments. The sequence is converted as a whole
// before the core looks at its numbers, so a long one is walked to its end.
py::object safe_rect_list_py(py::handle obj) {
    std::optional<PDFObject> o = obj_to_pdf(obj);
    if (!o) return py::none();
    return floats_or_none<4>(utils::safe_rect_list(*o));
}

}  // namespace

// Starts the recursion at depth 0. Running out of memory or exceeding a container's maximum size
// counts as "not representable"; other exceptions pass through to the caller.
std::optional<PDFObject> obj_to_pdf(py::handle obj) {
    try {
        return to_pdf(obj.ptr(), 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// The wrappers take plain handles, so pybind11 rejects no argument by type and values of any kind
// reach the conversion, which answers None instead of raising TypeError.
void register_safe_casts(py::module_& m) {
    m.def("safe_int", &safe_int_py, py::arg("obj"),
          "safe_int(obj)\n--\n\nThe value of an integer as an int; None for any other value.");
    m.def("safe_float", &safe_float_py, py::arg("obj"),
          "safe_float(obj)\n--\n\nA number or numeric text as a float; None when it is neither.");
    m.def("safe_matrix", &safe_matrix_py, py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"), py::arg("e"),
          py::arg("f"),
          "safe_matrix(a, b, c, d, e, f)\n--\n\nSix numbers as a tuple of floats; None when one is not a number.");
    m.def("safe_rgb", &safe_rgb_py, py::arg("r"), py::arg("g"), py::arg("b"),
          "safe_rgb(r, g, b)\n--\n\nThree numbers as a tuple of floats; None when one is not a number.");
    m.def("safe_cmyk", &safe_cmyk_py, py::arg("c"), py::arg("m"), py::arg("y"), py::arg("k"),
          "safe_cmyk(c, m, y, k)\n--\n\nFour numbers as a tuple of floats; None when one is not a number.");
    m.def("safe_rect", &safe_rect_py, py::arg("a"), py::arg("b"), py::arg("c"), py::arg("d"),
          "safe_rect(a, b, c, d)\n--\n\nFour numbers as a tuple of floats; None when one is not a number.");
    m.def("safe_rect_list", &safe_rect_list_py, py::arg("obj"),
          "safe_rect_list(obj)\n--\n\nThe first four numbers of a sequence as a tuple of floats; None when the "
          "sequence is shorter or one of them is not a number.");
}

// --- geometry and text helpers ---

namespace {

// `n` must not exceed the number of doubles at `v`; the callers pass the size of the array itself.
py::tuple doubles_to_py(const double* v, size_t n) {
    py::tuple out(n);
    for (size_t i = 0; i < n; ++i) out[i] = py::float_(v[i]);
    return out;
}

// m1 is converted first, so when both arguments are bad the error names m1. The order also matters
// to the product, as matrix multiplication does not commute.
py::tuple mult_matrix_py(py::handle m1, py::handle m0) {
    const utils::Matrix a = arg_f64_tuple<6>(m1, "m1");
    const utils::Matrix b = arg_f64_tuple<6>(m0, "m0");
    const utils::Matrix r = utils::mult_matrix(a, b);
    return doubles_to_py(r.data(), r.size());
}

py::tuple translate_matrix_py(py::handle m, py::handle v) {
    const utils::Matrix mat = arg_f64_tuple<6>(m, "m");
    const utils::Point pt = arg_f64_tuple<2>(v, "v");
    const utils::Matrix r = utils::translate_matrix(mat, pt);
    return doubles_to_py(r.data(), r.size());
}

py::tuple apply_matrix_pt_py(py::handle m, py::handle v) {
    const utils::Matrix mat = arg_f64_tuple<6>(m, "m");
    const utils::Point pt = arg_f64_tuple<2>(v, "v");
    const utils::Point r = utils::apply_matrix_pt(mat, pt);
    return doubles_to_py(r.data(), r.size());
}

py::tuple apply_matrix_rect_py(py::handle m, py::handle rect) {
    const utils::Matrix mat = arg_f64_tuple<6>(m, "m");
    const utils::Rect box = arg_f64_tuple<4>(rect, "rect");
    const utils::Rect r = utils::apply_matrix_rect(mat, box);
    return doubles_to_py(r.data(), r.size());
}

// The core reports a number it cannot write as a message, which becomes the text of the
// ValueError. For instance, 4000 lies outside the range of the roman numerals.
py::str numbering_or_raise(std::expected<std::string, const char*> r) {
    if (!r) raise_value_error(r.error());
    return utf8_to_py(*r);
}

py::str format_int_alpha_py(py::handle value) {
    return numbering_or_raise(utils::format_int_alpha(arg_u32(value, "value")));
}

py::str format_int_roman_py(py::handle value) {
    return numbering_or_raise(utils::format_int_roman(arg_u32(value, "value")));
}

py::str shorten_str_py(py::handle s, py::handle size) {
    const std::string text = arg_str(s, "s");
    const size_t n = arg_usize(size, "size");
    return utf8_to_py(utils::shorten_str(text, n));
}

// Accepts objects that offer the buffer protocol, not only bytes, and returns a new bytes object;
// the input is not changed.
py::bytes unpad_aes_py(py::handle data) {
    std::optional<ByteBuffer> buf = ByteBuffer::acquire(data);
    if (!buf) throw py::type_error("expected bytes-like object");
    // The view is used in place, and `buf` holds the buffer until the result has been built.
    if (buf->c_contiguous()) return bytes_to_py(codec::unpad_aes(buf->bytes()));
    // A strided view has gaps in memory, so its bytes are gathered first:
    // memoryview(b"abcdef")[::2] is read as "ace".
    const std::vector<uint8_t> copy = buf->copy();
    return bytes_to_py(codec::unpad_aes(ByteView(copy.data(), copy.size())));
}

py::str reorder_text_for_output_py(py::handle text) {
    const std::string s = arg_str(text, "text");
    return utf8_to_py(layout::reorder_text_for_output(s));
}

// --- Plane ---

// The entry for `obj`: its `bbox` when that is a tuple of four numbers, else its x0, y0, x1 and
// y1 attributes (whose lookup and conversion errors propagate).
PyPlaneItem plane_item_from_py(py::handle obj) {
    // The entry owns a reference to the object, so the object lives at least as long as its entry.
    PyPlaneItem item{py::reinterpret_borrow<py::object>(obj), {}};
    if (PyObject* attr = PyObject_GetAttrString(obj.ptr(), "bbox")) {
        py::object box = py::reinterpret_steal<py::object>(attr);
        // The type and size must match exactly enough for direct item access: a list of four
        // numbers is not taken and leads to the attributes below.
        if (PyTuple_Check(attr) && PyTuple_GET_SIZE(attr) == 4) {
            std::array<double, 4> v{};
            bool ok = true;
            for (Py_ssize_t i = 0; i < 4 && ok; ++i) {
                v[static_cast<size_t>(i)] = PyFloat_AsDouble(PyTuple_GET_ITEM(attr, i));
                // A bad number in `bbox` is not an error yet. (0, 0, 10, "a") stops at the fourth
                // item, and the four attributes are tried instead.
                if (v[static_cast<size_t>(i)] == -1.0 && PyErr_Occurred()) {
                    PyErr_Clear();
                    ok = false;
                }
            }
            if (ok) {
                item.bbox = utils::BBox{v[0], v[1], v[2], v[3]};
                return item;
            }
        }
    } else {
        // Whatever error the lookup of `bbox` raised is dropped, since the attributes may still
        // supply the box.
        PyErr_Clear();
    }
    // The two arrays run in parallel: fields[i] receives the attribute called names[i].
    double* fields[4] = {&item.bbox.x0, &item.bbox.y0, &item.bbox.x1, &item.bbox.y1};
    const char* names[4] = {"x0", "y0", "x1", "y1"};
    for (size_t i = 0; i < 4; ++i) {
        py::object v = py::reinterpret_steal<py::object>(PyObject_GetAttrString(obj.ptr(), names[i]));
        if (!v) throw py::error_already_set();
        const double d = PyFloat_AsDouble(v.ptr());
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        *fields[i] = d;
    }
    return item;
}

utils::BBox bbox_arg(py::handle obj, const char* arg) {
    const std::array<double, 4> v = arg_f64_tuple<4>(obj, arg);
    return utils::BBox{v[0], v[1], v[2], v[3]};
}

// The objects of the live entries strictly overlapping `q`, in index order. They are taken out
// before any Python object is made, so code run by the collector cannot change the plane under us.
std::vector<py::object> plane_hits(const PyPlane& self, const utils::BBox& q) {
    // The pointers lead into the index and hold only while it is unchanged. Copying the objects
    // below just raises reference counts, which runs no Python code.
    std::vector<const PyPlaneItem*> hits = self.inner.find(q);
    std::vector<py::object> out;
    out.reserve(hits.size());
    for (const PyPlaneItem* h : hits) out.push_back(h->obj);
    return out;
}

py::list objects_to_list(std::vector<py::object> objs) {
    py::list out(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) {
        // PyList_SET_ITEM takes over the reference, so release() gives it up; keeping it in the
        // vector as well would drop it twice.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), objs[i].release().ptr());
    }
    return out;
}

PyPlane new_plane(py::handle bbox, py::handle gridsize) {
    const utils::BBox box = bbox_arg(bbox, "bbox");
    (void)arg_i32(gridsize, "gridsize");  // accepted for compatibility; the index needs no grid
    // The box does not limit what may be added; it is the query that `len` and iteration use.
    return PyPlane{utils::Plane<PyPlaneItem>(), box};
}

// The box is read before the index is touched, so an object whose lookup raises leaves the plane
// unchanged, and Python code run by the lookup finds it in a consistent state.
void plane_add(PyPlane& self, py::handle obj) { self.inner.add(plane_item_from_py(obj)); }

void plane_extend(PyPlane& self, py::handle objs) {
    // An error of the test is reported as unraisable and the object counts as no sequence.
    if (!is_abc_sequence(objs, OnCheckError::Unraisable)) {
        raise_argument_error("objs", conversion_reason(objs, "Sequence"));
    }
    const Py_ssize_t n = PySequence_Size(objs.ptr());
    if (n < 0) throw py::error_already_set();
    // Entries are gathered here and added in one step at the end, so an error at the third object
    // also keeps the first two out.
    std::vector<PyPlaneItem> items;
    items.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(objs.ptr(), i));
        if (!item) throw py::error_already_set();
        items.push_back(plane_item_from_py(item));
    }
    self.inner.extend(std::move(items));
}

bool plane_remove(PyPlane& self, py::handle obj) {
    // The box is left at its default because the search goes by the object; its attributes are not
    // read, so a missing box raises nothing here.
    return self.inner.remove(PyPlaneItem{py::reinterpret_borrow<py::object>(obj), {}});
}

py::list plane_find(const PyPlane& self, py::handle bbox) {
    const utils::BBox q = bbox_arg(bbox, "bbox");
    return objects_to_list(plane_hits(self, q));
}

// Counts the entries that overlap the plane's own box, not those added. In a plane of (0, 0, 100,
// 100) an object at (200, 200, 210, 210) is not counted, though a query around it finds it. Each
// call runs a query.
size_t plane_len(const PyPlane& self) { return self.inner.find(self.bbox).size(); }

// The iterator gets its own copy of the hits, so adding or removing objects during a loop does not
// change what it yields.
PyPlaneIter plane_iter(const PyPlane& self) { return PyPlaneIter{plane_hits(self, self.bbox), 0}; }

// Fills a type slot that the interpreter calls directly, without pybind11's wrapper, so no C++
// exception may leave it: each is turned into a pending Python error.
PyObject* plane_iter_next(PyObject* self) {
    try {
        PyPlaneIter& it = py::handle(self).cast<PyPlaneIter&>();
        // Null with no error set is how the slot reports the end of the iteration.
        if (it.index >= it.items.size()) return nullptr;
        // The caller receives a new reference while the vector keeps its own, so an object already
        // yielded stays alive until the iterator goes.
        return it.items[it.index++].inc_ref().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    // Reached only from the handlers above, so here null goes with a pending error and means
    // failure, not the end.
    return nullptr;
}

void add_plane_class(py::module_& m) {
    // Entries hold references to arbitrary Python objects, which may refer back to the plane; the
    // type is therefore set up for the garbage collector, which can then find such cycles.
    py::class_<PyPlane>(m, "Plane",
                        "Plane(bbox, gridsize=50)\n--\n\n"
                        "Spatial index of objects with boxes: finds the objects overlapping a box.",
                        py::is_final(), gc_type_setup<PyPlane>())
        .def(py::init(&new_plane), py::arg("bbox"), py::arg("gridsize") = py::int_(50),
             "__init__(self, bbox, gridsize=50)\n--\n\n")
        .def("add", &plane_add, py::arg("obj"), "add($self, obj)\n--\n\nAdd an object with a box.")
        .def("extend", &plane_extend, py::arg("objs"),
             "extend($self, objs)\n--\n\nAdd every object of a sequence (nothing is added when one has no box).")
        .def("remove", &plane_remove, py::arg("obj"),
             "remove($self, obj)\n--\n\nRemove the first entry of this very object; False when there is none.")
        .def("find", &plane_find, py::arg("bbox"),
             "find($self, bbox)\n--\n\nThe objects whose boxes overlap the box (touching edges do not count).")
        .def("__len__", &plane_len)
        .def("__iter__", &plane_iter);

    // The iterator class is made but not added to the module; one reference is kept for good.
    py::class_<PyPlaneIter> iter(m, "PyPlaneIter", "Iterator over the objects of a Plane", py::is_final(),
                                 py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                                     // The iterator holds object references too, so it gets the
                                     // same collector support before its own slots are set.
                                     enable_gc<PyPlaneIter>(heap_type);
                                     // Returning itself from iter() lets the iterator be used
                                     // directly in a for loop.
                                     heap_type->ht_type.tp_iter = PyObject_SelfIter;
                                     heap_type->ht_type.tp_iternext = &plane_iter_next;
                                 }));
    iter.inc_ref();
    py::delattr(m, "PyPlaneIter");
}

}  // namespace

// The helpers are bound with plain handles and convert their arguments themselves, so a conversion
// error can name the argument. A new helper should pass its Python argument name to the converter
// in the same way.
void register_utils(py::module_& m) {
    add_plane_class(m);
    m.def("mult_matrix", &mult_matrix_py, py::arg("m1"), py::arg("m0"),
          "mult_matrix(m1, m0)\n--\n\nThe matrix that applies m1 and then m0.");
    m.def("translate_matrix", &translate_matrix_py, py::arg("m"), py::arg("v"),
          "translate_matrix(m, v)\n--\n\nThe matrix m with its origin moved to the image of the point v.");
    m.def("apply_matrix_pt", &apply_matrix_pt_py, py::arg("m"), py::arg("v"),
          "apply_matrix_pt(m, v)\n--\n\nThe point v mapped by the matrix m.");
    m.def("apply_matrix_rect", &apply_matrix_rect_py, py::arg("m"), py::arg("rect"),
          "apply_matrix_rect(m, rect)\n--\n\nThe bounding box of the rectangle's corners mapped by the matrix m.");
    m.def("format_int_alpha", &format_int_alpha_py, py::arg("value"),
          "format_int_alpha(value)\n--\n\nLower-case letter numbering: 1 is a, 27 is aa.");
    m.def("format_int_roman", &format_int_roman_py, py::arg("value"),
          "format_int_roman(value)\n--\n\nLower-case roman numeral of 1 to 3999.");
    m.def("shorten_str", &shorten_str_py, py::arg("s"), py::arg("size"),
          "shorten_str(s, size)\n--\n\nThe text cut to about size characters around \" ... \".");
    m.def("reorder_text_for_output", &reorder_text_for_output_py, py::arg("text"),
          "reorder_text_for_output(text)\n--\n\nEach line of the text in visual order for display.");
    m.def("unpad_aes", &unpad_aes_py, py::arg("data"),
          "unpad_aes(data)\n--\n\nThe data without valid PKCS#7 padding; unchanged when the padding is not valid.");
}

}  // namespace kestune::python
