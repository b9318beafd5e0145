// The ledger of a call's budget as the runners keep it: a page is refused by its call only for
// what the pages before it in page order drew, so that a call over pages racing on eight workers
// ends the same way in every run (the first failing page in page order, with its own error), and
// a stream shared by the pages counts against the call's content once. A page run again gives
// back what its first run drew (the images it wrote among it) and is asked to stop like any page.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/batch.h"
#include "core/engine/ordered_stream.h"
#include "core/engine/page_steps.h"
#include "core/image/export_call.h"
#include "support/engine_support.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

using namespace kestune;
using namespace kestune::engine;
using engine_test::plan_of;
namespace fs = std::filesystem;
using kestune::testing::TempDir;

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

// One page for each entry of `own`: page i runs its own content of `own[i]` bytes (its operators
// `ops[i]` after the shared form's, when given) and, when `form` is set, the form 9 of `form`
// bytes that every page shares. `xobjects` names more XObjects of `extra`, the objects added.
document::PDFDocument::Ptr pages_doc(const std::vector<size_t>& own, size_t form,
                                     const std::vector<std::string>& ops = {}, const std::string& xobjects = "",
                                     const std::map<uint32_t, std::string>& extra = {}) {
    std::map<uint32_t, std::string> objs = extra;
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (size_t i = 0; i < own.size(); ++i) {
        const uint32_t page = 100 + 2 * static_cast<uint32_t>(i);
        kids += std::to_string(page) + " 0 R ";
        objs[page] = "<< /Type /Page /Parent 2 0 R /Contents " + std::to_string(page + 1) + " 0 R >>";
        const std::string own_ops = i < ops.size() ? ops[i] : "";
        objs[page + 1] = hex_content((form ? "/Fm Do " : "") + std::string("0 0 m 1 1 l S") + own_ops, own[i]);
    }
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(own.size()) +
              " /MediaBox [0 0 100 100] /Resources << /XObject << /Fm 9 0 R " + xobjects + ">> >> >>";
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

namespace {


std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The saved crasher ledger-redo-page-draws-image-budget-twice-call-fails.pdf made small (there 34
// pages share a 15 MiB form and the last draws two images of 104 MB under a budget of 320 MiB):
// four pages share the form 9 of 50,000 bytes; page 3 runs 20,000 bytes of its own and draws two
// 64 x 64 grey images, 5,174 bytes each
// as bitmaps. Under a call content total of kRedoContent, page 3's first run needs room for the
// form besides its own content, which the pages before it do not leave: it runs again, exact,
// the form counted by then, in every run of the call.
constexpr int kRedoPages = 4;
constexpr size_t kRedoContent = 101'400;
constexpr uint64_t kBitmapBytes = 54 + 1024 + 64 * 64;

document::PDFDocument::Ptr redo_doc() {
    std::map<uint32_t, std::string> images;
    for (uint32_t im : {20u, 21u}) {
        images[im] = stream_object(std::string(64 * 64, static_cast<char>(im)),
                                   " /Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8"
                                   " /ColorSpace /DeviceGray");
    }
    std::vector<std::string> ops(kRedoPages);
    ops.back() = " q 10 0 0 10 0 0 cm /Im1 Do Q q 10 0 0 10 20 0 cm /Im2 Do Q";
    std::vector<size_t> own(kRedoPages, 100);
    own.back() = 20'000;
    return pages_doc(own, 50'000, ops, "/Im1 20 0 R /Im2 21 0 R ", images);
}

}  // namespace

TEST(CallLedger, APageRunAgainCountsAndWritesItsImagesOnce) {
    auto doc = redo_doc();
    ASSERT_TRUE(doc);
    // Room for the two files and not for a third: counted twice, the page's images would end
    // the call ("image export stopped").
    constexpr uint64_t kImageBudget = 2 * kBitmapBytes + kBitmapBytes / 2;
    const std::vector<std::string> files = {"page-0003-Im1_1.bmp", "page-0003-Im2_2.bmp"};
    for (int run = 0; run < 20; ++run) {
        for (const bool stream : {true, false}) {
            SCOPED_TRACE(std::string(stream ? "stream" : "batch") + " run " + std::to_string(run));
            TempDir dir;
            LayoutPageStep step = step_of(doc, size_t{1} << 29, kRedoContent, 1'000'000);
            step.image_dir = dir.path.string();
            auto exported = std::make_shared<image::ExportCall>(kImageBudget);
            step.image_export = exported;
            interp::CallBudget& call = *step.call_budget;
            Outcome o;
            if (stream) {
                auto s = run_stream(plan_of(kRedoPages, 8), step);
                ASSERT_TRUE(s);
                while (auto item = s->next()) {
                    if (!*item) {
                        o.error = item->error().message();
                        break;
                    }
                    o.pages.push_back((*item)->first);
                }
            } else {
                auto r = run_batch(plan_of(kRedoPages, 8), step);
                if (!r) o.error = r.error().message();
                if (r) {
                    for (const auto& page : *r) o.pages.push_back(page.first);
                }
            }
            ASSERT_EQ(o, (Outcome{first_pages(kRedoPages), ""}));
            EXPECT_EQ(listing(dir.path), files);
            for (const std::string& f : files) EXPECT_EQ(fs::file_size(dir.path / f), kBitmapBytes) << f;
            EXPECT_EQ(exported->written(), 2 * kBitmapBytes);
            EXPECT_FALSE(exported->failure());
            // Page 3 ran again: what its first run drew from the call's running totals went back
            // first, and they hold each page's last run (the form on every page).
            EXPECT_EQ(call.content().used() + call.shared_runs().used(), 3 * (100 + 50'000u) + 20'000 + 50'000);
        }
    }
}

namespace {

// A step of pages that draw nothing but `own` bytes each, except that the last page's first run
// needs more room than the call has: the ledger runs it again, which takes `redo_ms`.
struct SlowRedoStep {
    std::shared_ptr<interp::CallBudget> budget;
    uint64_t pages = 0;
    int redo_ms = 0;
    std::shared_ptr<std::atomic<int>> redoing = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> redone = std::make_shared<std::atomic<int>>(0);

    Result<uint64_t> operator()(uint64_t page) const {
        interp::CallPage* rec = budget->page(page);
        if (!rec) return fail(PdfError::decode_error("page outside the ledger"));
        rec->draw(10);
        if (page + 1 == pages) {
            if (!rec->exact()) {
                rec->needs(budget->content().limit());
            } else {
                redoing->fetch_add(1);
                engine_test::sleep_ms(redo_ms);
                redoing->fetch_sub(1);
                redone->fetch_add(1);
            }
        }
        return page;
    }
    friend interp::CallBudget* call_budget_of(const SlowRedoStep& s) { return s.budget.get(); }
};

}  // namespace

TEST(CallLedger, APageRunAgainIsAskedToStopLikeAnyPage) {
    constexpr uint64_t kPages = 6;
    for (const bool stream : {true, false}) {
        for (const bool stop : {true, false}) {
            SCOPED_TRACE(std::string(stream ? "stream" : "batch") + (stop ? ", stopped" : ", not stopped"));
            SlowRedoStep step{std::make_shared<interp::CallBudget>(1000, 1000), kPages, 300};
            const std::thread::id caller = std::this_thread::get_id();
            bool asked_elsewhere = false;
            int asked_during_redo = 0;
            Interrupt interrupt(
                [&] {
                    asked_elsewhere |= std::this_thread::get_id() != caller;
                    if (step.redoing->load() == 0) return false;
                    ++asked_during_redo;
                    return stop;
                },
                std::chrono::milliseconds(5));
            std::optional<std::string> error;
            uint64_t delivered = 0;
            const auto start = std::chrono::steady_clock::now();
            if (stream) {
                auto s = run_stream(plan_of(kPages, 4), step);
                ASSERT_TRUE(s);
                while (auto item = s->next(interrupt)) {
                    if (!*item) {
                        error = item->error().message();
                        continue;
                    }
                    ++delivered;
                }
            } else {
                auto r = run_batch(plan_of(kPages, 4), step, std::move(interrupt));
                if (!r) error = r.error().message();
                if (r) delivered = r->size();
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The page ran again once, to its end, before the call returned, and the caller was
            // asked meanwhile, from the waiting thread.
            EXPECT_EQ(step.redone->load(), 1);
            EXPECT_EQ(step.redoing->load(), 0);
            EXPECT_GE(seconds, 0.3);
            EXPECT_FALSE(asked_elsewhere);
            if (stop) {
                EXPECT_EQ(asked_during_redo, 1);  // not asked again once stopped
                EXPECT_EQ(error, "decode error: interrupted by the caller");
                EXPECT_EQ(delivered, stream ? kPages - 1 : 0);  // the pages before it, handed out
            } else {
                EXPECT_GE(asked_during_redo, 10);
                EXPECT_EQ(error, std::nullopt);
                EXPECT_EQ(delivered, kPages);
            }
        }
    }
}
