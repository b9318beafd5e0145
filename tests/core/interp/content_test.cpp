/*
 * Checks how content bytes become tokens, through the cursor over split input, the lexer's numbers
 * and the parser's operands, operators and inline images. Plain strings are turned into segments,
 * a fresh parser reads them, and the tokens are printed and compared with literal text, where the
 * number before a token is its byte offset in the joined content. Splitting content into streams
 * should leave the tokens alone, apart from the cases the boundary table spells out. Some tests
 * compare two runs of the parser with each other, so they rely on the literal tables to fix what
 * the right tokens are.
 */
#include "core/interp/content.h"
#include "core/parser/lexer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::interp;
using kestune::parser::PSToken;

namespace {

// Makes one segment per part and keeps empty parts, so a test decides exactly where the boundaries
// fall. The bytes are copied, which lets callers pass temporary strings.
std::vector<PdfBytes> segments_of(const std::vector<std::string>& parts) {
    std::vector<PdfBytes> segs;
    for (const auto& p : parts) segs.push_back(PdfBytes::copy_of(as_bytes(p)));
    return segs;
}

// Every token of the content given as these segments: "pos:token" joined by " | ".
std::string tokens_of(const std::vector<std::string>& parts) {
    PDFContentParser parser(segments_of(parts));
    std::string out;
    // The bound turns a parser that keeps returning tokens without end into a readable mismatch,
    // "(no end)", instead of a hung test. It cannot help if a single call does not return.
    for (int guard = 0; guard < 100000; ++guard) {
        auto t = parser.next_with_pos();
        if (!t) {
            // The end is final.
            if (parser.next_with_pos()) out += " | (token after end)";
            return out;
        }
        // The separator goes in only between tokens, so content without tokens gives an empty
        // string, which is what the tables expect for blank input.
        if (!out.empty()) out += " | ";
        out += std::to_string(t->first) + ":" + t->second.debug_text();
    }
    return out + " | (no end)";
}

// The tokens without positions, for comparing split and unsplit content.
std::vector<std::string> texts_of(const std::vector<std::string>& parts) {
    // Each entry holds the offset as well as the printed token, so two runs differ when a token
    // moves even if its text stays the same. Offsets count through the joined content, which makes
    // split and whole runs directly comparable.
    PDFContentParser parser(segments_of(parts));
    std::vector<std::string> out;
    while (auto t = parser.next_with_pos()) out.push_back(std::to_string(t->first) + ":" + t->second.debug_text());
    return out;
}

struct Case {
    std::string input;
    std::string expected;
};

// Feeds each input as a single segment; splits are tested elsewhere. EXPECT lets the remaining
// rows run after a mismatch.
void run_table(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(tokens_of({c.input}), c.expected) << "input: " << c.input;
}

// A literal passed here ends at its first zero byte, so data containing zeros has to be built with
// an explicit length instead.
std::string str(std::string_view s) { return std::string(s); }

}  // namespace

