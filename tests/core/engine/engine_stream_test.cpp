// The ordered stream runner with injected page steps: delivery order, the first error ending the
// stream, cancellation on drop, back-pressure and the window of positions.
#include "core/engine/ordered_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/engine_support.h"

using namespace kestune;
using namespace kestune::engine;
using engine_test::plan_of;
using engine_test::sleep_ms;
using Clock = std::chrono::steady_clock;

namespace {

// Everything a stream hands out, in order: a page index and its value, or an error text.
template <class T>
std::vector<std::string> drain(Stream<T>& s) {
    // An error is recorded as one more entry and the loop goes on. A stream that still handed out
    // something after its error would therefore show it as an extra entry and fail the comparison
    // in the caller.
    std::vector<std::string> out;
    while (auto item = s.next()) {
        const auto& r = *item;
        if (r) out.push_back(std::to_string(r->first) + "=" + std::to_string(r->second));
        else out.push_back("error: " + r.error().message());
    }
    // Over is over.
    EXPECT_FALSE(s.next().has_value());
    return out;
}

// A deterministic, uneven cost per page.
int cost_ms(uint64_t page) { return static_cast<int>((page * 7919) % 5); }

// Uneven page costs make later pages finish before earlier ones, so the runner has to put the
// results back in order. The expected list is built from plan.order, not from the case's numbers.
// For the list 9, 1, 5, 1 the test thus holds the stream to whatever order and duplicates the plan
// settled on.
TEST(EngineStream, DeliversInPlanOrder) {
    struct Case {
        const char* name;
        uint64_t workers;
        PageNumbers numbers;
        uint64_t page_count;
    };
    const Case cases[] = {
        {"4 workers, 40 pages", 4, std::nullopt, 40},
        {"8 workers, 130 pages", 8, std::nullopt, 130},
        {"page list", 3, PageNumbers{{9, 1, 5, 1}}, 10},
        {"more workers than pages", 16, std::nullopt, 3},
    };
    for (const auto& c : cases) {
        ExecutionPlan plan{select_pages_ref(c.page_count, c.numbers, 0), c.workers};
        auto s = run_stream(plan, [](uint64_t page) -> Result<uint64_t> {
            // Page 1 sleeps 4 ms (7919 % 5) and page 5 does not sleep at all (39595 % 5 is 0), so
            // with several workers page 5 can be done first.
            sleep_ms(cost_ms(page));
            return page * 10;
        });
        ASSERT_TRUE(s.has_value()) << c.name;
        std::vector<std::string> expected;
        for (uint64_t p : plan.order) expected.push_back(std::to_string(p) + "=" + std::to_string(p * 10));
        EXPECT_EQ(drain(*s), expected) << c.name;
    }
}

// An error takes its page's place in the order. Pages before it are still delivered, even if they
// finish later, and results of pages after it are dropped, even if they finished earlier. A thrown
// exception is turned into an error naming the page instead of leaving the worker thread.
TEST(EngineStream, FirstErrorEndsTheStream) {
    struct Case {
        const char* name;
        uint64_t pages;
        uint64_t failing;
        int slow_page;  // -1: none
        bool throws;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"page 1 fails after page 2 finished", 3, 1, 1, false,
         {"0=0", "error: decode error: bad page 1"}},
        {"page 2 fails while page 0 is slow", 3, 2, 0, false,
         {"0=0", "1=1", "error: decode error: bad page 2"}},
        {"page 3 of 6 throws", 6, 3, -1, true,
         {"0=0", "1=1", "2=2", "error: decode error: page 3 raised an exception: thrown on 3"}},
        {"first page fails", 60, 0, 0, false, {"error: decode error: bad page 0"}},
    };
    for (const auto& c : cases) {
        auto s = run_stream(plan_of(c.pages, 4), [&c](uint64_t page) -> Result<uint64_t> {
            // The sleep comes before the failure check, so a page that is both slow and failing
            // fails late. In the first case page 1 fails after 40 ms, when page 2 has had time to
            // finish, and "2=2" must still not appear.
            if (static_cast<int>(page) == c.slow_page) sleep_ms(40);
            if (page == c.failing) {
                if (c.throws) throw std::runtime_error("thrown on " + std::to_string(page));
                return fail(PdfError::decode_error("bad page " + std::to_string(page)));
            }
            return page;
        });
        ASSERT_TRUE(s.has_value()) << c.name;
        EXPECT_EQ(drain(*s), c.expected) << c.name;
    }
}

