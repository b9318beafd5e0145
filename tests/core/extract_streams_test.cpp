// The word and table streams: page frames paired with the selected pages, the geometry count check,
// the edge probe and its policies, cropping by the frame, and errors ending the stream.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/extract.h"
#include "support/fixtures.h"

using namespace kestune;
using namespace kestune::layout::table;

namespace {

// A failure to open is recorded without stopping the test, since gtest's fatal assertions need a
// function returning void. The caller then receives a null document.
document::PDFDocument::Ptr open_table_fixture(const std::string& name) {
    auto doc = document::PDFDocument::open_file(kestune::testing::fixture_path("tables", name));
    EXPECT_TRUE(doc) << name << ": " << (doc ? "" : doc.error().message());
    return doc ? *doc : nullptr;
}

PageGeometry letter_frame() {
    PageGeometry g;
    g.mediabox = {0, 0, 612, 792};
    g.page_bbox = {0, 0, 612, 792};
    return g;
}

// No value selects every page, while an empty list selects none; the two must not be confused.
engine::ExtractOptions pages(std::optional<std::vector<uint64_t>> numbers) {
    engine::ExtractOptions o;
    o.page_numbers = std::move(numbers);
    return o;
}

// Every item of a stream: (page index, value) pairs, or the error that ended it (after the pages
// handed out before it).
template <class T>
struct Drained {
    // Pages taken before any error. They are kept when the stream fails, so tests can check what
    // was delivered ahead of the failure.
    std::vector<std::pair<uint64_t, T>> pages;
    std::optional<std::string> error;
};

// Takes the opening result itself, so a stream that could not be opened and one that failed midway
// both report through the error field. Reading stops at the first error.
template <class T>
Drained<T> drain(Result<engine::Stream<T>> stream) {
    Drained<T> out;
    if (!stream) {
        out.error = stream.error().message();
        return out;
    }
    while (auto item = stream->next()) {
        if (!*item) {
            out.error = item->error().message();
            break;
        }
        // The first dereference opens the optional and the second the result, leaving the pair of
        // page index and value, which is moved out.
        out.pages.push_back(std::move(**item));
    }
    return out;
}

Drained<extract::PageTables> tables(const std::string& fixture, engine::ExtractOptions options,
                                    const TableSettings& settings, std::vector<PageGeometry> frames) {
    return drain(extract::extract_tables_stream_from_doc_with_geometries(open_table_fixture(fixture),
                                                                         std::move(options), settings,
                                                                         std::move(frames)));
}

Drained<extract::PageWords> words(const std::string& fixture, engine::ExtractOptions options,
                                  std::vector<PageGeometry> frames, const TextSettings& settings = {}) {
    return drain(extract::extract_words_stream_from_doc_with_geometries(open_table_fixture(fixture),
                                                                        std::move(options), settings,
                                                                        std::move(frames)));
}

std::vector<std::string> texts(const extract::PageWords& words) {
    std::vector<std::string> out;
    for (const WordObj& w : words) out.push_back(w.text);
    return out;
}

using Rows = TableCells;
// The cell texts of the tables in grid.pdf. The first grid stands on page 0 and in the top half of
// page 1, the second in the lower half of page 1.
const Rows kGrid = {{"Name", "Qty", "Price"}, {"apple", "3", "1.20"}, {"pear", "10", "0.50"}};
const Rows kLowerGrid = {{"x", "y", "z"}, {"1", "2", "3"}, {"4", "5", "6"}};

}  // namespace