// The rows also fix what malformed nesting does. In "<< 1 /A 2 /A 3 >>" the 1 is skipped because
// it is not a name, and the later value of A wins. A stray closer is ignored, while a closer of
// the wrong kind discards the open bracket with its contents: "[ 1 >> 2 w" leaves only 2 and w. A
// bracket still open at the end takes everything after it along, operators included, so "1 [ 2 Tj"
// yields just the 1.
TEST(ContentParser, OperandsAndOperators) {
    run_table({
        {"", ""},
        {"   % only a comment", ""},
        {"1 0 0 1 50 50 cm",
         "0:Operand(Int(1)) | 2:Operand(Int(0)) | 4:Operand(Int(0)) | 6:Operand(Int(1)) | 8:Operand(Int(50)) | "
         "11:Operand(Int(50)) | 14:Keyword(Cm)"},
        {"q % save\nQ", "0:Keyword(Qq) | 9:Keyword(Q)"},
        {"[1 2] 0 d", "0:Operand(Array[Int(1), Int(2)]) | 6:Operand(Int(0)) | 8:Keyword(D)"},
        {"<< /A 1 /B >> BDC", "0:Operand(Dict{A: Int(1)}) | 14:Keyword(BDC)"},
        {"<< 1 /A 2 /A 3 >> x", "0:Operand(Dict{A: Int(3)}) | 18:Keyword(Unknown([120]))"},
        {"] 1 w", "2:Operand(Int(1)) | 4:Keyword(Ww)"},
        {"[ 1 >> 2 w", "7:Operand(Int(2)) | 9:Keyword(Ww)"},
        {"[ 1 2 Tj", ""},
        {"1 [ 2 Tj", "0:Operand(Int(1))"},
        {"{ 1 add } x", "0:Operand(Array[Int(1), Keyword(Unknown([97, 100, 100]))]) | 10:Keyword(Unknown([120]))"},
        {"[ [ 1 ] << /K [ 2 ] >> ] TJ",
         "0:Operand(Array[Array[Int(1)], Dict{K: Array[Int(2)]}]) | 25:Keyword(TJ)"},
        {"1 ) 2 w", "0:Operand(Int(1)) | 2:Keyword(Unknown([])) | 4:Operand(Int(2)) | 6:Keyword(Ww)"},
        {"> x", "0:Keyword(Unknown([62])) | 2:Keyword(Unknown([120]))"},
        {"true false null", "0:Operand(Bool(true)) | 5:Operand(Bool(false)) | 11:Keyword(Null)"},
        {"1 2", "0:Operand(Int(1)) | 2:Operand(Int(2))"},
        {"Tj(abc)Tj", "0:Keyword(Tj) | 2:Operand(String([97, 98, 99])) | 7:Keyword(Tj)"},
        {"Q\x0bq", "0:Keyword(Unknown([81, 11, 113]))"},
        {"EI 1 ID x", "3:Operand(Int(1)) | 5:Keyword(ID) | 8:Keyword(Unknown([120]))"},
    });
}

// An octal escape keeps its low eight bits: \777 is 511, which becomes 255. A lone hex digit is
// padded with a zero, so <4> is 0x40, or 64. A hex string stops at a byte that is not hex and
// keeps what it has, as "<41 x" shows, but one that meets the end of the content is given up and
// reading resumes one byte after its '<'. That is why "<41 " yields the integer 41 at offset 1.
TEST(ContentParser, Strings) {
    run_table({
        {"(a(b)c)", "0:Operand(String([97, 40, 98, 41, 99]))"},
        {"(\\101\\\\\\\nx)", "0:Operand(String([65, 92, 120]))"},
        {"(\\777)", "0:Operand(String([255]))"},
        {"(a\r\nb)", "0:Operand(String([97, 13, 10, 98]))"},
        {"<48 65 6C6c6F>", "0:Operand(String([72, 101, 108, 108, 111]))"},
        {"<4>", "0:Operand(String([64]))"},
        {"<41G>", "0:Operand(String([65])) | 3:Keyword(G) | 4:Keyword(Unknown([62]))"},
        {"<>", "0:Operand(String([]))"},
        {"(abc", "1:Keyword(Unknown([97, 98, 99]))"},
        {"<41 ", "1:Operand(Int(41))"},
        {"<41 x", "0:Operand(String([65])) | 4:Keyword(Unknown([120]))"},
        {"((a) x", "1:Operand(String([97])) | 5:Keyword(Unknown([120]))"},
        {"(\\", "1:Keyword(Unknown([92]))"},
    });
}

// A '#' without two hex digits after it is dropped and the following characters stay, so /A#4
// reads as A4 and /#ZZ as ZZ. A slash followed by a space is an empty name, not an error.
TEST(ContentParser, Names) {
    run_table({
        {"/A#42", "0:Operand(Literal(AB))"},
        {"/A#4", "0:Operand(Literal(A4))"},
        {"/#ZZ", "0:Operand(Literal(ZZ))"},
        {"/ x", "0:Operand(Literal()) | 2:Keyword(Unknown([120]))"},
        {"/F1/F2", "0:Operand(Literal(F1)) | 3:Operand(Literal(F2))"},
    });
    // Bytes 0x80-0xFF decode as the object parser decodes them (each byte one character, as
    // UTF-8), so resource lookups by name match.
    for (std::string raw : {str("\xe9"), str("\xc3\xa9"), str("A#E9"), str("x\xff")}) {
        PDFContentParser p(segments_of({"/" + raw + " Tf"}));
        auto t = p.next();
        ASSERT_TRUE(t && t->operand_if()) << raw;
        std::string dec;
        // The expected text comes from the object parser's own decoder, given the bytes after the
        // slash. If the two decoders drift apart, a font named in a page's resources could no
        // longer be found from its content.
        parser::decode_name(as_bytes(raw), 0, dec);
        EXPECT_EQ(t->operand_if()->literal_if()->str(), dec) << raw;
    }
    // The loop above would still pass if both decoders changed in the same way, so one result is
    // fixed literally: byte E9 becomes the two UTF-8 bytes C3 A9.
    PDFContentParser p(segments_of({"/\xe9"}));
    EXPECT_EQ(p.next()->operand_if()->literal_if()->str(), "\xc3\xa9");
}

