/*
 * Checks how colours, the predefined colour space table and the graphics and text state records
 * are built, defaulted and copied. The copy cases share one pattern: copy a value, change the
 * copy, then read the source to show that nothing leaked back. The font handle of a text state is
 * the exception, since a copy is expected to hold the same object and keep it alive. Colour spaces
 * are looked up by exact name, and the threaded case compares the returned pointers and not just
 * their contents.
 */
#include "core/model/color.h"
#include "core/model/state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace kestune;

namespace {

// A stand-in font handle: the font class is only declared here, so the pointer is an alias of an
// owner whose lifetime the tests can observe; it is never dereferenced.
std::shared_ptr<const font::PDFCIDFont> fake_font(const std::shared_ptr<int>& owner) {
    // The aliasing constructor shares the owner's reference count but stores a pointer of another
    // type. Destroying the last handle therefore destroys the int, and the font class can stay
    // incomplete.
    return std::shared_ptr<const font::PDFCIDFont>(owner, reinterpret_cast<const font::PDFCIDFont*>(owner.get()));
}

}  // namespace

TEST(Color, KindsAndComponents) {
    struct Case {
        Color c;
        Color::Kind kind;
        std::vector<double> vec;
    };
    // Components are those of the innermost plain colour: the outer pattern wraps an inner pattern
    // that wraps an RGB colour, so its vector is still {0.1, 0.2, 0.3}. A coloured pattern carries
    // no components, so it yields an empty vector, and so does an uncoloured pattern built on one.
    const Case cases[] = {
        {Color(), Color::Kind::Gray, {0.0}},
        {Color::gray(0.5), Color::Kind::Gray, {0.5}},
        {Color::rgb(0.1, 0.2, 0.3), Color::Kind::Rgb, {0.1, 0.2, 0.3}},
        {Color::cmyk(1, 0, 0.5, 0.25), Color::Kind::Cmyk, {1, 0, 0.5, 0.25}},
        {Color::pattern_colored("P0"), Color::Kind::PatternColored, {}},
        {Color::pattern_uncolored(Color::pattern_uncolored(Color::rgb(0.1, 0.2, 0.3), "inner"), "outer"),
         Color::Kind::PatternUncolored,
         {0.1, 0.2, 0.3}},
        {Color::pattern_uncolored(Color::pattern_colored("P1"), "P2"), Color::Kind::PatternUncolored, {}},
        {Color::pattern_uncolored(Color::gray(1), "P3"), Color::Kind::PatternUncolored, {1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.c.kind(), c.kind);
        EXPECT_EQ(c.c.to_vec(), c.vec);
    }
    EXPECT_EQ(static_cast<int>(Color::Kind::PatternUncolored), 4);  // kinds in their fixed order
}

TEST(Color, UncolouredPatternCopiesItsBaseDeeply) {
    Color a = Color::pattern_uncolored(Color::rgb(1, 0, 0), "P");
    Color b = a;
    // This reference goes through the base handle, so the assignment below overwrites the nested
    // colour in place. Had the copy shared that handle, the colour in a would have turned to CMYK
    // too.
    auto& base = *std::get<Color::PatternUncolored>(b.variant()).base;
    base = Color::cmyk(0, 0, 0, 1);
    EXPECT_EQ(a.to_vec(), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(b.to_vec(), (std::vector<double>{0, 0, 0, 1}));
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == Color::pattern_uncolored(Color::rgb(1, 0, 0), "P"));
    // Equality takes in the pattern name as well as the base colour.
    EXPECT_FALSE(a == Color::pattern_uncolored(Color::rgb(1, 0, 0), "Q"));
}

TEST(PredefinedColorspace, ExactlyTheNineEntries) {
    struct Case {
        const char* name;
        size_t n;
    };
    const Case cases[] = {{"DeviceGray", 1}, {"CalRGB", 3},     {"CalGray", 1}, {"Lab", 3},    {"DeviceRGB", 3},
                          {"DeviceCMYK", 4}, {"Separation", 1}, {"Indexed", 1}, {"Pattern", 1}};
    for (const auto& c : cases) {
        const PDFColorSpace* cs = predefined_colorspace(c.name);
        ASSERT_NE(cs, nullptr) << c.name;
        EXPECT_EQ(cs->name, c.name);
        EXPECT_EQ(cs->ncomponents, c.n);
    }
    // Nine distinct names were found above, so a size of nine rules out extra entries.
    EXPECT_EQ(predefined_colorspaces().size(), 9u);
    // Lookup is exact and case-sensitive, and the short forms G and RGB are not resolved here. An
    // unlisted name gives null, so callers must test the pointer before using it.
    for (const char* missing : {"DeviceN", "ICCBased", "devicegray", "", "G", "RGB"})
        EXPECT_EQ(predefined_colorspace(missing), nullptr) << missing;
}

TEST(PredefinedColorspace, SharedAcrossThreads) {
    // The vector gets its full size before any thread starts, so each thread writes its own
    // element and no lock is needed.
    std::vector<const PDFColorSpace*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = predefined_colorspace("DeviceCMYK"); });
    // Joining first makes the writes visible to this thread before the pointers are compared.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    // Eight null pointers would also be equal, so this excludes that outcome.
    ASSERT_NE(seen[0], nullptr);
}

