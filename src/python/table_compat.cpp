/*
 * Turns a page's objects, given as lists of dicts, into the character and edge records that the
 * table engine reads. One generic loop walks each list and hands its dicts to an adder for that
 * kind of object. The adders share a set of interned keys and lookups that drop errors, so an item
 * without usable text, box or points is left out and a missing optional field gets a derived
 * value. Characters fill one vector; lines, rectangles and curves append to a shared edge vector
 * in that order.
 */
#include "python/table_compat.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/layout/table/edges.h"
#include "core/utils/utf8.h"
#include "python/casting.h"
#include "python/errors.h"

namespace kestune::python {

namespace table = layout::table;

namespace {

// The gap between 1.0 and the next double, about 2.2e-16, used below as an absolute tolerance.
// Near a coordinate of 100 neighbouring doubles lie about 1.4e-14 apart, so there only equal
// values pass the test.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// The keys read from the caller's dicts, made once.
struct Keys {
    // Plain handles own no reference, so destroying this struct at process exit touches no Python
    // object.
    py::handle text = interned_str("text");
    py::handle x0 = interned_str("x0");
    py::handle x1 = interned_str("x1");
    py::handle top = interned_str("top");
    py::handle bottom = interned_str("bottom");
    py::handle doctop = interned_str("doctop");
    py::handle width = interned_str("width");
    py::handle height = interned_str("height");
    py::handle size = interned_str("size");
    py::handle upright = interned_str("upright");
    py::handle pts = interned_str("pts");
    py::handle path = interned_str("path");
};

// The first call makes Python strings, so it needs the GIL.
const Keys& keys() {
    static const Keys k;
    return k;
}

// The float under `key`, or none for a missing key, a failing lookup or a value without a float
// conversion (the error dropped). The value is held while it converts.
std::optional<double> dict_f64(py::handle d, py::handle key) {
    py::object v = dict_item_quiet(d, key);
    if (!v) return std::nullopt;
    const double f = PyFloat_AsDouble(v.ptr());
    // -1.0 is both a valid coordinate and the error mark; only a pending exception tells them
    // apart, so a real -1.0 is kept.
    if (f == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return f;
}

// A tuple of exactly two numbers as a point.
std::optional<table::TPoint> point_of(PyObject* o) {
    // A named tuple of two numbers passes, as a tuple subclass; the list [1, 2] does not.
    if (!PyTuple_Check(o) || PyTuple_GET_SIZE(o) != 2) return std::nullopt;
    // The tuple is immutable, so its items live as long as it does.
    const double x = PyFloat_AsDouble(PyTuple_GET_ITEM(o, 0));
    if (x == -1.0 && PyErr_Occurred()) {
        // Cleared at once: the caller goes on to other Python calls, which must not start with an
        // error pending.
        PyErr_Clear();
        return std::nullopt;
    }
    const double y = PyFloat_AsDouble(PyTuple_GET_ITEM(o, 1));
    if (y == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return table::TPoint{x, y};
}

// The length of a sequence, or none (the error dropped).
std::optional<Py_ssize_t> length_of(py::handle seq) {
    const Py_ssize_t n = PySequence_Size(seq.ptr());
    if (n < 0) {
        PyErr_Clear();
        return std::nullopt;
    }
    return n;
}

// Calls `f` with each dict item of the list argument `seq`, each held while `f` runs.
template <class F>
void for_each_dict(py::handle seq, const char* kind, F&& f) {
    if (!is_abc_sequence(seq)) raise_value_error(std::string(kind) + " objects must be a list/tuple");
    // A sequence whose length cannot be read counts as empty. The length is read once: items
    // appended during the walk are not visited, and a list that shrinks makes the fetch below fail
    // and raise.
    const Py_ssize_t n = length_of(seq).value_or(0);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(seq.ptr(), i));
        if (!item) throw py::error_already_set();
        if (PyDict_Check(item.ptr())) f(item);
    }
}

// The text of a character dict: a str as it is, bytes as UTF-8 with invalid sequences replaced.
std::optional<std::string> char_text(py::handle d) {
    py::object v = dict_item_quiet(d, keys().text);
    if (!v) return std::nullopt;
    if (PyUnicode_Check(v.ptr())) return try_text(v);  // none for lone surrogates
    if (PyBytes_Check(v.ptr())) {
        const auto* data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(v.ptr()));
        // The view points into the bytes object, which `v` keeps alive during the conversion.
        return utils::utf8_lossy(ByteView(data, static_cast<size_t>(PyBytes_GET_SIZE(v.ptr()))));
    }
    return std::nullopt;
}

// Nothing puts the sides in order, so users of the box take absolute differences for width and
// height.
struct Box {
    double x0, x1, top, bottom;
};

// A box needs its four sides; the first one missing ends the lookups. NaN is a float and passes.
std::optional<Box> box_of(py::handle d) {
    const Keys& k = keys();
    const std::optional<double> x0 = dict_f64(d, k.x0);
    if (!x0) return std::nullopt;
    const std::optional<double> x1 = dict_f64(d, k.x1);
    if (!x1) return std::nullopt;
    const std::optional<double> top = dict_f64(d, k.top);
    if (!top) return std::nullopt;
    const std::optional<double> bottom = dict_f64(d, k.bottom);
    if (!bottom) return std::nullopt;
    return Box{*x0, *x1, *top, *bottom};
}

// Text and box are required and tested before anything is written to `out`; the other fields have
// fallbacks.
void add_char(py::handle d, double initial_doctop, arena::PageArena& arena, std::vector<table::CharObj>& out) {
    const Keys& k = keys();
    const std::optional<std::string> text = char_text(d);
    if (!text) return;
    const std::optional<Box> b = box_of(d);
    if (!b) return;
    table::CharObj c;
    c.x0 = b->x0;
    c.x1 = b->x1;
    c.top = b->top;
    c.bottom = b->bottom;
    // With an initial doctop of 800, a character at top 50 without its own value gets 850.
    c.doctop = dict_f64(d, k.doctop).value_or(initial_doctop + b->top);
    // A given width wins even when it disagrees with the box. Without one, x0 30 and x1 10 give
    // 20.
    c.width = dict_f64(d, k.width).value_or(std::fabs(b->x1 - b->x0));
    c.height = dict_f64(d, k.height).value_or(std::fabs(b->bottom - b->top));
    c.size = dict_f64(d, k.size).value_or(0.0);
    py::object upright = dict_item_quiet(d, k.upright);
    // Only a real bool is believed: False gives false, while 0, None or a missing key gives true.
    c.upright = upright && PyBool_Check(upright.ptr()) ? upright.ptr() == Py_True : true;
    c.text = arena.intern(*text);
    out.push_back(c);
}

// Equal top and bottom make a horizontal edge; 100 and 100.5 make a vertical one.
void add_line(py::handle d, std::vector<table::EdgeObj>& out) {
    const Keys& k = keys();
    const std::optional<Box> b = box_of(d);
    if (!b) return;
    table::EdgeObj e;
    e.object_type = table::edge_type::kLine;
    e.x0 = b->x0;
    e.x1 = b->x1;
    e.top = b->top;
    e.bottom = b->bottom;
    e.width = dict_f64(d, k.width).value_or(std::fabs(b->x1 - b->x0));
    e.height = dict_f64(d, k.height).value_or(std::fabs(b->bottom - b->top));
    // A sloping line counts as vertical, as does one whose ends are not numbers.
    e.orientation = std::fabs(b->top - b->bottom) < kEpsilon ? table::Orientation::Horizontal
                                                             : table::Orientation::Vertical;
    out.push_back(e);
}

// A box of x0 10, x1 30, top 5, bottom 15 gives two horizontal edges of width 20 at 5 and 15, then
// two vertical ones of height 10 at 10 and 30. The dict's own width and height are not read.
void add_rect(py::handle d, std::vector<table::EdgeObj>& out) {
    const std::optional<Box> b = box_of(d);
    if (!b) return;
    const double w = std::fabs(b->x1 - b->x0);
    const double h = std::fabs(b->bottom - b->top);
    const auto t = table::edge_type::kRectEdge;
    // The values go in by position, so these four lines depend on the order of the fields in
    // EdgeObj.
    out.push_back(table::EdgeObj{b->x0, b->x1, b->top, b->top, w, 0.0, table::Orientation::Horizontal, t});
    out.push_back(table::EdgeObj{b->x0, b->x1, b->bottom, b->bottom, w, 0.0, table::Orientation::Horizontal, t});
    out.push_back(table::EdgeObj{b->x0, b->x0, b->top, b->bottom, 0.0, h, table::Orientation::Vertical, t});
    out.push_back(table::EdgeObj{b->x1, b->x1, b->top, b->bottom, 0.0, h, table::Orientation::Vertical, t});
}

// `points` is scratch space shared by the curves; it is cleared first so that a curve without
// points cannot pick up those of the curve before.
void add_curve(py::handle d, std::vector<table::TPoint>& points, std::vector<table::EdgeObj>& out) {
    const Keys& k = keys();
    points.clear();
    if (py::object pts = dict_item_quiet(d, k.pts)) points = points_from_obj(pts);
    // One point makes no segment, so "path" is tried next. It replaces what "pts" gave: the two
    // are not joined.
    if (points.size() < 2) {
        points.clear();
        if (py::object path = dict_item_quiet(d, k.path)) points = points_from_obj(path);
        if (points.size() < 2) return;
    }
    table::curve_to_edges(points, table::edge_type::kCurveEdge, out);
}

}  // namespace

