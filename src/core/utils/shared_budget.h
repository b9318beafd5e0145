// A budget shared by the worker threads of one extraction call: a total (of bytes decoded, of
// bytes written, ...) drawn from as the call's pages do their work and refused past its limit,
// with the limit such a budget takes for an input: in proportion to the input's size, never
// under a floor, so that a small hostile file cannot make one call do unbounded work while large
// real documents stay far below it.
#pragma once

#include <atomic>
#include <cstddef>

#include "core/utils/num.h"

namespace kestune::utils {

// The larger of `floor` and `per_input_byte` x `input_bytes` (saturating).
constexpr size_t proportional_limit(size_t input_bytes, size_t per_input_byte, size_t floor) {
    const size_t scaled = saturating_mul(input_bytes, per_input_byte);
    return scaled > floor ? scaled : floor;
}

class SharedBudget {
public:
    explicit SharedBudget(size_t limit) : limit_(limit) {}
    SharedBudget(const SharedBudget&) = delete;
    SharedBudget& operator=(const SharedBudget&) = delete;

    // Counts `n` more (saturating). False when the total is now past the limit; from then on
    // every draw, of 0 too, is false (until what was drawn is given back).
    bool draw(size_t n) {
        size_t used = used_.load(std::memory_order_relaxed);
        while (!used_.compare_exchange_weak(used, saturating_add(used, n), std::memory_order_relaxed)) {
        }
        return saturating_add(used, n) <= limit_;
    }
    // Counts `n` more only when the total stays within the limit: a reservation, refused (and not
    // counted) when it does not fit.
    bool reserve(size_t n) {
        size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (used > limit_ || n > limit_ - used) return false;
        } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
        return true;
    }
    // Takes back `n` drawn before (by work that is done again and counts anew): the total goes
    // down by `n`, not below 0, and may be within the limit again.
    void give_back(size_t n) {
        size_t used = used_.load(std::memory_order_relaxed);
        while (!used_.compare_exchange_weak(used, used > n ? used - n : 0, std::memory_order_relaxed)) {
        }
    }
    // What may still be drawn: 0 once the total is at or past the limit.
    size_t room() const {
        const size_t used = used_.load(std::memory_order_relaxed);
        return used < limit_ ? limit_ - used : 0;
    }
    bool exhausted() const { return used_.load(std::memory_order_relaxed) > limit_; }
    size_t used() const { return used_.load(std::memory_order_relaxed); }
    size_t limit() const { return limit_; }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

}  // namespace kestune::utils
