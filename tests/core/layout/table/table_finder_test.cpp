// The table finder on object lists made in code and on script-made PDFs run through the collector
// page step; the edge probe and the skip decision.
#include "core/layout/table/finder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/engine/page_steps.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/edges.h"
#include "core/layout/table/words.h"
#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "support/table_chars.h"

using namespace kestune;
using namespace kestune::layout::table;
using kestune::testing::TableChars;

namespace {

using Cell = std::optional<std::string>;
using Rows = TableCells;

// Width 0 and type kLine make this a drawn rule, which the strict strategy accepts as well.
EdgeObj vline(double x, double top, double bottom) {
    return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, edge_type::kLine};
}
// y comes first here, then the two ends, mirroring vline, which takes x first.
EdgeObj hline(double y, double x0, double x1) {
    return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, edge_type::kLine};
}

// Each line spans from the first to the last value of the other list, so both lists must be
// non-empty and ascending. {0, 50, 100} with {0, 20, 40} gives six edges around four cells.
std::vector<EdgeObj> line_grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<EdgeObj> e;
    for (double x : xs) e.push_back(vline(x, ys.front(), ys.back()));
    for (double y : ys) e.push_back(hline(y, xs.front(), xs.back()));
    return e;
}

// Page box and mediabox are the same, so a test that wants cropping has to change page_bbox
// itself.
PageGeometry page_geometry(double w = 612, double h = 792) {
    PageGeometry g;
    g.mediabox = {0, 0, w, h};
    g.page_bbox = {0, 0, w, h};
    return g;
}

// Goes straight to the finder, past the force_crop handling of extract_tables_from_objects, and
// returns the tables rather than their text, so a case about edges alone needs no characters.
std::vector<Table> find(const TableSettings& s, const std::vector<EdgeObj>& edges, const TableChars& t = TableChars()) {
    return TableFinder::from_objects(s, t.chars, edges, t.arena, BBox{0, 0, 612, 792}).find_tables().value();
}

TEST(TableFinder, Strategies) {
    // Two cells sharing the side x = 50, each drawn as its own rectangle, so that side is present
    // twice.
    std::vector<EdgeObj> rect_grid;
    for (const auto& r : {BBox{0, 0, 50, 20}, BBox{50, 0, 100, 20}})
        for (const auto& e : rect_to_edges(r)) rect_grid.push_back(e);
    struct Case {
        const char* name;
        TableStrategy v, h;
        std::vector<EdgeObj> edges;
        size_t tables;
    };
    // The same rect_grid appears with both line strategies: Lines makes a table of its two cells,
    // while LinesStrict finds none because the edges come from rectangles, not lines. The line
    // grid passes both. The last case has edges at most 0.9 long, below the default prefilter.
    const Case cases[] = {
        {"line grid", TableStrategy::Lines, TableStrategy::Lines, line_grid({0, 50, 100}, {0, 20, 40}), 1},
        {"a lone rectangle is one cell, no table", TableStrategy::Lines, TableStrategy::Lines,
         [] {
             // rect_to_edges returns a fixed set of four, which is copied into the vector type
             // that Case holds.
             const auto e = rect_to_edges(BBox{10, 10, 100, 50});
             return std::vector<EdgeObj>(e.begin(), e.end());
         }(),
         0},
        {"rectangles with lines", TableStrategy::Lines, TableStrategy::Lines, rect_grid, 1},
        {"rectangles with strict lines", TableStrategy::LinesStrict, TableStrategy::LinesStrict, rect_grid, 0},
        {"strict lines on a line grid", TableStrategy::LinesStrict, TableStrategy::LinesStrict,
         line_grid({0, 50, 100}, {0, 20, 40}), 1},
        {"explicit strategy without lines", TableStrategy::Explicit, TableStrategy::Explicit,
         line_grid({0, 50, 100}, {0, 20, 40}), 0},
        {"short page edges fail the prefilter", TableStrategy::Lines, TableStrategy::Lines,
         line_grid({0, 0.5, 0.9}, {0, 0.5, 0.9}), 0},
    };
    for (const Case& c : cases) {
        TableSettings s;
        s.vertical_strategy = c.v;
        s.horizontal_strategy = c.h;
        EXPECT_EQ(find(s, c.edges).size(), c.tables) << c.name;
    }
}

