/*
 * Covers the text helpers: decoding PDF text strings to UTF-8 and encoding them back, shortening,
 * dropping NULs, alphabetic and roman numbers, markup escaping, box formatting and quoted output.
 * Decoding takes one of two paths, UTF-16 big-endian after the mark FE FF and PDFDocEncoding for
 * everything else, and encode_pdfdoc is checked as the inverse of the second. Most tests run a
 * table of inputs and exact outputs, with expected UTF-8 built by a local encoder so that an error
 * in the tested code cannot hide in both sides.
 */
#include "core/utils/text.h"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::utils;

namespace {

std::string decode(std::initializer_list<uint8_t> b) {
    // The bytes are copied into a vector because the view needs storage that outlives the call;
    // the result owns its text.
    std::vector<uint8_t> v(b);
    return decode_text(ByteView(v));
}

// UTF-8 of one code point, built independently of the code under test.
std::string u8(char32_t cp) {
    // Each branch puts the top bits in the lead byte and six bits in each byte after it. U+20AC
    // takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

}  // namespace

TEST(DecodeText, Utf16WithByteOrderMark) {
    struct Case {
        std::initializer_list<uint8_t> in;
        std::string out;
    };
    // The pair D83D DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
    // its partner becomes U+FFFD and uses up only its own two bytes, so after a stray D800 the
    // pair that follows still decodes. Input without the mark FE FF is read byte by byte through
    // PDFDocEncoding, which is why other marks come out as visible characters.
    const Case cases[] = {
        {{0xFE, 0xFF, 0x00, 0x41, 0xD8, 0x00}, "A" + u8(0xFFFD)},           // unpaired high surrogate at the end
        {{0xFE, 0xFF, 0x00, 0x41, 0x00}, "A"},                              // final odd byte ignored
        {{0xFE, 0xFF}, ""},
        {{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, u8(0x1F600)},                // surrogate pair
        {{0xFE, 0xFF, 0xDC, 0x00, 0x00, 0x42}, u8(0xFFFD) + "B"},           // lone low surrogate
        {{0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x42}, u8(0xFFFD) + "B"},           // high surrogate not followed by a low one
        {{0xFE, 0xFF, 0xD8, 0x00, 0xD8, 0x3D, 0xDE, 0x00}, u8(0xFFFD) + u8(0x1F600)},
        {{0xFE, 0xFF, 0x00, 0xE9, 0x20, 0xAC, 0x00, 0x00}, u8(0xE9) + u8(0x20AC) + std::string(1, '\0')},
        {{0xFE}, u8(0xFE)},                                                 // too short for a mark
        {{}, ""},
        {{0xFF, 0xFE, 0x41, 0x00}, u8(0xFF) + u8(0xFE) + "A" + std::string(1, '\0')},  // no little-endian mark
        {{0xEF, 0xBB, 0xBF, 0x41}, u8(0xEF) + u8(0xBB) + u8(0xBF) + "A"},               // no UTF-8 mark
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in), c.out);
}

TEST(DecodeText, PdfDocEncodingTable) {
    struct Case {
        uint8_t byte;
        char32_t cp;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x08, 0x0008}, {0x09, 0x0009}, {0x0A, 0x000A}, {0x0B, 0x000B}, {0x0D, 0x000D},
        {0x15, 0x0015}, {0x16, 0x0017}, {0x17, 0x0017}, {0x18, 0x02D8}, {0x19, 0x02C7}, {0x1A, 0x02C6},
        {0x1B, 0x02D9}, {0x1C, 0x02DD}, {0x1D, 0x02DB}, {0x1E, 0x02DA}, {0x1F, 0x02DC}, {0x20, 0x0020},
        {0x7E, 0x007E}, {0x7F, 0x0000}, {0x80, 0x2022}, {0x81, 0x2020}, {0x82, 0x2021}, {0x83, 0x2026},
        {0x84, 0x2014}, {0x85, 0x2013}, {0x86, 0x0192}, {0x87, 0x2044}, {0x88, 0x2039}, {0x89, 0x203A},
        {0x8A, 0x2212}, {0x8B, 0x2030}, {0x8C, 0x201E}, {0x8D, 0x201C}, {0x8E, 0x201D}, {0x8F, 0x2018},
        {0x90, 0x2019}, {0x91, 0x201A}, {0x92, 0x2122}, {0x93, 0xFB01}, {0x94, 0xFB02}, {0x95, 0x0141},
        {0x96, 0x0152}, {0x97, 0x0160}, {0x98, 0x0178}, {0x99, 0x017D}, {0x9A, 0x0131}, {0x9B, 0x0142},
        {0x9C, 0x0153}, {0x9D, 0x0161}, {0x9E, 0x017E}, {0x9F, 0x0000}, {0xA0, 0x20AC}, {0xA1, 0x00A1},
        {0xAC, 0x00AC}, {0xAD, 0x0000}, {0xAE, 0x00AE}, {0xFF, 0x00FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pdfdoc_code_point(c.byte), c.cp) << int(c.byte);
        // A single byte is too short for a mark, so this goes through the table and must agree
        // with the direct lookup.
        EXPECT_EQ(decode({c.byte}), u8(c.cp)) << int(c.byte);
    }
    // The whole table: ASCII and Latin-1 ranges map to themselves; U+0000 comes from 0x00 itself and
    // from the three undefined codes 0x7F, 0x9F, 0xAD.
    int nul = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        const char32_t cp = pdfdoc_code_point(static_cast<uint8_t>(b));
        if (cp == 0) ++nul;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFF && b != 0xAD)) {
            EXPECT_EQ(cp, char32_t(b)) << b;
        }
    }
    EXPECT_EQ(nul, 4);
    EXPECT_EQ(decode({0x80, 0x92, 0xA0}), u8(0x2022) + u8(0x2122) + u8(0x20AC));
}

