// Core errors at the Python boundary: each PdfError becomes exactly one Python exception, and
// every binding function that reports one goes through `core_error_to_py` (or `raise_core_error`),
// so the same failure reads the same way whichever function met it. The companion package's
// exception classes are looked up at every error (never cached); when it cannot supply them the
// error degrades to ValueError with the same message.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kestune::python {

namespace py = pybind11;

// How a core error is worded. In every style an OutOfMemory error becomes MemoryError with the
// text a ValueError would have had.
enum class CoreErrorStyle : uint8_t {
    // ValueError "{context}: {message}"; NotImplemented becomes
    // lumbrake.pdfexceptions.PDFNotImplementedError(message), without the context. The
    // extraction functions, the page stream, the word helper, the tag extractor, the image writer
    // and the converters' output.
    Mapped,
    // ValueError "{context}: {message}" for every kind, NotImplemented included. The document
    // opener and PDFDocument's members, PDFStream.get_data, the table helper, repair_pdf, codecs.
    ValueError,
    // ValueError "{context}: {payload}": the error's own text without the kind's wording (the
    // system's words for a file that cannot be opened, a refused parameter's explanation); the
    // payload alone when the context is empty.
    Payload,
};

// The exception for a core failure, worded by `style`.
py::object core_error_to_py(std::string_view context, const PdfError& err,
                            CoreErrorStyle style = CoreErrorStyle::Mapped);

// Raises the exception of core_error_to_py.
[[noreturn]] void raise_core_error(std::string_view context, const PdfError& err,
                                   CoreErrorStyle style = CoreErrorStyle::Mapped);

// The errno of a core Io error that carries one (the system refused a file or folder).
std::optional<int> system_errno(const PdfError& err);

// The error about a file or folder that the system refused with errno `err` (`filename`: its name
// as the caller gave it, the str or bytes of os.fspath): an instance of a class derived from both
// the OSError subclass that open() raises for that errno (FileNotFoundError for ENOENT,
// PermissionError, IsADirectoryError ...) and ValueError, so that code written either way catches
// it. Its text is "{context}: {system text}: {filename!r}"; errno, strerror and filename are set
// as open() sets them. One class per OSError subclass, made on first need and kept for the
// process; pickled, it becomes that OSError subclass alone, with the same errno, strerror and
// filename.
py::object file_error(std::string_view context, int err, py::handle filename);

// An instance of lumbrake.psexceptions.<name>(msg), or ValueError(msg) when that fails.
py::object ps_exception(const char* name, std::string_view msg);

// A core failure of the compatibility parsers: lumbrake.psexceptions.PSSyntaxError with the
// error's message (MemoryError for OutOfMemory).
[[noreturn]] void raise_ps_syntax_error(const PdfError& err);

// Sets `exc` (an exception instance) as the pending error and throws error_already_set.
[[noreturn]] void raise_exception(py::handle exc);

// Raises ValueError with the text (a failure of the binding itself, not of the core).
[[noreturn]] void raise_value_error(const std::string& msg);

}  // namespace kestune::python