TEST(TableFinder, ExplicitLines) {
    TableSettings s;
    s.vertical_strategy = TableStrategy::Explicit;
    s.horizontal_strategy = TableStrategy::Explicit;
    // Three vertical and two horizontal positions enclose two cells side by side, 100 to 200 and
    // 200 to 300, both from 50 to 80. The words at (110, 60) and (210, 60) start inside one each.
    s.explicit_vertical_lines = {{ExplicitLine::Coord{100}}, {ExplicitLine::Coord{200}}, {ExplicitLine::Coord{300}}};
    s.explicit_horizontal_lines = {{ExplicitLine::Coord{50}}, {ExplicitLine::Coord{80}}};
    TableChars t;
    t.word("a", 110, 60);
    t.word("b", 210, 60);
    // The box starts at 10 and ends at 700, so the checks below can tell its limits from those of
    // a full page.
    const BBox page{0, 10, 612, 700};
    const TableFinder f = TableFinder::from_objects(s, t.chars, {}, t.arena, page);
    const auto edges = f.get_edges();
    // Two horizontal edges at 0 and 1, then three vertical ones from 2 on.
    ASSERT_EQ(edges.size(), 5u);
    // Horizontal ones first; a vertical coordinate spans the page box exactly.
    EXPECT_EQ(edges[0].object_type, "explicit_edge");
    EXPECT_EQ(edges[0].x0, 0.0);
    EXPECT_EQ(edges[0].x1, 612.0);
    EXPECT_EQ(edges[2].top, 10.0);
    EXPECT_EQ(edges[2].bottom, 700.0);
    EXPECT_EQ(edges[2].height, 690.0);
    const auto tables = f.find_tables().value();
    // The edges run across the whole page box, yet only the area between their crossings becomes a
    // table.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].extract(t.chars, {}, t.arena), (Rows{{Cell("a"), Cell("b")}}));

    // An edge of the wrong orientation is ignored; a rectangle in the vertical list gives its
    // left and right sides only; a curve its segments of the list's orientation.
    std::vector<EdgeObj> out;
    const std::vector<ExplicitLine> mixed{{hline(5, 0, 10)},
                                          {vline(7, 0, 10)},
                                          {ExplicitLine::Rect{BBox{20, 0, 30, 10}}},
                                          {ExplicitLine::Curve{{{40, 0}, {40, 10}, {50, 10}}}}};
    // Four edges are left of the mixed list: the line at 7, the rectangle's sides at 20 and 30,
    // and the curve's segment at 40. The horizontal line at 5 and the curve's second segment are
    // dropped, since the list is read as vertical.
    explicit_edges(mixed, Orientation::Vertical, page, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].x0, 7.0);
    EXPECT_EQ(out[1].x0, 20.0);
    EXPECT_EQ(out[1].object_type, "rect_edge");
    EXPECT_EQ(out[2].x0, 30.0);
    EXPECT_EQ(out[3].object_type, "curve_edge");
    EXPECT_EQ(out[3].x0, 40.0);

    // Explicit edges skip the prefilter but not the final length filter.
    TableSettings lengths;
    lengths.vertical_strategy = TableStrategy::Explicit;
    lengths.horizontal_strategy = TableStrategy::Explicit;
    // Far more than the 20 of the vertical lines, which still have to make a table because they
    // are explicit.
    lengths.edge_min_length_prefilter = 100;
    lengths.explicit_vertical_lines = {{vline(0, 0, 20)}, {vline(50, 0, 20)}, {vline(100, 0, 20)}};
    lengths.explicit_horizontal_lines = {{hline(0, 0, 100)}, {hline(20, 0, 100)}};
    EXPECT_EQ(find(lengths, {}).size(), 1u);
    lengths.edge_min_length = 25;  // the 20-long vertical edges go
    // Without vertical edges the two horizontal ones cross nothing and enclose no cell.
    EXPECT_EQ(find(lengths, {}).size(), 0u);
}

TEST(TableFinder, ForceCrop) {
    // A table wholly outside the page box, and one touching it only along a line.
    const auto outside = line_grid({0, 50, 100}, {500, 520, 540});
    auto edges = line_grid({0, 50, 100}, {0, 20, 40});
    edges.insert(edges.end(), outside.begin(), outside.end());
    TableChars t;
    PageGeometry g = page_geometry();
    g.page_bbox = {0, 0, 612, 300};
    // The page box ends at 300, but without force_crop the edges are taken as they come, so the
    // table at 500 to 540 is found too.
    EXPECT_EQ(extract_tables_from_objects(t.chars, edges, {}, g, t.arena).value().size(), 2u);
    g.force_crop = true;
    EXPECT_EQ(extract_tables_from_objects(t.chars, edges, {}, g, t.arena).value().size(), 1u);
    g.page_bbox = {0, 40, 612, 300};  // shares only the line y = 40 with the first table
    // The first table covers 0 to 40 and the crop starts at 40, so what they share has no area and
    // does not count. The second table is still outside, which leaves none.
    EXPECT_EQ(extract_tables_from_objects(t.chars, edges, {}, g, t.arena).value().size(), 0u);
}

