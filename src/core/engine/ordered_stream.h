// The ordered stream runner: processes the selected pages on the call's worker threads and hands
// the results to the consumer one page at a time, in plan order, while later pages are still
// being worked on. The first error ends the stream; dropping the stream cancels and joins the
// workers.
//
// A page step is any callable (uint64_t page index) -> Result<T>, called on several worker
// threads at once: it must only read what it shares. Each worker is one thread for the whole
// call, so per-worker scratch memory may live in a per-thread slot (utils/thread_slot.h, not a
// thread_local). An optional precheck (page index) -> Result<std::optional<T>> runs first: a
// value or an error is the page's final result and the step is skipped; no value lets the step
// run. The pages are settled in their call's ledger in page order as they are handed out
// (call_ledger.h): a page whose first run does not hold runs again while the consumer waits for
// it (on a thread of its own when the consumer asks an interrupt meanwhile).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/engine/call_ledger.h"
#include "core/engine/channel.h"
#include "core/engine/interrupt.h"
#include "core/engine/options.h"
#include "core/engine/pool.h"
#include "core/error.h"

namespace kestune::engine {

// Results that may wait in the channel.
inline constexpr size_t kChannelCapacity = 50;
// How far ahead of the page the consumer waits for a worker may take a page: bounds the
// results held while one page is slow.
inline constexpr uint64_t kPositionWindow = 2 * kChannelCapacity;

// The stream's cancel flag and its window of positions, shared by the consumer and the workers.
class StreamControl {
public:
    explicit StreamControl(uint64_t window) : window_(window) {}

    bool cancelled() const { return cancel_.load(); }
    // Sets the cancel flag and wakes workers waiting for the window.
    void cancel();
    // Waits until `position` lies inside the window; false when the stream is cancelled.
    bool wait_for_window(uint64_t position);
    // The consumer now waits for `position`: the window moves to start there.
    void advance(uint64_t position);

private:
    std::atomic<bool> cancel_{false};
    std::atomic<uint64_t> base_{0};
    const uint64_t window_;
    std::mutex mutex_;
    std::condition_variable moved_;
};

// "stream closed before expected page {} arrived"
PdfError stream_closed_early(uint64_t page_index);

namespace detail {

template <class T>
struct StreamMessage {
    uint64_t position;  // position in the plan's order
    Result<T> result;
};

struct NoPrecheck {};
struct StreamAccess;

}  // namespace detail

template <class T>
class Stream {
public:
    // A page index with its result, or the error that ends the stream.
    using Item = Result<std::pair<uint64_t, T>>;

