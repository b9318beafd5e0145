// Per-thread objects behind a POSIX key: one per thread, made on demand, deleted with the thread,
// and no object (instead of an abort) when it cannot be made.
#include "core/utils/thread_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

using kestune::utils::ThreadSlot;

namespace {

std::atomic<int> g_live{0};

struct Counted {
    Counted() { g_live.fetch_add(1); }
    ~Counted() { g_live.fetch_sub(1); }
    int value = 0;
};

struct RefusesMemory {
    RefusesMemory() { throw std::bad_alloc(); }
};

ThreadSlot<Counted> g_counted;
ThreadSlot<RefusesMemory> g_refusing;

}  // namespace

TEST(ThreadSlot, EachThreadGetsItsOwnObjectDeletedWhenTheThreadEnds) {
    const int before = g_live.load();
    std::vector<Counted*> seen(4, nullptr);
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i, &seen, &made] {
            EXPECT_EQ(g_counted.get(), nullptr);  // nothing before the first request
            Counted* c = g_counted.get_or_create();
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(g_counted.get_or_create(), c);  // the same object on every later request
            EXPECT_EQ(g_counted.get(), c);
            c->value = i;
            seen[static_cast<size_t>(i)] = c;
            // All four objects exist at once before any thread ends.
            made.fetch_add(1);
            while (made.load() < 4) std::this_thread::yield();
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(seen[static_cast<size_t>(i)], seen[static_cast<size_t>(j)]);
    }
    EXPECT_EQ(g_live.load(), before);  // every thread's object went with its thread
}

TEST(ThreadSlot, AnObjectThatCannotBeMadeIsNoneAndNotAnException) {
    std::thread t([] {
        EXPECT_EQ(g_refusing.get_or_create(), nullptr);
        EXPECT_EQ(g_refusing.get(), nullptr);
    });
    t.join();
}
