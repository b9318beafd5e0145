/*
 * Turns a caller's page choice into an execution plan: the ascending page indices to run and the
 * number of workers to run them. The worker count comes from the CPUs this process may run on, and
 * is cut to the number of pages only when threads are started. Rotation arithmetic and a count
 * check for per-page geometries sit alongside.
 */
#include "core/engine/options.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "core/utils/num.h"

namespace kestune::engine {

std::vector<uint64_t> select_pages_ref(uint64_t page_count, const PageNumbers& page_numbers, uint64_t maxpages) {
    const uint64_t limit = maxpages == 0 ? page_count : std::min(page_count, maxpages);
    std::vector<uint64_t> out;
    if (!page_numbers) {
        out.reserve(static_cast<size_t>(limit));
        for (uint64_t i = 0; i < limit; ++i) out.push_back(i);
        return out;
    }
    // The list's order and repetitions do not matter: sorting it once gives the same pages as
    // testing every candidate index against the whole list.
    std::vector<uint64_t> wanted(page_numbers->begin(), page_numbers->end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (uint64_t p : wanted) {
        // The limit counts pages kept, not indices: with 10 pages, maxpages 2 and the list 7, 3,
        // 3, 12, the result is 3, 7. Indices past the last page are dropped silently.
        if (p >= page_count || out.size() >= limit) break;
        out.push_back(p);
    }
    return out;
}

uint64_t default_worker_count() {
    // The mask may be larger than a static cpu_set_t on big machines: grow until it fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) return 1;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int n = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return n > 0 ? static_cast<uint64_t>(n) : 1;
        }
        // Saved first, since freeing the set may change errno. EINVAL means the mask was too
        // small; other errors settle for one worker.
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL) return 1;
    }
    return 1;
}

int64_t normalize_rotation(int64_t degrees) { return utils::rotation_mod_360(degrees); }

int64_t add_rotation(int64_t base, int64_t extra) {
    // Both angles are reduced before adding, so large inputs cannot overflow the sum; 270 and 180
    // give 90.
    return (normalize_rotation(base) + normalize_rotation(extra)) % 360;
}

ExecutionPlan ExecutionPlan::create(uint64_t page_count, const PageNumbers& page_numbers, uint64_t maxpages) {
    return ExecutionPlan{select_pages_ref(page_count, page_numbers, maxpages), default_worker_count()};
}

size_t ExecutionPlan::thread_count() const {
    const uint64_t workers = std::max<uint64_t>(worker_count, 1);
    // Eight workers for three pages give 3; an empty selection gives 0.
    return static_cast<size_t>(std::min<uint64_t>(workers, order.size()));
}

Result<WorkerPool> ExecutionPlan::build_pool(const std::function<void()>& body,
                                             const std::function<void()>& abandon) const {
    return WorkerPool::start(thread_count(), body, abandon);
}

Result<void> ExecutionPlan::validate_geometry_count(size_t geometries) const {
    if (order.size() == geometries) return {};
    return fail(PdfError::decode_error("geometry count mismatch: expected " + std::to_string(order.size()) +
                                       ", got " + std::to_string(geometries)));
}

}  // namespace kestune::engine
