// Page selection, worker count, rotation arithmetic, geometry check and the worker pool.
#include "core/engine/options.h"
#include "core/engine/pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

using namespace kestune;
using namespace kestune::engine;

namespace {

using Pages = std::vector<uint64_t>;

// A maxpages of 0 sets no limit. No list at all means every page, while an empty list selects
// none.
struct SelectCase {
    const char* name;
    uint64_t page_count;
    PageNumbers numbers;
    uint64_t maxpages;
    Pages expected;
};

TEST(EngineOptions, SelectPages) {
    const SelectCase cases[] = {
        {"all pages", 10, std::nullopt, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"list filtered, sorted, deduplicated", 10, Pages{5, 1, 1, 99}, 0, {1, 5}},
        {"maxpages keeps the lowest listed", 10, Pages{3, 1, 7}, 2, {1, 3}},
        {"maxpages without list", 10, std::nullopt, 3, {0, 1, 2}},
        {"empty list selects nothing", 10, Pages{}, 0, {}},
        {"empty document", 0, Pages{0, 1}, 0, {}},
        {"empty document, no list", 0, std::nullopt, 5, {}},
        {"maxpages above page count", 4, std::nullopt, 100, {0, 1, 2, 3}},
        {"maxpages above listed count", 10, Pages{9, 2}, 100, {2, 9}},
        {"entries out of range only", 3, Pages{3, 4, std::numeric_limits<uint64_t>::max()}, 0, {}},
        {"last page", 3, Pages{2}, 1, {2}},
    };
    for (const auto& c : cases) {
        // The plain function and the plan must select the same pages, and the plan keeps at least
        // one worker even when nothing is selected.
        EXPECT_EQ(select_pages_ref(c.page_count, c.numbers, c.maxpages), c.expected) << c.name;
        const ExecutionPlan plan = ExecutionPlan::create(c.page_count, c.numbers, c.maxpages);
        EXPECT_EQ(plan.order, c.expected) << c.name;
        EXPECT_GE(plan.worker_count, 1u) << c.name;
    }
}

TEST(EngineOptions, WorkerCountFollowsAffinity) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(default_worker_count(), static_cast<uint64_t>(CPU_COUNT(&set)));

    // Restricted to one processor, a thread sees a worker count of 1, and a one-page plan built
    // elsewhere keeps the machine's count.
    uint64_t restricted = 0;
    // The change is made in a thread of its own: a pid of 0 means the calling thread, so the
    // test's own thread keeps its full set.
    std::thread t([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Takes the first processor the thread may already use; one outside that set could be
        // refused, and restricted would then stay 0 and fail the check below.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (sched_setaffinity(0, sizeof one, &one) == 0) restricted = default_worker_count();
    });
    t.join();
    EXPECT_EQ(restricted, 1u);
    // One page does not lower worker_count; that is left to thread_count.
    EXPECT_EQ(ExecutionPlan::create(16, Pages{0}, 0).worker_count, default_worker_count());
}

TEST(EngineOptions, ThreadCountNeverExceedsPages) {
    struct Case {
        uint64_t workers;
        size_t pages;
        size_t expected;
    };
    // The threads are the workers, at least one, capped by the pages: 8 workers give 1 thread for
    // 1 page, 0 workers still give 1 for 3 pages, and no pages need none.
    for (const Case& c : {Case{8, 0, 0}, Case{8, 1, 1}, Case{8, 20, 8}, Case{1, 20, 1}, Case{0, 3, 1}}) {
        // Only the length of the page list matters here, so it holds page 0 repeated.
        ExecutionPlan plan{Pages(c.pages, 0), c.workers};
        EXPECT_EQ(plan.thread_count(), c.expected) << c.workers << " workers, " << c.pages << " pages";
    }
}

TEST(EngineOptions, Rotation) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        // Both results lie in 0 to 359. For -90 and -90 the extra becomes 270, and 270 + 270 = 540
        // gives 180. For kMax and kMin it is 7 + 352 = 359, while kMax + kMax added unreduced
        // would overflow.
        int64_t base, extra, normalized_extra, sum;
    };
    const Case cases[] = {
        {0, 0, 0, 0},       {0, 360, 0, 0},     {0, 720, 0, 0},     {0, -360, 0, 0},
        {0, 90, 90, 90},    {0, -270, 90, 90},  {270, 180, 180, 90}, {-90, -90, 270, 180},
        {90, 359, 359, 89}, {0, -1, 359, 359},
        // Extreme values reduce first and never overflow: kMax % 360 = 7, kMin % 360 = -8.
        {kMax, kMax, 7, 14}, {kMin, kMin, 352, 344}, {kMax, kMin, 352, 359},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_rotation(c.extra), c.normalized_extra) << c.extra;
        EXPECT_EQ(add_rotation(c.base, c.extra), c.sum) << c.base << " + " << c.extra;
    }
}

