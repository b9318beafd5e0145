/*
 * Checks the maps that turn the character codes of a PDF string into CIDs, from filling them by
 * hand to parsing a CMap program embedded in a file. Most tests build a map and pass bytes through
 * the bulk decoder, and the table of decoding rules also runs the lazy decoder, which must give
 * the same CIDs. The identity maps and the lookup by name go through the same DynCMap interface,
 * so every kind of map is compared as a plain list of numbers.
 */
#include "core/font/cmap.h"
#include "core/font/cmap_parser.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestune;
using namespace kestune::font;

namespace {

// The decoder appends to its output argument, so each call starts with a fresh vector.
std::vector<uint32_t> decode(const DynCMap& m, std::string_view bytes) {
    std::vector<uint32_t> out;
    dyn_cmap_decode_into(m, as_bytes(bytes), out);
    return out;
}

// Builds byte strings from numbers because codes often contain zero bytes, at which a string made
// from a C literal would stop. Values above 7F keep their bit pattern through the cast.
std::string b(std::initializer_list<int> v) {
    std::string s;
    for (int c : v) s.push_back(static_cast<char>(c));
    return s;
}

}  // namespace

TEST(CMap, DecodingRules) {
    struct Case {
        const char* what;
        std::function<void(CMap&)> fill;
        std::string input;
        std::vector<uint32_t> cids;
    };
    // Each case isolates one rule of precedence or of skipping. In the wrapping case the CID is
    // base plus offset in 32 bits: FFFFFFFF + 2 gives 1. In the four-byte case the leading 9
    // starts no known code, so one byte is dropped and the match begins at the next.
    std::vector<Case> cases = {
        {"empty map yields nothing", [](CMap&) {}, b({1, 2, 3}), {}},
        {"full two-byte range, odd byte skipped", [](CMap& m) { m.add_cid_range(b({0, 0}), b({0xFF, 0xFF}), 0); },
         b({1, 2, 3}), {0x0102}},
        {"two-byte range before one-byte explicit",
         [](CMap& m) {
             m.add_code2cid(b({0x41}), 7);
             // 41 05 lies 5 past the start of this range, so the CID is 100 + 5 = 105. Trying the
             // one-byte code first would give 7 and leave the 05 behind.
             m.add_cid_range(b({0x41, 0}), b({0x41, 0xFF}), 100);
         },
         b({0x41, 0x05}), {105}},
        {"explicit beats range of the same length",
         [](CMap& m) {
             m.add_cid_range(b({0, 0}), b({0xFF, 0xFF}), 0);
             // The range alone would map 12 34 to 0x1234. The explicit entry replaces that with 9,
             // while its neighbour 12 35 still goes through the range.
             m.add_code2cid(b({0x12, 0x34}), 9);
         },
         b({0x12, 0x34, 0x12, 0x35}), {9, 0x1235}},
        {"first range added wins",
         [](CMap& m) {
             m.add_cid_range(b({0x10}), b({0x20}), 1000);
             // 15 lies in both ranges and takes the earlier one, 1000 + 5; 30 is only in this one.
             // The order in which ranges are added is therefore part of a map's meaning.
             m.add_cid_range(b({0x00}), b({0xFF}), 0);
         },
         b({0x15, 0x30}), {1005, 0x30}},
        {"range length is the start's length",
         [](CMap& m) {
             m.add_cid_range(b({0x10, 0x00}), b({0x20}), 0);  // two-byte start: never matches one byte
             m.add_cid_range(b({0x10}), b({0x20, 0xFF}), 0);  // bytewise: 15 <= 20 FF
         },
         b({0x15}), {5}},
        {"CID arithmetic wraps", [](CMap& m) { m.add_cid_range(b({0x00}), b({0xFF}), 0xFFFFFFFFu); },
         b({0x00, 0x02}), {0xFFFFFFFFu, 1}},
        {"four-byte explicit code", [](CMap& m) { m.add_code2cid(b({1, 2, 3, 4}), 77); }, b({9, 1, 2, 3, 4}), {77}},
        {"unmapped code in a code space is skipped whole",
         [](CMap& m) {
             // 81 40 is a legal two-byte code without a mapping, so both bytes are consumed.
             // Skipping only the 81 would let the 40 be read as a code of its own and add a wrong
             // CID 5 before the 6.
             m.add_codespace_range(b({0x81, 0x40}), b({0x9F, 0xFC}));
             m.add_codespace_range(b({0x00}), b({0x80}));
             m.add_code2cid(b({0x40}), 5);
             m.add_code2cid(b({0x41}), 6);
         },
         b({0x81, 0x40, 0x41}), {6}},
    };
    for (const Case& c : cases) {
        CMap m;
        c.fill(m);
        // The variant is made from a copy, so `m` itself is still there for the lazy decoder
        // below.
        EXPECT_EQ(decode(DynCMap(m), c.input), c.cids) << c.what;
        // The lazy decoder agrees with the bulk one.
        std::vector<uint32_t> lazy;
        auto d = m.decode(as_bytes(c.input));
        while (auto cid = d.next()) lazy.push_back(*cid);
        EXPECT_EQ(lazy, c.cids) << c.what;
    }
}

