// Words from characters made in code.
#include "core/layout/table/words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "support/table_chars.h"

using namespace kestune;
using namespace kestune::layout::table;
using kestune::testing::TableChars;

namespace {

std::vector<std::string> texts(const std::vector<WordObj>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

std::vector<std::string> words_of(const TableChars& t, const TextSettings& s = {}) {
    return texts(extract_words(t.chars, s, t.arena));
}

using Strings = std::vector<std::string>;

TEST(TableWords, Empty) {
    TableChars t;
    EXPECT_TRUE(extract_words(t.chars, {}, t.arena).empty());
}

TEST(TableWords, GapsAndTolerances) {
    struct Case {
        const char* name;
        double gap_bc;  // between b and c; a and b are 1 pt apart
        TextSettings settings;
        Strings want;
    };
    TextSettings ratio;
    ratio.x_tolerance = 100.0;
    ratio.x_tolerance_ratio = 0.5;  // size 10: tolerance 5
    TextSettings tight;
    tight.x_tolerance = 0.5;
    const Case cases[] = {
        {"close", 1.0, {}, {"abc"}},
        {"gap equal to the tolerance", 3.0, {}, {"abc"}},
        {"gap just above", 3.0001, {}, {"ab", "c"}},
        {"ratio replaces the tolerance", 5.0, ratio, {"abc"}},
        {"ratio beyond", 5.5, ratio, {"ab", "c"}},
        {"tight", 1.0, tight, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        TableChars t;
        t.add("a", 0, 100, 5, 110);
        t.add("b", 6, 100, 11, 110);
        t.add("c", 11 + c.gap_bc, 100, 16 + c.gap_bc, 110);
        EXPECT_EQ(words_of(t, c.settings), c.want) << c.name;
    }
}

TEST(TableWords, BlanksPunctuationLigatures) {
    struct Case {
        const char* name;
        std::vector<const char*> chars;
        TextSettings settings;
        Strings want;
    };
    TextSettings keep;
    keep.keep_blank_chars = true;
    TextSettings comma;
    comma.split_at_punctuation = ",";
    TextSettings no_lig;
    no_lig.expand_ligatures = false;
    const Case cases[] = {
        {"space ends a word", {"a", " ", "b"}, {}, {"a", "b"}},
        {"kept space joins", {"a", " ", "b"}, keep, {"a b"}},
        {"no-break space is blank", {"a", "\u00A0", "b"}, {}, {"a", "b"}},
        {"empty text dropped", {"a", "", "b"}, {}, {"a", "b"}},
        {"empty text kept alone", {"a", "", "b"}, keep, {"a", "", "b"}},
        {"split at punctuation", {"a", ",", "b"}, comma, {"a", ",", "b"}},
        {"no splitting by default", {"a", ",", "b"}, {}, {"a,b"}},
        {"ligature expanded", {"\uFB01", "x"}, {}, {"fix"}},
        {"ligature kept", {"\uFB01", "x"}, no_lig, {"\uFB01x"}},
        {"ffl", {"\uFB04"}, {}, {"ffl"}},
        {"ligature with more text never expanded", {"\uFB01a"}, {}, {"\uFB01a"}},
    };
    for (const Case& c : cases) {
        TableChars t;
        double x = 0;
        for (const char* s : c.chars) {
            t.add(s, x, 100, x + 5, 110);
            x += 6;
        }
        EXPECT_EQ(words_of(t, c.settings), c.want) << c.name;
    }
    EXPECT_EQ(expand_ligature("\uFB05", true), "st");
    EXPECT_EQ(expand_ligature("\uFB07", true), "\uFB07");
    EXPECT_TRUE(is_blank_text(""));
    EXPECT_TRUE(is_blank_text(" \t\u3000"));
    EXPECT_FALSE(is_blank_text(" x"));
    EXPECT_FALSE(is_blank_text("\xFF"));
}

TEST(TableWords, RecordFields) {
    TableChars t;
    t.add("a", 10, 100, 15, 110);
    t.add("b", 16, 98, 21, 111);
    const auto w = extract_words(t.chars, {}, t.arena);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].x0, 10.0);
    EXPECT_EQ(w[0].x1, 21.0);
    EXPECT_EQ(w[0].top, 98.0);
    EXPECT_EQ(w[0].bottom, 111.0);
    EXPECT_EQ(w[0].doctop, 1098.0);  // first char's doctop - its top + the word's top
    EXPECT_EQ(w[0].width, 11.0);
    EXPECT_EQ(w[0].height, 13.0);
    EXPECT_TRUE(w[0].upright);
    EXPECT_EQ(w[0].direction, TextDir::Ltr);
}

TEST(TableWords, LinesAndOrder) {
    // Characters given out of order: lines top to bottom, characters left to right.
    TableChars t;
    t.add("d", 0, 200, 5, 210);
    t.add("b", 6, 100, 11, 110);
    t.add("a", 0, 101, 5, 111);  // within y_tolerance of the line at 100
    t.add("e", 6, 200, 11, 210);
    EXPECT_EQ(words_of(t), (Strings{"ab", "de"}));
    // Text flow: one line in input order; a character left of the one before starts a new word.
    TextSettings flow;
    flow.use_text_flow = true;
    EXPECT_EQ(words_of(t, flow), (Strings{"d", "b", "a", "e"}));
}

TEST(TableWords, GroupOrderIsFixed) {
    // Rotated characters listed first still come after the upright ones.
    TableChars t;
    t.add("x", 300, 0, 310, 5, false);
    t.add("y", 300, 6, 310, 11, false);
    t.add("a", 0, 100, 5, 110);
    t.add("b", 6, 100, 11, 110);
    t.add("z", 300, 12, 310, 17, false);
    const auto w = extract_words(t.chars, {}, t.arena);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].text, "ab");
    EXPECT_TRUE(w[0].upright);
    // Rotated characters by default: lines by x0, characters top to bottom, direction Ttb.
    EXPECT_EQ(w[1].text, "xyz");
    EXPECT_FALSE(w[1].upright);
    EXPECT_EQ(w[1].direction, TextDir::Ttb);
    // vertical_ttb false: rotated characters read bottom to top.
    TextSettings btt;
    btt.vertical_ttb = false;
    const auto r = extract_words(t.chars, btt, t.arena);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].text, "zyx");
    EXPECT_EQ(r[1].direction, TextDir::Btt);
    // Explicit rotated directions.
    TextSettings rot;
    rot.char_dir_rotated = TextDir::Btt;
    rot.line_dir_rotated = TextDir::Rtl;
    EXPECT_EQ(extract_words(t.chars, rot, t.arena)[1].text, "zyx");
}