    Stream(Stream&& other) noexcept = default;
    Stream& operator=(Stream&& other) noexcept {
        if (this != &other) {
            shutdown();
            rx_ = std::move(other.rx_);
            order_ = std::move(other.order_);
            budget_ = other.budget_;
            redo_ = std::move(other.redo_);
            next_pos_ = other.next_pos_;
            buffer_ = std::move(other.buffer_);
            done_ = other.done_;
            failed_ = other.failed_;
            control_ = std::move(other.control_);
            pool_ = std::move(other.pool_);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { shutdown(); }

    // The next item in plan order; none once the stream is over (every page handed out, an
    // error handed out, or the workers gone before a page arrived).
    std::optional<Item> next() {
        Interrupt never;
        return next(never);
    }

    // The same, asking `interrupt` while it waits: once the caller asks to stop, the stream
    // ends with `interrupted_error()` and its workers stop after the pages they are on.
    std::optional<Item> next(Interrupt& interrupt) {
        if (failed_) return std::nullopt;
        while (next_pos_ < order_.size()) {
            const uint64_t target = order_[next_pos_];
            std::optional<Result<T>>& slot = buffer_[next_pos_ % buffer_.size()];
            if (slot) {
                Result<T> result = settle_page(
                    budget_, next_pos_, std::move(*slot), [&] { return redo_(target); }, interrupt);
                slot.reset();
                ++next_pos_;
                if (!result) {
                    failed_ = true;
                    control_->cancel();
                    return Item(fail(std::move(result).error()));
                }
                control_->advance(next_pos_);
                return Item(std::in_place, target, std::move(*result));
            }
            if (done_) {
                failed_ = true;
                control_->cancel();
                return Item(fail(stream_closed_early(target)));
            }
            if (interrupt.stop_requested()) {
                failed_ = true;
                control_->cancel();
                return Item(fail(interrupted_error()));
            }
            std::optional<detail::StreamMessage<T>> msg;
            if (rx_ && interrupt.active()) {
                bool timed_out = false;
                msg = rx_->recv_until(interrupt.deadline(), timed_out);
                if (timed_out) continue;
            } else if (rx_) {
                msg = rx_->recv();
            }
            if (!msg) {
                done_ = true;
                continue;
            }
            // Workers take no position outside the window, and each position once.
            if (msg->position < next_pos_ || msg->position - next_pos_ >= buffer_.size())
                fatal_internal("stream result outside its window");
            buffer_[msg->position % buffer_.size()] = std::move(msg->result);
        }
        return std::nullopt;
    }

    // Pages of the plan, in delivery order.
    const std::vector<uint64_t>& order() const { return order_; }

private:
    friend struct detail::StreamAccess;

    Stream() = default;

    // Cancel, close the receiving end (blocked senders fail and stop), then join the workers.
    void shutdown() {
        if (control_) control_->cancel();
        rx_.reset();
        pool_.join();
    }

    std::optional<Receiver<detail::StreamMessage<T>>> rx_;
    std::vector<uint64_t> order_;
    // The call's ledger, and a page run again on this thread (it holds the workers' step).
    interp::CallBudget* budget_ = nullptr;
    std::function<Result<T>(uint64_t)> redo_;
    uint64_t next_pos_ = 0;
    // Results that arrived before their turn, by plan position modulo the window.
    std::vector<std::optional<Result<T>>> buffer_;
    bool done_ = false;
    bool failed_ = false;
    std::shared_ptr<StreamControl> control_;
    WorkerPool pool_;
};

namespace detail {

// What every worker of one stream shares.
template <class T, class Precheck, class Step>
struct StreamWork {
    StreamWork(std::vector<uint64_t> order_, std::shared_ptr<StreamControl> control_, Precheck precheck_, Step step_)
        : order(std::move(order_)), control(std::move(control_)), precheck(std::move(precheck_)),
          step(std::move(step_)) {}

    std::vector<uint64_t> order;
    std::atomic<uint64_t> next_position{0};
    std::shared_ptr<StreamControl> control;
    Precheck precheck;
    Step step;
};

// The precheck (if any) and then, unless it decided, the step of `page`.
template <class T, class Precheck, class Step>
Result<T> run_page(StreamWork<T, Precheck, Step>& work, uint64_t page) {
    if constexpr (!std::is_same_v<Precheck, NoPrecheck>) {
        auto pre = call_page_step<Result<std::optional<T>>>(work.precheck, page);
        if (!pre) return fail(std::move(pre).error());
        if (pre->has_value()) return std::move(**pre);
    }
    return call_page_step<Result<T>>(work.step, page);
}

template <class T, class Precheck, class Step>
void stream_worker(StreamWork<T, Precheck, Step>& work, Sender<StreamMessage<T>> tx) {
    StreamControl& control = *work.control;
    interp::CallBudget* budget = step_call_budget(work.step);
    for (;;) {
        if (control.cancelled()) return;
        const uint64_t pos = work.next_position.fetch_add(1);
        if (pos >= work.order.size()) return;
        if (!control.wait_for_window(pos)) return;
        if (budget) budget->start_page(pos);
        Result<T> result = run_page(work, work.order[pos]);
        if (control.cancelled()) return;
        if (!tx.send(StreamMessage<T>{pos, std::move(result)})) {
            control.cancel();
            return;
        }
    }
}

// Builds a stream and starts its workers.
struct StreamAccess {
    template <class Step, class Precheck>
    static auto start(const ExecutionPlan& plan, Precheck precheck, Step step)
        -> Result<Stream<typename std::invoke_result_t<Step&, uint64_t>::value_type>> {
        using T = typename std::invoke_result_t<Step&, uint64_t>::value_type;
        using Work = StreamWork<T, Precheck, Step>;

        auto control = std::make_shared<StreamControl>(kPositionWindow);
        auto work = std::make_shared<Work>(plan.order, control, std::move(precheck), std::move(step));
        interp::CallBudget* budget = step_call_budget(work->step);
        if (budget) budget->begin(plan.order);

        auto [tx, rx] = make_bounded_channel<StreamMessage<T>>(kChannelCapacity);
        Stream<T> stream;
        stream.rx_.emplace(std::move(rx));
        stream.order_ = plan.order;
        const uint64_t slots = std::min<uint64_t>(kPositionWindow, std::max<uint64_t>(plan.order.size(), 1));
        stream.buffer_.resize(static_cast<size_t>(slots));
        stream.control_ = control;
        stream.budget_ = budget;
        if (budget) stream.redo_ = [work](uint64_t page) { return run_page(*work, page); };

        // Each thread runs its own copy of the body, with its own sending end: the channel
        // closes for the consumer when the last worker has returned.
        auto body = [work, tx]() mutable { stream_worker(*work, std::move(tx)); };
        tx.release();
        auto pool = plan.build_pool(body, [&] {
            control->cancel();
            stream.rx_.reset();
        });
        if (!pool) return fail(std::move(pool).error());
        stream.pool_ = std::move(*pool);
        return stream;
    }
};

}  // namespace detail

// Starts the workers of `plan` running `step` on every selected page.
template <class Step>
auto run_stream(const ExecutionPlan& plan, Step step) {
    return detail::StreamAccess::start(plan, detail::NoPrecheck{}, std::move(step));
}

// The same, with `precheck` deciding first whether a page needs the step.
template <class Precheck, class Step>
auto run_stream(const ExecutionPlan& plan, Precheck precheck, Step step) {
    return detail::StreamAccess::start(plan, std::move(precheck), std::move(step));
}

}  // namespace kestune::engine
