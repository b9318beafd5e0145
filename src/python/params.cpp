/*
 * Turns Python arguments into the parameter structs of layout analysis and table extraction, and
 * binds LAParams. The table and text parsers start from default settings and overwrite what the
 * caller's dict names. parse_table_settings has the longest path: it walks a snapshot of the dict,
 * converts each value by its key, gathers text settings in a separate copy, and checks the
 * explicit lines after the last item, when strategy and lines are both known. A ValueName goes
 * along with many of the values, so that a conversion error or a non-finite number is reported
 * under the key the caller wrote.
 */
#include "python/params.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/utils/float_format.h"
#include "core/utils/utf8.h"
#include "python/casting.h"
#include "python/errors.h"
#include "python/properties.h"

namespace kestune::python {

// The four margins use the plain float format, while boxes_flow uses the repr format inside
// "Some(...)". Booleans are written in lower case, so the text is not a Python expression that
// could be evaluated back.
std::string laparams_repr(const PyLAParams& p) {
    std::string out = "LAParams(line_overlap=";
    utils::append_float_plain(out, p.line_overlap);
    out += ", char_margin=";
    utils::append_float_plain(out, p.char_margin);
    out += ", line_margin=";
    utils::append_float_plain(out, p.line_margin);
    out += ", word_margin=";
    utils::append_float_plain(out, p.word_margin);
    out += ", boxes_flow=";
    if (p.boxes_flow) {
        out += "Some(";
        utils::append_float_repr(out, *p.boxes_flow);
        out += ")";
    } else {
        out += "None";
    }
    out += p.detect_vertical ? ", detect_vertical=true" : ", detect_vertical=false";
    out += p.all_texts ? ", all_texts=true)" : ", all_texts=false)";
    return out;
}

layout::LAParams laparams_to_core(const PyLAParams& p) {
    Result<layout::LAParams> r = layout::LAParams::make(p.line_overlap, p.char_margin, p.line_margin, p.word_margin,
                                                        p.boxes_flow, p.detect_vertical, p.all_texts);
    // The Python object checks the types of its fields when they are set. Values that
    // LAParams::make refuses are therefore reported here, when the parameters are put to use. The
    // dereference below relies on raise_core_error not returning.
    if (!r) raise_core_error({}, r.error(), CoreErrorStyle::Payload);
    return *r;
}

// None gives an empty optional, which leaves it to the caller to decide what absent parameters
// mean.
std::optional<PyLAParams> laparams_arg(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    return arg_instance<PyLAParams>(obj, arg, "LAParams");
}

namespace {

// Stands for a boxes_flow argument that was not given (None is a value: no grouping).
py::handle not_given() {
    // One object serves the whole process, because the constructor recognises it by address: the
    // default registered for the argument and the handle compared later must be the same pointer.
    static PyObject* sentinel = [] {
        py::object o = py::module_::import("builtins").attr("object")();
        return o.release().ptr();  // lives as long as the process
    }();
    return sentinel;
}

std::optional<double> boxes_flow_arg(py::handle value, const char* arg) {
    return arg_optional(value, arg, arg_f64);
}

// The field is a template argument, so the lambdas capture nothing but `name`. That is a bare
// pointer kept for as long as the property exists, so it has to be a string literal or something
// that lives equally long.
template <double PyLAParams::*Field>
void def_double(py::class_<PyLAParams>& cls, const char* name) {
    cls.def_property(
        name, [](const PyLAParams& self) { return self.*Field; },
        [name](PyLAParams& self, py::handle value) { self.*Field = arg_f64(value, name); });
}

template <bool PyLAParams::*Field>
void def_bool(py::class_<PyLAParams>& cls, const char* name) {
    cls.def_property(
        name, [](const PyLAParams& self) { return self.*Field; },
        [name](PyLAParams& self, py::handle value) { self.*Field = arg_bool(value, name); });
}

}  // namespace

// --- word and table settings ---

namespace table = layout::table;

namespace {

// A snapshot of a dict's items, each pair holding its own references: converting one value may
// run Python code that changes the dict.
std::vector<std::pair<py::object, py::object>> dict_items(py::handle d) {
    py::object items = py::reinterpret_steal<py::object>(PyDict_Items(d.ptr()));
    if (!items) throw py::error_already_set();
    const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
    std::vector<std::pair<py::object, py::object>> out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
        // The GET_ITEM macros return borrowed references that belong to the list and its tuples,
        // and the list is released when this function returns.
        out.emplace_back(py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair, 0)),
                         py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(pair, 1)));
    }
    return out;
}

