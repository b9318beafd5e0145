// The engine when memory runs out: a page step that cannot allocate fails its page with
// OutOfMemory (never another error, never an abort), including a worker thread that cannot get
// its page arena.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/engine/page_steps.h"
#include "core/engine/pool.h"
#include "support/pdf_builder.h"

using namespace kestune;

namespace {

std::thread refuse_memory(std::function<void()>) { throw std::bad_alloc(); }

TEST(EngineMemory, FailedAllocationInAStepIsOutOfMemoryForThatPage) {
    auto bad_alloc = [](uint64_t) -> Result<int> { throw std::bad_alloc(); };
    auto too_long = [](uint64_t) -> Result<int> { std::string s; s.reserve(s.max_size() + 1); return 0; };
    for (auto r : {engine::call_page_step<Result<int>>(bad_alloc, 5),
                   engine::call_page_step<Result<int>>(too_long, 5)}) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ErrorKind::OutOfMemory);
        EXPECT_EQ(r.error().message(), "out of memory: page 5");
    }
}

TEST(EngineMemory, ThreadWithoutMemoryIsOutOfMemory) {
    bool abandoned = false;
    auto pool = engine::WorkerPool::start(3, [] {}, [&] { abandoned = true; }, &refuse_memory);
    ASSERT_FALSE(pool.has_value());
    EXPECT_EQ(pool.error().kind(), ErrorKind::OutOfMemory);
    EXPECT_TRUE(abandoned);
}

[[maybe_unused]] size_t address_space_in_use() {
    unsigned long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Exit codes of the child below.
enum Outcome : int { kOutOfMemory = 0, kSucceeded = 1, kOtherError = 2, kNoDocument = 3 };

// In a child process: a worker thread started while memory was plentiful runs a page step after
// the address space has been capped at what is mapped already, so the thread's first allocations
// (its fetch record, its page arena, the page itself) all fail.
[[maybe_unused]] int run_step_without_memory() {
    std::map<uint32_t, std::string> objs;
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objs[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    const std::string content = "0 0 m 10 10 l S";
    objs[4] = "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    auto doc = kestune::testing::open_built_pdf(objs);
    if (!doc || !doc->get_page_cached(0)) return kNoDocument;

    std::atomic<bool> go{false};
    std::atomic<int> outcome{kOtherError};
    // The step is made by the caller, before its workers start (as the entry points do).
    engine::LayoutPageStep step{doc, layout::LAParams{}, true, 0};
    std::thread worker([&] {
        while (!go.load()) std::this_thread::yield();
        auto r = engine::call_page_step<Result<layout::LTPage>>(step, 0);
        outcome = r ? kSucceeded : (r.error().kind() == ErrorKind::OutOfMemory ? kOutOfMemory : kOtherError);
    });
    const size_t in_use = address_space_in_use();
    const rlimit cap{in_use, in_use};
    setrlimit(RLIMIT_AS, &cap);
    go = true;
    worker.join();
    return outcome.load();
}

TEST(EngineMemory, WorkerWithoutMemoryForItsArenaFailsItsPage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space cap is incompatible with AddressSanitizer";
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(run_step_without_memory());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kOutOfMemory);
#endif
}

}  // namespace
