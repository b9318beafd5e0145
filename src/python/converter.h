// The Python output classes: TextConverter, XMLConverter, HTMLConverter and HOCRConverter render
// LTPage objects into a Python file object; TagExtractor dumps the marked-content tags of pages.
// Each holds one core writer over a PyWriter. A write that the file object refuses raises its
// exception from the method that wrote; after it the output stays failed (later calls raise
// ValueError "Failed to write output: ...") and nothing more is written.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds TextConverter, HTMLConverter, XMLConverter, HOCRConverter and TagExtractor, in this order.
void register_converters(py::module_& m);

}  // namespace kestune::python