namespace {

// Only one of the two values is compared: i when is_int is set, otherwise d. The other is a filler
// zero.
struct NumberCase {
    std::string input;
    bool is_int;
    int64_t i;
    double d;
};

}  // namespace

TEST(ContentLexer, NumbersCompareBits) {
    const double inf = std::numeric_limits<double>::infinity();
    // Reals are written the way they are summed, integer part plus digits over a power of ten,
    // because another route to the value may round differently in the last bit. Leading zeros do
    // not use up the 18 significant digits: 0.0000000000000000000005 has 22 decimals and still
    // gives 5 / 1e22. In 0.1234567890123456789999 the digits stop counting after
    // 123456789012345678, which is divided by 1e18.
    const std::vector<NumberCase> cases = {
        {"12", true, 12, 0}, {"+12", true, 12, 0}, {"-12", true, -12, 0}, {"007", true, 7, 0}, {"-0", true, 0, 0},
        {"3.25", false, 0, 3.25}, {"5.", false, 0, 5.0}, {".5", false, 0, 0.5}, {"+.5", false, 0, 0.5},
        {"-.5", false, 0, -0.5}, {"-0.0", false, 0, -0.0}, {"0.1", false, 0, 0.0 + 1.0 / 10.0},
        {"1.125", false, 0, 1.0 + 125.0 / 1000.0},
        // 18 digits accumulate; an integer part longer than that becomes a real.
        {"999999999999999999", true, 999999999999999999, 0},
        {"-999999999999999999", true, -999999999999999999, 0},
        {"00000000000000000000000012", true, 12, 0},
        {"9223372036854775808", false, 0, 9223372036854775808.0},
        {"-12345678901234567890", false, 0, -12345678901234567890.0},
        {"1" + std::string(400, '0'), false, 0, inf},
        {"1" + std::string(30, '0') + ".5", false, 0, 1e30},
        // Fraction digits past 18 significant ones are read and ignored.
        {"0.1234567890123456789999", false, 0, 0.0 + 123456789012345678.0 / 1e18},
        {"0.0000000000000000000005", false, 0, 0.0 + 5.0 / 1e22},
        {"1." + std::string(500, '0'), false, 0, 1.0},
    };
    for (const auto& c : cases) {
        // The lexer is driven directly because its position after one token is needed. The added "
        // x" puts a delimiter and more content behind the number, so stopping early or running on
        // both show up in tell().
        SegmentedContentLexer lexer(SegmentedCursor(segments_of({c.input + " x"})));
        auto t = lexer.next_token();
        ASSERT_TRUE(t && *t) << c.input;
        const PSToken& tok = **t;
        if (c.is_int) {
            ASSERT_NE(tok.int_if(), nullptr) << c.input << " " << tok.debug_text();
            EXPECT_EQ(*tok.int_if(), c.i) << c.input;
        } else {
            ASSERT_NE(tok.real_if(), nullptr) << c.input << " " << tok.debug_text();
            // Comparing bits separates -0.0 from 0.0, which == treats as equal, and catches an
            // error in the last place.
            EXPECT_EQ(std::bit_cast<uint64_t>(*tok.real_if()), std::bit_cast<uint64_t>(c.d))
                << c.input << " " << *tok.real_if() << " vs " << c.d;
        }
        EXPECT_EQ(lexer.tell(), c.input.size()) << c.input;  // every digit consumed
    }
}

