// Byte-level readers of cross-reference data, where stream data end and what Length they take,
// and the LRU map.
#include "core/document/document.h"
#include "core/document/lru.h"
#include "core/document/object_scan.h"
#include "core/document/xref.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::document;

namespace {
ByteView bv(std::string_view s) { return as_bytes(s); }
}  // namespace

TEST(ReadNumber, ValuesAndErrors) {
    struct Case {
        std::string in;
        bool ok;
        int64_t value;
        size_t used;
        std::string error;
    } cases[] = {
        {"123 x", true, 123, 3, ""},
        {"-42", true, -42, 3, ""},
        {"007", true, 7, 3, ""},
        {"9223372036854775807", true, INT64_MAX, 19, ""},
        {"9223372036854775808", false, 0, 0, "PDF syntax error: invalid number"},
        {"+1", false, 0, 0, "PDF syntax error: expected number"},
        {" 1", false, 0, 0, "PDF syntax error: expected number"},
        {"-", false, 0, 0, "PDF syntax error: expected number"},
        {"", false, 0, 0, "PDF syntax error: expected number"},
    };
    for (const auto& c : cases) {
        auto r = read_number(bv(c.in));
        ASSERT_EQ(r.has_value(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(r->first, c.value) << c.in;
            EXPECT_EQ(r->second, c.used) << c.in;
        } else {
            EXPECT_EQ(r.error().message(), c.error) << c.in;
        }
    }
}

TEST(ReadBytesAsInt, BigEndianLow64Bits) {
    const uint8_t a[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(read_bytes_as_int(ByteView(a, 3)), 0x010203u);
    EXPECT_EQ(read_bytes_as_int(ByteView()), 0u);
    const uint8_t wide[] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    EXPECT_EQ(read_bytes_as_int(ByteView(wide, 10)), 0x1234u);
}

TEST(FindStartxref, LastKeywordOfTheWindow) {
    struct Case {
        std::string file;
        std::optional<uint64_t> offset;
    } cases[] = {
        {"xx\nstartxref\n123\n%%EOF\n", 123},
        {"startxref\n1\nstartxref\r\n 456\n%%EOF", 456},  // the later one wins
        {"startxref\t12\n%%EOF", std::nullopt},            // tab is no whitespace here
        {"startxref\n%%EOF", std::nullopt},
        {"startxref\n99999999999999999999999", std::nullopt},  // overflow
        {"startxre", std::nullopt},                             // shorter than the keyword
        {"startxref\n7" + std::string(1100, ' '), std::nullopt},  // outside the last 1024 bytes
        {"startxref 5" + std::string(1013, ' '), 5},               // exactly inside
    };
    for (const auto& c : cases) {
        auto r = find_startxref(bv(c.file));
        ASSERT_EQ(r.has_value(), c.offset.has_value()) << c.file.substr(0, 40);
        if (c.offset) EXPECT_EQ(*r, *c.offset);
        else EXPECT_EQ(r.error().kind(), ErrorKind::NoValidXRef);
    }
}

TEST(ClassicTable, EntriesSubsectionsAndRepair) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::pair<uint32_t, size_t>> entries;  // object -> offset
        bool has_trailer;
    } cases[] = {
        {"plain", "xref\n0 3\n0000000000 65535 f \n0000000010 00000 n \n0000000020 00000 n \ntrailer\n<< >>",
         {{1, 10}, {2, 20}}, true},
        {"free head one too high, in every subsection",
         "xref\n1 3\n0000000000 65535 f \n0000000010 00000 n \n0000000020 00000 n \n"
         "6 2\n0000000000 65535 f \n0000000030 00000 n\r\ntrailer<<>>",
         {{1, 10}, {2, 20}, {6, 30}}, true},
        {"CRLF and a later entry replacing an earlier one",
         "xref\r\n0 2\r\n0000000000 65535 f\r\n0000000010 00000 n\r\n1 1\r\n0000000099 00001 n\r\n",
         {{1, 99}}, false},
        {"entry cut before its type is free", "xref\n0 2\n0000000000 65535 f \n0000000010 00000", {}, false},
        {"count smaller than entries: the next entry line reads as a header",
         "xref\n0 1\n0000000000 65535 f \n5 1\n0000000050 00000 n \n", {{5, 50}}, false},
        {"no trailer keyword", "xref\n0 1\n0000000000 65535 f \n", {}, false},
        {"unknown type stores nothing", "xref\n0 2\n0000000000 65535 f \n0000000010 00000 x \n", {}, false},
    };
    for (const auto& c : cases) {
        auto r = read_classic_table(bv(c.table), 0);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->xref.offsets.size(), c.entries.size()) << c.name;
        for (auto [id, off] : c.entries) {
            auto it = r->xref.offsets.find(id);
            ASSERT_NE(it, r->xref.offsets.end()) << c.name << " obj " << id;
            EXPECT_EQ(it->second.offset, off) << c.name;
            EXPECT_FALSE(it->second.in_stream);
        }
        EXPECT_EQ(r->trailer_pos.has_value(), c.has_trailer) << c.name;
    }
}

