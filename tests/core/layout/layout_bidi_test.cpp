/*
 * Checks how text is put into output order on three levels: plain strings line by line, strings
 * with Arabic presentation forms, and the text that lines and boxes return. Expected strings list
 * code points as they come out, so Hebrew runs look reversed while Latin and digits keep their
 * order. The last test shows get_text giving the same reordering for horizontal and vertical
 * lines, with the newline annotation staying at the end.
 */
#include "core/layout/bidi.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestune::layout;

namespace {

TEST(LayoutBidi, ReorderTable) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    // In the digits row the paragraph runs right to left, so 12 comes out first but still reads
    // 12, while the two Hebrew letters swap.
    const Case cases[] = {
        {"empty", "", ""},
        {"two line ends", "\n\n", "\n\n"},
        {"latin", "abc", "abc"},
        {"hebrew", "\u05D0\u05D1\u05D2", "\u05D2\u05D1\u05D0"},
        {"latin paragraph with hebrew", "abc \u05D0\u05D1", "abc \u05D1\u05D0"},
        {"hebrew paragraph with digits", "\u05D0\u05D1 12", "12 \u05D1\u05D0"},
        {"each line its own direction", "\u05D0\u05D1\nab\n", "\u05D1\u05D0\nab\n"},
        {"digits and spaces", "12 34", "12 34"},
        {"no mirroring", "\u05D0(\u05D1)", ")\u05D1(\u05D0"},
        {"carriage return splits paragraphs", "ab\r\u05D0\u05D1", "ab\r\u05D1\u05D0"},
        {"arabic letters", "\u0645\u0631\u062D\u0628\u0627", "\u0627\u0628\u062D\u0631\u0645"},
    };
    for (const auto& c : cases) EXPECT_EQ(reorder_text_per_line(c.in), c.want) << c.name;
}

TEST(LayoutBidi, PresentationForms) {
    EXPECT_TRUE(contains_arabic_presentation_forms("\uFEFB"));
    EXPECT_TRUE(contains_arabic_presentation_forms("x\uFB50"));
    EXPECT_FALSE(contains_arabic_presentation_forms("\uFB01"));
    // U+FE6F lies one below U+FE70, where the second Arabic block starts, and U+FB01 is a Latin
    // ligature outside both blocks.
    EXPECT_FALSE(contains_arabic_presentation_forms("\uFE6F"));
    EXPECT_EQ(reorder_text_for_output("\uFEFB"), "\u0644\u0627");
    EXPECT_EQ(reorder_text_for_output("\uFB01"), "\uFB01");
    // With a presentation form present the whole text is NFKC-normalised.
    EXPECT_EQ(normalize_presentation_forms_for_output("\uFB01\uFEFB"), "fi\u0644\u0627");
    // Reordering comes first: the ligature moves as one character, then becomes its letters in
    // logical order.
    EXPECT_EQ(reorder_text_for_output("\u0628\uFEFB"), "\u0644\u0627\u0628");
}

TEST(LayoutBidi, LinesAndBoxes) {
    auto ch = [](const char* t, double x) {
        return TextLineElement(LTChar::builder({x, 0, x + 5, 10}, t, SharedStr("F"), 10).build());
    };
    LTTextLineHorizontal l1{{0, 0, 10, 10}, 0.1, 10, {ch("a", 0), ch("b", 5), LTAnno(" "), LTAnno("\n")}};
    EXPECT_EQ(l1.get_text(), "ab \n");
    LTTextLineHorizontal l2{{0, 0, 10, 10}, 0.1, 10, {ch("\u05D0", 0), ch("\u05D1", 5), LTAnno("\n")}};
    EXPECT_EQ(l2.get_text(), "\u05D1\u05D0\n");
    LTTextBoxHorizontal box;
    box.add(l1);
    box.add(l2);
    EXPECT_EQ(box.get_text(), "ab \n\u05D1\u05D0\n");
    LTTextLineVertical v{{0, 0, 10, 10}, 0.1, 0, {ch("\u05D0", 0), ch("\u05D1", 5), LTAnno("\n")}};
    EXPECT_EQ(v.get_text(), "\u05D1\u05D0\n");
}

}  // namespace
