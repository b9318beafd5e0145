// WorkerPool: the plain threads of one engine call. Each thread runs the same body (a loop that
// takes page positions from a shared atomic counter); the pool joins them all when it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace kestune::engine {

class WorkerPool {
public:
    // Starts one thread running `fn`. Throws std::system_error when the system refuses, as
    // std::thread does; the pool turns that into an error result.
    using Starter = std::thread (*)(std::function<void()> fn);
    static std::thread start_std_thread(std::function<void()> fn);

    WorkerPool() = default;
    WorkerPool(WorkerPool&&) noexcept = default;
    WorkerPool& operator=(WorkerPool&& other) noexcept;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { join(); }

    // Starts `count` threads, each running its own copy of `body`. When a thread cannot be
    // started, `abandon` is called (it must make the bodies already running return soon), the
    // started threads are joined, and the result is a DecodeError with the system's own text.
    static Result<WorkerPool> start(size_t count, const std::function<void()>& body,
                                    const std::function<void()>& abandon, Starter starter = &start_std_thread);

    // Waits for every thread; the pool is empty afterwards.
    void join();
    size_t size() const { return threads_.size(); }

private:
    std::vector<std::thread> threads_;
};

// The error a page gives when its step throws instead of returning a result.
PdfError page_step_exception(uint64_t page_index, const char* what);

// Runs one page step (or precheck), turning an escaping exception into that page's error.
template <class R, class F>
R call_page_step(F& f, uint64_t page_index) noexcept {
    try {
        return f(page_index);
    } catch (const std::exception& e) {
        return fail(page_step_exception(page_index, e.what()));
    } catch (...) {
        return fail(page_step_exception(page_index, nullptr));
    }
}

}  // namespace kestune::engine
