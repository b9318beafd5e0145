// The module's table functions: the tables of one page of an open PDFDocument, and the tables of
// a page given as the compatibility layer's object lists, as nested lists of cell texts.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds `_extract_tables_for_page_indexed` and `_extract_tables_for_compat_page`, in this order
// (called by register_extract, in its place of the registration order).
void add_tables(py::module_& m);

}  // namespace kestune::python