TEST(EngineOptions, GeometryCount) {
    // A plan of two pages takes exactly two geometries, and an empty plan takes none.
    const ExecutionPlan plan{Pages{0, 1}, 1};
    EXPECT_TRUE(plan.validate_geometry_count(2).has_value());
    auto r = plan.validate_geometry_count(3);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    EXPECT_EQ(r.error().message(), "decode error: geometry count mismatch: expected 2, got 3");
    EXPECT_TRUE(ExecutionPlan{}.validate_geometry_count(0).has_value());
}

TEST(EnginePool, RunsEveryThreadAndJoins) {
    std::atomic<int> ran{0};
    // No thread is refused here, so no abandon callback is needed.
    auto pool = WorkerPool::start(4, [&] { ran.fetch_add(1); }, nullptr);
    ASSERT_TRUE(pool.has_value());
    EXPECT_EQ(pool->size(), 4u);
    pool->join();
    EXPECT_EQ(ran.load(), 4);
    EXPECT_EQ(pool->size(), 0u);
}

// Refuses the third thread, as a system out of threads would.
std::atomic<int> g_started{0};
// fetch_add returns the count before the call, so the first two calls see 0 and 1 and start real
// threads, and the third, seeing 2, throws.
std::thread refuse_third(std::function<void()> fn) {
    if (g_started.fetch_add(1) == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(fn));
}

// A thread the system refuses for want of resources is OutOfMemory (not a fault of the file);
// any other refusal is a DecodeError. Either way the system's text is kept.
TEST(EnginePool, RefusedThreadIsAnErrorAndStartedOnesAreJoined) {
    // The counter is global: a second run in the same process would otherwise start past 2 and
    // refuse nothing.
    g_started = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    bool abandoned = false;
    // Each body spins until stop is set, so the pool can only join the started threads if it runs
    // the abandon callback first.
    auto body = [&] {
        running.fetch_add(1);
        while (!stop.load()) std::this_thread::yield();
        finished.fetch_add(1);
    };
    auto pool = WorkerPool::start(
        5, body,
        [&] {
            abandoned = true;
            stop = true;
        },
        &refuse_third);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind(), ErrorKind::OutOfMemory);
    // The expected text is taken from an equal exception, as its wording belongs to the system's
    // library.
    EXPECT_EQ(pool.error().text(), std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what());
    EXPECT_TRUE(abandoned);
    // The two started threads were joined before the error came back.
    EXPECT_EQ(finished.load(), 2);
}

// Starts each thread a little after the one before, counting them.
std::atomic<int> g_slow_started{0};
// The count rises only after the pause and the start, so a body let loose early would most likely
// record less than 4.
std::thread start_slowly(std::function<void()> fn) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread t(std::move(fn));
    g_slow_started.fetch_add(1);
    return t;
}

// The first threads do not begin their work (and use up memory) while later ones still start.
TEST(EnginePool, NoBodyRunsBeforeEveryThreadHasStarted) {
    g_slow_started = 0;
    std::mutex m;
    std::vector<int> seen;
    auto pool = WorkerPool::start(
        4,
        [&] {
            // The four bodies append to one vector from different threads, hence the lock.
            std::lock_guard lock(m);
            seen.push_back(g_slow_started.load());
        },
        nullptr, &start_slowly);
    ASSERT_TRUE(pool.has_value());
    pool->join();
    EXPECT_EQ(seen, std::vector<int>(4, 4));
}

TEST(EnginePool, ExceptionFromStepBecomesThePagesError) {
    // An exception leaving a thread's function would end the process, so call_page_step turns it
    // into an error that names the page.
    auto throws = [](uint64_t) -> Result<int> { throw std::runtime_error("boom"); };
    auto r = call_page_step<Result<int>>(throws, 7);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "decode error: page 7 raised an exception: boom");
    // A thrown int carries no text, so the message stops after the page.
    auto odd = [](uint64_t) -> Result<int> { throw 42; };
    auto r2 = call_page_step<Result<int>>(odd, 3);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().message(), "decode error: page 3 raised an exception");
    auto fine = [](uint64_t p) -> Result<int> { return static_cast<int>(p) * 2; };
    EXPECT_EQ(call_page_step<Result<int>>(fine, 4).value(), 8);
}

}  // namespace