// The 70 pages exceed the 50 places in the channel, so the run does not rest on every result
// fitting in at once.
TEST(EngineStream, OneWorkerRunsPagesInOrder) {
    std::vector<uint64_t> calls;  // one worker: no lock needed
    auto s = run_stream(plan_of(70, 1), [&](uint64_t page) -> Result<uint64_t> {
        calls.push_back(page);
        return page;
    });
    ASSERT_TRUE(s.has_value());
    const auto out = drain(*s);
    ASSERT_EQ(out.size(), 70u);
    EXPECT_EQ(out.front(), "0=0");
    EXPECT_EQ(out.back(), "69=69");
    // The vector can be read without a lock here. Each push_back happened before its page's result
    // was handed over, and the consumer has taken all 70 results.
    ASSERT_EQ(calls.size(), 70u);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
}

// A plan without pages is not an error: the stream opens and is over at the first call, even
// though eight workers were asked for.
TEST(EngineStream, EmptyPlan) {
    std::atomic<int> calls{0};
    auto s = run_stream(plan_of(0, 8), [&](uint64_t) -> Result<int> {
        calls.fetch_add(1);
        return 0;
    });
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->next().has_value());
    EXPECT_EQ(calls.load(), 0);
}

TEST(EngineStream, PrecheckDecidesFirst) {
    std::atomic<int> step_on_even{0};
    // The three outcomes of a precheck: an error ends the stream at that page, a value becomes the
    // page's result without running the step, and an empty optional lets the step run.
    auto precheck = [](uint64_t page) -> Result<std::optional<std::string>> {
        if (page == 5) return fail(PdfError::decode_error("probe failed"));
        if (page % 2 == 0) return std::optional<std::string>("skipped");
        return std::optional<std::string>();
    };
    auto step = [&](uint64_t page) -> Result<std::string> {
        // Only even pages are counted, because the precheck answers all of them; odd pages are
        // expected to reach the step.
        if (page % 2 == 0) step_on_even.fetch_add(1);
        return "page " + std::to_string(page);
    };
    {
        // The inner block ends the stream's life before the counter is checked. After the error on
        // page 5 a worker may still be busy with page 6 or 7, so the count is final only once the
        // workers are joined.
        auto s = run_stream(plan_of(8, 3), precheck, step);
        ASSERT_TRUE(s.has_value());
        std::vector<std::string> out;
        while (auto item = s->next()) out.push_back(*item ? (*item)->second : item->error().message());
        EXPECT_EQ(out, (std::vector<std::string>{"skipped", "page 1", "skipped", "page 3", "skipped",
                                                 "decode error: probe failed"}));
    }  // joined here
    EXPECT_EQ(step_on_even.load(), 0);
}

TEST(EngineStream, DropMidStreamCancelsAndJoinsPromptly) {
    std::atomic<int> running{0};
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    {
        auto s = run_stream(plan_of(2000, 4), [&](uint64_t page) -> Result<uint64_t> {
            started.fetch_add(1);
            running.fetch_add(1);
            sleep_ms(2);
            running.fetch_sub(1);
            finished.fetch_add(1);
            return page;
        });
        ASSERT_TRUE(s.has_value());
        auto first = s->next();
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->first, 0u);
        // Moving the stream into a local of an inner block destroys it right there, so the clock
        // measures cancelling and joining alone. The whole plan needs at least 2000 * 2 ms / 4
        // workers = 1000 ms, so a drop that ran the remaining pages would not fit into the 500 ms
        // limit.
        const auto t0 = Clock::now();
        { auto dropped = std::move(*s); }
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    }
    // Every worker finished its page before the drop returned, and none started another.
    EXPECT_EQ(running.load(), 0);
    // The count is taken right after the drop and compared again 30 ms later, which would reveal a
    // worker that outlived the join and started another page.
    const int after_drop = started.load();
    EXPECT_EQ(finished.load(), after_drop);
    sleep_ms(30);
    EXPECT_EQ(started.load(), after_drop);
    EXPECT_LT(after_drop, 2000);
}

