#include "core/engine/pool.h"

#include <exception>
#include <string>
#include <utility>

namespace kestune::engine {

std::thread WorkerPool::start_std_thread(std::function<void()> fn) { return std::thread(std::move(fn)); }

WorkerPool& WorkerPool::operator=(WorkerPool&& other) noexcept {
    if (this != &other) {
        join();
        threads_ = std::move(other.threads_);
        other.threads_.clear();
    }
    return *this;
}

Result<WorkerPool> WorkerPool::start(size_t count, const std::function<void()>& body,
                                     const std::function<void()>& abandon, Starter starter) {
    WorkerPool pool;
    std::string failure;
    try {
        pool.threads_.reserve(count);
        for (size_t i = 0; i < count; ++i) pool.threads_.push_back(starter(body));
        return pool;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "thread could not be started";
    }
    if (abandon) abandon();
    pool.join();
    return fail(PdfError::decode_error(std::move(failure)));
}

void WorkerPool::join() {
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
    threads_.clear();
}

PdfError page_step_exception(uint64_t page_index, const char* what) {
    std::string text = "page " + std::to_string(page_index) + " raised an exception";
    if (what != nullptr) {
        text += ": ";
        text += what;
    }
    return PdfError::decode_error(std::move(text));
}

}  // namespace kestune::engine
