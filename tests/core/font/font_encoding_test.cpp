/*
 * Checks how a byte in a simple font becomes text: the Latin table behind the base encodings, the
 * Differences array laid over them, and the rules that turn a glyph name into Unicode. Differences
 * entries name glyphs, so their results rest on both the base table and the name rules. The last
 * tests cover the name rules by themselves, with their errors, and the glyph list they can draw
 * on.
 */
#include "core/font/encoding.h"
#include "core/font/glyph_list.h"

#include <gtest/gtest.h>

#include <set>

using namespace kestune;
using namespace kestune::font;

namespace {

// Turns the table's pointer, null for a code without text, into an optional that can be compared
// directly. The cast keeps only the low byte, so `code` must be within 0 to 255.
std::optional<std::string> at(const CodeToText& t, int code) {
    const std::string* s = t.get(static_cast<uint8_t>(code));
    if (!s) return std::nullopt;
    return *s;
}

}  // namespace

TEST(LatinEncodingTable, CountsUniquenessAndOrder) {
    const size_t expected[4] = {149, 208, 217, 229};
    for (size_t col = 0; col < 4; ++col) {
        std::set<int> codes;
        size_t n = 0;
        for (const LatinRow& r : kLatinEncoding) {
            // A negative entry means the glyph has no code in that encoding.
            if (r.codes[col] < 0) continue;
            ++n;
            // insert reports false for a code already seen, so no column may assign one code to
            // two glyphs. The columns could not be inverted into code-to-text tables otherwise.
            EXPECT_TRUE(codes.insert(r.codes[col]).second) << r.name << " column " << col;
        }
        EXPECT_EQ(n, expected[col]) << "column " << col;
    }
    // Strictly ascending names also rule out duplicates. The order is by byte value, so capitals
    // come before small letters.
    for (size_t i = 1; i < kLatinRowCount; ++i)
        EXPECT_LT(std::string_view(kLatinEncoding[i - 1].name), std::string_view(kLatinEncoding[i].name));
    EXPECT_STREQ(kLatinEncoding[0].name, "A");
    EXPECT_STREQ(kLatinEncoding[kLatinRowCount - 1].name, "zero");
}

TEST(EncodingDB, BaseEncodings) {
    struct Case {
        const char* encoding;
        int code;
        std::optional<std::string> text;
    };
    // The same code can differ between encodings: 39 is a straight quote in WinAnsiEncoding but
    // U+2019 in StandardEncoding. An unknown name such as "Foo" falls back to StandardEncoding,
    // and codes without a glyph give no text.
    const Case cases[] = {
        {"WinAnsiEncoding", 128, "\xE2\x82\xAC"}, {"WinAnsiEncoding", 160, "\xC2\xA0"},
        {"WinAnsiEncoding", 39, "'"},              {"WinAnsiEncoding", 173, std::nullopt},
        {"WinAnsiEncoding", 0x93, "\xE2\x80\x9C"}, {"StandardEncoding", 39, "\xE2\x80\x99"},
        {"StandardEncoding", 96, "\xE2\x80\x98"},  {"Foo", 39, "\xE2\x80\x99"},
        {"", 0xAE, "\xEF\xAC\x81"},                {"MacRomanEncoding", 202, "\xC2\xA0"},
        {"MacRomanEncoding", 219, "\xC2\xA4"},     {"MacRomanEncoding", 0xAD, std::nullopt},
        {"PDFDocEncoding", 138, "\xE2\x88\x92"},   {"PDFDocEncoding", 160, "\xE2\x82\xAC"},
        {"PDFDocEncoding", 0x18, "\xCB\x98"},
    };
    for (const Case& c : cases) EXPECT_EQ(at(EncodingDB::get_encoding(c.encoding), c.code), c.text) << c.encoding << " " << c.code;
    EXPECT_EQ(EncodingDB::get_encoding("Foo"), EncodingDB::get_encoding("StandardEncoding"));
}

