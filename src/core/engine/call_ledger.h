// How the runners keep a call's ledger (interp::CallBudget): a page step that draws from a call
// budget names it through call_budget_of (found by argument-dependent lookup); the runner begins
// the ledger with the call's pages, starts each page's record before its worker runs it, and
// settles each page in page order as it delivers it, running again a page whose first run does
// not hold (see interp::CallPage) while the delivering thread waits and asks the caller's
// interrupt, as it does for any page. A page is thus refused by the call only for what the pages
// before it drew, whatever the threads did. A page run again gives back first what its first run
// drew (the call's running totals; the images it wrote, through its writer: image::ExportCall).
#pragma once

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/engine/interrupt.h"
#include "core/engine/pool.h"
#include "core/error.h"
#include "core/interp/page_budget.h"

namespace kestune::engine {

// The call budget `step` draws from; none for a step that names none.
template <class Step>
interp::CallBudget* step_call_budget(const Step& step) {
    if constexpr (requires {
                      { call_budget_of(step) } -> std::convertible_to<interp::CallBudget*>;
                  }) {
        return call_budget_of(step);
    } else {
        return nullptr;
    }
}

// What `run()` gives, run on a thread of its own while the calling thread waits and asks
// `interrupt` (at most once a period, as the runners do while their workers run pages). Once the
// caller asks to stop, the run is finished and dropped, and the result is `interrupted_error()`.
// Without a question to ask, or without a thread to be had, `run()` runs on the calling thread:
// its result is the same either way.
template <class R, class Run>
R run_interruptible_page(Run&& run, Interrupt& interrupt) {
    if (!interrupt.active()) return run();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<R> result;
    auto body = [&] {
        R r = run();
        std::lock_guard lock(mutex);
        result.emplace(std::move(r));
        done.notify_all();
    };
    Result<WorkerPool> pool = WorkerPool::start(1, body, {});
    if (!pool) return run();
    bool interrupted = false;
    {
        std::unique_lock lock(mutex);
        while (!result) {
            if (interrupted) {
                done.wait(lock, [&] { return result.has_value(); });
                break;
            }
            if (done.wait_until(lock, interrupt.deadline(), [&] { return result.has_value(); })) break;
            lock.unlock();  // the caller's question runs without our lock
            interrupted = interrupt.stop_requested();
            lock.lock();
        }
    }
    pool->join();
    if (interrupted) return R(fail(interrupted_error()));
    return std::move(*result);
}

// The final result of the page at `position`, whose run gave `result`: kept, the call's refusal,
// or what `redo()` gives when the page runs again exact (asking `interrupt` meanwhile: see
// run_interruptible_page; an interrupted run gives `interrupted_error()`). Every page before it
// is settled.
template <class R, class Redo>
R settle_page(interp::CallBudget* budget, size_t position, R result, Redo&& redo, Interrupt& interrupt) {
    if (!budget) return result;
    interp::CallBudget::Verdict verdict = budget->verify(position);
    switch (verdict.kind) {
        case interp::CallBudget::Verdict::Kind::Keep: return result;
        case interp::CallBudget::Verdict::Kind::Refuse: return R(fail(std::move(*verdict.error)));
        case interp::CallBudget::Verdict::Kind::Redo: break;
    }
    // What the first run drew goes back before the page runs again.
    { [[maybe_unused]] R dropped = std::move(result); }
    budget->start_redo(position);
    R again = run_interruptible_page<R>(redo, interrupt);
    (void)budget->verify(position);  // an exact run holds
    return again;
}

}  // namespace kestune::engine
