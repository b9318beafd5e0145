// Interrupt: how the caller of an engine call may stop it while the call waits for its pages.
// The thread that waits (the batch runner's caller, a stream's consumer; never a worker) asks
// the caller's question at most once per period while it waits. Once the answer is yes the call
// stops: pages not yet started are skipped, pages in flight are finished and dropped, and the
// call ends with the error `interrupted_error()`.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "core/error.h"

namespace kestune::engine {

// How often the waiting thread asks at most.
inline constexpr std::chrono::milliseconds kInterruptPollPeriod{100};

// "interrupted by the caller"
PdfError interrupted_error();

class Interrupt {
public:
    using Clock = std::chrono::steady_clock;

    // Never asks: the waits are the plain ones.
    Interrupt() = default;
    // `requested` answers whether the caller wants the call stopped; it runs on the waiting
    // thread only.
    explicit Interrupt(std::function<bool()> requested, std::chrono::milliseconds period = kInterruptPollPeriod)
        : requested_(std::move(requested)), period_(period), next_ask_(Clock::now() + period) {}

    // Whether there is a question to ask at all.
    bool active() const { return static_cast<bool>(requested_); }
    // The latest moment a wait may last until before the next question.
    Clock::time_point deadline() const { return next_ask_; }
    // Asks when the period has passed since the last question; true once the caller has asked
    // to stop (and from then on, without asking again).
    bool stop_requested() {
        if (stopped_) return true;
        if (!requested_) return false;
        const Clock::time_point now = Clock::now();
        if (now < next_ask_) return false;
        next_ask_ = now + period_;
        stopped_ = requested_();
        return stopped_;
    }

private:
    std::function<bool()> requested_;
    std::chrono::milliseconds period_{kInterruptPollPeriod};
    Clock::time_point next_ask_{};
    bool stopped_ = false;
};

}  // namespace kestune::engine
