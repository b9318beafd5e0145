/*
 * Checks how ToUnicode CMap text turns into cid-to-text mappings and how lookups answer from them.
 * Parser cases sit in one table: each row's CMap text goes through parse, and the listed cids are
 * then looked up and compared as UTF-8. The remaining tests call UnicodeMap, the identity map, the
 * hex helpers and the JIS table directly, without CMap text. Each test builds its own map, so no
 * state passes between them.
 */
#include "core/font/unicode_map.h"

#include <gtest/gtest.h>

using namespace kestune;
using namespace kestune::font;

namespace {

UnicodeMap parse(std::string_view text) { return parse_tounicode_cmap(as_bytes(text)); }

// Takes integers so that zero bytes survive: a literal such as "\0A" converted from const char*
// would end at its first byte. The explicit cast also lets values above 0x7F be written plainly.
std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

TEST(ToUnicode, TokenBasedParsing) {
    struct Case {
        const char* what;
        const char* data;
        // std::nullopt means the cid has no mapping at all, which the comparison keeps apart from
        // a mapping to empty text.
        std::vector<std::pair<uint32_t, std::optional<std::string>>> expect;
    };
    const std::vector<Case> cases = {
        {"lines", "2 beginbfchar\n<01> <0041>\n<02> <00410042>\nendbfchar\n", {{1, "A"}, {2, "AB"}, {3, std::nullopt}}},
        {"whole block on one line", "1 beginbfchar <01> <0041> endbfchar", {{1, "A"}}},
        {"several pairs and ranges on one line",
         "2 beginbfchar <01> <0041> <02> <0042> endbfchar 2 beginbfrange <10> <11> <0061> <20> <21> <0078> endbfrange",
         {{1, "A"}, {2, "B"}, {0x10, "a"}, {0x11, "b"}, {0x21, "y"}}},
        {"missing end keywords keep their mappings", "1 beginbfrange\n<0000> <0002> <0041>\n1 beginbfchar <0005> <005A>",
         {{0, "A"}, {2, "C"}, {3, std::nullopt}, {5, "Z"}}},
        {"array form", "1 beginbfrange <0005> <0007> [<0061> <0062>] endbfrange",
         {{5, "a"}, {6, "b"}, {7, std::nullopt}}},
        {"array beyond end ignored", "beginbfrange <05> <05> [<0061> <0062>] endbfrange", {{5, "a"}, {6, std::nullopt}}},
        {"bfchar wins over bfrange in any order",
         "beginbfchar <03> <0058> endbfchar beginbfrange <00> <05> <0041> endbfrange", {{3, "X"}, {4, "E"}}},
        {"surrogate pair gives a supplementary character", "beginbfchar <01> <D835DC00> <02> <D83DDE00> endbfchar",
         {{1, "\xF0\x9D\x90\x80"}, {2, "\xF0\x9F\x98\x80"}}},
        {"surrogate pair range advances the low unit", "beginbfrange <10> <11> <D835DC00> endbfrange",
         {{0x11, "\xF0\x9D\x90\x81"}}},
        {"unpaired surrogate dropped", "beginbfchar <01> <D835> <02> <0041DC00> endbfchar", {{1, ""}, {2, "A"}}},
        {"cidchar is a code point; no-break space keeps a space",
         "begincidchar <03> 32 endcidchar begincidchar <03> 160 endcidchar", {{3, " "}}},
        {"bfchar no-break space replaces a space", "beginbfchar <03> <0020> <03> <00A0> endbfchar", {{3, "\xC2\xA0"}}},
        {"cidrange", "begincidrange <0020> <0022> 65 <0032> <0030> 65 endcidrange",
         {{0x20, "A"}, {0x22, "C"}, {0x30, std::nullopt}, {0x32, std::nullopt}}},
        {"huge cidrange is bounded", "begincidrange <00000000> <FFFFFFFF> 65 endcidrange beginbfchar <01> <0031> endbfchar",
         {{0, std::nullopt}, {1, "1"}}},
        {"glyph name destination", "beginbfchar <01> /Aacute endbfchar", {{1, "\xC3\x81"}}},
        {"whitespace inside a hex string", "beginbfchar <01> <0041 0042> endbfchar", {{1, "AB"}}},
        {"comments and stray punctuation", "%beginbfchar\n<01> <0041>\n beginbfchar ) <02> <0042> endbfchar",
         {{1, std::nullopt}, {2, "B"}}},
    };
    for (const Case& c : cases) {
        UnicodeMap m = parse(c.data);
        // EXPECT lets the remaining rows run after a mismatch, so the message names the row. The
        // cid prints in decimal: 0x21 shows as 33.
        for (const auto& [cid, text] : c.expect) EXPECT_EQ(m.get_unichr(cid), text) << c.what << " cid " << cid;
    }
}

TEST(ToUnicode, HugeBfRangeIsStoredAsOneRange) {
    UnicodeMap m = parse("beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange");
    // Expanding this range would take 2^32 entries, so it must stay a single record. The text is
    // worked out at lookup: cid 1 is offset 1 from the start, and 0x0041 + 1 gives "B".
    EXPECT_EQ(m.ranges.size(), 1u);
    EXPECT_TRUE(m.cid2unichr.empty());
    EXPECT_EQ(m.get_unichr(1), "B");
}

TEST(UnicodeMap, RangeArithmeticAndSpaceRule) {
    UnicodeMap m;
    // Cid 11 is offset 1, and 0xFFFF + 1 wraps to 0x0000 within the two bytes, giving one NUL
    // character rather than no mapping.
    m.add_bf_range(10, 20, b({0xFF, 0xFF}));
    EXPECT_EQ(m.get_unichr(11), std::string(1, '\0'));  // carry lost
    m.add_bf_range(30, 20, b({0, 0x41}));                // never matches
    EXPECT_FALSE(m.get_unichr(25));
    // All three calls target cid 1, so their order matters. The text form keeps the space when a
    // no-break space follows; the byte form, given UTF-16BE 00 A0, replaces it.
    m.add_cid2unichr(1, " ");
    m.add_cid2unichr(1, "\xC2\xA0");
    EXPECT_EQ(m.get_unichr(1), " ");
    m.add_cid2unichr_bytes(1, as_bytes(b({0, 0xA0})));
    EXPECT_EQ(m.get_unichr(1), "\xC2\xA0");
    EXPECT_FALSE(m.empty());
    EXPECT_TRUE(UnicodeMap().empty());
}

TEST(IdentityUnicodeMap, ScalarValuesOnly) {
    IdentityUnicodeMap m;
    EXPECT_EQ(m.get_unichr(0x41), "A");
    EXPECT_EQ(m.get_unichr(0x1F600), "\xF0\x9F\x98\x80");
    // 0xD800 is the first surrogate and 0x110000 is one past the last code point, 0x10FFFF.
    EXPECT_FALSE(m.get_unichr(0xD800));
    EXPECT_FALSE(m.get_unichr(0x110000));
}

TEST(HexHelpers, ExtractAndParse) {
    // The results keep their angle brackets, and the final "<", which is never closed, yields
    // nothing.
    auto seqs = extract_hex_sequences("x <01> y <0041>< z");
    ASSERT_EQ(seqs.size(), 2u);
    EXPECT_EQ(seqs[0], "<01>");
    EXPECT_EQ(seqs[1], "<0041>");
    EXPECT_EQ(parse_hex_bytes("<<00aF>>"), b({0, 0xAF}));
    EXPECT_EQ(parse_hex_bytes("<>"), std::string());
    // Inner whitespace is refused here, although the CMap parser accepts the same string as "AB".
    EXPECT_FALSE(parse_hex_bytes("<0041 0042>"));
    EXPECT_FALSE(parse_hex_bytes("<0G>"));
}

TEST(JisMap, Entries) {
    UnicodeMap m = create_jis_unicode_map();
    EXPECT_EQ(m.cid2unichr.size(), 176u);
    EXPECT_TRUE(m.ranges.empty());
    // Keys are the two JIS bytes joined: 0x2421 is row 4, cell 1, as each byte is offset by 0x20.
    EXPECT_EQ(m.get_unichr(0x2421), "\xE3\x81\x81");  // U+3041
    EXPECT_EQ(m.get_unichr(0x2576), "\xE3\x83\xB6");  // U+30F6
    EXPECT_EQ(m.get_unichr(0x3027), "\xE6\x8C\xA8");  // U+6328
    EXPECT_FALSE(m.get_unichr(0x2474));
}
