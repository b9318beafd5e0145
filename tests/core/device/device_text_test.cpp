// Text showing: pen movement, spacing, glyph boxes, vertical fonts and the no-font fallback, both
// through render_text_sequence directly and through a script-made page.
#include <gtest/gtest.h>

#include <cmath>

#include "core/device/text_showing.h"
#include "core/font/font.h"
#include "support/device_run.h"
#include "support/fixtures.h"

using namespace kestune;
using namespace kestune::arena;
using namespace kestune::device;
using interp::PDFTextSeqItem;

namespace {

struct TextRig {
    PageArena arena;
    PDFLayoutAnalyzer an{std::nullopt, 1, arena.context()};
    PDFGraphicState gs;
    PDFTextState ts;

    TextRig() {
        an.begin_page({0, 0, 612, 792}, utils::kIdentityMatrix);
        PDFDict d;
        d.set(Name("BaseFont"), PDFObject::name("Helvetica"));
        ts.font = std::make_shared<font::PDFCIDFont>(d);
        ts.fontsize = 10;
    }
    void show(std::vector<PDFTextSeqItem> seq) { render_text_sequence(an, ts, seq, gs); }
    std::vector<ArenaChar> chars() {
        auto p = an.end_page_arena();
        std::vector<ArenaChar> out;
        for (const auto& it : p->items) out.push_back(std::get<ArenaChar>(it));
        return out;
    }
};

PDFDict dict_of(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
    PDFDict d;
    for (const auto& [k, v] : entries) d.set(Name(k), v);
    return d;
}

PDFTextSeqItem S(const char* s) { return PDFTextSeqItem::bytes(s); }
PDFTextSeqItem N(double n) { return PDFTextSeqItem::number(n); }

constexpr double kA = 6.67, kB = 6.67;  // Helvetica widths at size 10

}  // namespace

TEST(TextShowing, SpacingTable) {
    struct Case {
        const char* what;
        double tc, tw, tz;
        std::vector<std::vector<PDFTextSeqItem>> calls;
        std::vector<double> x0s;
        double pen;
    };
    for (const Case& c : std::vector<Case>{
             {"TJ number", 0, 0, 100, {{S("A"), N(-500), S("B")}}, {0, kA + 5}, kA + 5 + kB},
             {"TJ number and Tc", 1, 0, 100, {{S("A"), N(-500), S("B")}}, {0, kA + 5 + 1}, kA + 5 + 1 + kB},
             {"one Tj with Tc", 1, 0, 100, {{S("AB")}}, {0, kA + 1}, kA + 1 + kB},
             {"two Tj with Tc", 1, 0, 100, {{S("A")}, {S("B")}}, {0, kA}, kA + kB},
             {"Tw on a space", 0, 3, 100, {{S("A B")}}, {0, kA, kA + 2.78 + 3}, kA + 2.78 + 3 + kB},
             {"Tw at Tz 50", 0, 3, 50, {{S(" B")}}, {0, (2.78 + 3) * 0.5}, (2.78 + 3 + kB) * 0.5},
             {"Tw 0", 0, 0, 100, {{S(" B")}}, {0, 2.78}, 2.78 + kB},
         }) {
        TextRig r;
        r.ts.charspace = c.tc;
        r.ts.wordspace = c.tw;
        r.ts.scaling = c.tz;
        for (const auto& call : c.calls) r.show(call);
        EXPECT_NEAR(r.ts.linematrix[0], c.pen, 1e-9) << c.what;
        auto chars = r.chars();
        ASSERT_EQ(chars.size(), c.x0s.size()) << c.what;
        for (size_t i = 0; i < chars.size(); ++i) EXPECT_NEAR(chars[i].bbox[0], c.x0s[i], 1e-9) << c.what << " " << i;
    }
}

