// The stream functions: the asynchronous page stream, whose steps run on the blocking threads of
// a process-wide runtime and are delivered to the caller's asyncio event loop; and the words of
// one page of an open document, as plain dicts, from the engine's word stream.
#pragma once

#include <pybind11/pybind11.h>

namespace kestune::python {

namespace py = pybind11;

// Adds the stream functions, in registration order.
void register_stream(py::module_& m);

}  // namespace kestune::python
