/*
 * Checks the geometry beneath table finding: rectangles, curves and words become edges, and a
 * recorded page becomes characters and edges. The edge tests pass literal coordinates with y
 * growing downwards straight to the conversion functions. The collect tests push items into a Page
 * with y growing upwards, then compare the result of collect_table_objects_from_arena after the
 * flip, the mediabox offset and any cropping. Character text is interned in the Page's arena, so
 * it must be resolved through that same arena while the Page is alive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/collect.h"
#include "core/layout/table/edges.h"

using namespace kestune;
using namespace kestune::layout::table;

namespace {

// Used to show that a page box with a NaN coordinate does not count as equal to the mediabox.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The second and fourth arguments are distances from the top, unlike those of Page::ch below,
// which grow upwards.
BBox word(double x0, double top, double x1, double bottom) { return BBox{x0, top, x1, bottom}; }

TEST(TableEdges, RectToEdges) {
    // The order is part of the contract: top, bottom, left, right. CoordinatesAndKinds relies on
    // it when it takes the first of a rectangle's edges as its top side.
    const auto e = rect_to_edges(BBox{0, 0, 10, 5});
    const BBox want[] = {{0, 0, 10, 0}, {0, 5, 10, 5}, {0, 0, 0, 5}, {10, 0, 10, 5}};
    const Orientation o[] = {Orientation::Horizontal, Orientation::Horizontal, Orientation::Vertical,
                             Orientation::Vertical};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].bbox(), want[i]) << i;
        EXPECT_EQ(e[i].orientation, o[i]);
        EXPECT_EQ(e[i].object_type, "rect_edge");
    }
    EXPECT_EQ(e[0].width, 10.0);
    EXPECT_EQ(e[0].height, 0.0);
    EXPECT_EQ(e[3].height, 5.0);
    EXPECT_EQ(e[3].width, 0.0);
}

TEST(TableEdges, CurveToEdges) {
    // Four points give three segments, as the path is not closed back to its start. The last one
    // runs from (10, 10) to (0, 20), so it has no orientation and its box has to be put in order
    // as 10 wide and 10 high.
    const std::vector<TPoint> pts{{0, 0}, {10, 0}, {10, 10}, {0, 20}};
    const auto e = curve_to_edges(pts, edge_type::kCurveEdge);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].orientation, Orientation::Horizontal);
    EXPECT_EQ(e[1].orientation, Orientation::Vertical);
    EXPECT_FALSE(e[2].orientation);
    EXPECT_EQ(e[2].bbox(), (BBox{0, 10, 10, 20}));
    EXPECT_EQ(e[2].width, 10.0);
    EXPECT_EQ(e[2].height, 10.0);
    EXPECT_EQ(e[2].object_type, "curve_edge");
    // A single point has no segment, so there is nothing to return.
    EXPECT_TRUE(curve_to_edges(std::vector<TPoint>{{1, 1}}, edge_type::kCurveEdge).empty());
    // The epsilon is absolute: a 1e-10 offset is not vertical.
    const auto tiny = curve_to_edges(std::vector<TPoint>{{0, 0}, {1e-10, 5}}, edge_type::kCurveEdge);
    EXPECT_FALSE(tiny[0].orientation);
}

TEST(TableEdges, WordRows) {
    // Two rows at tops 100 and 120; tops 100 and 101 are within the inclusive 1.0.
    const std::vector<BBox> words{word(10, 100, 20, 110), word(30, 101, 50, 109), word(5, 120, 15, 130)};
    const auto e = words_to_edges_h(words, 1);
    ASSERT_EQ(e.size(), 4u);
    // Each row gives its top and then its bottom. The first row's bottom is 110, the larger of 110
    // and 109. All edges share one span, from the leftmost word at 5 to the rightmost end at 50,
    // even though no single row covers it.
    const double ys[] = {100, 110, 120, 130};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e[i].top, ys[i]);
        EXPECT_EQ(e[i].bottom, ys[i]);
        EXPECT_EQ(e[i].x0, 5.0);
        EXPECT_EQ(e[i].x1, 50.0);
        EXPECT_EQ(e[i].width, 45.0);
        EXPECT_EQ(e[i].orientation, Orientation::Horizontal);
        EXPECT_EQ(e[i].object_type, "word_edge");
    }
    EXPECT_EQ(words_to_edges_h(words, 2).size(), 2u);  // only the two-word row
    EXPECT_TRUE(words_to_edges_h(words, 3).empty());
    // A threshold of 0 must not produce edges out of an empty word list.
    EXPECT_TRUE(words_to_edges_h(std::vector<BBox>{}, 0).empty());
}

TEST(TableEdges, WordColumns) {
    // Three left-aligned words at x0 10 and three at x0 100 (right edges ragged).
    const std::vector<BBox> words{word(10, 0, 30, 10),  word(10, 20, 40, 30),  word(10, 40, 25, 50),
                                  word(100, 0, 120, 10), word(100, 20, 150, 30), word(100, 40, 110, 50)};
    // Each column has exactly the three words asked for, so the threshold is inclusive. The
    // closing edge at 150 is the largest right end of all words, and every edge runs from the
    // first top, 0, to the last bottom, 50.
    auto e = words_to_edges_v(words, 3);
    ASSERT_EQ(e.size(), 3u);  // two columns and the right edge
    EXPECT_EQ(e[0].x0, 10.0);
    EXPECT_EQ(e[1].x0, 100.0);
    EXPECT_EQ(e[2].x0, 150.0);
    for (const EdgeObj& x : e) {
        EXPECT_EQ(x.top, 0.0);
        EXPECT_EQ(x.bottom, 50.0);
        EXPECT_EQ(x.height, 50.0);
        EXPECT_EQ(x.orientation, Orientation::Vertical);
    }
    EXPECT_TRUE(words_to_edges_v(words, 4).empty());  // no cluster big enough: no edge at all
    // Threshold 0 keeps every cluster; overlapping ones are condensed away.
    e = words_to_edges_v(words, 0);
    ASSERT_GE(e.size(), 3u);
    // A centred column overlapping a larger left-aligned one is not used: four words centred at 50
    // (but not left-aligned) lose against five left-aligned words at 40 that they overlap.
    std::vector<BBox> mixed;
    // The right ends grow by 3 per word, from 60 to 72, so only the left sides line up.
    for (int i = 0; i < 5; ++i) mixed.push_back(word(40, i * 20.0, 60 + i * 3.0, i * 20.0 + 10));
    // The half widths are 2, 4, 6 and 8, so the sides lie 2 apart from word to word and only the
    // centres agree.
    for (int i = 0; i < 4; ++i) mixed.push_back(word(50 - (i + 1) * 2.0, 100 + i * 20.0, 50 + (i + 1) * 2.0, 110 + i * 20.0));
    e = words_to_edges_v(mixed, 4);
    // The column at 40 and the closing right edge; a centre column kept beside them would have
    // made three.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].x0, 40.0);
}

// A page recorded by hand: items in PDF orientation relative to the mediabox origin.
struct Page {
    // Owns the text that ch interns. Being declared before page, it is destroyed after the items
    // that refer to it.
    arena::PageArena arena;
    arena::ArenaPage page;

    // y0 is the lower edge and y1 the upper one. The size is 10 whatever the box, so a test with a
    // 12 high character can tell size from height.
    arena::ArenaChar ch(const char* text, double x0, double y0, double x1, double y1, bool upright = true) {
        arena::ArenaChar c;
        c.bbox = {x0, y0, x1, y1};
        c.text = arena.intern(text);
        c.size = 10.0;
        c.upright = upright;
        return c;
    }
};

// The end points are kept in the order given and no box is set, which lets a test pass reversed
// points.
arena::ArenaLine line(double x0, double y0, double x1, double y1) {
    arena::ArenaLine l;
    l.p0 = {x0, y0};
    l.p1 = {x1, y1};
    return l;
}

TEST(TableCollect, CoordinatesAndKinds) {
    Page p;
    p.page.items.push_back(p.ch("a", 10, 700, 16, 712));
    p.page.items.push_back(line(0, 0, 10, 10));        // slanted: a vertical edge spanning its box
    p.page.items.push_back(line(50, 100, 20, 100));    // horizontal, points reversed
    arena::ArenaRect r;
    r.bbox = {100, 200, 50, 150};                      // corners reversed: normalised
    p.page.items.push_back(r);
    arena::ArenaCurve c;
    c.pts = {{0, 0}, {0, 10}, {5, 10}};
    p.page.items.push_back(c);
    p.page.items.push_back(arena::ArenaImage{});
    arena::ArenaFigure inner;
    inner.items.push_back(p.ch("b", 1, 2, 3, 4));
    arena::ArenaFigure outer;
    outer.items.push_back(arena::ArenaItem(std::move(inner)));
    p.page.items.push_back(arena::ArenaItem(std::move(outer)));

    PageGeometry g;
    g.mediabox = {0, 0, 612, 792};
    g.page_bbox = {0, 0, 612, 792};
    g.initial_doctop = 1000;
    const TableObjects o = collect_table_objects_from_arena(p.page, g);
    // The image adds nothing to either list, and the character two figures down counts like one on
    // the page itself.
    ASSERT_EQ(o.chars.size(), 2u);
    const CharObj& a = o.chars[0];
    EXPECT_EQ(p.arena.resolve(a.text), "a");
    EXPECT_EQ(a.x0, 10.0);
    // The flip is against the page height: 792 - 712 = 80 for the top and 792 - 700 = 92 for the
    // bottom. Adding the initial doctop of 1000 to the top gives 1080.
    EXPECT_EQ(a.top, 80.0);
    EXPECT_EQ(a.bottom, 92.0);
    EXPECT_EQ(a.doctop, 1080.0);
    EXPECT_EQ(a.width, 6.0);
    EXPECT_EQ(a.height, 12.0);
    EXPECT_EQ(a.size, 10.0);
    EXPECT_EQ(p.arena.resolve(o.chars[1].text), "b");  // inside two figures

    ASSERT_EQ(o.edges.size(), 1u + 1u + 4u + 2u);
    const EdgeObj& slanted = o.edges[0];
    EXPECT_EQ(slanted.object_type, "line");
    EXPECT_EQ(slanted.orientation, Orientation::Vertical);
    EXPECT_EQ(slanted.width, 10.0);
    EXPECT_EQ(slanted.height, 10.0);
    EXPECT_EQ(slanted.bbox(), (BBox{0, 782, 10, 792}));
    EXPECT_EQ(o.edges[1].orientation, Orientation::Horizontal);
    // y = 100 becomes 792 - 100 = 692, and the reversed ends come out as 20 to 50.
    EXPECT_EQ(o.edges[1].bbox(), (BBox{20, 692, 50, 692}));
    EXPECT_EQ(o.edges[2].bbox(), (BBox{50, 592, 100, 592}));  // rectangle top side
    EXPECT_EQ(o.edges[2].object_type, "rect_edge");
    EXPECT_EQ(o.edges[6].object_type, "curve_edge");
    EXPECT_EQ(o.edges[6].orientation, Orientation::Vertical);
    EXPECT_EQ(o.edges[7].orientation, Orientation::Horizontal);
}

TEST(TableCollect, MediaboxOrigin) {
    Page p;
    p.page.items.push_back(p.ch("a", 10, 20, 16, 32));
    PageGeometry g;
    g.mediabox = {100, 50, 712, 842};
    g.page_bbox = {100, 50, 712, 842};
    const TableObjects o = collect_table_objects_from_arena(p.page, g);
    ASSERT_EQ(o.chars.size(), 1u);
    EXPECT_EQ(o.chars[0].x0, 110.0);
    // The mediabox is 842 - 50 = 792 high. The flip uses that height and the origin is added
    // afterwards, so the top is 792 - 32 + 50 = 810; x moves in the same way, 10 + 100 = 110.
    EXPECT_EQ(o.chars[0].top, (792.0 - 32.0) + 50.0);
    EXPECT_EQ(o.chars[0].bottom, (792.0 - 20.0) + 50.0);
}

TEST(TableCollect, Cropping) {
    Page p;
    p.page.items.push_back(p.ch("in", 10, 700, 16, 712));      // top 80..92
    p.page.items.push_back(p.ch("out", 10, 10, 16, 22));       // top 770..782
    p.page.items.push_back(p.ch("half", 95, 700, 105, 712));   // crosses x = 100
    p.page.items.push_back(line(0, 792 - 50, 200, 792 - 50)); // on the crop box's top side
    p.page.items.push_back(line(100, 792 - 50, 200, 792));  // its box touches only the corner (100, 50)
    PageGeometry g;
    g.mediabox = {0, 0, 612, 792};
    g.page_bbox = {0, 50, 100, 300};
    g.initial_doctop = 5;
    TableObjects o = collect_table_objects_from_arena(p.page, g);
    // "out" lies below the crop's bottom at 300 and goes, while "half" is kept and cut to the part
    // from 95 to 100.
    ASSERT_EQ(o.chars.size(), 2u);
    EXPECT_EQ(p.arena.resolve(o.chars[0].text), "in");
    const CharObj& half = o.chars[1];
    EXPECT_EQ(half.x0, 95.0);
    EXPECT_EQ(half.x1, 100.0);
    EXPECT_EQ(half.width, 5.0);
    // The line along y = 50 has no height but shares a length with the crop box, so it stays, cut
    // from 200 to 100 wide. Touching at a corner is not enough for the other one.
    ASSERT_EQ(o.edges.size(), 1u);
    EXPECT_EQ(o.edges[0].bbox(), (BBox{0, 50, 100, 50}));
    EXPECT_EQ(o.edges[0].width, 100.0);
    EXPECT_EQ(o.edges[0].orientation, Orientation::Horizontal);
    // Within 1e-6 of the mediabox: nothing is clipped, even objects outside the page.
    g.page_bbox = {0, 1e-7, 612, 792 - 5e-7};
    p.page.items.push_back(p.ch("far", 1000, 1000, 1010, 1010));
    o = collect_table_objects_from_arena(p.page, g);
    // All four characters and both lines are back, even "far", which lies beyond the mediabox.
    EXPECT_EQ(o.chars.size(), 4u);
    EXPECT_EQ(o.edges.size(), 2u);
    // A NaN coordinate in the page box turns cropping on.
    EXPECT_FALSE(rects_equal({0, kNaN, 612, 792}, {0, 0, 612, 792}));
    // The tolerance is exclusive: a difference of exactly 1e-6 already makes the boxes differ,
    // 9e-7 does not.
    EXPECT_FALSE(rects_equal({0, 1e-6, 612, 792}, {0, 0, 612, 792}));
    EXPECT_TRUE(rects_equal({0, 9e-7, 612, 792}, {0, 0, 612, 792}));
}

TEST(TableCollect, ClippedCharKeepsDoctopConsistent) {
    Page p;
    p.page.items.push_back(p.ch("a", 10, 792 - 60, 16, 792 - 40));  // top 40..60, crop starts at 50
    PageGeometry g;
    g.mediabox = {0, 0, 612, 792};
    g.page_bbox = {0, 50, 612, 792};
    g.initial_doctop = 1000;
    const TableObjects o = collect_table_objects_from_arena(p.page, g);
    ASSERT_EQ(o.chars.size(), 1u);
    EXPECT_EQ(o.chars[0].top, 50.0);
    // Cutting 10 off the top moves doctop by the same amount, from 1040 to 1050, and halves the
    // height from 20 to 10.
    EXPECT_EQ(o.chars[0].doctop, 1050.0);
    EXPECT_EQ(o.chars[0].height, 10.0);
}

TEST(TableCollect, DeeplyNestedFigures) {
    Page p;
    arena::ArenaFigure fig;
    fig.items.push_back(p.ch("x", 1, 1, 2, 2));
    // Built from the inside out: each round wraps the figure so far in a new one, moving it so
    // that no deep copy is made.
    for (int i = 0; i < 100000; ++i) {
        arena::ArenaFigure outer;
        outer.items.push_back(arena::ArenaItem(std::move(fig)));
        fig = std::move(outer);
    }
    p.page.items.push_back(arena::ArenaItem(std::move(fig)));
    PageGeometry g;
    g.mediabox = {0, 0, 10, 10};
    g.page_bbox = {0, 0, 10, 10};
    // Collecting has to get through all levels without using stack for each of them.
    EXPECT_EQ(collect_table_objects_from_arena(p.page, g).chars.size(), 1u);
    // Dropping a 100000-deep figure recursively would itself overflow the stack: unwind it by hand.
    std::vector<arena::ArenaItem> unwind;
    unwind.push_back(std::move(p.page.items.back()));
    p.page.items.clear();
    while (!unwind.empty()) {
        // Moved out before the pop, because pushing the children may reallocate the vector and
        // would leave a reference into it dangling.
        arena::ArenaItem item = std::move(unwind.back());
        unwind.pop_back();
        if (auto* f = std::get_if<arena::ArenaFigure>(&item)) {
            // The children move to the heap-held list before their figure is destroyed, so each
            // destructor meets an already emptied figure and nesting depth no longer matters.
            for (auto& child : f->items) unwind.push_back(std::move(child));
            f->items.clear();
        }
    }
}

}  // namespace
