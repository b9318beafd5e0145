#include "python/async_runtime.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/pool.h"

#include "python/made_once.h"

namespace kestune::python {

namespace {

class BlockingPool {
public:
    BlockingPool() { threads_.reserve(kMaxBlockingThreads); }

    SpawnResult spawn(std::function<void()> task) {
        std::unique_lock lock(mutex_);
        if (stopped_) return SpawnResult::Stopped;
        queue_.push_back(std::move(task));
        // Every queued task has an idle thread to take it, or the pool is full.
        if (queue_.size() <= idle_ || threads_.size() >= kMaxBlockingThreads) {
            ready_.notify_one();
            return SpawnResult::Started;
        }
        try {
            threads_.emplace_back(&BlockingPool::run, this);  // room reserved: only the start can fail
        } catch (const std::system_error&) {
            if (threads_.empty()) {
                queue_.pop_back();
                return SpawnResult::NoThread;
            }
            // A running thread will take it once it is done with its current task.
        }
        return SpawnResult::Started;
    }

    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            threads.swap(threads_);
        }
        ready_.notify_all();
        for (std::thread& t : threads) t.join();
    }

private:
    void run() {
        engine::take_exception_state();  // before any task can use up the memory
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return !queue_.empty() || stopped_; });
            --idle_;
            if (queue_.empty()) return;  // stopped, and every task given has run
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
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopped_ = false;
};

// Made on first use and never destroyed: threads still running when the process ends without the
// exit hook (no interpreter exit, say) may be waiting on it. A forked child leaves the parent's
// behind: its threads are not in the child, and its mutex may be held by one of them.
std::atomic<BlockingPool*> g_pool{nullptr};

BlockingPool& pool() { return made_once(g_pool); }

}  // namespace

SpawnResult spawn_blocking(std::function<void()> task) { return pool().spawn(std::move(task)); }

void stop_blocking_pool() { pool().stop(); }  // made if need be: tasks given later are refused

void forget_blocking_pool_after_fork() { g_pool.store(nullptr, std::memory_order_release); }

}  // namespace kestune::python