TEST(WordStream, WordsOfEverySelectedPageInPageOrder) {
    const auto out = words("grid.pdf", pages(std::nullopt), {letter_frame(), letter_frame(), letter_frame()});
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out.pages[i].first, i);
    const std::vector<std::string> first = {"Name", "Qty", "Price", "apple", "3", "1.20", "pear", "10", "0.50"};
    EXPECT_EQ(texts(out.pages[0].second), first);
    // Page 1 holds two grids of three by three cells with one word in each, hence 2 * 9 words.
    EXPECT_EQ(out.pages[1].second.size(), 18u);
    EXPECT_EQ(texts(out.pages[2].second),
              (std::vector<std::string>{"No", "rules", "on", "this", "page", "Name", "Qty", "Price"}));
    // Coordinates from the top of the frame: "Name" stands on y 686 of a 792 pt page (10 pt
    // Helvetica: 7.93 above the baseline, 2.07 below).
    const WordObj& name = out.pages[0].second[0];
    EXPECT_DOUBLE_EQ(name.x0, 76.0);
    // That is 98.07 for the top and 108.07 for the bottom, measured downwards. The tolerance only
    // absorbs floating-point rounding.
    EXPECT_NEAR(name.top, 792 - 686 - 7.93, 1e-9);
    EXPECT_NEAR(name.bottom, 792 - 686 + 2.07, 1e-9);
    EXPECT_EQ(name.direction, TextDir::Ltr);
}

TEST(WordStream, FramesPairWithTheSelectedPagesInPageOrder) {
    // Pages 2 and 0 asked for, in that order: the first frame belongs to page 0, the second to
    // page 2. Each frame's document offset shows in its page's words.
    PageGeometry a = letter_frame(), b = letter_frame();
    // The two offsets differ so that frames given in the order of the request, instead of page
    // order, would show up in the words.
    a.initial_doctop = 1000;
    b.initial_doctop = 5000;
    const auto out = words("grid.pdf", pages(std::vector<uint64_t>{2, 0}), {a, b});
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.pages.size(), 2u);
    EXPECT_EQ(out.pages[0].first, 0u);
    EXPECT_EQ(out.pages[1].first, 2u);
    const WordObj& w0 = out.pages[0].second.at(0);
    const WordObj& w2 = out.pages[1].second.at(0);
    EXPECT_DOUBLE_EQ(w0.doctop, w0.top + 1000);
    EXPECT_DOUBLE_EQ(w2.doctop, w2.top + 5000);
}

// The extraction options carry a rotation, but word extraction with given frames must ignore it. A
// quarter turn would change the coordinates, so texts and positions are compared word by word with
// an unrotated run.
TEST(WordStream, CallerRotationIsNotUsed) {
    engine::ExtractOptions turned = pages(std::nullopt);
    turned.rotation = 90;
    const auto plain = words("grid.pdf", pages(std::nullopt), {letter_frame(), letter_frame(), letter_frame()});
    const auto rotated = words("grid.pdf", turned, {letter_frame(), letter_frame(), letter_frame()});
    ASSERT_EQ(plain.pages.size(), rotated.pages.size());
    for (size_t i = 0; i < plain.pages.size(); ++i) {
        const auto& p = plain.pages[i].second;
        const auto& r = rotated.pages[i].second;
        // The loop below indexes both lists with one counter, so differing lengths have to stop
        // the test first.
        ASSERT_EQ(p.size(), r.size());
        for (size_t j = 0; j < p.size(); ++j) {
            EXPECT_EQ(p[j].text, r[j].text);
            EXPECT_EQ(p[j].x0, r[j].x0);
            EXPECT_EQ(p[j].top, r[j].top);
        }
    }
}

TEST(WordStream, TextSettingsReachTheWordBuilder) {
    TextSettings wide;
    wide.x_tolerance = 200;  // every gap on a line joins
    const auto out = words("grid.pdf", pages(std::vector<uint64_t>{0}), {letter_frame()}, wide);
    ASSERT_FALSE(out.error) << *out.error;
    // Only the horizontal tolerance was raised, so the words of a line merge while the three lines
    // stay separate: "apple", "3" and "1.20" become "apple31.20".
    EXPECT_EQ(texts(out.pages.at(0).second), (std::vector<std::string>{"NameQtyPrice", "apple31.20", "pear100.50"}));
}