TEST(TextShowing, GlyphRecord) {
    TextRig r;
    r.ts.rise = 5;
    r.ts.matrix = {1, 0, 0, 1, 100, 200};
    r.gs.ncolor = Color::rgb(1, 0, 0);
    r.show({S("A")});
    auto c = r.chars().at(0);
    EXPECT_EQ(r.arena.resolve(c.text), "A");
    EXPECT_EQ(r.arena.resolve(c.fontname), "Helvetica");
    EXPECT_NEAR(c.bbox[0], 100, 1e-9);
    EXPECT_NEAR(c.bbox[2], 100 + kA, 1e-9);
    // Descent -0.207 (Helvetica) * 10, raised by 5.
    EXPECT_NEAR(c.bbox[1], 200 + 5 - 2.07, 1e-9);
    EXPECT_NEAR(c.bbox[3], 200 + 5 - 2.07 + 10, 1e-9);
    EXPECT_NEAR(c.size, 10, 1e-9);
    EXPECT_TRUE(c.upright);
    EXPECT_NEAR(c.adv, kA, 1e-9);
    EXPECT_EQ(c.matrix, (Matrix{1, 0, 0, 1, 100, 200}));
    // Non-stroking colour first.
    EXPECT_EQ(c.ncolor, 0u);
    EXPECT_EQ(c.scolor, 1u);
    EXPECT_EQ(r.arena.resolve(c.ncs_name), "DeviceGray");
}

TEST(TextShowing, Type3GlyphsInTheirOwnGlyphSpace) {
    // A dvips-like font: unit matrix with a y flip, widths in glyph units, a size below 1. The
    // advance is the width through the matrix, the box spans the FontBBox turned over by the flip;
    // TJ numbers and spacing stay in text space.
    TextRig r;
    r.ts.font = std::make_shared<font::PDFCIDFont>(dict_of({
        {"Subtype", PDFObject::name("Type3")},
        {"FontMatrix", PDFObject(PDFArray{PDFObject(1), PDFObject(0), PDFObject(0), PDFObject(-1), PDFObject(0), PDFObject(0)})},
        {"FontBBox", PDFObject(PDFArray{PDFObject(0), PDFObject(-70), PDFObject(60), PDFObject(20)})},
        {"FirstChar", PDFObject(97)},
        {"Widths", PDFObject(PDFArray{PDFObject(40), PDFObject(50)})},
    }));
    r.ts.fontsize = 0.12;
    r.ts.matrix = {1, 0, 0, 1, 72, 700};
    r.show({S("a"), N(-1000), S("b")});
    auto chars = r.chars();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_NEAR(chars[0].adv, 40 * 0.12, 1e-12);
    EXPECT_NEAR(chars[0].bbox[0], 72, 1e-12);
    EXPECT_NEAR(chars[0].bbox[2], 72 + 4.8, 1e-12);
    EXPECT_NEAR(chars[0].bbox[1], 700 - 20 * 0.12, 1e-12);
    EXPECT_NEAR(chars[0].bbox[3], 700 + 70 * 0.12, 1e-12);
    EXPECT_NEAR(chars[0].size, 90 * 0.12, 1e-12);
    EXPECT_NEAR(chars[1].bbox[0], 72 + 4.8 + 0.12, 1e-12);  // -1000 is one unit of size
    EXPECT_NEAR(r.ts.linematrix[0], 4.8 + 0.12 + 6.0, 1e-12);
}

TEST(TextShowing, RotatedTextIsNotUpright) {
    TextRig r;
    r.ts.matrix = {0, 1, -1, 0, 300, 600};
    r.show({S("U")});
    auto c = r.chars().at(0);
    EXPECT_FALSE(c.upright);
    // Width along y now.
    EXPECT_NEAR(c.bbox[3] - c.bbox[1], 7.22, 1e-9);
}

TEST(TextShowing, InvisibleTextIsRecordedAndMovesThePen) {
    TextRig r;
    r.ts.render = 3;
    r.show({S("AB")});
    r.ts.render = 0;
    r.show({S("A")});
    auto chars = r.chars();
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_NEAR(chars[2].bbox[0], kA + kB, 1e-9);
}

TEST(TextShowing, WithoutFont) {
    TextRig r;
    r.ts.font.reset();
    r.ts.fontname = "F9";
    r.ts.rise = 2;
    r.show({S("A\x07")});
    auto chars = r.chars();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(r.arena.resolve(chars[0].text), "A");
    EXPECT_EQ(r.arena.resolve(chars[1].text), "(cid:7)");
    EXPECT_EQ(r.arena.resolve(chars[0].fontname), "F9");
    EXPECT_NEAR(chars[0].adv, 6, 1e-12);
    EXPECT_NEAR(chars[0].bbox[1], 2 - 2.5, 1e-12);
    EXPECT_NEAR(chars[0].bbox[3], 2 + 7.5, 1e-12);
    EXPECT_NEAR(chars[1].bbox[0], 6, 1e-12);
    TextRig unnamed;
    unnamed.ts.font.reset();
    unnamed.show({S("x")});
    EXPECT_EQ(unnamed.arena.resolve(unnamed.chars().at(0).fontname), "unknown");
}

