// The page arena: interning, the colour table, the bump memory across resets, and turning
// records into layout items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/arena/page_arena.h"

using namespace kestune;
using namespace kestune::arena;

// Checks that equal strings share a key and that no key is 0, not even that of the empty string.
TEST(PageArena, InternsStringsPerPage) {
    PageArena a;
    const Key k = a.intern("Helvetica");
    EXPECT_NE(k, 0u);
    EXPECT_EQ(a.intern("Helvetica"), k);
    EXPECT_NE(a.intern("Times"), k);
    EXPECT_NE(a.intern(""), 0u);
    EXPECT_EQ(a.resolve(k), "Helvetica");
    EXPECT_EQ(a.resolve(a.intern("")), "");
    a.reset();
    // The first page's key is gone: a new page starts its keys again.
    EXPECT_EQ(a.intern("Times"), k);
    EXPECT_EQ(a.resolve(k), "Times");
}

// All 5000 strings go in before any is checked, so a key or text disturbed by later insertions
// would show up.
TEST(PageArena, ManyStringsKeepTheirKeys) {
    PageArena a;
    std::vector<Key> keys;
    for (int i = 0; i < 5000; ++i) keys.push_back(a.intern("s" + std::to_string(i)));
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(a.intern("s" + std::to_string(i)), keys[i]);
        ASSERT_EQ(a.resolve(keys[i]), "s" + std::to_string(i));
    }
}

// Ids count up from 0 in order of first use. Comparing bits matters at both ends: 0.0 and -0.0 are
// equal as numbers yet get ids 0 and 1, while NaN, unequal even to itself, finds its id 4 again.
// The empty colour is a colour like the others, with id 2.
TEST(PageArena, ColoursByBitPatternInFirstUseOrder) {
    PageArena a;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> c;
        ColorId id;
    };
    for (const Case& c : std::vector<Case>{
             {{0.0}, 0},
             {{-0.0}, 1},
             {{0.0}, 0},
             {{}, 2},
             {{0.0, 0.0, 0.0}, 3},
             {{nan}, 4},
             {{nan}, 4},
             {{}, 2},
             {{-0.0}, 1},
             {{0.0, 0.0, 0.0, 1.0}, 5},
             {{0.0, 0.0, 0.0}, 3},  // a prefix of a recent colour is another colour
             {{0.0, 0.0, 0.0, 1.0}, 5},
         }) {
        EXPECT_EQ(a.intern_color(c.c), c.id);
    }
    // Twelve lookups, six distinct colours.
    EXPECT_EQ(a.color_count(), 6u);
    // An equality check would accept 0.0 here, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(a.color(1)[0]));
    EXPECT_TRUE(a.color(2).empty());
    EXPECT_EQ(a.color(5).size(), 4u);
    a.reset();
    EXPECT_EQ(a.color_count(), 0u);
    // This colour had id 1 before the reset; now it is the first one used and gets 0.
    EXPECT_EQ(a.intern_color(std::vector<double>{-0.0}), 0u);
    EXPECT_EQ(a.intern_color(std::vector<double>{0.0, 0.0, 0.0}), 1u);  // nothing remembered across a reset
    EXPECT_EQ(a.color_count(), 2u);
}

TEST(PageArena, BumpMemoryKeepsItsHighWaterBlock) {
    PageArena a;
    const size_t first = a.bump_resource().block_size();
    // Each request is as large as the whole first block, so a hundred of them cannot fit and the
    // rest must go to overflow memory.
    for (int i = 0; i < 100; ++i) EXPECT_NE(a.bump()->allocate(first, 8), nullptr);
    EXPECT_GT(a.bump_resource().overflow_bytes(), 0u);
    a.reset();
    const size_t grown = a.bump_resource().block_size();
    // The reset makes one block large enough for everything the last page asked for, which is why
    // the same load below leaves the overflow at zero.
    EXPECT_GT(grown, 100 * first);
    EXPECT_EQ(a.bump_resource().overflow_bytes(), 0u);
    // A page of the same size fits the kept block; the block does not shrink.
    for (int i = 0; i < 100; ++i) EXPECT_NE(a.bump()->allocate(first, 8), nullptr);
    EXPECT_EQ(a.bump_resource().overflow_bytes(), 0u);
    a.reset();
    EXPECT_EQ(a.bump_resource().block_size(), grown);
}

