// The module's extraction functions: the text and the page layouts of a document given as bytes
// or as a path, and the layouts of one page or of every page of an open PDFDocument.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/document/document.h"
#include "core/engine/options.h"
#include "python/params.h"

namespace kestune::python {

namespace py = pybind11;

// The converted arguments an extraction call shares, in declaration order.
struct ExtractCallArgs {
    std::string password;
    engine::PageNumbers page_numbers;
    uint64_t maxpages = 0;
    bool caching = true;
    std::optional<PyLAParams> laparams;
    int64_t rotation = 0;

    // The call's options (ValueError for bad layout parameters).
    engine::ExtractOptions options() const;
    // Opens `data` as a bytes-like object with the call's password and caching.
    document::PDFDocument::Ptr open_bytes(py::handle data) const;
};

// Converts the shared arguments in order; TypeError naming the first wrong one. `rotation` is
// read only when given.
ExtractCallArgs convert_extract_args(py::handle password, py::handle page_numbers, py::handle maxpages,
                                     py::handle caching, py::handle laparams, py::handle rotation = py::handle());

// Adds the extraction functions, in registration order.
void register_table(py::module_& m);

}  // namespace kestune::python
