/*
 * Runs the lexer over short inputs and checks the tokens, their byte offsets, the error text and
 * the position left behind. Many cases are rows of input and expected text, fed to a helper that
 * lexes to the end and joins the events into one string. Numbers, retries and repositioning are
 * tested on the lexer directly, because the exact cursor matters there. The last cases call the
 * scanning functions on their own, then check how tokens and token dictionaries copy and compare.
 */
#include "core/parser/lexer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::parser;

namespace {

// The view does not own the characters, so the text must outlive any lexer that borrows it.
ByteView bv(std::string_view s) { return as_bytes(s); }

// Every event of lexing `input` to the end: "offset:token" per token, then "end", or the error's
// message and the lexer's position after it.
std::string lex_all(std::string_view input) {
    auto lexer = PSBaseParser::borrowed(bv(input));
    std::string out;
    // The cap turns a lexer that stops advancing into a failed comparison ending in "(no end)" and
    // not a hung test.
    for (int guard = 0; guard < 1000; ++guard) {
        // The result has two layers: a failed result is an error, and a successful one without a
        // token is the end of input. The error test must come first, since the inner optional
        // exists only on success.
        auto r = lexer.next_token();
        if (!out.empty()) out += " | ";
        if (!r) return out + "error: " + r.error().message() + " @" + std::to_string(lexer.tell());
        if (!*r) return out + "end";
        out += std::to_string((*r)->first) + ":" + (*r)->second.debug_text();
    }
    return out + "(no end)";
}

// The input is a std::string and not a character pointer so that a row can contain a zero byte.
struct LexCase {
    std::string input;
    std::string expected;
};

void run_table(const std::vector<LexCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(lex_all(c.input), c.expected) << "input: " << c.input;
}

}  // namespace

TEST(Lexer, WhitespaceCommentsAndDelimiters) {
    // An offset is that of the token's first byte once blanks and comments are skipped: in the
    // first row two spaces, six comment bytes, a newline and two more spaces put 42 at 11. A lone
    // carriage return also ends a comment. Angle brackets pair from the left, so >>> is one
    // DictEnd and then a stray >, which becomes an unknown keyword and not an error.
    run_table({
        {"  % note\n  42", "11:Int(42) | end"},
        {std::string(" \t\r\n\f\0 % c\r% d", 14), "end"},
        {"", "end"},
        {"%a\r5", "3:Int(5) | end"},
        {"%no newline", "end"},
        {"\x0b" "1", "0:Keyword(Unknown([11, 49])) | end"},  // VT is not whitespace
        {"<<>>", "0:Keyword(DictStart) | 2:Keyword(DictEnd) | end"},
        {">>>", "0:Keyword(DictEnd) | 2:Keyword(Unknown([62])) | end"},
        {"> )x", "0:Keyword(Unknown([62])) | 2:Keyword(Unknown([41])) | 3:Keyword(Unknown([120])) | end"},
        {"[]{}", "0:Keyword(ArrayStart) | 1:Keyword(ArrayEnd) | 2:Keyword(BraceOpen) | 3:Keyword(BraceClose) | end"},
        {"true false null True", "0:Bool(true) | 5:Bool(false) | 11:Keyword(Null) | 16:Keyword(Unknown([84, 114, 117, 101])) | end"},
        {"endobj T* BT%c\nET", "0:Keyword(EndObj) | 7:Keyword(TStar) | 10:Keyword(BT) | 15:Keyword(ET) | end"},
        {"--5 +x .x", "0:Keyword(Unknown([45, 45, 53])) | 4:Keyword(Unknown([43, 120])) | 7:Keyword(Unknown([46, 120])) | end"},
    });
}