// A number ends at the first byte that cannot continue it, and that byte begins the next token: in
// "1.2.3" the second point starts 0.3, and in "3-4" the minus starts -4. There is no exponent
// form, so 1e5 is the integer 1 and an unknown keyword. Keywords are case-sensitive.
TEST(ContentParser, NumberAndKeywordScans) {
    run_table({
        {"1.2.3", "0:Operand(Real(1.2)) | 3:Operand(Real(0.3))"},
        {"12abc", "0:Operand(Int(12)) | 2:Keyword(Unknown([97, 98, 99]))"},
        {"3-4", "0:Operand(Int(3)) | 1:Operand(Int(-4))"},
        {"1e5", "0:Operand(Int(1)) | 1:Keyword(Unknown([101, 53]))"},
        {"--5 +x", "0:Keyword(Unknown([45, 45, 53])) | 4:Keyword(Unknown([43, 120]))"},
        // A failing number restarts one byte after its first byte.
        {"-.x", "1:Keyword(Unknown([46, 120]))"},
        {"+. x", "1:Keyword(Unknown([46])) | 3:Keyword(Unknown([120]))"},
        {"1 +.", "0:Operand(Int(1)) | 3:Keyword(Unknown([46]))"},
        // ... and never inside a comment before it.
        {"%c\n+.%d\nx", "4:Keyword(Unknown([46])) | 8:Keyword(Unknown([120]))"},
        {"% -.x\n-.q", "7:Keyword(Unknown([46, 113]))"},
        {"True FALSE", "0:Keyword(Unknown([84, 114, 117, 101])) | 5:Keyword(Unknown([70, 65, 76, 83, 69]))"},
    });
}

// Content split at every point (and at every pair of points) gives the tokens of the whole:
// strings, names, numbers, hex strings, inline images and known operators continue across
// streams.
TEST(ContentParser, SplitAnywhereMatchesWhole) {
    const std::vector<std::string> inputs = {
        "1 0 0 1 50 50 cm BT /F1 12 Tf (Hello \\(x\\) \\101) Tj <48 65 6c> Tj [ (a) -20.5 (b) ] TJ ET",
        "q 0.5 0 0 RG [3 1] 0 d 10 10 m 20.25 20 l S Q /P << /MCID 3 /Alt (x) >> BDC EMC",
        "BT /A#42 1 Tf true false (a(b)c) ' 1 2 (x) \" T* f* B* d0 ET",
        "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01" "E\x02\r\nEI Q",
        "BI /W 1 /F [/A85 /Fl] ID 9jqo~> EI 1 w",
        "<< /K [ 1 2 << /N 3 >> ] >> BDC { 1 } pop .5 -.25 +7",
    };
    for (const auto& in : inputs) {
        const auto whole = texts_of({in});
        ASSERT_FALSE(whole.empty());
        // Both ends are included, so the first or the last segment is empty at the extremes.
        for (size_t i = 0; i <= in.size(); ++i) {
            EXPECT_EQ(texts_of({in.substr(0, i), in.substr(i)}), whole) << in << " split at " << i;
            // Starting at i makes the middle segment empty on the first pass, and the step is
            // three bytes: for i = 10 the second cut falls at 10, 13, 16 and so on.
            for (size_t j = i; j <= in.size(); j += 3)
                ASSERT_EQ(texts_of({in.substr(0, i), in.substr(i, j - i), in.substr(j)}), whole)
                    << in << " split at " << i << ", " << j;
        }
    }
}