// The sequence test of geometries and explicit lines: whatever the interpreter takes as a sequence,
// and instances of collections.abc.Sequence.
bool is_sequence_value(py::handle obj) { return PySequence_Check(obj.ptr()) || is_abc_sequence(obj); }

// Where a value read out of a caller's dict or sequence sits, for the messages that name it:
// "Table setting 'snap_tolerance'", "Text setting 'x_tolerance'", "Geometry 'page_bbox'". The key
// is the one the caller wrote (a table setting "text_x_tolerance" keeps its "text_").
struct ValueName {
    const char* kind;
    // A view, not a copy: the key's text must outlive the ValueName. The callers here keep it in a
    // local string or a parameter for the whole conversion.
    std::string_view key;

    std::string text() const { return std::string(kind) + " '" + std::string(key) + "'"; }
};

constexpr const char* kTableSetting = "Table setting";
constexpr const char* kTextSetting = "Text setting";
constexpr const char* kGeometry = "Geometry";

// The result of `convert` (one conversion of one value). A TypeError it raises, the interpreter's
// or the binding's conversion message, is raised again with the value's name in front ("Text
// setting 'x_tolerance': must be real number, not str"); other errors pass unchanged.
template <class F>
auto named(const ValueName& name, F&& convert) -> decltype(convert()) {
    // Two handlers are needed because a TypeError comes in two forms: as an error already raised
    // in the interpreter, or as pybind11's C++ type_error, which has not become a Python error
    // yet.
    try {
        return convert();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_TypeError)) throw;
        throw py::type_error(name.text() + ": " + py::str(e.value()).cast<std::string>());
    } catch (const py::type_error& e) {
        throw py::type_error(name.text() + ": " + e.what());
    }
}

// NaN and the infinities mean no distance, position or size: ValueError "{name} must be finite".
double finite(double v, const ValueName& name) {
    if (!std::isfinite(v)) raise_value_error(name.text() + " must be finite");
    return v;
}

// A float value (the interpreter's conversion), finite.
double finite_float(py::handle value, const ValueName& name) {
    // Conversion comes first, so a value of the wrong type is a TypeError, and a NaN that converts
    // well is a ValueError. Both carry the same name.
    return finite(named(name, [&] { return py_float(value); }), name);
}

// What the items of one text-settings dict set, for the `tolerance` rule.
struct ToleranceItems {
    std::optional<double> tolerance;
    bool x_set = false;
    bool y_set = false;
};

// The 32 ASCII punctuation characters, the same set as Python's string.punctuation.
constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// One text setting `key`; `name` is how messages name the value (the key as its dict has it).
void apply_text_setting(table::TextSettings& s, std::string_view key, py::handle value, ToleranceItems& tol,
                        const ValueName& name) {
    // These lambdas put the conversion off until a branch asks for it. The value of an unknown key
    // is thus never converted and cannot raise.
    auto number = [&] { return finite_float(value, name); };
    auto flag = [&](bool& field) { field = named(name, [&] { return py_strict_bool(value); }); };
    auto text = [&] { return named(name, [&] { return py_text(value); }); };
    auto direction = [&]() { return parse_text_dir(text()); };
    if (key == "x_tolerance") {
        s.x_tolerance = number();
        tol.x_set = true;
    } else if (key == "y_tolerance") {
        s.y_tolerance = number();
        tol.y_set = true;
    } else if (key == "tolerance") {
        // Only remembered here; finish_text_settings applies it once the whole dict has been read.
        tol.tolerance = number();
    } else if (key == "x_tolerance_ratio") {
        s.x_tolerance_ratio = number();
    } else if (key == "y_tolerance_ratio") {
        s.y_tolerance_ratio = number();
    } else if (key == "keep_blank_chars") {
        flag(s.keep_blank_chars);
    } else if (key == "use_text_flow") {
        flag(s.use_text_flow);
    } else if (key == "vertical_ttb") {
        flag(s.vertical_ttb);
    } else if (key == "horizontal_ltr") {
        flag(s.horizontal_ltr);
    } else if (key == "expand_ligatures") {
        flag(s.expand_ligatures);
    } else if (key == "layout") {
        flag(s.layout);
    } else if (key == "line_dir") {
        s.line_dir = direction();
    } else if (key == "char_dir") {
        s.char_dir = direction();
    } else if (key == "line_dir_rotated") {
        s.line_dir_rotated = direction();
    } else if (key == "char_dir_rotated") {
        s.char_dir_rotated = direction();
    } else if (key == "split_at_punctuation") {
        // True selects the full punctuation set and False an empty one, while any other value must
        // be text and is taken as the caller's own set. PyBool_Check accepts just the two bool
        // objects, so an int 1 goes to the text conversion.
        if (PyBool_Check(value.ptr())) {
            s.split_at_punctuation = value.ptr() == Py_True ? std::string(kPunctuation) : std::string();
        } else {
            s.split_at_punctuation = text();
        }
    }
    // Any other key is ignored.
}