TEST(TableWords, RightToLeft) {
    // horizontal_ltr false: upright words read right to left, with the Rtl tests, no bidi pass.
    TableChars t;
    t.word("abcd", 0, 100);
    TextSettings rtl;
    rtl.horizontal_ltr = false;
    const auto w = extract_words(t.chars, rtl, t.arena);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].text, "dcba");
    EXPECT_EQ(w[0].direction, TextDir::Rtl);
    // Hebrew laid out left to right in visual order comes back in logical order.
    TableChars h;
    h.word("\u05D1\u05D0", 0, 100);  // visual: bet, alef
    EXPECT_EQ(words_of(h), (Strings{"\u05D0\u05D1"}));
    // With another line direction the text stays in the order read.
    TextSettings btt_lines;
    btt_lines.line_dir = TextDir::Btt;
    EXPECT_EQ(words_of(h, btt_lines), (Strings{"\u05D1\u05D0"}));
}

TEST(TableWords, NaNCoordinatesAreOrderedDeterministically) {
    // Characters with NaN coordinates sort after every number, wherever they are listed, and never
    // split a word by a comparison.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int shift = 0; shift < 3; ++shift) {
        TableChars t;
        std::vector<std::tuple<const char*, double, double>> cs{{"a", 0, 100}, {"n", nan, 100}, {"b", 6, 100}};
        std::rotate(cs.begin(), cs.begin() + shift, cs.end());
        for (const auto& [text, x, top] : cs) t.add(text, x, top, x + 5, top + 10);
        const auto w = words_of(t);
        ASSERT_EQ(w.size(), 1u) << shift;
        EXPECT_EQ(w[0], "abn") << shift;
    }
    TableChars v;
    v.add("a", 0, nan, 5, 10);
    v.add("b", 0, 100, 5, 110);
    EXPECT_EQ(words_of(v), (Strings{"b", "a"}));  // the NaN line last
}

TEST(TableWords, WordListKeepsCharacters) {
    TableChars t;
    t.word("ab", 0, 100);
    t.word("cd", 50, 100);
    WordBuilder b;
    WordList list;
    const std::vector<CharId> ids{3, 0, 1};  // a subset, out of order
    b.build(t.chars, ids, {}, t.arena, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.text_of(0), "ab");
    EXPECT_EQ(list.chars_of(0).size(), 2u);
    EXPECT_EQ(list.text_of(1), "d");
    EXPECT_EQ(list.chars_of(1)[0], 3u);
    // The builder is reused: a second call replaces the first's words.
    b.build_all(t.chars, {}, t.arena, list);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.text_of(1), "cd");
}

}  // namespace
