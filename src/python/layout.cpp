#include "python/layout.h"

#include <Python.h>

#include <algorithm>
#include <array>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/utils/float_format.h"
#include "core/utils/text.h"
#include "python/arguments.h"
#include "python/callables.h"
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
    PyObject* t = PyTuple_New(N);
    if (!t) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::tuple>(t);
    for (size_t i = 0; i < N; ++i) {
        PyObject* v = PyFloat_FromDouble(a[i]);
        if (!v) throw py::error_already_set();
        PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), v);
    }
    return out;
}

py::list doubles_list(std::span<const double> values) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
    if (!list) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::list>(list);
    for (size_t i = 0; i < values.size(); ++i) {
        PyObject* v = PyFloat_FromDouble(values[i]);
        if (!v) throw py::error_already_set();
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
    }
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
    PyObject *x0, *y0, *x1, *y1, *width, *height, *bbox, *adv, *size, *fontname, *matrix, *upright, *mcid, *tag,
        *text, *non_stroking_color, *stroking_color, *linewidth, *stroke, *fill, *evenodd, *pts, *name, *srcsize,
        *imagemask, *bits, *colorspace;
};

const Keys& keys() {
    // Interned for the life of the process.
    static const Keys k = [] {
        auto in = [](const char* s) {
            PyObject* o = PyUnicode_InternFromString(s);
            if (!o) throw py::error_already_set();
            return o;
        };
        return Keys{in("x0"), in("y0"), in("x1"), in("y1"), in("width"), in("height"), in("bbox"), in("adv"),
                    in("size"), in("fontname"), in("matrix"), in("upright"), in("mcid"), in("tag"), in("text"),
                    in("non_stroking_color"), in("stroking_color"), in("linewidth"), in("stroke"), in("fill"),
                    in("evenodd"), in("pts"), in("name"), in("srcsize"), in("imagemask"), in("bits"),
                    in("colorspace")};
    }();
    return k;
}

// The keys of a class's entries, in the order they are written.
template <class T>
std::span<PyObject* const> entry_keys() {
    static const auto list = [] {
        const Keys& k = keys();
        constexpr std::array box_names{&Keys::x0, &Keys::y0, &Keys::x1, &Keys::y1, &Keys::width, &Keys::height,
                                       &Keys::bbox};
        std::vector<PyObject* Keys::*> names;
        if constexpr (!std::is_same_v<T, layout::LTAnno>) names.assign(box_names.begin(), box_names.end());
        if constexpr (std::is_same_v<T, layout::LTChar>) {
            names.insert(names.end(), {&Keys::adv, &Keys::size, &Keys::fontname, &Keys::matrix, &Keys::upright,
                                       &Keys::mcid, &Keys::tag, &Keys::text, &Keys::non_stroking_color,
                                       &Keys::stroking_color});
        } else if constexpr (std::is_same_v<T, layout::LTAnno>) {
            names.push_back(&Keys::text);
        } else if constexpr (std::is_same_v<T, layout::LTRect>) {
            names.insert(names.end(), {&Keys::linewidth, &Keys::stroke, &Keys::fill, &Keys::non_stroking_color,
                                       &Keys::stroking_color});
        } else if constexpr (std::is_same_v<T, layout::LTLine>) {
            names.insert(names.end(), {&Keys::pts, &Keys::linewidth, &Keys::stroke, &Keys::fill,
                                       &Keys::non_stroking_color, &Keys::stroking_color});
        } else if constexpr (std::is_same_v<T, layout::LTCurve>) {
            names.insert(names.end(), {&Keys::pts, &Keys::linewidth, &Keys::stroke, &Keys::fill, &Keys::evenodd,
                                       &Keys::non_stroking_color, &Keys::stroking_color});
        } else if constexpr (std::is_same_v<T, layout::LTImage>) {
            names.insert(names.end(), {&Keys::name, &Keys::srcsize, &Keys::imagemask, &Keys::bits, &Keys::colorspace});
        } else if constexpr (std::is_same_v<T, layout::LTFigure>) {
            names.insert(names.end(), {&Keys::name, &Keys::matrix});
        }
        std::vector<PyObject*> out;
        for (PyObject* Keys::*n : names) out.push_back(k.*n);
        return out;
    }();
    return list;
}

// A dictionary holding `T`'s entry keys in order, each with None: a yielded object's dictionary
// starts as a copy of it (a copy of the key table, without inserting key by key), then each
// value replaces its None in place. Kept for the life of the process.
template <class T>
PyObject* entries_template() {
    static PyObject* const dict = [] {
        py::dict d;
        for (PyObject* key : entry_keys<T>()) {
            if (PyDict_SetItem(d.ptr(), key, Py_None) != 0) throw py::error_already_set();
        }
        return d.release().ptr();
    }();
    return dict;
}