TEST(Lexer, LiteralStrings) {
    // An octal escape takes at most three digits and stops at the first non-octal one: \1234 is
    // byte 83 followed by the character 4, and \18 is byte 1 followed by 8. Only the low eight
    // bits are kept, so \777 (511) gives 255 and \400 (256) gives 0. A backslash before a line end
    // removes both, with CR LF counted as one line end, while an unescaped CR LF stays as two
    // bytes. Unbalanced parentheses fail with the position at the end of the input.
    run_table({
        {"(a(b)c)", "0:String([97, 40, 98, 41, 99]) | end"},
        {"(a\\)b)", "0:String([97, 41, 98]) | end"},
        {"(ab", "error: unexpected end of input @3"},
        {"(ab\\", "error: unexpected end of input @4"},
        {"(\\101\\0601)", "0:String([65, 48, 49]) | end"},
        {"(\\777)", "0:String([255]) | end"},
        {"(\\400)", "0:String([0]) | end"},
        {"(\\1234\\18\\9)", "0:String([83, 52, 1, 56, 57]) | end"},
        {"(line\\\r\nnext)", "0:String([108, 105, 110, 101, 110, 101, 120, 116]) | end"},
        {"(a\\\nb\\\rc)", "0:String([97, 98, 99]) | end"},
        {"(\\n\\r\\t\\b\\f\\a\\\\\\()", "0:String([10, 13, 9, 8, 12, 97, 92, 40]) | end"},
        {"(r\r\nn)", "0:String([114, 13, 10, 110]) | end"},
        {"()", "0:String([]) | end"},
        {"((x)", "error: unexpected end of input @4"},
    });
}

TEST(Lexer, HexStrings) {
    // A byte that is neither hex nor blank ends the string without an error, and lexing resumes at
    // that byte: <41G> gives byte 65, then the keyword G at offset 3. An unterminated string
    // differs from a literal one in that the position stays at the opening bracket.
    run_table({
        {"<48 65 6C6C 6F>", "0:String([72, 101, 108, 108, 111]) | end"},
        {"<414>", "0:String([65, 64]) | end"},  // an odd final digit is a high nibble
        {"<4>", "0:String([64]) | end"},
        {"<ABC>", "0:String([171, 192]) | end"},
        {"<aBc\n\td>", "0:String([171, 205]) | end"},
        {"<>", "0:String([]) | end"},
        {"<41G>", "0:String([65]) | 3:Keyword(G) | 4:Keyword(Unknown([62])) | end"},
        {"<4/N>", "0:String([64]) | 2:Literal(N) | 4:Keyword(Unknown([62])) | end"},
        {"<41", "error: unexpected end of input @0"},
        {"1 <", "0:Int(1) | error: unexpected end of input @2"},
        {"<0123456789abcdefABCDEF0123456789abcdef>",
         "0:String([1, 35, 69, 103, 137, 171, 205, 239, 171, 205, 239, 1, 35, 69, 103, 137, 171, 205, 239]) | end"},
    });
}

TEST(Lexer, Names) {
    // A # followed by two hex digits becomes that byte; otherwise the # is dropped and the
    // following characters are kept. In /A##41 the first # is dropped and #41 gives A, hence AA.
    // An escaped delimiter such as #2f joins the name without ending it. Each byte above 0x7F is
    // widened to a two-byte UTF-8 character, so C3 becomes C3 83.
    run_table({
        {"/Name#20With#20Space", "0:Literal(Name With Space) | end"},
        {"/A#", "0:Literal(A) | end"},
        {"/A#4", "0:Literal(A4) | end"},
        {"/A#G1", "0:Literal(AG1) | end"},
        {"/A##41", "0:Literal(AA) | end"},
        {"/A#4 x", "0:Literal(A4) | 5:Keyword(Unknown([120])) | end"},
        {"/ x", "0:Literal() | 2:Keyword(Unknown([120])) | end"},
        {"/", "0:Literal() | end"},
        {"/a/b[/c]", "0:Literal(a) | 2:Literal(b) | 4:Keyword(ArrayStart) | 5:Literal(c) | 7:Keyword(ArrayEnd) | end"},
        {"/caf#C3#A9", "0:Literal(caf\xC3\x83\xC2\xA9) | end"},  // one character per byte
        {"/\xE9t\xE9", "0:Literal(\xC3\xA9t\xC3\xA9) | end"},
        {"/a#2f#5B", "0:Literal(a/[) | end"},
    });
}