// Here the literal offsets show which token a boundary byte goes to. Digits run on, so "12" and
// "34 Tc" give 1234. For a keyword it depends on the whole joined run: "d" before "0 0" becomes
// D0, but before "0.5 w" the run is no known word, so D stands alone and 0.5 is a number. An
// unclosed "<4" followed by "1" restarts at offset 1 and reads 41 across the boundary.
TEST(ContentParser, StreamBoundaries) {
    struct B {
        std::vector<std::string> parts;
        std::string expected;
    };
    const std::vector<B> cases = {
        {{}, ""},
        {{"", "", ""}, ""},
        {{"BT /F1 1", "2 Tf ET"}, "0:Keyword(BT) | 3:Operand(Literal(F1)) | 7:Operand(Int(12)) | 10:Keyword(Tf) | 13:Keyword(ET)"},
        {{"12", "34 Tc"}, "0:Operand(Int(1234)) | 5:Keyword(Tc)"},
        {{"0 0 m", "10 10 l"}, "0:Operand(Int(0)) | 2:Operand(Int(0)) | 4:Keyword(Mm) | 5:Operand(Int(10)) | "
                               "8:Operand(Int(10)) | 11:Keyword(L)"},
        // A keyword joins the next stream only when the joined run is a known word.
        {{"q", "1 0 0 1 0 0 cm"}, "0:Keyword(Qq) | 1:Operand(Int(1)) | 3:Operand(Int(0)) | 5:Operand(Int(0)) | "
                                  "7:Operand(Int(1)) | 9:Operand(Int(0)) | 11:Operand(Int(0)) | 13:Keyword(Cm)"},
        {{"Q", "q"}, "0:Keyword(Q) | 1:Keyword(Qq)"},
        {{"ET", "BT"}, "0:Keyword(ET) | 2:Keyword(BT)"},
        {{"E", "T", "BT"}, "0:Keyword(ET) | 2:Keyword(BT)"},
        {{"B", "D", "C"}, "0:Keyword(BDC)"},
        {{"d", "0 0 0 0 0 0 d0"}, "0:Keyword(D0) | 3:Operand(Int(0)) | 5:Operand(Int(0)) | 7:Operand(Int(0)) | "
                                  "9:Operand(Int(0)) | 11:Operand(Int(0)) | 13:Keyword(D0)"},
        {{"[] 0 d", "2 w"}, "0:Operand(Array[]) | 3:Operand(Int(0)) | 5:Keyword(D) | 6:Operand(Int(2)) | 8:Keyword(Ww)"},
        {{"[] 0 d", "0.5 w"}, "0:Operand(Array[]) | 3:Operand(Int(0)) | 5:Keyword(D) | 6:Operand(Real(0.5)) | "
                              "10:Keyword(Ww)"},
        {{"T", "j"}, "0:Keyword(Tj)"},
        {{"tru", "e"}, "0:Operand(Bool(true))"},
        {{"true", "x"}, "0:Operand(Bool(true)) | 4:Keyword(Unknown([120]))"},
        {{"abc", "1"}, "0:Keyword(Unknown([97, 98, 99])) | 3:Operand(Int(1))"},
        {{"abc", "xyz"}, "0:Keyword(Unknown([97, 98, 99])) | 3:Keyword(Unknown([120, 121, 122]))"},
        {{"Q", " q"}, "0:Keyword(Q) | 2:Keyword(Qq)"},
        {{"Q", "1 0 0 1 cm"}, "0:Keyword(Q) | 1:Operand(Int(1)) | 3:Operand(Int(0)) | 5:Operand(Int(0)) | "
                              "7:Operand(Int(1)) | 9:Keyword(Cm)"},
        // A comment ends with its stream.
        {{"1 % c", "2 w"}, "0:Operand(Int(1)) | 5:Operand(Int(2)) | 7:Keyword(Ww)"},
        {{"1 %", "2 w"}, "0:Operand(Int(1)) | 3:Operand(Int(2)) | 5:Keyword(Ww)"},
        // Strings, names and hex strings continue.
        {{"(ab", "c) Tj"}, "0:Operand(String([97, 98, 99])) | 6:Keyword(Tj)"},
        {{"(a\\", "101)"}, "0:Operand(String([97, 65]))"},
        {{"/F", "1 Tf"}, "0:Operand(Literal(F1)) | 4:Keyword(Tf)"},
        {{"/", "F1"}, "0:Operand(Literal(F1))"},
        {{"<41", " 42> Tj"}, "0:Operand(String([65, 66])) | 8:Keyword(Tj)"},
        {{"<4", "1"}, "1:Operand(Int(41))"},
        {{"<", "<", "/A 1>", ">"}, "0:Operand(Dict{A: Int(1)})"},
    };
    for (const auto& c : cases) {
        std::string label;
        // The brackets keep the split points visible in a failure message.
        for (const auto& p : c.parts) label += "[" + p + "]";
        EXPECT_EQ(tokens_of(c.parts), c.expected) << label;
    }
}

namespace {

// Prints bytes as decimal numbers, so zero and unprintable bytes in image data can be read in a
// failure message.
std::string bytes_text(ByteView v) {
    std::string out;
    for (uint8_t b : v) {
        if (!out.empty()) out += ",";
        out += std::to_string(b);
    }
    return out;
}

// Takes a view with its length, so expected data containing zero bytes is compared in full.
std::string bytes_text(std::string_view s) { return bytes_text(as_bytes(s)); }

}  // namespace