// Runs after the last item, so the order of the dict does not matter: {"tolerance": 5,
// "x_tolerance": 1} and the same items reversed both give x 1 and y 5.
void finish_text_settings(table::TextSettings& s, const ToleranceItems& tol) {
    if (!tol.tolerance) return;
    if (!tol.x_set) s.x_tolerance = *tol.tolerance;
    if (!tol.y_set) s.y_tolerance = *tol.tolerance;
}

// An edge or rectangle from a dict with x0, x1, top, bottom; none when a coordinate is missing or
// not a number. A number that is not finite (a coordinate, or a width or height given) is refused
// with the name of the setting the line is in.
std::optional<table::ExplicitLine> explicit_line_from_dict(py::handle d, const ValueName& name) {
    // Static, so the key strings are looked up once and then reused for every line of a long list.
    static const py::handle k_object_type = interned_str("object_type");
    static const py::handle k_x0 = interned_str("x0");
    static const py::handle k_x1 = interned_str("x1");
    static const py::handle k_top = interned_str("top");
    static const py::handle k_bottom = interned_str("bottom");
    static const py::handle k_width = interned_str("width");
    static const py::handle k_height = interned_str("height");
    static const py::handle k_orientation = interned_str("orientation");
    std::optional<std::string> object_type;
    if (py::object t = dict_item(d, k_object_type); t && PyUnicode_Check(t.ptr())) object_type = py_text(t);
    // A missing key and a value that is no number both come out as an empty optional, which lets
    // one test below cover them.
    auto coord = [&](py::handle key) -> std::optional<double> {
        py::object v = dict_item(d, key);
        return v ? try_f64(v) : std::nullopt;
    };
    const std::optional<double> x0 = coord(k_x0), x1 = coord(k_x1), top = coord(k_top), bottom = coord(k_bottom);
    if (!x0 || !x1 || !top || !bottom) return std::nullopt;
    for (const double v : {*x0, *x1, *top, *bottom}) finite(v, name);
    // An empty optional never equals "rect", so a dict without object_type is taken as an edge.
    // BBox is filled as x0, top, x1, bottom, not in the order the coordinates were read.
    // Rectangles leave here, before width and height are looked at.
    if (object_type == "rect") return table::ExplicitLine{table::ExplicitLine::Rect{table::BBox{*x0, *top, *x1, *bottom}}};
    table::EdgeObj e;
    e.object_type = table::edge_type::kExplicitEdge;
    e.x0 = *x0;
    e.x1 = *x1;
    e.top = *top;
    e.bottom = *bottom;
    const std::optional<double> width = coord(k_width), height = coord(k_height);
    // A width or height that is given wins even if it disagrees with the coordinates. Otherwise it
    // is the difference: x0 = 10 and x1 = 110 give 100, and swapped coordinates give a negative
    // size.
    e.width = width ? finite(*width, name) : *x1 - *x0;
    e.height = height ? finite(*height, name) : *bottom - *top;
    std::optional<std::string> orientation;
    if (py::object o = dict_item(d, k_orientation); o && PyUnicode_Check(o.ptr())) orientation = py_text(o);
    // A stated "v" or "h" wins over the coordinates. Without one, x0 = x1 = 5 with top 0 and
    // bottom 40 is vertical, and equal top and bottom make the edge horizontal. The vertical test
    // comes first, so a single point is vertical. A slanted line keeps the orientation EdgeObj
    // starts with.
    if (orientation == "v") {
        e.orientation = table::Orientation::Vertical;
    } else if (orientation == "h") {
        e.orientation = table::Orientation::Horizontal;
    } else if (std::fabs(*x0 - *x1) < 1e-9) {
        e.orientation = table::Orientation::Vertical;
    } else if (std::fabs(*top - *bottom) < 1e-9) {
        e.orientation = table::Orientation::Horizontal;
    }
    return table::ExplicitLine{e};
}

