// The engine's entry points: whole-document text and the page stream.
#include "core/extract.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/page_steps.h"
#include "support/corpus.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::layout;

namespace {

// The page holds one box with one line: a single glyph run carrying `text`, then an LTAnno
// newline. That newline is part of the layout tree, so it tells line ends stored in the page apart
// from the separators that page_text adds itself.
LTPage one_box_page(int32_t pageid, std::string_view text) {
    LTPage page(pageid, {0, 0, 612, 792}, 0.0);
    LTTextLineHorizontal line;
    line.component = {0, 0, 10, 10};
    line.add_element(LTChar::builder({0, 0, 10, 10}, text, SharedStr("F"), 10).build());
    line.add_element(LTAnno("\n"));
    LTTextBoxHorizontal box;
    box.add(std::move(line));
    page.add(TextBoxType(std::move(box)));
    return page;
}

}  // namespace

TEST(ExtractText, PageTextIsTheConverterOutputWithoutHeader) {
    // Of the two newlines only the first is in the tree, from the LTAnno; page_text adds the
    // second for the end of the box, and the form feed for the end of the page.
    EXPECT_EQ(extract::page_text(one_box_page(3, "x")), "x\n\n\f");
    // A page with no items still yields its form feed, so counting form feeds counts pages, blank
    // ones included.
    EXPECT_EQ(extract::page_text(LTPage(1, {0, 0, 1, 1}, 0.0)), "\f");
}

