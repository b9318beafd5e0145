// The ledger of a call's budget as the runners keep it: a page is refused by its call only for
// what the pages before it in page order drew, so that a call over pages racing on eight workers
// ends the same way in every run (the first failing page in page order, with its own error), and
// a stream shared by the pages counts against the call's content once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/engine/batch.h"
#include "core/engine/ordered_stream.h"
#include "core/engine/page_steps.h"
#include "support/engine_support.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::engine;
using engine_test::plan_of;

namespace {

constexpr int kPages = 16;
constexpr int kRuns = 100;

std::string stream_object(const std::string& data, const std::string& extra = "") {
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

// Content that decodes (through ASCIIHex, so that decoding is real work) to `bytes` bytes of spaces
// after `ops`.
std::string hex_content(const std::string& ops, size_t bytes) {
    std::string plain = ops;
    plain.resize(bytes, ' ');
    static const char* digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * plain.size() + 1);
    for (unsigned char c : plain) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return stream_object(hex + ">", " /Filter /ASCIIHexDecode");
}

// kPages pages. Page i runs its own content of `own[i]` bytes and, when `form` is set, the form 9
// of `form` bytes that every page shares.
document::PDFDocument::Ptr pages_doc(const std::vector<size_t>& own, size_t form) {
    std::map<uint32_t, std::string> objs{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
    std::string kids;
    for (int i = 0; i < kPages; ++i) {
        const uint32_t page = 100 + 2 * static_cast<uint32_t>(i);
        kids += std::to_string(page) + " 0 R ";
        objs[page] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R >>";
        objs[page + 1] = hex_content((form ? "/Fm Do " : "") + std::string("0 0 m 1 1 l S"), own[i]);
    }
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) +
              " /MediaBox [0 0 100 100] /Resources << /XObject << /Fm 9 0 R >> >> >>";
    if (form) objs[9] = hex_content("2 2 m 3 3 l S", form).insert(2, " /Type /XObject /Subtype /Form /BBox [0 0 9 9]");
    return kestune::testing::open_built_pdf(objs);
}

// What one run of a call over every page gave: the pages read, then the error ("" for none).
struct Outcome {
    std::vector<uint64_t> pages;
    std::string error;
    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
        os << o.pages.size() << " pages, error \"" << o.error << "\"";
        return os;
    }
};

LayoutPageStep step_of(const document::PDFDocument::Ptr& doc, size_t page_bound, size_t content, size_t runs) {
    LayoutPageStep step{doc, std::nullopt};
    step.page_limits.content_bytes = page_bound;
    step.call_budget = std::make_shared<interp::CallBudget>(content, runs);
    return step;
}

Outcome batch_outcome(const LayoutPageStep& step) {
    auto r = run_batch(plan_of(kPages, 8), step);
    if (!r) return {{}, r.error().message()};
    Outcome o;
    for (const auto& [page, _] : *r) o.pages.push_back(page);
    return o;
}

Outcome stream_outcome(const LayoutPageStep& step) {
    auto s = run_stream(plan_of(kPages, 8), step);
    if (!s) return {{}, s.error().message()};
    Outcome o;
    while (auto item = s->next()) {
        if (!*item) {
            o.error = item->error().message();
            break;
        }
        o.pages.push_back((*item)->first);
    }
    return o;
}

std::vector<uint64_t> first_pages(uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(i);
    return v;
}

std::string call_limit_text(size_t limit) {
    return "decode error: pages of this call exceed the limit of " + std::to_string(limit) +
           " bytes of decoded content";
}

}  // namespace

TEST(CallLedger, ACallOverRacingPagesEndsTheSameWayInEveryRun) {
    constexpr size_t kPageBound = 200'000;
    struct Case {
        const char* name;
        std::vector<size_t> own;  // each page's own content
        size_t form;              // the shared form (0: none)
        size_t content;           // the call's totals
        size_t runs;
        Outcome stream;  // what the stream hands out
    };
    std::vector<size_t> heavy_first(kPages, 100'000);
    heavy_first[0] = 250'000;  // past the page's bound: page 0 fails with its own error
    const std::string page_bound_text = "decode error: decoded data exceed the limit of 200000 bytes";
    const Case cases[] = {
        // Page 0 fails on its own; the pages after it would use up the call's content between
        // them, and must not change page 0's error however fast they are.
        {"first page fails on its own", heavy_first, 0, 450'000, 1'000'000, {{}, page_bound_text}},
        // Every page draws 100,000 bytes: pages 0 to 4 fit in 550,000, page 5 is refused.
        {"call refuses page 5",
         std::vector<size_t>(kPages, 100'000),
         0,
         550'000,
         1'000'000,
         {first_pages(5), call_limit_text(550'000)}},
        // A form of 50,000 bytes on every page: its runs count in the content once (page 0) and
        // in the shared runs after, which hold six more pages.
        {"shared form, runs refuse page 7",
         std::vector<size_t>(kPages, 100),
         50'000,
         200'000,
         300'000,
         {first_pages(7), call_limit_text(300'000)}},
        // With room for its runs every page reads, where counting the form on each page would
        // take the content past its total at page 4.
        {"shared form, every page",
         std::vector<size_t>(kPages, 100),
         50'000,
         200'000,
         1'000'000,
         {first_pages(kPages), ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = pages_doc(c.own, c.form);
        ASSERT_TRUE(doc);
        const Outcome batch = c.stream.error.empty() ? c.stream : Outcome{{}, c.stream.error};
        for (int run = 0; run < kRuns; ++run) {
            // A new document each time, half of the runs: what one document remembers of its
            // refused streams changes nothing either.
            auto d = run % 2 ? pages_doc(c.own, c.form) : doc;
            ASSERT_EQ(batch_outcome(step_of(d, kPageBound, c.content, c.runs)), batch) << "run " << run;
            ASSERT_EQ(stream_outcome(step_of(d, kPageBound, c.content, c.runs)), c.stream) << "run " << run;
        }
    }
}