// The image's offset is that of ID, not BI: in the first row BI is at 0 and the token at 21.
// Operands standing before BI are discarded, as the 1 and 2 in the second row. If an operator
// turns up where ID is due, no image is made and the collected entries come out as operands, with
// the operator itself wrapped as one. Content that ends right after ID still gives an image with
// empty data.
TEST(ContentParser, InlineImages) {
    run_table({
        {"BI /W 1 /H 1 /F /A85 ID 9jqo~>\nEI Q",
         "21:InlineImage([57, 106, 113, 111], Dict{W: Int(1), H: Int(1), F: Literal(A85)}) | 34:Keyword(Q)"},
        {"1 2 BI /W 1 ID x EI re", "12:InlineImage([120, 32], Dict{W: Int(1)}) | 20:Keyword(Re)"},
        {"BI /W 1 /H 2 Q", "3:Operand(Literal(W)) | 6:Operand(Int(1)) | 8:Operand(Literal(H)) | 11:Operand(Int(2)) | "
                          "13:Operand(Keyword(Q))"},
        {"BI ID", "3:InlineImage([], Dict{})"},
        {"BI /W 1 ID", "8:InlineImage([], Dict{W: Int(1)})"},
    });

    struct ImageCase {
        std::string content;
        std::string data;   // expected image bytes
        std::string after;  // tokens after the image
    };
    // When both keys are present, F decides over Filter: with /F /AHx /Filter /A85 the "~>" stays
    // in the data. Filter names are matched case-sensitively. The row with zero bytes has explicit
    // lengths because a plain literal would be cut at the first one; it also shows that a zero
    // byte counts as whitespace after EI.
    const std::vector<ImageCase> cases = {
        // EI ends the data only before whitespace or the end of the content.
        {"BI ID abEIxyEI Q", "abEIxy", "Keyword(Q)"},
        {"BI ID abEI", "ab", ""},
        {"BI ID ab", "ab", ""},
        // Exactly one whitespace byte after ID; CR LF counts as one end of line.
        {"BI ID   ab EI Q", "  ab ", "Keyword(Q)"},
        {"BI ID\r\n\nab\nEI Q", "\nab", "Keyword(Q)"},
        {"BI ID\rab\rEI Q", "ab", "Keyword(Q)"},
        // One end of line before EI is dropped; nothing else is.
        {"BI ID ab\r\n\r\nEI Q", "ab\r\n", "Keyword(Q)"},
        {"BI ID ab \t\nEI Q", "ab \t", "Keyword(Q)"},
        {std::string("BI ID \0\xff\r\x01\nEI\0Q", 16), std::string("\0\xff\r\x01", 4), "Keyword(Q)"},
        // The end marker: "~>" only for a first filter named A85 or ASCII85Decode.
        {"BI /Filter /ASCII85Decode ID 9E~>EI Q", "9E", "Keyword(Q)"},
        {"BI /F [/A85 /LZW] ID 9E~> EI Q", "9E", "Keyword(Q)"},
        {"BI /F [/LZW /A85] ID 9~>z EI Q", "9~>z ", "Keyword(Q)"},
        {"BI /F /AHx /Filter /A85 ID 41~> EI Q", "41~> ", "Keyword(Q)"},
        {"BI /F /ascii85decode ID 41~> EI Q", "41~> ", "Keyword(Q)"},
        // Bracketed values inside the inline dictionary are assembled.
        {"BI /DP << /K -1 /Columns 8 >> /D [1 0] ID x\nEI Q", "x", "Keyword(Q)"},
    };
    for (const auto& c : cases) {
        PDFContentParser p(segments_of({c.content}));
        std::optional<PositionedContentToken> t;
        // Skips to the first image. The loop also stops at the end of the content, leaving t
        // empty, so the assertion after it must come before t is used.
        while ((t = p.next_with_pos()) && !t->second.inline_image_if()) {}
        ASSERT_TRUE(t) << c.content;
        EXPECT_EQ(bytes_text(t->second.inline_image_if()->data.view()), bytes_text(c.data)) << c.content;
        std::string rest;
        while (auto u = p.next()) rest += (rest.empty() ? "" : " | ") + u->debug_text();
        EXPECT_EQ(rest, c.after) << c.content;
    }

    // The table above looks only at the image bytes, so the dictionary is checked here: nested
    // values are assembled and the entries print in the order they were written.
    PDFContentParser p(segments_of({"BI /W 8 /DP << /K -1 /Columns 8 >> /D [1 0] /IM true ID x EI"}));
    auto img = p.next();
    ASSERT_TRUE(img && img->inline_image_if());
    EXPECT_EQ(PSToken::dict(img->inline_image_if()->dict).debug_text(),
              "Dict{W: Int(8), DP: Dict{K: Int(-1), Columns: Int(8)}, D: Array[Int(1), Int(0)], IM: Bool(true)}");
}