// Writes `value` (a new reference, or null with an error set) under `key`.
void put(PyObject* d, PyObject* key, PyObject* value) {
    if (!value) throw py::error_already_set();
    const int rc = PyDict_SetItem(d, key, value);
    Py_DECREF(value);
    if (rc != 0) throw py::error_already_set();
}
void put(PyObject* d, PyObject* key, py::object value) { put(d, key, value.release().ptr()); }

// The box entries; the tuple holds the same floats as the four coordinate entries.
void put_box(PyObject* d, const Rect& b) {
    const Keys& k = keys();
    PyObject* bbox = PyTuple_New(4);
    if (!bbox) throw py::error_already_set();
    py::object owned_bbox = py::reinterpret_steal<py::object>(bbox);
    PyObject* const names[4] = {k.x0, k.y0, k.x1, k.y1};
    for (int i = 0; i < 4; ++i) {
        PyObject* v = PyFloat_FromDouble(b[i]);
        if (!v) throw py::error_already_set();
        PyTuple_SET_ITEM(bbox, i, v);
        if (PyDict_SetItem(d, names[i], v) != 0) throw py::error_already_set();
    }
    put(d, k.width, PyFloat_FromDouble(b[2] - b[0]));
    put(d, k.height, PyFloat_FromDouble(b[3] - b[1]));
    put(d, k.bbox, owned_bbox.release().ptr());
}

void put_paint(PyObject* d, const layout::LTCurve& c) {
    const Keys& k = keys();
    put(d, k.linewidth, PyFloat_FromDouble(c.linewidth));
    put(d, k.stroke, bool_to_py(c.stroke));
    put(d, k.fill, bool_to_py(c.fill));
}