// Joining is plain concatenation followed by a UTF-8 check of the result. The index in an error
// counts bytes of the joined text, not of the page at fault: "ab" followed by "\x80z" reports
// index 2, although the stray byte is the first one of its page.
TEST(ExtractText, JoinPageTexts) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::string>> pages;
        std::optional<std::string> text;  // none: the error below
        std::string error;
    };
    // The two-byte cases differ in what follows E4 B8, the start of a three-byte character. A
    // following 'z' makes it an invalid sequence of 2 bytes, while the end of the text makes it an
    // incomplete one. A byte such as FF, which can start no character, is invalid even in last
    // position.
    const Case cases[] = {
        {"no page", {}, "", ""},
        {"in the order given", {{0, "a\f"}, {4, "b\f"}, {9, "\f"}}, "a\fb\f\f", ""},
        {"multi-byte text", {{0, "\xC3\xA9\f"}}, "\xC3\xA9\f", ""},
        {"stray continuation byte", {{0, "ab"}, {1, "\x80z"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 1 bytes from index 2"},
        {"bad second byte", {{0, "\xE4\xB8z"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 2 bytes from index 0"},
        {"cut at the end", {{0, "ok\xE4\xB8"}}, std::nullopt,
         "decode error: incomplete utf-8 byte sequence from index 2"},
        {"invalid last byte", {{0, "ok\xFF"}}, std::nullopt,
         "decode error: invalid utf-8 sequence of 1 bytes from index 2"},
    };
    for (const auto& c : cases) {
        // The page index in each pair does not affect the result: 0, 4, 9 join without any filler
        // for the gaps.
        auto r = extract::join_page_texts(c.pages);
        if (c.text) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, *c.text) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError) << c.name;
            EXPECT_EQ(r.error().message(), c.error) << c.name;
        }
    }
}

// ---- Entry points over small built documents ----

namespace {

// A document of `pages` pages; page i shows "Text i" (or the text given for it) in Helvetica.
// Pages listed in `broken` name a content stream that does not exist; `rotate` is every page's
// own Rotate.
document::PDFDocument::Ptr text_doc(size_t pages, std::set<size_t> broken = {}, int rotate = 0,
                                    std::map<size_t, std::string> texts = {}) {
    // Object numbers are fixed: 1 is the catalog, 2 the page tree, 3 the shared font, and page i
    // takes 10 + 2i with its content stream right after it. Page 0 is thus objects 10 and 11, page
    // 229 objects 468 and 469. The number 9999 stays unused only while a document has fewer than
    // 4995 pages.
    std::map<uint32_t, std::string> objs;
    objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objs[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    std::string kids;
    for (size_t i = 0; i < pages; ++i) {
        const uint32_t page_obj = static_cast<uint32_t>(10 + 2 * i);
        const uint32_t content_obj = page_obj + 1;
        kids += std::to_string(page_obj) + " 0 R ";
        // Only the reference dangles; the page object itself stays valid. The page is therefore
        // still counted and selectable, and the failure shows up when its content is read, not
        // when the document is opened.
        const std::string contents = broken.count(i) ? "9999 0 R" : std::to_string(content_obj) + " 0 R";
        objs[page_obj] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate " + std::to_string(rotate) +
                         " /Resources << /Font << /F1 3 0 R >> >> /Contents " + contents + " >>";
        const std::string text = texts.count(i) ? texts[i] : "Text " + std::to_string(i);
        // The text goes into a PDF literal string without escaping, so callers must not pass
        // backslashes or unbalanced parentheses.
        const std::string stream = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
        // Length covers the operators alone, without the newlines that set them off from the
        // stream and endstream keywords.
        objs[content_obj] =
            "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    }
    // The page tree can only be written after the loop, once every kid is known. With no pages it
    // becomes an empty Kids array and a Count of 0, which is still a valid document.
    objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    auto doc = kestune::testing::open_built_pdf(objs);
    // The ASSERT macros need a function returning void, so a failure is only recorded here and the
    // null pointer is handed on. A test that must stop at this point has to assert on the pointer
    // itself.
    EXPECT_TRUE(doc);
    return doc;
}

// The defaults select everything: no page list, and a maxpages of 0, which means no limit. An
// absent list differs from an empty one, which selects nothing. Layout parameters are always set
// here; a test for their absence must reset them.
engine::ExtractOptions options_for(engine::PageNumbers pages = std::nullopt, uint64_t maxpages = 0,
                                   int64_t rotation = 0) {
    engine::ExtractOptions o;
    o.page_numbers = std::move(pages);
    o.maxpages = maxpages;
    o.rotation = rotation;
    o.laparams = LAParams{};
    return o;
}

// Mirrors the default texts of text_doc: pages {0, 2} give "Text 0\n\n\fText 2\n\n\f". It does not
// fit documents built with their own texts.
std::string expected_text(const std::vector<size_t>& pages) {
    std::string s;
    for (size_t p : pages) s += "Text " + std::to_string(p) + "\n\n\f";
    return s;
}

// Every item of a page stream: page indices, or the error that ended it.
struct Drained {
    std::vector<uint64_t> pages;
    // The number the page carries itself. It counts from 1, while the index delivered beside it
    // counts from 0.
    std::vector<int32_t> pageids;
    std::vector<std::pair<double, double>> sizes;  // width, height of each page box
    std::string text;
    std::optional<std::string> error;
};

// Takes the stream by value, so the stream and its workers are gone once the call is over, and the
// caller is left with plain data to compare.
Drained drain(engine::Stream<LTPage> stream) {
    Drained d;
    // Each item has two layers: an empty optional is the end of the stream, while a present item
    // holds either an index with its page or an error.
    while (auto item = stream.next()) {
        if (!*item) {
            EXPECT_FALSE(d.error) << "a second error";
            d.error = item->error().message();
            // Reading goes on after an error on purpose. Anything the stream still delivered would
            // then show up, as a second error or as extra entries in `pages`.
            continue;
        }
        d.pages.push_back((*item)->first);
        d.pageids.push_back((*item)->second.pageid);
        const LTComponent& box = (*item)->second.container.component;
        d.sizes.emplace_back(box.width(), box.height());
        // Must stay the last use of the item: the page is moved into page_text, so its id and box
        // have to be read before.
        d.text += extract::page_text(std::move((*item)->second));
    }
    return d;
}

}  // namespace

// Both entry points get the same options and must agree on the selection: ascending, without
// repeats, and without indices past the last page. For example {5, 1, 1, 99} over ten pages gives
// {1, 5}.
TEST(ExtractEntryPoints, PageSelection) {
    struct Case {
        const char* name;
        size_t pages;
        engine::PageNumbers numbers;
        uint64_t maxpages;
        std::vector<size_t> selected;
    };
    // The empty list is spelled out as a vector because the optional has to hold a value. A bare
    // {} would make it nullopt, which selects all pages. With a limit, the lowest listed indices
    // stay: {3, 1, 7} limited to 2 gives {1, 3}.
    const Case cases[] = {
        {"two pages", 2, std::nullopt, 0, {0, 1}},
        {"page list [1] of three", 3, engine::PageNumbers{{1}}, 0, {1}},
        {"unordered list with repeats and strays", 10, engine::PageNumbers{{5, 1, 1, 99}}, 0, {1, 5}},
        {"maxpages keeps the lowest listed", 10, engine::PageNumbers{{3, 1, 7}}, 2, {1, 3}},
        {"maxpages without a list", 10, std::nullopt, 4, {0, 1, 2, 3}},
        {"maxpages beyond the count", 3, std::nullopt, 50, {0, 1, 2}},
        {"empty list selects nothing", 4, engine::PageNumbers{std::vector<uint64_t>{}}, 0, {}},
        {"no pages at all", 0, std::nullopt, 0, {}},
    };
    for (const auto& c : cases) {
        auto doc = text_doc(c.pages);
        ASSERT_TRUE(doc) << c.name;
        auto text = extract::extract_text_with_document(doc, options_for(c.numbers, c.maxpages));
        ASSERT_TRUE(text) << c.name << ": " << text.error().message();
        EXPECT_EQ(*text, expected_text(c.selected)) << c.name;

        auto stream = extract::extract_pages_stream_from_doc(doc, options_for(c.numbers, c.maxpages));
        ASSERT_TRUE(stream) << c.name;
        Drained d = drain(std::move(*stream));
        // Dereferencing the error is fine here, as gtest evaluates the streamed message only when
        // the expectation fails, and then there is an error to print.
        EXPECT_FALSE(d.error) << c.name << ": " << *d.error;
        EXPECT_EQ(d.pages, std::vector<uint64_t>(c.selected.begin(), c.selected.end())) << c.name;
        // Page ids follow the position in the document, not in the selection: index 5 has id 6
        // even when it is the second page delivered.
        for (size_t i = 0; i < d.pages.size(); ++i) EXPECT_EQ(d.pageids[i], d.pages[i] + 1) << c.name;
        EXPECT_EQ(d.text, *text) << c.name;
    }
}

TEST(ExtractEntryPoints, ManyPagesInOrder) {
    // More pages than the channel and the workers' window hold.
    constexpr size_t kPages = 230;
    auto doc = text_doc(kPages);
    ASSERT_TRUE(doc);
    std::vector<size_t> all(kPages);
    // Every page shows its own number, so a single pair of pages swapped by the workers would
    // already break the comparison.
    for (size_t i = 0; i < kPages; ++i) all[i] = i;
    auto text = extract::extract_text_with_document(doc, options_for());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected_text(all));

    auto stream = extract::extract_pages_stream_from_doc(doc, options_for());
    ASSERT_TRUE(stream);
    Drained d = drain(std::move(*stream));
    EXPECT_FALSE(d.error);
    // The whole-document text was checked against the literal expectation above, so equality here
    // proves the stream's order as well.
    EXPECT_EQ(d.text, *text);
}

// One unreadable page costs the whole-document call its entire result: it returns the error and no
// partial text. The stream, in contrast, is created normally and reports the failure as an item
// once the pages before it have been delivered.
TEST(ExtractEntryPoints, FailingPages) {
    struct Case {
        const char* name;
        size_t pages;
        std::set<size_t> broken;
    };
    const Case cases[] = {
        {"middle page of three", 3, {1}},
        {"first page", 4, {0}},
        {"two failing pages: the lowest wins", 40, {31, 7}},
        {"last of many", 120, {119}},
    };
    for (const auto& c : cases) {
        auto doc = text_doc(c.pages, c.broken);
        ASSERT_TRUE(doc) << c.name;
        auto text = extract::extract_text_with_document(doc, options_for());
        ASSERT_FALSE(text) << c.name;
        // The message names the missing object, which is the same for every broken page. It cannot
        // tell which page won; the list of delivered pages below does that.
        EXPECT_EQ(text.error().message(), "PDF object not found: 9999") << c.name;

        // The stream hands out every page before the first broken one, then its error.
        auto stream = extract::extract_pages_stream_from_doc(doc, options_for());
        ASSERT_TRUE(stream) << c.name;
        Drained d = drain(std::move(*stream));
        ASSERT_TRUE(d.error) << c.name;
        EXPECT_EQ(*d.error, "PDF object not found: 9999") << c.name;
        // A std::set iterates in ascending order, so its first element is the lowest broken page,
        // and the vector gets that many elements. For {31, 7} this is 7, giving pages 0 to 6; for
        // {0} nothing is expected before the error.
        std::vector<uint64_t> want(*c.broken.begin());
        for (uint64_t i = 0; i < want.size(); ++i) want[i] = i;
        EXPECT_EQ(d.pages, want) << c.name;
    }
    // Selecting around the broken page succeeds.
    auto doc = text_doc(3, {1});
    // Page 1 is the broken one. Leaving it out of the list is enough, so pages outside the
    // selection must not make the call fail.
    auto text = extract::extract_text_with_document(doc, options_for(engine::PageNumbers{{0, 2}}));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, expected_text({0, 2}));
}

TEST(ExtractEntryPoints, DamagedFilesGiveTheirTextOrAnError) {
    // Paths start at the source directory given by the build, so the working directory does not
    // matter. The lambda returns a value and so cannot use ASSERT; it returns null and leaves
    // stopping to the caller.
    auto open = [](const char* name) {
        const std::string path = std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/document/" + name;
        auto doc = document::PDFDocument::open_file(path);
        EXPECT_TRUE(doc) << name;
        return doc ? *doc : nullptr;
    };
    // An empty `error` marks the cases that must succeed. Both fields empty therefore means
    // success with no text at all, not an unset expectation.
    struct Case {
        const char* file;
        std::string text;   // expected text, or
        std::string error;  // the error of both entry points
    } cases[] = {
        {"recover_prev_loop.pdf", "second version\n\n\f", ""},
        {"recover_root_remapped.pdf", "Potato\n\n\f", ""},
        {"recover_xref_stream.pdf", "Potato\n\n\f", ""},
        {"no_trailer.pdf", "", ""},  // an empty page tree: no page, no error
        {"damaged_no_page.pdf", "", "PDF syntax error: no page found in the damaged file"},
        // A page tree that names pages none of which can be read: the first one's error.
        {"unreadable_kids_missing_first.pdf", "", "PDF object not found: 3"},
        {"unreadable_kids_not_dicts.pdf", "", "PDF syntax error: Page object missing dict"},
        {"unreadable_kids_one_page.pdf", "Readable\n\n\f", ""},  // one readable page is the document
    };
    for (const auto& c : cases) {
        auto doc = open(c.file);
        ASSERT_TRUE(doc);
        auto text = extract::extract_text_with_document(doc, options_for());
        // Unlike a broken content stream, these failures concern the document as a whole, so they
        // must surface when the stream is created, before any call to next().
        auto stream = extract::extract_pages_stream_from_doc(doc, options_for());
        if (c.error.empty()) {
            ASSERT_TRUE(text) << c.file << ": " << text.error().message();
            EXPECT_EQ(*text, c.text) << c.file;
            ASSERT_TRUE(stream) << c.file;
        } else {
            ASSERT_FALSE(text) << c.file;
            EXPECT_EQ(text.error().message(), c.error) << c.file;
            ASSERT_FALSE(stream) << c.file;
            EXPECT_EQ(stream.error().message(), c.error) << c.file;
        }
    }
}

TEST(ExtractEntryPoints, DroppingAStreamEarly) {
    // After one read, 149 pages are still undelivered, so the stream is dropped in mid-run rather
    // than at its natural end.
    auto doc = text_doc(150);
    ASSERT_TRUE(doc);
    {
        auto stream = extract::extract_pages_stream_from_doc(doc, options_for());
        ASSERT_TRUE(stream);
        auto first = stream->next();
        // Checks both layers of the item: that there is one, and that it holds a page instead of
        // an error.
        ASSERT_TRUE(first && *first);
        EXPECT_EQ((*first)->first, 0u);
    }  // dropping the stream cancels and joins its workers
    EXPECT_EQ(doc.use_count(), 1);  // the workers' reference to the document is gone
}

TEST(ExtractEntryPoints, DefaultLayoutParameters) {
    auto doc = text_doc(3, {}, 0, {{1, "Two words"}});
    engine::ExtractOptions absent = options_for();
    // For the entry points, absent parameters mean the defaults, not a run without layout
    // analysis. LayoutPageStep treats a missing value differently, as the last test of this file
    // shows.
    absent.laparams.reset();
    auto a = extract::extract_text_with_document(doc, absent);
    auto b = extract::extract_text_with_document(doc, options_for());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // The comparison with a literal is needed besides the one between the two results, which would
    // also hold if both were wrong in the same way.
    EXPECT_EQ(*a, "Text 0\n\n\fTwo words\n\n\fText 2\n\n\f");
}

TEST(ExtractEntryPoints, ExtraRotation) {
    // Pages of 612 x 792 points: a quarter turn swaps the sides of the page box, a half turn not.
    struct Case {
        int own;
        int64_t extra;
        bool quarter;  // the page ends up turned by 90 or 270 degrees
    };
    // The extra angle is added to the page's own one and the sum counts modulo 360, negative
    // values included. So 0 - 270 and 270 + 180 both end at 90 and swap the sides, 90 + 270 comes
    // back to 0, and 180 + 360 stays a half turn.
    const Case cases[] = {{0, 0, false},  {0, 90, true},    {0, -270, true}, {90, 270, false},
                          {180, 360, false}, {270, 180, true}, {0, 720, false}, {90, -360, true}};
    for (const auto& c : cases) {
        auto doc = text_doc(3, {}, c.own);
        auto stream = extract::extract_pages_stream_from_doc(doc, options_for(std::nullopt, 0, c.extra));
        ASSERT_TRUE(stream);
        Drained d = drain(std::move(*stream));
        const auto size = c.quarter ? std::pair{792.0, 612.0} : std::pair{612.0, 792.0};
        // Three equal entries, one for each page, so the extra rotation must reach every page and
        // not just the first.
        EXPECT_EQ(d.sizes, std::vector(3, size)) << c.own << " + " << c.extra;
        auto text = extract::extract_text_with_document(doc, options_for(std::nullopt, 0, c.extra));
        ASSERT_TRUE(text) << c.own << " + " << c.extra;
        EXPECT_EQ(*text, d.text) << c.own << " + " << c.extra;
        // The literal text is checked only where the page ends upright, which here means extra
        // angles of 0 and 720 on an unrotated page. For turned pages the test asks only that both
        // entry points agree.
        if (c.own == 0 && !c.quarter) {
            EXPECT_EQ(*text, expected_text({0, 1, 2})) << c.own << " + " << c.extra;
        }
    }
}

TEST(ExtractEntryPoints, OneWorkerGivesTheSameResults) {
    // Pages of different content, so that a worker reusing its arena would show stale state.
    std::map<size_t, std::string> texts;
    // Texts vary in length and letter: page 0 is "a x", page 8 is "ii x". The letters start over
    // at page 26, but the lengths do not line up with that (page 26 has six a's), so all 40 texts
    // differ.
    for (size_t i = 0; i < 40; ++i) texts[i] = std::string(1 + i % 7, static_cast<char>('a' + i % 26)) + " x";
    auto doc = text_doc(40, {}, 0, texts);
    auto many = extract::extract_text_with_document(doc, options_for());
    ASSERT_TRUE(many);

    cpu_set_t saved;
    // The first argument 0 means the calling thread. Threads it starts inherit its mask, so
    // narrowing it here also confines the workers of the next extraction.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first CPU the thread may already use. CPU 0 cannot be assumed, since a container
    // or cpuset may exclude it, and setting a mask with no permitted CPU fails.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Confirms that the worker count follows the affinity mask, without which the run below would
    // prove nothing. It is an EXPECT so that a failure does not leave the test before the mask is
    // restored.
    EXPECT_EQ(engine::default_worker_count(), 1u);
    auto single = extract::extract_text_with_document(doc, options_for());
    // Has to come before the assertion on `single`: an early return there would leave this thread,
    // and the tests that run after it, pinned to one CPU.
    sched_setaffinity(0, sizeof saved, &saved);
    ASSERT_TRUE(single);
    EXPECT_EQ(*single, *many);
    std::string want;
    for (size_t i = 0; i < 40; ++i) want += texts[i] + "\n\n\f";
    EXPECT_EQ(*many, want);
}

TEST(EnginePageSteps, PageNumbers) {
    EXPECT_EQ(engine::pageno_of(0), 1);
    EXPECT_EQ(engine::pageno_of(41), 42);
    // The number is the index plus one, held at the largest int32_t when it does not fit. A plain
    // cast of 2^40 + 1 would give 1, the number of the first page.
    EXPECT_EQ(engine::pageno_of(uint64_t{1} << 40), std::numeric_limits<int32_t>::max());
}

TEST(EnginePageSteps, FinishingOperations) {
    // Declared before the two devices that use it, so it is destroyed after them.
    arena::PageArena arena;
    device::PDFTableCollector collector(LAParams{}, 1, arena);
    // No page has been run through either device. The collector reports that as an ordinary error,
    // whereas the aggregator below ends the process.
    auto none = engine::collector_result(collector);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "decode error: table collector produced no result");

    device::PDFPageAggregator aggregator(LAParams{}, 1, arena);
    // EXPECT_DEATH runs the statement in a child process and matches its error output, so the test
    // itself carries on.
    EXPECT_DEATH((void)engine::aggregator_result(aggregator), "No result available");
}

TEST(EnginePageSteps, CollectorStepUsesThePagesOwnRotation) {
    struct Case {
        int own;
        double width, height;
    };
    const Case cases[] = {{0, 612, 792}, {90, 792, 612}, {180, 612, 792}};
    for (const auto& c : cases) {
        auto doc = text_doc(2, {1}, c.own);
        // One step object serves all three calls below, so it must stay usable after a page has
        // failed.
        engine::CollectorPageStep step{doc, LAParams{}, true};
        {
            // The page lives in this thread's worker arena until the thread's next step: it is
            // read, and destroyed, before the steps below run.
            auto page = step(0);
            ASSERT_TRUE(page) << page.error().message();
            EXPECT_EQ(page->pageid, 1);
            EXPECT_EQ(page->bbox[2] - page->bbox[0], c.width) << c.own;
            EXPECT_EQ(page->bbox[3] - page->bbox[1], c.height) << c.own;
            EXPECT_EQ(page->items.size(), 6u) << c.own;  // the six characters of "Text 0"
        }
        auto broken = step(1);
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().message(), "PDF object not found: 9999");
        // The document has pages 0 and 1 only. An index one past the end must come back as an
        // error, not as an access out of range.
        auto missing = step(2);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message(), "invalid argument: page index out of range");
    }
}