TEST(ClassicTable, TooLargeCountFailsTheTable) {
    auto r = read_classic_table(bv("xref\n0 9\n0000000000 65535 f \n0000000010 00000 n \ntrailer\n<<>>"), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "PDF syntax error: expected number");
    // A huge count ends at the first missing entry instead of looping.
    auto big = read_classic_table(bv("xref\n0 9999999999\n0000000000 65535 f \n"), 0);
    EXPECT_FALSE(big);
}

TEST(StreamDataEnd, Positions) {
    // Only the one end-of-line marker before the keyword is left out of the data (CR CR LF is one:
    // a CR LF sent through a text-mode transfer): spaces and line ends before it are data bytes
    // (samples of an image, say).
    struct Case {
        const char* text;
        size_t end;
    } cases[] = {
        {"abc \r\nendstream", 4}, {"abc\r\r\nendstream", 3}, {"abc\n\nendstream", 4}, {"abc\rendstream", 3},
        {"abc\r\r\r\nendstream", 4},
        {"abc\n\rendstream", 4},  {"endstream", 0},           {"\r\nendstream", 0},    {"  \nendstream endstream", 2},
        {"abc\tendstream", 4},     {"abc  endstream", 5},
    };
    for (const Case& c : cases) {
        const std::string_view text = c.text;
        EXPECT_EQ(stream_data_end(bv(c.text), text.find("endstream")), c.end) << c.text;
    }
    // And where the data begin after the `stream` keyword (ending at 6): past one line end.
    const Case starts[] = {{"stream\r\nab", 8}, {"stream\nab", 7}, {"stream\rab", 7}, {"stream\r\r\nab", 9},
                           {"stream\n\nab", 7}, {"stream\r\r\r\nab", 7}, {"streamab", 6}, {"stream", 6}};
    for (const Case& c : starts) EXPECT_EQ(kestune::parser::stream_data_start(bv(c.text), 6), c.end) << c.text;
}

