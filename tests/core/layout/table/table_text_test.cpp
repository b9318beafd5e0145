// Text of a set of characters, layout-mode text and table cell texts, from characters made in code.
#include "core/layout/table/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/layout/table/cells.h"
#include "support/table_chars.h"

using namespace kestune;
using namespace kestune::layout::table;
using kestune::testing::TableChars;

namespace {

std::string text_of(const TableChars& t, const TextSettings& s = {}) {
    return extract_text_from_char_ids(t.chars, t.all_ids(), s, t.arena);
}

std::string layout_of(const TableChars& t, const BBox& box, const TextSettings& s = {}) {
    return extract_text_from_char_ids_layout(t.chars, t.all_ids(), s, box, t.arena);
}

TEST(TableText, Plain) {
    TableChars none;
    EXPECT_EQ(text_of(none), "");
    TableChars blank;
    blank.add(" ", 0, 0, 5, 10);
    EXPECT_EQ(text_of(blank), "");
    EXPECT_EQ(extract_text_from_char_ids(blank.chars, {}, {}, blank.arena), "");

    // a at top 100, b at top 102 and 20 pt to the left: one line, 'b a'.
    TableChars t;
    t.add("a", 30, 100, 35, 110);
    t.add("b", 10, 102, 15, 112);
    EXPECT_EQ(text_of(t), "b a");
    // Lines joined by line ends; Btt lines still read top to bottom.
    TableChars lines;
    lines.word("top", 0, 10);
    lines.word("low", 0, 50);
    EXPECT_EQ(text_of(lines), "top\nlow");
    TextSettings btt;
    btt.line_dir = TextDir::Btt;
    EXPECT_EQ(text_of(lines, btt), "top\nlow");
    // Only the ids given count, in any order.
    EXPECT_EQ(extract_text_from_char_ids(lines.chars, std::vector<CharId>{5, 3}, {}, lines.arena), "l w");
}

TEST(TableText, RightToLeftCharacters) {
    // char_dir Rtl: words read right to left ('ba', 'dc'), ordered 'dc ba', rendered reversed.
    TableChars t;
    t.word("ab", 0, 100);
    t.word("cd", 50, 100);
    TextSettings rtl;
    rtl.char_dir = TextDir::Rtl;
    EXPECT_EQ(text_of(t, rtl), "ab cd");
}

TEST(TableText, RightToLeftRuns) {
    // Latin, Hebrew, Latin at increasing x0: the last Latin word first.
    TableChars t;
    double x = t.word("one", 0, 100);
    x = t.word("\u05D1\u05D0", x + 10, 100);  // visual order; the word text is logical
    t.word("two", x + 10, 100);
    EXPECT_EQ(text_of(t), "two \u05D0\u05D1 one");
    // Digits and punctuation only: never reordered.
    TableChars d;
    d.word("12", 0, 100);
    d.word("34", 30, 100);
    EXPECT_EQ(text_of(d), "12 34");

    using V = std::vector<std::string_view>;
    EXPECT_EQ(reorder_visual_words_for_rtl_line(V{"a", "\u05D0", "\u05D1", "1"}), (V{"1", "\u05D1", "\u05D0", "a"}));
    EXPECT_EQ(reorder_visual_words_for_rtl_line(V{"a", "b", "\u05D0"}), (V{"\u05D0", "a", "b"}));
    EXPECT_EQ(reorder_visual_words_for_rtl_line(V{"a", "1"}), (V{"a", "1"}));
    EXPECT_EQ(word_bidi_class("\u0627"), WordBidiClass::Rtl);
    EXPECT_EQ(word_bidi_class("x1"), WordBidiClass::Ltr);
    EXPECT_EQ(word_bidi_class("12,"), WordBidiClass::Neutral);
    EXPECT_TRUE(contains_rtl_script("a\U0001EE00"));
    EXPECT_FALSE(contains_rtl_script("abc\u0700"));
}

TEST(TableText, Textmap) {
    struct Case {
        const char* name;
        TextDir line_dir, char_dir;
        std::vector<std::string_view> lines;
        std::string want;
    };
    const Case cases[] = {
        {"rows", TextDir::Ttb, TextDir::Ltr, {"ab", "cd"}, "ab\ncd"},
        {"rows upward", TextDir::Btt, TextDir::Ltr, {"ab", "cd"}, "cd\nab"},
        {"rows reversed characters", TextDir::Ttb, TextDir::Rtl, {"ab", "\u00e9x"}, "ba\nx\u00e9"},
        {"columns", TextDir::Ltr, TextDir::Ttb, {"ab", "cde"}, "ac\nbd\n e"},
        {"columns filled before", TextDir::Ltr, TextDir::Btt, {"ab", "cde"}, " c\nad\nbe"},
        {"columns right to left", TextDir::Rtl, TextDir::Ttb, {"ab", "cde"}, "ca\ndb\ne "},
        {"columns by code points", TextDir::Ltr, TextDir::Ttb, {"ab", "\u4e00\u4e8c\u4e09"}, "a\u4e00\nb\u4e8c\n \u4e09"},
        {"no lines", TextDir::Ltr, TextDir::Ttb, {}, ""},
        {"empty columns", TextDir::Ltr, TextDir::Ttb, {"", ""}, ""},
    };
    for (const Case& c : cases) {
        TextSettings s;
        s.line_dir = c.line_dir;
        s.char_dir = c.char_dir;
        EXPECT_EQ(textmap_to_string(c.lines, s), c.want) << c.name;
    }
}

TEST(TableText, LayoutGrid) {
    const BBox box{100, 200, 172.5, 239};  // W = 10, H = 3
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::pair<double, double>>> words;  // text, (dx, dy)
        double char_width;
        BBox box;
        TextSettings settings;
        std::string want;
    };
    const std::string ten(10, ' ');
    const Case cases[] = {
        {"one word", {{"ab", {14.5, 0}}}, 7.25, box, {}, "  ab      \n" + ten},
        {"word on row 2", {{"ab", {14.5, 26}}}, 7.25, box, {}, ten + "\n" + ten + "\n  ab      "},
        {"two lines on one target row", {{"ab", {0, 0}}, {"cd", {0, 4}}}, 7.25, box, {}, "ab        \ncd        "},
        {"passed column: one space", {{"abc", {21.75, 0}}, {"x", {29, 0}}}, 1.0, box, {}, "   abc x  \n" + ten},
        {"narrow box: no width fill", {{"ab", {0, 0}}, {"cd", {0, 26}}}, 7.25, BBox{100, 200, 103, 239}, {}, "ab\n\ncd"},
        {"inverted box: no height fill", {{"ab", {0, 0}}}, 7.25, BBox{100, 239, 172.5, 200}, {}, "ab        "},
        {"ligature counts its letters", {{"\uFB03", {0, 0}}, {"x", {29, 0}}}, 7.25, box, {}, "ffi x     \n" + ten},
    };
    for (const Case& c : cases) {
        TableChars t;
        for (const auto& [text, d] : c.words) t.word(text, c.box.x0 + d.first, std::min(c.box.top, c.box.bottom) + d.second, c.char_width, 0.0, 10.0);
        EXPECT_EQ(layout_of(t, c.box, c.settings), c.want) << c.name;
    }
    TableChars blank;
    blank.add(" ", 100, 200, 105, 210);
    EXPECT_EQ(layout_of(blank, box), "");
    EXPECT_EQ(extract_text_from_char_ids_layout(blank.chars, {}, {}, box, blank.arena), "");
}