// The expected count is that of the pages really selected, not of the numbers asked for. Page
// index 3 does not exist in a document of three pages, so the plan is empty and a single frame is
// already one too many. An empty plan with no frames is valid and gives a stream without items.
TEST(Streams, GeometryCountIsCheckedBeforeAnyWork) {
    struct Case {
        const char* name;
        std::optional<std::vector<uint64_t>> numbers;
        size_t frames;
        const char* error;  // null: no error
    };
    const Case cases[] = {
        {"three pages, two frames", std::nullopt, 2, "decode error: geometry count mismatch: expected 3, got 2"},
        {"page past the end", std::vector<uint64_t>{3}, 1, "decode error: geometry count mismatch: expected 0, got 1"},
        {"empty plan, no frames", std::vector<uint64_t>{}, 0, nullptr},
        {"one page, one frame", std::vector<uint64_t>{1}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<PageGeometry> frames(c.frames, letter_frame());
        auto w = extract::extract_words_stream_from_doc_with_geometries(open_table_fixture("grid.pdf"),
                                                                        pages(c.numbers), {}, frames);
        auto t = extract::extract_tables_stream_from_doc_with_geometries(open_table_fixture("grid.pdf"),
                                                                         pages(c.numbers), {}, frames);
        if (c.error) {
            // The mismatch is reported by the call that opens the stream, before anything is asked
            // of it. Both the word and the table variant must give the same message.
            ASSERT_FALSE(w);
            ASSERT_FALSE(t);
            EXPECT_EQ(w.error().message(), c.error);
            EXPECT_EQ(t.error().message(), c.error);
            continue;
        }
        const auto dw = drain(std::move(w));
        const auto dt = drain(std::move(t));
        EXPECT_FALSE(dw.error);
        EXPECT_FALSE(dt.error);
        EXPECT_EQ(dw.pages.size(), c.frames);
        EXPECT_EQ(dt.pages.size(), c.frames);
    }
}

TEST(TableStream, TablesOfEveryPage) {
    const auto out = tables("grid.pdf", pages(std::nullopt), {}, {letter_frame(), letter_frame(), letter_frame()});
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.pages.size(), 3u);
    EXPECT_EQ(out.pages[0].second, (extract::PageTables{kGrid}));
    // Tables of one page come in order from the top of the page down.
    EXPECT_EQ(out.pages[1].second, (extract::PageTables{kGrid, kLowerGrid}));
    EXPECT_TRUE(out.pages[2].second.empty());  // text only: the probe skips it
}

