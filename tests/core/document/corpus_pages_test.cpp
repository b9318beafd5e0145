// Pages of every file of the shared corpus that opens: the page index, every page through the
// cache, the page iterator, media boxes, labels, the first pages' content streams and page-box
// repair must all finish without crashing or hanging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/document/document.h"
#include "core/document/page_repair.h"
#include "support/corpus.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::document;

namespace {

namespace fs = std::filesystem;

constexpr double kSecondsPerFile = 20.0;
// Content streams are decoded for this many pages of each file.
constexpr size_t kPagesWithContents = 16;

struct Outcome {
    bool opened = false;
    size_t pages = 0, iterated = 0, page_errors = 0, content_errors = 0, labels = 0;
    bool mediaboxes_ok = false;
    bool repair_same_length = false;
};

Outcome exercise(const fs::path& path, const std::string& password) {
    Outcome o;
    auto opened = PDFDocument::new_from_mmap_with_cache_and_fallback(path.string(), password, 1024, true);
    if (!opened) return o;
    const PDFDocument& doc = **opened;
    o.opened = true;
    o.pages = doc.page_index().len();
    for (size_t i = 0; i < o.pages; ++i) {
        auto page = doc.get_page_cached(i);
        if (!page) {
            ++o.page_errors;
            continue;
        }
        if (i < kPagesWithContents && !PDFPage::parse_contents((*page)->attrs, doc)) ++o.content_errors;
    }
    PageIterator it = PDFPage::create_pages(doc);
    while (auto page = it.next()) ++o.iterated;
    o.mediaboxes_ok = bool(doc.page_mediaboxes());
    if (auto labels = doc.get_page_labels()) {
        while (labels->next()) ++o.labels;
    }
    auto repaired = repair::repair_bytes(doc.data().view());
    o.repair_same_length = repaired && repaired->size() == doc.data().size();
    return o;
}

}  // namespace

TEST(CorpusPages, EveryOpenedFileYieldsItsPages) {
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    auto passwords = kestune::testing::read_corpus_passwords(corpus);
    auto files = kestune::testing::corpus_files(corpus);
    ASSERT_FALSE(files.empty());
    size_t with_pages = 0;
    for (const auto& path : files) {
        std::string rel = fs::relative(path, corpus).string();
        auto pw = passwords.find(rel);
        const double t0 = kestune::testing::thread_cpu_seconds();
        Outcome o = exercise(path, pw == passwords.end() ? std::string() : pw->second);
        double secs = kestune::testing::thread_cpu_seconds() - t0;
        EXPECT_LT(secs, kSecondsPerFile) << rel;
        if (!o.opened) continue;
        // The iterator and the index follow one set of rules.
        EXPECT_EQ(o.iterated, o.pages) << rel;
        EXPECT_TRUE(o.repair_same_length) << rel;
        if (o.pages > 0) ++with_pages;
        if (std::getenv("KESTUNE_CORPUS_VERBOSE")) {
            std::printf("%-60s %6.3fs pages=%zu pagefail=%zu contentfail=%zu labels=%zu boxes=%s\n", rel.c_str(), secs,
                        o.pages, o.page_errors, o.content_errors, o.labels, o.mediaboxes_ok ? "ok" : "FAIL");
        }
    }
    EXPECT_GT(with_pages, files.size() / 2);
}
