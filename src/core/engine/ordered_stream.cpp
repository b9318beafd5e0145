/*
 * Blocks workers that run too far ahead of the consumer until its window advances or the stream is
 * cancelled.
 */
#include "core/engine/ordered_stream.h"

#include <string>

namespace kestune::engine {

void StreamControl::cancel() {
    cancel_.store(true);
    // Taking the lock orders the flag before any waiter's next check of it.
    { std::lock_guard lock(mutex_); }
    moved_.notify_all();
}

bool StreamControl::wait_for_window(uint64_t position) {
    // With a window of 100 and base 3, position 102 may run and 103 waits.
    auto inside = [&] { return position < base_.load() + window_; };
    if (cancel_.load()) return false;
    if (inside()) return true;
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return cancel_.load() || inside(); });
    // Cancellation wins even if the position has also come inside the window.
    return !cancel_.load();
}

void StreamControl::advance(uint64_t position) {
    base_.store(position);
    { std::lock_guard lock(mutex_); }
    moved_.notify_all();
}

PdfError stream_closed_early(uint64_t page_index) {
    return PdfError::decode_error("stream closed before expected page " + std::to_string(page_index) + " arrived");
}

}  // namespace kestune::engine