TEST(EncodePdfDoc, InverseOfTheTable) {
    struct Case {
        std::string text;
        // One character without a byte makes the whole result nullopt; there is no partial output
        // or substitute character.
        std::optional<std::string> bytes;
    } cases[] = {
        {"plain", "plain"},
        {"h\xc3\xb4tel", "h\xf4tel"},                    // Latin-1 range maps to itself
        {"\xe2\x82\xac \xe2\x80\xa2 \xef\xac\x81", "\xa0 \x80 \x93"},  // euro, bullet, fi ligature
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // U+0000 is byte 0, not an undefined code
        {"\x17", "\x17"},
        {"\xd0\x96", std::nullopt},                     // Cyrillic: no byte
        {"\xc2\xad", std::nullopt},                     // soft hyphen: the code 0xAD is undefined
        {"a\xff", std::nullopt},                         // not UTF-8
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_pdfdoc(c.text), c.bytes) << c.text;
    // Every byte whose code point is defined and unique round-trips.
    for (int b = 1; b < 256; ++b) {
        const char32_t cp = pdfdoc_code_point(static_cast<uint8_t>(b));
        // Three codes are undefined and yield 0. Byte 0x16 decodes to U+0017 just as 0x17 does,
        // and encoding picks 0x17, so 0x16 cannot round-trip.
        if (cp == 0 || b == 0x16) continue;
        EXPECT_EQ(encode_pdfdoc(u8(cp)), std::string(1, static_cast<char>(b))) << b;
    }
}

