// FetchGuard: the per-thread record of the object fetches in progress, which cuts reference
// cycles and bounds how deeply fetches nest. Keyed by (document, object number), so fetches
// from two documents on one thread never block each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "core/utils/limits.h"

namespace kestune::document {

// How many object fetches may nest on one thread (a stream whose Length is in a stream whose
// Length is ...); a deeper fetch fails instead of exhausting the stack.
using utils::limits::kMaxFetchDepth;

class FetchGuard {
public:
    // Marks (doc, objid) as being fetched on this thread until the guard is destroyed. Fails with
    // "circular reference detected for obj {}" when it already is, and when fetches nest deeper
    // than kMaxFetchDepth.
    static Result<FetchGuard> enter(uint64_t doc, uint32_t objid);

    FetchGuard(FetchGuard&& o) noexcept : active_(o.active_) { o.active_ = false; }
    FetchGuard(const FetchGuard&) = delete;
    FetchGuard& operator=(const FetchGuard&) = delete;
    FetchGuard& operator=(FetchGuard&&) = delete;
    ~FetchGuard();

    // Fetches in progress on this thread.
    static size_t depth();

private:
    FetchGuard() : active_(true) {}
    bool active_;
};

}  // namespace kestune::document