TEST(TableFinder, TextStrategy) {
    TableChars t;
    const char* rows[][3] = {{"Region", "Sales", "Growth"}, {"North", "1200", "4.5"}, {"South", "980", "3.1"}};
    // Columns start at 72, 202 and 332 and rows at 100, 118 and 136, so each column has three
    // words with the same left side.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.word(rows[r][c], 72 + 130.0 * c, 100 + 18.0 * r);
    TableSettings s;
    s.vertical_strategy = TableStrategy::Text;
    s.horizontal_strategy = TableStrategy::Text;
    // No edges are passed in: both directions are worked out from the words alone.
    const auto out = extract_tables_from_objects(t.chars, {}, s, page_geometry(), t.arena).value();
    ASSERT_EQ(out.size(), 1u);
    // Every row of words is bounded above and below, so the gaps between rows are rows too.
    const std::vector<Cell> gap{Cell(""), Cell(""), Cell("")};
    EXPECT_EQ(out[0], (Rows{{Cell("Region"), Cell("Sales"), Cell("Growth")},
                            gap,
                            {Cell("North"), Cell("1200"), Cell("4.5")},
                            gap,
                            {Cell("South"), Cell("980"), Cell("3.1")}}));
    // Too few words per column: no vertical edges, no table.
    s.min_words_vertical = 4;
    EXPECT_TRUE(extract_tables_from_objects(t.chars, {}, s, page_geometry(), t.arena).value().empty());
}

TEST(TableFinder, SkipDecision) {
    struct Case {
        bool has_edges;
        TableProbePolicy policy;
        TableStrategy v;
        bool skip;
    };
    // Auto skips a page without edges only if no text strategy is set, since text needs no rules.
    // Always goes by the probe's answer even with a text strategy, and Never keeps the page even
    // without edges.
    const Case cases[] = {
        {true, TableProbePolicy::Always, TableStrategy::Lines, false},
        {true, TableProbePolicy::Auto, TableStrategy::Lines, false},
        {false, TableProbePolicy::Auto, TableStrategy::Lines, true},
        {false, TableProbePolicy::Auto, TableStrategy::Text, false},
        {false, TableProbePolicy::Always, TableStrategy::Text, true},
        {false, TableProbePolicy::Never, TableStrategy::Lines, false},
    };
    for (const Case& c : cases) {
        TableSettings s;
        s.probe_policy = c.policy;
        s.vertical_strategy = c.v;
        EXPECT_EQ(should_skip_tables(c.has_edges, s), c.skip);
    }
    TableSettings h;
    // One direction set to text is enough; the vertical strategy keeps its default.
    h.horizontal_strategy = TableStrategy::Text;
    EXPECT_TRUE(uses_text_strategy(h));
    EXPECT_FALSE(uses_text_strategy(TableSettings{}));
}

// ---- Script-made PDFs through the collector page step -------------------------------------------

struct PageRun {
    document::PDFDocument::Ptr doc;
    // Empty when the document did not open or the page step failed; tables_in then returns no
    // tables.
    std::optional<arena::ArenaPage> page;
    PageGeometry geometry;
    // The characters' text is resolved through the worker arena, so that arena has to go along
    // with them into extraction or extract_words.
    TableObjects objects;
};

// Page `index` of a fixture recorded by the collector step, its objects in the page's own frame
// (or `crop` of it).
PageRun run_page(const std::string& name, size_t index, std::optional<BBox> crop = std::nullopt) {
    PageRun r;
    r.doc = kestune::testing::must_open_bytes(kestune::testing::read_fixture("tables", name), name);
    if (!r.doc) return r;
    engine::CollectorPageStep step{r.doc, layout::LAParams{}, true};
    auto page = step(index);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function returning void;
    // the return below stops the run instead.
    EXPECT_TRUE(page) << name;
    if (!page) return r;
    r.page = std::move(*page);
    const auto& b = r.page->bbox;
    r.geometry.mediabox = {b[0], b[1], b[2], b[3]};
    // A crop replaces the page box while the mediabox stays whole, since the flip to top-left
    // coordinates needs the full page height.
    r.geometry.page_bbox = crop.value_or(BBox{b[0], b[1], b[2], b[3]});
    // Set together with the crop, so the extraction applies the same limit as the collection.
    r.geometry.force_crop = crop.has_value();
    r.objects = collect_table_objects_from_arena(*r.page, r.geometry);
    return r;
}

