#include "core/font/truetype_cmap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace kestune;
using namespace kestune::font;

namespace {

struct Blob {
    std::vector<uint8_t> d;
    void u16(uint32_t v) {
        d.push_back(static_cast<uint8_t>(v >> 8));
        d.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void append(const std::vector<uint8_t>& o) { d.insert(d.end(), o.begin(), o.end()); }
};

struct Subtable {
    uint16_t platform, encoding;
    std::vector<uint8_t> body;  // from the format field on
};

// A font with only a cmap table holding the given subtables.
std::vector<uint8_t> font_with(const std::vector<Subtable>& subs) {
    Blob cmap;
    cmap.u16(0);
    cmap.u16(static_cast<uint32_t>(subs.size()));
    uint32_t offset = 4 + 8 * static_cast<uint32_t>(subs.size());
    for (const Subtable& s : subs) {
        cmap.u16(s.platform);
        cmap.u16(s.encoding);
        cmap.u32(offset);
        offset += static_cast<uint32_t>(s.body.size());
    }
    for (const Subtable& s : subs) cmap.append(s.body);
    Blob f;
    f.u32(0x00010000);
    f.u16(1);
    f.u16(0);
    f.u16(0);
    f.u16(0);
    f.u32(0x636D6170);
    f.u32(0);
    f.u32(28);
    f.u32(static_cast<uint32_t>(cmap.d.size()));
    f.append(cmap.d);
    return f.d;
}

struct Seg {
    uint16_t start, end, delta, range_offset;
};

// Format 4 with the given segments; `glyphs` follow the range-offset array.
std::vector<uint8_t> format4(const std::vector<Seg>& segs, const std::vector<uint16_t>& glyphs = {}) {
    Blob b;
    b.u16(4);
    b.u16(0);
    b.u16(0);
    b.u16(static_cast<uint32_t>(segs.size() * 2));
    b.u16(0);
    b.u16(0);
    b.u16(0);
    for (const Seg& s : segs) b.u16(s.end);
    b.u16(0);
    for (const Seg& s : segs) b.u16(s.start);
    for (const Seg& s : segs) b.u16(s.delta);
    for (const Seg& s : segs) b.u16(s.range_offset);
    for (uint16_t g : glyphs) b.u16(g);
    return b.d;
}

std::vector<uint8_t> format0(uint8_t code, uint8_t glyph) {
    Blob b;
    b.u16(0);
    b.u16(262);
    b.u16(0);
    std::vector<uint8_t> ids(256, 0);
    ids[code] = glyph;
    b.append(ids);
    return b.d;
}

std::expected<UnicodeMap, TrueTypeFontError> read(const std::vector<uint8_t>& d) {
    return create_unicode_map_from_ttf(ByteView(d.data(), d.size()));
}

const auto kNotFound = TrueTypeFontError::Kind::CMapNotFound;
const auto kIo = TrueTypeFontError::Kind::IoError;

}  // namespace

TEST(TrueTypeCmap, DirectoryAndFailures) {
    std::vector<uint8_t> eleven(11, 0), twelve(12, 0);
    EXPECT_EQ(read(eleven).error().kind, kIo);
    EXPECT_EQ(read(twelve).error().kind, kNotFound);
    // Macintosh only, and unsupported formats: nothing accepted.
    EXPECT_EQ(read(font_with({{1, 0, format0(0x41, 5)}})).error().kind, kNotFound);
    Blob f6;
    f6.u16(6);
    f6.u16(10);
    f6.u16(0);
    EXPECT_EQ(read(font_with({{3, 1, f6.d}})).error().kind, kNotFound);
    // A table directory that claims more tables than it holds keeps what it read.
    auto d = font_with({{3, 1, format0(0x41, 5)}});
    d[5] = 40;
    EXPECT_TRUE(read(d));
}

TEST(TrueTypeCmap, Format4SegmentsAndWrap) {
    auto d = font_with({{3, 1, format4({{0x41, 0x5A, static_cast<uint16_t>(-29), 0}, {0xFFFF, 0xFFFF, 1, 0}})}});
    auto m = read(d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(36), "A");
    EXPECT_EQ(m->get_unichr(61), "Z");
    EXPECT_EQ(m->get_unichr(0), "\xEF\xBF\xBF");
}

TEST(TrueTypeCmap, Format4GlyphArrayAndTruncation) {
    // Segment 0x30..0x31 through the glyph array (range offset = distance to the array: 2 segs ->
    // from offset[0] the array begins 4 bytes later), delta 1.
    auto body = format4({{0x30, 0x31, 1, 4}, {0xFFFF, 0xFFFF, 1, 0}}, {7, 0});
    auto m = read(font_with({{3, 1, body}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(8), "0");
    EXPECT_EQ(m->get_unichr(1), "1");  // value 0 still gets the delta
    body.resize(body.size() - 3);      // the glyph array runs past the end
    EXPECT_EQ(read(font_with({{3, 1, body}})).error().kind, kIo);
}

TEST(TrueTypeCmap, LaterSubtableWinsAndLowestCodeKeepsTheGlyph) {
    auto m = read(font_with({{0, 3, format0(0x41, 5)}, {3, 1, format0(0x41, 9)}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(9), "A");
    EXPECT_FALSE(m->get_unichr(5));
    // Codes 0x20 and 0xA0 (and 0x41) on one glyph: the lowest code wins, deterministically.
    auto shared = read(font_with({{3, 1, format4({{0x20, 0x20, static_cast<uint16_t>(-0x1D), 0}, {0x41, 0x41, static_cast<uint16_t>(-0x3E), 0},
                                                  {0xA0, 0xA0, static_cast<uint16_t>(-0x9D), 0}, {0xFFFF, 0xFFFF, 1, 0}})}}));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->get_unichr(3), " ");
}

TEST(TrueTypeCmap, Format2HighByteMapping) {
    Blob b;
    b.u16(2);
    b.u16(0);
    b.u16(0);
    // Keys: byte 0x81 uses sub-header 1; all others sub-header 0.
    for (int i = 0; i < 256; ++i) b.u16(i == 0x81 ? 8 : 0);
    // Sub-header 0: single bytes 0x41..0x42 -> glyph array [10, 11], delta 0.
    // Sub-header 1: 0x81 0x40..0x41 -> glyph array [20, 0], delta 5.
    const size_t sub0 = b.d.size();
    b.u16(0x41);
    b.u16(2);
    b.u16(0);
    b.u16(0);  // patched below
    b.u16(0x40);
    b.u16(2);
    b.u16(5);
    b.u16(0);  // patched below
    const size_t arrays = b.d.size();
    b.u16(10);
    b.u16(11);
    b.u16(20);
    b.u16(0);
    auto patch = [&](size_t field, size_t target) {
        const uint16_t v = static_cast<uint16_t>(target - field);
        b.d[field] = static_cast<uint8_t>(v >> 8);
        b.d[field + 1] = static_cast<uint8_t>(v);
    };
    patch(sub0 + 6, arrays);
    patch(sub0 + 14, arrays + 4);
    auto m = read(font_with({{3, 1, b.d}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(10), "A");
    EXPECT_EQ(m->get_unichr(11), "B");
    EXPECT_EQ(m->get_unichr(25), "\xE8\x85\x80");  // U+8140
    EXPECT_EQ(m->get_unichr(0), "\xE8\x85\x81");   // U+8141: a zero glyph value stays 0
    b.d.resize(b.d.size() - 1);
    EXPECT_EQ(read(font_with({{3, 1, b.d}})).error().kind, kIo);
}

TEST(TrueTypeCmap, OverlappingSegmentsAreBounded) {
    std::vector<Seg> segs(2000, Seg{0, 0xFFFE, 0, 0});
    segs.push_back({0xFFFF, 0xFFFF, 1, 0});
    auto m = read(font_with({{3, 1, format4(segs)}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(0x41), "A");
}

TEST(TrueTypeCmap, TinyFontMadeWithFontTools) {
    std::ifstream in(std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/fonts/tiny.ttf", std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(d.empty());
    auto m = read(d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->get_unichr(1), "A");
    EXPECT_EQ(m->get_unichr(2), "B");
    EXPECT_EQ(m->get_unichr(3), " ");  // space and no-break space share the glyph
    EXPECT_EQ(m->get_unichr(0), "\xEF\xBF\xBF");  // the final 0xFFFF segment
}