TEST(TextShowing, VerticalFont) {
    TextRig r;
    PDFDict desc;
    desc.set(Name("Subtype"), PDFObject::name("CIDFontType2"));
    desc.set(Name("DW2"), PDFObject(PDFArray{PDFObject(880), PDFObject(-1000)}));
    PDFDict d;
    d.set(Name("Subtype"), PDFObject::name("Type0"));
    d.set(Name("BaseFont"), PDFObject::name("VertFont"));
    d.set(Name("Encoding"), PDFObject::name("Identity-V"));
    d.set(Name("DescendantFonts"), PDFObject(PDFArray{PDFObject(desc)}));
    font::FontInputs in;
    in.is_type0 = true;
    r.ts.font = std::make_shared<font::PDFCIDFont>(font::PDFCIDFont::new_with_ttf_and_cid2unicode(d, in));
    ASSERT_TRUE(r.ts.font->is_vertical());
    r.ts.fontsize = 20;
    r.ts.matrix = {1, 0, 0, 1, 400, 700};
    r.show({PDFTextSeqItem::bytes(std::string("\x00\x41\x00\x42", 4))});
    auto chars = r.chars();
    ASSERT_EQ(chars.size(), 2u);
    // No vx: the box is centred on the pen, fontsize wide.
    EXPECT_NEAR(chars[0].bbox[0], 400 - 10, 1e-9);
    EXPECT_NEAR(chars[0].bbox[2], 400 + 10, 1e-9);
    EXPECT_NEAR(chars[0].size, 20, 1e-9);
    EXPECT_EQ(r.arena.resolve(chars[0].text), "(cid:65)");
    // The pen moves down by the advance.
    EXPECT_NEAR(chars[1].matrix[5] - chars[0].matrix[5], chars[0].adv, 1e-9);
    EXPECT_NEAR(r.ts.linematrix[1], chars[0].adv * 2, 1e-9);
}

// Glyphs are worked out once per font and code on a page. Fonts taking turns keep their own
// widths and names, also a font made after another one was let go (the page holds every font it
// showed, so a new font never takes the address of one whose glyphs are remembered).
TEST(TextShowing, FontsTakingTurnsKeepTheirGlyphs) {
    const auto make = [](const char* base) {
        PDFDict d;
        d.set(Name("BaseFont"), PDFObject::name(base));
        return std::make_shared<const font::PDFCIDFont>(d);
    };
    TextRig r;
    r.ts.font = make("Helvetica");
    r.show({S("AA")});
    r.ts.font = make("Courier");  // the only other reference to Helvetica is the page's
    r.show({S("A")});
    for (int i = 0; i < 50; ++i) {
        r.ts.font = make(i % 2 ? "Times-Roman" : "Courier");
        r.show({S("A")});
    }
    auto chars = r.chars();
    ASSERT_EQ(chars.size(), 53u);
    const double courier = 6.0, times = 7.22;
    EXPECT_NEAR(chars[1].bbox[2] - chars[1].bbox[0], kA, 1e-9);
    EXPECT_NEAR(chars[2].bbox[2] - chars[2].bbox[0], courier, 1e-9);
    for (int i = 0; i < 50; ++i) {
        const ArenaChar& c = chars[3 + i];
        EXPECT_NEAR(c.bbox[2] - c.bbox[0], i % 2 ? times : courier, 1e-9) << i;
        EXPECT_EQ(r.arena.resolve(c.fontname), i % 2 ? "Times-Roman" : "Courier") << i;
    }
}