TEST(EncodingDB, Differences) {
    auto code = [](int c) { return DiffEntry(DiffCode{static_cast<uint8_t>(c)}); };
    auto name = [](const char* n) { return DiffEntry(DiffName{Name(n)}); };
    {
        // A code sets the position, and each name fills it and moves on by one: B goes to 65 and C
        // to 66. Code 67 is not reached and keeps the C of the base encoding.
        std::vector<DiffEntry> d = {code(65), name("B"), name("C")};
        auto t = EncodingDB::get_encoding("WinAnsiEncoding", d);
        EXPECT_EQ(at(t, 65), "B");
        EXPECT_EQ(at(t, 66), "C");
        EXPECT_EQ(at(t, 67), "C");
    }
    {
        // A name before any code has no position and is ignored, and "b" would land on 256, past
        // the table. Code 0 staying empty shows that the first is not placed there and the second
        // does not wrap round.
        std::vector<DiffEntry> d = {name("A"), code(255), name("a"), name("b")};
        auto t = EncodingDB::get_encoding("StandardEncoding", d);
        EXPECT_EQ(at(t, 255), "a");
        EXPECT_EQ(at(t, 0), std::nullopt);
        EXPECT_EQ(at(t, 65), "A");
    }
    {
        // An unknown glyph name leaves the base text in place but still uses up its position, so
        // the next name goes to 66 and not 65.
        std::vector<DiffEntry> d = {code(65), name("nosuchglyph"), name("uni0431")};
        auto t = EncodingDB::get_encoding("StandardEncoding", d);
        EXPECT_EQ(at(t, 65), "A");
        EXPECT_EQ(at(t, 66), "\xD0\xB1");
    }
    // Only integers that fit a byte and names survive: 300, -1, the real number and the string are
    // dropped, leaving x, 32 and y.
    PDFArray arr = {PDFObject(300), PDFObject::name("x"), PDFObject(32), PDFObject::name("y"), PDFObject(1.5),
                    PDFObject::string("z"), PDFObject(-1)};
    auto diffs = parse_differences(arr);
    ASSERT_EQ(diffs.size(), 3u);
    EXPECT_EQ(std::get<DiffName>(diffs[0]).name, "x");
    EXPECT_EQ(std::get<DiffCode>(diffs[1]).code, 32);
}

TEST(Name2Unicode, GlyphNameRules) {
    struct Ok {
        const char* name;
        const char* text;
    };
    // A suffix after a dot is cut off, parts between underscores are converted one by one and
    // joined, and the digits after "uni" are read in groups of four, so "uni00410042" is AB.
    // "union" is not taken for such a code and gives its own symbol.
    const Ok ok[] = {{"A", "A"},           {"A.sc", "A"},        {"uni00410042", "AB"}, {"UNI0041", "A"},
                     {"u1F600", "\xF0\x9F\x98\x80"}, {"f_f_i", "ffi"}, {"union", "\xE2\x88\xAA"},
                     {"space", " "},       {"nbspace", "\xC2\xA0"}, {"u0041", "A"},     {"Uni0041", "A"}};
    for (const Ok& c : ok) {
        auto r = name2unicode(c.name);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.text) << c.name;
    }
    struct Bad {
        const char* name;
        ErrorKind kind;
        std::string glyph;
        uint64_t number;
    };
    // Surrogates and values above 10FFFF are invalid Unicode; names that match no rule are unknown
    // glyphs. The error carries the part that failed, not the full name: "A_" fails on its empty
    // second part, and ".notdef" is empty once its suffix is cut.
    const Bad bad[] = {
        {"uD800", ErrorKind::InvalidUnicode, "", 55296},     {"uni12", ErrorKind::UnknownGlyph, "uni12", 0},
        {"A_", ErrorKind::UnknownGlyph, "", 0},              {"g123", ErrorKind::UnknownGlyph, "g123", 0},
        {".notdef", ErrorKind::UnknownGlyph, "", 0},         {"notdef", ErrorKind::UnknownGlyph, "notdef", 0},
        {"uniD801", ErrorKind::InvalidUnicode, "", 0xD801},  {"u110000", ErrorKind::InvalidUnicode, "", 0x110000},
        {"A_uniDC00", ErrorKind::InvalidUnicode, "", 0xDC00},
    };
    for (const Bad& c : bad) {
        auto r = name2unicode(c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), c.kind) << c.name;
        // Each kind of error carries its own payload: the glyph text for unknown names, the code
        // point for invalid ones.
        if (c.kind == ErrorKind::UnknownGlyph) EXPECT_EQ(r.error().text(), c.glyph) << c.name;
        else EXPECT_EQ(r.error().number(), c.number) << c.name;
    }
}

TEST(GlyphList, BuiltFromTheEmbeddedText) {
    const GlyphMap& g = glyphname2unicode();
    EXPECT_EQ(g.size(), 4200u);
    EXPECT_EQ(g.at("space"), U' ');
    EXPECT_EQ(g.at("nbspace"), U'\u00A0');
    EXPECT_FALSE(g.contains("dalethatafpatah"));  // several code points in the list
    // Equal addresses show that the map is built once and shared, so callers may hold on to the
    // reference.
    EXPECT_EQ(&g, &glyphname2unicode());
    EXPECT_NE(kGlyphListText.find("Adobe Systems Incorporated"), std::string_view::npos);
}
