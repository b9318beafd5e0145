// Opens every PDF of the shared corpus of real-world and damaged files, fetches every object
// of every cross-reference section and decodes every stream: each file must open or fail with
// an error, quickly, and never crash or hang.
#include "core/document/document.h"

#include <gtest/gtest.h>

#include "support/corpus.h"
#include "support/timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using namespace kestune;
using namespace kestune::document;

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = kestune::testing::find_corpus();

// Decoded bytes per stream kept small so that the whole corpus runs fast under the sanitizers.
constexpr size_t kStreamLimit = size_t{4} << 20;
constexpr double kSecondsPerFile = 20.0;

struct Outcome {
    bool opened = false;
    std::string error;
    size_t objects = 0, fetch_errors = 0, streams = 0, decode_errors = 0;
};

Outcome exercise(const fs::path& path, const std::string& password) {
    Outcome o;
    auto doc = PDFDocument::new_from_mmap_with_cache_and_fallback(path.string(), password, 1024, true);
    if (!doc) {
        o.error = doc.error().message();
        return o;
    }
    o.opened = true;
    for (const auto& ids : (*doc)->get_xref_objids()) {
        for (uint32_t id : ids) {
            ++o.objects;
            auto obj = (*doc)->getobj_shared(id);
            if (!obj) {
                ++o.fetch_errors;
                continue;
            }
            if (const PDFStream* s = (*obj)->stream_if()) {
                ++o.streams;
                auto data = (*doc)->decode_stream(*s, kStreamLimit);
                if (!data) ++o.decode_errors;
            }
        }
    }
    return o;
}

}  // namespace

TEST(Corpus, EveryFileOpensOrFailsCleanly) {
    if (!kestune::testing::corpus_present(kCorpus)) GTEST_SKIP() << kestune::testing::corpus_missing(kCorpus);
    auto passwords = kestune::testing::read_corpus_passwords(kCorpus);
    std::vector<fs::path> files = kestune::testing::corpus_files(kCorpus);
    ASSERT_FALSE(files.empty());
    size_t opened = 0;
    for (const auto& path : files) {
        std::string rel = fs::relative(path, kCorpus).string();
        auto it = passwords.find(rel);
        const double t0 = kestune::testing::thread_cpu_seconds();
        Outcome o = exercise(path, it == passwords.end() ? std::string() : it->second);
        double secs = kestune::testing::thread_cpu_seconds() - t0;
        EXPECT_LT(secs, kSecondsPerFile) << rel;
        if (o.opened) {
            ++opened;
        } else {
            EXPECT_FALSE(o.error.empty()) << rel;
        }
        if (std::getenv("KESTUNE_CORPUS_VERBOSE")) {
            std::printf("%-60s %6.3fs %s objs=%zu fetchfail=%zu streams=%zu decodefail=%zu %s\n", rel.c_str(), secs,
                        o.opened ? "open" : "FAIL", o.objects, o.fetch_errors, o.streams, o.decode_errors,
                        o.error.c_str());
        }
    }
    // Most of the corpus is readable, encrypted files included.
    EXPECT_GT(opened, files.size() / 2);
}