void put_colours(PyObject* d, const layout::LTCurve& c) {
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

void put_entries(PyObject* d, const layout::LTChar& c) {
    const Keys& k = keys();
    put_box(d, c.bbox());
    put(d, k.adv, PyFloat_FromDouble(c.adv));
    put(d, k.size, PyFloat_FromDouble(c.size));
    put(d, k.fontname, fontname_to_py(c.fontname));
    put(d, k.matrix, doubles_tuple(c.matrix));
    put(d, k.upright, bool_to_py(c.upright));
    put(d, k.mcid, opt_i32_to_py(c.mcid));
    put(d, k.tag, opt_str_to_py(c.tag));
    put(d, k.text, utf8_to_py(c.text));
    put(d, k.non_stroking_color, colour_to_py(c.non_stroking_color));
    put(d, k.stroking_color, colour_to_py(c.stroking_color));
}
void put_entries(PyObject* d, const layout::LTAnno& a) { put(d, keys().text, utf8_to_py(a.text)); }
void put_entries(PyObject* d, const layout::LTRect& r) {
    put_box(d, box_of(r));
    put_paint(d, r.curve);
    put_colours(d, r.curve);
}
void put_entries(PyObject* d, const layout::LTLine& l) {
    put_box(d, box_of(l));
    put(d, keys().pts, points_to_py(l.curve.pts));
    put_paint(d, l.curve);
    put_colours(d, l.curve);
}
void put_entries(PyObject* d, const layout::LTCurve& c) {
    put_box(d, box_of(c));
    put(d, keys().pts, points_to_py(c.pts));
    put_paint(d, c);
    put(d, keys().evenodd, bool_to_py(c.evenodd));
    put_colours(d, c);
}
void put_entries(PyObject* d, const layout::LTImage& i) {
    const Keys& k = keys();
    put_box(d, box_of(i));
    put(d, k.name, utf8_to_py(i.name));
    put(d, k.srcsize, srcsize_to_py(i.srcsize));
    put(d, k.imagemask, bool_to_py(i.imagemask));
    put(d, k.bits, PyLong_FromLong(i.bits));
    put(d, k.colorspace, strings_to_py(i.colorspace));
}
void put_entries(PyObject* d, const layout::LTFigure& f) {
    put_box(d, box_of(f));
    put(d, keys().name, utf8_to_py(f.name));
    put(d, keys().matrix, doubles_tuple(f.matrix));
}
template <class T>
void put_entries(PyObject* d, const T& t) {  // text lines and boxes: the box only
    put_box(d, box_of(t));
}

// ---- item objects ----
//
// Yielded objects are made here directly (no lookup of the C++ type, no registration of the
// instance: nothing ever looks a record up by address), in the layout pybind11 gives every
// instance of these classes: one value pointer and its std::unique_ptr holder. Their dictionary
// entries are written on first use: `__dict__`, an attribute lookup the dictionary would answer
// (not one a property answers) and a deletion write them first, and attributes set before are
// kept after them, so the dictionary reads as if the entries had been written at creation. Only
// `object.__getattribute__` and `object.__delattr__`, which bypass the class, can tell: before the
// dictionary was first used they do not find the entries.

template <class T>
PyTypeObject* item_type = nullptr;  // set once by registration; the module keeps the class alive

template <class T>
PyItem<T>* item_of(PyObject* self) {
    return static_cast<PyItem<T>*>(reinterpret_cast<py::detail::instance*>(self)->simple_value_holder[0]);
}

// Keeps the collector from running while it lives (so no finalizer runs Python code that could see
// an object half done), unless it was off already.
class NoCollection {
public:
#if PY_VERSION_HEX >= 0x030A0000
    NoCollection() : was_enabled_(PyGC_Disable()) {}
    ~NoCollection() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    int was_enabled_;
#endif
};

// Writes the entries of a yielded object whose entries are still pending: into a new dictionary
// (a copy of the class's template), followed by whatever the object's dictionary already holds (attributes set while
// the entries were pending; a set of an entry's key keeps the entry's place, as it would have).
// 0, or -1 with the Python error set.
template <class T>
int ensure_entries(PyObject* self) {
    PyItem<T>* item = item_of<T>(self);
    if (!item || !item->entries_pending) return 0;
    // Nothing below runs Python code until the dictionary is in place.
    NoCollection no_collection;
    item->entries_pending = false;
    try {
        py::object fresh = steal(PyDict_Copy(entries_template<T>()));
        put_entries(fresh.ptr(), *item->rec);
#if PY_VERSION_HEX < 0x030D0000
        if (PyObject** slot = _PyObject_GetDictPtr(self); slot && !*slot) {
            *slot = fresh.release().ptr();
            return 0;
        }
#endif
        py::object current = steal(PyObject_GenericGetDict(self, nullptr));
        if (PyDict_Update(fresh.ptr(), current.ptr()) != 0) throw py::error_already_set();
        if (PyObject_GenericSetDict(self, fresh.ptr(), nullptr) != 0) throw py::error_already_set();
        return 0;
    } catch (py::error_already_set& e) {
        item->entries_pending = true;
        e.restore();
    } catch (...) {
        item->entries_pending = true;
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    return -1;
}

// Whether `name` (a str) is one of the keys of `T`'s entries.
template <class T>
bool is_entry_key(PyObject* name) {
    const auto names = entry_keys<T>();
    for (PyObject* key : names) {
        if (key == name) return true;
    }
    if (PyUnicode_CHECK_INTERNED(name)) return false;  // equal interned strs are the same object
    for (PyObject* key : names) {
        if (PyUnicode_Compare(name, key) == 0) return true;
    }
    return false;
}

// The value of entry `name` of an object whose entries are pending, made without writing them:
// only the text of a character (the one entry no property answers, read on every character by
// walks that read text). False when it is not made here.
template <class T>
bool direct_entry(const PyItem<T>& item, PyObject* name, PyObject** out) {
    if constexpr (std::is_same_v<T, layout::LTChar>) {
        if (name == keys().text || PyUnicode_Compare(name, keys().text) == 0) {
            *out = PyUnicode_DecodeUTF8(item.rec->text.data(), static_cast<Py_ssize_t>(item.rec->text.size()),
                                        "replace");  // as utf8_to_py, which writes the entry
            return true;
        }
    }
    return false;
}

template <class T>
PyObject* item_getattro(PyObject* self, PyObject* name) {
    if (PyItem<T>* item = item_of<T>(self); item && item->entries_pending && PyUnicode_Check(name)) {
        // A data descriptor (property) answers first, as in the generic lookup; the dictionary is not read.
        PyTypeObject* type = Py_TYPE(self);
        PyObject* descr = _PyType_Lookup(type, name);
        if (descr && Py_TYPE(descr)->tp_descr_set && Py_TYPE(descr)->tp_descr_get) {
            Py_INCREF(descr);
            PyObject* result = Py_TYPE(descr)->tp_descr_get(descr, self, reinterpret_cast<PyObject*>(type));
            Py_DECREF(descr);
            return result;
        }
        if (is_entry_key<T>(name)) {
#if PY_VERSION_HEX < 0x030D0000
            // With no dictionary yet (nothing set), the entry's value is all a lookup can see.
            PyObject* value = nullptr;
            if (PyObject** slot = _PyObject_GetDictPtr(self); slot && !*slot && direct_entry(*item, name, &value)) {
                return value;
            }
#endif
            if (ensure_entries<T>(self) != 0) return nullptr;
        }
    }
    return PyObject_GenericGetAttr(self, name);
}

// `__delattr__` of the class: a deletion first writes pending entries unless a data descriptor
// (property) answers it. Setting attributes needs nothing: a set into an object whose entries are
// pending goes into its dictionary, and the entries are later written before it, where they would
// have been. (A C-level setter slot would make the interpreter refuse `object.__setattr__` on
// these objects; a `__delattr__` in the class dictionary keeps it working.)
template <class T>
PyObject* item_delattr(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "attribute name must be string, not '%.200s'", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    if (PyItem<T>* item = item_of<T>(self); item && item->entries_pending) {
        PyObject* descr = _PyType_Lookup(Py_TYPE(self), name);
        if (!(descr && Py_TYPE(descr)->tp_descr_set) && ensure_entries<T>(self) != 0) return nullptr;
    }
    if (PyObject_GenericSetAttr(self, name, nullptr) != 0) return nullptr;
    Py_RETURN_NONE;
}

template <class T>
PyObject* item_get_dict(PyObject* self, void*) {
    if (ensure_entries<T>(self) != 0) return nullptr;
    return PyObject_GenericGetDict(self, nullptr);
}

template <class T>
int item_set_dict(PyObject* self, PyObject* value, void*) {
    const int rc = PyObject_GenericSetDict(self, value, nullptr);
    if (rc == 0) {
        if (PyItem<T>* item = item_of<T>(self)) item->entries_pending = false;  // replaced whole
    }
    return rc;
}

template <class T>
PyGetSetDef item_getset[] = {{"__dict__", &item_get_dict<T>, &item_set_dict<T>, nullptr, nullptr},
                             {nullptr, nullptr, nullptr, nullptr, nullptr}};

// A new object of `type` (a class whose objects hold a V through std::unique_ptr in pybind11's
// simple layout) holding the V made from `args`; fast_dealloc<V> is its deallocation.
template <class V, class... A>
PyObject* new_instance(PyTypeObject* type, A&&... args) {
    using Holder = std::unique_ptr<V>;
    static_assert(sizeof(Holder) <= sizeof(void*) * py::detail::instance_simple_holder_in_ptrs());
    PyObject* self = type->tp_alloc(type, 0);  // zeroed, tracked by the collector
    if (!self) return nullptr;
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    inst->simple_layout = true;  // no value yet: deallocating it now is safe
    inst->owned = true;
    V* value = new (std::nothrow) V{std::forward<A>(args)...};
    if (!value) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    inst->simple_value_holder[0] = value;
    new (&inst->simple_value_holder[1]) Holder(value);
    inst->simple_holder_constructed = true;
    return self;
}

// A new object of `T`'s class holding `rec`, its entries pending.
template <class T>
PyObject* new_item(Rec<T> rec) {
    return new_instance<PyItem<T>>(item_type<T>, std::move(rec), true);
}

// Deallocation of objects made by new_item or new_iter: what pybind11's own deallocation does for
// them, without its lookups. Objects pybind11 made itself (constructors) go its own way.
template <class V>
void fast_dealloc(PyObject* self) {
    auto* inst = reinterpret_cast<py::detail::instance*>(self);
    if (!inst->simple_layout || inst->simple_instance_registered || inst->has_patients) {
        py::detail::pybind11_object_dealloc(self);
        return;
    }
    PyTypeObject* type = Py_TYPE(self);
    if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_GC)) PyObject_GC_UnTrack(self);
    if (inst->simple_holder_constructed) {
        using Holder = std::unique_ptr<V>;
        std::launder(reinterpret_cast<Holder*>(&inst->simple_value_holder[1]))->~Holder();
        inst->simple_holder_constructed = false;
        inst->simple_value_holder[0] = nullptr;
    }
    if (inst->weakrefs) PyObject_ClearWeakRefs(self);
#if PY_VERSION_HEX >= 0x030D0000
    if (PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT)) PyObject_ClearManagedDict(self);