// The table-settings keys, in the order suggestions prefer.
constexpr std::string_view kTableSettingKeys[] = {
    "vertical_strategy",        "horizontal_strategy",      "explicit_vertical_lines", "explicit_horizontal_lines",
    "snap_tolerance",           "snap_x_tolerance",         "snap_y_tolerance",        "join_tolerance",
    "join_x_tolerance",         "join_y_tolerance",         "edge_min_length",         "edge_min_length_prefilter",
    "min_words_vertical",       "min_words_horizontal",     "intersection_tolerance",  "intersection_x_tolerance",
    "intersection_y_tolerance", "text_settings",            "text_layout",
};

// The code points of UTF-8 text (Python's text is always well-formed; an ill-formed sequence
// would count as one U+FFFD).
std::u32string code_points(std::string_view s) {
    // Working in code points makes one accented letter count as one edit, not as one per byte. The
    // byte count reserved is an upper bound for the number of code points.
    std::u32string out;
    out.reserve(s.size());
    const ByteView b = as_bytes(s);
    for (size_t i = 0; i < b.size();) {
        const auto [cp, len] = utils::decode_utf8(b, i);
        out.push_back(cp.value_or(char32_t{0xFFFD}));
        // The loop has no other step, so it ends only if decode_utf8 reports a length of at least
        // 1, for ill-formed bytes too.
        i += len;
    }
    return out;
}

// Insertions, deletions and substitutions of one code point each.
size_t edit_distance(const std::u32string& a, const std::u32string& b) {
    // Keeps one row of the usual distance table: after round i, row[j] is the distance between the
    // first i code points of `a` and the first j of `b`. For "ab" and "b" the row goes from [0, 1]
    // to [1, 1] to [2, 1], so the result is 1. Two swapped letters cost 2, as there is no
    // transposition step.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value at j - 1, which the row has already overwritten by the
        // time cell j needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// `key` names the value when it is not text, and `axis` builds the name used when the text is no
// known strategy. The comparison is exact, so "Lines" is refused.
table::TableStrategy parse_table_strategy(py::handle value, std::string_view key, const char* axis) {
    const std::string s = named({kTableSetting, key}, [&] { return py_text(value); });
    if (s == "lines") return table::TableStrategy::Lines;
    if (s == "lines_strict") return table::TableStrategy::LinesStrict;
    if (s == "text") return table::TableStrategy::Text;
    if (s == "explicit") return table::TableStrategy::Explicit;
    raise_value_error(std::string(axis) + "_strategy must be one of{lines,lines_strict,text,explicit}");
}

[[noreturn]] void raise_negative(std::string_view key) {
    raise_value_error("Table setting '" + std::string(key) + "' cannot be negative");
}

// A tolerance or length: a float, at least 0 (-inf is negative), and finite.
double extract_non_negative_f64(py::handle value, std::string_view key) {
    const ValueName name{kTableSetting, key};
    const double v = named(name, [&] { return py_float(value); });
    // Tested before finite() so that -inf is reported as negative. NaN is not less than zero,
    // passes this test and is refused by finite().
    if (v < 0.0) raise_negative(key);
    return finite(v, name);
}

uint64_t extract_non_negative_usize(py::handle value, std::string_view key) {
    py::object index = named({kTableSetting, key}, [&] {
        // PyNumber_Index takes ints and objects with `__index__`, so 3.0 is a TypeError instead of
        // being rounded, while True counts as 1.
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!i) throw py::error_already_set();
        return i;
    });
    const long long v = PyLong_AsLongLong(index.ptr());
    // -1 is both a possible value and the error mark, hence the second test. A real -1 goes on to
    // the negative check below. An int too large for long long, in either direction, leaves here
    // as OverflowError without the setting's name.
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (v < 0) raise_negative(key);
    return static_cast<uint64_t>(v);
}