TEST(TableStream, ProbePolicyAndStrategies) {
    // columns.pdf paints no line at all: whether it is processed shows through strategies that
    // can find a table without drawn lines.
    TableSettings text;
    // Finds columns and rows from the positions of words, so it needs no drawn lines.
    text.vertical_strategy = text.horizontal_strategy = TableStrategy::Text;
    TableSettings vertical_text = text;
    // Leaves text in one direction only, which shows that a single text strategy is enough for the
    // automatic policy to process the page.
    vertical_text.horizontal_strategy = TableStrategy::Explicit;
    // Rows inside the text's columns (their rules span the words, about y 84 to 166).
    for (double y : {100.0, 130.0, 160.0}) vertical_text.explicit_horizontal_lines.push_back(ExplicitLine{ExplicitLine::Coord{y}});
    TableSettings explicit_lines;
    explicit_lines.vertical_strategy = explicit_lines.horizontal_strategy = TableStrategy::Explicit;
    // Four vertical and three horizontal lines describe a grid of three columns and two rows.
    for (double x : {60.0, 190.0, 320.0, 450.0}) explicit_lines.explicit_vertical_lines.push_back(ExplicitLine{ExplicitLine::Coord{x}});
    explicit_lines.explicit_horizontal_lines = vertical_text.explicit_horizontal_lines;
    // Takes the settings by value, so setting a policy for one case leaves the shared settings
    // unchanged for the others.
    auto with = [](TableSettings s, TableProbePolicy p) {
        s.probe_policy = p;
        return s;
    };
    // The explicit settings are run with all three policies and give a table only with Never. The
    // empty result under Auto and Always thus comes from skipping the page, not from the lines
    // failing to form a table.
    struct Case {
        const char* name;
        TableSettings settings;
        bool tables;
    };
    const Case cases[] = {
        {"lines, auto: skipped", TableSettings{}, false},
        {"text, auto: processed", text, true},
        {"vertical text, auto: processed", vertical_text, true},
        {"text, always: skipped", with(text, TableProbePolicy::Always), false},
        {"explicit, auto: skipped", explicit_lines, false},
        {"explicit, never: processed", with(explicit_lines, TableProbePolicy::Never), true},
        {"explicit, always: skipped", with(explicit_lines, TableProbePolicy::Always), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = tables("columns.pdf", pages(std::nullopt), c.settings, {letter_frame()});
        ASSERT_FALSE(out.error) << *out.error;
        // A skipped page still appears in the stream, with an empty list of tables; it is not left
        // out.
        ASSERT_EQ(out.pages.size(), 1u);
        EXPECT_EQ(!out.pages[0].second.empty(), c.tables);
    }
}

// The first page of broken.pdf is readable and is delivered with its table before the error. The
// policy decides whether a page without lines is skipped, not whether a failure is reported, so
// all three values must end the same way.
TEST(TableStream, ProbeFailureEndsTheStreamWithAnyPolicy) {
    for (TableProbePolicy policy : {TableProbePolicy::Auto, TableProbePolicy::Always, TableProbePolicy::Never}) {
        TableSettings s;
        s.probe_policy = policy;
        const auto out = tables("broken.pdf", pages(std::nullopt), s, {letter_frame(), letter_frame(), letter_frame()});
        ASSERT_EQ(out.pages.size(), 1u);
        EXPECT_EQ(out.pages[0].second, (extract::PageTables{kGrid}));
        EXPECT_EQ(out.error, "PDF object not found: 9999");
    }
    // The word stream ends there too.
    const auto w = words("broken.pdf", pages(std::nullopt), {letter_frame(), letter_frame(), letter_frame()});
    EXPECT_EQ(w.pages.size(), 1u);
    EXPECT_EQ(w.error, "PDF object not found: 9999");
}

TEST(TableStream, ForcedCroppingKeepsTablesOverlappingTheFrame) {
    PageGeometry top_half = letter_frame();
    // Frame coordinates run from the top of the page, so 0 to 396 is the upper half of the 792
    // points.
    top_half.page_bbox = {0, 0, 612, 396};
    top_half.force_crop = true;
    const auto out = tables("grid.pdf", pages(std::vector<uint64_t>{1}), {}, {top_half});
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.pages.at(0).second, (extract::PageTables{kGrid}));
    // The lower half alone holds the other table.
    PageGeometry lower_half = top_half;
    // Copied from the other frame, so forced cropping stays on and only the box changes.
    lower_half.page_bbox = {0, 396, 612, 792};
    const auto lower = tables("grid.pdf", pages(std::vector<uint64_t>{1}), {}, {lower_half});
    EXPECT_EQ(lower.pages.at(0).second, (extract::PageTables{kLowerGrid}));
}

// The internal entry point takes a shared list of frames and is called here without a frame for
// the selected page. An empty list and a null pointer must both end in the same error instead of
// an access outside the list.
TEST(TableStream, PageOutsideTheFramesIsAnError) {
    auto doc = open_table_fixture("grid.pdf");
    auto frames = std::make_shared<const std::vector<PageGeometry>>();
    const auto out = drain(extract::extract_tables_stream_from_doc_with_geometries_internal(
        doc, pages(std::vector<uint64_t>{0}), TableSettings{}, frames));
    EXPECT_TRUE(out.pages.empty());
    EXPECT_EQ(out.error, "decode error: page not in plan");
    const auto null_frames = drain(extract::extract_tables_stream_from_doc_with_geometries_internal(
        doc, pages(std::vector<uint64_t>{0}), TableSettings{}, nullptr));
    EXPECT_EQ(null_frames.error, "decode error: page not in plan");
}

// One frame is passed for all selected pages, so each of these fixtures must have exactly one
// page; otherwise the geometry count check would fail. Each page must give a single table of three
// rows, and the cell texts are not compared.
TEST(TableStream, TablesInFormsAndOnRotatedPages) {
    for (const char* name : {"form.pdf", "rotated.pdf", "filled.pdf"}) {
        SCOPED_TRACE(name);
        const auto out = tables(name, pages(std::nullopt), {}, {letter_frame()});
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.pages.at(0).second.size(), 1u);
        EXPECT_EQ(out.pages[0].second[0].size(), 3u);
    }
}
