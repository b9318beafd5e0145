// Core errors at the Python boundary: each PdfError becomes exactly one Python exception.
// The companion package's exception classes are looked up at every error (never cached), and
// when it cannot supply them the error degrades to ValueError with the same message.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>

#include "core/error.h"

namespace kestune::python {

namespace py = pybind11;

// The exception for a core failure: ValueError "{context}: {message}", except NotImplemented,
// which becomes lumbrake.pdfexceptions.PDFNotImplementedError(message) without the context, and
// OutOfMemory, which becomes MemoryError with the same text as a ValueError would have.
py::object core_error_to_py(std::string_view context, const PdfError& err);

// An instance of lumbrake.psexceptions.<name>(msg), or ValueError(msg) when that fails.
py::object ps_exception(const char* name, std::string_view msg);

// Sets `exc` (an exception instance) as the pending error and throws error_already_set.
[[noreturn]] void raise_exception(py::handle exc);

// Raises ValueError with the text.
[[noreturn]] void raise_value_error(const std::string& msg);

// Raises ValueError "{context}: {message}" for a core failure that a binding reports itself
// (not through core_error_to_py), or MemoryError with that text when the core ran out of memory.
[[noreturn]] void raise_core_failure(std::string_view context, const PdfError& err);

inline void raise_core_error(std::string_view context, const PdfError& err) {
    raise_exception(core_error_to_py(context, err));
}

}  // namespace kestune::python
