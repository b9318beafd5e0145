// The batch runner: processes every selected page on the call's worker threads and returns all
// results at once, in ascending page order. Every page runs even when another fails; the error
// of the lowest failing page index is the call's result. The pages are settled in their call's
// ledger in page order (call_ledger.h).
//
// The page step is a callable (uint64_t page index) -> Result<T>, called on several worker
// threads at once (see ordered_stream.h for what it may share).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/call_ledger.h"
#include "core/engine/interrupt.h"
#include "core/engine/options.h"
#include "core/engine/pool.h"
#include "core/error.h"

namespace kestune::engine {

// While the workers run, and while a page runs again for the call's ledger, the calling thread
// asks `interrupt` (see interrupt.h); when the caller asks to stop, no page is started any more,
// the pages in flight are finished, and the call's result is `interrupted_error()`.
template <class Step>
auto run_batch(const ExecutionPlan& plan, Step step, Interrupt interrupt = {})
    -> Result<std::vector<std::pair<uint64_t, typename std::invoke_result_t<Step&, uint64_t>::value_type>>> {
    using T = typename std::invoke_result_t<Step&, uint64_t>::value_type;

    const std::vector<uint64_t>& order = plan.order;
    // One slot per position, each written by the one worker that took the position; joining the
    // workers publishes them to this thread.
    std::vector<std::optional<Result<T>>> results(order.size());
    interp::CallBudget* budget = step_call_budget(step);
    if (budget) budget->begin(order);
    std::atomic<size_t> next_position{0};
    std::atomic<bool> abandoned{false};
    // Workers still running, counted only for a caller that asks `interrupt` while it waits.
    const bool counted = interrupt.active();
    std::mutex running_mutex;
    std::condition_variable all_returned;
    size_t running = plan.thread_count();

    auto body = [&] {
        for (;;) {
            if (abandoned.load()) break;
            const size_t pos = next_position.fetch_add(1);
            if (pos >= order.size()) break;
            if (budget) budget->start_page(pos);
            results[pos].emplace(call_page_step<Result<T>>(step, order[pos]));
        }
        if (counted) {
            std::lock_guard lock(running_mutex);
            if (--running == 0) all_returned.notify_all();
        }
    };
    bool interrupted = false;
    {
        auto pool = plan.build_pool(body, [&] { abandoned.store(true); });
        if (!pool) return fail(std::move(pool).error());
        if (counted) {
            std::unique_lock lock(running_mutex);
            while (!all_returned.wait_until(lock, interrupt.deadline(), [&] { return running == 0; })) {
                lock.unlock();  // the caller's question runs without our lock
                interrupted = interrupt.stop_requested();
                if (interrupted) {
                    abandoned.store(true);
                    break;
                }
                lock.lock();
            }
        }
    }  // joined here
    if (interrupted) return fail(interrupted_error());

    std::vector<std::pair<uint64_t, T>> out;
    out.reserve(order.size());
    for (size_t pos = 0; pos < order.size(); ++pos) {
        std::optional<Result<T>>& slot = results[pos];
        if (!slot) fatal_internal("No result available");
        Result<T> r = settle_page(
            budget, pos, std::move(*slot), [&] { return call_page_step<Result<T>>(step, order[pos]); }, interrupt);
        if (!r) return fail(std::move(r).error());
        out.emplace_back(order[pos], std::move(*r));
    }
    return out;
}

}  // namespace kestune::engine
