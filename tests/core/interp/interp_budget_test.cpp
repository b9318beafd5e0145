// The bounds on one page's content: streams and forms decoded once per page, content counted at
// every run, the operator, text, graphics and form-run bounds, the page failing with a clear error
// past any of them, and heavy pages taking turns at their call's gate. The budget of a call: its
// pages' content drawn from one total, and large streams decoded once per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/document/document.h"
#include "core/interp/interpreter.h"
#include "core/interp/page_budget.h"
#include "support/pdf_builder.h"
#include "support/recording_device.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::interp;
using document::PDFDocument;
using kestune::testing::RecordingDevice;

namespace {

std::string stream_object(const std::string& data, const std::string& extra = "") {
    return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

// A stream object whose ASCIIHex data decode to `bytes` bytes of the byte `hex` names.
std::string hex_stream_object(int bytes, const char* hex) {
    std::string data;
    for (int i = 0; i < bytes; ++i) data += hex;
    return stream_object(data + ">", " /Filter /ASCIIHexDecode");
}

// A one-page document: object 3 is the page, 4 a Helvetica font, 5 onwards the given objects.
PDFDocument::Ptr one_page(const std::string& contents, const std::string& xobjects,
                          const std::map<uint32_t, std::string>& more) {
    std::map<uint32_t, std::string> objs{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 4 0 R >> "
            "/XObject << " + xobjects + " >> >> /Contents " + contents + " >>"},
        {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    objs.insert(more.begin(), more.end());
    static std::vector<std::vector<uint8_t>> keep;  // the documents borrow their bytes
    keep.push_back(kestune::testing::build_pdf(objs));
    auto doc = PDFDocument::open(ByteView(keep.back()));
    return doc ? *doc : nullptr;
}

const std::string kLimitText = "decode error: decoded data exceed the limit of 536870912 bytes";

Result<void> run_first_page(PDFPageInterpreter<RecordingDevice>& interp, const PDFDocument& doc) {
    auto page = doc.get_page_cached(0);
    if (!page) return fail(page.error());
    return interp.process_page(**page, &doc);
}

}  // namespace

TEST(PageBudget, StreamsDecodeOncePerPageAndFailuresStay) {
    auto doc = one_page("5 0 R", "", {{5, stream_object("0 0 m 1 1 l S")}, {6, stream_object("xyz", " /Filter /Nope")}});
    ASSERT_TRUE(doc);
    const PDFStream& good = *(*doc->getobj_shared(5))->stream_if();
    const PDFStream& bad = *(*doc->getobj_shared(6))->stream_if();
    PageBudget budget;
    auto a = budget.decode(*doc, good);
    auto b = budget.decode(*doc, good);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->data(), b->data());  // the same bytes, not a second decoding
    EXPECT_EQ(budget.decoded_bytes(), 13u);
    EXPECT_EQ(budget.content_bytes(), 0u);  // runs are counted by the caller

    // A stream that cannot be decoded gives its own error every time; the page goes on.
    auto e1 = budget.decode(*doc, bad);
    auto e2 = budget.decode(*doc, bad);
    ASSERT_FALSE(e1);
    ASSERT_FALSE(e2);
    EXPECT_EQ(e1.error().message(), "Unsupported filter: /'Nope'");
    EXPECT_EQ(e2.error().message(), e1.error().message());
    EXPECT_FALSE(budget.failed());

    // A new page decodes afresh.
    budget.reset();
    EXPECT_EQ(budget.decoded_bytes(), 0u);
    ASSERT_TRUE(budget.decode(*doc, good));
    EXPECT_EQ(budget.decoded_bytes(), 13u);
}

TEST(PageBudget, EachBoundFailsThePageWithItsError) {
    struct Case {
        const char* name;
        bool (*charge)(PageBudget&);  // up to the bound: still fine
        bool (*over)(PageBudget&);    // one more
        const char* error;
    };
    const Case cases[] = {
        {"content",
         [](PageBudget& b) { return b.run_content(kMaxPageContentBytes - 1) && b.run_content(1); },
         [](PageBudget& b) { return b.run_content(1); }, "decode error: decoded data exceed the limit of 536870912 bytes"},
        {"operators",
         [](PageBudget& b) {
             for (size_t i = 0; i < kMaxPageOperators; ++i) {
                 if (!b.count_operator()) return false;
             }
             return true;
         },
         [](PageBudget& b) { return b.count_operator(); },
         "decode error: page content exceeds the limit of 16777216 operators"},
        {"text", [](PageBudget& b) { return b.count_text(kMaxPageTextBytes); },
         [](PageBudget& b) { return b.count_text(1); },
         "decode error: page content exceeds the limit of 1048576 bytes of shown text"},
        {"graphics", [](PageBudget& b) { return b.count_graphics(kMaxPageGraphics - 3) && b.count_graphics(3); },
         [](PageBudget& b) { return b.count_graphics(1); },
         "decode error: page content exceeds the limit of 8388608 path segments and images"},
        {"form runs",
         [](PageBudget& b) {
             for (size_t i = 0; i < kMaxFormRunsPerPage; ++i) {
                 if (!b.count_form_run()) return false;
             }
             return true;
         },
         [](PageBudget& b) { return b.count_form_run(); },
         "decode error: page content exceeds the limit of 262144 form runs"},
    };
    for (const Case& c : cases) {
        PageBudget budget;
        EXPECT_TRUE(c.charge(budget)) << c.name;
        EXPECT_FALSE(budget.failed()) << c.name;
        EXPECT_FALSE(c.over(budget)) << c.name;
        ASSERT_TRUE(budget.failed()) << c.name;
        EXPECT_EQ(budget.error()->message(), c.error) << c.name;
        budget.reset();
        EXPECT_FALSE(budget.failed()) << c.name;
    }
}

TEST(PageBudget, DecodingPastWhatThePageMayStillRunFailsThePage) {
    auto doc = one_page("5 0 R", "", {{5, stream_object("0123456789")}});
    ASSERT_TRUE(doc);
    const PDFStream& s = *(*doc->getobj_shared(5))->stream_if();
    PageBudget budget;
    ASSERT_TRUE(budget.run_content(kMaxPageContentBytes - 5));
    auto r = budget.decode(*doc, s);  // 10 bytes, 5 left: the decoder stops at the page's bound
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kLimitText);
    EXPECT_TRUE(r.error().is_over_limit());
    ASSERT_TRUE(budget.failed());
    EXPECT_EQ(budget.error()->message(), kLimitText);

