// Whole pages through the layout devices: a reportlab page of paragraphs through the aggregator
// with layout analysis, a script-made page of text, paths, an image and marked content, forms
// under reused names through every device, and every page of the shared corpus.
#include <gtest/gtest.h>

#include "core/interp/tag_extractor.h"
#include "core/utils/byte_sink.h"
#include "support/corpus.h"
#include "support/device_run.h"
#include "support/fixtures.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::layout;
using kestune::testing::read_fixture;

namespace {

std::optional<LTPage> fixture_page(const char* name, arena::PageArena& arena, std::optional<LAParams> la) {
    return kestune::testing::aggregate(read_fixture("device", name), arena, la);
}

std::vector<std::string> box_texts(const LTPage& page) {
    std::vector<std::string> out;
    for (const LTItem& it : page.container.items) {
        if (const auto* b = std::get_if<TextBoxType>(&it)) {
            out.push_back(std::visit([](const auto& x) { return x.get_text(); }, *b));
        }
    }
    return out;
}

}  // namespace

TEST(DevicePages, ReportlabParagraphsBecomeTextBoxes) {
    arena::PageArena arena;
    auto page = fixture_page("paragraphs.pdf", arena, LAParams{});
    ASSERT_TRUE(page);
    EXPECT_EQ(box_texts(*page), (std::vector<std::string>{
                                    "Layout analysis groups characters into lines and lines into boxes.\n",
                                    "Each paragraph of this page becomes one text box of its own.\n",
                                    "The reading order follows the page from the top down.\n",
                                }));
    // The same page again on the reset arena gives the same result.
    arena.reset();
    auto again = fixture_page("paragraphs.pdf", arena, LAParams{});
    ASSERT_TRUE(again);
    EXPECT_EQ(box_texts(*again), box_texts(*page));
}

TEST(DevicePages, FeaturesPage) {
    arena::PageArena arena;
    auto page = fixture_page("features.pdf", arena, std::nullopt);
    ASSERT_TRUE(page);
    std::string text;
    std::vector<const LTChar*> chars;
    size_t lines = 0, rects = 0, figures = 0;
    for (const LTItem& it : page->container.items) {
        if (const auto* c = std::get_if<LTChar>(&it)) {
            text += c->text;
            chars.push_back(c);
        }
        lines += it.index() == 3;
        rects += it.index() == 4;
        figures += std::holds_alternative<Box<LTFigure>>(it);
    }
    // Invisible "hid" is kept; no font gives the raw byte; the vertical font has no text map.
    EXPECT_EQ(text, "NABA BABRUhidX(cid:65)(cid:66)M");
    ASSERT_EQ(chars.size(), 17u);
    EXPECT_EQ(chars[0]->fontname, "unknown");                 // shown before any font is set
    EXPECT_NEAR(chars[0]->x1() - chars[0]->x0(), 0, 1e-9);    // and with font size 0
    EXPECT_NEAR(chars[2]->x0(), 50 + 6.67 + 2, 1e-9);         // Tc between A and B
    EXPECT_NEAR(chars[5]->x0(), 50 + 6.67 + 2.78 + 3, 1e-9);  // Tw after the space
    EXPECT_NEAR(chars[7]->x0(), 50 + (6.67 + 5) * 0.5, 1e-9); // TJ -500 at Tz 50
    EXPECT_NEAR(chars[8]->y0(), 640 + 5 - 2.07, 1e-9);        // rise
    EXPECT_FALSE(chars[9]->upright);                          // rotated
    EXPECT_TRUE(chars[8]->upright);
    EXPECT_NEAR(chars[13]->x0(), 50 + 5.56 + 2.22 + 5.56, 1e-9);  // after the invisible "hid"
    EXPECT_EQ(chars[14]->fontname, "VertFont");
    EXPECT_EQ(chars[16]->mcid, 4);
    EXPECT_EQ(*chars[16]->tag, "P");
    EXPECT_FALSE(chars[15]->mcid);
    EXPECT_EQ(lines, 3u);  // the tagged line and the split path's two
    EXPECT_EQ(rects, 2u);  // re, and the folded m l l l l h
    ASSERT_EQ(figures, 1u);
    const LTFigure& fig = *std::get<Box<LTFigure>>(page->container.items.back());
    EXPECT_EQ(fig.container.component.bbox(), (Rect{100, 300, 140, 330}));
    ASSERT_EQ(fig.container.items.size(), 1u);
    const auto& im = std::get<LTImage>(fig.container.items[0]);
    EXPECT_EQ(im.component.bbox(), (Rect{100, 300, 140, 330}));
    EXPECT_EQ(im.srcsize.first, 2);
    EXPECT_EQ(im.bits, 8);
}

TEST(DevicePages, EdgeProbeAndCollectorOnPages) {
    struct Case {
        const char* content;
        bool edges;
    };
    for (const Case& c : std::vector<Case>{
             {"10 10 50 20 re n", false},
             {"10 10 50 20 re f", true},
             {"10 10 m S", false},
             {"BT ET", false},
         }) {
        auto doc = document::PDFDocument::open(ByteView(kestune::testing::one_page_pdf(c.content)));
        ASSERT_TRUE(doc);
        device::PDFEdgeProbe probe;
        ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, probe));
        EXPECT_EQ(probe.has_edges, c.edges) << c.content;
    }
    auto doc = document::PDFDocument::open(
        ByteView(kestune::testing::one_page_pdf("/P <</MCID 2>> BDC BT 10 700 Td (ab) Tj ET EMC")));
    ASSERT_TRUE(doc);
    arena::PageArena arena;
    device::PDFTableCollector col(std::nullopt, 1, arena);
    ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, col));
    auto page = col.take_result();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 2u);
    const auto& ch = std::get<arena::ArenaChar>(page->items[0]);
    EXPECT_EQ(arena.resolve(ch.text), "a");
    EXPECT_FALSE(ch.mcid);
    EXPECT_EQ(ch.tag, 0u);
}