TEST(Lexer, Numbers) {
    struct Case {
        const char* input;
        PSToken expected;
        size_t end;
    };
    // The end column is the cursor after the token, which stops at the first byte that cannot
    // continue the number: a second point, a letter, or the e of 1e5, since exponents are not
    // read. The magnitude 9223372036854775808 fits an integer only with a minus sign, so with a
    // plus sign or none it becomes a real. Leading zeros do not count towards overflow.
    const Case cases[] = {
        {"42", PSToken::integer(42), 2},
        {"-5", PSToken::integer(-5), 2},
        {"+7", PSToken::integer(7), 2},
        {"007", PSToken::integer(7), 3},
        {"+.5", PSToken::real(0.5), 3},
        {"5.", PSToken::real(5.0), 2},
        {".25", PSToken::real(0.25), 3},
        {"3.14159", PSToken::real(3.0 + 14159.0 / 100000.0), 7},
        {"-12.5/x", PSToken::real(-12.5), 5},
        {"9223372036854775807", PSToken::integer(INT64_MAX), 19},
        {"-9223372036854775808", PSToken::integer(INT64_MIN), 20},
        {"-0009223372036854775808", PSToken::integer(INT64_MIN), 23},
        // Integers beyond 64 bits are kept as the nearest real.
        {"9223372036854775808", PSToken::real(9223372036854775808.0), 19},
        {"-9223372036854775809", PSToken::real(-9223372036854775808.0), 20},
        {"+9223372036854775808", PSToken::real(9223372036854775808.0), 20},
        {"123456789012345678901234567890", PSToken::real(1.2345678901234568e29), 30},
        {"99999999999999999999.5", PSToken::real(1e20), 22},
        {"0.12345678901234567890123", PSToken::real(0.12345678901234568), 25},
        {"1.2.3", PSToken::real(1.2), 3},
        {"12abc", PSToken::integer(12), 2},
        {"1e5", PSToken::integer(1), 1},
    };
    for (const auto& c : cases) {
        auto lexer = PSBaseParser::from_bytes(bv(c.input));
        auto r = lexer.next_token();
        // The token is dereferenced below, so a failure or an early end must stop the test here.
        ASSERT_TRUE(r && *r) << c.input;
        EXPECT_EQ((*r)->first, 0u) << c.input;
        EXPECT_EQ((*r)->second, c.expected) << c.input << " gave " << (*r)->second.debug_text();
        EXPECT_EQ(lexer.tell(), c.end) << c.input;
    }
    // Shows what the leftover text becomes: after 1.2 the cursor is on the second point, so .3 is
    // read as a new real at offset 3.
    run_table({
        {"1.2.3", "0:Real(1.2) | 3:Real(0.3) | end"},
        {"12abc 1e5", "0:Int(12) | 2:Keyword(Unknown([97, 98, 99])) | 6:Int(1) | 7:Keyword(Unknown([101, 53])) | end"},
    });

    // Negative zero keeps its sign; a fraction with more digits than a double's exponent range is 0.
    auto neg = PSBaseParser::from_bytes(bv("-0.0")).next_token();
    ASSERT_TRUE(neg && *neg);
    ASSERT_NE((*neg)->second.real_if(), nullptr);
    // The sign bit has to be read directly, because 0.0 and -0.0 compare equal.
    EXPECT_TRUE(std::signbit(*(*neg)->second.real_if()));
    // The value is 1e-401, far below the smallest positive double of about 4.9e-324, and its
    // divisor 10^401 is beyond the largest, about 1.8e308. The result must still be a plain zero.
    std::string tiny = "0." + std::string(400, '0') + "1";
    auto t = PSBaseParser::from_bytes(bv(tiny)).next_token();
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->second, PSToken::real(0.0));
}

