#include "python/layout.h"

#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/utils/float_format.h"
#include "core/utils/text.h"
#include "python/casting.h"
#include "python/convert.h"
#include "python/properties.h"

namespace kestune::python {

using layout::Rect;

// ---- records ----

namespace {

template <class T>
Rec<T> alias(const std::shared_ptr<const void>& owner, const T& item) {
    return Rec<T>(owner, &item);
}

struct RecordOf {
    const std::shared_ptr<const void>& owner;

    PyLTItem operator()(const layout::LTChar& c) const { return alias(owner, c); }
    PyLTItem operator()(const layout::LTAnno& a) const { return alias(owner, a); }
    PyLTItem operator()(const layout::LTCurve& c) const { return alias(owner, c); }
    PyLTItem operator()(const layout::LTLine& l) const { return alias(owner, l); }
    PyLTItem operator()(const layout::LTRect& r) const { return alias(owner, r); }
    PyLTItem operator()(const layout::LTImage& i) const { return alias(owner, i); }
    PyLTItem operator()(const layout::TextLineType& l) const {
        return std::visit([this](const auto& line) -> PyLTItem { return alias(owner, line); }, l);
    }
    PyLTItem operator()(const layout::TextBoxType& b) const {
        return std::visit([this](const auto& box) -> PyLTItem { return alias(owner, box); }, b);
    }
    PyLTItem operator()(const Box<layout::LTFigure>& f) const { return alias(owner, *f); }
    PyLTItem operator()(const Box<layout::LTPage>& p) const { return alias(owner, *p); }
};

std::vector<PyLTItem> container_records(const std::shared_ptr<const void>& owner,
                                        const layout::LTLayoutContainer& container) {
    std::vector<PyLTItem> out;
    out.reserve(container.items.size());
    for (const layout::LTItem& item : container.items) out.push_back(ltitem_to_py(owner, item));
    return out;
}

// The direct children of a container record, each a record aliasing the same tree.
template <class Line>
std::vector<PyLTItem> line_children(const Rec<Line>& line) {
    std::vector<PyLTItem> out;
    out.reserve(line->elements.size());
    for (const layout::TextLineElement& e : line->elements) {
        if (const auto* c = std::get_if<layout::LTChar>(&e)) {
            out.push_back(alias(line, *c));
        } else {
            out.push_back(alias(line, std::get<layout::LTAnno>(e)));
        }
    }
    return out;
}
std::vector<PyLTItem> children(const Rec<layout::LTTextLineHorizontal>& l) { return line_children(l); }
std::vector<PyLTItem> children(const Rec<layout::LTTextLineVertical>& l) { return line_children(l); }
template <class BoxT>
std::vector<PyLTItem> box_children(const Rec<BoxT>& box) {
    std::vector<PyLTItem> out;
    out.reserve(box->lines.size());
    for (const auto& line : box->lines) out.push_back(alias(box, line));
    return out;
}
std::vector<PyLTItem> children(const Rec<layout::LTTextBoxHorizontal>& b) { return box_children(b); }
std::vector<PyLTItem> children(const Rec<layout::LTTextBoxVertical>& b) { return box_children(b); }
std::vector<PyLTItem> children(const Rec<layout::LTFigure>& f) { return container_records(f, f->container); }

template <class T>
size_t child_count(const T& c) {
    if constexpr (requires { c.elements; }) {
        return c.elements.size();
    } else if constexpr (requires { c.lines; }) {
        return c.lines.size();
    } else {
        return c.container.items.size();
    }
}

// ---- boxes ----

Rect box_of(const layout::LTChar& c) { return c.bbox(); }
Rect box_of(const layout::LTCurve& c) { return c.component.bbox(); }
Rect box_of(const layout::CurveShape& s) { return s.curve.component.bbox(); }
Rect box_of(const layout::LTImage& i) { return i.component.bbox(); }
Rect box_of(const layout::LTFigure& f) { return f.container.component.bbox(); }
template <class T>
    requires requires(const T& t) { t.component.bbox(); }
Rect box_of(const T& t) {
    return t.component.bbox();
}

const layout::LTCurve& curve_of(const layout::LTCurve& c) { return c; }
const layout::LTCurve& curve_of(const layout::CurveShape& s) { return s.curve; }
layout::LTCurve& curve_of(layout::LTCurve& c) { return c; }
layout::LTCurve& curve_of(layout::CurveShape& s) { return s.curve; }

// ---- values ----

py::object steal(PyObject* o) {
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(o);
}

py::object float_to_py(double v) { return steal(PyFloat_FromDouble(v)); }
py::object bool_to_py(bool v) { return py::reinterpret_borrow<py::object>(v ? Py_True : Py_False); }

template <size_t N>
py::tuple doubles_tuple(const std::array<double, N>& a) {
    py::tuple t = py::reinterpret_steal<py::tuple>(steal(PyTuple_New(N)).release());
    for (size_t i = 0; i < N; ++i) PyTuple_SET_ITEM(t.ptr(), i, float_to_py(a[i]).release().ptr());
    return t;
}

py::list doubles_list(std::span<const double> values) {
    py::list out = py::reinterpret_steal<py::list>(steal(PyList_New(static_cast<Py_ssize_t>(values.size()))).release());
    for (size_t i = 0; i < values.size(); ++i) PyList_SET_ITEM(out.ptr(), i, float_to_py(values[i]).release().ptr());
    return out;
}

py::object colour_to_py(const std::optional<layout::SharedFloats>& c) {
    if (!c) return py::none();
    return doubles_list(c->values());
}

py::object opt_i32_to_py(const std::optional<int32_t>& v) { return v ? steal(PyLong_FromLong(*v)) : py::none(); }

py::object opt_str_to_py(const std::optional<layout::SharedStr>& s) {
    return s ? py::object(utf8_to_py(s->view())) : py::none();
}

py::list points_to_py(const std::vector<layout::Point>& pts) {
    py::list out = py::reinterpret_steal<py::list>(steal(PyList_New(static_cast<Py_ssize_t>(pts.size()))).release());
    for (size_t i = 0; i < pts.size(); ++i) PyList_SET_ITEM(out.ptr(), i, doubles_tuple(pts[i]).release().ptr());
    return out;
}

py::object dashing_to_py(const std::optional<layout::DashingStyle>& d) {
    if (!d) return py::none();
    return py::make_tuple(doubles_list(d->first), float_to_py(d->second));
}

// None, or one tuple per segment: the command as a one-character str, then its points.
py::object original_path_to_py(const std::optional<std::vector<layout::PathOp>>& path) {
    if (!path) return py::none();
    py::list out;
    for (const layout::PathOp& op : *path) {
        py::tuple seg = py::reinterpret_steal<py::tuple>(
            steal(PyTuple_New(static_cast<Py_ssize_t>(op.second.size() + 1))).release());
        PyTuple_SET_ITEM(seg.ptr(), 0, steal(PyUnicode_FromStringAndSize(&op.first, 1)).release().ptr());
        for (size_t i = 0; i < op.second.size(); ++i) {
            PyTuple_SET_ITEM(seg.ptr(), i + 1, doubles_tuple(op.second[i]).release().ptr());
        }
        out.append(seg);
    }
    return out;
}

py::object srcsize_to_py(const std::pair<std::optional<int32_t>, std::optional<int32_t>>& s) {
    return py::make_tuple(opt_i32_to_py(s.first), opt_i32_to_py(s.second));
}

py::list strings_to_py(const std::vector<std::string>& v) {
    py::list out;
    for (const std::string& s : v) out.append(utf8_to_py(s));
    return out;
}

// ---- attribute dictionaries ----

// The keys of the entries written into yielded objects, interned once.
struct Keys {
    PyObject *dict, *x0, *y0, *x1, *y1, *width, *height, *bbox, *adv, *size, *fontname, *matrix, *upright, *mcid,
        *tag, *text, *non_stroking_color, *stroking_color, *linewidth, *stroke, *fill, *evenodd, *pts, *name,
        *srcsize, *imagemask, *bits, *colorspace;
};

const Keys& keys() {
    // Interned for the life of the process.
    static const Keys k = [] {
        auto in = [](const char* s) {
            PyObject* o = PyUnicode_InternFromString(s);
            if (!o) throw py::error_already_set();
            return o;
        };
        return Keys{in("__dict__"), in("x0"), in("y0"), in("x1"), in("y1"), in("width"), in("height"), in("bbox"),
                    in("adv"), in("size"), in("fontname"), in("matrix"), in("upright"), in("mcid"), in("tag"),
                    in("text"), in("non_stroking_color"), in("stroking_color"), in("linewidth"), in("stroke"),
                    in("fill"), in("evenodd"), in("pts"), in("name"), in("srcsize"), in("imagemask"), in("bits"),
                    in("colorspace")};
    }();
    return k;
}

// The object's attribute dictionary, read through its `__dict__` attribute.
py::dict instance_dict(py::handle obj) {
    py::object d = steal(PyObject_GetAttr(obj.ptr(), keys().dict));
    if (!PyDict_Check(d.ptr())) throw py::type_error("__dict__ is not a dict");
    return py::reinterpret_steal<py::dict>(d.release());
}

void put(const py::dict& d, PyObject* key, const py::handle& value) {
    if (PyDict_SetItem(d.ptr(), key, value.ptr()) != 0) throw py::error_already_set();
}

void set_bbox_attrs(const py::dict& d, const Rect& b) {
    const Keys& k = keys();
    py::object x0 = float_to_py(b[0]), y0 = float_to_py(b[1]), x1 = float_to_py(b[2]), y1 = float_to_py(b[3]);
    put(d, k.x0, x0);
    put(d, k.y0, y0);
    put(d, k.x1, x1);
    put(d, k.y1, y1);
    put(d, k.width, float_to_py(b[2] - b[0]));
    put(d, k.height, float_to_py(b[3] - b[1]));
    put(d, k.bbox, py::make_tuple(x0, y0, x1, y1));
}

void put_paint(const py::dict& d, const layout::LTCurve& c) {
    const Keys& k = keys();
    put(d, k.linewidth, float_to_py(c.linewidth));
    put(d, k.stroke, bool_to_py(c.stroke));
    put(d, k.fill, bool_to_py(c.fill));
}

void put_colours(const py::dict& d, const layout::LTCurve& c) {
    put(d, keys().non_stroking_color, colour_to_py(c.non_stroking_color));
    put(d, keys().stroking_color, colour_to_py(c.stroking_color));
}

// The str of a font name. Characters of a run share one name, so the last one made is reused while
// the same shared name repeats (strs are immutable; the GIL guards the cache).
py::object fontname_to_py(const layout::SharedStr& name) {
    // The held name keeps its storage alive, so an equal address means the same name.
    static layout::SharedStr last_name;
    static PyObject* last = nullptr;
    if (!last || name.view().data() != last_name.view().data() || name.view().size() != last_name.view().size()) {
        py::object made = utf8_to_py(name.view());
        Py_XDECREF(last);
        last = made.release().ptr();
        last_name = name;
    }
    return py::reinterpret_borrow<py::object>(last);
}

void put_entries(const py::dict& d, const layout::LTChar& c) {
    const Keys& k = keys();
    put(d, k.adv, float_to_py(c.adv));
    put(d, k.size, float_to_py(c.size));
    put(d, k.fontname, fontname_to_py(c.fontname));
    put(d, k.matrix, doubles_tuple(c.matrix));
    put(d, k.upright, bool_to_py(c.upright));
    put(d, k.mcid, opt_i32_to_py(c.mcid));
    put(d, k.tag, opt_str_to_py(c.tag));
    put(d, k.text, utf8_to_py(c.text));
    put(d, k.non_stroking_color, colour_to_py(c.non_stroking_color));
    put(d, k.stroking_color, colour_to_py(c.stroking_color));
}
void put_entries(const py::dict& d, const layout::LTRect& r) {
    put_paint(d, r.curve);
    put_colours(d, r.curve);
}
void put_entries(const py::dict& d, const layout::LTLine& l) {
    put(d, keys().pts, points_to_py(l.curve.pts));
    put_paint(d, l.curve);
    put_colours(d, l.curve);
}
void put_entries(const py::dict& d, const layout::LTCurve& c) {
    put(d, keys().pts, points_to_py(c.pts));
    put_paint(d, c);
    put(d, keys().evenodd, bool_to_py(c.evenodd));
    put_colours(d, c);
}
void put_entries(const py::dict& d, const layout::LTImage& i) {
    const Keys& k = keys();
    put(d, k.name, utf8_to_py(i.name));
    put(d, k.srcsize, srcsize_to_py(i.srcsize));
    put(d, k.imagemask, bool_to_py(i.imagemask));
    put(d, k.bits, steal(PyLong_FromLong(i.bits)));
    put(d, k.colorspace, strings_to_py(i.colorspace));
}
void put_entries(const py::dict& d, const layout::LTFigure& f) {
    put(d, keys().name, utf8_to_py(f.name));
    put(d, keys().matrix, doubles_tuple(f.matrix));
}
template <class T>
void put_entries(const py::dict&, const T&) {}

struct ObjectOf {
    py::object operator()(const Rec<layout::LTAnno>& a) const {
        py::object obj = py::cast(PyLTAnno{a});
        put(instance_dict(obj), keys().text, utf8_to_py(a->text));
        return obj;
    }
    py::object operator()(const Rec<layout::LTPage>& p) const { return py::cast(ltpage_to_py(p)); }
    template <class T>
    py::object operator()(const Rec<T>& r) const {
        py::object obj = py::cast(PyItem<T>{r});
        py::dict d = instance_dict(obj);
        set_bbox_attrs(d, box_of(*r));
        put_entries(d, *r);
        return obj;
    }
};

// ---- reprs ----

void append_tuple(std::string& out, std::span<const double> values) {
    out.push_back('(');
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        utils::append_float_repr(out, values[i]);
    }
    out.push_back(')');
}

std::string page_repr(const PyLTPage& p) {
    std::string out = "LTPage(pageid=" + std::to_string(p.pageid) + ", bbox=";
    append_tuple(out, p.bbox);
    return out + ")";
}

std::string char_repr(const PyLTChar& c) {
    std::string out = "LTChar(";
    utils::append_quoted(out, c.rec->text);
    out += ", fontname=";
    utils::append_quoted(out, c.rec->fontname.view());
    return out + ")";
}

std::string anno_repr(const PyLTAnno& a) {
    std::string out = "LTAnno(";
    utils::append_quoted(out, a.rec->text);
    return out + ")";
}

std::string line_repr(const PyLTLine& l) {
    const auto& pts = l.rec->curve.pts;
    std::string out = "LTLine(p0=";
    append_tuple(out, pts.size() > 0 ? pts[0] : layout::Point{});
    out += ", p1=";
    append_tuple(out, pts.size() > 1 ? pts[1] : layout::Point{});
    return out + ")";
}

std::string curve_repr(const PyLTCurve& c) { return "LTCurve(pts=" + std::to_string(c.rec->pts.size()) + ")"; }

std::string rect_repr(const PyLTRect& r) {
    std::string out = "LTRect(bbox=";
    append_tuple(out, box_of(*r.rec));
    out += ", linewidth=";
    utils::append_float_plain(out, r.rec->curve.linewidth);
    return out + ")";
}

// ---- parsing of settable values ----

// A point: a tuple of exactly two numbers.
layout::Point arg_point(py::handle obj, const char* arg) {
    if (!PyTuple_Check(obj.ptr()) || PyTuple_GET_SIZE(obj.ptr()) != 2) {
        raise_argument_error(arg, std::string("'") + Py_TYPE(obj.ptr())->tp_name +
                                      "' object cannot be converted to a point (a tuple of two numbers)");
    }
    return {arg_f64(PyTuple_GET_ITEM(obj.ptr(), 0), arg), arg_f64(PyTuple_GET_ITEM(obj.ptr(), 1), arg)};
}

std::optional<layout::DashingStyle> dashing_arg(py::handle value, const char* arg) {
    if (value.is_none()) return std::nullopt;
    if (!PyTuple_Check(value.ptr()) || PyTuple_GET_SIZE(value.ptr()) != 2) {
        raise_argument_error(arg, "expected a tuple (pattern, phase)");
    }
    std::vector<double> pattern = arg_list(PyTuple_GET_ITEM(value.ptr(), 0), arg, arg_f64);
    return layout::DashingStyle{std::move(pattern), arg_f64(PyTuple_GET_ITEM(value.ptr(), 1), arg)};
}

std::optional<std::vector<layout::PathOp>> original_path_arg(py::handle value, const char* arg) {
    if (value.is_none()) return std::nullopt;
    std::vector<layout::PathOp> out;
    auto object = [](py::handle h, const char*) { return py::reinterpret_borrow<py::object>(h); };
    for (const py::object& seg_obj : arg_list(value, arg, object)) {
        std::vector<py::object> seg = arg_list(seg_obj, arg, object);
        if (seg.empty()) throw py::type_error("original_path segment must contain at least a command");
        const std::string cmd = arg_str(seg[0], arg);
        if (cmd.empty()) throw py::type_error("original_path command cannot be empty");
        if (PyUnicode_GetLength(seg[0].ptr()) != 1) {
            throw py::type_error("original_path command must be a single character");
        }
        std::vector<layout::Point> points;
        if (seg.size() == 2) {
            try {
                points = arg_list(seg[1], arg, arg_point);
            } catch (py::type_error&) {  // not a sequence of points: one point
                points = {arg_point(seg[1], arg)};
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_TypeError)) throw;
                points = {arg_point(seg[1], arg)};
            }
        } else {
            for (size_t i = 1; i < seg.size(); ++i) points.push_back(arg_point(seg[i], arg));
        }
        out.emplace_back(cmd[0], std::move(points));
    }
    return out;
}

