// What the benchmark drivers (kestune_text, kestune_streams, kestune_tables) share: wall-clock
// timing, and opening a document the way the module's path functions do.
#pragma once

#include <chrono>
#include <string>

#include "core/document/document.h"

namespace kestune::bench {

// Seconds of wall-clock time since `t0`.
inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The file read into memory, with 1024 cached objects and the scan fallback for broken cross
// references: what extract_text_from_path and its siblings open.
inline Result<document::PDFDocument::Ptr> open_document(const char* path, const std::string& password = {}) {
    return document::PDFDocument::new_from_mmap_with_cache_and_fallback(path, password, 1024, true);
}

}  // namespace kestune::bench
