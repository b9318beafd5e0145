// The batch runner with injected page steps: every page runs, results come back ascending,
// the lowest failing page's error wins.
#include "core/engine/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_support.h"

using namespace kestune;
using namespace kestune::engine;
using engine_test::plan_of;
using engine_test::sleep_ms;

namespace {

// Runs the batch runner with page steps supplied by each test and checks what the caller gets
// back: values paired with their page numbers in plan order, or one error for the whole run. Some
// steps sleep to disturb the order in which pages finish, and the counters they touch are atomic
// because steps run on several threads. The cases cover success, failing and throwing pages, a
// stop asked for by the caller, an empty plan and threads that cannot start.
TEST(EngineBatch, ReturnsEveryPageAscending) {
    struct Case {
        const char* name;
        ExecutionPlan plan;
    };
    const Case cases[] = {
        {"8 workers, 64 pages", plan_of(64, 8)},
        {"1 worker", plan_of(10, 1)},
        {"single selected page", ExecutionPlan{{3}, 16}},
        {"sparse selection", ExecutionPlan{select_pages_ref(20, PageNumbers{{19, 4, 11}}, 0), 4}},
    };
    for (const auto& c : cases) {
        auto r = run_batch(c.plan, [](uint64_t page) -> Result<std::string> {
            // Pages 0 to 3 sleep 0, 3, 2 and 1 ms, so later pages tend to finish before earlier
            // ones and the order of completion cannot pass for the order of the plan.
            sleep_ms(static_cast<int>((page * 31) % 4));
            return "p" + std::to_string(page);
        });
        ASSERT_TRUE(r.has_value()) << c.name;
        // The sizes must agree before the loop uses one index for both lists.
        ASSERT_EQ(r->size(), c.plan.order.size()) << c.name;
        for (size_t i = 0; i < r->size(); ++i) {
            EXPECT_EQ((*r)[i].first, c.plan.order[i]) << c.name;
            EXPECT_EQ((*r)[i].second, "p" + std::to_string(c.plan.order[i])) << c.name;
        }
    }
}

TEST(EngineBatch, LowestFailingPageWinsAndEveryPageRuns) {
    struct Case {
        const char* name;
        std::vector<uint64_t> failing;
        uint64_t slow;  // this page finishes last
        bool throws;
        std::string expected;
    };
    // The slow page is also the lowest failing one in each row, so a runner that kept the first
    // error to arrive would tend to report page 5 instead of 2 in the first row.
    const Case cases[] = {
        {"pages 2 and 5 fail, 5 first", {2, 5}, 2, false, "decode error: bad page 2"},
        {"pages 0 and 9 fail", {0, 9}, 0, false, "decode error: bad page 0"},
        {"page 4 throws, page 7 fails", {4, 7}, 4, true, "decode error: page 4 raised an exception: thrown"},
    };
    for (const auto& c : cases) {
        std::atomic<int> ran{0};
        auto r = run_batch(plan_of(10, 4), [&](uint64_t page) -> Result<int> {
            if (page == c.slow) sleep_ms(40);
            // Counted before the step fails or throws, so the total of 10 below includes failing
            // pages and shows that an error does not cancel the others.
            ran.fetch_add(1);
            if (std::find(c.failing.begin(), c.failing.end(), page) != c.failing.end()) {
                // Only the first listed page throws; page 7 in the last row returns an ordinary
                // error. The exception reaches the caller as a decode error naming its page.
                if (c.throws && page == c.failing.front()) throw std::runtime_error("thrown");
                return fail(PdfError::decode_error("bad page " + std::to_string(page)));
            }
            return static_cast<int>(page);
        });
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message(), c.expected) << c.name;
        EXPECT_EQ(ran.load(), 10) << c.name;
    }
}

TEST(EngineBatch, InterruptStopsStartingPages) {
    struct Case {
        const char* name;
        int stop_after_questions;  // 0: the caller never asks to stop
    };
    const Case cases[] = {{"stopped at the third question", 3}, {"never stopped", 0}};
    for (const auto& c : cases) {
        std::atomic<int> started{0};
        std::atomic<int> running{0};
        // Plain variables suffice here and for asked_elsewhere, as the question is expected on the
        // calling thread alone.
        int questions = 0;
        const std::thread::id caller = std::this_thread::get_id();
        bool asked_elsewhere = false;
        Interrupt interrupt(
            [&] {
                asked_elsewhere |= std::this_thread::get_id() != caller;
                // The count is raised before the comparison, so it starts at 1 and never equals 0,
                // the value for a run that is not stopped.
                return ++questions == c.stop_after_questions;
            },
            std::chrono::milliseconds(5));
        // At 2 ms a page on 4 workers, 5000 pages need about 2.5 s, far beyond a third question at
        // 5 ms intervals. The 40 pages need about 20 ms, enough for one question to be asked.
        const uint64_t pages = c.stop_after_questions ? 5000 : 40;
        auto r = run_batch(
            plan_of(pages, 4),
            [&](uint64_t page) -> Result<uint64_t> {
                started.fetch_add(1);
                // Raised for the length of the sleep, so a value above zero after the run means a
                // step is still using these locals by reference.
                running.fetch_add(1);
                sleep_ms(2);
                running.fetch_sub(1);
                return page;
            },
            std::move(interrupt));
        EXPECT_EQ(running.load(), 0) << c.name;  // every page in flight finished before the return
        EXPECT_FALSE(asked_elsewhere) << c.name;  // only the waiting thread asks
        EXPECT_GE(questions, 1) << c.name;
        if (c.stop_after_questions) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().message(), "decode error: interrupted by the caller") << c.name;
            EXPECT_EQ(questions, c.stop_after_questions) << c.name;  // not asked again once stopped
            EXPECT_LT(started.load(), 5000) << c.name;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            ASSERT_EQ(r->size(), pages) << c.name;
            for (uint64_t i = 0; i < pages; ++i) EXPECT_EQ((*r)[i].second, i) << c.name;
        }
    }
}

// With no pages the run succeeds with an empty list, although 8 workers are requested.
TEST(EngineBatch, EmptyPlan) {
    std::atomic<int> calls{0};
    auto r = run_batch(plan_of(0, 8), [&](uint64_t) -> Result<int> {
        calls.fetch_add(1);
        return 0;
    });
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(calls.load(), 0);
}

TEST(EngineBatch, RefusedThreadsAreAnError) {
    std::atomic<int> calls{0};
    // Declared outside the block so that the result outlives the refusal of threads and is
    // examined once that has ended.
    std::optional<Result<std::vector<std::pair<uint64_t, int>>>> r;
    {
        engine_test::RefuseThreads refuse;
        // Skipping returns from the test, so the empty optional is not dereferenced below.
        if (!refuse.active()) GTEST_SKIP() << "the platform starts threads with any stack size";
        r.emplace(run_batch(plan_of(10, 4), [&](uint64_t) -> Result<int> {
            calls.fetch_add(1);
            return 1;
        }));
    }
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().kind(), ErrorKind::OutOfMemory);  // no memory for the threads' stacks
    EXPECT_FALSE(r->error().text().empty());
    // No page falls back to running on the calling thread.
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