TEST(ContentParser, InlineImageDataIsAView) {
    std::string content = "q BI /W 4 ID \x01\x02\x03\x04\nEI Q";
    PdfBytes seg = PdfBytes::copy_of(as_bytes(content));
    PDFContentParser p({seg});
    p.next();
    auto img = p.next();
    ASSERT_TRUE(img && img->inline_image_if());
    const PdfBytes& data = img->inline_image_if()->data;
    EXPECT_EQ(data.size(), 4u);
    // Equal pointers prove that the image shares the segment's buffer. The line end before EI is
    // dropped by making the view shorter, so four bytes remain.
    EXPECT_EQ(data.data(), seg.data() + content.find('\x01'));  // no copy

    // Across streams the data is gathered.
    PDFContentParser q(segments_of({"BI ID ab", "cd\nEI", " Q"}));
    // The data lies in two segments and the whitespace that confirms EI in a third, so the end
    // check has to look past a boundary as well.
    auto t = q.next();
    ASSERT_TRUE(t && t->inline_image_if());
    EXPECT_EQ(bytes_text(t->inline_image_if()->data.view()), bytes_text("abcd"));
    EXPECT_EQ(q.next()->debug_text(), "Keyword(Q)");
    EXPECT_FALSE(q.next());
}

TEST(ContentParser, NestingIsBounded) {
    // Taken from the parser, so the cases at and just above the limit follow it if it changes.
    const size_t depth = PDFContentParser::kMaxNesting;
    // At the limit the value is kept.
    std::string ok = std::string(depth, '[') + "1" + std::string(depth, ']') + " x";
    auto t = texts_of({ok});
    ASSERT_EQ(t.size(), 2u);
    // Seventeen characters reach the start of the second array, enough to show that nesting was
    // kept without spelling out the whole value.
    EXPECT_EQ(t[0].substr(0, 17), "0:Operand(Array[A");
    // Deeper brackets are dropped with what they hold; the outer levels and later tokens stay.
    std::string deep = std::string(depth + 3, '[') + "1 2 << /A [ 3 ] >>" + std::string(depth + 3, ']') + " 7 w";
    t = texts_of({deep});
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1], std::to_string(deep.size() - 3) + ":Operand(Int(7))");
    EXPECT_EQ(t[2], std::to_string(deep.size() - 1) + ":Keyword(Ww)");
    // Very deep input neither overflows the stack nor swallows what follows.
    std::string huge = std::string(200000, '[') + std::string(200000, ']') + " 1 w";
    t = texts_of({huge});
    ASSERT_EQ(t.size(), 3u);
    // The brackets fill offsets 0 to 399999 and a space follows, which puts the 1 at 400001 and w
    // at 400003.
    EXPECT_EQ(t[2], "400003:Keyword(Ww)");
}

TEST(ContentParser, UnterminatedStringsStayLinear) {
    // Each '(' starts a string that runs to the end; every restart one byte later must not scan
    // the rest of the content again.
    std::string opens(300000, '(');
    auto t = texts_of({opens + " x"});
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(t.back(), "300001:Keyword(Unknown([120]))");
    // Once the outer string fails, each escaped parenthesis becomes a start of its own and the
    // backslashes turn into keywords. Many tokens precede x, so only the last one is checked.
    std::string escaped;
    for (int i = 0; i < 100000; ++i) escaped += "\\(";
    t = texts_of({"(" + escaped, " x"});
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), std::to_string(escaped.size() + 2) + ":Keyword(Unknown([120]))");
    // A later string that closes is still read.
    EXPECT_EQ(tokens_of({"( ( (a) ((b)"}), "4:Operand(String([97])) | 9:Operand(String([98]))");
    // From offset 0 the depth reaches 3 and ends at 1, since the escaped parenthesis does not
    // count, so that start fails. From offset 1 the last ')' brings the depth to 0, and the string
    // is (a)(b without its outer pair.
    EXPECT_EQ(tokens_of({"(((a)\\(b)"}), "1:Operand(String([40, 97, 41, 40, 98]))");
}

