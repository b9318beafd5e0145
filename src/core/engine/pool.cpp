#include "core/engine/pool.h"

#include <cxxabi.h>
#include <sys/mman.h>

#include <exception>
#include <latch>
#include <memory>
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

void take_exception_state() {
    void* volatile state = abi::__cxa_get_globals();
    (void)state;
}

namespace {

// Address space held while the threads are created and given back just before they take their
// first allocations (the exception state, the allocator's own per-thread state): with the process
// at its address-space limit, creating one more thread fails cleanly (EAGAIN), where a thread
// created into the very last pages could not allocate its thread-local state and would end the
// process. Inaccessible and never touched: it uses no memory.
class StartReserve {
public:
    static constexpr size_t kPerThread = size_t{64} << 10;

    explicit StartReserve(size_t threads) : bytes_((threads + 1) * kPerThread) {
        at_ = ::mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    StartReserve(const StartReserve&) = delete;
    StartReserve& operator=(const StartReserve&) = delete;
    ~StartReserve() { release(); }

    bool held() const { return at_ != MAP_FAILED; }
    void release() {
        if (held()) ::munmap(at_, bytes_);
        at_ = MAP_FAILED;
    }

private:
    size_t bytes_;
    void* at_;
};

}  // namespace

Result<WorkerPool> WorkerPool::start(size_t count, const std::function<void()>& body,
                                     const std::function<void()>& abandon, Starter starter) {
    take_exception_state();
    WorkerPool pool;
    std::string failure;
    bool out_of_memory = false;
    // Every thread is created first; then they take their per-thread state, in the address space
    // given back by the reserve; no body runs before all of them hold it, so that the first pages
    // do not use up the memory that threads starting after them still need.
    struct Gate {
        explicit Gate(size_t n) : ready(static_cast<std::ptrdiff_t>(n)) {}
        std::latch begin{1};  // opened by the caller: all created (or the start failed)
        std::latch ready;     // counted down by each thread once it holds its state
        std::latch go{1};     // opened by the caller: all ready (or the start failed)
    };
    StartReserve reserve(count);
    std::shared_ptr<Gate> gate;
    try {
        if (!reserve.held()) throw std::bad_alloc();
        gate = std::make_shared<Gate>(count);
        pool.threads_.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            pool.threads_.push_back(starter([gate, body] {
                gate->begin.wait();
                take_exception_state();
                gate->ready.count_down();
                gate->go.wait();
                body();
            }));
        }
        reserve.release();
        gate->begin.count_down();
        gate->ready.wait();
        gate->go.count_down();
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
    reserve.release();
    if (gate) {  // the started bodies run, see that they are abandoned, and return
        gate->begin.count_down();
        gate->go.count_down();
    }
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
