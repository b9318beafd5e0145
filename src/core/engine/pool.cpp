#include "core/engine/pool.h"

#include <exception>
#include <string>
#include <system_error>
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
    bool out_of_memory = false;
    try {
        pool.threads_.reserve(count);
        for (size_t i = 0; i < count; ++i) pool.threads_.push_back(starter(body));
        return pool;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
        failure = "starting worker threads";
    } catch (const std::system_error& e) {
        // The system refuses a thread for want of resources (its stack cannot be mapped: glibc
        // reports that as EAGAIN too): not a fault of the document.
        const std::error_code ec = e.code();
        out_of_memory = ec == std::errc::resource_unavailable_try_again || ec == std::errc::not_enough_memory;
        failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "thread could not be started";
    }
    if (abandon) abandon();
    pool.join();
    if (out_of_memory) return fail(PdfError::out_of_memory(std::move(failure)));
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

PdfError page_out_of_memory(uint64_t page_index) noexcept {
    try {
        return PdfError::out_of_memory("page " + std::to_string(page_index));
    } catch (...) {
        return PdfError::out_of_memory({});
    }
}

}  // namespace kestune::engine
