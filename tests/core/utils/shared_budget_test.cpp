// A budget shared by the threads of one call: draws add up across threads, the draw that passes
// the limit and every later one are refused (until what was drawn is given back), and the limit
// in proportion to an input saturates.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "core/utils/shared_budget.h"

using kestune::utils::proportional_limit;
using kestune::utils::SharedBudget;

TEST(SharedBudget, DrawsUpToTheLimitThenRefusesEveryDraw) {
    SharedBudget b(10);
    EXPECT_TRUE(b.draw(4));
    EXPECT_TRUE(b.draw(6));
    EXPECT_EQ(b.room(), 0u);
    EXPECT_FALSE(b.exhausted());
    EXPECT_TRUE(b.draw(0));  // at the limit, not past it
    EXPECT_FALSE(b.draw(1));
    EXPECT_TRUE(b.exhausted());
    EXPECT_FALSE(b.draw(0));
    EXPECT_EQ(b.used(), 11u);

    SharedBudget huge(std::numeric_limits<size_t>::max() - 1);
    EXPECT_TRUE(huge.draw(std::numeric_limits<size_t>::max() - 1));
    EXPECT_FALSE(huge.draw(std::numeric_limits<size_t>::max()));  // saturates, never wraps
    EXPECT_EQ(huge.used(), std::numeric_limits<size_t>::max());
}

TEST(SharedBudget, ReservationsThatDoNotFitAreRefusedAndNotCounted) {
    SharedBudget b(10);
    EXPECT_TRUE(b.reserve(6));
    EXPECT_FALSE(b.reserve(5));  // would pass the limit: refused, nothing counted
    EXPECT_EQ(b.used(), 6u);
    EXPECT_TRUE(b.reserve(4));   // exactly to the limit
    EXPECT_FALSE(b.reserve(1));
    EXPECT_TRUE(b.reserve(0));
    EXPECT_EQ(b.used(), 10u);
    EXPECT_FALSE(b.exhausted());

    SharedBudget past(10);
    EXPECT_FALSE(past.draw(11));  // a draw may pass the limit; no reservation fits after it
    EXPECT_FALSE(past.reserve(0));

    SharedBudget shared(8 * 1000 - 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) shared.reserve(1);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared.used(), 8u * 1000 - 1);  // every reservation that fitted, and no more
}

TEST(SharedBudget, WhatIsGivenBackMayBeDrawnAgain) {
    SharedBudget b(10);
    EXPECT_FALSE(b.draw(12));
    EXPECT_TRUE(b.exhausted());
    b.give_back(5);  // work done again: what it drew before no longer counts
    EXPECT_FALSE(b.exhausted());
    EXPECT_EQ(b.used(), 7u);
    EXPECT_EQ(b.room(), 3u);
    EXPECT_TRUE(b.reserve(3));
    EXPECT_FALSE(b.reserve(1));
    b.give_back(100);  // never below 0
    EXPECT_EQ(b.used(), 0u);
    EXPECT_TRUE(b.draw(10));
}

TEST(SharedBudget, DrawsOfManyThreadsAddUp) {
    SharedBudget b(8 * 10000 - 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) b.draw(1);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(b.used(), 8u * 10000);
    EXPECT_TRUE(b.exhausted());
}

TEST(SharedBudget, ProportionalLimitHasAFloorAndSaturates) {
    EXPECT_EQ(proportional_limit(0, 500, 1000), 1000u);
    EXPECT_EQ(proportional_limit(2, 500, 1000), 1000u);
    EXPECT_EQ(proportional_limit(3, 500, 1000), 1500u);
    EXPECT_EQ(proportional_limit(std::numeric_limits<size_t>::max() / 2, 500, 1000), std::numeric_limits<size_t>::max());
}