// Text-only recording keeps each character's box and text, and nothing else of the page: no
// paths, no images, no colours, font names or matrices.
TEST(TextShowing, TextOnlyRecording) {
    const auto run = [](bool text_only) {
        TextRig r;
        r.an.set_text_only(text_only);
        r.ts.matrix = {0, 1, -1, 0, 300, 600};
        r.gs.ncolor = Color::rgb(1, 0, 0);
        r.show({S("AB"), N(-250), S("C")});
        r.an.paint_segments(r.gs, true, false, false,
                            std::vector<interp::PathSegment>{interp::PathSegment::move_to(0, 0),
                                                             interp::PathSegment::line_to(10, 10)});
        r.an.begin_figure("Fm1", {0, 0, 100, 100}, utils::kIdentityMatrix);
        r.ts.font.reset();
        r.show({S("x")});
        PDFStream image;
        image.attrs.set(Name("Width"), PDFObject(1));
        image.attrs.set(Name("Height"), PDFObject(1));
        r.an.render_image("Im1", image);
        r.an.end_figure("Fm1");
        auto page = r.an.end_page_arena();
        EXPECT_TRUE(page);
        std::vector<std::string> out;
        const auto describe = [&](const ArenaItem& it, const std::string& in) {
            if (const auto* c = std::get_if<ArenaChar>(&it)) {
                std::string s = in + "Char " + std::string(r.arena.resolve(c->text));
                for (double v : c->bbox) s += " " + std::to_string(v);
                if (text_only) {
                    EXPECT_EQ(c->fontname, 0u);
                    EXPECT_EQ(c->matrix, utils::kIdentityMatrix);
                    EXPECT_EQ(c->ncolor, 0u);
                    EXPECT_EQ(c->ncs_name, 0u);
                }
                return s;
            }
            return in + std::to_string(it.index());
        };
        for (const auto& it : page->items) {
            out.push_back(describe(it, ""));
            if (const auto* f = std::get_if<ArenaFigure>(&it)) {
                for (const auto& inner : f->items) out.push_back(describe(inner, "  "));
            }
        }
        return out;
    };
    const std::vector<std::string> full = run(false), text = run(true);
    ASSERT_EQ(full.size(), 7u);  // three characters, a line, a figure with a character and an image
    std::vector<std::string> want;
    for (const auto& s : full) {
        if (s.find("Char") != std::string::npos || s == "5") want.push_back(s);
    }
    EXPECT_EQ(text, want);
}

// Text-only recording leaves out the figures that end without text, however deep: a page drawing
// a symbol form hundreds of thousands of times records nothing for them. A figure holding text, or
// a figure that does, stays.
TEST(TextShowing, TextOnlyRecordingLeavesOutFiguresWithoutText) {
    const auto run = [](bool text_only) {
        TextRig r;
        r.an.set_text_only(text_only);
        const auto path =
            std::vector<interp::PathSegment>{interp::PathSegment::move_to(0, 0), interp::PathSegment::line_to(10, 10)};
        r.an.begin_figure("Symbol", {0, 0, 1, 1}, utils::kIdentityMatrix);
        r.an.paint_segments(r.gs, true, false, false, path);
        r.an.end_figure("Symbol");
        r.an.begin_figure("Outer", {0, 0, 1, 1}, utils::kIdentityMatrix);
        r.an.begin_figure("Empty", {0, 0, 1, 1}, utils::kIdentityMatrix);
        r.an.end_figure("Empty");
        r.an.begin_figure("Label", {0, 0, 1, 1}, utils::kIdentityMatrix);
        r.show({S("A")});
        r.an.end_figure("Label");
        r.an.end_figure("Outer");
        auto page = r.an.end_page_arena();
        EXPECT_TRUE(page);
        // Each figure as its name and what it holds in brackets, a character as its text, a path
        // as a dot.
        std::string out;
        const auto describe = [&](const auto& self, const ArenaItem& it) -> void {
            if (const auto* f = std::get_if<ArenaFigure>(&it)) {
                out += std::string(r.arena.resolve(f->name)) + "(";
                for (const auto& inner : f->items) self(self, inner);
                out += ")";
            } else if (const auto* c = std::get_if<ArenaChar>(&it)) {
                out += r.arena.resolve(c->text);
            } else {
                out += ".";
            }
        };
        for (const auto& it : page->items) describe(describe, it);
        return out;
    };
    EXPECT_EQ(run(false), "Symbol(.)Outer(Empty()Label(A))");
    EXPECT_EQ(run(true), "Outer(Label(A))");
}