TEST(EngineStream, InterruptEndsTheStreamWhileItWaits) {
    struct Case {
        const char* name;
        int slow_page_ms;  // every page: the consumer waits for each
        int stop_after_questions;
    };
    const Case cases[] = {
        {"slow pages, stopped", 3, 4},
        // Pages arrive faster than the period: the consumer still asks once a period has passed.
        {"fast pages, stopped", 0, 2},
        {"never stopped", 1, 0},
    };
    for (const auto& c : cases) {
        std::atomic<int> started{0};
        std::atomic<int> running{0};
        int questions = 0;
        // The counter is raised before the comparison, so it starts at 1 and a stop value of 0
        // never matches: that case is never interrupted. With 4, the fourth question answers yes.
        // The counter is a plain int and relies on the question being asked on the consumer's
        // thread.
        Interrupt interrupt([&] { return ++questions == c.stop_after_questions; }, std::chrono::milliseconds(5));
        // The interrupted cases get far more pages than can run in the few 5 ms periods before the
        // stop, so the plan does not end first. The uninterrupted case has to deliver everything
        // and stays small.
        const uint64_t pages = c.stop_after_questions ? 200000 : 60;
        uint64_t delivered = 0;
        std::optional<std::string> error;
        {
            auto s = run_stream(plan_of(pages, 4), [&](uint64_t page) -> Result<uint64_t> {
                started.fetch_add(1);
                running.fetch_add(1);
                sleep_ms(c.slow_page_ms);
                running.fetch_sub(1);
                return page;
            });
            ASSERT_TRUE(s.has_value()) << c.name;
            while (auto item = s->next(interrupt)) {
                if (!*item) {
                    error = item->error().message();
                    continue;  // the next call ends the stream
                }
                // The plan is 0, 1, 2 and so on, so the number delivered so far is also the next
                // page index. Pages handed out before an interruption must form a prefix without
                // gaps.
                EXPECT_EQ((*item)->first, delivered) << c.name;
                ++delivered;
            }
        }  // dropped: joined
        EXPECT_EQ(running.load(), 0) << c.name;
        if (c.stop_after_questions) {
            EXPECT_EQ(error, "decode error: interrupted by the caller") << c.name;
            // Equality also proves that the question is not asked again once it has answered yes.
            EXPECT_EQ(questions, c.stop_after_questions) << c.name;
            EXPECT_LT(started.load(), 200000) << c.name;
        } else {
            EXPECT_EQ(error, std::nullopt) << c.name;
            EXPECT_EQ(delivered, pages) << c.name;
        }
    }
}

TEST(EngineStream, IdleConsumerBoundsTheWork) {
    constexpr uint64_t kWorkers = 8;
    std::atomic<uint64_t> ran{0};
    auto s = run_stream(plan_of(400, kWorkers), [&](uint64_t page) -> Result<uint64_t> {
        ran.fetch_add(1);
        return page;
    });
    ASSERT_TRUE(s.has_value());
    // The consumer takes nothing during this time, which lets the workers run until they block.
    // With 8 workers the count must then lie between 50 and 58.
    sleep_ms(200);
    // 50 results wait in the channel and each worker holds at most one more, blocked in its send.
    const uint64_t idle = ran.load();
    EXPECT_GE(idle, kChannelCapacity);
    EXPECT_LE(idle, kChannelCapacity + kWorkers);
    EXPECT_LE(idle, kPositionWindow);

    // The consumer then gets everything, in order.
    const auto out = drain(*s);
    ASSERT_EQ(out.size(), 400u);
    for (uint64_t i = 0; i < 400; ++i) ASSERT_EQ(out[i], std::to_string(i) + "=" + std::to_string(i));
    // Together with the 400 ordered results this shows that each page ran exactly once, and that a
    // result held by a blocked worker was neither lost nor computed again.
    EXPECT_EQ(ran.load(), 400u);
}