namespace {

// Builds a character 5 wide and 10 high at x. Its keys and colour ids belong to the arena passed
// in, so the record must be materialized with that same arena before it is reset. The stroking
// colour space is left unset, which the field test relies on.
ArenaChar char_record(PageArena& a, std::string_view text, double x) {
    ArenaChar c;
    c.bbox = {x, 0, x + 5, 10};
    c.text = a.intern(text);
    c.fontname = a.intern("Helvetica");
    c.size = 10;
    c.upright = true;
    c.adv = 5;
    c.mcid = 7;
    c.tag = a.intern("P");
    c.ncs_name = a.intern("DeviceGray");
    c.ncolor = a.intern_color(std::vector<double>{0.0});
    c.scolor = a.intern_color(std::vector<double>{1.0});
    return c;
}

}  // namespace

// Keys and colour ids must come out as the strings and numbers they stand for.
TEST(Materialize, CharacterKeepsEveryField) {
    PageArena a;
    const ArenaItem rec = char_record(a, "A", 3);
    layout::LTItem item = materialize_item(rec, a);
    const auto* c = std::get_if<layout::LTChar>(&item);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->text, "A");
    EXPECT_EQ(c->fontname, "Helvetica");
    // With x = 3 and a width of 5, the right edge is 8.
    EXPECT_EQ(c->bbox(), (Rect{3, 0, 8, 10}));
    EXPECT_EQ(c->mcid, 7);
    EXPECT_EQ(*c->tag, "P");
    EXPECT_EQ(*c->ncs, "DeviceGray");
    // char_record names a non-stroking colour space only, so the stroking one must be absent, not
    // an empty string.
    EXPECT_FALSE(c->scs);
    EXPECT_EQ(*c->non_stroking_color, (layout::SharedFloats{0.0}));
    EXPECT_EQ(*c->stroking_color, (layout::SharedFloats{1.0}));
}

TEST(Materialize, FigureHoldsItsChildrenInOrder) {
    PageArena a;
    ArenaFigure fig;
    fig.name = a.intern("Fm1");
    fig.bbox = {0, 0, 10, 20};  // x, y, width, height
    fig.matrix = {2, 0, 0, 2, 100, 100};
    fig.items = std::pmr::vector<ArenaItem>(a.bump());
    fig.items.push_back(char_record(a, "A", 0));
    fig.items.push_back(char_record(a, "B", 5));
    layout::LTItem item = materialize_item(ArenaItem(std::move(fig)), a);
    auto* f = std::get_if<Box<layout::LTFigure>>(&item);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)->name, "Fm1");
    // The matrix doubles and then shifts by 100: corner (0, 0) goes to (100, 100) and corner (10,
    // 20) to (120, 140).
    EXPECT_EQ((*f)->container.component.bbox(), (Rect{100, 100, 120, 140}));
    ASSERT_EQ((*f)->container.items.size(), 2u);
    EXPECT_EQ(std::get<layout::LTChar>((*f)->container.items[0]).text, "A");
    EXPECT_EQ(std::get<layout::LTChar>((*f)->container.items[1]).text, "B");
}