    // Smaller bounds of a caller work the same way.
    PageLimits small;
    small.content_bytes = 25;
    budget.set_limits(small);
    budget.reset();
    ASSERT_TRUE(budget.decode(*doc, s));
    EXPECT_TRUE(budget.run_content(10));
    EXPECT_TRUE(budget.run_content(10));
    EXPECT_FALSE(budget.run_content(10));
    EXPECT_EQ(budget.error()->message(), "decode error: decoded data exceed the limit of 25 bytes");
}

TEST(PageBudget, ContentListedTwiceIsDecodedOnceAndRunTwice) {
    const std::string content = "BT /F1 10 Tf (Hi) Tj ET";
    auto doc = one_page("[5 0 R 6 0 R 5 0 R]", "", {{5, stream_object(content)}, {6, "null"}});
    ASSERT_TRUE(doc);
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    ASSERT_TRUE(run_first_page(interp, *doc));
    size_t shown = 0;
    for (const auto& l : dev.log) shown += l.starts_with("render_string") ? 1 : 0;
    EXPECT_EQ(shown, 2u);
    EXPECT_EQ(interp.budget.content_bytes(), 2 * content.size());
    EXPECT_EQ(interp.budget.text_bytes(), 4u);
    EXPECT_EQ(interp.budget.operators(), 8u);
    // Released after the page: the decoded streams are no longer held.
    EXPECT_FALSE(interp.budget.heavy());
}

TEST(PageBudget, ContentRepeatedPastTheBoundFailsThePageUnrun) {
    // A 1 MiB stream listed 513 times: 513 MiB of content, decoded once, refused before running.
    const std::string big(size_t{1} << 20, ' ');
    std::string contents = "[";
    for (int i = 0; i < 513; ++i) contents += "5 0 R ";
    contents += "]";
    auto doc = one_page(contents, "", {{5, stream_object(big)}});
    ASSERT_TRUE(doc);
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    auto r = run_first_page(interp, *doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kLimitText);
    EXPECT_EQ(dev.log.back().rfind("end_page", 0), std::string::npos);  // no end_page
}

