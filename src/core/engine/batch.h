// The batch runner: processes every selected page on the call's worker threads and returns all
// results at once, in ascending page order. Every page runs even when another fails; the error
// of the lowest failing page index is the call's result.
//
// The page step is a callable (uint64_t page index) -> Result<T>, called on several worker
// threads at once (see ordered_stream.h for what it may share).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/options.h"
#include "core/engine/pool.h"
#include "core/error.h"

namespace kestune::engine {

template <class Step>
auto run_batch(const ExecutionPlan& plan, Step step)
    -> Result<std::vector<std::pair<uint64_t, typename std::invoke_result_t<Step&, uint64_t>::value_type>>> {
    using T = typename std::invoke_result_t<Step&, uint64_t>::value_type;

    const std::vector<uint64_t>& order = plan.order;
    // One slot per position, each written by the one worker that took the position; joining the
    // workers publishes them to this thread.
    std::vector<std::optional<Result<T>>> results(order.size());
    std::atomic<size_t> next_position{0};
    std::atomic<bool> abandoned{false};

    auto body = [&] {
        for (;;) {
            if (abandoned.load()) return;
            const size_t pos = next_position.fetch_add(1);
            if (pos >= order.size()) return;
            results[pos].emplace(call_page_step<Result<T>>(step, order[pos]));
        }
    };
    {
        auto pool = plan.build_pool(body, [&] { abandoned.store(true); });
        if (!pool) return fail(std::move(pool).error());
    }  // joined here

    std::vector<std::pair<uint64_t, T>> out;
    out.reserve(order.size());
    for (size_t pos = 0; pos < order.size(); ++pos) {
        std::optional<Result<T>>& r = results[pos];
        if (!r) fatal_internal("No result available");
        if (!*r) return fail(std::move(*r).error());
        out.emplace_back(order[pos], std::move(**r));
    }
    return out;
}

}  // namespace kestune::engine