#endif
    if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
    type->tp_free(self);
    Py_DECREF(type);
}

PyTypeObject* iter_type = nullptr;  // set once by registration; kept alive for good

// A new iterator over `items`.
PyObject* new_iter(std::vector<PyLTItem> items) {
    return new_instance<PyLTPageIter>(iter_type, std::move(items), size_t{0});
}

struct ObjectOf {
    PyObject* operator()(Rec<layout::LTPage>&& p) const {
        try {
            return py::cast(ltpage_to_py(std::move(p))).release().ptr();
        } catch (py::error_already_set& e) {
            e.restore();
        } catch (...) {
            py::detail::try_translate_exceptions();  // the module's translators first
        }
        return nullptr;
    }
    template <class T>
    PyObject* operator()(Rec<T>&& r) const {
        return new_item<T>(std::move(r));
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

// A colour: a sequence of numbers, or one number; anything else (a str included) is no colour.
std::optional<layout::SharedFloats> parse_color(py::handle value) {
    if (value.is_none() || PyUnicode_Check(value.ptr())) return std::nullopt;
    if (PySequence_Check(value.ptr()) && !PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr())) {
        const Py_ssize_t n = PySequence_Size(value.ptr());
        if (n >= 0) {
            std::vector<double> out;
            out.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));  // the length is the object's claim
            for (Py_ssize_t i = 0; i < n; ++i) {
                py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
                if (!item) break;
                const std::optional<double> v = try_f64(item);
                if (!v) break;
                out.push_back(*v);
            }
            PyErr_Clear();
            if (out.size() == static_cast<size_t>(n)) return layout::SharedFloats(std::span<const double>(out));
        }
        PyErr_Clear();
    }
    if (const std::optional<double> v = try_f64(value)) return layout::SharedFloats{*v};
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