// `count` is the number of lines that were kept, not of items given. With the explicit strategy,
// [10, "x"] yields one line and is refused. The other strategies accept any number, including
// none.
void validate_explicit_lines(table::TableStrategy strategy, size_t count, const char* axis) {
    if (strategy != table::TableStrategy::Explicit || count >= 2) return;
    raise_value_error(std::string("If ") + axis + "_strategy == 'explicit', explicit_" + axis +
                      "_lines must be specified as a list/tuple of two or more floats/ints.");
}

}  // namespace

table::TextDir parse_text_dir(std::string_view text) {
    if (text == "ttb") return table::TextDir::Ttb;
    if (text == "btt") return table::TextDir::Btt;
    if (text == "ltr") return table::TextDir::Ltr;
    if (text == "rtl") return table::TextDir::Rtl;
    raise_value_error("Invalid text direction: " + std::string(text));
}

void apply_text_settings_from_dict(table::TextSettings& settings, py::handle d) {
    // Belongs to this one dict: its "tolerance" fills the axes this dict leaves unset, even where
    // `settings` came in with a value for them.
    ToleranceItems tol;
    for (const auto& [key_obj, value] : dict_items(d)) {
        const std::string key = py_text(key_obj);
        apply_text_setting(settings, key, value, tol, ValueName{kTextSetting, key});
    }
    finish_text_settings(settings, tol);
}

table::TextSettings parse_text_settings(py::handle text_settings) {
    table::TextSettings s;
    // No handle, None and an empty dict all give the default settings.
    if (!text_settings || text_settings.is_none()) return s;
    if (!PyDict_Check(text_settings.ptr())) raise_value_error("text_settings must be a dict when provided");
    apply_text_settings_from_dict(s, text_settings);
    return s;
}

std::array<double, 4> parse_bbox(py::handle value, const char* name) {
    PyObject* o = value.ptr();
    // Short way for the common case. A tuple cannot change and keeps its items alive, so borrowed
    // items will do. If an item is not a number, the general way below starts again from the first
    // item.
    if (PyTuple_Check(o) && PyTuple_GET_SIZE(o) == 4) {
        std::array<double, 4> out{};
        bool ok = true;
        for (Py_ssize_t i = 0; i < 4 && ok; ++i) {
            const std::optional<double> v = try_f64(PyTuple_GET_ITEM(o, i));
            ok = v.has_value();
            if (ok) out[static_cast<size_t>(i)] = *v;
        }
        if (ok) return out;
    }
    // Never returns, and the code after its calls counts on that: `*v` below would otherwise read
    // an empty optional.
    auto refuse = [&]() { raise_value_error(std::string(name) + " must be a 4-tuple/list of floats"); };
    // A str is a sequence to the interpreter, so it has to be ruled out by name.
    if (PyUnicode_Check(o) || !PySequence_Check(o)) refuse();
    const Py_ssize_t n = PySequence_Size(o);
    // A failing length or item read is reported with the same ValueError as a wrong shape, so the
    // interpreter's own error is cleared first.
    if (n < 0) {
        PyErr_Clear();
        refuse();
    }
    // Every item is read (as a list of floats would be) before the count is checked.
    std::vector<double> values;
    // The length is whatever the object claims, so the reservation is capped: a claimed length of
    // a million still reserves room for 8.
    values.reserve(std::min<size_t>(static_cast<size_t>(n), 8));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
        if (!item) {
            PyErr_Clear();
            refuse();
        }
        const std::optional<double> v = try_f64(item);
        if (!v) refuse();
        values.push_back(*v);
    }
    if (values.size() != 4) refuse();
    return {values[0], values[1], values[2], values[3]};
}

namespace {

// A box of the geometry: parse_bbox, every number finite.
std::array<double, 4> geometry_box(py::handle value, const char* name) {
    const std::array<double, 4> box = parse_bbox(value, name);
    // parse_bbox checks the types and the count, and leaves it to its callers whether NaN and the
    // infinities are acceptable.
    for (const double v : box) finite(v, ValueName{kGeometry, name});
    return box;
}

}  // namespace