// Where a stream's data end, for data that start at the beginning of each text, as a reader of
// the file puts it (stream_data, xref.h, says the order): a Length where endstream follows it
// (past blanks and comments), or that points into or just past the endstream that ends the
// object, or where endobj or a damaged endstream follows it; then the first endstream that ends
// the object, less one line end; then a Length where the next object follows it; then the first
// endstream at all, then the object's endobj. Keywords are whole tokens, and a header or
// section keyword shown as text ends nothing.
TEST(StreamData, WhereAReaderPutsTheEnd) {
    constexpr auto kNoLength = std::optional<uint64_t>();
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint64_t> length;
        size_t data_end;
        bool found;
    } cases[] = {
        {"length then endstream", "hello\nendstream", 5, 5, true},
        {"length then spaces and endstream", std::string("hello \r\n\t\x0c\0 endstream", 21), 5, 5, true},
        {"length keeps trailing blank samples", "ab  \n\nendstream", 5, 5, true},
        {"length then a comment line and endstream", "hello\n% end of data\nendstream\nendobj", 5, 5, true},
        {"length then endobj: the keyword left out", "hello\nendobj 2 0 obj 1 endobj", 5, 5, true},
        {"length too small: the search", "hello world\nendstream", 5, 11, true},
        {"length too large: the search", "hello\nendstream\nendobj 2 0 obj 1 endobj", 30, 5, true},
        {"length beyond the file: the search", "hello\r\nendstream", 99, 5, true},
        {"no length: the search keeps blanks before the line end", "ab \t\nendstream", kNoLength, 4, true},
        {"no length: a lone CR", "ab\rendstream", kNoLength, 2, true},
        {"data that hold endstream: the length", "a endstream b\nendstream", 13, 13, true},
        {"right length, a comment, and endstream shown in the data", "(endstream x) Tj\n% note\nendstream\nendobj", 16,
         16, true},
        {"right length, keyword missing, endstream shown in the data", "(endstream x) Tj\nendobj 2 0 obj 1 endobj", 16,
         16, true},
        {"damaged endstream, then endobj: the length", "BT ET\nendstre#m\nendobj 3 0 obj << >> stream\nxx\nendstream",
         6, 6, true},
        {"a word too far from endstream: the search", "BT ET\nendsxxxxm\nendobj 3 0 obj 1 endobj", 6, 15, true},
        {"short length, endobj shown in the data: the endstream that ends the object",
         "BT (a) Tj (endobj) Tj ET\nendstream\nendobj 2 0 obj 1 endobj", 4, 24, true},
        {"no length, endstream shown in the data: the endstream that ends the object",
         "(endstream) Tj (endstream\nx) Tj\nendstream\n3 0 obj 1 endobj", kNoLength, 31, true},
        {"the endstream before the end of the file ends the object", "ab endstream x\nendstream  ", kNoLength, 14,
         true},
        {"no endstream ends the object: the first endstream", "ab\nendstream x\nendobj 2 0 obj 1 endobj", kNoLength, 2,
         true},
        {"no endstream, short length: the object's endobj",
         "BT (a) Tj ET\n\nendobj\n2 0 obj << >> stream\nx\nendstream\nendobj", 4, 13, true},
        {"endobj shown in the data is not the object's",
         "(endobj) Tj\nendobj\n2 0 obj << >> stream\nx\nendstream\nendobj", kNoLength, 11, true},
        {"endobj and a header shown in the data: the endstream that ends the object",
         "(endstream) Tj\n% 80 0 obj 5 endobj 3 0 obj << >> endobj\n\nendstream\nendobj", kNoLength, 56, true},
        {"no endstream at all: the length", "hello world", 5, 5, false},
        {"no endstream, no length: the rest", "hello world", kNoLength, 11, false},
        {"endobj before the length's end is the data's", "endobj x\nendstream", 8, 8, true},
        // Lengths too long, as a conversion of CR LF to LF leaves them.
        {"length 1 too long: at the keyword, the line end kept", "hello\nendstream\nendobj", 6, 6, true},
        {"length 3 too long: into the keyword", "hello\nendstream\nendobj", 8, 5, true},
        {"length 10 too long: past the keyword", "hello\nendstream\nendobj", 15, 5, true},
        {"length 11 too long: at the endobj", "hello\r\nendstream\r\nendobj", 17, 5, true},
        {"a length far too long, to a later object's endobj: the endstream that ends the object",
         "hello\nendstream\nendobj\n2 0 obj\n9261\nendobj\n3 0 obj 1 endobj", 35, 5, true},
        {"length 17 too long: past the object, the endstream that ends it",
         "hello\nendstream\nendobj\n2 0 obj 1 endobj", 22, 5, true},
        {"short length into a shown endstream: the endstream that ends the object",
         "(endstream) Tj\nendstream\nendobj", 3, 14, true},
        // A length into the object's endobj or just past it, "endstream endobj" shown in the data:
        // the endstream before that endobj, with each line end.
        {"LF, length 1 into the endobj", "(endstream endobj) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 33, 21, true},
        {"LF, length to the endobj's end", "(endstream endobj) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 38, 21, true},
        {"LF, length to the next header", "(endstream endobj) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 39, 21, true},
        {"CR LF, length 1 into the endobj", "(endstream endobj) Tj\r\nendstream\r\nendobj\r\n2 0 obj 1 endobj", 35, 21,
         true},
        {"CR LF, length to the next header", "(endstream endobj) Tj\r\nendstream\r\nendobj\r\n2 0 obj 1 endobj", 42,
         21, true},
        {"CR CR LF, length 2 into the endobj",
         "(endstream endobj) Tj\r\r\nendstream\r\r\nendobj\r\r\n2 0 obj 1 endobj", 38, 21, true},
        {"CR CR LF, length to the next header",
         "(endstream endobj) Tj\r\r\nendstream\r\r\nendobj\r\r\n2 0 obj 1 endobj", 45, 21, true},
        {"endstream glued to the endobj the length points into", "(endstream endobj) Tj\nendstreamendobj 2 0 obj 1",
         33, 21, true},
        {"endobj and a header shown, length 1 into the object's endobj",
         "(endstream endobj 7 0 obj << >>) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 47, 35, true},
        {"a length into a later stream's endobj: the endstream that ends the object",
         "hello\nendstream\nendobj\n2 0 obj << >> stream\nxy\nendstream\nendobj\n3 0 obj 1 endobj", 58, 5, true},
        {"a length into a later stream's endstream: the endstream that ends the object",
         "hello\nendstream\nendobj\n2 0 obj << >> stream\nxy\nendstream\nendobj\n3 0 obj 1 endobj", 50, 5, true},
        {"a length into the endobj of an object without endstream: that endobj", "BT ET\nendobj\n2 0 obj 1 endobj", 8,
         5, true},
        // A whole object shown in a string before the endstream the Length points into.
        {"a whole object shown in a string, length 5 too long: the endstream it points into",
         "(endstream\nendobj\n7 0 obj\n<< >>\nstream\nxx) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 50, 45, true},
        {"the same object shown in a comment",
         "% endstream\nendobj\n7 0 obj\n<< >>\nstream\nxx\nendstream\nendobj\n2 0 obj 1 endobj", 47, 42, true},
        {"the same after binary data: the endstream that ends the object",
         "\x01\x02 (endstream\nendobj\n7 0 obj\n<< >>\nstream\nxx) Tj\nendstream\nendobj\n2 0 obj 1 endobj", 53, 4,
         true},
        {"the string closed before the endstream: a length into a later stream's endstream",
         "(x) endstream\nendobj\n7 0 obj\n<< >>\nstream\nxx\nendstream\nendobj\n2 0 obj 1 endobj", 49, 4, true},
        {"endstream glued to endobj", "hello\nendstreamendobj", 5, 5, true},
        {"endstream glued to endobj, no length", "hello\nendstreamendobj", kNoLength, 5, true},
        // Keywords are whole tokens.
        {"endstream trailers shown", "(endstream trailers) Tj\nendstream\nendobj", kNoLength, 23, true},
        {"endobjects shown, short length", "(endobjects\n7 0 obj) Tj\nendstream\nendobj", 4, 23, true},
        // Headers and sections shown as text end nothing.
        {"endobj and a header shown, then a stream's start shown",
         "(endobj\n7 0 obj) Tj (<< >> stream) Tj\nendstream\nendobj 2 0 obj << >> stream\nx\nendstream", kNoLength,
         37, true},
        {"endobj xref shown, no endstream: the object's endobj",
         "(endobj xref) Tj\n\nendobj\n2 0 obj << >> stream\nx\nendstream\nendobj", 4, 17, true},
        // A right Length and what follows it.
        {"right length, the next object at once",
         "BT ET\n2 0 obj << >> endobj 3 0 obj << >> stream\nx\nendstream\nendobj", 5, 5, true},
        {"right length, a cross-reference section at once", "BT ET\nxref\n0 1\n0000000000 65535 f \ntrailer << >>",
         5, 5, true},
        {"right length, endstream in capitals, the next object", "BT ET\nENDSTREAM\n2 0 obj 1 endobj", 5, 5, true},
        {"right length, endstream in two words, the next object", "BT ET\nend stream\n2 0 obj 1 endobj", 5, 5, true},
        {"right length, an object shown after it, then endstream: the endstream",
         "BT ET\n3 0 obj << /Type /Page >> endobj\nendstream\nendobj", 5, 38, true},
    };
    for (const Case& c : cases) {
        const ByteView f = bv(c.text);
        const StreamKeywords keywords(f);
        const StreamData d = stream_data(f, 0, c.length, keywords);
        EXPECT_EQ(d.extent.data_end, c.data_end) << c.what;
        EXPECT_EQ(d.found, c.found) << c.what;
        EXPECT_GE(d.extent.resume, d.extent.data_end) << c.what;
    }
}

// A page that shows a whole object in a string, "(endstream endobj 7 0 obj << ... >> stream xx)",
// its Length too long by 1 to 15 bytes (into its own endstream, just past it or into its endobj)
// with every line end, or by the line ends its data held once, in a file whose CR LF were made LF:
// its data end before that endstream, never at the one the page shows.
TEST(StreamData, OverLongLengthsOfAPageThatShowsAWholeObject) {
    const std::string shown[] = {
        "(endstream\nendobj\n7 0 obj\n<< /Length 5 >>\nstream\nxx) Tj\n",
        "(endstream endobj 7 0 obj << /Length 5 >> stream xx) Tj\n",
        "(a \\) (endstream\nendobj\n7 0 obj\n<< >>\nstream\nxx\\)) Tj\n",
    };
    auto with = [](std::string text, std::string_view eol) {
        std::string out;
        for (char c : text) c == '\n' ? out += eol : out += c;
        return out;
    };
    for (const std::string& page : shown) {
        const std::string data = "BT /F1 12 Tf 72 700 Td (MarkA1) Tj 0 -16 Td\n" + page + "(MarkA2) Tj ET";
        for (std::string_view eol : {"\n", "\r\n", "\r\r\n"}) {
            const std::string written = with(data, eol);
            const std::string text = written + with("\nendstream\nendobj\n5 0 obj\n<< >>\nendobj\n", eol);
            const StreamKeywords keywords(bv(text));
            for (uint64_t too_long = 1; too_long <= 15; ++too_long) {
                // A Length that ends at the keyword keeps the line end, as a Length one byte too long does.
                const size_t data_end = written.size() + (too_long <= eol.size() ? too_long : 0);
                const StreamData d = stream_data(bv(text), 0, written.size() + too_long, keywords);
                EXPECT_EQ(d.extent.data_end, data_end) << page << " line end " << eol.size() << " +" << too_long;
            }
        }
        const std::string text = data + "\nendstream\nendobj\n5 0 obj\n<< >>\nendobj\n";
        const StreamData d = stream_data(bv(text), 0, with(data, "\r\n").size(), StreamKeywords(bv(text)));
        EXPECT_EQ(d.extent.data_end, data.size()) << page << " made LF";
    }
}

// Whether an over-long Length's endstream is the stream's own reads the data as page content from
// their start up to where they would otherwise end, never on to a later object's end: with many
// streams before one endobj and every Length pointing past it, such readings would otherwise take
// time quadratic in the streams.
TEST(StreamData, ShownEndsAreReadInTimeLinearInTheFile) {
    const size_t n = 200'000;
    // Each stream's data (`data`) end at its own endstream, its Length pointing into a later one.
    auto over_long = [n](const std::string& data, std::vector<size_t>& starts) {
        std::string text;
        std::vector<size_t> lengths_at;
        for (size_t i = 0; i < n; ++i) {
            text += std::to_string(i + 1) + " 0 obj << /Length ";
            lengths_at.push_back(text.size());
            text += "0000000000 >> stream\n";
            starts.push_back(text.size());
            text += data + "\nendstream ";
        }
        text += "endobj\n999999 0 obj << >> stream\nxy\n";
        const size_t later_end = text.size();
        text += "endstream\nendobj\n";
        for (size_t i = 0; i < n; ++i) {
            const std::string length = std::to_string(later_end - starts[i] + 2);
            text.replace(lengths_at[i] + 10 - length.size(), length.size(), length);
        }
        return text;
    };
    std::vector<size_t> starts;
    const std::string plain = over_long("q Q", starts);
    // Each stream's data open a string that shows the next header and the endstream after which
    // the object would end: the first stream's data run to the endstream its Length points into.
    std::string nested;
    for (size_t i = 0; i < n; ++i) nested += std::to_string(i + 1) + " 0 obj << /Length 999999999 >> stream\n(endstream\n";
    nested += std::string(n, ')') + "\nendobj\n999999 0 obj << >> stream\nxy\n";
    const size_t nested_end = nested.size();
    nested += "endstream\nendobj\n";
    const std::string length = std::to_string(nested_end - nested.find('\n') - 1 + 2);
    nested.replace(nested.find("999999999"), 9, std::string(9 - length.size(), '0') + length);

    auto streams = [](const std::string& text) {
        const ByteView f = bv(text);
        const StreamKeywords keywords(f);
        std::vector<size_t> out;  // the size of each stream's data
        scan_objects(f, keywords, direct_length, [&](const ObjHeader&, const ScannedStream* s) {
            if (s) out.push_back(s->data.extent.data_end - s->data_start);
        });
        return out;
    };
    const auto each = streams(plain);
    ASSERT_EQ(each.size(), n + 1);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(each[i], 3u) << i;
    const auto one = streams(nested);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], nested_end - nested.find('\n') - 2);

    // Data that end in a string left open, each stream read from its own start, as the fetch of
    // each object reads it (the scan passes over the first one's data whole). The string of each
    // holds the next stream's, and so its endstream: each stream's data run to the endstream its
    // Length points into, but the last one's, whose string runs on into that endstream. Whether a
    // string holds the next endstream is read up to it, no further: the readings of all the
    // streams together read the file a few times at most, not each stream to the end of its string.
    std::vector<size_t> open_starts;
    const std::string open = over_long("(x", open_starts);
    const StreamKeywords keywords(bv(open));
    const size_t later_end = open.rfind("\nendstream\nendobj\n");
    for (size_t i = 0; i < n; ++i) {
        const StreamData d = stream_data(bv(open), open_starts[i], later_end + 1 - open_starts[i] + 2, keywords);
        ASSERT_EQ(d.extent.data_end, i + 1 < n ? later_end : open_starts[i] + 2) << i;
    }
}

// A Length read without the document: a positive whole number, written as an integer or a real.
TEST(StreamData, LengthIsAPositiveWholeNumber) {
    constexpr auto kNone = std::optional<uint64_t>();
    const struct {
        PDFObject length;
        std::optional<uint64_t> usable;
    } cases[] = {
        {PDFObject(int64_t{155}), 155},
        {PDFObject(155.0), 155},
        {PDFObject(155.5), kNone},
        {PDFObject(-155.0), kNone},
        {PDFObject(int64_t{-5}), kNone},
        {PDFObject(int64_t{0}), kNone},
        {PDFObject(0.0), kNone},
        {PDFObject(1e300), kNone},
        {PDFObject::name("155"), kNone},
        {PDFObject(PDFObjRef{5, 0}), kNone},
    };
    for (const auto& c : cases) EXPECT_EQ(direct_length(c.length), c.usable) << c.length.type_name();
}

TEST(ParseDecimal, Bounds) {
    EXPECT_EQ(parse_decimal(bv("4294967295"), UINT32_MAX), std::optional<uint64_t>(4294967295u));
    EXPECT_EQ(parse_decimal(bv("4294967296"), UINT32_MAX), std::nullopt);
    EXPECT_EQ(parse_decimal(bv("65536"), UINT16_MAX), std::nullopt);
    EXPECT_EQ(parse_decimal(bv(""), UINT16_MAX), std::nullopt);
}

TEST(LruMap, EvictsLeastRecentlyUsed) {
    LruMap<uint32_t, int> m(2);
    m.insert(1, 10);
    m.insert(2, 20);
    ASSERT_NE(m.get(1), nullptr);  // 1 becomes most recent
    m.insert(3, 30);               // evicts 2
    EXPECT_EQ(m.keys(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(m.get(2), nullptr);
    m.insert(1, 11);  // replace moves to the end
    EXPECT_EQ(m.keys(), (std::vector<uint32_t>{3, 1}));
    EXPECT_EQ(*m.get(1), 11);
    for (uint32_t k = 10; k < 1000; ++k) m.insert(k, static_cast<int>(k));  // nodes are reused
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.keys(), (std::vector<uint32_t>{998, 999}));

    LruMap<uint32_t, int> off(0);
    off.insert(1, 1);
    EXPECT_EQ(off.size(), 0u);
    EXPECT_EQ(off.get(1), nullptr);
}

// The value an insert replaces or evicts comes back to the caller (to be let go outside a lock).
TEST(LruMap, InsertHandsBackWhatItDrops) {
    LruMap<uint32_t, std::string> m(2);
    EXPECT_FALSE(m.insert(1, "a"));
    EXPECT_FALSE(m.insert(2, "b"));
    EXPECT_EQ(m.insert(1, "a2"), std::optional<std::string>("a"));  // replaced
    EXPECT_EQ(m.insert(3, "c"), std::optional<std::string>("b"));   // evicted, the oldest
    EXPECT_EQ(m.keys(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(*m.get(1), "a2");
    LruMap<uint32_t, std::string> off(0);
    EXPECT_EQ(off.insert(1, "x"), std::optional<std::string>("x"));  // nothing is kept
}

TEST(ObjectCache, SharedEntries) {
    ObjectCache c(1);
    c.insert(5, std::make_shared<const PDFObject>(int64_t{5}));
    auto hit = c.get(5);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*(*hit)->as_int(), 5);
    c.insert(6, std::make_shared<const PDFObject>(int64_t{6}));
    EXPECT_FALSE(c.get(5));
    EXPECT_EQ(c.keys(), (std::vector<uint32_t>{6}));
}

TEST(FetchGuard, KeyedByDocumentAndBounded) {
    {
        auto a = FetchGuard::enter(1, 5);
        ASSERT_TRUE(a);
        auto again = FetchGuard::enter(1, 5);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "PDF syntax error: circular reference detected for obj 5");
        auto other_doc = FetchGuard::enter(2, 5);  // another document: no cycle
        EXPECT_TRUE(other_doc);
        EXPECT_EQ(FetchGuard::depth(), 2u);
    }
    EXPECT_EQ(FetchGuard::depth(), 0u);
    std::vector<FetchGuard> nested;
    for (uint32_t i = 1; i <= kMaxFetchDepth; ++i) {
        auto g = FetchGuard::enter(1, i);
        ASSERT_TRUE(g);
        nested.push_back(std::move(*g));
    }
    EXPECT_FALSE(FetchGuard::enter(1, 1000));
    while (!nested.empty()) nested.pop_back();
    EXPECT_EQ(FetchGuard::depth(), 0u);
}
