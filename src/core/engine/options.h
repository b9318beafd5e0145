// ExtractOptions: what one extraction call asks for. ExecutionPlan: the pages it selects, in
// delivery order, and how many worker threads run them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/pool.h"
#include "core/error.h"
#include "core/layout/params.h"

namespace kestune::engine {

using PageNumbers = std::optional<std::vector<uint64_t>>;

struct ExtractOptions {
    // The password the document was opened with; the engine never reads it.
    std::string password;
    // 0-based page indices; absent selects every page, an empty list selects none.
    PageNumbers page_numbers;
    // At most this many pages (the lowest selected ones); 0 means no limit.
    uint64_t maxpages = 0;
    // Handed to every per-page resource manager and to the table edge probe.
    bool caching = true;
    // Layout parameters; absent means the defaults, which each layout entry point substitutes.
    std::optional<layout::LAParams> laparams;
    // Degrees added to each page's own rotation by the layout entry points.
    int64_t rotation = 0;
};

// The pages of a `page_count`-page document that a call selects: strictly ascending, each
// once, entries at or beyond `page_count` ignored, at most `maxpages` (0 = no limit) keeping
// the lowest.
std::vector<uint64_t> select_pages_ref(uint64_t page_count, const PageNumbers& page_numbers, uint64_t maxpages);

// Processors this process may run on (its affinity mask); 1 when the system cannot tell.
uint64_t default_worker_count();

// A rotation in degrees as its non-negative remainder modulo 360 (0 to 359).
int64_t normalize_rotation(int64_t degrees);
// `base` + `extra` degrees, reduced to 0 to 359; each is reduced before the sum, so no value
// of either overflows.
int64_t add_rotation(int64_t base, int64_t extra);

struct ExecutionPlan {
    // Selected page indices, strictly ascending: results are delivered in this order.
    std::vector<uint64_t> order;
    // Worker threads of the call; never 0.
    uint64_t worker_count = 1;

    static ExecutionPlan create(uint64_t page_count, const PageNumbers& page_numbers, uint64_t maxpages);

    // Threads actually started: one per worker, but never more than there are pages.
    size_t thread_count() const;

    // Starts the call's worker threads, each running `body`; see WorkerPool::start.
    Result<WorkerPool> build_pool(const std::function<void()>& body, const std::function<void()>& abandon) const;

    // Word and table requests bring one page geometry per selected page.
    Result<void> validate_geometry_count(size_t geometries) const;
};

}  // namespace kestune::engine
