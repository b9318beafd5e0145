/*
 * Checks the layout parameters and the basic items built on them: components, curves, figures,
 * characters, lines, boxes and groups. The cases concentrate on how bounds are derived from
 * points, matrices or added lines, and on values such as NaN, empty input and reversed corners.
 * Shared strings and colours are checked for identity as well as equality. The last test copies,
 * walks and destroys a very deep group tree, which must work without using stack for each level.
 */
#include "core/layout/items.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/layout/params.h"

using namespace kestune;
using namespace kestune::layout;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(LayoutParams, DefaultsAndBoxesFlowCheck) {
    const LAParams d;
    EXPECT_EQ(d.line_overlap, 0.5);
    EXPECT_EQ(d.char_margin, 2.0);
    EXPECT_EQ(d.line_margin, 0.5);
    EXPECT_EQ(d.word_margin, 0.1);
    ASSERT_TRUE(d.boxes_flow.has_value());
    EXPECT_EQ(*d.boxes_flow, 0.5);
    EXPECT_FALSE(d.detect_vertical);
    EXPECT_FALSE(d.all_texts);

    struct Case {
        std::optional<double> flow;
        bool ok;
    };
    // Both limits are inclusive and a missing value is valid. NaN compares false with either
    // limit, so it is refused only by a check that asks whether the value is inside the range.
    const Case cases[] = {{-1.0, true},       {1.0, true},        {0.0, true},   {std::nullopt, true},
                          {1.0000001, false}, {-1.0000001, false}, {kNaN, false}, {INFINITY, false}};
    for (const auto& c : cases) {
        auto p = LAParams::make(0.5, 2.0, 0.5, 0.1, c.flow, false, false);
        EXPECT_EQ(p.has_value(), c.ok) << (c.flow ? *c.flow : -99);
        if (!p) {
            EXPECT_EQ(p.error().kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(p.error().text(), "boxes_flow should be None, or a number between -1 and +1");
        }
    }
    // Margins are stored as given, whatever they are.
    auto p = LAParams::make(kNaN, -1.0, INFINITY, 0.0, std::nullopt, true, true);
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::isnan(p->line_overlap));
    EXPECT_EQ(p->char_margin, -1.0);
    EXPECT_EQ(p->word_margin, 0.0);
    EXPECT_FALSE(p->boxes_flow);
}

TEST(LayoutItems, ComponentRelations) {
    // The x ranges 0 to 10 and 12 to 20 leave a gap of 2, while the y ranges 0 to 10 and 5 to 15
    // share 5 to 10, so the vertical distance is 0.
    const LTComponent a{0, 0, 10, 10}, b{12, 5, 20, 15};
    EXPECT_FALSE(a.is_hoverlap(b));
    EXPECT_TRUE(a.is_voverlap(b));
    EXPECT_EQ(a.hdistance(b), 2.0);
    EXPECT_EQ(a.vdistance(b), 0.0);
    EXPECT_EQ(a.voverlap(b), 5.0);  // min(|0 - 15|, |10 - 5|)
    EXPECT_EQ(a.width(), 10.0);
    EXPECT_FALSE(a.is_empty());
    EXPECT_TRUE((LTComponent{0, 0, 0, 5}).is_empty());
    // A NaN width is not less than or equal to zero, so such a box does not count as empty.
    EXPECT_FALSE((LTComponent{0, 0, kNaN, 5}).is_empty());
    EXPECT_TRUE(LTComponent::empty_box().is_empty());
}

TEST(LayoutItems, Curves) {
    // The corners are given in reverse order. The points keep that order, while the component is
    // sorted into minimum and maximum.
    LTRect r(1.0, {10, 20, 0, 5}, true, false, false, std::nullopt, std::nullopt);
    const std::vector<Point> want{{10, 20}, {0, 20}, {0, 5}, {10, 5}};
    EXPECT_EQ(r.curve.pts, want);
    EXPECT_EQ(r.curve.component, (LTComponent{0, 5, 10, 20}));

    LTCurve none(1.0, {}, false, true, false, std::nullopt, std::nullopt);
    // Without points the bounds keep their start values, minimum at the largest double and maximum
    // at its negative, which leaves an inverted box that counts as empty.
    EXPECT_EQ(none.component, (LTComponent{kMax, kMax, -kMax, -kMax}));
    EXPECT_TRUE(none.component.is_empty());
    EXPECT_EQ(none.get_pts(), "");

    LTCurve nan_pt(1.0, {{1, 2}, {kNaN, 7}, {3, kNaN}}, false, true, false, std::nullopt, std::nullopt);
    // NaN is skipped per coordinate, not per point: the 7 beside a NaN x still sets the upper y,
    // and the 3 beside a NaN y the upper x.
    EXPECT_EQ(nan_pt.component, (LTComponent{1, 2, 3, 7}));

    LTCurve two(1.0, {{1, 2}, {3.14159, 4}}, false, true, false, std::nullopt, std::nullopt);
    EXPECT_EQ(two.get_pts(), "1.000,2.000,3.142,4.000");

    LTLine l = LTLine::new_with_dashing(2.0, {5, 1}, {1, 3}, true, false, false, SharedFloats{0.0}, SharedFloats{1.0},
                                        std::vector<PathOp>{{'m', {{5, 1}}}, {'l', {{1, 3}}}},
                                        DashingStyle{{3.0, 1.0}, 0.5});
    EXPECT_EQ(l.curve.component, (LTComponent{1, 1, 5, 3}));
    ASSERT_TRUE(l.curve.dashing_style);
    EXPECT_EQ(l.curve.dashing_style->second, 0.5);
    l.set_marked_content(7, SharedStr("P"));
    EXPECT_EQ(*l.curve.mcid, 7);
    EXPECT_EQ(*l.curve.tag, "P");
}