// Wraps a leaf figure in 300 others, then walks back down to show that no level is lost.
TEST(Materialize, NestedFiguresWithoutRecursion) {
    PageArena a;
    constexpr int kDepth = 300;
    ArenaFigure inner;
    inner.name = a.intern("leaf");
    inner.bbox = {0, 0, 1, 1};
    inner.items = std::pmr::vector<ArenaItem>(a.bump());
    inner.items.push_back(char_record(a, "Z", 0));
    for (int i = 0; i < kDepth; ++i) {
        ArenaFigure outer;
        outer.name = a.intern("f");
        outer.bbox = {0, 0, 1, 1};
        outer.items = std::pmr::vector<ArenaItem>(a.bump());
        // The figure built so far becomes the single child of a new one, which then takes its
        // place; the nesting grows from the inside out.
        outer.items.push_back(std::move(inner));
        inner = std::move(outer);
    }
    layout::LTItem item = materialize_item(ArenaItem(std::move(inner)), a);
    const layout::LTFigure* f = std::get<Box<layout::LTFigure>>(item).get();
    int depth = 0;
    // Follows the first child until it is no longer a figure. Starting at the outermost of 301
    // figures, that takes 300 steps and ends at the leaf, whose child is the character.
    while (const auto* next = std::get_if<Box<layout::LTFigure>>(&f->container.items.at(0))) {
        f = next->get();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    EXPECT_EQ(f->name, "leaf");
    EXPECT_EQ(std::get<layout::LTChar>(f->container.items[0]).text, "Z");
}

// The line leaves its optional parts unset and the rectangle fills them in, so both outcomes are
// covered.
TEST(Materialize, PathsKeepOrOmitTheirPathAndDash) {
    PageArena a;
    ArenaLine line;
    line.style.linewidth = 2;
    line.style.stroke = true;
    line.style.stroking_color = a.intern_color(std::vector<double>{0.5});
    // An interned empty colour is not the same as no colour: it must arrive as a present but empty
    // list.
    line.style.non_stroking_color = a.intern_color(std::vector<double>{});
    line.p0 = {1, 2};
    line.p1 = {3, 2};
    layout::LTItem plain = materialize_item(line, a);
    const auto& l = std::get<layout::LTLine>(plain);
    EXPECT_FALSE(l.curve.original_path);
    EXPECT_FALSE(l.curve.dashing_style);
    EXPECT_EQ(l.curve.pts, (std::vector<Point>{{1, 2}, {3, 2}}));
    EXPECT_EQ(*l.curve.stroking_color, (layout::SharedFloats{0.5}));
    EXPECT_TRUE(l.curve.non_stroking_color && l.curve.non_stroking_color->empty());

    ArenaRect rect;
    rect.bbox = {50, 40, 10, 20};  // reversed corners stay as given in the points
    rect.style.original_path.emplace(a.bump());
    // The number after the operator tells how many points belong to it: one for 'm', none for 'h'.
    // The expected path below has just those points.
    rect.style.original_path->push_back(ArenaPathOp{'m', 1, {{{50, 40}}}});
    rect.style.original_path->push_back(ArenaPathOp{'h', 0, {}});
    rect.style.dashing_style.emplace(ArenaDash{std::pmr::vector<double>({3.0, 1.0}, a.bump()), 0.5});
    rect.style.mcid = 2;
    rect.style.tag = a.intern("Artifact");
    layout::LTItem r = materialize_item(rect, a);
    const auto& lr = std::get<layout::LTRect>(r);
    // The box is put in order, so corners (50, 40) and (10, 20) give 10, 20, 50, 40.
    EXPECT_EQ(lr.curve.component.bbox(), (Rect{10, 20, 50, 40}));
    ASSERT_TRUE(lr.curve.original_path);
    EXPECT_EQ(*lr.curve.original_path, (std::vector<layout::PathOp>{{'m', {{50, 40}}}, {'h', {}}}));
    EXPECT_EQ(*lr.curve.dashing_style, (layout::DashingStyle{{3.0, 1.0}, 0.5}));
    EXPECT_EQ(lr.curve.mcid, 2);
    EXPECT_EQ(*lr.curve.tag, "Artifact");
}
