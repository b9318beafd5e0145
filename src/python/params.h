// The Python LAParams: a plain mutable record of layout-analysis parameters, validated only when
// an extraction call turns it into the core parameters.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "core/layout/params.h"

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

// Adds the LAParams class.
void add_laparams(py::module_& m);

}  // namespace kestune::python