table::PageGeometry parse_page_geometry(py::handle geometry) {
    static const py::handle k_page_bbox = interned_str("page_bbox");
    static const py::handle k_mediabox = interned_str("mediabox");
    static const py::handle k_initial_doctop = interned_str("initial_doctop");
    static const py::handle k_force_crop = interned_str("force_crop");
    auto initial_doctop = [](py::handle v) { return finite_float(v, {kGeometry, "initial_doctop"}); };
    auto force_crop = [](py::handle v) { return named({kGeometry, "force_crop"}, [&] { return py_strict_bool(v); }); };
    table::PageGeometry g;
    py::object page_bbox, mediabox;
    PyObject* o = geometry.ptr();
    // A dict must have both boxes, and may leave out the other two, which then keep the defaults
    // of PageGeometry. A sequence must have all four, in the order page_bbox, mediabox,
    // initial_doctop, force_crop.
    if (PyDict_Check(o)) {
        page_bbox = dict_item(geometry, k_page_bbox);
        if (!page_bbox) raise_value_error("geometry missing page_bbox");
        mediabox = dict_item(geometry, k_mediabox);
        if (!mediabox) raise_value_error("geometry missing mediabox");
        // Tests for a null object, that is, a missing key. A key present with the value None
        // counts as given and goes to the conversion.
        if (py::object v = dict_item(geometry, k_initial_doctop)) g.initial_doctop = initial_doctop(v);
        if (py::object v = dict_item(geometry, k_force_crop)) g.force_crop = force_crop(v);
    } else {
        if (!is_sequence_value(geometry)) raise_value_error("geometry must be a dict or 4-item sequence");
        const Py_ssize_t n = PySequence_Size(o);
        // A failed length is negative, so it also fails the test for 4 and ends in that
        // ValueError.
        if (n < 0) PyErr_Clear();
        if (n != 4) raise_value_error("geometry must be a 4-item sequence");
        auto item = [&](Py_ssize_t i) {
            py::object v = py::reinterpret_steal<py::object>(PySequence_GetItem(o, i));
            if (!v) throw py::error_already_set();
            return v;
        };
        page_bbox = item(0);
        mediabox = item(1);
        g.initial_doctop = initial_doctop(item(2));
        g.force_crop = force_crop(item(3));
    }
    // The boxes are parsed last for both forms, so a bad initial_doctop or force_crop is reported
    // before a bad box.
    const std::array<double, 4> pb = geometry_box(page_bbox, "page_bbox");
    g.page_bbox = table::BBox{pb[0], pb[1], pb[2], pb[3]};
    g.mediabox = geometry_box(mediabox, "mediabox");
    return g;
}

std::vector<table::ExplicitLine> parse_explicit_lines(py::handle value, std::string_view key) {
    const ValueName name{kTableSetting, key};
    static const py::handle k_pts = interned_str("pts");
    std::vector<table::ExplicitLine> out;
    if (value.is_none()) return out;
    if (!is_sequence_value(value)) raise_value_error("explicit lines must be a list/tuple");
    const Py_ssize_t n = PySequence_Size(value.ptr());
    // A sequence whose length cannot be read counts as having no lines.
    if (n < 0) {
        PyErr_Clear();
        return out;
    }
    // Capped because the length is only what the object claims; the vector grows normally beyond
    // that.
    out.reserve(std::min(static_cast<size_t>(n), kMaxArgReserve));
    // For example [72, None, {"x0": 10, "x1": 10, "top": 0, "bottom": 40}] gives two lines: the
    // coordinate 72 and a vertical edge.
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
        if (!item) throw py::error_already_set();
        if (const std::optional<double> v = try_f64(item)) {
            out.push_back(table::ExplicitLine{table::ExplicitLine::Coord{finite(*v, name)}});
            continue;
        }
        if (!PyDict_Check(item.ptr())) continue;  // a str, a list, None, ...: skipped
        // Points take precedence: a dict with both "pts" and the four coordinates becomes a curve,
        // and its coordinates are not read.
        if (py::object pts = dict_item(item, k_pts)) {
            table::ExplicitLine::Curve curve;
            for (const std::array<double, 2>& p : arg_list(pts, "pts", arg_f64_tuple<2>)) {
                curve.points.push_back(table::TPoint{finite(p[0], name), finite(p[1], name)});
            }
            out.push_back(table::ExplicitLine{std::move(curve)});
            continue;
        }
        // A dict without usable coordinates adds nothing, so the result can be shorter than the
        // input.
        if (std::optional<table::ExplicitLine> line = explicit_line_from_dict(item, name)) {
            out.push_back(std::move(*line));
        }
    }
    return out;
}

