// Test helpers for tests that time work: the CPU time of the thread that does it, not the wall
// clock, so that other processes of a busy machine (or the tests beside it) do not decide; and how
// that time grows from some work at N to the same work at a multiple of N (a ratio, never a time
// on its own). The work must run on the calling thread, a worker it waits for is not counted: for
// a call whose pages run on the engine's workers, the process's CPU time.
#pragma once

#include <time.h>

#include <algorithm>
#include <ostream>

namespace kestune::testing {

// The CPU time the calling thread has used, in seconds.
inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU time the whole process has used, every thread's, in seconds: for work the engine spreads
// over its workers (it counts whatever else the process runs meanwhile).
inline double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU seconds `run()` takes on the calling thread.
template <class F>
double cpu_seconds(F&& run) {
    const double start = thread_cpu_seconds();
    run();
    return thread_cpu_seconds() - start;
}

// A measurement takes at least this much CPU time, so that one scheduler slice, a cold cache after
// it or the clock's grain cannot tip a ratio.
inline constexpr double kLeastMeasuredSeconds = 0.1;

// The CPU seconds one run of `run()` takes on the calling thread: the time of as many runs as fill
// kLeastMeasuredSeconds, divided by their count.
template <class F>
double cpu_seconds_per_run(F& run) {
    const double start = thread_cpu_seconds();
    double spent = 0;
    int runs = 0;
    do {
        run();
        ++runs;
        spent = thread_cpu_seconds() - start;
    } while (spent < kLeastMeasuredSeconds);
    return spent / runs;
}

// The CPU seconds one run takes of some work at N (`small`) and at a multiple of N (`large`).
struct Growth {
    double small = 0;
    double large = 0;
    double ratio() const { return large / small; }
};

// "0.0102 s, then 0.0451 s: 4.42 times", for a failure's message.
inline std::ostream& operator<<(std::ostream& out, const Growth& g) {
    return out << g.small << " s, then " << g.large << " s: " << g.ratio() << " times";
}

// How the CPU time of `small` grows to that of `large`, each measured by cpu_seconds_per_run: once,
// then again while the ratio is not below `limit`, up to `tries` measurements of each in all, the
// least time of each kept. Work that grows as it should is measured once; work that grows faster
// fails every time.
template <class Small, class Large>
Growth cpu_growth(Small&& small, Large&& large, double limit, int tries = 3) {
    Growth g{cpu_seconds_per_run(small), cpu_seconds_per_run(large)};
    for (int i = 1; i < tries && !(g.ratio() < limit); ++i) {
        g.small = std::min(g.small, cpu_seconds_per_run(small));
        g.large = std::min(g.large, cpu_seconds_per_run(large));
    }
    return g;
}

}  // namespace kestune::testing