// Calls `Get` (a lambda without captures) with the object: a plain C function, which attribute
// reads and calls reach directly (pybind11 functions go through their general argument dispatch).
template <class T, class Get>
PyObject* fast_getter(PyObject* self) {
    PyItem<T>* item = item_of<T>(self);
    if (!item) {
        PyErr_Format(PyExc_TypeError, "'%.100s' object without a record", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    try {
        auto value = Get{}(*item);
        if constexpr (std::is_base_of_v<py::handle, decltype(value)>) {
            return value.release().ptr();
        } else {
            return py::cast(value).release().ptr();
        }
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (...) {
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    return nullptr;
}

// The qualified name of a fast method, for its argument errors.
template <class T, class Get>
std::string g_fast_method_qualname;

// The method `name(self)`: calls the getter when the call is `obj.name()`; any other arguments give
// CPython's text for a Python method `name(self)`.
template <class T, class Get>
PyObject* fast_method_call(PyObject* self, PyObject* const*, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs == 0 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)) return fast_getter<T, Get>(self);
    std::optional<std::string> msg;
    try {
        msg = self_only_misfit(g_fast_method_qualname<T, Get>, nargs + 1, kwnames);
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
    if (!msg) return fast_getter<T, Get>(self);
    PyErr_SetString(PyExc_TypeError, msg->c_str());
    return nullptr;
}

// The descriptor called as an object (a property reading its getter): `obj` alone goes straight
// to the getter.
template <class T, class Get>
PyObject* fast_descriptor_call(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (PyVectorcall_NARGS(nargsf) == 1 && kwnames == nullptr && Py_IS_TYPE(args[0], item_type<T>)) {
        return fast_getter<T, Get>(args[0]);
    }
    return descriptor_default_call(callable, args, nargsf, kwnames);
}

// The method `name(self)` calling `Get` as a method descriptor of the class, like every method of
// the module (callables.h); `doc` follows its text signature.
template <class T, class Get>
py::object fast_method_descriptor(Cls<T>& cls, const char* name, const char* doc) {
    static std::string text;  // one method per instantiation: its docstring lives as long as it
    static PyMethodDef def{};
    text = std::string(name) + "($self)\n--\n\n" + doc;
    def = PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_method_call<T, Get>)),
                      METH_FASTCALL | METH_KEYWORDS, text.c_str()};
    g_fast_method_qualname<T, Get> = py::str(cls.attr("__qualname__")).cast<std::string>() + "." + name;
    py::object descr = steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &def));
    set_descriptor_call(descr.ptr(), &fast_descriptor_call<T, Get>);
    return descr;
}

// Defines the method `name(self)` calling `Get`; `doc` follows its text signature.
template <class T, class Get>
void fast_method(Cls<T>& cls, const char* name, Get, const char* doc) {
    py::setattr(cls, name, fast_method_descriptor<T, Get>(cls, name, doc));
}

// Defines the read-only property `name` whose getter (named after it) calls `Get`.
template <class T, class Get>
void readonly(Cls<T>& cls, const char* name, Get, const char* doc = nullptr) {
    py::object fget = fast_method_descriptor<T, Get>(cls, name, doc ? doc : "");
    py::object property = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
    py::setattr(cls, name, property(fget, py::none(), py::none(), doc ? doc : ""));
}