TEST(PageBudget, FormsDecodeOncePerPageAndCountAtEveryRun) {
    const std::string form = "0 0 m 5 5 l S";
    auto doc = one_page("5 0 R", "/Fm 6 0 R",
                        {{5, stream_object("/Fm Do /Fm Do q /Fm Do Q")},
                         {6, stream_object(form, " /Type /XObject /Subtype /Form /BBox [0 0 10 10]")}});
    ASSERT_TRUE(doc);
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    ASSERT_TRUE(run_first_page(interp, *doc));
    EXPECT_EQ(interp.budget.form_runs(), 3u);
    EXPECT_EQ(interp.budget.decoded_bytes(), 24 + form.size());  // the page and the form, once each
    EXPECT_EQ(interp.budget.content_bytes(), 24 + 3 * form.size());
    // 3 path segments per run (m, l and the painting), and a figure per run.
    EXPECT_EQ(interp.budget.graphics(), 3u * 3 + 3);
}

TEST(PageBudget, AFormRunPastTheBoundEndsThePage) {
    const std::string form = "0 0 m 5 5 l S";
    auto doc = one_page("5 0 R", "/Fm 6 0 R",
                        {{5, stream_object("/Fm Do /Fm Do /Fm Do 1 1 m 2 2 l S")},
                         {6, stream_object(form, " /Type /XObject /Subtype /Form /BBox [0 0 10 10]")}});
    ASSERT_TRUE(doc);
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    PageLimits limits;
    limits.content_bytes = 35 + 2 * form.size();  // the page and two runs
    interp.budget.set_limits(limits);
    auto r = run_first_page(interp, *doc);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decode error: decoded data exceed the limit of " +
                                       std::to_string(limits.content_bytes) + " bytes");
    EXPECT_EQ(interp.budget.form_runs(), 2u);
    // Nothing after the refused run reached the device.
    size_t paths = 0;
    for (const auto& l : dev.log) paths += l.starts_with("paint_path") ? 1 : 0;
    EXPECT_EQ(paths, 2u);
}

TEST(PageBudget, ContentPastTheOperatorBoundStopsWhereItIs) {
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    PageLimits limits;
    limits.operators = 3;
    interp.budget.set_limits(limits);
    interp.execute({PdfBytes::copy_of(as_bytes(std::string_view("0 0 m 1 1 l S 2 2 m 3 3 l S")))});
    ASSERT_TRUE(interp.budget.failed());
    EXPECT_EQ(interp.budget.error()->message(), "decode error: page content exceeds the limit of 3 operators");
    ASSERT_EQ(dev.log.size(), 1u);
    EXPECT_EQ(dev.log[0], "paint_path(s--: M(0,0) L(1,1))");
}

TEST(PageBudget, ShownTextPastTheBoundIsNotShown) {
    RecordingDevice dev;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    PageLimits limits;
    limits.text_bytes = 5;
    interp.budget.set_limits(limits);
    interp.execute({PdfBytes::copy_of(as_bytes(std::string_view("BT (abc) Tj [(de) 5 (f)] TJ (g) ' ET")))});
    ASSERT_TRUE(interp.budget.failed());
    EXPECT_EQ(interp.budget.error()->message(), "decode error: page content exceeds the limit of 5 bytes of shown text");
    size_t shown = 0;
    for (const auto& l : dev.log) shown += l.starts_with("render_string") ? 1 : 0;
    EXPECT_EQ(shown, 1u);
}

