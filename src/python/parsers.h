// The compatibility parsers: PSBaseParser (tokens), PSStackParser (objects assembled from tokens)
// and PDFParser (PDF objects with references), each over a private copy of its whole input, read
// up front from bytes, a path or a file object.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/bytes.h"
#include "core/parser/lexer.h"
#include "core/parser/pdf_parser.h"
#include "core/parser/stack_parser.h"

namespace kestune::python {

namespace py = pybind11;

// The whole input of `fp` and, when it came from a file, the file's name as the system reads it.
struct InputBytes {
    PdfBytes data;
    std::optional<std::string> path;
};

// `fp` as bytes: a buffer of unsigned bytes (copied); a str or path object naming a file, read
// whole as open() and read() would read it (a pipe or a device too, to its end; the name encoded
// as os.fsencode does). A name that names no file, a file that cannot be opened, or a folder
// raise the OSError open() raises (FileNotFoundError, PermissionError, IsADirectoryError, with the
// name as given); a failing read ValueError "failed to read {path}: {reason}"; a name holding a
// NUL character ValueError "embedded null byte". Otherwise a file object (read() from its
// position, which is restored afterwards). Anything else: TypeError "expected bytes-like object,
// file-like object, or path-like".
InputBytes read_bytes_and_path(py::handle fp);

struct PyPSBaseParser {
    parser::PSBaseParser parser;
    // A position given to seek() past the end of the input: tell() reports it as given while the
    // lexer itself stands at the end.
    std::optional<size_t> past_end;
};

struct PyPSStackParser {
    parser::PSStackParser parser;
};

struct PyPDFParser {
    PdfBytes data;
    parser::PDFParser parser;
    std::optional<std::string> path;
};

// Adds PSBaseParser, PSStackParser and PDFParser, in that order.
void add_parser_classes(py::module_& m);

}  // namespace kestune::python