TEST(LayoutItems, FigureBoxFromCornersAndMatrix) {
    LTFigure f("Fm0", {0, 0, 100, 50}, {2, 0, 0, 2, 10, 10});
    // The box is x, y, width and height. Corner (0, 0) maps to (10, 10) and corner (100, 50) to (2
    // * 100 + 10, 2 * 50 + 10) = (210, 110).
    EXPECT_EQ(f.container.component, (LTComponent{10, 10, 210, 110}));
    LTFigure g("Fm1", {5, 5, 100, 50}, utils::kIdentityMatrix);
    EXPECT_EQ(g.container.component, (LTComponent{5, 5, 105, 55}));
    EXPECT_TRUE(g.container.items.empty());
    EXPECT_FALSE(g.container.groups);
}

TEST(LayoutItems, CharsShareStringsAndColours) {
    const SharedStr font("ABCDEF+VeryLongFontNameForSharing");
    LTChar c = LTChar::builder({0, 0, 5, 10}, "A", font, 10).upright(false).tag(SharedStr("Span")).build();
    EXPECT_FALSE(c.upright);
    EXPECT_EQ(c.adv, 0.0);
    EXPECT_EQ(c.matrix, utils::kIdentityMatrix);
    EXPECT_EQ(c.fontname.view().data(), font.view().data());  // shared, not copied
    LTChar d = LTChar::with_colors_matrix({0, 0, 5, 10}, "B", font, 10, true, 5.5, {1, 0, 0, 1, 3, 4}, 3, std::nullopt,
                                          SharedFloats{0.0}, SharedFloats{-0.0});
    EXPECT_FALSE(d.ncs);
    d.set_ncs(SharedStr("DeviceGray"));
    EXPECT_EQ(*d.ncs, "DeviceGray");
    // 0.0 and -0.0 are equal as numbers but differ in the sign bit, so the two colours count as
    // different.
    EXPECT_FALSE(*d.non_stroking_color == *d.stroking_color);  // compared by bit pattern
    LTChar copy = d;
    EXPECT_EQ(copy, d);
    EXPECT_EQ(copy.non_stroking_color->values().data(), d.non_stroking_color->values().data());
    EXPECT_EQ(SharedFloats{}, SharedFloats(std::span<const double>()));
}

TEST(LayoutItems, EmptyLinesAndBoxAdd) {
    auto ch = [](double x0, const char* t) {
        return TextLineElement(LTChar::builder({x0, 0, x0 + 5, 10}, t, SharedStr("F"), 10).build());
    };
    // The ideographic space counts as blank just like the ordinary one, and the newline annotation
    // does not make the line non-empty.
    LTTextLineHorizontal blank{{0, 0, 10, 10}, 0.1, 10, {ch(0, " "), ch(5, "\u3000"), LTAnno("\n")}};
    EXPECT_TRUE(blank.is_empty());
    LTTextLineHorizontal text{{0, 0, 10, 10}, 0.1, 10, {ch(0, " "), ch(5, "x"), LTAnno("\n")}};
    EXPECT_FALSE(text.is_empty());
    LTTextLineHorizontal narrow{{3, 0, 3, 10}, 0.1, 3, {ch(3, "x"), LTAnno("\n")}};
    EXPECT_TRUE(narrow.is_empty());
    // Having no characters in its text is different from holding only blanks, so this line is
    // kept. The zero-width line above is empty although it has a letter.
    LTTextLineHorizontal no_text{{0, 0, 10, 10}, 0.1, 10, {ch(0, ""), LTAnno("")}};
    EXPECT_FALSE(no_text.is_empty());

    LTTextBoxHorizontal box;
    box.add(text);
    box.add(LTTextLineHorizontal{{kNaN, -5, 4, 2}, 0.1, 4, {}});
    // The NaN left edge is ignored and x0 stays 0; the lower edge drops to -5, and the smaller
    // right and top edges change nothing.
    EXPECT_EQ(box.component, (LTComponent{0, -5, 10, 10}));
    EXPECT_EQ(box.lines.size(), 2u);
    EXPECT_EQ(box.index, -1);
}

// Deep trees are copied and destroyed without recursion on their depth.
TEST(LayoutItems, DeepGroupTreeCopyAndDestroy) {
    LTTextBoxHorizontal leaf;
    leaf.component = {0, 0, 1, 1};
    LTTextGroup g({TextGroupElement(TextBoxType(leaf))}, false);
    for (int i = 0; i < 200000; ++i) {
        std::vector<TextGroupElement> els;
        // Moving the old tree into the new group adds a level without copying, so building stays
        // linear. One stack frame per level would be far too many at this depth.
        els.emplace_back(std::move(g));
        els.emplace_back(TextBoxType(leaf));
        g = LTTextGroup(std::move(els), i % 2 == 0);
    }
    LTTextGroup copy = g;
    // One leaf from the start plus one per round gives 200001.
    EXPECT_EQ(copy.collect_textboxes().size(), 200001u);
    IndexAssigner a;
    a.run(copy);
    EXPECT_EQ(a.index, 200001);
    copy.analyze(LAParams{});
    copy = g;  // replaces a deep tree
    EXPECT_EQ(copy.elements.size(), 2u);
}

}  // namespace