TEST(HeavyPageGate, HeavyPagesTakeTurns) {
    HeavyPageGate gate;
    PageBudget first, second;
    first.set_gate(&gate);
    second.set_gate(&gate);
    ASSERT_TRUE(first.count_text(kHeavyPageTextBytes));
    EXPECT_FALSE(first.heavy());  // at the bound, still light
    ASSERT_TRUE(first.count_text(1));
    EXPECT_TRUE(first.heavy());

    std::atomic<bool> second_heavy{false};
    std::thread t([&] {
        second.count_graphics(kHeavyPageGraphics + 1);
        second_heavy = second.heavy();
    });
    // The second page waits while the first holds the gate (however long this takes to run).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(second_heavy.load());
    first.release();
    t.join();
    EXPECT_TRUE(second_heavy.load());
    second.release();

    // Light pages never wait.
    PageBudget light;
    light.set_gate(&gate);
    first.reset();
    ASSERT_TRUE(first.count_text(kHeavyPageTextBytes + 1));
    EXPECT_TRUE(light.count_text(kHeavyPageTextBytes));
    EXPECT_FALSE(light.heavy());
    first.release();
}

TEST(HeavyPageGate, WaitingPagesTakeTheirTurnsInPageOrder) {
    HeavyPageGate gate;
    gate.enter(0);
    std::mutex mutex;
    std::vector<uint64_t> admitted;
    std::vector<std::thread> pages;
    for (const uint64_t order : {5, 2, 9, 3}) {
        pages.emplace_back([&, order] {
            gate.enter(order);
            {
                std::lock_guard lock(mutex);
                admitted.push_back(order);
            }
            gate.leave();
        });
    }
    // All four wait (however long this takes to run), then go in page order.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(admitted.empty());
    gate.leave();
    for (std::thread& t : pages) t.join();
    EXPECT_EQ(admitted, (std::vector<uint64_t>{2, 3, 5, 9}));
}

TEST(HeavyPageGate, KeepsTheLargeStreamsOfAHeavyPageForThoseAfterIt) {
    HeavyPageGate gate;
    const PDFStream a(PDFDict(), PdfBytes::copy_of(as_bytes(std::string_view("a"))));
    const PDFStream b(PDFDict(), PdfBytes::copy_of(as_bytes(std::string_view("b"))));
    const PDFStream c(PDFDict(), PdfBytes::copy_of(as_bytes(std::string_view("c"))));
    const StreamKey ka = StreamKey::of(a), kb = StreamKey::of(b), kc = StreamKey::of(c);
    EXPECT_FALSE(ka == kb);
    gate.enter();
    gate.keep(ka, PdfBytes::copy_of(as_bytes(std::string_view("decoded a"))));
    gate.keep(kb, PdfBytes::copy_of(as_bytes(std::string_view("decoded bb"))));
    gate.keep(ka, PdfBytes::copy_of(as_bytes(std::string_view("again"))));  // kept once
    EXPECT_TRUE(gate.keeps(ka));
    EXPECT_TRUE(gate.keeps(kb));
    EXPECT_FALSE(gate.keeps(kc));
    EXPECT_EQ(gate.kept_bytes(), 19u);
    ASSERT_TRUE(gate.kept(ka));
    EXPECT_EQ(as_chars(gate.kept(ka)->view()), "decoded a");
    EXPECT_FALSE(gate.kept(kc));
    // Before another large decode a page drops what it does not use itself.
    gate.drop_kept_unless([&](const StreamKey& k) { return k == kb || k == kc; });
    EXPECT_FALSE(gate.keeps(ka));
    EXPECT_TRUE(gate.keeps(kb));
    EXPECT_EQ(gate.kept_bytes(), 10u);
    gate.drop_kept_unless([](const StreamKey&) { return false; });
    EXPECT_FALSE(gate.keeps(kb));
    EXPECT_EQ(gate.kept_bytes(), 0u);
    gate.leave();
}

namespace {

// Runs the first page of `doc` as one page of `call`.
Result<void> run_in_call(CallBudget& call, const PDFDocument& doc, RecordingDevice& dev,
                         const PageLimits& limits = PageLimits{}) {
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, dev);
    interp.budget.set_call(&call);
    interp.budget.set_limits(limits);
    return run_first_page(interp, doc);
}

std::string call_limit_text(size_t limit) {
    return "decode error: pages of this call exceed the limit of " + std::to_string(limit) +
           " bytes of decoded content";
}

