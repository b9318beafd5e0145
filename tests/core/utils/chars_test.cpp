// The shared byte classes (utils/ascii.h) and the lenient UTF-8 decoder (utils/utf8.h), and the
// places that must agree with them: both lexers' delimiters, and font text taken from strings.
#include "core/font/font.h"
#include "core/interp/content.h"
#include "core/parser/lexer.h"
#include "core/utils/ascii.h"
#include "core/utils/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/pdf_values.h"

using namespace kestune;

namespace {

// Each ill-formed sequence becomes one U+FFFD for its maximal invalid prefix. The expected texts
// are what Python's bytes.decode("utf-8", "replace") gives for the same bytes.
struct LossyCase {
    // Names the row in failure messages, since the raw bytes may not be printable.
    const char* what;
    std::string_view bytes;
    std::string_view text;
    // How many U+FFFD `text` holds. Zero also marks the input as well formed, so no row may have a
    // genuine U+FFFD in its input.
    int replacements;
};

// Letters after an escape are themselves written as escapes, because a hex escape takes every hex
// digit that follows: "\x82" with a plain A after it would be read as one escape. The views are
// made from plain literals and end at the first NUL, so a row cannot contain one. For the counts,
// compare E0 A0 20 with E0 80 AF: A0 may follow E0, so both form one broken prefix and give one
// replacement, while 80 may not follow E0, so each of the three bytes is replaced separately.
const LossyCase kLossyCases[] = {
    {"ascii", "\x41\x62\x63", "\x41\x62\x63", 0},
    {"two-byte", "\xC3\xA9", "\xC3\xA9", 0},
    {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC", 0},
    {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 0},
    {"largest scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 0},
    {"truncated three-byte, then A", "\xE2\x82\x41", "\xEF\xBF\xBD\x41", 1},
    {"truncated three-byte at the end", "\xE2\x82", "\xEF\xBF\xBD", 1},
    {"truncated four-byte at the end", "\xF0\x9F\x98", "\xEF\xBF\xBD", 1},
    {"truncated four-byte, then A", "\xF0\x9F\x98\x41", "\xEF\xBF\xBD\x41", 1},
    {"lead byte, then a whole sequence", "\xE2\xE2\x82\xAC", "\xEF\xBF\xBD\xE2\x82\xAC", 1},
    {"two-byte lead at the end", "\x41\xC2", "\x41\xEF\xBF\xBD", 1},
    {"three-byte lead, then space", "\xE0\xA0\x20", "\xEF\xBF\xBD\x20", 1},
    {"stray continuation", "\x80", "\xEF\xBF\xBD", 1},
    {"stray continuations between letters", "\x41\x80\xBF\x42", "\x41\xEF\xBF\xBD\xEF\xBF\xBD\x42", 2},
    {"overlong two-byte C0", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    {"overlong two-byte C1", "\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    {"overlong three-byte", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
    {"overlong four-byte", "\xF0\x80\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
    {"high surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
    {"low surrogate", "\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 3},
    {"surrogate pair in CESU form", "\xED\xA0\xBD\xED\xB8\x80",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 6},
    {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
    {"F5 lead", "\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4},
    {"FF", "\xFF", "\xEF\xBF\xBD", 1},
    {"FE FF", "\xFE\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
    {"mixed", "\x61\xE2\x82\xAC\x62\xE2\x82\x63\xF0\x90", "\x61\xE2\x82\xAC\x62\xEF\xBF\xBD\x63\xEF\xBF\xBD", 2},
};

int count_replacements(std::string_view s) {
    int n = 0;
    // Steps over the three bytes of each match, so every U+FFFD is counted once.
    for (size_t p = s.find("\xEF\xBF\xBD"); p != std::string_view::npos; p = s.find("\xEF\xBF\xBD", p + 3)) ++n;
    return n;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidPrefixOnce) {
    for (const LossyCase& c : kLossyCases) {
        const std::string got = utils::utf8_lossy(c.bytes);
        EXPECT_EQ(got, c.text) << c.what;
        EXPECT_EQ(count_replacements(got), c.replacements) << c.what;
        // The validity check must agree with the decoder: input is valid exactly when nothing had
        // to be replaced. The decoded text must itself be valid, whatever went in.
        EXPECT_EQ(utils::is_valid_utf8(c.bytes), c.replacements == 0) << c.what;
        EXPECT_TRUE(utils::is_valid_utf8(got)) << c.what;
    }
}

TEST(Utf8, SingleCodePoint) {
    // The text must be exactly one well-formed code point, of whatever byte length. Empty text,
    // anything left over after the first code point, and ill-formed bytes give no value, not a
    // replacement character.
    EXPECT_EQ(utils::single_code_point("A"), U'A');
    EXPECT_EQ(utils::single_code_point("\xC3\xA9"), U'\u00E9');
    EXPECT_EQ(utils::single_code_point("\xF0\x9F\x98\x80"), U'\U0001F600');
    EXPECT_FALSE(utils::single_code_point(""));
    EXPECT_FALSE(utils::single_code_point("AB"));
    EXPECT_FALSE(utils::single_code_point("\xC3\xA9\x41"));
    EXPECT_FALSE(utils::single_code_point("\xC0\x80"));      // overlong
    EXPECT_FALSE(utils::single_code_point("\xED\xA0\x80"));  // surrogate
}

TEST(Utf8, TrimWhiteSpaceIsUnicode) {
    // Only the ends are trimmed, so the space inside "a b" stays.
    EXPECT_EQ(utils::trim_white_space(" \t\n\v\f\r a b \r\n"), "a b");
    // NBSP, NEL, ideographic space and em space are White_Space too.
    EXPECT_EQ(utils::trim_white_space("\xC2\xA0\xC2\x85x\xE3\x80\x80\xE2\x80\x83"), "x");
    // NUL and an ill-formed byte are not.
    EXPECT_EQ(utils::trim_white_space(std::string_view("\0x\xFF", 3)), std::string_view("\0x\xFF", 3));
    // Text that is all white space trims to empty.
    EXPECT_EQ(utils::trim_white_space("  "), "");
    EXPECT_EQ(utils::trim_white_space(""), "");
}

// Registry and Ordering are decoded leniently (one U+FFFD per ill-formed sequence) and trimmed of
// Unicode white space, not only of ASCII white space.
TEST(Utf8, CidCodingDecodesAndTrimsLikeTheSharedHelpers) {
    using kestune::testing::dict;
    using kestune::testing::str;
    // Registry loses its leading space, and its cut-off E2 82 becomes one U+FFFD, which is not
    // white space and so stays at the end. Ordering loses the no-break space before it and the
    // ideographic space after it. The two are then joined by a hyphen.
    const PDFDict spec = dict({{"CIDSystemInfo", PDFObject(dict({{"Registry", str(" Adobe\xE2\x82")},
                                                                  {"Ordering", str("\xC2\xA0Japan1\xE3\x80\x80")}}))}});
    EXPECT_EQ(font::get_cidcoding(spec), "Adobe\xEF\xBF\xBD-Japan1");
}

TEST(ByteClasses, PdfWhitespaceAndDelimiters) {
    // The length is given because the list starts with NUL, which would otherwise end the view at
    // once.
    const std::string_view white("\x00\x09\x0A\x0C\x0D\x20", 6);
    const std::string_view delims = "%()/<>[]{}";
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<uint8_t>(i);
        const bool w = white.find(static_cast<char>(c)) != std::string_view::npos;
        // White space counts as a delimiter as well, so callers need only one test to find where a
        // token ends.
        const bool d = w || delims.find(static_cast<char>(c)) != std::string_view::npos;
        EXPECT_EQ(is_pdf_whitespace(c), w) << i;
        EXPECT_EQ(is_pdf_delimiter(c), d) << i;
    }
    EXPECT_FALSE(is_pdf_whitespace(0x0B));  // VT is a regular byte
    // 0x7E comes right after the closing brace, the highest delimiter, and 0xFF is the last
    // possible byte.
    EXPECT_FALSE(is_pdf_delimiter(0x7E));
    EXPECT_FALSE(is_pdf_delimiter(0xFF));
}

// Each expected class is spelled out as plain ranges and compared for all 256 byte values, so
// bytes from 0x80 up are shown to belong to none of them and the locale plays no part.
TEST(ByteClasses, AsciiClassesHoldNoHighBytes) {
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<uint8_t>(i);
        const bool digit = c >= '0' && c <= '9';
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(is_digit(c), digit) << i;
        EXPECT_EQ(is_octal_digit(c), c >= '0' && c <= '7') << i;
        EXPECT_EQ(is_hex_digit(c), hex) << i;
        // A negative result means "not a hex digit", and from_hex in the test support relies on
        // that to skip spaces.
        EXPECT_EQ(hex_nibble(c) >= 0, hex) << i;
        EXPECT_EQ(is_ascii_alpha(c), lower || upper) << i;
        EXPECT_EQ(is_ascii_alnum(c), lower || upper || digit) << i;
        EXPECT_EQ(is_word_byte(c), lower || upper || digit || c == '_') << i;
        // This set differs from PDF white space in two bytes: it includes VT (0x0B) and leaves out
        // NUL.
        EXPECT_EQ(is_ascii_space(c), c == ' ' || (c >= 0x09 && c <= 0x0D)) << i;
        const char ch = static_cast<char>(c);
        // The cases lie 32 apart, so 'A' (65) becomes 'a' (97). Every byte that is not a letter of
        // the other case comes back unchanged, high bytes included.
        EXPECT_EQ(to_ascii_lower(ch), upper ? static_cast<char>(c + 32) : ch) << i;
        EXPECT_EQ(to_ascii_upper(ch), lower ? static_cast<char>(c - 32) : ch) << i;
    }
    EXPECT_EQ(hex_nibble('0'), 0);
    EXPECT_EQ(hex_nibble('9'), 9);
    EXPECT_EQ(hex_nibble('a'), 10);
    EXPECT_EQ(hex_nibble('F'), 15);
    EXPECT_TRUE(ascii_iequals("FlateDecode", "flATEdECODE"));
    // A shared prefix is not enough; the lengths must match too.
    EXPECT_FALSE(ascii_iequals("Fl", "Fla"));
    // The second bytes, A9 and 89, differ by 0x20 just as ASCII cases do, so folding by that bit
    // alone would wrongly call these equal.
    EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
    EXPECT_TRUE(ascii_istarts_with("UNI0041", "uni"));
    // Text shorter than the prefix never matches, even when all of it agrees.
    EXPECT_FALSE(ascii_istarts_with("un", "uni"));
}

// The first token of the bytes "ab", the byte, "cd" ("offset:token").
std::string first_ps_token(std::string_view input) {
    auto lexer = parser::PSBaseParser::borrowed(as_bytes(input));
    auto r = lexer.next_token();
    // A failed read and the end of input both come out as "(none)".
    if (!r || !*r) return "(none)";
    return std::to_string((*r)->first) + ":" + (*r)->second.debug_text();
}
std::string first_content_lexer_token(std::string_view input) {
    std::vector<PdfBytes> segs;
    segs.push_back(PdfBytes::copy_of(as_bytes(input)));
    interp::SegmentedContentLexer lexer{interp::SegmentedCursor(std::move(segs))};
    auto r = lexer.next_token();
    if (!r || !*r) return "(none)";
    // This lexer's token carries no offset, so a fixed 0 keeps the form of the other two helpers.
    // It is also where a token starting with the first byte begins.
    return "0:" + (**r).debug_text();
}
std::string first_content_parser_token(std::string_view input) {
    std::vector<PdfBytes> segs;
    segs.push_back(PdfBytes::copy_of(as_bytes(input)));
    // Takes the same single segment as the lexer above, but goes through the parser, whose own
    // keyword path has to agree.
    interp::PDFContentParser parser(std::move(segs));
    auto t = parser.next_with_pos();
    if (!t) return "(none)";
    return std::to_string(t->first) + ":" + t->second.debug_text();
}

// Both lexers (and the content parser's fast path) end a keyword at exactly the same bytes.
TEST(ByteClasses, BothLexersEndAKeywordAtTheSameBytes) {
    // Each reader is compared only with its own result for a bare "ab", so the three may print
    // tokens differently without failing the test.
    const std::string ps_ab = first_ps_token("ab");
    const std::string lexer_ab = first_content_lexer_token("ab");
    const std::string parser_ab = first_content_parser_token("ab");
    for (int i = 0; i < 256; ++i) {
        // A space gives "ab cd", whose first token is still "ab", so the comparison holds. An x
        // gives "abxcd", which is one keyword, so it does not.
        std::string input = "ab";
        input.push_back(static_cast<char>(i));
        input += "cd";
        // The shared byte class is the reference: the first token must be unchanged for exactly
        // the bytes it calls delimiters, and a reader with its own differing table fails at that
        // byte.
        const bool ends = is_pdf_delimiter(static_cast<uint8_t>(i));
        EXPECT_EQ(first_ps_token(input) == ps_ab, ends) << "byte " << i << ": " << first_ps_token(input);
        EXPECT_EQ(first_content_lexer_token(input) == lexer_ab, ends)
            << "byte " << i << ": " << first_content_lexer_token(input);
        EXPECT_EQ(first_content_parser_token(input) == parser_ab, ends)
            << "byte " << i << ": " << first_content_parser_token(input);
    }
}

}  // namespace