std::optional<std::string_view> suggest_table_setting(std::string_view key) {
    const std::u32string k = code_points(key);
    std::optional<std::string_view> best;
    size_t best_distance = 0;
    for (std::string_view candidate : kTableSettingKeys) {
        // Longer keys tolerate more typing errors: 14 characters allow 3 edits and 17 allow 4.
        // "snap_tolerence" is one edit from "snap_tolerance" and so gets a suggestion.
        const size_t limit = candidate.size() < 9 ? 2 : candidate.size() < 17 ? 3 : 4;
        const size_t d = edit_distance(k, code_points(candidate));
        if (d > limit) continue;
        // On equal distance the shorter key wins, and on equal length the earlier one in the
        // table: "snap_z_tolerance" is one edit from both the x and the y key and suggests
        // "snap_x_tolerance".
        if (!best || d < best_distance || (d == best_distance && candidate.size() < best->size())) {
            best = candidate;
            best_distance = d;
        }
    }
    // The view points into a string literal of the table, so it stays valid after the call.
    return best;
}

table::TableSettings parse_table_settings(py::handle table_settings) {
    table::TableSettings s;
    if (!table_settings || table_settings.is_none()) return s;
    if (!PyDict_Check(table_settings.ptr())) raise_value_error("table_settings must be a dict when provided");
    // Filled by the nested text_settings dict, by text_layout and by the "text_" keys, in the
    // order of the caller's dict, so a later item overwrites an earlier one.
    table::TextSettings text = s.text_settings;
    for (const auto& [key_obj, value] : dict_items(table_settings)) {
        const std::string key = py_text(key_obj);
        // Sets both axes on the spot, so here the order of the dict counts: {"snap_tolerance": 5,
        // "snap_x_tolerance": 1} gives x 1 and y 5, and the reverse order gives 5 for both.
        auto both = [&](double& x, double& y) { x = y = extract_non_negative_f64(value, key); };
        auto one = [&](double& field) { field = extract_non_negative_f64(value, key); };
        auto lines = [&](std::vector<table::ExplicitLine>& field) { field = parse_explicit_lines(value, key); };
        // This key and text_layout begin with "text_" themselves, so they must be matched before
        // the prefix branch near the end. None leaves either of them as it was.
        if (key == "text_settings") {
            if (value.is_none()) continue;
            if (!PyDict_Check(value.ptr())) raise_value_error("text_settings must be a dict when provided");
            apply_text_settings_from_dict(text, value);
        } else if (key == "text_layout") {
            if (!value.is_none()) text.layout = named({kTableSetting, key}, [&] { return py_strict_bool(value); });
        } else if (key == "vertical_strategy") {
            s.vertical_strategy = parse_table_strategy(value, key, "vertical");
        } else if (key == "horizontal_strategy") {
            s.horizontal_strategy = parse_table_strategy(value, key, "horizontal");
        } else if (key == "explicit_vertical_lines") {
            lines(s.explicit_vertical_lines);
        } else if (key == "explicit_horizontal_lines") {
            lines(s.explicit_horizontal_lines);
        } else if (key == "snap_tolerance") {
            both(s.snap_x_tolerance, s.snap_y_tolerance);
        } else if (key == "snap_x_tolerance") {
            one(s.snap_x_tolerance);
        } else if (key == "snap_y_tolerance") {
            one(s.snap_y_tolerance);
        } else if (key == "join_tolerance") {
            both(s.join_x_tolerance, s.join_y_tolerance);
        } else if (key == "join_x_tolerance") {
            one(s.join_x_tolerance);
        } else if (key == "join_y_tolerance") {
            one(s.join_y_tolerance);
        } else if (key == "edge_min_length") {
            one(s.edge_min_length);
        } else if (key == "edge_min_length_prefilter") {
            one(s.edge_min_length_prefilter);
        } else if (key == "min_words_vertical") {
            s.min_words_vertical = extract_non_negative_usize(value, key);
        } else if (key == "min_words_horizontal") {
            s.min_words_horizontal = extract_non_negative_usize(value, key);
        } else if (key == "intersection_tolerance") {
            both(s.intersection_x_tolerance, s.intersection_y_tolerance);
        } else if (key == "intersection_x_tolerance") {
            one(s.intersection_x_tolerance);
        } else if (key == "intersection_y_tolerance") {
            one(s.intersection_y_tolerance);
        } else if (key.starts_with("text_")) {
            // A text setting by its own name behind "text_", applied as a one-entry dict.
            ToleranceItems tol;
            // The prefix is five characters long, so "text_x_tolerance" is applied as
            // "x_tolerance". An unknown name behind the prefix is ignored, while an unknown key
            // without it raises the TypeError below.
            apply_text_setting(text, std::string_view(key).substr(5), value, tol, ValueName{kTableSetting, key});
            // As `tol` covers this single key, "text_tolerance" sets both axes at once. An earlier
            // "text_x_tolerance" is overwritten, a later one still wins.
            finish_text_settings(text, tol);
        } else {
            std::string msg = "TableSettings.__init__() got an unexpected keyword argument '" + key + "'";
            if (const auto suggestion = suggest_table_setting(key)) msg += ". Did you mean '" + std::string(*suggestion) + "'?";
            throw py::type_error(msg);
        }
    }
    // Has to wait for the end of the loop, as a strategy may come before or after its lines in the
    // dict.
    validate_explicit_lines(s.vertical_strategy, s.explicit_vertical_lines.size(), "vertical");
    validate_explicit_lines(s.horizontal_strategy, s.explicit_horizontal_lines.size(), "horizontal");
    s.text_settings = std::move(text);
    // Reached only with a settings dict; the early return above leaves the policy at its default.
    s.probe_policy = table::TableProbePolicy::Auto;
    return s;
}

