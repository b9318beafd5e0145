#include "python/params.h"

#include <string>

#include "core/utils/float_format.h"
#include "python/casting.h"
#include "python/errors.h"
#include "python/properties.h"

namespace kestune::python {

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
    if (!r) raise_value_error(r.error().text());
    return *r;
}

std::optional<PyLAParams> laparams_arg(py::handle obj, const char* arg) {
    if (obj.is_none()) return std::nullopt;
    if (!py::isinstance<PyLAParams>(obj)) {
        raise_argument_error(arg, std::string("'") + Py_TYPE(obj.ptr())->tp_name +
                                      "' object cannot be converted to 'LAParams'");
    }
    return obj.cast<const PyLAParams&>();
}

namespace {

// Stands for a boxes_flow argument that was not given (None is a value: no grouping).
py::handle not_given() {
    static PyObject* sentinel = [] {
        py::object o = py::module_::import("builtins").attr("object")();
        return o.release().ptr();  // lives as long as the process
    }();
    return sentinel;
}

std::optional<double> boxes_flow_arg(py::handle value, const char* arg) {
    return arg_optional(value, arg, arg_f64);
}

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

void add_laparams(py::module_& m) {
    py::class_<PyLAParams> cls(
        m, "LAParams",
        "LAParams(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=..., "
        "detect_vertical=False, all_texts=False)\n--\n\nLayout analysis parameters.",
        py::is_final());
    cls.def(py::init([](py::handle line_overlap, py::handle char_margin, py::handle line_margin,
                        py::handle word_margin, py::handle boxes_flow, py::handle detect_vertical,
                        py::handle all_texts) {
                PyLAParams p;
                p.line_overlap = arg_f64(line_overlap, "line_overlap");
                p.char_margin = arg_f64(char_margin, "char_margin");
                p.line_margin = arg_f64(line_margin, "line_margin");
                p.word_margin = arg_f64(word_margin, "word_margin");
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
    cls.def_property(
        "boxes_flow",
        [](const PyLAParams& self) -> py::object {
            return self.boxes_flow ? py::object(py::float_(*self.boxes_flow)) : py::none();
        },
        [](PyLAParams& self, py::handle value) { self.boxes_flow = boxes_flow_arg(value, "boxes_flow"); });
    def_bool<&PyLAParams::detect_vertical>(cls, "detect_vertical");
    def_bool<&PyLAParams::all_texts>(cls, "all_texts");
    cls.def("__repr__", &laparams_repr);
    forbid_property_deletion(cls, {"line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow",
                                   "detect_vertical", "all_texts"});
}

}  // namespace kestune::python