// Replaces the object's record with a private copy changed by `change`.
template <class T, class F>
void modify(PyItem<T>& self, F change) {
    auto copy = std::make_shared<T>(*self.rec);
    change(*copy);
    self.rec = std::move(copy);
}

// ---- objects built in Python ----

// A paint flag: True or False (a numpy bool scalar too); integers are refused.
bool arg_flag(py::handle obj, const char* arg) {
    const char* type = Py_TYPE(obj.ptr())->tp_name;
    if (std::string_view(type) == "numpy.bool_" || std::string_view(type) == "numpy.bool") {
        const int v = PyObject_IsTrue(obj.ptr());
        if (v < 0) throw py::error_already_set();
        return v != 0;
    }
    return arg_bool(obj, arg);
}

// A number as a double, or none (with no error left pending).
std::optional<double> as_number(py::handle obj) {
    const double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// A colour: a sequence of numbers, or one number; anything else (a str included) is no colour.
std::optional<layout::SharedFloats> parse_color(py::handle value) {
    if (value.is_none() || PyUnicode_Check(value.ptr())) return std::nullopt;
    if (PySequence_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) {
        const Py_ssize_t n = PySequence_Size(value.ptr());
        if (n >= 0) {
            std::vector<double> out;
            out.reserve(static_cast<size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
                if (!item) break;
                const std::optional<double> v = as_number(item);
                if (!v) break;
                out.push_back(*v);
            }
            PyErr_Clear();
            if (out.size() == static_cast<size_t>(n)) return layout::SharedFloats(std::span<const double>(out));
        }
        PyErr_Clear();
    }
    if (const std::optional<double> v = as_number(value)) return layout::SharedFloats{*v};
    return std::nullopt;
}

// A dash given to a constructor: a valid (pattern, phase) tuple, or none, silently.
std::optional<layout::DashingStyle> parse_dashing(py::handle value) {
    try {
        return dashing_arg(value, "dashing");
    } catch (py::type_error&) {
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // an interrupt is not a malformed dash
    }
    return std::nullopt;
}

// The arguments the three path constructors share, converted in their order.
struct PathArgs {
    double linewidth;
    std::vector<layout::Point> pts;
    bool stroke, fill, evenodd;
    std::optional<layout::SharedFloats> stroking_color, non_stroking_color;
    std::optional<layout::DashingStyle> dashing;

    PathArgs(py::handle lw, py::handle points, py::handle s, py::handle f, py::handle eo, py::handle sc,
             py::handle nsc, py::handle dash)
        : linewidth(arg_f64(lw, "linewidth")), pts(arg_list(points, "pts", arg_point)), stroke(arg_flag(s, "stroke")),
          fill(arg_flag(f, "fill")), evenodd(arg_flag(eo, "evenodd")), stroking_color(parse_color(sc)),
          non_stroking_color(parse_color(nsc)), dashing(parse_dashing(dash)) {}

    // The bounds of the points; zeros without points.
    layout::LTComponent bounds(std::span<const layout::Point> points) const {
        if (points.empty()) return {};
        layout::LTComponent box{points[0][0], points[0][1], points[0][0], points[0][1]};
        for (const layout::Point& p : points.subspan(1)) box.extend(p);
        return box;
    }
};

template <class T>
void def_path_init(py::class_<PyItem<T>>& cls, PyItem<T> (*make)(PathArgs&&)) {
    static constexpr const char* doc =
        "__init__(self, linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
        "non_stroking_color=None, dashing=None)\n--\n\n";
    cls.def(py::init([make](py::handle linewidth, py::handle pts, py::handle stroke, py::handle fill,
                            py::handle evenodd, py::handle stroking_color, py::handle non_stroking_color,
                            py::handle dashing) {
                return make(PathArgs(linewidth, pts, stroke, fill, evenodd, stroking_color, non_stroking_color,
                                     dashing));
            }),
            py::arg("linewidth"), py::arg("pts"), py::arg("stroke") = py::bool_(false),
            py::arg("fill") = py::bool_(false), py::arg("evenodd") = py::bool_(false),
            py::arg("stroking_color") = py::none(), py::arg("non_stroking_color") = py::none(),
            py::arg("dashing") = py::none(), doc);
}

PyLTLine make_line(PathArgs&& a) {
    const layout::Point p0 = a.pts.empty() ? layout::Point{} : a.pts[0];
    const layout::Point p1 = a.pts.size() > 1 ? a.pts[1] : p0;
    // evenodd is checked but not kept: a line is never filled by a rule.
    layout::LTLine line = layout::LTLine::new_with_dashing(a.linewidth, p0, p1, a.stroke, a.fill, false,
                                                           std::move(a.stroking_color),
                                                           std::move(a.non_stroking_color), std::nullopt,
                                                           std::move(a.dashing));
    const layout::Point ends[2] = {p0, p1};
    line.curve.component = a.bounds(ends);
    return PyLTLine{std::make_shared<const layout::LTLine>(std::move(line))};
}

PyLTRect make_rect(PathArgs&& a) {
    const layout::LTComponent box = a.bounds(a.pts);
    layout::LTRect rect = layout::LTRect::new_with_dashing(a.linewidth, box.bbox(), a.stroke, a.fill, false,
                                                           std::move(a.stroking_color),
                                                           std::move(a.non_stroking_color), std::nullopt,
                                                           std::move(a.dashing));
    rect.curve.component = box;
    return PyLTRect{std::make_shared<const layout::LTRect>(std::move(rect))};
}

PyLTCurve make_curve(PathArgs&& a) {
    const layout::LTComponent box = a.bounds(a.pts);
    layout::LTCurve curve = layout::LTCurve::new_with_dashing(a.linewidth, std::move(a.pts), a.stroke, a.fill,
                                                              a.evenodd, std::move(a.stroking_color),
                                                              std::move(a.non_stroking_color), std::nullopt,
                                                              std::move(a.dashing));
    curve.component = box;
    return PyLTCurve{std::make_shared<const layout::LTCurve>(std::move(curve))};
}

// ---- class definitions ----

template <class T>
using Cls = py::class_<PyItem<T>>;

constexpr const char* kBBoxDoc = "Get bounding box as (x0, y0, x1, y1)";

template <class T>
void def_box(Cls<T>& cls, const char* bbox_doc) {
    using P = PyItem<T>;
    if (bbox_doc) {
        cls.def_property_readonly("bbox", [](const P& s) { return doubles_tuple(box_of(*s.rec)); }, bbox_doc);
    } else {
        cls.def_property_readonly("bbox", [](const P& s) { return doubles_tuple(box_of(*s.rec)); });
    }
    cls.def_property_readonly("x0", [](const P& s) { return box_of(*s.rec)[0]; });
    cls.def_property_readonly("y0", [](const P& s) { return box_of(*s.rec)[1]; });
    cls.def_property_readonly("x1", [](const P& s) { return box_of(*s.rec)[2]; });
    cls.def_property_readonly("y1", [](const P& s) { return box_of(*s.rec)[3]; });
    cls.def_property_readonly("width", [](const P& s) {
        const Rect b = box_of(*s.rec);
        return b[2] - b[0];
    });
    cls.def_property_readonly("height", [](const P& s) {
        const Rect b = box_of(*s.rec);
        return b[3] - b[1];
    });
}

template <class T>
void def_container(Cls<T>& cls) {
    using P = PyItem<T>;
    cls.def("__len__", [](const P& s) { return child_count(*s.rec); });
    cls.def("__iter__", [](const P& s) { return PyLTPageIter{children(s.rec), 0}; });
}

template <class T>
void def_text(Cls<T>& cls) {
    cls.def("get_text", [](const PyItem<T>& s) { return utf8_to_py(s.rec->get_text()); }, "get_text($self)\n--\n\n");
}

template <class T>
void def_paths(Cls<T>& cls) {
    using P = PyItem<T>;
    cls.def_property_readonly("linewidth", [](const P& s) { return curve_of(*s.rec).linewidth; }, "Line width");
    cls.def_property_readonly("stroke", [](const P& s) { return curve_of(*s.rec).stroke; },
                              "Whether the path is stroked");
    cls.def_property_readonly("fill", [](const P& s) { return curve_of(*s.rec).fill; }, "Whether the path is filled");
    cls.def_property_readonly("non_stroking_color",
                              [](const P& s) { return colour_to_py(curve_of(*s.rec).non_stroking_color); },
                              "Non-stroking (fill) color");
    cls.def_property_readonly("stroking_color", [](const P& s) { return colour_to_py(curve_of(*s.rec).stroking_color); },
                              "Stroking color");
    cls.def_property(
        "dashing_style", [](const P& s) { return dashing_to_py(curve_of(*s.rec).dashing_style); },
        [](P& s, py::handle value) {
            auto dash = dashing_arg(value, "dashing_style");
            modify(s, [&](T& t) { curve_of(t).dashing_style = std::move(dash); });
        },
        "Dashing style: (pattern, phase)");
    cls.def_property("original_path", [](const P& s) { return original_path_to_py(curve_of(*s.rec).original_path); },
                     [](P& s, py::handle value) {
                         auto path = original_path_arg(value, "original_path");
                         modify(s, [&](T& t) { curve_of(t).original_path = std::move(path); });
                     });
    cls.def_property_readonly("mcid", [](const P& s) { return opt_i32_to_py(curve_of(*s.rec).mcid); },
                              "Marked Content ID");
    cls.def_property_readonly("tag", [](const P& s) { return opt_str_to_py(curve_of(*s.rec).tag); },
                              "Marked Content tag");
    forbid_property_deletion(cls, {"dashing_style", "original_path"});
}

template <class T>
Cls<T> item_class(py::module_& m, const char* name, const char* doc) {
    return Cls<T>(m, name, doc, py::is_final(), py::dynamic_attr());
}

// LTLine, LTRect or LTCurve, with the box, the paint properties and the repr.
template <class T>
Cls<T> path_class(py::module_& m, const char* name, const char* text, std::string (*repr)(const PyItem<T>&)) {
    const std::string doc = std::string(name) +
                            "(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
                            "non_stroking_color=None, dashing=None)\n--\n\n" + text;
    auto cls = item_class<T>(m, name, doc.c_str());  // the type keeps its own copy of the doc
    def_box(cls, kBBoxDoc);
    def_paths(cls);
    cls.def("__repr__", repr);
    return cls;
}

py::object graphicstate(const PyLTChar& s) {
    py::object ns = py::module_::import("types").attr("SimpleNamespace")();
    const layout::LTChar& c = *s.rec;
    auto colour = [](const std::optional<layout::SharedFloats>& v) -> py::object {
        if (!v) return py::int_(0);
        return py::tuple(doubles_list(v->values()));
    };
    ns.attr("scolor") = colour(c.stroking_color);
    ns.attr("ncolor") = colour(c.non_stroking_color);
    if (c.ncs) ns.attr("ncs") = name_to_psliteral(c.ncs->view());
    if (c.scs) ns.attr("scs") = name_to_psliteral(c.scs->view());
    return ns;
}

py::object cs_literal(const std::optional<layout::SharedStr>& name) {
    return name ? name_to_psliteral(name->view()) : py::none();
}

}  // namespace

