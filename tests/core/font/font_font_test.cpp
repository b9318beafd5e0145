/*
 * Checks how a PDF font dictionary turns into a PDFCIDFont that decodes bytes, maps codes to text
 * and measures glyphs. The tests build dictionaries in memory, construct a font directly or
 * through new_with_ttf_and_cid2unicode, and compare its answers. Values from default_width and
 * default_disp stay in glyph units, while char_width, get_descent and get_height come back
 * multiplied by hscale or vscale, so 500 units at 0.001 read as 0.5. Other tests call get_widths,
 * MockPdfFont and the standard metrics table directly, without a dictionary. The TrueType cases
 * read tiny.ttf from below KESTUNE_SOURCE_DIR.
 */
#include "core/font/font.h"
#include "core/font/metrics.h"

#include <gtest/gtest.h>

#include "support/pdf_values.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

using namespace kestune;
using namespace kestune::testing;
using namespace kestune::font;

namespace {

// Takes the inputs by value, so setting is_type0 here leaves the caller's FontInputs unchanged and
// the caller can reuse them for the next font.
PDFCIDFont type0(const PDFDict& spec, FontInputs in = {}) {
    in.is_type0 = true;
    return PDFCIDFont::new_with_ttf_and_cid2unicode(spec, in);
}

std::vector<uint32_t> decode(const PDFCIDFont& f, std::string_view bytes) { return f.decode(as_bytes(bytes)); }

// A file that cannot be opened yields an empty vector rather than an error, so callers must check
// for emptiness before using the bytes.
std::vector<uint8_t> tiny_ttf() {
    std::ifstream in(std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/fonts/tiny.ttf", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Pins what a font answers when its dictionary says nothing: horizontal writing, StandardEncoding,
// a width of 1000 units and the caller's fallback name.
TEST(PDFCIDFont, EmptyDictionaryDefaults) {
    FontInputs in;
    in.fallback_fontname = "F1";
    auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(PDFDict(), in);
    // Asserted first because std::get throws when the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<CMap>(f.cmap()));
    EXPECT_TRUE(std::get<CMap>(f.cmap()).empty());
    EXPECT_FALSE(f.is_vertical());
    EXPECT_FALSE(f.unicode_map());
    ASSERT_TRUE(f.cid2unicode());
    EXPECT_EQ(*f.cid2unicode(), EncodingDB::get_encoding("StandardEncoding"));
    // With an empty CMap a simple font takes one byte per code, so "AB" gives 65 and 66.
    EXPECT_EQ(decode(f, "AB"), (std::vector<uint32_t>{65, 66}));
    EXPECT_TRUE(f.widths().empty());
    EXPECT_EQ(f.default_width(), 1000.0);
    // No width is known for code 3, so the default applies: 1000 * 0.001 = 1.0.
    EXPECT_EQ(f.char_width(3), 1.0);
    EXPECT_EQ(f.char_disp(3), CharDisp(HorizontalDisp{1.0}));
    EXPECT_EQ(f.default_disp(), (VerticalDisp{std::nullopt, 0.0}));
    EXPECT_EQ(f.get_descent(), -0.25);
    EXPECT_FALSE(f.basefont());
    EXPECT_EQ(f.fontname(), "F1");
    EXPECT_EQ(f.hscale(), 0.001);
    // Code 39 is the curly quoteright, U+2019, in StandardEncoding and not the ASCII apostrophe,
    // which shows which table was used.
    EXPECT_EQ(f.to_unichr(39), "\xE2\x80\x99");
    // 300 lies beyond the one-byte codes of the encoding table, so there is no text for it.
    EXPECT_FALSE(f.to_unichr(300));
}

// The CMap depends on the kind of Encoding value and on is_type0. The table runs through
// predefined names, embedded streams and values that select nothing; in the last group a composite
// font decodes to no CIDs at all.
TEST(PDFCIDFont, CMapSelection) {
    struct Case {
        const char* what;
        PDFDict spec;
        bool is_type0;
        std::string bytes;
        std::vector<uint32_t> cids;
        bool vertical;
    };
    PDFStream embedded(dict({{"CMapName", name("Custom-H")}}),
                       std::vector<uint8_t>{});
    // The range maps 0x41 to 500 and 0x42 to 501. The embedded case sends 0x42 and 0x43, so it
    // expects 501 alone: the unmapped code adds no CID.
    const std::string program = "1 begincidrange <0041> <0042> 500 endcidrange";
    embedded.rawdata = PdfBytes::copy_of(as_bytes(program));
    PDFStream embedded_v = embedded;
    // The name is a PDF string here and not a name object, and its -V ending is still expected to
    // make the font vertical.
    embedded_v.attrs.set(Name("CMapName"), str("Custom-V"));
    PDFStream filtered = embedded;
    // The bytes stay plain text while the dictionary claims a filter. The program is then not
    // read, and CMapName selects the predefined 90ms-RKSJ-H, where bytes 82 A0 form the single
    // code 0x82A0.
    filtered.attrs.set(Name("Filter"), name("FlateDecode"));
    filtered.attrs.set(Name("CMapName"), name("90ms-RKSJ-H"));
    // Inputs with zero bytes are built with an explicit length, since a plain literal would end at
    // the first zero. The same bytes 82 A0 give one CID on a composite font and two codes on a
    // simple one, because the CJK name counts only for the former.
    const std::vector<Case> cases = {
        {"Identity-V", dict({{"Encoding", name("Identity-V")}}), true, std::string("\0\x41\0\x42", 4), {0x41, 0x42}, true},
        {"one-byte identity", dict({{"Encoding", name("OneByteIdentityH")}}), true, "AB", {65, 66}, false},
        {"CJK two-byte", dict({{"Encoding", name("90ms-RKSJ-H")}}), true, "\x82\xA0", {0x82A0}, false},
        {"CJK name on a simple font", dict({{"Encoding", name("90ms-RKSJ-H")}}), false, "\x82\xA0", {0x82, 0xA0}, false},
        {"unknown name", dict({{"Encoding", name("UniJIS2004-UTF16-H")}}), true, "\x82\xA0", {}, false},
        {"embedded CMap stream", dict({{"Encoding", PDFObject(embedded)}}), true, std::string("\0\x42\0\x43", 4), {501}, false},
        {"embedded vertical by name", dict({{"Encoding", PDFObject(embedded_v)}}), true, std::string("\0\x41", 2), {500}, true},
        {"filtered stream falls back to its name", dict({{"Encoding", PDFObject(filtered)}}), true, "\x82\xA0", {0x82A0}, false},
        {"reference is no encoding", dict({{"Encoding", PDFObject(PDFObjRef{5, 0})}}), true, "AB", {}, false},
    };
    for (const Case& c : cases) {
        FontInputs in;
        in.is_type0 = c.is_type0;
        auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(c.spec, in);
        EXPECT_EQ(decode(f, c.bytes), c.cids) << c.what;
        EXPECT_EQ(f.is_vertical(), c.vertical) << c.what;
    }
    // The caller's decoded data replaces an undecodable stream.
    FontInputs in;
    // The same dictionary gave 0x82A0 through its name in the table above. With the program
    // supplied here, code 0x41 decodes to 500, so the caller's data comes before the name.
    in.encoding_cmap_data = as_bytes(program);
    in.is_type0 = true;
    auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", PDFObject(filtered)}}), in);
    EXPECT_EQ(decode(f, std::string("\0\x41", 2)), (std::vector<uint32_t>{500}));
}

// In vertical writing DW2 supplies two defaults: its first number is the vertical origin, 880 when
// absent, and its second the advance, -1000 when absent.
TEST(PDFCIDFont, VerticalMetrics) {
    auto f = type0(dict({{"Encoding", name("Identity-V")}}));
    EXPECT_EQ(f.default_width(), -1000.0);
    EXPECT_EQ(f.char_width(5), -1.0);
    EXPECT_EQ(f.char_disp(5), CharDisp(VerticalDisp{std::nullopt, 880.0}));
    // An integer and a real are both accepted as DW2 entries.
    auto g = type0(dict({{"Encoding", name("Identity-V")}, {"DW2", arr({PDFObject(900), PDFObject(-1100.0)})}}));
    EXPECT_EQ(g.default_width(), -1100.0);
    EXPECT_EQ(g.char_disp(1), CharDisp(VerticalDisp{std::nullopt, 900.0}));
    // The entries are judged separately: the name in first place leaves the origin at 880, while
    // the -1 beside it still becomes the advance.
    auto h = type0(dict({{"Encoding", name("Identity-V")}, {"DW2", arr({name("x"), PDFObject(-1)})}}));
    EXPECT_EQ(h.char_disp(1), CharDisp(VerticalDisp{std::nullopt, 880.0}));
    EXPECT_EQ(h.default_width(), -1.0);
}

// Covers the sources of text: ToUnicode data, the simple font's encoding, an Identity name, the
// TrueType program, and the character collection named by CIDSystemInfo.
TEST(PDFCIDFont, UnicodeMapPriority) {
    const std::string tounicode = "beginbfchar <41> <0058> endbfchar";
    auto ttf = tiny_ttf();
    // Also guards the 40-byte prefix taken below, which needs a file at least that long.
    ASSERT_FALSE(ttf.empty());
    // The spaces around Adobe are deliberate: cidcoding is expected to be trimmed to
    // "Adobe-Identity". The next dictionary gives Registry as a name object, which is not accepted
    // and leaves the font without a cidcoding.
    PDFDict identity_info = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", str(" Adobe ")}, {"Ordering", str("Identity")}}))}});
    PDFDict name_registry = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", name("Adobe")}, {"Ordering", str("Identity")}}))}});
    PDFDict japan = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", str("Adobe")}, {"Ordering", str("Japan1")}}))}});
    {
        // The ToUnicode data maps 0x41 to U+0058, so code 65 reads "X" although WinAnsiEncoding
        // says "A".
        auto f = PDFCIDFont(dict({{"Encoding", name("WinAnsiEncoding")}}), as_bytes(tounicode));
        EXPECT_EQ(f.to_unichr(65), "X");
        EXPECT_EQ(f.to_unichr(66), "B");  // falls back to the encoding
        auto g = PDFCIDFont(dict({{"Encoding", name("WinAnsiEncoding")}}));
        EXPECT_EQ(g.to_unichr(65), "A");
    }
    {
        // ToUnicode data that parses to nothing gives way to the Identity name.
        auto f = PDFCIDFont(dict({{"ToUnicode", name("Identity-H")}}), as_bytes(std::string_view("garbage")));
        // Asserted because the next line dereferences the map.
        ASSERT_TRUE(f.unicode_map());
        EXPECT_TRUE(std::holds_alternative<IdentityUnicodeMap>(*f.unicode_map()));
        EXPECT_EQ(f.to_unichr(0x263A), "\xE2\x98\xBA");
    }
    {
        FontInputs in;
        in.ttf_data = ByteView(ttf.data(), ttf.size());
        auto f = type0(identity_info, in);
        EXPECT_EQ(f.cidcoding(), "Adobe-Identity");
        // CIDs are glyph numbers for this collection, so the text comes from the embedded program:
        // in tiny.ttf glyph 1 is "A" and glyph 3 a space.
        EXPECT_EQ(f.to_unichr(1), "A");
        EXPECT_EQ(f.to_unichr(3), " ");
        auto g = type0(name_registry, in);
        EXPECT_FALSE(g.cidcoding());
        EXPECT_FALSE(g.unicode_map());
        // Forty bytes hold the 12-byte header, one 16-byte table record and part of the next, but
        // no table data. The font must still be built, just without a Unicode map.
        std::vector<uint8_t> broken(ttf.begin(), ttf.begin() + 40);
        in.ttf_data = ByteView(broken.data(), broken.size());
        EXPECT_FALSE(type0(identity_info, in).unicode_map());
    }
    {
        auto f = type0(japan);
        // For Adobe-Japan1 the number 0x2422 gives the hiragana letter U+3042, with no ToUnicode
        // entry and no font program.
        EXPECT_EQ(f.to_unichr(0x2422), "\xE3\x81\x82");
    }
}

// Follows the table from one-byte codes to text: an override supplied by the caller, a composite
// font that has none, and tables built from an Encoding dictionary.
TEST(PDFCIDFont, CodeToTextTable) {
    auto shared = std::make_shared<const CodeToText>(EncodingDB::get_encoding("MacRomanEncoding"));
    FontInputs in;
    in.cid2unicode_override = shared;
    auto f = PDFCIDFont::new_with_ttf_and_cid2unicode(PDFDict(), in);
    EXPECT_EQ(f.cid2unicode().get(), shared.get());  // shared, not copied
    in.is_type0 = true;
    in.fallback_fontname.reset();
    auto g = PDFCIDFont::new_with_ttf_and_cid2unicode(dict({{"Encoding", name("Identity-H")}}), in);
    // The inputs still carry the override, yet a composite font exposes no code-to-text table.
    EXPECT_FALSE(g.cid2unicode());
    EXPECT_EQ(decode(g, std::string("\0\x41", 2)), (std::vector<uint32_t>{0x41}));

    // A number in Differences sets the current code and the names after it take consecutive codes:
    // bullet lands on 65 and uni263A on 66. Codes not listed keep the base, so 0x80 is still the
    // WinAnsi Euro.
    PDFDict diffs = dict({{"Encoding", PDFObject(dict({{"BaseEncoding", name("WinAnsiEncoding")},
                                                        {"Differences", arr({PDFObject(65), name("bullet"), name("uni263A")})}}))}});
    auto h = PDFCIDFont(diffs);
    EXPECT_EQ(h.to_unichr(65), "\xE2\x80\xA2");
    EXPECT_EQ(h.to_unichr(66), "\xE2\x98\xBA");
    EXPECT_EQ(h.to_unichr(0x80), "\xE2\x82\xAC");
    // BaseEncoding counts only as a name object. Given as a string it is ignored and
    // StandardEncoding takes over, which code 39 reveals.
    auto bad_base = PDFCIDFont(dict({{"Encoding", PDFObject(dict({{"BaseEncoding", str("WinAnsiEncoding")}}))}}));
    EXPECT_EQ(bad_base.to_unichr(39), "\xE2\x80\x99");  // StandardEncoding
    // An Encoding that is itself a string yields no table at all, unlike a missing Encoding, which
    // yields StandardEncoding.
    EXPECT_FALSE(PDFCIDFont(dict({{"Encoding", str("WinAnsiEncoding")}})).cid2unicode());
}

TEST(PDFCIDFont, Widths) {
    // W mixes two forms: a first CID with a list of widths, and a first and last CID with one
    // shared width. Here 1 and 2 get 500 and 600.5, and 10 to 20 inclusive get 300.
    auto f = type0(dict({{"W", arr({PDFObject(1), arr({PDFObject(500), PDFObject(600.5)}), PDFObject(10), PDFObject(20),
                                    PDFObject(300)})}}));
    EXPECT_EQ(f.char_width(1), 0.5);
    // The expected value is written as a product because the comparison is exact; 0.6005 as a
    // literal could differ in its last bit.
    EXPECT_EQ(f.char_width(2), 600.5 * 0.001);
    EXPECT_EQ(f.char_width(15), 0.3);
    // 21 is one past the inclusive end of the span and falls back to the default 1000.
    EXPECT_EQ(f.char_width(21), 1.0);
    // A list belongs to the number right before it, so 6 gets 700 and the stray 5 is dropped. CID
    // 5 then takes DW: 250 * 0.001 = 0.25.
    auto g = type0(dict({{"W", arr({PDFObject(5), PDFObject(6), arr({PDFObject(700)})})}, {"DW", PDFObject(250)}}));
    EXPECT_DOUBLE_EQ(g.char_width(6), 0.7);
    EXPECT_EQ(g.char_width(5), 0.25);
    // A simple font's Widths from FirstChar; a non-number takes its code.
    auto h = PDFCIDFont(dict({{"FirstChar", PDFObject(32)}, {"Widths", arr({PDFObject(250), str("x"), PDFObject(500)})}}));
    // The codes run 32, 33, 34. The string uses up 33 without giving it a width, so 33 answers the
    // default and 500 still lands on 34.
    EXPECT_EQ(h.char_width(32), 0.25);
    EXPECT_EQ(h.char_width(33), 1.0);
    EXPECT_EQ(h.char_width(34), 0.5);
    // `W` wins when it yields widths; an empty `W` lets `Widths` through.
    auto i = PDFCIDFont(dict({{"W", arr({})}, {"Widths", arr({PDFObject(100)})}}));
    // Without FirstChar the Widths array starts at code 0.
    EXPECT_EQ(i.char_width(0), 0.1);
}

TEST(GetWidths, SpansOverlapsAndReferences) {
    // A huge span is stored as one span.
    auto w = get_widths({PDFObject(0), PDFObject(4294967295.0), PDFObject(100)});
    // The span ends at the largest 32-bit CID, so expanding it into single entries would cost
    // billions of them.
    EXPECT_EQ(w.spans().size(), 1u);
    EXPECT_EQ(w.lookup(4000000000u), 100.0);
    // Later entries replace earlier ones, whether spans or singles.
    auto x = get_widths({PDFObject(10), arr({PDFObject(1), PDFObject(2), PDFObject(3)}), PDFObject(11), PDFObject(20),
                         PDFObject(50), PDFObject(15), arr({PDFObject(9)}), PDFObject(-5.5), PDFObject(2.9), PDFObject(7)});
    // The list first gives 10, 11 and 12 the widths 1, 2 and 3. The span 11 to 20 then overwrites
    // 11 and 12 with 50, and the single 15 replaces one CID inside that span while 20 keeps 50.
    EXPECT_EQ(x.lookup(10), 1.0);
    EXPECT_EQ(x.lookup(11), 50.0);
    EXPECT_EQ(x.lookup(12), 50.0);
    EXPECT_EQ(x.lookup(15), 9.0);
    EXPECT_EQ(x.lookup(0), 7.0);  // -5.5 saturates to 0, 2.9 is cut to 2
    EXPECT_EQ(x.lookup(2), 7.0);
    EXPECT_FALSE(x.lookup(3));
    EXPECT_EQ(x.lookup(20), 50.0);
    EXPECT_FALSE(x.lookup(21));
    // c1 > c2 maps nothing; NaN CIDs become 0; references resolve only through a resolver.
    auto y = get_widths({PDFObject(5), PDFObject(4), PDFObject(1), PDFObject(std::nan("")), arr({PDFObject(8)})});
    EXPECT_FALSE(y.lookup(5));
    EXPECT_EQ(y.lookup(0), 8.0);
    // The first CID is given by reference. Without a resolver it is no number, so the list after
    // it has no start and nothing is stored; with one it becomes 40.
    PDFArray with_ref = {PDFObject(PDFObjRef{3, 0}), arr({PDFObject(123)})};
    EXPECT_TRUE(get_widths(with_ref).empty());
    auto z = get_widths(with_ref, [](const PDFObjRef&) { return std::optional<PDFObject>(std::in_place, 40); });
    EXPECT_EQ(z.lookup(40), 123.0);
}

// When the dictionary gives no width, a BaseFont among the standard fonts supplies it: "A" in
// Helvetica is 667 units, hence 0.667.
TEST(PDFCIDFont, StandardFontWidthFallback) {
    auto helv = PDFCIDFont(dict({{"BaseFont", name("Helvetica")}}));
    EXPECT_EQ(helv.char_width(65), 0.667);
    EXPECT_EQ(helv.char_width(0x263A), 1.0);
    // 0xD800 is a surrogate and no character by itself, so no metrics entry can match and the
    // default remains.
    EXPECT_EQ(helv.char_width(0xD800), 1.0);
    // WinAnsi 0x93 is quotedblleft (333 in Helvetica), found through the code-to-text table.
    auto win = PDFCIDFont(dict({{"BaseFont", name("Helvetica")}, {"Encoding", name("WinAnsiEncoding")}}));
    EXPECT_EQ(win.char_width(0x93), 0.333);
    EXPECT_EQ(win.char_width(0x80), 0.556);  // Euro
    // Symbol 'a' is alpha (631); ZapfDingbats code 0x21 is a1 (974).
    EXPECT_EQ(PDFCIDFont(dict({{"BaseFont", name("Symbol")}})).char_width(0x61), 0.631);
    EXPECT_EQ(PDFCIDFont(dict({{"BaseFont", name("ZapfDingbats")}})).char_width(0x21), 0.974);
    // Composite fonts look the CID up as a code point.
    auto cid = type0(dict({{"BaseFont", name("Times-Roman")}, {"Encoding", name("Identity-H")}}));
    EXPECT_EQ(cid.char_width(0x41), 0.722);
    // Explicit widths come first.
    auto w = PDFCIDFont(dict({{"BaseFont", name("Helvetica")}, {"FirstChar", PDFObject(65)}, {"Widths", arr({PDFObject(100)})}}));
    EXPECT_EQ(w.char_width(65), 0.1);
    // Code 66 lies past the one-entry Widths array and takes Helvetica's 667 for "B" rather than
    // the default 1000.
    EXPECT_EQ(w.char_width(66), 0.667);
}

// The descent comes from a numeric Descent in the descriptor, then from the standard metrics of
// BaseFont, then from the usual -250 units. The name comes from the descriptor's FontName before
// BaseFont.
TEST(PDFCIDFont, DescentAndNames) {
    struct Case {
        const char* what;
        PDFDict spec;
        double descent;
        std::optional<std::string> fontname;
    };
    // The descent ends up negative whichever sign the file uses: 212 and -212 both give -0.212. A
    // subset prefix is not stripped, so "ABCDEF+Foo" keeps its name. The byte FF cannot occur in
    // UTF-8, which leaves that font without a name.
    const std::vector<Case> cases = {
        {"negative", dict({{"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(-212)}}))}}), -0.212, std::nullopt},
        {"positive", dict({{"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(212.0)}}))}}), -0.212, std::nullopt},
        {"name falls to metrics",
         dict({{"BaseFont", name("Helvetica")}, {"FontDescriptor", PDFObject(dict({{"Descent", name("x")}}))}}), -0.207, "Helvetica"},
        {"alias", dict({{"BaseFont", name("Arial,Bold")}}), -0.207, "Arial,Bold"},
        {"prefix kept, descriptor name wins",
         dict({{"BaseFont", name("ABCDEF+Foo")}, {"FontDescriptor", PDFObject(dict({{"FontName", str("Bar")}}))}}), -0.25, "Bar"},
        {"prefix kept", dict({{"BaseFont", name("ABCDEF+Foo")}}), -0.25, "ABCDEF+Foo"},
        {"invalid UTF-8 string", dict({{"BaseFont", str("\xFF")}}), -0.25, std::nullopt},
        {"descriptor not a dict", dict({{"BaseFont", str("Courier")}, {"FontDescriptor", PDFObject(PDFObjRef{1, 0})}}), -0.194, "Courier"},
    };
    for (const Case& c : cases) {
        auto f = PDFCIDFont(c.spec);
        EXPECT_DOUBLE_EQ(f.get_descent(), c.descent) << c.what;
        EXPECT_EQ(f.fontname(), c.fontname) << c.what;
    }
}

// Type 3 fonts define their own glyph space, so the scales come from FontMatrix rather than being
// fixed at 0.001, and descent and height follow from the vertical extent of FontBBox.
TEST(PDFCIDFont, Type3GlyphSpaceThroughTheFontMatrix) {
    const double inf = std::numeric_limits<double>::infinity();
    auto nums = [](std::initializer_list<double> v) {
        PDFArray a(v.begin(), v.end());
        return PDFObject(std::move(a));
    };
    // The widths 42 and 1000 at codes 97 and 98 are the same in every case, so one loop can check
    // them against whatever scale the matrix gives. An omitted matrix or box leaves its key out of
    // the dictionary.
    auto type3 = [](std::optional<PDFObject> matrix, std::optional<PDFObject> bbox = std::nullopt,
                    const char* subtype = "Type3") {
        PDFDict d = dict({{"Subtype", name(subtype)}, {"FirstChar", PDFObject(97)},
                          {"Widths", arr({PDFObject(42), PDFObject(1000)})}});
        if (matrix) d.set(Name("FontMatrix"), *matrix);
        if (bbox) d.set(Name("FontBBox"), *bbox);
        return PDFCIDFont(d);
    };
    struct Case {
        const char* what;
        PDFCIDFont font;
        double hscale, vscale;  // expected scales
        double descent, height;
    };
    // With the y flip, the box from -70 to 20 times -1 reaches from 70 above down to -20, so
    // descent is -20 and height 90. In the skewed case 0.002 + 0.0005 = 0.0025, and the box from
    // -100 to 400 gives -0.25 and 500 * 0.0025 = 1.25.
    const std::vector<Case> cases = {
        // dvips: unit matrix with a y flip; glyph space runs down, the box 70 above and 20 below.
        {"unit with y flip", type3(nums({1, 0, 0, -1, 0, 0}), nums({0, -70, 60, 20})), 1.0, -1.0, -20.0, 90.0},
        {"thousandth", type3(nums({0.001, 0, 0, 0.001, 0, 0}), nums({0, -200, 800, 900})), 0.001, 0.001, -0.2, 1.1},
        {"hundredth", type3(nums({0.01, 0, 0, 0.01, 0, 0}), nums({0, 0, 750, 750})), 0.01, 0.01, 0.0, 7.5},
        // The scales read the columns: (a + c) across, (b + d) down.
        {"skewed", type3(nums({0.002, 0.0005, 0.0005, 0.002, 5, 5}), nums({0, -100, 500, 400})), 0.0025, 0.0025, -0.25, 1.25},
        // Unusable matrices fall back to 0.001 (and so does a zero scale on its own axis).
        {"missing", type3(std::nullopt, nums({0, -250, 500, 750})), 0.001, 0.001, -0.25, 1.0},
        {"not numbers", type3(arr({name("a"), PDFObject(0), PDFObject(0), PDFObject(1), PDFObject(0), PDFObject(0)})),
         0.001, 0.001, -0.25, 1.0},
        {"too short", type3(nums({1, 0, 0, 1})), 0.001, 0.001, -0.25, 1.0},
        {"a reference", type3(ref(9)), 0.001, 0.001, -0.25, 1.0},
        {"zero", type3(nums({0, 0, 0, 0, 0, 0})), 0.001, 0.001, -0.25, 1.0},
        {"zero across only", type3(nums({0, 0, 0, 2, 0, 0}), nums({0, -10, 5, 40})), 0.001, 2.0, -20.0, 100.0},
        {"infinite", type3(nums({inf, 0, 0, 1, 0, 0})), 0.001, 0.001, -0.25, 1.0},
        {"sums to infinity", type3(nums({1e308, 0, 1e308, 1, 0, 0})), 0.001, 1.0, -0.25, 1.0},
        // Without a usable FontBBox the box is one em above the usual descent.
        {"flat bbox", type3(nums({1, 0, 0, 1, 0, 0}), nums({0, 0, 0, 0})), 1.0, 1.0, -0.25, 1.0},
        // Other font kinds keep the thousandth whatever their dictionary holds.
        {"Type1 with a matrix", type3(nums({1, 0, 0, -1, 0, 0}), nums({0, -70, 60, 20}), "Type1"), 0.001, 0.001, -0.25, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.font.hscale(), c.hscale) << c.what;
        EXPECT_EQ(c.font.vscale(), c.vscale) << c.what;
        EXPECT_DOUBLE_EQ(c.font.char_width(97), 42 * c.hscale) << c.what;
        EXPECT_DOUBLE_EQ(c.font.char_width(98), 1000 * c.hscale) << c.what;
        EXPECT_EQ(c.font.char_disp(97), CharDisp(HorizontalDisp{c.font.char_width(97)})) << c.what;
        // The engine's own default width is one em whatever the glyph space.
        EXPECT_EQ(c.font.char_width(200), 1.0) << c.what;
        EXPECT_DOUBLE_EQ(c.font.get_descent(), c.descent) << c.what;
        EXPECT_DOUBLE_EQ(c.font.get_height(), c.height) << c.what;
    }
    // A DW the dictionary gives is in glyph units; the descriptor's Descent and FontBBox serve
    // when the font has none of its own.
    auto dw = PDFCIDFont(dict({{"Subtype", name("Type3")}, {"FontMatrix", nums({1, 0, 0, -1, 0, 0})}, {"DW", PDFObject(30)}}));
    // DW is scaled like other widths: 30 * 1 = 30, whereas the built-in default stays at 1.0 in
    // the loop above.
    EXPECT_EQ(dw.char_width(5), 30.0);
    auto described = PDFCIDFont(dict({{"Subtype", name("Type3")}, {"FontMatrix", nums({0.5, 0, 0, 0.5, 0, 0})},
                                      {"FontDescriptor", PDFObject(dict({{"Descent", PDFObject(-3)}}))}}));
    // -3 * 0.5 = -1.5. There is no box, so the height stays at one em.
    EXPECT_EQ(described.get_descent(), -1.5);
    EXPECT_EQ(described.get_height(), 1.0);
    auto desc_box = PDFCIDFont(dict({{"Subtype", name("Type3")}, {"FontMatrix", nums({0.5, 0, 0, 0.5, 0, 0})},
                                    {"FontDescriptor", PDFObject(dict({{"FontBBox", nums({0, -2, 4, 6})}}))}}));
    // The box runs from -2 to 6: -2 * 0.5 = -1 for the descent and 8 * 0.5 = 4 for the height.
    EXPECT_EQ(desc_box.get_descent(), -1.0);
    EXPECT_EQ(desc_box.get_height(), 4.0);
    // A composite font is never read as Type 3.
    auto composite = type0(dict({{"Subtype", name("Type3")}, {"FontMatrix", nums({1, 0, 0, 1, 0, 0})}}));
    EXPECT_FALSE(composite.is_type3());
    EXPECT_EQ(composite.hscale(), 0.001);
    EXPECT_TRUE(type3(nums({1, 0, 0, 1, 0, 0})).is_type3());
}

TEST(MockPdfFont, WidthsAndText) {
    MockPdfFont m;
    // CID 2 is listed without a width and CID 3 is not listed; both fall back to dw, 250 * 0.001 =
    // 0.25.
    m.width_table = {{1, 500.0}, {2, std::nullopt}};
    m.dw = 250;
    EXPECT_EQ(m.char_width(1), 0.5);
    EXPECT_EQ(m.char_width(2), 0.25);
    EXPECT_EQ(m.char_width(3), 0.25);
    // The mock's text for a CID is the number in decimal, which keeps expected strings easy to
    // predict.
    EXPECT_EQ(m.to_unichr(7), "7");
    EXPECT_EQ(m.hscale(), 0.001);
}

TEST(FontMetrics, Table) {
    EXPECT_EQ(font_metrics_table().size(), 26u);
    const FontMetrics* h = get_font_metrics("Helvetica");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->ascent, 718);
    EXPECT_EQ(h->descent, -207);
    EXPECT_EQ(h->width(0x41), 667u);
    EXPECT_EQ(h->width(0xFB01), 500u);
    // Comparing data pointers proves that both names refer to one width table rather than to equal
    // copies.
    EXPECT_EQ(get_font_metrics("Helvetica-Oblique")->widths.data(), h->widths.data());
    EXPECT_EQ(get_font_metrics("Arial,BoldItalic")->widths.data(), get_font_metrics("Helvetica-Bold")->widths.data());
    // Lookup is by exact name: letter case, the hyphen in place of the comma and a subset prefix
    // each make it fail with null.
    for (const char* missing : {"Arial-Bold", "helvetica", "ABCDEF+Helvetica", ""}) EXPECT_FALSE(get_font_metrics(missing)) << missing;
    const FontMetrics* z = get_font_metrics("ZapfDingbats");
    // ZapfDingbats widths are keyed by the number in glyph names such as a1 and a206, not by code
    // point, so U+2701 finds nothing. Symbol is keyed by Unicode: alpha is at U+03B1 and Latin "A"
    // is absent.
    EXPECT_FALSE(z->width(80));
    EXPECT_FALSE(z->width(0x2701));
    EXPECT_EQ(z->width(1), 974u);
    EXPECT_EQ(z->width(206), 410u);
    EXPECT_FALSE(get_font_metrics("Symbol")->width(0x41));
    EXPECT_EQ(get_font_metrics("Symbol")->width(0x3B1), 631u);
    EXPECT_EQ(get_font_metrics("Courier-Bold")->ascent, 627);
    EXPECT_EQ(get_font_metrics("Courier")->descent, -194);
    EXPECT_EQ(get_font_metrics("TimesNewRoman,Italic")->widths.data(), get_font_metrics("Times-Italic")->widths.data());
    size_t pairs = 0;
    for (const char* n : {"Courier", "Helvetica", "Helvetica-Bold", "Symbol", "Times-Bold", "Times-BoldItalic",
                          "Times-Italic", "Times-Roman", "ZapfDingbats"})
        pairs += get_font_metrics(n)->widths.size();
    // The total over the nine names catches a width entry lost from or added to their tables.
    EXPECT_EQ(pairs, 2589u);
}