TEST(TableText, LayoutTextFlow) {
    // Words of one line interrupted by a word of another: three lines, each on its own row.
    TableChars t;
    t.word("a", 100, 200, 7.25, 0);
    t.word("b", 130, 213, 7.25, 0);
    t.word("c", 120, 200, 7.25, 0);
    TextSettings flow;
    flow.use_text_flow = true;
    const std::string out = layout_of(t, BBox{100, 200, 172.5, 239}, flow);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    EXPECT_EQ(out.substr(0, 11), "a         \n");
}

TEST(TableText, LayoutIsBounded) {
    // A huge box and words far apart: the grid and the filling stay within their limits and
    // every character still comes out.
    TableChars t;
    t.word("first", 0, 0);
    t.word("far", 1e9, 1e9);
    t.word("neg", -1e12, 5e8);
    const std::string out = layout_of(t, BBox{0, 0, 1e12, 1e12});
    EXPECT_LE(out.size(), kMaxLayoutPadding + 100);
    EXPECT_NE(out.find("first"), std::string::npos);
    EXPECT_NE(out.find("far"), std::string::npos);
    EXPECT_NE(out.find("neg"), std::string::npos);
    // Many lines in a tall box: after the filling budget the lines are separated by single breaks.
    TableChars many;
    for (int i = 0; i < 5000; ++i) many.word("w", 0, i * 13.0);
    const std::string tall = layout_of(many, BBox{0, 0, 14000, 5000 * 13.0});
    EXPECT_LE(tall.size(), kMaxLayoutPadding + 3 * 5000);
    EXPECT_EQ(std::count(tall.begin(), tall.end(), 'w'), 5000);
}