// No result is ever taken, so the workers end up blocked while sending. Dropping the stream has to
// wake them; otherwise the join would wait for room in the channel that nobody makes.
TEST(EngineStream, IdleConsumerDropJoinsBlockedWorkers) {
    std::atomic<uint64_t> ran{0};
    auto s = run_stream(plan_of(400, 8), [&](uint64_t page) -> Result<uint64_t> {
        ran.fetch_add(1);
        return page;
    });
    ASSERT_TRUE(s.has_value());
    sleep_ms(50);
    const auto t0 = Clock::now();
    { auto dropped = std::move(*s); }
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    const uint64_t after = ran.load();
    sleep_ms(20);
    EXPECT_EQ(ran.load(), after);
    EXPECT_FALSE(s->next().has_value());  // a moved-from stream is over
}

TEST(EngineStream, SlowPageKeepsWorkersInsideTheWindow) {
    std::atomic<uint64_t> highest{0};
    std::atomic<uint64_t> highest_while_slow{0};
    auto s = run_stream(plan_of(400, 8), [&](uint64_t page) -> Result<uint64_t> {
        if (page == 0) {
            sleep_ms(300);
            // Read at the end of the sleep but before page 0 returns, so the value shows how far
            // the other workers got while position 0 was still undelivered.
            highest_while_slow = highest.load();
        } else {
            uint64_t h = highest.load();
            // Raises the shared maximum without a lock. A failed exchange reloads h: if page is 12
            // and another worker has just stored 15, h becomes 15 and the loop ends without
            // lowering the maximum.
            while (page > h && !highest.compare_exchange_weak(h, page)) {}
        }
        return page;
    });
    ASSERT_TRUE(s.has_value());
    const auto out = drain(*s);
    ASSERT_EQ(out.size(), 400u);
    for (uint64_t i = 0; i < 400; ++i) ASSERT_EQ(out[i], std::to_string(i) + "=" + std::to_string(i));
    // While the consumer waited for page 0 it kept draining the channel (workers went past its
    // 50 places), but no worker took a page outside the window.
    EXPECT_GT(highest_while_slow.load(), kChannelCapacity);
    // The bound is strict: while position 0 is outstanding, the window covers positions 0 to
    // kPositionWindow - 1.
    EXPECT_LT(highest_while_slow.load(), kPositionWindow);
}

TEST(EngineStream, RefusedThreadsAreAnError) {
    std::atomic<int> calls{0};
    // Held in an optional outside the block, so that the result can be examined after the refusal
    // of threads has ended with its guard.
    std::optional<Result<Stream<int>>> s;
    {
        engine_test::RefuseThreads refuse;
        if (!refuse.active()) GTEST_SKIP() << "the platform starts threads with any stack size";
        s.emplace(run_stream(plan_of(10, 4), [&](uint64_t) -> Result<int> {
            calls.fetch_add(1);
            return 1;
        }));
    }
    ASSERT_FALSE(s->has_value());
    EXPECT_EQ((*s).error().kind(), ErrorKind::OutOfMemory);  // no memory for the threads' stacks
    EXPECT_FALSE((*s).error().text().empty());
    EXPECT_EQ(calls.load(), 0);
}

// Values that own heap memory travel from worker to consumer. Page 39, for example, yields three
// strings of two characters, and page 40 an empty vector. The number of strings is what gets
// checked.
TEST(EngineStream, ResultsOwnTheirData) {
    auto s = run_stream(plan_of(120, 6), [](uint64_t page) -> Result<std::vector<std::string>> {
        return std::vector<std::string>(page % 4, std::string(page % 37, 'x'));
    });
    ASSERT_TRUE(s.has_value());
    uint64_t n = 0;
    while (auto item = s->next()) {
        ASSERT_TRUE(item->has_value());
        EXPECT_EQ((*item)->first, n);
        EXPECT_EQ((*item)->second.size(), n % 4);
        ++n;
    }
    EXPECT_EQ(n, 120u);
}

}  // namespace