std::vector<TableCells> tables_in(const std::string& name, size_t index, const TableSettings& s = {},
                                  std::optional<BBox> crop = std::nullopt) {
    PageRun r = run_page(name, index, crop);
    if (!r.page) return {};
    return extract_tables_from_objects(r.objects.chars, r.objects.edges, s, r.geometry, *engine::worker_arena())
        .value();
}

// The text shared by grid.pdf, filled.pdf and form.pdf, which hold the same table drawn with
// lines, with filled rectangles and inside a form.
const Rows kBasic{{Cell("Name"), Cell("Qty"), Cell("Price")},
                  {Cell("apple"), Cell("3"), Cell("1.20")},
                  {Cell("pear"), Cell("10"), Cell("0.50")}};

TEST(TableFixtures, RuledGrid) {
    EXPECT_EQ(tables_in("grid.pdf", 0), std::vector<TableCells>{kBasic});
    // The collected objects: 4 + 4 stroked lines, in top-left coordinates.
    PageRun r = run_page("grid.pdf", 0);
    ASSERT_TRUE(r.page);
    // Three rows and three columns need four lines each way. The vertical ones come first, so
    // index 4 is the first horizontal one.
    ASSERT_EQ(r.objects.edges.size(), 8u);
    EXPECT_EQ(r.objects.edges[0].x0, 72.0);
    EXPECT_EQ(r.objects.edges[0].top, 92.0);
    EXPECT_EQ(r.objects.edges[0].bottom, 152.0);
    EXPECT_EQ(r.objects.edges[4].orientation, Orientation::Horizontal);
    // Strict lines find the same table: every rule is a line.
    TableSettings strict;
    strict.vertical_strategy = strict.horizontal_strategy = TableStrategy::LinesStrict;
    EXPECT_EQ(tables_in("grid.pdf", 0, strict).size(), 1u);
}

TEST(TableFixtures, TwoTablesAndCropping) {
    const auto both = tables_in("grid.pdf", 1);
    // Tables come from top to bottom, so the upper one is the first.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], kBasic);
    EXPECT_EQ(both[1][0], (std::vector<Cell>{Cell("x"), Cell("y"), Cell("z")}));
    // Cropped to the upper half of the page, only the upper table is left.
    const auto upper = tables_in("grid.pdf", 1, {}, BBox{0, 0, 612, 396});
    ASSERT_EQ(upper.size(), 1u);
    EXPECT_EQ(upper[0], kBasic);
    // 396 is half of 792, and as y grows downwards here, this box is the lower half.
    const auto lower = tables_in("grid.pdf", 1, {}, BBox{0, 396, 612, 792});
    ASSERT_EQ(lower.size(), 1u);
    // Table, row and column in that order: the last cell of the third row.
    EXPECT_EQ(lower[0][2][2], Cell("6"));
}

TEST(TableFixtures, FilledRectangles) {
    EXPECT_EQ(tables_in("filled.pdf", 0), std::vector<TableCells>{kBasic});
    TableSettings strict;
    strict.vertical_strategy = strict.horizontal_strategy = TableStrategy::LinesStrict;
    // The rules here are sides of rectangles, which the strict strategy leaves out, as with
    // rect_grid above.
    EXPECT_TRUE(tables_in("filled.pdf", 0, strict).empty());
}

TEST(TableFixtures, MergedCell) {
    // The merged cell's text stands at its upper position, and the position it covers below has no
    // value at all. That differs from an empty cell, which would be Cell("").
    EXPECT_EQ(tables_in("merged.pdf", 0),
              (std::vector<TableCells>{{{Cell("A"), Cell("B")}, {Cell("c"), Cell("merged")}, {Cell("d"), std::nullopt}}}));
}

