// Test helper: a seeded random source for deterministic fuzz-style tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace kestune::testing {

struct Rng {
    std::mt19937_64 engine;
    explicit Rng(uint64_t seed) : engine(seed) {}
    // A value in [0, n); 0 when n is 0.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(engine() % n); }
};

}  // namespace kestune::testing
