// The asynchronous page stream, whose steps run on the blocking threads of a process-wide runtime
// and are delivered to the caller's asyncio event loop; its registration also adds the word
// function (words.h), the stream group of the registration order.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds `extract_pages_async`, then the word function (words.h).
void register_stream(py::module_& m);

}  // namespace kestune::python