void add_laparams(py::module_& m) {
    // The defaults are written out in this docstring, in the py::arg values and in the `__init__`
    // text, so a change has to be made in all three.
    py::class_<PyLAParams> cls(
        m, "LAParams",
        "LAParams(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=..., "
        "detect_vertical=False, all_texts=False)\n--\n\nLayout analysis parameters.",
        py::is_final());
    // The arguments arrive as plain handles, so the conversion happens in the body, where each one
    // is given its argument's name. Six fields are always assigned from the arguments, so their
    // initial values in PyLAParams have no effect here.
    cls.def(py::init([](py::handle line_overlap, py::handle char_margin, py::handle line_margin,
                        py::handle word_margin, py::handle boxes_flow, py::handle detect_vertical,
                        py::handle all_texts) {
                PyLAParams p;
                p.line_overlap = arg_f64(line_overlap, "line_overlap");
                p.char_margin = arg_f64(char_margin, "char_margin");
                p.line_margin = arg_f64(line_margin, "line_margin");
                p.word_margin = arg_f64(word_margin, "word_margin");
                // Left out, the field keeps the initial value from PyLAParams. An explicit None is
                // a different case and goes through the conversion.
                if (boxes_flow.ptr() != not_given().ptr()) p.boxes_flow = boxes_flow_arg(boxes_flow, "boxes_flow");
                p.detect_vertical = arg_bool(detect_vertical, "detect_vertical");
                p.all_texts = arg_bool(all_texts, "all_texts");
                return p;
            }),
            py::arg("line_overlap") = py::float_(0.5), py::arg("char_margin") = py::float_(2.0),
            py::arg("line_margin") = py::float_(0.5), py::arg("word_margin") = py::float_(0.1),
            py::arg("boxes_flow") = not_given(), py::arg("detect_vertical") = py::bool_(false),
            py::arg("all_texts") = py::bool_(false),
            "__init__(self, line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=..., "
            "detect_vertical=False, all_texts=False)\n--\n\n");
    def_double<&PyLAParams::line_overlap>(cls, "line_overlap");
    def_double<&PyLAParams::char_margin>(cls, "char_margin");
    def_double<&PyLAParams::line_margin>(cls, "line_margin");
    def_double<&PyLAParams::word_margin>(cls, "word_margin");
    // Written out by hand because the field is optional, which def_double does not cover: an empty
    // field reads as None.
    cls.def_property(
        "boxes_flow",
        [](const PyLAParams& self) -> py::object {
            return self.boxes_flow ? py::object(py::float_(*self.boxes_flow)) : py::none();
        },
        [](PyLAParams& self, py::handle value) { self.boxes_flow = boxes_flow_arg(value, "boxes_flow"); });
    def_bool<&PyLAParams::detect_vertical>(cls, "detect_vertical");
    def_bool<&PyLAParams::all_texts>(cls, "all_texts");
    cls.def("__repr__", &laparams_repr);
    // Repeats the names of the properties defined above, so a new property has to be added here
    // too.
    forbid_property_deletion(cls, {"line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow",
                                   "detect_vertical", "all_texts"});
}

}  // namespace kestune::python
