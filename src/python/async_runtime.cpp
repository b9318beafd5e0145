#include "python/async_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace kestune::python {

namespace {

class BlockingPool {
public:
    bool spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(task));
        // Every queued task has an idle thread to take it, or the pool is full.
        if (queue_.size() <= idle_ || threads_ >= kMaxBlockingThreads) {
            ready_.notify_one();
            return true;
        }
        try {
            std::thread(&BlockingPool::run, this).detach();
            ++threads_;
        } catch (const std::system_error&) {
            if (threads_ == 0) {
                queue_.pop_back();
                return false;
            }
            // A running thread will take it once it is done with its current task.
        }
        return true;
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return !queue_.empty(); });
            --idle_;
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    size_t threads_ = 0;
    size_t idle_ = 0;
};

// Never destroyed: its detached threads may still be waiting on it while the process exits.
BlockingPool& pool() {
    static BlockingPool* instance = new BlockingPool();
    return *instance;
}

}  // namespace

bool spawn_blocking(std::function<void()> task) { return pool().spawn(std::move(task)); }

}  // namespace kestune::python
