// The module's extraction functions: the text and the page layouts of a document given as bytes
// or as a path, and the layouts of one page or of every page of an open PDFDocument.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the extraction functions, in registration order.
void register_table(py::module_& m);

}  // namespace kestune::python