template <class T>
void def_box(Cls<T>& cls, const char* bbox_doc) {
    using P = PyItem<T>;
    readonly(cls, "bbox", [](const P& s) { return doubles_tuple(box_of(*s.rec)); }, bbox_doc);
    readonly(cls, "x0", [](const P& s) { return box_of(*s.rec)[0]; });
    readonly(cls, "y0", [](const P& s) { return box_of(*s.rec)[1]; });
    readonly(cls, "x1", [](const P& s) { return box_of(*s.rec)[2]; });
    readonly(cls, "y1", [](const P& s) { return box_of(*s.rec)[3]; });
    readonly(cls, "width", [](const P& s) {
        const Rect b = box_of(*s.rec);
        return b[2] - b[0];
    });
    readonly(cls, "height", [](const P& s) {
        const Rect b = box_of(*s.rec);
        return b[3] - b[1];
    });
}

// The iteration slot of a container: `iter(obj)` makes the iterator directly (its `__iter__`
// method, for explicit calls, gives the same).
template <class T>
PyObject* container_iter(PyObject* self) {
    PyItem<T>* item = item_of<T>(self);
    if (!item) {
        PyErr_Format(PyExc_TypeError, "'%.100s' object without a record is not iterable", Py_TYPE(self)->tp_name);
        return nullptr;
    }
    try {
        return new_iter(children(item->rec));
    } catch (...) {
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    return nullptr;
}

template <class T>
void def_container(Cls<T>& cls) {
    using P = PyItem<T>;
    cls.def("__len__", [](const P& s) { return child_count(*s.rec); });
    cls.def("__iter__", [](const P& s) { return PyLTPageIter{children(s.rec), 0}; });
}

template <class T>
void finish_container_class(const Cls<T>& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_iter = &container_iter<T>;  // set on the ready type, after `__iter__` set it to call that method
    PyType_Modified(type);
}

template <class T>
void def_text(Cls<T>& cls) {
    cls.def("get_text", [](const PyItem<T>& s) { return utf8_to_py(s.rec->get_text()); }, "get_text($self)\n--\n\n");
}

template <class T>
void def_paths(Cls<T>& cls) {
    using P = PyItem<T>;
    readonly(cls, "linewidth", [](const P& s) { return curve_of(*s.rec).linewidth; }, "Line width");
    readonly(cls, "stroke", [](const P& s) { return curve_of(*s.rec).stroke; }, "Whether the path is stroked");
    readonly(cls, "fill", [](const P& s) { return curve_of(*s.rec).fill; }, "Whether the path is filled");
    readonly(cls, "non_stroking_color", [](const P& s) { return colour_to_py(curve_of(*s.rec).non_stroking_color); },
             "Non-stroking (fill) color");
    readonly(cls, "stroking_color", [](const P& s) { return colour_to_py(curve_of(*s.rec).stroking_color); },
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
    readonly(cls, "mcid", [](const P& s) { return opt_i32_to_py(curve_of(*s.rec).mcid); }, "Marked Content ID");
    readonly(cls, "tag", [](const P& s) { return opt_str_to_py(curve_of(*s.rec).tag); }, "Marked Content tag");
    forbid_property_deletion(cls, {"dashing_style", "original_path"});
}

template <class T>
Cls<T> item_class(py::module_& m, const char* name, const char* doc) {
    Cls<T> cls(m, name, doc, py::is_final(), py::dynamic_attr(), py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                   heap_type->ht_type.tp_getset = item_getset<T>;  // `__dict__` writes pending entries first
                   heap_type->ht_type.tp_dealloc = &fast_dealloc<PyItem<T>>;
               }));
    item_type<T> = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return cls;
}

// Object creation of the layout classes. `__new__` alone would make an object without a record
// (pybind11 makes the record in `__init__`), which every method would then read: a class without
// a constructor refuses creation with the message its call always gave, and a class with one
// creates through its call only (the interpreter refuses `__new__` alone, the slot no longer being
// the one of the base whose `__new__` it finds).
PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_Format(PyExc_TypeError, "%s: No constructor defined!", type->tp_name);
    return nullptr;
}
PyObject* construct_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return py::detail::pybind11_object_new(type, args, kwds);
}
void set_new(py::handle cls, bool constructible) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    type->tp_new = constructible ? &construct_new : &refuse_new;  // on the ready type: no `__new__` entry
    PyType_Modified(type);
}