// A 2 x 2 grid of 50 x 20 cells at (0, 0).
Table grid2x2() { return Table{{{0, 0, 50, 20}, {0, 20, 50, 40}, {50, 0, 100, 20}, {50, 20, 100, 40}}}; }

using Rows = TableCells;
using Cell = std::optional<std::string>;

TEST(TableExtract, Cells) {
    TableChars t;
    t.word("tl", 5, 5);
    t.word("tr", 55, 5);
    t.word("bl", 5, 25);
    t.word("br", 55, 25);
    t.word("out", 200, 200);
    EXPECT_EQ(grid2x2().extract(t.chars, {}, t.arena), (Rows{{Cell("tl"), Cell("tr")}, {Cell("bl"), Cell("br")}}));
    // The merged grid: the second row's right slot is absent; an empty cell is "".
    Table merged{{{0, 0, 50, 20}, {0, 20, 50, 40}, {50, 0, 100, 40}}};
    TableChars m;
    m.word("x", 5, 5);
    EXPECT_EQ(merged.extract(m.chars, {}, m.arena), (Rows{{Cell("x"), Cell("")}, {Cell(""), std::nullopt}}));
    EXPECT_TRUE(Table{}.extract(m.chars, {}, m.arena).empty());
}

TEST(TableExtract, Membership) {
    // Midpoints on the shared borders go right and down (half-open cells).
    TableChars t;
    t.add("v", 48, 5, 52, 15);    // h_mid 50: the right column
    t.add("h", 10, 18, 14, 22);   // v_mid 20: the lower row
    t.add("e", 98, 25, 102, 35);  // h_mid 100: outside the table
    const Rows rows = grid2x2().extract(t.chars, {}, t.arena);
    EXPECT_EQ(rows, (Rows{{Cell(""), Cell("v")}, {Cell("h"), Cell("")}}));
    // Overlapping cells: a character inside both is in both texts.
    Table overlap{{{0, 0, 60, 20}, {40, 0, 100, 20}}};
    TableChars o;
    o.add("m", 48, 5, 52, 15);
    EXPECT_EQ(overlap.extract(o.chars, {}, o.arena), (Rows{{Cell("m"), Cell("m")}}));
    // A character with a NaN coordinate matches nothing and leaves the others alone.
    TableChars n;
    n.add("q", std::numeric_limits<double>::quiet_NaN(), 5, 10, 15);
    n.add("z", 5, std::numeric_limits<double>::quiet_NaN(), 10, 15);
    n.add("a", 5, 5, 10, 15);
    EXPECT_EQ(grid2x2().extract(n.chars, {}, n.arena), (Rows{{Cell("a"), Cell("")}, {Cell(""), Cell("")}}));
}

TEST(TableExtract, LayoutCells) {
    TableChars t;
    t.word("ab", 14.5, 0, 7.25, 0);
    TextSettings s;
    s.layout = true;
    Table one{{{0, 0, 72.5, 39}, {72.5, 0, 145, 39}}};
    EXPECT_EQ(one.extract(t.chars, s, t.arena), (Rows{{Cell("  ab      \n          "), Cell("")}}));
}

}  // namespace