TEST(PDFGraphicState, DefaultsAndIndependentCopies) {
    PDFGraphicState g;
    EXPECT_EQ(g.linewidth, 0.0);
    EXPECT_FALSE(g.linecap || g.linejoin || g.miterlimit || g.dash || g.intent || g.flatness);
    EXPECT_EQ(g.scolor, Color::gray(0));
    EXPECT_EQ(g.ncolor, Color::gray(0));
    EXPECT_EQ(g.scs, PDFColorSpace("DeviceGray", 1));
    EXPECT_EQ(g.ncs, PDFColorSpace("DeviceGray", 1));

    // The pair is the array of dash lengths and then the phase: 3 units on, 2 off, starting 1 unit
    // into the pattern.
    g.dash = {{3.0, 2.0}, 1.0};
    g.intent = "Perceptual";
    g.ncolor = Color::pattern_uncolored(Color::rgb(0.1, 0.2, 0.3), "P0");
    g.ncs = *predefined_colorspace("Pattern");
    PDFGraphicState c = g.copy();
    // The next writes land inside members of the copy, such as the dash array and the text of the
    // intent, where a shallow copy would show up in g.
    c.dash->first.push_back(9);
    c.dash->second = 0;
    *c.intent = "Saturation";
    std::get<Color::PatternUncolored>(c.ncolor.variant()).base = Color::gray(1);
    c.ncs.name = "X";
    c.scolor = Color::rgb(1, 1, 1);
    EXPECT_EQ(g.dash->first, (std::vector<double>{3.0, 2.0}));
    EXPECT_EQ(g.dash->second, 1.0);
    EXPECT_EQ(*g.intent, "Perceptual");
    EXPECT_EQ(g.ncolor.to_vec(), (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(g.ncs.name, "Pattern");
    EXPECT_EQ(g.scolor, Color::gray(0));
    // Shows that the write to the copy's pattern took effect; without it the checks on g could
    // pass trivially.
    EXPECT_EQ(c.ncolor.to_vec(), (std::vector<double>{1}));
}

TEST(PDFTextState, DefaultsResetAndSharedFont) {
    PDFTextState t;
    EXPECT_FALSE(t.font);
    EXPECT_FALSE(t.fontname);
    EXPECT_EQ(t.fontsize, 0);
    EXPECT_EQ(t.charspace, 0);
    EXPECT_EQ(t.wordspace, 0);
    EXPECT_EQ(t.scaling, 100);
    EXPECT_EQ(t.leading, 0);
    EXPECT_EQ(t.render, 0);
    EXPECT_EQ(t.rise, 0);
    EXPECT_EQ(t.matrix, (utils::Matrix{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(t.linematrix, (utils::Point{0, 0}));

    // reset touches only the two matrices.
    t.fontsize = 12;
    // This differs from the default of 100, so a reset that restored the whole record would be
    // caught below.
    t.scaling = 50;
    t.render = 3;
    t.matrix = {2, 0, 0, 2, 5, 6};
    t.linematrix = {7, 8};
    t.reset();
    EXPECT_EQ(t.matrix, (utils::Matrix{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(t.linematrix, (utils::Point{0, 0}));
    EXPECT_EQ(t.fontsize, 12);
    EXPECT_EQ(t.scaling, 50);
    EXPECT_EQ(t.render, 3);

    // A copy shares the font: dropping either holder keeps it alive for the other.
    auto owner = std::make_shared<int>(42);
    // A weak pointer watches the int without adding to its use count.
    std::weak_ptr<int> alive = owner;
    auto copy = std::make_unique<PDFTextState>();
    {
        PDFTextState src;
        src.font = fake_font(owner);
        // Drops the test's own reference, which leaves the two text states as the only holders;
        // hence the use count of 2 below.
        owner.reset();
        src.fontname = "F1";
        src.matrix = {1, 2, 3, 4, 5, 6};
        *copy = src.copy();
        EXPECT_EQ(copy->font.get(), src.font.get());
        EXPECT_EQ(src.font.use_count(), 2);
        copy->fontname = "F2";
        copy->matrix[4] = 50;
        EXPECT_EQ(*src.fontname, "F1");
        EXPECT_EQ(src.matrix[4], 5);
    }
    EXPECT_FALSE(alive.expired());  // the source is gone, the copy still holds the font
    // This is the smart pointer's reset, which destroys the whole state and with it the last font
    // handle, not the text state's own reset.
    copy.reset();
    EXPECT_TRUE(alive.expired());
}
