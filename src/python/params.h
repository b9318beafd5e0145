// The Python LAParams: a plain mutable record of layout-analysis parameters, validated only when
// an extraction call turns it into the core parameters. And the parsers of the plain Python values
// the word and table functions take: table settings, text settings, page geometries and explicit
// table lines.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/layout/params.h"
#include "core/layout/table/objects.h"

namespace kestune::python {

namespace py = pybind11;

struct PyLAParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
    std::optional<double> boxes_flow = 0.5;  // absent: boxes ordered by position, no group hierarchy
    bool detect_vertical = false;
    bool all_texts = false;
};

// "LAParams(line_overlap=0.5, char_margin=2, ..., boxes_flow=Some(0.5), detect_vertical=false, ...)".
std::string laparams_repr(const PyLAParams& p);

// The core parameters, built afresh at every use. ValueError "boxes_flow should be None, or a
// number between -1 and +1" when boxes_flow is NaN or outside [-1, +1].
layout::LAParams laparams_to_core(const PyLAParams& p);

// A `laparams` argument: None, or a copy of a Python LAParams' fields as they are now (so later
// changes to the object do not reach a call already under way). TypeError for anything else.
std::optional<PyLAParams> laparams_arg(py::handle obj, const char* arg);

// --- word and table settings ---
//
// Every parser reads the caller's objects with the GIL held and keeps its own reference to each
// value while converting it (a value's __float__ may change the dict or list it came from).
// Wrongly shaped values raise ValueError. A value of the wrong type raises TypeError with the
// conversion's message after the value's name ("Table setting 'snap_tolerance': ...", "Text
// setting 'x_tolerance': ...", "Geometry 'initial_doctop': ..."), and a number that is not finite
// (NaN, an infinity) ValueError "{that name} must be finite".

// None (or a null handle): the defaults. A dict: the defaults with the dict applied. Anything else:
// ValueError "text_settings must be a dict when provided".
layout::table::TextSettings parse_text_settings(py::handle text_settings);

// Applies the items of dict `d`, in its order, onto `settings`. Unknown keys are ignored;
// `tolerance` sets x_tolerance and y_tolerance, except one that this same dict also sets.
void apply_text_settings_from_dict(layout::table::TextSettings& settings, py::handle d);

// "ttb", "btt", "ltr", "rtl"; ValueError "Invalid text direction: {}" for anything else.
layout::table::TextDir parse_text_dir(std::string_view text);

// A dict {page_bbox, mediabox, initial_doctop=0.0, force_crop=False} or a 4-item sequence
// (page_bbox, mediabox, initial_doctop, force_crop).
layout::table::PageGeometry parse_page_geometry(py::handle geometry);

// A 4-tuple or 4-item sequence of numbers; ValueError "{name} must be a 4-tuple/list of floats".
// (The geometry parser also wants them finite.)
std::array<double, 4> parse_bbox(py::handle value, const char* name);

// None: no lines. A sequence of numbers (positions), dicts with "pts" (polylines) and dicts with
// x0, x1, top, bottom (edges, or rectangles with object_type "rect"); other items are skipped.
// `key` is the table setting the lines are given in, named when a number is not finite.
std::vector<layout::table::ExplicitLine> parse_explicit_lines(py::handle value, std::string_view key);

// None (or a null handle): the defaults. A dict of table-finding keys, text-setting keys
// ("text_settings", "text_layout", "text_*") included. An unknown key raises TypeError with the
// nearest known key as a suggestion. The probe policy is always Auto.
layout::table::TableSettings parse_table_settings(py::handle table_settings);

// The known table-settings key nearest to `key` by edit distance, when one is near enough.
std::optional<std::string_view> suggest_table_setting(std::string_view key);

// Adds the LAParams class.
void add_laparams(py::module_& m);

}  // namespace kestune::python