// Decodes `s` for one page of a new call of `call_limit` bytes in each total of which `used_before`
// are spent: the page's error (none: "") and what the page drew from the call are as expected.
void expect_page_decode(const PDFDocument& doc, const PDFStream& s, size_t call_limit, size_t used_before,
                        const PageLimits& limits, const std::string& error, size_t drawn) {
    CallBudget call(call_limit);
    call.content().draw(used_before);
    call.shared_runs().draw(used_before);
    PageBudget budget;
    budget.set_call(&call);
    budget.set_limits(limits);
    auto r = budget.decode(doc, s);
    EXPECT_EQ(r ? std::string() : r.error().message(), error);
    EXPECT_EQ(budget.failed(), !error.empty());
    EXPECT_EQ(call.content().used(), used_before + drawn);
}

}  // namespace

TEST(CallBudget, PagesOfOneCallDrawTheirContentFromOneBudgetAndSharedStreamsOnce) {
    const std::string content = "0 0 m 1 1 l S";  // 13 bytes
    const std::string form = "2 2 m 3 3 l S";
    auto doc = one_page("5 0 R", "/Fm 6 0 R",
                        {{5, stream_object(content + " /Fm Do /Fm Do")},
                         {6, stream_object(form, " /Type /XObject /Subtype /Form /BBox [0 0 10 10]")}});
    ASSERT_TRUE(doc);
    const size_t page = content.size() + 14 + 2 * form.size();  // the page's content and two form runs
    // Every page runs the same streams: the first page's runs count in the call's content, the
    // next pages' in its shared runs, which end past the second page and the third's content.
    CallBudget call(size_t{1} << 20, page + content.size() + 14 + 5);
    for (int i = 0; i < 2; ++i) {
        RecordingDevice dev;
        ASSERT_TRUE(run_in_call(call, *doc, dev));
    }
    EXPECT_EQ(call.content().used(), page);
    EXPECT_EQ(call.shared_runs().used(), page);

    // The third page stops where the shared runs end: its content runs, its first form does not.
    RecordingDevice third;
    auto r = run_in_call(call, *doc, third);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), call_limit_text(call.shared_runs().limit()));
    EXPECT_TRUE(r.error().is_over_limit());
    size_t paths = 0;
    for (const auto& l : third.log) paths += l.starts_with("paint_path") ? 1 : 0;
    EXPECT_EQ(paths, 1u);

    // Every later page of the call fails before it starts.
    RecordingDevice fourth;
    r = run_in_call(call, *doc, fourth);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), call_limit_text(call.shared_runs().limit()));
    EXPECT_TRUE(fourth.log.empty());
    EXPECT_EQ(call.content().used(), page);

    // Pages outside any call are bounded by their own limits only.
    RecordingDevice alone;
    PDFResourceManager rsrc;
    PDFPageInterpreter<RecordingDevice> interp(rsrc, alone);
    EXPECT_TRUE(run_first_page(interp, *doc));
}

namespace {

// A page listing `n` content streams after the one showing its text, each "BT ET" (the shape of
// the saved crasher slow-page-30000-content-streams.pdf).
PDFDocument::Ptr many_streams(size_t n) {
    std::string contents = "[5 0 R";
    std::map<uint32_t, std::string> more{{5, stream_object("BT /F1 12 Tf 72 80 Td (Mark) Tj ET")}};
    for (uint32_t i = 0; i < n; ++i) {
        contents += " " + std::to_string(1000 + i) + " 0 R";
        more[1000 + i] = stream_object("BT ET");
    }
    return one_page(contents + "]", "", more);
}

// A run of the first page of `doc` in a call.
auto run_first_page_in_call(const PDFDocument& doc) {
    return [&doc] {
        CallBudget call(size_t{1} << 30);
        RecordingDevice dev;
        EXPECT_TRUE(run_in_call(call, doc, dev));
    };
}

}  // namespace

TEST(PageBudget, APageOfManyContentStreamsTakesTimeLinearInThem) {
    // Each stream is decoded once and counted at its run, as a stream small enough to share: the
    // page's work grows with its streams, not with their square (a search of those before at
    // each took 4.2 s for 30,000).
    constexpr size_t kStreams = 5000;
    auto some = many_streams(kStreams);
    auto more = many_streams(4 * kStreams);
    ASSERT_TRUE(some && more);
    // Linear work takes 4 times as long, quadratic 16 times: generous against noise.
    const auto g = kestune::testing::cpu_growth(run_first_page_in_call(*some), run_first_page_in_call(*more), 9.0);
    EXPECT_LT(g.ratio(), 9.0) << kStreams << " streams, then " << 4 * kStreams << ": " << g;
}

