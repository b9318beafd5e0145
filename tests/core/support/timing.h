// Test helper: the least time of a few runs of some work, for tests that compare the work at N and
// at 4N (a ratio, never a time on its own).
#pragma once

#include <algorithm>
#include <chrono>

namespace kestune::testing {

template <class F>
double least_seconds(F run, int runs = 3) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace kestune::testing