TEST(CMap, IdentityDecoders) {
    // Five bytes, so the two-byte decoder is left with an unpaired 7, which it drops. The one-byte
    // decoder turns every byte into a CID.
    const std::string bytes = b({0, 0x41, 0, 0x42, 7});
    EXPECT_EQ(decode(IdentityCMap{}, bytes), (std::vector<uint32_t>{0x41, 0x42}));
    EXPECT_EQ(decode(IdentityCMapByte{}, bytes), (std::vector<uint32_t>{0, 0x41, 0, 0x42, 7}));
}

TEST(CMap, ExplicitMappingsAndReplacement) {
    CMap m;
    m.add_code2cid(b({0, 0x41}), 1);
    m.add_code2cid(b({0, 0x41}), 2);
    m.add_code2cid(b({0x20}), 3);
    m.add_code2cid(std::string(), 4);
    // Adding a code again replaces its CID, so four insertions leave three entries. Shorter codes
    // come first: 20 precedes 00 41 although it is larger byte by byte and was added later. The
    // empty code is listed last.
    auto maps = m.explicit_mappings();
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0], std::make_pair(b({0x20}), 3u));
    EXPECT_EQ(maps[1], std::make_pair(b({0, 0x41}), 2u));
    EXPECT_EQ(maps[2], std::make_pair(std::string(), 4u));
    EXPECT_FALSE(m.name());
    m.attrs["CMapName"] = "X";
    EXPECT_EQ(m.name(), "X");
    m.add_cid_range(b({5}), b({1}), 9);  // kept as given
    EXPECT_EQ(m.range_entries().size(), 1u);
}

// The predicates look at the name alone and are case-sensitive: a final capital V means vertical,
// a small one does not.
TEST(CMapDB, NamePredicates) {
    EXPECT_TRUE(CMapDB::is_vertical("Identity-V"));
    EXPECT_FALSE(CMapDB::is_vertical("Identity-v"));
    EXPECT_TRUE(CMapDB::is_vertical("V"));
    EXPECT_FALSE(CMapDB::is_vertical(""));
    EXPECT_TRUE(CMapDB::is_identity_cmap("DLIdent-V"));
    EXPECT_FALSE(CMapDB::is_identity_cmap("Identity"));
    EXPECT_TRUE(CMapDB::is_identity_cmap_byte("OneByteIdentityH"));
    EXPECT_TRUE(CMapDB::is_cjk_2byte_cmap("90ms-RKSJ-H"));
    EXPECT_TRUE(CMapDB::is_cjk_2byte_cmap("UniCNS-UTF16-V"));
    EXPECT_FALSE(CMapDB::is_cjk_2byte_cmap("UniJIS-UCS2-HW-H"));
    EXPECT_FALSE(CMapDB::is_cjk_2byte_cmap("h"));

    auto v = CMapDB::for_name("Identity-V");
    ASSERT_TRUE(std::holds_alternative<IdentityCMap>(v));
    EXPECT_TRUE(dyn_cmap_is_vertical(v));
    auto cjk = CMapDB::for_name("90ms-RKSJ-H");
    // A map with such a name uses the two-byte code itself as the CID, with no table behind it.
    EXPECT_EQ(decode(cjk, b({0x82, 0xA0})), (std::vector<uint32_t>{0x82A0}));
    auto other = CMapDB::for_name("UniJIS2004-UTF16-H");
    // This name gets a CMap that carries its name but no mappings, so decoding yields nothing
    // instead of failing.
    EXPECT_TRUE(decode(other, b({0x82, 0xA0, 0x41})).empty());
    EXPECT_EQ(std::get<CMap>(other).name(), "UniJIS2004-UTF16-H");
}

TEST(EmbeddedCMap, ReadsCodeSpaceRangesCharsNameAndWMode) {
    const char* program = R"(%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Custom) def /Supplement 0 def end def
/CMapName /Custom-V def /WMode 1 def
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 begincidrange <0010> <001F> 100 <0100> <0101> 7 endcidrange
1 begincidchar <0015> 5 endcidchar
endcmap CMapName currentdict /CMap defineresource pop end end)";
    CMap m = parse_embedded_cmap(as_bytes(std::string_view(program)));
    EXPECT_EQ(m.name(), "Custom-V");
    EXPECT_TRUE(m.vertical);
    // 0010 starts the first range and gives 100. 0015 would be 105 by that range, but its explicit
    // entry gives 5. 0101 is 7 + 1 = 8, and 2020 is inside the code space but unmapped, so it adds
    // nothing.
    EXPECT_EQ(decode(DynCMap(m), b({0, 0x10, 0, 0x15, 1, 1, 0x20, 0x20})), (std::vector<uint32_t>{100, 5, 8}));
}

TEST(EmbeddedCMap, UsecmapOfKnownNameAndMissingEndKeywords) {
    // No end keywords; the program's own ranges win over the used identity CMap.
    const char* program = "/Identity-H usecmap 1 begincidrange <0041> <0042> 900";
    CMap m = parse_embedded_cmap(as_bytes(std::string_view(program)));
    EXPECT_FALSE(m.vertical);
    // 0041 is in the program's range and gives 900; 0043 is just past it and falls through to the
    // identity map. The range counts although the input ends before any closing keyword.
    EXPECT_EQ(decode(DynCMap(m), b({0, 0x41, 0, 0x43})), (std::vector<uint32_t>{900, 0x43}));
    // Garbage gives an empty map, without failing.
    EXPECT_TRUE(parse_embedded_cmap(as_bytes(std::string_view("<<< ) ( [ %"))).empty());
}