TEST(ShortenStr, CountsCharactersNotBytes) {
    const std::string two = u8(0xE9);  // a two-byte character
    std::string ten_two;
    for (int i = 0; i < 10; ++i) ten_two += u8(0x3B1 + i);  // Greek alpha .. kappa
    struct Case {
        std::string in;
        size_t size;
        std::string out;
    };
    // The separator takes five characters and each side gets (size - 5) / 2: size 7 keeps one per
    // side, 8 still one, 9 two. Text that already fits is returned unchanged, and the very small
    // sizes here give a plain prefix. The Greek string is 20 bytes but 10 characters, so size 10
    // must leave it whole.
    const Case cases[] = {
        {"abcdefghij", 7, "a ... j"},
        {"abcdefghij", 8, "a ... j"},  // size - 5 odd: one less than size
        {"abcdefghij", 9, "ab ... ij"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghij", 20, "abcdefghij"},
        {"abcdefghij", 3, "abc"},
        {"abcdefghij", 0, ""},
        {"ab", 6, "ab"},
        {"", 7, ""},
        {ten_two, 9, u8(0x3B1) + u8(0x3B2) + " ... " + u8(0x3B9) + u8(0x3BA)},
        {ten_two, 2, u8(0x3B1) + u8(0x3B2)},
        {ten_two, 10, ten_two},
        {two + two + two, 1, two},
        {u8(0x1F600) + "bcdefghij", 7, u8(0x1F600) + " ... j"},
    };
    for (const auto& c : cases) EXPECT_EQ(shorten_str(c.in, c.size), c.out) << c.in << " " << c.size;
}

TEST(MakeCompatStr, DropsNulCharacters) {
    // The explicit length is needed, as a string built from the bare literal would end at the
    // first NUL.
    EXPECT_EQ(make_compat_str(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(make_compat_str(std::string("\0\0", 2)), "");
    // U+0100 has a zero low byte as a number but is C4 80 in UTF-8, so nothing may be dropped.
    EXPECT_EQ(make_compat_str(u8(0x100) + "x"), u8(0x100) + "x");
}

TEST(FormatInt, AlphaAndRoman) {
    struct Case {
        uint32_t v;
        const char* alpha;
        const char* roman;
    };
    // The alphabetic form has no digit for zero: z is 26 and aa is 27. So 702 = 26 * 26 + 26 gives
    // zz, 703 needs a third letter, and 1994 = 2 * 676 + 24 * 26 + 18 gives bxr.
    const Case cases[] = {
        {1, "a", "i"},      {4, "d", "iv"},       {9, "i", "ix"},        {26, "z", "xxvi"},
        {27, "aa", "xxvii"}, {28, "ab", "xxviii"}, {40, "an", "xl"},      {52, "az", "lii"},
        {53, "ba", "liii"}, {90, "cl", "xc"},     {400, "oj", "cd"},     {702, "zz", "dccii"},
        {703, "aaa", "dcciii"}, {900, "ahp", "cm"}, {1994, "bxr", "mcmxciv"}, {3888, "esn", "mmmdccclxxxviii"},
        {3999, "ewu", "mmmcmxcix"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_int_alpha(c.v).value(), c.alpha) << c.v;
        EXPECT_EQ(format_int_roman(c.v).value(), c.roman) << c.v;
    }
    EXPECT_EQ(format_int_alpha(4294967295u).value(), "mwlqkwu");
    EXPECT_STREQ(format_int_alpha(0).error(), "value must be positive");
    // The upper bound in the message is exclusive: 3999 is accepted above and 4000 is refused.
    for (uint32_t bad : {0u, 4000u, 4001u, 4294967295u})
        EXPECT_STREQ(format_int_roman(bad).error(), "value must be in range 1..4000") << bad;
}

TEST(Enc, EscapesFiveCharactersAndBorrowsPlainText) {
    std::string scratch;
    struct Case {
        std::string in, out;
    };
    // An ampersand is escaped even when it already starts an entity, so applying the escape twice
    // changes the text again.
    const Case cases[] = {
        {"<&\"'", "&lt;&amp;&quot;&#x27;"},
        {"a>b", "a&gt;b"},
        {"x & y", "x &amp; y"},
        {"&amp;", "&amp;amp;"},
        {"tail<", "tail&lt;"},
        {u8(0xE9) + "<" + u8(0x20AC), u8(0xE9) + "&lt;" + u8(0x20AC)},
        {"plain text", "plain text"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The same scratch string serves every case, so leftovers from an earlier one must not
        // appear in the result. The returned view has to be read before scratch is used again.
        EXPECT_EQ(enc(c.in, scratch), c.out);
        // Starting from a non-empty string shows that append_enc adds to its target and keeps what
        // was there.
        std::string appended = "pre:";
        append_enc(appended, c.in);
        EXPECT_EQ(appended, "pre:" + c.out);
    }
    const std::string plain = "nothing to escape here";
    const std::string_view r = enc(plain, scratch);
    EXPECT_EQ(r.data(), plain.data());  // the input itself, not a copy
    EXPECT_EQ(r.size(), plain.size());
}

TEST(Bbox2Str, ThreeDecimalsFromTheExactValue) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        Rect box;
        const char* out;
    };
    // Rounding looks at the binary value, not at the decimal literal, so 1.0005 goes down while
    // 0.0005 goes up. A negative value that rounds to zero keeps its sign, as -0.0001 does.
    const Case cases[] = {
        {{0, 0, 612, 792}, "0.000,0.000,612.000,792.000"},
        {{-1.23456, 1.9995, 2.0005, 1e-9}, "-1.235,2.000,2.001,0.000"},
        // 1.0005 is stored as 1.000499999..., 0.0005 as 0.000500000000000000010...
        {{1.0005, 0.0005, -0.0, -0.0001}, "1.000,0.001,-0.000,-0.000"},
        {{std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 123456789.0}, "NaN,inf,-inf,123456789.000"},
        {{1e20, -1e20, 0.1, 2.5}, "100000000000000000000.000,-100000000000000000000.000,0.100,2.500"},
    };
    for (const auto& c : cases) EXPECT_EQ(bbox2str(c.box), c.out);
    // The largest finite double fits.
    const std::string big = bbox2str({1.7976931348623157e308, 0, 0, 0});
    EXPECT_EQ(big.substr(0, 4), "1797");
    // The largest double has 309 digits before the point, so the first fraction must start at
    // offset 309, directly followed by the other three numbers.
    EXPECT_EQ(big.find(".000,0.000,0.000,0.000"), 309u);
}

TEST(AppendQuoted, EscapesWhatARepresentationMustShow) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a", "\"a\""},
        {"", "\"\""},
        {"\n", "\"\\n\""},
        {"\t\r\n", "\"\\t\\r\\n\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
        {"a b", "\"a b\""},                          // the plain space stays
        {"\xc2\xa0", "\"\\u{a0}\""},                 // no-break space (space separator)
        {"\x01\x7f", "\"\\u{1}\\u{7f}\""},           // controls
        {"\xe2\x80\x8b", "\"\\u{200b}\""},           // zero width space (format)
        {"\xe2\x80\xa8\xe2\x80\xa9", "\"\\u{2028}\\u{2029}\""},  // line and paragraph separators
        {"\xee\x80\x80", "\"\\u{e000}\""},           // private use
        {"e\xcc\x81", "\"e\\u{301}\""},              // combining acute accent
        {"\xcd\xb8", "\"\\u{378}\""},                // unassigned
        {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", "\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\""},
        {"\xff", "\"\xef\xbf\xbd\""},                // invalid UTF-8 reads as U+FFFD
    };
    for (const Case& c : cases) {
        std::string out;
        append_quoted(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}