std::vector<table::TPoint> points_from_obj(py::handle value) {
    std::vector<table::TPoint> out;
    if (PyUnicode_Check(value.ptr()) || !is_abc_sequence(value)) return out;
    const std::optional<Py_ssize_t> n = length_of(value);
    if (!n) return out;
    // The length is only what the object reports, so the reservation is capped; the vector still
    // grows past the cap when needed.
    out.reserve(std::min(static_cast<size_t>(*n), kMaxArgReserve));
    // Plain points and path elements mix freely: every element adds what it holds, so a sequence
    // of points alone gives those points in order.
    for (Py_ssize_t i = 0; i < *n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
        if (!item) {
            PyErr_Clear();
            continue;
        }
        // Tested before the nested walk, since a point is itself a sequence. ("l", (1, 2)) also
        // has two items, but "l" is not a number, so it goes on to the walk.
        if (const std::optional<table::TPoint> p = point_of(item.ptr())) {
            out.push_back(*p);
            continue;
        }
        if (!is_abc_sequence(item)) continue;
        const std::optional<Py_ssize_t> m = length_of(item);
        // ("c", (1, 2), (3, 4), (5, 6)) adds three points and skips the "c". The search goes one
        // level down and no deeper.
        for (Py_ssize_t j = 0; m && j < *m; ++j) {
            py::object member = py::reinterpret_steal<py::object>(PySequence_GetItem(item.ptr(), j));
            if (!member) {
                PyErr_Clear();
                continue;
            }
            if (const std::optional<table::TPoint> p = point_of(member.ptr())) out.push_back(*p);
        }
    }
    return out;
}

// When a later argument raises, the records built so far are dropped with `out`; texts already
// interned stay in the arena.
table::TableObjects compat_lists_to_chars_edges(py::handle chars, py::handle lines, py::handle rects,
                                                py::handle curves, const table::PageGeometry& geometry,
                                                arena::PageArena& arena) {
    table::TableObjects out;
    for_each_dict(chars, "char", [&](py::handle d) { add_char(d, geometry.initial_doctop, arena, out.chars); });
    for_each_dict(lines, "line", [&](py::handle d) { add_line(d, out.edges); });
    for_each_dict(rects, "rect", [&](py::handle d) { add_rect(d, out.edges); });
    std::vector<table::TPoint> points;
    for_each_dict(curves, "curve", [&](py::handle d) { add_curve(d, points, out.edges); });
    return out;
}

}  // namespace kestune::python