TEST(Lexer, InvalidNumberStaysAtTheToken) {
    auto lexer = PSBaseParser::borrowed(bv("1 -.x"));
    ASSERT_TRUE(lexer.next_token());
    // A failed token does not consume its bytes, so a caller that wants to go on must move the
    // lexer itself, or it will meet the same error again.
    for (int i = 0; i < 2; ++i) {  // a retry reports the same failure
        auto r = lexer.next_token();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::TokenError);
        EXPECT_EQ(r.error().message(), "invalid token at position 2: invalid number");
        EXPECT_EQ(lexer.tell(), 2u);
        EXPECT_EQ(lexer.token_pos(), 2u);
    }
}

TEST(Lexer, PositionsSetPosAndRemaining) {
    // The borrowed lexer reads this string's own bytes, so it has to stay alive and unchanged for
    // the whole test.
    std::string input = "1 /Two (three)";
    auto lexer = PSBaseParser::borrowed(bv(input));
    auto t = lexer.next_token();
    // The cursor rests just after the digit; the space is skipped when the next token is read.
    EXPECT_EQ(lexer.tell(), 1u);
    EXPECT_EQ(as_chars(lexer.remaining()), " /Two (three)");
    EXPECT_EQ(lexer.remaining().data(), reinterpret_cast<const uint8_t*>(input.data()) + 1);  // no copy
    t = lexer.next_token();
    EXPECT_EQ((*t)->first, 2u);
    EXPECT_EQ(lexer.token_pos(), 2u);
    EXPECT_EQ(lexer.tell(), 6u);  // at the delimiter that ended the name

    // Offset 7 is the opening parenthesis. Repositioning also moves the token position, before any
    // token has been read there.
    lexer.set_pos(7);
    EXPECT_EQ(lexer.token_pos(), 7u);
    t = lexer.next_token();
    EXPECT_EQ((*t)->second, PSToken::string("three"));

    lexer.set_pos(1000);  // clamped to the end
    EXPECT_EQ(lexer.tell(), input.size());
    EXPECT_TRUE(lexer.remaining().empty());
    auto end = lexer.next_token();
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->has_value());
    // The end of input can be asked for repeatedly and gives the same empty answer.
    EXPECT_FALSE(lexer.next_token()->has_value());
}

TEST(Lexer, OwnedCopiesOutliveTheirSource) {
    std::vector<uint8_t> src = {'/', 'A', ' ', '1'};
    auto copied = PSBaseParser::from_bytes(src);
    auto shared = PSBaseParser::new_shared(PdfBytes::copy_of(src));
    // Overwriting the source before the first read exposes a lexer that still points into it: it
    // would see x bytes instead of /A and 1.
    std::fill(src.begin(), src.end(), uint8_t{'x'});
    for (auto* lexer : {&copied, &shared}) {
        EXPECT_EQ((*lexer->next_token())->second, PSToken::literal(Name("A")));
        EXPECT_EQ((*lexer->next_token())->second, PSToken::integer(1));
    }
}

