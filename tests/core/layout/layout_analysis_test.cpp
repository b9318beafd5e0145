// Lines, boxes and reading order of page layout analysis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/layout/boxes.h"
#include "core/layout/items.h"
#include "core/layout/layout_arena.h"
#include "core/layout/lines.h"
#include "core/layout/params.h"

using namespace kestune;
using namespace kestune::layout;

namespace {

// Every ordered comparison with NaN is false, so a box with this corner fails any test that needs
// "a < b" or "a <= b" to hold. The cases below use it to check that such boxes stay apart and are
// not lost.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The last builder argument follows the box height, so a glyph 10 high is built with 10 there.
// Corners come in the order x0, y0, x1, y1, with y growing upwards.
LTChar glyph(const std::string& t, double x0, double y0, double x1, double y1) {
    return LTChar::builder({x0, y0, x1, y1}, t, SharedStr("F"), y1 - y0).build();
}

// The lines built over `chars`, each as its element texts ("|" between lines). A text-only arena
// over the same boxes and texts must build the same lines.
std::string lines_text(const std::vector<LTChar>& chars, const LAParams& p = {}) {
    // Fills one arena in the chosen mode, groups its characters and returns two strings: the line
    // texts, and one letter per line saying whether the arena calls it empty. Both runs take the
    // characters in the same order, so any difference comes from the mode.
    const auto run = [&](bool text_only) {
        LayoutArena arena(text_only);
        for (const auto& c : chars) text_only ? arena.push_char(c.component, c.text) : arena.push_char(c);
        std::string out, empty;
        for (const LineId id : group_objects_arena(p, arena)) {
            if (!out.empty()) out += "|";
            if (arena.line_is_vertical(id)) out += "V:";
            // The empty flags stay out of the text, so the expected strings in the table need not
            // spell them. They are still compared between the two modes.
            empty += arena.line_is_empty(id) ? 'E' : '-';
            for (const ArenaElem e : arena.elements(id)) {
                // Spaces and line ends put in by the grouping are annos with a text store of their
                // own; the rest is looked up as characters. Reading both through ids works in a
                // text-only arena too.
                out += e.is_anno() ? std::string_view(arena.anno_at(e.id()).text) : arena.char_text(e.id());
            }
        }
        return std::pair(out, empty);
    };
    const auto full = run(false);
    // EXPECT rather than ASSERT, because this function returns a value and gtest's fatal
    // assertions need a void function.
    EXPECT_EQ(run(true), full);
    return full.first;
}

TEST(LayoutLines, Table) {
    LAParams vert;
    vert.detect_vertical = true;
    // A zero margin does not turn spaces off: with B at 6.01 after A ends at 6, the gap of 0.01
    // already exceeds it and a space is expected.
    LAParams wm0;
    wm0.word_margin = 0.0;
    struct Case {
        const char* name;
        std::vector<LTChar> chars;
        LAParams params;
        std::string want;
    };
    // The limits are strict. After A, 6 wide, a gap of 18 - 6 = 12 breaks the line and 11.9 does
    // not; a shared height of 5 out of 10 breaks it and 5.1 does not; a gap of 1 gives no space
    // and 1.5 gives one. In the step back case the gap before C is measured from B's right edge, 8
    // - 6 = 2, and not from A's at 16, hence the space.
    const Case cases[] = {
        {"touching", {glyph("A", 0, 0, 6, 10), glyph("B", 6, 0, 12, 10)}, {}, "AB\n"},
        {"overlap exactly half", {glyph("A", 0, 0, 6, 10), glyph("B", 6, 5, 12, 15)}, {}, "A\n|B\n"},
        {"overlap above half", {glyph("A", 0, 0, 6, 10), glyph("B", 6, 4.9, 12, 14.9)}, {}, "AB\n"},
        {"gap exactly char_margin", {glyph("A", 0, 0, 6, 10), glyph("B", 18, 0, 24, 10)}, {}, "A\n|B\n"},
        {"gap below char_margin", {glyph("A", 0, 0, 6, 10), glyph("B", 17.9, 0, 23.9, 10)}, {}, "A B\n"},
        {"space margin from added char", {glyph("A", 0, 0, 6, 10), glyph("B", 7.5, 0, 13.5, 10)}, {}, "A B\n"},
        {"gap equal to margin: no space", {glyph("A", 0, 0, 6, 10), glyph("B", 7, 0, 13, 10)}, {}, "AB\n"},
        {"overprint", {glyph("A", 0, 0, 6, 10), glyph("A", 0, 0, 6, 10)}, {}, "AA\n"},
        {"middle aligned with nothing",
         {glyph("a", 0, 0, 6, 10), glyph("b", 100, 100, 106, 110), glyph("c", 200, 0, 206, 10)}, {}, "a\n|b\n|c\n"},
        {"one char", {glyph("x", 0, 0, 6, 10)}, {}, "x\n"},
        {"column without detect_vertical",
         {glyph("a", 0, 30, 10, 40), glyph("b", 0, 18, 10, 28), glyph("c", 0, 6, 10, 16)}, {}, "a\n|b\n|c\n"},
        {"column with detect_vertical",
         {glyph("a", 0, 30, 10, 40), glyph("b", 0, 20, 10, 29.5), glyph("c", 0, 5, 10, 15)}, vert, "V:ab c\n"},
        {"step back resets tracker", {glyph("A", 10, 0, 16, 10), glyph("B", 0, 0, 6, 10), glyph("C", 8, 0, 14, 10)}, {},
         "AB C\n"},
        {"word_margin zero still spaces", {glyph("A", 0, 0, 6, 10), glyph("B", 6.01, 0, 12.01, 10)}, wm0, "A B\n"},
        {"breaks then restarts",
         {glyph("a", 0, 0, 6, 10), glyph("b", 6, 0, 12, 10), glyph("c", 0, 50, 6, 60), glyph("d", 6, 50, 12, 60)}, {},
         "ab\n|cd\n"},
        {"NaN box never aligns", {glyph("a", 0, 0, 6, 10), glyph("b", kNaN, 0, 12, 10)}, {}, "a\n|b\n"},
        {"blank line", {glyph(" ", 0, 0, 6, 10), glyph("\xc2\xa0", 6, 0, 12, 10)}, {}, " \xc2\xa0\n"},
    };
    // The case name is printed on failure, as the loop gives every case the same source position.
    for (const auto& c : cases) EXPECT_EQ(lines_text(c.chars, c.params), c.want) << c.name;
}

// Boxes over horizontal lines given as (x0, y0, x1, y1); each box as its line indices.
std::vector<std::vector<int>> boxes_of(const std::vector<Rect>& lines, const LAParams& p = {},
                                        const std::vector<bool>& vertical = {}) {
    // The lines are made without characters. Only their rectangle and orientation are set, which
    // is what the expected boxes are worked out from.
    LayoutArena arena;
    std::vector<LineId> ids;
    for (size_t i = 0; i < lines.size(); ++i) {
        // An empty `vertical` makes all lines horizontal; otherwise it needs one entry per line.
        const bool v = !vertical.empty() && vertical[i];
        const LineId id = arena.start_line(v, 0.1);
        arena.line(id).component = LTComponent::from_rect(lines[i]);
        ids.push_back(id);
    }
    std::vector<std::vector<int>> out;
    for (const BoxId b : group_textlines_arena(p, arena, ids)) {
        std::vector<int> members;
        // The arena is new and gets one line per rectangle in input order, so a line id can be
        // read as an index into `lines`. The expected values depend on this.
        for (const LineId l : arena.box_lines(b)) members.push_back(static_cast<int>(l));
        out.push_back(members);
    }
    return out;
}

TEST(LayoutBoxes, Table) {
    using V = std::vector<std::vector<int>>;
    // With a height of 10 this gives a distance of -5. No absolute difference is at most -5, so no
    // two lines align, even the overlapping ones at 18 and 20.
    LAParams negative;
    negative.line_margin = -0.5;
    struct Case {
        const char* name;
        std::vector<Rect> lines;
        LAParams params;
        V want;
        std::vector<bool> vertical = {};
    };
    // The expected values fit a reach of half the height of the searching line. At height 10 that
    // is 5: a gap of 4 joins, and a gap of 5 only touches. Heights 10 and 20 differ by 10, too
    // much for the low line but just within the tall line's 10, so the tall one makes the join and
    // stands first. Heights 10 and 21 differ by 11, over 10.5. An offset of 20 moves left edge,
    // right edge and centre alike, so none of them is within 5.
    const Case cases[] = {
        {"gap 4 joins", {{0, 20, 100, 30}, {0, 6, 100, 16}}, {}, V{{1, 0}}},
        {"gap 5 only touches", {{0, 20, 100, 30}, {0, 5, 100, 15}}, {}, V{{0}, {1}}},
        {"heights 10 and 21", {{0, 30, 100, 40}, {0, 7, 100, 28}}, {}, V{{0}, {1}}},
        {"heights 10 and 20", {{0, 30, 100, 40}, {0, 8, 100, 28}}, {}, V{{1, 0}}},
        {"misaligned by 20", {{0, 20, 100, 30}, {20, 8, 120, 18}}, {}, V{{0}, {1}}},
        {"transitive", {{0, 40, 100, 50}, {0, 28, 100, 38}, {0, 16, 100, 26}}, {}, V{{2, 1, 0}}},
        {"orientations never mix", {{0, 20, 100, 30}, {0, 8, 100, 18}}, {}, V{{0}, {1}}, {false, true}},
        {"negative margin", {{0, 20, 100, 30}, {0, 18, 100, 28}}, negative, V{{0}, {1}}},
        {"alone", {{0, 0, 10, 10}}, {}, V{{0}}},
        {"order by smallest line", {{0, 100, 50, 110}, {300, 500, 350, 510}, {0, 88, 50, 98}}, {}, V{{2, 0}, {1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(boxes_of(c.lines, c.params, c.vertical), c.want) << c.name;
    // No lines must give no boxes, not one empty box.
    EXPECT_TRUE(boxes_of({}).empty());
}

TEST(LayoutBoxes, OverlapScanMatchesStrictTest) {
    std::vector<Rect> boxes;
    // An odd count leaves a remainder for a scan that takes several boxes at a time, so the tail
    // is tested along with the full steps.
    for (int i = 0; i < 37; ++i) boxes.push_back({double(i), double(i % 5), double(i + 3), double(i % 5 + 2)});
    const RectSoA soa = RectSoA::from_bboxes(boxes);
    // Box 7 ends at x 10 and box 20 starts at x 20, so both only touch the query. Of boxes 8 to
    // 19, those starting at y 3 or 4 do not reach into it either, which leaves 10, 11, 12, 15, 16
    // and 17.
    const Rect q{10, 1, 20, 3};
    std::vector<uint32_t> got;
    soa.overlap_simd(q, got);
    std::vector<uint32_t> want;
    for (uint32_t j = 0; j < boxes.size(); ++j) {
        const Rect& b = boxes[j];
        if (b[0] < q[2] && b[1] < q[3] && b[3] > q[1] && b[2] > q[0]) want.push_back(j);
    }
    // The vectors are compared as they are, so the scan must also return indices in ascending
    // order and without repeats.
    EXPECT_EQ(got, want);
}

// Page analysis: the texts of the items in order ("B:" boxes, "L:" empty lines, "R" rectangles).
std::string page_items(LTPage& page) {
    std::string out;
    for (const auto& it : page.container.items) {
        if (!out.empty()) out += " ";
        if (const auto* b = std::get_if<TextBoxType>(&it)) {
            std::string t = std::visit([](const auto& x) { return x.get_text(); }, *b);
            // Line ends become slashes so that each page reads as one line in the tables: a box
            // with lines "one" and "two" is written "one/two/".
            for (auto& ch : t) if (ch == '\n') ch = '/';
            // The index is part of the text, so the comparisons also cover the numbering: counted
            // from 0 when boxes flow, -1 in the plain order.
            out += "B" + std::to_string(box_index(*b)) + ":" + t;
        } else if (const auto* l = std::get_if<TextLineType>(&it)) {
            // An empty line is told by its number of elements, as its text is only blanks. Two
            // space glyphs and the line end count as 3.
            out += "L:" + std::to_string(line_elements(*l).size());
        } else if (std::holds_alternative<LTRect>(it)) {
            out += "R";
        } else {
            // Any other kind, such as a character left over after analysis, shows up as a mismatch
            // instead of being dropped silently.
            out += "?";
        }
    }
    return out;
}

// A word of glyphs 6 wide and 10 high from (x, y).
void add_word(LTPage& page, const std::string& w, double x, double y) {
    // Each glyph ends where the next begins, so the gap is zero and grouping adds no spaces inside
    // a word. The word is cut byte by byte and must therefore be ASCII.
    for (size_t i = 0; i < w.size(); ++i) page.add(glyph(w.substr(i, 1), x + 6 * i, y, x + 6 * (i + 1), y + 10));
}

TEST(LayoutAnalysis, ReadingOrderTable) {
    LAParams simple;
    // Without a value the boxes are not grouped: they are sorted by position, keep index -1 and
    // the page gets no groups.
    simple.boxes_flow = std::nullopt;
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*fill)(LTPage&);
        LAParams params;
        std::string want;
    };
    // In the plain order, 500.0001 and 500.0004 fall on the same thousandth, so x decides and the
    // glyph at 10 precedes the one at 200. A difference of 0.002 survives the truncation, and the
    // higher box comes first although it lies further right. In the last case the lines at 88 and
    // 100 are 10 high, which leaves a gap of 2, so they share a box that reads from the top
    // whatever the drawing order.
    const Case cases[] = {
        {"no characters keeps drawing order",
         [](LTPage& p) { p.add(LTRect(1, {0, 0, 5, 5}, true, false, false, {}, {})); }, {}, "R"},
        {"simple: top to bottom, then left to right",
         [](LTPage& p) {
             add_word(p, "low", 10, 100);
             add_word(p, "top", 10, 700);
         },
         simple, "B-1:top/ B-1:low/"},
        {"simple: thousandths truncate (equal keys keep x order)",
         [](LTPage& p) {
             add_word(p, "r", 200, 500.0001);
             add_word(p, "l", 10, 500.0004);
         },
         simple, "B-1:l/ B-1:r/"},
        {"simple: 500.002 before 500.0",
         [](LTPage& p) {
             add_word(p, "a", 10, 500.0);
             add_word(p, "b", 300, 500.002);
         },
         simple, "B-1:b/ B-1:a/"},
        {"flow: left box before right box on one row",
         [](LTPage& p) {
             add_word(p, "right", 300, 700);
             add_word(p, "left", 0, 700);
         },
         {}, "B0:left/ B1:right/"},
        {"spaces only become empty lines after other items",
         [](LTPage& p) {
             add_word(p, "  ", 0, 0);
             p.add(LTRect(1, {0, 0, 5, 5}, true, false, false, {}, {}));
         },
         {}, "R L:3"},
        {"lines in a box from the top",
         [](LTPage& p) {
             add_word(p, "two", 0, 88);
             add_word(p, "one", 0, 100);
         },
         simple, "B-1:one/two/"},
    };
    for (const auto& c : cases) {
        // The analysis rewrites the page's items in place, so each case starts from a page of its
        // own.
        LTPage page(1, {0, 0, 612, 792}, 0.0);
        c.fill(page);
        page.analyze(c.params);
        EXPECT_EQ(page_items(page), c.want) << c.name;
    }
}

TEST(LayoutAnalysis, GroupsAndIndices) {
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    add_word(page, "c", 0, 100);
    add_word(page, "a", 0, 700);
    add_word(page, "b", 300, 700);
    page.analyze(LAParams{});
    ASSERT_TRUE(page.container.groups);
    // The merging of boxes ends in one root group that holds all three.
    ASSERT_EQ(page.container.groups->size(), 1u);
    EXPECT_EQ(page_items(page), "B0:a/ B1:b/ B2:c/");
    // The boxes in items equal those in the groups.
    const auto collected = page.container.groups->front().collect_textboxes();
    ASSERT_EQ(collected.size(), 3u);
    // Walking the tree gives the boxes in reading order, which is the order of the items, so both
    // are compared position by position.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(collected[i], std::get<TextBoxType>(page.container.items[i]));

    // A second analysis finds no characters and changes nothing.
    const std::string before = page_items(page);
    page.analyze(LAParams{});
    EXPECT_EQ(page_items(page), before);

    // Only spaces: no boxes, groups become an empty list.
    LTPage spaces(2, {0, 0, 612, 792}, 0.0);
    add_word(spaces, " ", 0, 0);
    spaces.analyze(LAParams{});
    // This separates an empty list from an absent one. A page with characters but no boxes has the
    // first, and the ASSERT guards the access below.
    ASSERT_TRUE(spaces.container.groups);
    EXPECT_TRUE(spaces.container.groups->empty());

    // No characters: groups stay absent.
    LTPage none(3, {0, 0, 612, 792}, 0.0);
    none.analyze(LAParams{});
    EXPECT_FALSE(none.container.groups);
}

TEST(LayoutAnalysis, VerticalBoxesFirstAndFiguresUntouched) {
    LAParams p;
    p.boxes_flow = std::nullopt;
    p.detect_vertical = true;
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    add_word(page, "h", 0, 700);
    // The two glyphs share their x range and touch at y 30, so with detect_vertical they form a
    // single vertical line.
    page.add(glyph("v", 500, 30, 510, 40));
    page.add(glyph("w", 500, 20, 510, 30));
    LTFigure fig("Fm0", {0, 0, 10, 10}, utils::kIdentityMatrix);
    fig.add(glyph("f", 0, 0, 6, 10));
    page.add(Box<LTFigure>(std::move(fig)));
    page.analyze(p);
    ASSERT_EQ(page.container.items.size(), 3u);
    // The horizontal word lies far higher, at y 700, yet the vertical box comes first: orientation
    // counts before position in the plain order. The figure follows the boxes.
    EXPECT_TRUE(box_is_vertical(std::get<TextBoxType>(page.container.items[0])));
    EXPECT_FALSE(box_is_vertical(std::get<TextBoxType>(page.container.items[1])));
    const auto& f = std::get<Box<LTFigure>>(page.container.items[2]);
    ASSERT_EQ(f->container.items.size(), 1u);
    // all_texts is off here, so the glyph inside the figure must still be a plain character.
    EXPECT_TRUE(std::holds_alternative<LTChar>(f->container.items[0]));
}

// A figure holding the glyphs of `word` at (x, y), and the figures given after them.
Box<LTFigure> figure_with(const std::string& word, double x, double y, std::vector<Box<LTFigure>> nested = {}) {
    LTFigure fig("Fm", {0, 0, 600, 800}, utils::kIdentityMatrix);
    for (size_t i = 0; i < word.size(); ++i) {
        // A slash adds no glyph but still uses up an index, so x moves back by the width counted
        // so far. In "form/text" the slash is at 4 and takes off 30; the "t" at 5 adds 30 again
        // and lands under the "f". The step of 12 leaves a gap of 2 below glyphs 10 high, close
        // enough for one box.
        if (word[i] == '/') {
            y -= 12;  // the next line
            x -= 6 * (i + 1);
            continue;
        }
        fig.add(glyph(word.substr(i, 1), x + 6 * i, y, x + 6 * (i + 1), y + 10));
    }
    // The nested figures are taken by value and moved in, after the glyphs, so the new figure owns
    // them.
    for (auto& n : nested) fig.add(std::move(n));
    return Box<LTFigure>(std::move(fig));
}

// The items of a figure as page_items writes them, with "F(...)" for figures inside it.
std::string figure_items(const LTLayoutContainer& c) {
    // A scratch page collects the items other than figures, so that page_items can write them. The
    // container passed in stays unchanged.
    LTPage view(1, {0, 0, 612, 792}, 0.0);
    std::string nested;
    for (const auto& it : c.items) {
        if (const auto* f = std::get_if<Box<LTFigure>>(&it)) {
            // Nested figures are gathered apart and always written last, each with a leading
            // space. A container with nothing but a figure therefore reads " F(...)".
            nested += " F(" + figure_items((*f)->container) + ")";
        } else if (const auto* ch = std::get_if<LTChar>(&it)) {
            view.add(*ch);  // loose characters: written as "C" below
        } else {
            view.container.items.push_back(it);
        }
    }
    std::string out;
    size_t loose = 0;
    // The loose characters are counted before they are erased, and erased before page_items runs,
    // which would write each one as "?".
    for (const auto& it : view.container.items) loose += std::holds_alternative<LTChar>(it);
    std::erase_if(view.container.items, [](const LTItem& it) { return std::holds_alternative<LTChar>(it); });
    out = page_items(view);
    if (loose) out += (out.empty() ? "" : " ") + std::string("C") + std::to_string(loose);
    return out + nested;
}

TEST(LayoutAnalysis, AllTextsAnalysesEveryFigureOnItsOwn) {
    LAParams simple;
    simple.boxes_flow = std::nullopt;
    for (const LAParams& base : {LAParams{}, simple}) {
        const bool flow = base.boxes_flow.has_value();
        LTPage page(1, {0, 0, 612, 792}, 0.0);
        add_word(page, "page", 0, 700);
        std::vector<Box<LTFigure>> inner;
        inner.push_back(figure_with("deep", 0, 300));
        page.add(figure_with("form/text", 0, 500, std::move(inner)));

        // By default the figures keep their characters as drawn.
        LTPage as_drawn = page;
        as_drawn.analyze(base);
        // C8 stands for the eight letters of "form/text", whose slash draws nothing, and C4 for
        // "deep".
        EXPECT_EQ(figure_items(as_drawn.container), std::string(flow ? "B0:page/" : "B-1:page/") + " F(C8 F(C4))");

        // With all_texts every figure, the nested one too, gets its own lines and boxes, and the
        // page's own boxes are the same as without it.
        LAParams all = base;
        all.all_texts = true;
        LTPage analysed = page;
        analysed.analyze(all);
        // Numbering starts again in every container, so the page, the figure and the nested figure
        // each have a box 0.
        const std::string idx = flow ? "0" : "-1";
        EXPECT_EQ(figure_items(analysed.container),
                  "B" + idx + ":page/ F(B" + idx + ":form/text/ F(B" + idx + ":deep/))");
        const auto& fig = std::get<Box<LTFigure>>(analysed.container.items[1]);
        EXPECT_EQ(fig->container.groups.has_value(), flow);
        // A figure's analysis equals that of a page holding the same items.
        LTPage alone(1, {0, 0, 612, 792}, 0.0);
        // Takes the figure's items from `page`, where they must still be as drawn after its copies
        // were analysed.
        for (const auto& it : std::get<Box<LTFigure>>(page.container.items.back())->container.items) alone.add(it);
        alone.analyze(all);
        ASSERT_EQ(alone.container.items.size(), fig->container.items.size());
        EXPECT_EQ(std::get<TextBoxType>(alone.container.items[0]), std::get<TextBoxType>(fig->container.items[0]));

        // A figure on a page without text of its own is analysed too.
        LTPage only_figure(2, {0, 0, 612, 792}, 0.0);
        only_figure.add(figure_with("in", 0, 100));
        only_figure.analyze(all);
        EXPECT_EQ(figure_items(only_figure.container), " F(B" + idx + ":in/)");
        // The page itself has no characters, so its groups stay absent even though the figure on
        // it was analysed.
        EXPECT_FALSE(only_figure.container.groups);
    }
}

TEST(LayoutAnalysis, NaNCoordinatesStillReturnEveryBox) {
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    for (int i = 0; i < 40; ++i) {
        // Every third glyph, 14 of the 40, has NaN for both its bottom and its top, since NaN + 10
        // is NaN as well.
        const double y = (i % 3 == 0) ? kNaN : 10.0 * i;
        page.add(glyph("x", 100.0 * (i % 4), y, 100.0 * (i % 4) + 6, y + 10));
    }
    LAParams simple;
    simple.boxes_flow = std::nullopt;
    for (const LAParams& p : {LAParams{}, simple}) {
        LTPage copy = page;
        copy.analyze(p);
        // Only the number of characters is checked, not their order. Characters may end in a box
        // or in an empty line, so both are searched; the element alternative 0 counts as a
        // character, and the annos are skipped.
        size_t chars = 0;
        for (const auto& it : copy.container.items) {
            if (const auto* b = std::get_if<TextBoxType>(&it)) {
                std::visit([&](const auto& box) {
                    for (const auto& l : box.lines)
                        for (const auto& e : l.elements) chars += e.index() == 0;
                }, *b);
            } else if (const auto* l = std::get_if<TextLineType>(&it)) {
                for (const auto& e : line_elements(*l)) chars += e.index() == 0;
            }
        }
        // Exactly 40 means that no glyph was lost and none was put into two lines.
        EXPECT_EQ(chars, 40u);
    }
}

}  // namespace

TEST(LayoutAnalysis, WithoutGroupsTheItemsAreTheSame) {
    LAParams simple;
    simple.boxes_flow = std::nullopt;
    for (const LAParams& p : {LAParams{}, simple}) {
        LTPage page(1, {0, 0, 612, 792}, 0.0);
        add_word(page, "c", 0, 100);
        add_word(page, "a b", 0, 700);
        add_word(page, "  ", 0, 400);
        add_word(page, "b", 300, 700);
        LTPage with = page;
        with.analyze(p);
        // The second argument asks for no groups, so they must be absent even when boxes_flow has
        // a value. The boxes must still get the indices and order of the full analysis.
        page.analyze(p, false);
        EXPECT_FALSE(page.container.groups);
        EXPECT_EQ(with.container.groups.has_value(), p.boxes_flow.has_value());
        ASSERT_EQ(page.container.items.size(), with.container.items.size());
        for (size_t i = 0; i < page.container.items.size(); ++i) {
            const auto& a = page.container.items[i];
            const auto& b = with.container.items[i];
            // Fatal, because the std::get calls below would throw if the two items were of
            // different kinds.
            ASSERT_EQ(a.index(), b.index()) << i;
            if (const auto* box = std::get_if<TextBoxType>(&a)) {
                EXPECT_EQ(*box, std::get<TextBoxType>(b)) << i;
            }
            if (const auto* line = std::get_if<TextLineType>(&a)) {
                EXPECT_EQ(*line, std::get<TextLineType>(b)) << i;
            }
        }
    }
}

// What an analysed page's item list holds on to, for as long as its caller keeps the page. The list
// the page was recorded into (sized for every item, its characters included, as the recording
// device sizes it) is mostly room on a page of text: the analysed items get a list of their own
// size. On a page of many figures it is mostly figures: they close up within it, and no second list
// as large is made. Either way the items come out as the boxes, the figures in their order, then
// the empty lines.
TEST(LayoutAnalysis, TheAnalysedItemListKeepsNoRoomAndNoSecondList) {
    LAParams simple;
    simple.boxes_flow = std::nullopt;
    struct Case {
        const char* name;
        int lines;    // lines of text, of 40 characters each
        int figures;  // empty figures after them
        bool closes_up;
    };
    // The first page records 50 * 40 + 3 + 2 = 2005 items and keeps 5: one box, three figures and
    // the empty line. The page with 5000 figures keeps 5002 of 5042. The last case keeps 1002 of
    // 2002, just over half, and still closes up in place.
    const Case cases[] = {
        {"a page of text", 50, 3, false},
        {"text only", 50, 0, false},
        {"many figures and a line of text", 1, 5000, true},
        {"as many figures as characters", 25, 1000, true},
    };
    for (const Case& c : cases) {
        for (const LAParams& p : {LAParams{}, simple}) {
            SCOPED_TRACE(std::string(c.name) + (p.boxes_flow ? ", boxes flow" : ", plain order"));
            LTPage page(1, {0, 0, 612, 792}, 0.0);
            // Room for exactly the items added below, the 2 being the glyphs of the blank word.
            // The list then never grows while it is filled.
            page.container.items.reserve(static_cast<size_t>(c.lines * 40 + c.figures + 2));
            for (int l = 0; l < c.lines; ++l) add_word(page, std::string(40, 'x'), 0, 780 - 12 * l);
            for (int f = 0; f < c.figures; ++f) {
                page.add(Box<LTFigure>(LTFigure("Fm" + std::to_string(f), {0, 0, 1, 1}, utils::kIdentityMatrix)));
            }
            add_word(page, "  ", 0, 100);  // an empty line
            // Kept only to compare addresses. The analysis may release this storage, so the
            // pointer must not be read through afterwards.
            const LTItem* recorded = page.container.items.data();
            page.analyze(p);
            const auto& items = page.container.items;
            EXPECT_EQ(items.data() == recorded, c.closes_up);
            if (!c.closes_up) {
                EXPECT_EQ(items.capacity(), items.size());
            }
            ASSERT_EQ(items.size(), static_cast<size_t>(1 + c.figures + 1));
            EXPECT_TRUE(std::holds_alternative<TextBoxType>(items.front()));
            for (int f = 0; f < c.figures; ++f) {
                const auto* fig = std::get_if<Box<LTFigure>>(&items[static_cast<size_t>(1 + f)]);
                ASSERT_TRUE(fig);
                // The numbered names show that the figures kept their drawing order when the items
                // between them were removed.
                EXPECT_EQ((*fig)->name, "Fm" + std::to_string(f));
            }
            EXPECT_TRUE(std::holds_alternative<TextLineType>(items.back()));
        }
    }
}

// The characters given apart in a text-only arena give the items of the whole analysis, in the same
// order with the same boxes and texts; lines then hold their text as one anno.
TEST(LayoutAnalysis, TextOnlyArenaGivesTheSameText) {
    LAParams vertical;
    vertical.detect_vertical = true;
    LAParams simple;
    simple.boxes_flow = std::nullopt;
    for (const LAParams& p : {LAParams{}, simple, vertical}) {
        LTPage page(1, {0, 0, 612, 792}, 0.0);
        add_word(page, "c", 0, 100);
        add_word(page, "a b", 0, 700);
        add_word(page, "  ", 0, 400);
        add_word(page, "b", 300, 700);
        // Three glyphs, one above the other with gaps of 2: separate lines by default, one
        // vertical line when detect_vertical is set, so the third parameter set really exercises
        // vertical text.
        for (int i = 0; i < 3; ++i) page.add(glyph(std::string(1, static_cast<char>('x' + i)), 500, 600 - 12.0 * i, 508, 610 - 12.0 * i));
        // An item that is not text goes to the page and not to the arena, and must come out at the
        // same place in both results.
        page.add(LTCurve(1.0, {{0, 0}, {10, 10}}, true, false, false, std::nullopt, std::nullopt));
        LTPage whole = page;
        whole.analyze(p, false);

        LayoutArena chars(true);
        LTPage apart(1, {0, 0, 612, 792}, 0.0);
        for (const LTItem& it : page.container.items) {
            if (const auto* c = std::get_if<LTChar>(&it)) {
                chars.push_char(c->component, c->text);
            } else {
                apart.add(it);
            }
        }
        // The arena is handed over by move and is not used again. The container itself holds no
        // characters, only the remaining items.
        apart.container.analyze_with_chars(p, false, std::move(chars));
        ASSERT_EQ(apart.container.items.size(), whole.container.items.size());
        for (size_t i = 0; i < whole.container.items.size(); ++i) {
            const LTItem& a = apart.container.items[i];
            const LTItem& b = whole.container.items[i];
            ASSERT_EQ(a.index(), b.index()) << i;
            if (const auto* box = std::get_if<TextBoxType>(&a)) {
                const TextBoxType& other = std::get<TextBoxType>(b);
                // The boxes cannot be compared as a whole, since one side has a single anno per
                // line and the other its glyphs and annos. Rectangle and text are compared
                // separately instead.
                EXPECT_EQ(box_component(*box), box_component(other)) << i;
                std::visit([&](const auto& x) {
                    for (const auto& l : x.lines) EXPECT_EQ(l.elements.size(), 1u) << i;
                    EXPECT_EQ(x.get_text(), std::visit([](const auto& y) { return y.get_text(); }, other)) << i;
                }, *box);
            }
            if (const auto* line = std::get_if<TextLineType>(&a)) {
                const TextLineType& other = std::get<TextLineType>(b);
                EXPECT_EQ(line_component(*line), line_component(other)) << i;
                EXPECT_EQ(std::visit([](const auto& x) { return x.get_text(); }, *line),
                          std::visit([](const auto& x) { return x.get_text(); }, other)) << i;
            }
        }
    }
}

namespace {

// Line grouping as first written (a scan of every line for each line, boxes copied as they
// merge), the reference for the grouping over the R-tree.
std::vector<std::vector<int>> reference_boxes(const std::vector<Rect>& lines, const LAParams& p,
                                              const std::vector<bool>& vertical) {
    const size_t n = lines.size();
    const RectSoA soa = RectSoA::from_bboxes(lines);
    // Two lines align when they have the same orientation, sizes across the line within d, and a
    // left edge, right edge or centre within d. For vertical lines the axes swap, so bottom and
    // top take the place of left and right.
    auto aligned = [&](size_t i, size_t j, double d) {
        if (vertical[i] != vertical[j]) return false;
        const Rect& a = lines[i];
        const Rect& b = lines[j];
        const bool v = vertical[i];
        const double lo_i = v ? a[1] : a[0], hi_i = v ? a[3] : a[2], lo_j = v ? b[1] : b[0], hi_j = v ? b[3] : b[2];
        const double size_i = v ? a[2] - a[0] : a[3] - a[1], size_j = v ? b[2] - b[0] : b[3] - b[1];
        // Written as a negated "<=" so that a NaN size is rejected; "> d" would let it pass. A
        // negative d rejects everything, the line itself included.
        if (!(std::fabs(size_j - size_i) <= d)) return false;
        return std::fabs(lo_j - lo_i) <= d || std::fabs(hi_j - hi_i) <= d ||
               std::fabs((lo_j + hi_j) * 0.5 - (lo_i + hi_i) * 0.5) <= d;
    };
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> box_of(n, kNone);
    // A box that was merged into a later one is reset and not removed, so the indices in box_of
    // stay valid.
    std::vector<std::optional<std::vector<uint32_t>>> contents;
    for (size_t i = 0; i < n; ++i) {
        const Rect& b = lines[i];
        // The reach comes from the searching line alone, so i may find j when j would not find i.
        // The query grows across the line only: up and down for a horizontal one.
        const double d = p.line_margin * (vertical[i] ? b[2] - b[0] : b[3] - b[1]);
        const Rect q = vertical[i] ? Rect{b[0] - d, b[1], b[2] + d, b[3]} : Rect{b[0], b[1] - d, b[2], b[3] + d};
        // The line enters its members first, so it gets a box even when its own scan misses it, as
        // the strict overlap test does for a line of no width.
        std::vector<uint32_t> cands, members{static_cast<uint32_t>(i)};
        soa.overlap_simd(q, cands);
        for (const uint32_t j : cands) {
            if (!aligned(i, j, d)) continue;
            members.push_back(j);
            // Takes over the whole box of a neighbour, then resets it, so that a second neighbour
            // from the same box does not add it again.
            if (box_of[j] != kNone && contents[box_of[j]]) {
                members.insert(members.end(), contents[box_of[j]]->begin(), contents[box_of[j]]->end());
                contents[box_of[j]].reset();
            }
        }
        std::vector<uint32_t> unique;
        // Only the first occurrence is kept, which fixes the order inside a box: the line itself,
        // then each neighbour followed by the box it brought along.
        for (const uint32_t m : members) {
            if (std::find(unique.begin(), unique.end(), m) == unique.end()) unique.push_back(m);
        }
        // The size of `contents` is the index the new box gets on the next line, so this must run
        // before the box is added and before `unique` is moved from.
        for (const uint32_t m : unique) box_of[m] = static_cast<uint32_t>(contents.size());
        contents.emplace_back(std::move(unique));
    }
    std::vector<std::vector<int>> out;
    std::vector<bool> done(contents.size(), false);
    // Going through the lines by index writes the boxes in order of their smallest line, and
    // `done` keeps a box from being written once per line.
    for (size_t k = 0; k < n; ++k) {
        const uint32_t b = box_of[k];
        if (done[b] || !contents[b]) continue;
        done[b] = true;
        out.emplace_back(contents[b]->begin(), contents[b]->end());
    }
    return out;
}

}  // namespace

TEST(LayoutBoxes, SameBoxesAsTheScanOfEveryLine) {
    // Seeded lines: text-like rows and columns, heavy overlaps, repeats, lines of no width or a
    // NaN corner, both orientations, and margins that make lines miss themselves.
    LAParams negative;
    negative.line_margin = -0.4;
    LAParams wide;
    // Lines here are 8 to 11 high, so this margin reaches 24 to 33 and merges across several rows.
    wide.line_margin = 3.0;
    const LAParams params[] = {LAParams{}, wide, negative};
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 rng(seed);
        const size_t n = 1 + rng() % 150;
        // Each mode gets 15 of the 60 seeds: 0 spaces rows by 12, 1 mixes orientations, 2 crowds
        // the lines onto an 8 by 8 grid of positions, and 3 brings in zero widths and NaN heights.
        const int mode = static_cast<int>(seed % 4);
        std::vector<Rect> lines;
        std::vector<bool> vertical;
        for (size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(rng() % (mode == 2 ? 8 : 60)) * 5;
            const double y = static_cast<double>(rng() % (mode == 2 ? 8 : 100)) * (mode == 0 ? 12 : 3);
            const double w = mode == 3 && rng() % 10 == 0 ? 0 : 20 + static_cast<double>(rng() % 80);
            double h = 8 + static_cast<double>(rng() % 4);
            if (mode == 3 && rng() % 17 == 0) h = kNaN;
            lines.push_back({x, y, x + w, y + h});
            vertical.push_back(mode == 1 && rng() % 3 == 0);
        }
        for (const LAParams& p : params) {
            // The order of the boxes and of the lines inside them must match too. The seed in the
            // message is enough to rebuild a failing input.
            EXPECT_EQ(boxes_of(lines, p, vertical), reference_boxes(lines, p, vertical)) << "seed " << seed;
        }
    }
}

TEST(LayoutBoxes, ALongChainOfLinesMakesOneBox) {
    // Forty thousand aligned lines, each within reach of the next: one box, bottom line first
    // (every line takes the box of the lines above it after itself), built without copying the
    // box at every line.
    std::vector<Rect> lines;
    // Each line is 10 high and starts 12 below the one before, so the gap of 2 links neighbours
    // only, and the single box comes from the chain.
    for (int i = 0; i < 40000; ++i) lines.push_back({0, -12.0 * i, 100, -12.0 * i + 10});
    const auto boxes = boxes_of(lines);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].size(), lines.size());
    EXPECT_EQ(boxes[0].front(), 39999);
    EXPECT_EQ(boxes[0][1], 39998);
    EXPECT_EQ(boxes[0].back(), 0);
}

