// Every page of every file of the shared corpus through the page interpreter: with a device that
// does nothing, and with the tag extractor writing into a string. Nothing may crash, hang or
// report a failed write; each file has a time bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/document/document.h"
#include "core/interp/interpreter.h"
#include "core/interp/tag_extractor.h"
#include "core/utils/byte_sink.h"
#include "support/corpus.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::interp;
using document::PDFDocument;

namespace {

namespace fs = std::filesystem;

// Compared with the thread's CPU time, so waiting for the disk does not count. The check comes
// after a file is finished and cannot interrupt one that hangs.
constexpr double kSecondsPerFile = 60.0;

// Pages that fail to load are counted in neither run nor content_errors, so the two may add up to
// less than pages. The dump fields describe the tag extractor's output for the whole file.
struct Outcome {
    bool opened = false;
    size_t pages = 0, run = 0, content_errors = 0;
    size_t dump_bytes = 0, dump_pages = 0;
    bool dump_ok = true;
};

Outcome exercise(const fs::path& path, const std::string& password) {
    Outcome o;
    auto opened = PDFDocument::new_from_mmap_with_cache_and_fallback(path.string(), password, 1024, true);
    if (!opened) return o;
    const PDFDocument& doc = **opened;
    o.opened = true;
    o.pages = doc.page_index().len();
    utils::StringSink sink;
    // One extractor serves all pages of the file, so its page number and any write failure add up
    // over the loop. It writes into the sink, which is declared first and therefore outlives it.
    TagExtractor extractor(sink);
    for (size_t i = 0; i < o.pages; ++i) {
        auto page = doc.get_page_cached(i);
        if (!page) continue;
        PDFDevice null_device;
        PDFResourceManager rsrc;
        PDFPageInterpreter<PDFDevice> interp(rsrc, null_device);
        if (interp.process_page(**page, &doc)) {
            ++o.run;
        } else {
            ++o.content_errors;
        }
        // The result is dropped because the page count and status read after the loop show whether
        // this second run went like the first.
        PDFPageInterpreter<TagExtractor> tags(rsrc, extractor);
        (void)tags.process_page(**page, &doc);
    }
    o.dump_ok = bool(extractor.status());
    o.dump_pages = extractor.pageno();
    o.dump_bytes = sink.text.size();
    return o;
}

}  // namespace

TEST(CorpusInterpreter, EveryPageRuns) {
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    const auto files = kestune::testing::corpus_entries(corpus);
    ASSERT_FALSE(files.empty());
    size_t pages_run = 0, dump_bytes = 0;
    for (const auto& [path, rel, password] : files) {
        const double t0 = kestune::testing::thread_cpu_seconds();
        const Outcome o = exercise(path, password);
        const double secs = kestune::testing::thread_cpu_seconds() - t0;
        EXPECT_LT(secs, kSecondsPerFile) << rel;
        // A file that does not open is no failure, but the time it took has already been checked.
        if (!o.opened) continue;
        EXPECT_TRUE(o.dump_ok) << rel;
        // Every page whose content could be read ends its page element.
        EXPECT_EQ(o.dump_pages, o.run) << rel;
        pages_run += o.run;
        dump_bytes += o.dump_bytes;
        if (std::getenv("KESTUNE_CORPUS_VERBOSE")) {
            std::printf("%-60s %6.3fs pages=%zu run=%zu contentfail=%zu dump=%zu\n", rel.c_str(), secs, o.pages, o.run,
                        o.content_errors, o.dump_bytes);
        }
    }
    std::printf("corpus: %zu pages run, %zu bytes of tag dump\n", pages_run, dump_bytes);
    // Without this, a corpus in which no file opens would pass.
    EXPECT_GT(pages_run, 0u);
}