TEST(CallBudget, DecodingIsBoundByTheCallAndWorkThrownAwayCounts) {
    const std::string data(100, ' ');
    auto doc = one_page("5 0 R", "", {{5, stream_object(data)}});
    ASSERT_TRUE(doc);
    const PDFStream& s = *(*doc->getobj_shared(5))->stream_if();
    struct Case {
        const char* name;
        size_t call_limit;
        size_t page_limit;
        size_t used_before;  // drawn by earlier pages
        std::string error;   // the page's error
        size_t used_after;
    };
    const Case cases[] = {
        // The stream fits both: nothing is drawn until it runs.
        {"fits", 1000, 1000, 0, "", 0},
        // More than the page may still run: the decoder stops at the page's room, which is drawn.
        {"page bound", 1000, 60, 0, "decode error: decoded data exceed the limit of 60 bytes", 60},
        // More than the call has left: the decoder stops at the call's room; the page fails with the call's error.
        {"call bound", 1000, 1000, 950, call_limit_text(1000), 50},
        // A call already past its budget decodes nothing more.
        {"call spent", 1000, 1000, 1001, call_limit_text(1000), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageLimits limits;
        limits.content_bytes = c.page_limit;
        expect_page_decode(*doc, s, c.call_limit, c.used_before, limits, c.error, c.used_after);
    }
}

TEST(CallBudget, APageOfTheCallReusesTheLargeStreamAnEarlierPageDecoded) {
    // Streams past a small heavy bound stand for large ones: the first page decodes and keeps it,
    // the next pages of the call take it as kept (the same bytes), and a page of another call
    // decodes its own.
    auto doc = one_page("5 0 R", "", {{5, hex_stream_object(50, "41")}});
    ASSERT_TRUE(doc);
    const PDFStream& s = *(*doc->getobj_shared(5))->stream_if();
    PageLimits limits;
    limits.heavy_decoded_bytes = 8;
    CallBudget call(1000), other(1000);
    auto decoded_in = [&](CallBudget& c) -> const uint8_t* {
        PageBudget budget;
        budget.set_call(&c);
        budget.set_limits(limits);
        auto r = budget.decode(*doc, s);
        EXPECT_TRUE(r);
        EXPECT_TRUE(budget.heavy());
        return r ? r->data() : nullptr;
    };
    const uint8_t* first = decoded_in(call);
    EXPECT_TRUE(call.gate().keeps(StreamKey::of(s)));
    // The first page's light attempt stopped at the heavy bound; the later pages make none. Such
    // an attempt is how the call schedules its pages and costs the call nothing, so that every
    // page draws the same whether or not an earlier one kept the stream.
    EXPECT_EQ(call.content().used(), 0u);
    EXPECT_EQ(decoded_in(call), first);
    EXPECT_EQ(decoded_in(call), first);
    EXPECT_EQ(call.content().used(), 0u);
    EXPECT_NE(decoded_in(other), first);
}


TEST(CallBudget, AStreamPastWhatItsPageCanGiveIsRefusedWithoutDecodingInLaterCalls) {
    // The document remembers the largest limit a stream was seen to pass, whatever set it (the
    // decoders' limit, the page's own bounds, the light bound, the room a call had left), and a
    // later call whose decoding would be given no more is refused as that decoding would be: the
    // same error, the same work counted.
    const std::string data(100, 'x');
    const std::string hex = hex_stream_object(100, "41");
    struct Case {
        const char* name;
        std::string stream;     // the stream object
        size_t page_limit;      // the page's content bound
        size_t heavy_above;     // the light bound
        size_t used_before;     // drawn from the call by earlier pages
        std::string error;      // the page's error, first and later
        size_t drawn;           // drawn by the page, first and later
        size_t remembered;      // the largest limit refused without decoding afterwards (0: none)
    };
    const Case cases[] = {
        {"page bound", hex, 60, kHeavyPageDecodedBytes, 0, "decode error: decoded data exceed the limit of 60 bytes",
         60, 60},
        // Data without filters cost nothing to read again: nothing is remembered.
        {"page bound, unfiltered", stream_object(data), 60, kHeavyPageDecodedBytes, 0,
         "decode error: decoded data exceed the limit of 60 bytes", 60, 0},
        // The light attempt is thrown away (and costs the call nothing); the page, now heavy,
        // fails at its bound.
        {"light, then page bound", hex, 60, 8, 0, "decode error: decoded data exceed the limit of 60 bytes", 60, 60},
        // Light, then heavy and decoded: only the light attempt is spared.
        {"light bound", hex, 1000, 8, 0, "", 0, 8},
        {"call bound", hex, 1000, kHeavyPageDecodedBytes, 950, call_limit_text(1000), 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = one_page("5 0 R", "", {{5, c.stream}});
        ASSERT_TRUE(doc);
        const PDFStream& s = *(*doc->getobj_shared(5))->stream_if();
        PageLimits limits;
        limits.content_bytes = c.page_limit;
        limits.heavy_decoded_bytes = c.heavy_above;
        auto decode_in_new_call = [&] { expect_page_decode(*doc, s, 1000, c.used_before, limits, c.error, c.drawn); };
        decode_in_new_call();
        EXPECT_EQ(doc->known_decode_refusal(s, 1).has_value(), c.remembered > 0);
        EXPECT_EQ(doc->known_decode_refusal(s, c.remembered).has_value(), c.remembered > 0);
        EXPECT_FALSE(doc->known_decode_refusal(s, c.remembered + 1));
        decode_in_new_call();  // the same outcome, remembered or decoded again
    }
}

TEST(CallBudget, TheDocumentRefusesAStreamUnderNoLargerLimitThanItWasSeenToPass) {
    auto doc = one_page("5 0 R", "", {{5, hex_stream_object(100, "78")}});
    ASSERT_TRUE(doc);
    const PDFStream& s = *(*doc->getobj_shared(5))->stream_if();
    const PDFStream other(PDFDict(), PdfBytes::copy_of(as_bytes(std::string_view("not of the document"))));
    auto decode_with_page_limit = [&](size_t page_limit) {
        PageLimits limits;
        limits.content_bytes = page_limit;
        PageBudget budget;
        budget.set_limits(limits);
        auto r = budget.decode(*doc, s);
        return r ? std::string() : r.error().message();
    };
    EXPECT_EQ(decode_with_page_limit(40), "decode error: decoded data exceed the limit of 40 bytes");
    // At that limit, the decoder's own error (the page failed with its bound's).
    EXPECT_EQ(doc->known_decode_refusal(s, 40)->message(), "decode error: output exceeds limit");
    EXPECT_FALSE(doc->known_decode_refusal(s, 41));
    // Below the limit seen to fail, the decoders' error at the smaller limit.
    ASSERT_TRUE(doc->known_decode_refusal(s, 30));
    EXPECT_EQ(doc->known_decode_refusal(s, 30)->message(), "decode error: decoded data exceed the limit of 30 bytes");
    EXPECT_TRUE(doc->known_decode_refusal(s, 30)->is_over_limit());
    // A larger limit decodes, and the largest limit seen to fail is kept.
    EXPECT_EQ(decode_with_page_limit(60), "decode error: decoded data exceed the limit of 60 bytes");
    EXPECT_TRUE(doc->known_decode_refusal(s, 60));
    EXPECT_EQ(decode_with_page_limit(50), "decode error: decoded data exceed the limit of 50 bytes");
    EXPECT_TRUE(doc->known_decode_refusal(s, 60));
    EXPECT_EQ(decode_with_page_limit(1000), "");
    // Only failures past a limit are remembered, and only of the document's own streams.
    doc->remember_decode_refusal(s, 2000, PdfError::decode_error("not over a limit"));
    EXPECT_FALSE(doc->known_decode_refusal(s, 2000));
    doc->remember_decode_refusal(other, 10, document::decode_limit_error(10));
    EXPECT_FALSE(doc->known_decode_refusal(other, 10));
}
