// WorkerPool: the plain threads of one engine call. Each thread runs the same body (a loop that
// takes page positions from a shared atomic counter); the pool joins them all when it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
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
    // started threads are joined, and the result is an error with the system's own text:
    // OutOfMemory when the system lacks the resources of a thread (EAGAIN, ENOMEM, bad_alloc),
    // else DecodeError.
    static Result<WorkerPool> start(size_t count, const std::function<void()>& body,
                                    const std::function<void()>& abandon, Starter starter = &start_std_thread);

    // Waits for every thread; the pool is empty afterwards.
    void join();
    size_t size() const { return threads_.size(); }

private:
    std::vector<std::thread> threads_;
};

// Makes sure the calling thread holds its C++ exception state. The runtime keeps it in the
// thread-local storage of a library loaded with the module, which the loader allocates on a
// thread's first use and, when that allocation fails, ends the process. A thread that takes it
// before its work can use up the memory throws a later std::bad_alloc (which becomes an error)
// instead. WorkerPool's threads and their caller take it; so should any other thread of ours
// that runs engine work.
void take_exception_state();

// The error a page gives when its step throws instead of returning a result.
PdfError page_step_exception(uint64_t page_index, const char* what);

// The error a page gives when its step runs out of memory: OutOfMemory "page {}". Never throws:
// without memory even for its text the error goes without one.
PdfError page_out_of_memory(uint64_t page_index) noexcept;

// Runs one page step (or precheck), turning an escaping exception into that page's error. A
// failed allocation (std::bad_alloc, or std::length_error for a size no allocation can have) is
// OutOfMemory, so that callers can report it as such rather than as a fault of the file.
template <class R, class F>
R call_page_step(F& f, uint64_t page_index) noexcept {
    try {
        return f(page_index);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::exception& e) {
        try {
            return fail(page_step_exception(page_index, e.what()));
        } catch (...) {  // no memory for the message
        }
    } catch (...) {
        try {
            return fail(page_step_exception(page_index, nullptr));
        } catch (...) {
        }
    }
    return fail(page_out_of_memory(page_index));
}

}  // namespace kestune::engine