// Once the class is complete: attribute lookups and deletions see pending entries. The lookup slot
// is set on the ready type, so the class dictionary gets no `__getattribute__` of its own.
template <class T>
void finish_item_class(const Cls<T>& cls, bool constructible) {
    set_new(cls, constructible);
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const auto& infos = py::detail::all_type_info(type);
    if (infos.size() != 1 || infos.front()->holder_size_in_ptrs > py::detail::instance_simple_holder_in_ptrs()) {
        py::pybind11_fail("layout item class without the simple instance layout");
    }
    static PyMethodDef delattr_def{"__delattr__", reinterpret_cast<PyCFunction>(&item_delattr<T>), METH_O,
                                   "__delattr__($self, name, /)\n--\n\nImplement delattr(self, name)."};
    py::object delattr = steal(PyDescr_NewMethod(type, &delattr_def));
    py::setattr(cls, "__delattr__", delattr);  // the type's setter slot now calls it for deletions
    type->tp_getattro = &item_getattro<T>;
    PyType_Modified(type);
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

// A point of a line: made from the first two points (a line built in Python may have fewer).
py::tuple line_point(const PyLTLine& s, size_t i) {
    const auto& pts = s.rec->curve.pts;
    return doubles_tuple(i < pts.size() ? pts[i] : layout::Point{});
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

PyObject* pyitem_to_object(PyLTItem item) { return std::visit(ObjectOf{}, std::move(item)); }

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

py::list ltpages_to_py(std::vector<layout::LTPage> pages) {
    py::list out(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) out[i] = py::cast(ltpage_to_py(std::move(pages[i])));
    return out;
}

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
std::vector<PyLTItem> page_records(PyLTPage& self) {
    {
        std::lock_guard lock(self.items_mutex);
        if (self.items) return *self.items;
    }
    std::vector<PyLTItem> built = container_records(self.core, self.core->container);
    self.items_len.store(built.size(), std::memory_order_relaxed);
    std::lock_guard lock(self.items_mutex);
    if (!self.items) {
        self.items = built;
        return built;
    }
    return *self.items;
}

PyLTPageIter page_iter(PyLTPage& self) { return PyLTPageIter{page_records(self), 0}; }

// The iteration slot of LTPage (its `__iter__` method, for explicit calls, gives the same).
PyObject* page_iter_slot(PyObject* self) {
    auto* page = static_cast<PyLTPage*>(reinterpret_cast<py::detail::instance*>(self)->simple_value_holder[0]);
    if (!page) {
        PyErr_SetString(PyExc_TypeError, "'LTPage' object without a page is not iterable");
        return nullptr;
    }
    try {
        return new_iter(page_records(*page));
    } catch (...) {
        py::detail::try_translate_exceptions();  // the module's translators first
    }
    return nullptr;
}

// The iterator's next slot, called by the interpreter directly (no method dispatch per item):
// the next object, or no object and no error at the end.
PyObject* iter_next(PyObject* self) {
    auto* it = static_cast<PyLTPageIter*>(reinterpret_cast<py::detail::instance*>(self)->simple_value_holder[0]);
    if (!it) {  // made through __new__ alone
        PyErr_SetString(PyExc_TypeError, "PyLTPageIter: iterator without items");
        return nullptr;
    }
    if (it->index >= it->items.size()) return nullptr;
    // Each record is yielded once: it moves into its object.
    return pyitem_to_object(std::move(it->items[it->index++]));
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
    reinterpret_cast<PyTypeObject*>(page.ptr())->tp_iter = &page_iter_slot;  // after `__iter__` set it
    PyType_Modified(reinterpret_cast<PyTypeObject*>(page.ptr()));

    auto ch = item_class<LTChar>(m, "LTChar", "Layout character - a single character with position and font info.");
    def_box(ch, kBBoxDoc);
    readonly(ch, "fontname", [](const PyLTChar& s) { return utf8_to_py(s.rec->fontname.view()); }, "Font name");
    readonly(ch, "size", [](const PyLTChar& s) { return s.rec->size; }, "Font size");
    readonly(ch, "adv", [](const PyLTChar& s) { return s.rec->adv; }, "Character advance width");
    readonly(ch, "upright", [](const PyLTChar& s) { return s.rec->upright; }, "Whether the character is upright");
    readonly(ch, "matrix", [](const PyLTChar& s) { return doubles_tuple(s.rec->matrix); },
             "Text rendering matrix (a, b, c, d, e, f)");
    readonly(ch, "mcid", [](const PyLTChar& s) { return opt_i32_to_py(s.rec->mcid); },
             "Marked Content ID (for tagged PDF accessibility)");
    readonly(ch, "tag", [](const PyLTChar& s) { return opt_str_to_py(s.rec->tag); },
             "Marked Content tag (e.g., \"P\", \"Span\", \"H1\")");
    readonly(ch, "non_stroking_color", [](const PyLTChar& s) { return colour_to_py(s.rec->non_stroking_color); },
             "Non-stroking (fill) color as tuple of floats");
    readonly(ch, "stroking_color", [](const PyLTChar& s) { return colour_to_py(s.rec->stroking_color); },
             "Stroking color as tuple of floats");
    readonly(ch, "ncs", [](const PyLTChar& s) { return cs_literal(s.rec->ncs); });
    readonly(ch, "scs", [](const PyLTChar& s) { return cs_literal(s.rec->scs); });
    readonly(ch, "graphicstate", [](const PyLTChar& s) { return graphicstate(s); });
    fast_method(ch, "get_text", [](const PyLTChar& s) { return utf8_to_py(s.rec->text); },
                "Get the character text");
    ch.def("__repr__", &char_repr);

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
    readonly(img, "name", [](const PyLTImage& s) { return utf8_to_py(s.rec->name); });
    readonly(img, "srcsize", [](const PyLTImage& s) { return srcsize_to_py(s.rec->srcsize); });
    readonly(img, "imagemask", [](const PyLTImage& s) { return s.rec->imagemask; });
    readonly(img, "bits", [](const PyLTImage& s) { return s.rec->bits; });
    readonly(img, "colorspace", [](const PyLTImage& s) { return strings_to_py(s.rec->colorspace); });

    auto fig = item_class<LTFigure>(m, "LTFigure", "Layout figure (Form XObject).");
    def_box(fig, nullptr);
    def_container(fig);
    readonly(fig, "name", [](const PyLTFigure& s) { return utf8_to_py(s.rec->name); });
    readonly(fig, "matrix", [](const PyLTFigure& s) { return doubles_tuple(s.rec->matrix); });

    auto rect = path_class<LTRect>(m, "LTRect", "Layout rectangle - a rectangle in the PDF.", &rect_repr);
    def_path_init(rect, &make_rect);

    auto line = path_class<LTLine>(m, "LTLine", "Layout line - a straight line in the PDF.", &line_repr);
    def_path_init(line, &make_line);
    readonly(line, "p0", [](const PyLTLine& s) { return line_point(s, 0); }, "Start point");
    readonly(line, "p1", [](const PyLTLine& s) { return line_point(s, 1); }, "End point");
    readonly(line, "pts", [](const PyLTLine& s) {
        py::list out;
        out.append(line_point(s, 0));
        out.append(line_point(s, 1));
        return out;
    }, "Get points as list for glenmarrow compatibility");

    auto curve = path_class<LTCurve>(m, "LTCurve", "Python wrapper for LTCurve", &curve_repr);
    def_path_init(curve, &make_curve);
    readonly(curve, "pts", [](const PyLTCurve& s) { return points_to_py(s.rec->pts); }, "Control points");
    readonly(curve, "evenodd", [](const PyLTCurve& s) { return s.rec->evenodd; }, "Even-odd fill rule");

    auto anno = item_class<LTAnno>(
        m, "LTAnno", "LTAnno(text)\n--\n\nPython wrapper for LTAnno (virtual annotation like spaces/newlines)");
    anno.def(py::init([](py::handle text) {
                 return PyLTAnno{std::make_shared<const LTAnno>(arg_str(text, "text"))};
             }),
             py::arg("text"), "__init__(self, text)\n--\n\n")
        .def("__repr__", &anno_repr);
    fast_method(anno, "get_text", [](const PyLTAnno& s) { return utf8_to_py(s.rec->text); }, "");
    readonly(anno, "text", [](const PyLTAnno& s) { return utf8_to_py(s.rec->text); },
             "The text content (space, newline, etc.)");

    finish_item_class(ch, false);
    finish_item_class(tlh, false);
    finish_item_class(tlv, false);
    finish_item_class(tbh, false);
    finish_item_class(tbv, false);
    finish_item_class(img, false);
    finish_item_class(fig, false);
    finish_item_class(rect, true);
    finish_item_class(line, true);
    finish_item_class(curve, true);
    finish_item_class(anno, true);
    set_new(page, false);
    finish_container_class(tlh);
    finish_container_class(tlv);
    finish_container_class(tbh);
    finish_container_class(tbv);
    finish_container_class(fig);

    // The iterator class is made but not added to the module; one reference is kept for good.
    py::class_<PyLTPageIter> iter(m, "PyLTPageIter", "Iterator over LTPage items", py::is_final(),
                                  py::custom_type_setup([](PyHeapTypeObject* heap_type) {
                                      heap_type->ht_type.tp_iter = PyObject_SelfIter;
                                      heap_type->ht_type.tp_iternext = &iter_next;
                                      heap_type->ht_type.tp_dealloc = &fast_dealloc<PyLTPageIter>;
                                  }));
    iter.inc_ref();
    iter_type = reinterpret_cast<PyTypeObject*>(iter.ptr());
    set_new(iter, false);
    py::delattr(m, "PyLTPageIter");
}

}  // namespace kestune::python