TEST(TableFixtures, TextColumns) {
    // The page has no rules, so the default line strategies find nothing and only the text
    // strategy can.
    EXPECT_TRUE(tables_in("columns.pdf", 0).empty());
    TableSettings s;
    s.vertical_strategy = s.horizontal_strategy = TableStrategy::Text;
    const auto t = tables_in("columns.pdf", 0, s);
    ASSERT_EQ(t.size(), 1u);
    const std::vector<Cell> gap{Cell(""), Cell(""), Cell("")};
    // Five rows of words with a gap between each pair make nine rows.
    EXPECT_EQ(t[0], (Rows{{Cell("Region"), Cell("Sales"), Cell("Growth")}, gap,
                          {Cell("North"), Cell("1200"), Cell("4.5")}, gap,
                          {Cell("South"), Cell("980"), Cell("3.1")}, gap,
                          {Cell("East"), Cell("1530"), Cell("6.0")}, gap,
                          {Cell("West"), Cell("870"), Cell("2.2")}}));
    // Words of the page: upright, left to right, with their direction.
    PageRun r = run_page("columns.pdf", 0);
    const auto words = extract_words(r.objects.chars, {}, *engine::worker_arena());
    // Five rows of three words. "Sales" following "Region" shows that words are listed along a row
    // and not down a column.
    ASSERT_EQ(words.size(), 15u);
    EXPECT_EQ(words[0].text, "Region");
    EXPECT_EQ(words[1].text, "Sales");
    EXPECT_EQ(words[0].direction, TextDir::Ltr);
    EXPECT_EQ(words[0].x0, 72.0);
}

TEST(TableFixtures, RotatedPage) {
    // Turned a quarter clockwise: the old columns are the rows now, the characters run downwards.
    const auto t = tables_in("rotated.pdf", 0);
    ASSERT_EQ(t.size(), 1u);
    // The cell at row r and column c of kBasic ends up at row c and column 2 - r: "pear" goes from
    // row 2, column 0 to row 0, column 0, and "Name" from row 0, column 0 to row 0, column 2.
    EXPECT_EQ(t[0], (Rows{{Cell("pear"), Cell("apple"), Cell("Name")},
                          {Cell("10"), Cell("3"), Cell("Qty")},
                          {Cell("0.50"), Cell("1.20"), Cell("Price")}}));
    PageRun r = run_page("rotated.pdf", 0);
    const auto words = extract_words(r.objects.chars, {}, *engine::worker_arena());
    ASSERT_FALSE(words.empty());
    // The table comes out right although its characters are not upright; their direction is top to
    // bottom.
    EXPECT_FALSE(words[0].upright);
    EXPECT_EQ(words[0].direction, TextDir::Ttb);
}

TEST(TableFixtures, GridInsideForm) {
    const auto t = tables_in("form.pdf", 0);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], kBasic);
    PageRun r = run_page("form.pdf", 0);
    ASSERT_FALSE(r.objects.edges.empty());
    EXPECT_EQ(r.objects.edges[0].x0, 100.0);  // moved by the placement
}

TEST(TableProbe, Pages) {
    auto doc = kestune::testing::must_open_bytes(kestune::testing::read_fixture("tables", "grid.pdf"), "grid");
    ASSERT_TRUE(doc);
    // The first two pages hold the ruled tables, the third has no rules.
    for (const auto& [index, want] : std::vector<std::pair<size_t, bool>>{{0, true}, {1, true}, {2, false}}) {
        auto page = doc->get_page_cached(index);
        ASSERT_TRUE(page);
        const Result<bool> has = page_has_edges(**page, *doc, true);
        // Checks that the probe worked before its answer is read: a false answer and an error are
        // different things here.
        ASSERT_TRUE(has);
        EXPECT_EQ(*has, want) << index;
    }
    // No drawn rule, no table.
    EXPECT_TRUE(tables_in("grid.pdf", 2).empty());
    // An error of the page run comes back as that error, never as false.
    auto broken = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents [4 0 R 99 0 R] >>"},
        {4, "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream"},
    });
    // Opening succeeds although object 99 does not exist, as the reference matters only once the
    // page contents are read. Object 4 moves to a point and strokes without drawing any line, so
    // it gives the probe no edge to report before it gets to the absent object.
    ASSERT_TRUE(broken);
    auto page = broken->get_page_cached(0);
    ASSERT_TRUE(page);
    const Result<bool> has = page_has_edges(**page, *broken, false);
    // Must stop the test here, because error() may only be asked of a Result that failed.
    ASSERT_FALSE(has);
    EXPECT_EQ(has.error().kind(), ErrorKind::ObjectNotFound);
}

}  // namespace