PyLTItem ltitem_to_py(const std::shared_ptr<const void>& owner, const layout::LTItem& item) {
    return std::visit(RecordOf{owner}, item);
}

py::object pyitem_to_object(const PyLTItem& item) { return std::visit(ObjectOf{}, item); }

// ---- pages ----

PyLTPage::PyLTPage(const PyLTPage& o) : pageid(o.pageid), rotate(o.rotate), bbox(o.bbox), core(o.core) {
    {
        std::lock_guard lock(o.items_mutex);
        items = o.items;
    }
    items_len.store(o.items_len.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

PyLTPage ltpage_to_py(std::shared_ptr<const layout::LTPage> page) {
    PyLTPage p;
    p.pageid = page->pageid;
    p.rotate = page->rotate;
    p.bbox = page->container.component.bbox();
    p.core = std::move(page);
    return p;
}

PyLTPage ltpage_to_py(layout::LTPage page) { return ltpage_to_py(std::make_shared<const layout::LTPage>(std::move(page))); }

layout::LTPage py_ltpage_to_core(const PyLTPage& page) { return *page.core; }

namespace {

size_t page_len(const PyLTPage& self) {
    {
        std::lock_guard lock(self.items_mutex);
        if (self.items) {
            self.items_len.store(self.items->size(), std::memory_order_relaxed);
            return self.items->size();
        }
    }
    size_t n = self.items_len.load(std::memory_order_relaxed);
    if (n == PyLTPage::kUnknownLen) {
        n = self.core->container.items.size();
        self.items_len.store(n, std::memory_order_relaxed);
    }
    return n;
}

// The first iteration converts outside the lock; the first list stored wins.
PyLTPageIter page_iter(PyLTPage& self) {
    {
        std::lock_guard lock(self.items_mutex);
        if (self.items) return PyLTPageIter{*self.items, 0};
    }
    std::vector<PyLTItem> built = container_records(self.core, self.core->container);
    self.items_len.store(built.size(), std::memory_order_relaxed);
    std::lock_guard lock(self.items_mutex);
    if (!self.items) {
        self.items = built;
        return PyLTPageIter{std::move(built), 0};
    }
    return PyLTPageIter{*self.items, 0};
}

// The iterator's next slot, called by the interpreter directly (no method dispatch per item):
// the next object, or no object and no error at the end.
PyObject* iter_next(PyObject* self) {
    try {
        PyLTPageIter& it = py::handle(self).cast<PyLTPageIter&>();
        if (it.index >= it.items.size()) return nullptr;
        PyLTItem item = it.items[it.index++];
        return pyitem_to_object(item).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    return nullptr;
}

}  // namespace

void register_layout(py::module_& m) {
    using namespace layout;

    py::class_<PyLTPage> page(m, "LTPage", "Layout page - result of processing a PDF page.", py::is_final(),
                              py::dynamic_attr());
    page.def_property_readonly("pageid", [](const PyLTPage& s) { return s.pageid; },
                               "Page identifier (1-based page number)")
        .def_property_readonly("rotate", [](const PyLTPage& s) { return s.rotate; }, "Page rotation in degrees")
        .def_property_readonly("bbox", [](const PyLTPage& s) { return doubles_tuple(s.bbox); }, kBBoxDoc)
        .def_property_readonly("x0", [](const PyLTPage& s) { return s.bbox[0]; })
        .def_property_readonly("y0", [](const PyLTPage& s) { return s.bbox[1]; })
        .def_property_readonly("x1", [](const PyLTPage& s) { return s.bbox[2]; })
        .def_property_readonly("y1", [](const PyLTPage& s) { return s.bbox[3]; })
        .def_property_readonly("width", [](const PyLTPage& s) { return s.bbox[2] - s.bbox[0]; })
        .def_property_readonly("height", [](const PyLTPage& s) { return s.bbox[3] - s.bbox[1]; })
        .def("__len__", &page_len)
        .def("__iter__", &page_iter)
        .def("__repr__", &page_repr);

    auto ch = item_class<LTChar>(m, "LTChar", "Layout character - a single character with position and font info.");
    def_box(ch, kBBoxDoc);
    ch.def_property_readonly("fontname", [](const PyLTChar& s) { return utf8_to_py(s.rec->fontname.view()); },
                             "Font name")
        .def_property_readonly("size", [](const PyLTChar& s) { return s.rec->size; }, "Font size")
        .def_property_readonly("adv", [](const PyLTChar& s) { return s.rec->adv; }, "Character advance width")
        .def_property_readonly("upright", [](const PyLTChar& s) { return s.rec->upright; },
                               "Whether the character is upright")
        .def_property_readonly("matrix", [](const PyLTChar& s) { return doubles_tuple(s.rec->matrix); },
                               "Text rendering matrix (a, b, c, d, e, f)")
        .def_property_readonly("mcid", [](const PyLTChar& s) { return opt_i32_to_py(s.rec->mcid); },
                               "Marked Content ID (for tagged PDF accessibility)")
        .def_property_readonly("tag", [](const PyLTChar& s) { return opt_str_to_py(s.rec->tag); },
                               "Marked Content tag (e.g., \"P\", \"Span\", \"H1\")")
        .def_property_readonly("non_stroking_color",
                               [](const PyLTChar& s) { return colour_to_py(s.rec->non_stroking_color); },
                               "Non-stroking (fill) color as tuple of floats")
        .def_property_readonly("stroking_color", [](const PyLTChar& s) { return colour_to_py(s.rec->stroking_color); },
                               "Stroking color as tuple of floats")
        .def_property_readonly("ncs", [](const PyLTChar& s) { return cs_literal(s.rec->ncs); })
        .def_property_readonly("scs", [](const PyLTChar& s) { return cs_literal(s.rec->scs); })
        .def_property_readonly("graphicstate", &graphicstate)
        .def("get_text", [](const PyLTChar& s) { return utf8_to_py(s.rec->text); },
             "get_text($self)\n--\n\nGet the character text")
        .def("__repr__", &char_repr);

    auto tlh = item_class<LTTextLineHorizontal>(m, "LTTextLineHorizontal", "Layout text line - horizontal.");
    auto tlv = item_class<LTTextLineVertical>(m, "LTTextLineVertical", "Layout text line - vertical.");
    auto tbh = item_class<LTTextBoxHorizontal>(m, "LTTextBoxHorizontal", "Layout text box - horizontal.");
    auto tbv = item_class<LTTextBoxVertical>(m, "LTTextBoxVertical", "Layout text box - vertical.");
    def_box(tlh, nullptr);
    def_text(tlh);
    def_container(tlh);
    def_box(tlv, nullptr);
    def_text(tlv);
    def_container(tlv);
    def_box(tbh, nullptr);
    def_text(tbh);
    def_container(tbh);
    def_box(tbv, nullptr);
    def_text(tbv);
    def_container(tbv);

    auto img = item_class<LTImage>(m, "LTImage", "Layout image.");
    def_box(img, nullptr);
    img.def_property_readonly("name", [](const PyLTImage& s) { return utf8_to_py(s.rec->name); })
        .def_property_readonly("srcsize", [](const PyLTImage& s) { return srcsize_to_py(s.rec->srcsize); })
        .def_property_readonly("imagemask", [](const PyLTImage& s) { return s.rec->imagemask; })
        .def_property_readonly("bits", [](const PyLTImage& s) { return s.rec->bits; })
        .def_property_readonly("colorspace", [](const PyLTImage& s) { return strings_to_py(s.rec->colorspace); });

    auto fig = item_class<LTFigure>(m, "LTFigure", "Layout figure (Form XObject).");
    def_box(fig, nullptr);
    def_container(fig);
    fig.def_property_readonly("name", [](const PyLTFigure& s) { return utf8_to_py(s.rec->name); })
        .def_property_readonly("matrix", [](const PyLTFigure& s) { return doubles_tuple(s.rec->matrix); });

    auto rect = path_class<LTRect>(m, "LTRect", "Layout rectangle - a rectangle in the PDF.", &rect_repr);
    def_path_init(rect, &make_rect);

    auto line = path_class<LTLine>(m, "LTLine", "Layout line - a straight line in the PDF.", &line_repr);
    def_path_init(line, &make_line);
    auto point = [](const PyLTLine& s, size_t i) {
        const auto& pts = s.rec->curve.pts;
        return doubles_tuple(i < pts.size() ? pts[i] : layout::Point{});
    };
    line.def_property_readonly("p0", [point](const PyLTLine& s) { return point(s, 0); }, "Start point")
        .def_property_readonly("p1", [point](const PyLTLine& s) { return point(s, 1); }, "End point")
        .def_property_readonly("pts", [point](const PyLTLine& s) {
            py::list out;
            out.append(point(s, 0));
            out.append(point(s, 1));
            return out;
        }, "Get points as list for glenmarrow compatibility");

    auto curve = path_class<LTCurve>(m, "LTCurve", "Python wrapper for LTCurve", &curve_repr);
    def_path_init(curve, &make_curve);
    curve.def_property_readonly("pts", [](const PyLTCurve& s) { return points_to_py(s.rec->pts); }, "Control points")
        .def_property_readonly("evenodd", [](const PyLTCurve& s) { return s.rec->evenodd; }, "Even-odd fill rule");

    auto anno = item_class<LTAnno>(
        m, "LTAnno", "LTAnno(text)\n--\n\nPython wrapper for LTAnno (virtual annotation like spaces/newlines)");
    anno.def(py::init([](py::handle text) {
                 return PyLTAnno{std::make_shared<const LTAnno>(arg_str(text, "text"))};
             }),
             py::arg("text"), "__init__(self, text)\n--\n\n")
        .def_property_readonly("text", [](const PyLTAnno& s) { return utf8_to_py(s.rec->text); },
                               "The text content (space, newline, etc.)")
        .def("get_text", [](const PyLTAnno& s) { return utf8_to_py(s.rec->text); }, "get_text($self)\n--\n\n")
        .def("__repr__", &anno_repr);

    // The iterator class is made but not added to the module; one reference is kept for good.
    py::class_<PyLTPageIter> iter(m, "PyLTPageIter", "Iterator over LTPage items", py::is_final(),
                                  py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                                      heap_type->ht_type.tp_iter = PyObject_SelfIter;
                                      heap_type->ht_type.tp_iternext = &iter_next;
                                  }));
    iter.inc_ref();
    py::delattr(m, "PyLTPageIter");
}

}  // namespace kestune::python
