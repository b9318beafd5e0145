// The module's extraction functions: the text and the page layouts of a document given as bytes
// or as a path, and the layouts of one page or of every page of an open PDFDocument; and the
// arguments every extraction call shares (the page-with-images, table, word and asynchronous
// functions take them from here too).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/document/document.h"
#include "core/engine/interrupt.h"
#include "core/engine/options.h"
#include "core/engine/ordered_stream.h"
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
    // Opens the file named by the str `path` with the call's password and caching.
    document::PDFDocument::Ptr open_path(py::handle path) const;
};

// Converts the shared arguments in order; TypeError naming the first wrong one. `rotation` is
// read only when given.
ExtractCallArgs convert_extract_args(py::handle password, py::handle page_numbers, py::handle maxpages,
                                     py::handle caching, py::handle laparams, py::handle rotation = py::handle());

// The converted arguments of the one-page word and table helpers, in declaration order.
struct PageIndexedArgs {
    document::PDFDocument::Ptr doc;
    uint64_t page_index = 0;
    std::optional<PyLAParams> laparams;
    bool caching = true;

    // The one page's options: no password, no page limit, rotation 0 (ValueError for bad layout
    // parameters).
    engine::ExtractOptions options() const;
};

PageIndexedArgs convert_page_indexed_args(py::handle doc, py::handle page_index, py::handle laparams,
                                          py::handle caching);

// Runs a started stream to its end with the GIL released by the caller (run_interruptible):
// each (page index, value) goes to `take`; the first error, or the caller's interrupt, ends it
// and is returned. The stream is dropped (its workers joined) before this returns.
template <class T, class Take>
std::optional<PdfError> drain_stream(Result<engine::Stream<T>> started, engine::Interrupt& interrupt, Take&& take) {
    if (!started) return std::move(started).error();
    while (std::optional<typename engine::Stream<T>::Item> item = started->next(interrupt)) {
        if (!*item) return std::move(*item).error();
        take(std::move(**item));
    }
    return std::nullopt;
}

// Adds the extraction functions, in registration order: the text and page functions, the pages
// with images (image.h), the page processors, the table functions (tables.h) and repair_pdf
// (image.h).
void register_extract(py::module_& m);

}  // namespace kestune::python
