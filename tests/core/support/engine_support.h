// Helpers shared by the engine runner tests: plans with a chosen worker count, and a scope in
// which the system refuses to start threads.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "core/engine/options.h"

namespace engine_test {

inline kestune::engine::ExecutionPlan plan_of(uint64_t pages, uint64_t workers) {
    kestune::engine::ExecutionPlan plan;
    plan.order.resize(pages);
    std::iota(plan.order.begin(), plan.order.end(), uint64_t{0});
    plan.worker_count = workers;
    return plan;
}

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// While alive, new threads ask for a stack far larger than any machine can map, so starting
// one fails as it does on a system out of threads or memory. `active()` is false when the
// platform ignores the request (the test should then skip).
class RefuseThreads {
public:
    RefuseThreads() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
        try {
            std::thread probe([] {});
            probe.join();
        } catch (const std::system_error&) {
            active_ = true;
        }
        if (!active_) restore();
    }
    ~RefuseThreads() {
        if (active_) restore();
    }
    bool active() const { return active_; }

private:
    void restore() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    pthread_attr_t saved_;
    bool active_ = false;
};

}  // namespace engine_test