TEST(ExtractCorpus, TextAndStreamAgreeOnRealDocuments) {
    const auto corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    const char* const files[] = {"pdfjs/pdkids.pdf", "pdfcpu/WaldenFull.pdf"};
    int seen = 0;
    for (const char* rel : files) {
        const auto path = corpus / rel;
        // The corpus may be partial, so absent files are passed over one by one; `seen` separates
        // a run that checked something from one that found nothing to read.
        if (!std::filesystem::exists(path)) continue;
        ++seen;
        auto doc = document::PDFDocument::open_file(path.string());
        ASSERT_TRUE(doc) << rel;
        const size_t pages = (*doc)->page_index().len();
        auto text = extract::extract_text_with_document(*doc, options_for());
        ASSERT_TRUE(text) << rel << ": " << text.error().message();
        // Relies on every page text ending in exactly one form feed. The slicing further down
        // needs the same.
        EXPECT_EQ(static_cast<size_t>(std::count(text->begin(), text->end(), '\f')), pages) << rel;

        auto stream = extract::extract_pages_stream_from_doc(*doc, options_for());
        ASSERT_TRUE(stream) << rel;
        Drained d = drain(std::move(*stream));
        EXPECT_FALSE(d.error) << rel;
        EXPECT_EQ(d.pages.size(), pages) << rel;
        EXPECT_EQ(d.text, *text) << rel;

        // Every fifth page alone gives the same page texts.
        engine::PageNumbers some{std::vector<uint64_t>{}};
        for (uint64_t p = 0; p < pages; p += 5) some->push_back(p);
        auto part = extract::extract_text_with_document(*doc, options_for(some));
        ASSERT_TRUE(part) << rel;
        std::string want;
        size_t start = 0;
        for (size_t p = 0; p < pages; ++p) {
            // `end` is one past the page's form feed, so each slice includes its own terminator.
            // For "A\fBC\f" the slices are [0, 2) and [2, 5).
            const size_t end = text->find('\f', start) + 1;
            if (p % 5 == 0) want.append(*text, start, end - start);
            start = end;
        }
        EXPECT_EQ(*part, want) << rel;
    }
    if (seen == 0)
        GTEST_SKIP() << kestune::testing::corpus_missing(corpus, files[0]) << ", nor any other file this test reads";
}