namespace {

// The text of the characters and the names of the images, figures included, in drawing order.
void walk_layout(const std::vector<LTItem>& items, std::string& text, std::string& images) {
    for (const LTItem& it : items) {
        if (const auto* c = std::get_if<LTChar>(&it)) text += c->text;
        if (const auto* im = std::get_if<LTImage>(&it)) images += im->name + " ";
        if (const auto* f = std::get_if<Box<LTFigure>>(&it)) walk_layout((*f)->container.items, text, images);
    }
}

// The text of the recorded characters, figures included, and the number of images.
void walk_arena(const std::pmr::vector<arena::ArenaItem>& items, const arena::PageArena& arena, std::string& text,
                size_t& images) {
    for (const arena::ArenaItem& it : items) {
        if (const auto* c = std::get_if<arena::ArenaChar>(&it)) text += arena.resolve(c->text);
        images += std::holds_alternative<arena::ArenaImage>(it);
        if (const auto* f = std::get_if<arena::ArenaFigure>(&it)) walk_arena(f->items, arena, text, images);
    }
}

}  // namespace

// A form drawn inside another form under the same name (each names its XObjects in its own
// resources) runs for every device: everything the inner form draws reaches each of them.
TEST(DevicePages, FormsUnderOneNameReachEveryDevice) {
    const auto bytes = read_fixture("xobjects", "same_names.pdf");
    auto doc = document::PDFDocument::open(ByteView(bytes));
    ASSERT_TRUE(doc);

    arena::PageArena arena;
    device::PDFPageAggregator agg(std::nullopt, 1, arena);
    ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, agg));
    auto page = agg.take_result();
    ASSERT_TRUE(page);
    std::string text, images;
    walk_layout(page->container.items, text, images);
    EXPECT_EQ(text, "PageOuterInner");
    EXPECT_EQ(images, "Im Im Im ");

    arena.reset();
    {
        // The recorded page lives in the arena: it goes before the arena is reset again.
        device::PDFTableCollector col(std::nullopt, 1, arena);
        ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, col));
        auto recorded = col.take_result();
        ASSERT_TRUE(recorded);
        std::string chars;
        size_t recorded_images = 0;
        walk_arena(recorded->items, arena, chars, recorded_images);
        EXPECT_EQ(chars, "PageOuterInner");
        EXPECT_EQ(recorded_images, 3u);
    }

    // Only the inner form strokes a line.
    device::PDFEdgeProbe probe;
    ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, probe));
    EXPECT_TRUE(probe.has_edges);

    utils::StringSink sink;
    interp::TagExtractor tags(sink);
    ASSERT_TRUE(kestune::testing::run_page_through(**doc, 0, tags));
    EXPECT_NE(sink.text.find("PageOuter<Span MCID=\"Int(7)\">Inner</Span>"), std::string::npos) << sink.text;

    // A cycle under one name runs each of its two forms once.
    arena.reset();
    device::PDFPageAggregator cycle(std::nullopt, 2, arena);
    ASSERT_TRUE(kestune::testing::run_page_through(**doc, 1, cycle));
    auto cycle_page = cycle.take_result();
    ASSERT_TRUE(cycle_page);
    std::string cycle_text, no_images;
    walk_layout(cycle_page->container.items, cycle_text, no_images);
    EXPECT_EQ(cycle_text, "FirstSecond");
}

TEST(DevicePages, EveryCorpusPageThroughTheAggregator) {
    namespace fs = std::filesystem;
    const fs::path corpus = kestune::testing::find_corpus();
    if (!kestune::testing::corpus_present(corpus)) GTEST_SKIP() << kestune::testing::corpus_missing(corpus);
    auto passwords = kestune::testing::read_corpus_passwords(corpus);
    arena::PageArena arena;
    size_t pages = 0;
    for (const auto& path : kestune::testing::corpus_files(corpus)) {
        const std::string rel = fs::relative(path, corpus).string();
        auto pw = passwords.find(rel);
        auto doc = document::PDFDocument::open_file(path.string(), pw == passwords.end() ? "" : pw->second);
        if (!doc) continue;
        const double t0 = kestune::testing::thread_cpu_seconds();
        const size_t n = (*doc)->page_index().len();
        for (size_t i = 0; i < n; ++i) {
            arena.reset();
            device::PDFPageAggregator agg(LAParams{}, static_cast<int32_t>(i + 1), arena);
            if (!kestune::testing::run_page_through(**doc, i, agg)) continue;
            if (agg.result) ++pages;
            if (kestune::testing::thread_cpu_seconds() - t0 > 30) {
                ADD_FAILURE() << rel << " takes too long at page " << i;
                break;
            }
        }
    }
    EXPECT_GT(pages, 0u);
}