TEST(SegmentedCursor, ReadsSegmentsAsOneSequence) {
    SegmentedCursor c(segments_of({"", "ab", "", "c", "de"}));
    // Empty segments are dropped on construction, so five parts leave three segments. This is why
    // segment(2) further down is "de".
    EXPECT_EQ(c.segment_count(), 3u);
    EXPECT_EQ(c.total_len(), 5u);
    std::string all;
    while (!c.at_end()) all.push_back(static_cast<char>(c.advance_one()));
    EXPECT_EQ(all, "abcde");
    EXPECT_EQ(c.tell(), 5u);
    EXPECT_EQ(c.peek(), -1);
    struct At {
        size_t pos;
        int peek, peek2;
        size_t tell;
    };
    // A position past the end is clamped: 9 becomes 5, the total length. Peeking beyond the last
    // byte gives -1, as two bytes on from position 3 does.
    for (const At& a : std::vector<At>{{0, 'a', 'c', 0}, {2, 'c', 'e', 2}, {3, 'd', -1, 3}, {9, -1, -1, 5}}) {
        c.set_pos(a.pos);
        EXPECT_EQ(c.peek(), a.peek) << a.pos;
        EXPECT_EQ(c.peek_at(2), a.peek2) << a.pos;
        EXPECT_EQ(c.tell(), a.tell) << a.pos;
    }
    c.set_pos(1);
    // A match may run over several segments and does not move the cursor, which is why the slice
    // after it still starts at b. Wanting more bytes than are left is a plain mismatch.
    EXPECT_TRUE(c.match_bytes(as_bytes("bcd")));
    EXPECT_FALSE(c.match_bytes(as_bytes("bcdef")));
    EXPECT_EQ(as_chars(c.current_slice()), "b");
    c.advance(3);
    EXPECT_EQ(c.tell(), 4u);
    // The range is half-open and independent of the cursor, which stands at 4 here. Bytes 1 to 3
    // lie in three segments, so they have to be joined.
    EXPECT_EQ(as_chars(c.bytes_between(1, 4).view()), "bcd");
    EXPECT_EQ(as_chars(c.bytes_between(3, 5).view()), "de");
    EXPECT_EQ(c.bytes_between(3, 5).data(), c.segment(2).data());  // inside one segment: a view
}

// next_command hands out the same tokens as next_with_pos: operands through the caller's list.
TEST(ContentParser, CommandsMatchTokens) {
    const std::vector<std::string> inputs = {
        "1 0 0 1 10 20 cm BT /F1 12 Tf (Hi) Tj [(a) -5 (b)] TJ ET",
        "<< /MCID 3 >> /Span BDC 1 2 EMC 7 8",
        "1 2 BI /W 1 /H 1 ID x EI re 3 [ 4 { 5 } ] q",
        "BI /W 1 /H 2 Q",
        "[ 1 2 ] ] 3 >> Q ( unterminated",
        "",
    };
    for (const auto& input : inputs) {
        std::vector<std::string> want;
        {
            PDFContentParser parser(segments_of({input}));
            while (auto t = parser.next_with_pos()) want.push_back(t->second.debug_text());
        }
        // The second pass takes one token by position before switching to commands. What the
        // parser has already read must carry over: with the first input, the next command has to
        // deliver the five operands after the 1, without losing or repeating any.
        for (const bool first_by_position : {false, true}) {
            PDFContentParser parser(segments_of({input}));
            std::vector<std::string> got;
            std::vector<PSToken> operands;
            const auto take_operands = [&] {
                for (auto& op : operands) got.push_back(ContentToken::operand(std::move(op)).debug_text());
                // The operands have been moved out, so the list is emptied before the parser fills
                // it again.
                operands.clear();
            };
            if (first_by_position) {
                if (auto t = parser.next_with_pos()) got.push_back(t->second.debug_text());
            }
            while (auto c = parser.next_command(operands)) {
                take_operands();
                got.push_back(c->debug_text());
            }
            // Operands with no operator after them, such as the final 7 and 8 of the second input,
            // are left in the list when the commands end.
            take_operands();
            EXPECT_FALSE(parser.next_command(operands)) << input;
            EXPECT_EQ(got, want) << input;
        }
    }
}