TEST(LexerHelpers, SharedFunctions) {
    EXPECT_EQ(name_from_bytes(bv("Type")), "Type");
    EXPECT_EQ(name_from_bytes(bv("\xE9\x01\x7F\x80\xFF")), "\xC3\xA9\x01\x7F\xC2\x80\xC3\xBF");

    // The start index is that of the opening bracket and the returned position is one past the
    // closing one: the > stands at 8, so 9 comes back.
    auto hex = decode_hex_string(bv("xx<41 42>yy"), 2);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->first, "AB");
    EXPECT_EQ(hex->second, 9u);
    EXPECT_FALSE(decode_hex_string(bv("<4"), 0));

    std::string lit;
    // The escaped parenthesis at index 5 does not close the string; the one at 7 does, so the end
    // is 8.
    auto lit_end = decode_literal_string(bv("ab(c\\)d)e"), 2, lit);
    ASSERT_TRUE(lit_end);
    EXPECT_EQ(*lit_end, 8u);
    EXPECT_EQ(lit, "c)d");

    size_t pos = 0;
    auto n = parse_number(bv("-.x"), pos);
    EXPECT_FALSE(n);
    // On failure the position is left where it was, so the caller can report the start of the bad
    // number or try another reading.
    EXPECT_EQ(pos, 0u);
    pos = 1;
    n = parse_number(bv("x12.5y"), pos);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, PSToken::real(12.5));
    EXPECT_EQ(pos, 5u);

    pos = 0;
    EXPECT_EQ(parse_keyword(bv("false]"), pos), PSToken::boolean(false));
    EXPECT_EQ(pos, 5u);

    // The fraction is held as an integer with a digit count, because 034 alone would lose its
    // leading zero: 34 over 10^3 is 0.034. The sign is kept apart, so int_part is 12 and not -12.
    NumberScan s = scan_number(bv("-12.034"), 0);
    EXPECT_TRUE(s.negative && s.has_point && s.has_digits && !s.overflow);
    EXPECT_EQ(s.int_part, 12);
    EXPECT_EQ(s.frac_part, 34);
    EXPECT_EQ(s.frac_digits, 3u);
    EXPECT_EQ(s.end, 7u);
}

TEST(PSToken, DeepCopyAndStructuralEquality) {
    PSDict d1;
    d1.set(Name("A"), PSToken::integer(1));
    d1.set(Name("B"), PSToken::array({PSToken::real(0.5), PSToken::string("x")}));
    PSDict d2;
    d2.set(Name("B"), PSToken::array({PSToken::real(0.5), PSToken::string("x")}));
    d2.set(Name("A"), PSToken::integer(1));
    EXPECT_EQ(PSToken::dict(d1), PSToken::dict(d2));  // dictionaries compare as maps
    d2.set(Name("A"), PSToken::integer(2));
    EXPECT_NE(PSToken::dict(d1), PSToken::dict(d2));

    PSToken arr = PSToken::array({PSToken::dict(d1), PSToken::keyword(KeywordKind::Def)});
    PSToken copy = arr;
    // Writes inside the copy's array; the original must still have the Def keyword in that slot.
    std::get<PSArray>(copy.variant())[1] = PSToken::literal(Name("changed"));
    EXPECT_NE(copy, arr);
    EXPECT_TRUE(arr.array_if()->at(1).is_keyword(KeywordKind::Def));

    // Equality compares kinds first in effect: an integer and a real of the same value differ, and
    // so do a name and a string with the same text.
    EXPECT_NE(PSToken::integer(1), PSToken::real(1.0));
    EXPECT_NE(PSToken::literal(Name("A")), PSToken::string("A"));
    // As a result, equality is not reflexive: a token holding NaN differs even from its own copy.
    EXPECT_NE(PSToken::real(NAN), PSToken::real(NAN));  // reals compare as floats
    EXPECT_EQ(PSToken::real(0.0), PSToken::real(-0.0));

    PSDict big;  // past the hash-index threshold: replacement and lookup still hold
    for (int i = 0; i < 100; ++i) big.set(Name("K" + std::to_string(i)), PSToken::integer(i));
    big.set(Name("K7"), PSToken::integer(-7));
    EXPECT_EQ(big.size(), 100u);
    EXPECT_EQ(*big.get("K7"), PSToken::integer(-7));
    // The copy must bring a working lookup with it, so a key from the far end is fetched through
    // the copy and not through the source.
    PSDict big_copy = big;
    EXPECT_EQ(*big_copy.get("K99"), PSToken::integer(99));
    EXPECT_EQ(PSToken::dict(big_copy), PSToken::dict(big));

    EXPECT_EQ(PSLiteral("Span").name, "Span");
    EXPECT_EQ(PSLiteral("Span"), PSLiteral(Name("Span")));
}
