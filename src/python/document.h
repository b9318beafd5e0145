// The Python PDFDocument, and the two routines through which every Python entry point opens a
// document: from a bytes-like object (zero-copy for immutable bytes) or from a path (mapped, or
// read whole when it cannot be).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/document/document.h"
#include "core/engine/options.h"
#include "python/casting.h"
#include "python/params.h"

namespace kestune::python {

namespace py = pybind11;

// Object cache size handed to the core: 1024 objects with caching on, none with it off.
inline size_t cache_capacity(bool caching) { return caching ? document::kDefaultObjectCacheCapacity : 0; }

// Opens `data` (any object offering unsigned single-byte buffers). Raises TypeError "data must be
// a bytes-like object" or ValueError "Failed to parse PDF: {}". The GIL is released while the core
// parses.
document::PDFDocument::Ptr open_document_from_input(py::handle data, const std::string& password, bool caching,
                                                    bool fallback);
// Reads the whole file into memory (a pipe or a device too, to its end) and opens it, a signal
// handler that raises (Ctrl-C) stopping the read. A file the system refuses raises "Failed to
// open PDF: {}" (or "Failed to mmap PDF: {}" for a folder, or a file whose read fails, the stage's
// fixed text), the system's text followed by the file's name as the caller gave it,
// as the file_error of errors.h: both a ValueError and open()'s OSError (FileNotFoundError,
// PermissionError, IsADirectoryError ...) with errno and filename. A file that holds no readable
// PDF (an empty one or an empty read included) raises ValueError "Failed to parse PDF: {}".
document::PDFDocument::Ptr open_document_from_path(const PathArg& path, const std::string& password, bool caching,
                                                   bool fallback);

// The options of one extraction call from its converted Python arguments. The layout parameters
// are always present: the caller's, converted (ValueError for an out-of-range boxes_flow, raised
// before any engine work), or the defaults when none were given.
engine::ExtractOptions build_extract_options_with_rotation(const std::string& password,
                                                           engine::PageNumbers page_numbers, uint64_t maxpages,
                                                           bool caching, const std::optional<PyLAParams>& laparams,
                                                           int64_t rotation);

// Binding record of `PDFDocument`: the shared core document and the objects `getobj` returned.
struct PyPDFDocument {
    document::PDFDocument::Ptr inner;
    std::unordered_map<uint32_t, py::object> resolved_cache;

    template <class V>
    int traverse(V&& visit) {
        for (auto& entry : resolved_cache) {
            if (int r = visit(entry.second.ptr())) return r;
        }
        return 0;
    }
    void clear() {
        auto dropped = std::move(resolved_cache);
        resolved_cache.clear();
    }
};

// Binding record of `NumberTree`: the tree's root as given; every query walks it again.
struct PyNumberTree {
    py::object obj;

    template <class V>
    int traverse(V&& visit) {
        return obj ? visit(obj.ptr()) : 0;
    }
    void clear() { py::object dropped = std::move(obj); }
};

// Adds the document group to the module: classes, LIT, KWD, decode_text, isnumber, constants.
void register_document(py::module_& m);

}  // namespace kestune::python
