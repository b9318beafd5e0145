// The Python LAParams: a plain mutable record of layout-analysis parameters, validated only when
// an extraction call turns it into the core parameters.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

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

// Adds the LAParams class.
void add_laparams(py::module_& m);

}  // namespace kestune::python
