// The module's word function: the words of one page of an open PDFDocument, as plain dicts, from
// the engine's word stream.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds `_extract_words_for_page_indexed` (called by register_stream, after
// `extract_pages_async`).
void add_words(py::module_& m);

}  // namespace kestune::python