TEST(LayoutAnalysis, PastTheGroupingBoundThePageTakesThePlainOrder) {
    // Thousands of isolated glyphs, as a hostile page draws them: their grouping would need more
    // heap entries than the bound, so the page is laid out as without boxes_flow.
    LTPage page(1, {0, 0, 612, 792}, 0.0);
    for (int i = 0; i < 2400; ++i) {
        // x repeats after 600 steps and y after 800, so a pair of both returns only after 2400,
        // and no two glyphs share a position.
        const double x = (i * 403) % 600, y = (i * 719) % 800 - 2.07;
        page.add(glyph("x", x, y, x + 5, y + 10));
    }
    LAParams plain;
    plain.boxes_flow = std::nullopt;
    LTPage grouped = page;
    grouped.analyze(LAParams{});
    page.analyze(plain);
    // boxes_flow was set for this page, so the absent groups show that the grouping was given up.
    EXPECT_FALSE(grouped.container.groups);
    // Guards the comparison below, which would mean little if the glyphs had merged into a few
    // boxes.
    EXPECT_GT(grouped.container.items.size(), 1000u);
    // page_items writes the box indices as well, so equality also requires the -1 of the plain
    // order on the page that asked for flow.
    const bool same = page_items(grouped) == page_items(page);  // too long to print
    EXPECT_TRUE(same);
}