// Text-only recording (what whole-document text uses) gives every page the text of full
// recording: vertical writing, Type 3 fonts, nested forms (fonts shared with them or given
// inline), inline images, rotated pages, and a page run twice by the same worker.
TEST(ExtractCorpus, TextOnlyRecordingKeepsThePageText) {
    const auto corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    const char* const files[] = {
        "pdfjs/vertical.pdf",           "pdfjs/issue11555.pdf",    "pdfjs/issue6387.pdf",
        "pdfjs/french_diacritics.pdf",  "pdfjs/Type3WordSpacing.pdf", "pdfjs/SimFang-variant.pdf",
        "qpdf/nested-form-xobjects.pdf", "qpdf/shared-font-xobject.pdf",
        "qpdf/nested-form-xobjects-inline-images.pdf", "qpdf/rotated.pdf", "pdfjs/TAMReview.pdf",
    };
    int seen = 0;
    for (const char* rel : files) {
        const auto path = corpus / rel;
        if (!std::filesystem::exists(path)) continue;
        ++seen;
        auto doc = document::PDFDocument::open_file(path.string());
        ASSERT_TRUE(doc) << rel;
        engine::LayoutPageStep full{*doc, LAParams{}, true, 0};
        // A copy of the full step on the same document, differing only in the two flags set next,
        // so any difference in text comes from the recording mode.
        engine::LayoutPageStep text_only = full;
        text_only.keep_groups = false;
        text_only.text_only = true;
        const size_t pages = (*doc)->page_index().len();
        for (uint64_t p = 0; p < pages; ++p) {
            auto a = full(p);
            // Both pages are read only after both steps have run on this thread, so a layout page
            // must outlive the thread's next step, unlike a page from CollectorPageStep.
            auto b = text_only(p);
            // A page unreadable in one mode must be unreadable in the other too. Such pages are
            // then skipped, without comparing their errors.
            ASSERT_EQ(a.has_value(), b.has_value()) << rel << " page " << p;
            if (!a) continue;
            EXPECT_EQ(extract::page_text(std::move(*b)), extract::page_text(std::move(*a))) << rel << " page " << p;
        }
    }
    if (seen == 0)
        GTEST_SKIP() << kestune::testing::corpus_missing(corpus, files[0]) << ", nor any other file this test reads";
}

TEST(EnginePageSteps, LayoutStepWithoutParametersRunsNoAnalysis) {
    auto doc = text_doc(1, {}, 0, {{0, "Two words"}});
    // Here a missing parameter value turns layout analysis off, so the page keeps its characters
    // in a flat list: nine for "Two words", the drawn space among them.
    engine::LayoutPageStep raw{doc, std::nullopt, true, 0};
    engine::LayoutPageStep analysed{doc, LAParams{}, true, 0};
    auto a = raw(0);
    auto b = analysed(0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->container.items.size(), 9u);  // the characters as drawn
    // Lines, boxes and the LTAnno items for inserted whitespace come from analysis, so none of
    // them may appear here.
    for (const LTItem& item : a->container.items) EXPECT_TRUE(std::holds_alternative<LTChar>(item));
    EXPECT_FALSE(a->container.groups);
    ASSERT_EQ(b->container.items.size(), 1u);  // one text box
    EXPECT_TRUE(std::holds_alternative<TextBoxType>(b->container.items[0]));
}
