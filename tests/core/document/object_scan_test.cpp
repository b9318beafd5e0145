// The scan of a damaged file for its objects: headers outside stream data, streams passed over.
#include "core/document/object_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/document/document.h"

using namespace kestune;
using namespace kestune::document;

namespace {

// Scans `text` as a damaged file, calling `fn(header, stream)` for each header found.
void scan_text(const std::string& text, const ScannedFn& fn) {
    const ByteView f = as_bytes(text);
    const StreamKeywords keywords(f);
    scan_objects(f, keywords, direct_length, fn);
}

// The same, for the headers alone.
void scan_headers(const std::string& text, const std::function<void(const ObjHeader&)>& fn) {
    scan_text(text, [&](const ObjHeader& h, const ScannedStream*) { fn(h); });
}

// "num" for a header, "num:stream" for one whose object is a stream.
std::vector<std::string> scan(const std::string& text) {
    std::vector<std::string> got;
    scan_text(text, [&](const ObjHeader& h, const ScannedStream* s) {
        got.push_back(std::string(as_chars(h.num)) + (s ? ":stream" : ""));
    });
    return got;
}

using Found = std::vector<std::string>;

// A file and the headers its scan finds.
struct Case {
    const char* what;
    std::string text;
    Found found;
};

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(ScanObjects, LeftmostMatchesAndWordBoundary) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, size_t>> found;  // "num gen" and start
    } cases[] = {
        {"1 0 obj", {{"1 0", 0}}},
        {"x12 3 obj\n4 0 obj", {{"4 0", 10}}},  // a header glued to a word is none
        {"14 0 obj", {{"14 0", 0}}},             // nor is the tail of another's number
        {"(a)12 0 obj", {{"12 0", 3}}},          // a delimiter before it is a boundary
        {"1 0 objx 2 0 obj_ 3 0 obj1 4 0 obj", {{"4 0", 27}}},
        {"1 2 3 obj", {{"2 3", 2}}},  // the match starts where a header fits
        {"7\t\n0\r\x0b\x0cobj", {{"7 0", 0}}},
        {"5 0obj 6 0 obj", {{"6 0", 7}}},  // whitespace before the keyword is required
        {"99999999999 0 obj", {{"99999999999 0", 0}}},
        {"1 0 ob", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, size_t>> got;
        scan_headers(c.text, [&](const ObjHeader& h) {
            got.emplace_back(std::string(as_chars(h.num)) + " " + std::string(as_chars(h.gen)), h.start);
            EXPECT_EQ(as_chars(as_bytes(c.text).subspan(h.end - 3, 3)), "obj");
        });
        EXPECT_EQ(got, c.found) << c.text;
    }
}

TEST(ScanObjects, LinearOnLongDigitRuns) {
    std::string text(2'000'000, '7');
    text += " 1 ";
    size_t n = 0;
    scan_headers(text, [&](const ObjHeader&) { ++n; });
    EXPECT_EQ(n, 0u);
}

TEST(ScanObjects, HeadersInsideStreamDataAreNoObjects) {
    const Case cases[] = {
        {"a header in the data of a stream with its Length",
         "1 0 obj << /Length 33 >> stream\n3 0 obj << /Type /Page >> endobj\n\nendstream endobj 2 0 obj 5 endobj",
         {"1:stream", "2"}},
        {"the same with a Length too small: the first endstream",
         "1 0 obj << /Length 4 >> stream\n3 0 obj << /Type /Page >> endobj\nendstream endobj 2 0 obj 5 endobj",
         {"1:stream", "2"}},
        {"data that hold endstream, with their Length",
         "1 0 obj << /Length 33 >> stream\n(endstream) 3 0 obj << >> endobj\n\nendstream endobj 2 0 obj 5 endobj",
         {"1:stream", "2"}},
        {"a stream keyword after no header's dictionary is text",
         "trailer << /Size 3 >> stream\n4 0 obj << >> endobj\nendstream 5 0 obj 1 endobj",
         {"4", "5"}},
        {"a stream inside the dictionary, then the object's own",
         "1 0 obj << /A [ << /Length 3 >> stream\nabc\nendstream ] >> stream\n9 0 obj\nendstream endobj "
         "2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"a string that shows >> stream is no stream",
         "1 0 obj << /Note (a >> stream b) >> endobj 2 0 obj << /Length 3 >> stream\nabc\nendstream endobj "
         "3 0 obj 1 endobj",
         {"1", "2:stream", "3"}},
        {"the object's own stream after a string that shows >> stream",
         "1 0 obj << /Note (a >> stream b) /Length 7 >> stream\n9 0 obj\nendstream endobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"no endstream, the object ends where its Length says",
         "1 0 obj << /Length 5 >> stream\nabcde\nendobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"no endstream, a Length too small: the object's endobj",
         "1 0 obj << /Length 2 >> stream\nabcde\nendobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"no endstream and no Length: the data end at the object's endobj",
         "1 0 obj << /Filter /X >> stream\nab 2 0 obj 1 endobj 3 0 obj 2 endobj",
         {"1:stream", "3"}},
        {"no keyword at all after the data: passed over alone",
         "1 0 obj << /Filter /X >> stream\nab 2 0 obj 1",
         {"1:stream", "2"}},
        {"a stream keyword that follows no dictionary is text",
         "1 0 obj (a stream\n) endobj 2 0 obj 1 endobj endstream 3 0 obj 2 endobj",
         {"1", "2", "3"}},
        {"the stream of endstream is no stream", "1 0 obj 1 endobj endstream 2 0 obj 1 endobj", {"1", "2"}},
        {"a dictionary that is not the header's object is no stream",
         "1 0 obj [ 1 2 ] endobj << /Length 3 >> stream\n7 0 obj\nendstream 2 0 obj 1 endobj",
         {"1", "7", "2"}},
        {"a comment between the dictionary and the stream keyword",
         "1 0 obj << /Length 9 >> % note\nstream\n3 0 obj 1\nendstream endobj 2 0 obj 1 endobj", {"1:stream", "2"}},
        {"strings in the dictionary that show >> stream, however many, before the object's own",
         "1 0 obj << " + repeat("/S (x >> stream y) ", 8) +
             "/Length 5 >> stream\nBT ET\n3 0 obj << >> endobj\nendstream\nendobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"a right Length, then the next object at once",
         "1 0 obj << /Length 5 >> stream\nBT ET\n2 0 obj 1 endobj 3 0 obj << /Length 1 >> stream\nx\nendstream\nendobj",
         {"1:stream", "2", "3:stream"}},
        {"a Length that ends on the 4 of a later header 14 0 obj makes no object 4",
         "1 0 obj << /Length 7 >> stream\nabcde\n14 0 obj 5",
         {"1:stream", "14"}},
        {"objects without a Length and without endstream, then another stream: each its own",
         "1 0 obj << >> stream\nab\nendobj 2 0 obj 5 endobj 3 0 obj << >> stream\ncd\nendstream\nendobj 4 0 obj 1 endobj",
         {"1:stream", "2", "3:stream", "4"}},
        {"objects written in the data of a stream without a Length, one stream of them damaged",
         "1 0 obj << >> stream\n5 0 obj 1 endobj 6 0 obj << /Length 1 >> stream\nx\nendstreamx endobj 7 0 obj 2 endobj"
         "\nendstream\nendobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
        {"data that show endstream and a header: the endstream that ends the object",
         "1 0 obj << /Length 3 >> stream\n(endstream) Tj\n% 3 0 obj << >> endobj\nendstream\nendobj 2 0 obj 1 endobj",
         {"1:stream", "2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.found) << c.what;
}

TEST(ScanObjects, StringsAndArraysOfAnObjectHoldNoObjects) {
    const Case cases[] = {
        {"objects written in a string", "1 0 obj (2 0 obj << >> endobj 3 0 obj \\(x\\) endobj) endobj 4 0 obj 1 endobj",
         {"1", "4"}},
        {"a stream written in a string of a dictionary",
         "1 0 obj << /A (2 0 obj << /Length 3 >> stream\nabc\nendstream) >> endobj 3 0 obj 1 endobj", {"1", "3"}},
        {"a header in a string of an array", "1 0 obj [ (2 0 obj) 5 ] endobj", {"1"}},
        {"a header in a comment after the object", "1 0 obj << >> % 2 0 obj\nendobj 3 0 obj 1 endobj", {"1", "3"}},
        {"a number, then the next header at once", "1 0 obj 5\n2 0 obj 6 endobj", {"1", "2"}},
        {"an object that does not parse: the headers after its header",
         "1 0 obj << /A 1\n2 0 obj << >> endobj", {"1", "2"}},
        {"a string never closed: the headers after its header", "1 0 obj (abc\n2 0 obj 5 endobj", {"1", "2"}},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.found) << c.what;
}

TEST(ScanObjects, TrailersOutsideObjects) {
    struct TrailerCase {
        const char* what;
        std::string text;
        std::vector<size_t> found;  // where each trailer's dictionary begins
    } cases[] = {
        {"each trailer a dictionary follows", "trailer\n<< /A 1 >>\ntrailer <<>>", {8, 27}},
        {"at the end of the file", "trailer<<>>", {7}},
        {"no dictionary", "trailer x", {}},
        {"keywords as whole tokens", "abctrailer<<>> trailers <<>>", {}},
        {"shown in a string", "1 0 obj (trailer << /Root 9 0 R >>) endobj trailer << >>", {51}},
        {"shown in stream data", "1 0 obj << /Length 25 >> stream\ntrailer << /Root 9 0 R >>\nendstream endobj", {}},
    };
    for (const auto& c : cases) {
        const ByteView f = as_bytes(c.text);
        const StreamKeywords keywords(f);
        std::vector<size_t> got;
        scan_objects(f, keywords, direct_length, [](const ObjHeader&, const ScannedStream*) {},
                     [&](size_t at) { got.push_back(at); });
        EXPECT_EQ(got, c.found) << c.what;
    }
}

TEST(ScanObjects, LinearOnHostileShapes) {
    // Each shape repeated often enough that a scan which parsed every header to the end of what
    // encloses it, searched every stream to the end of the file, or tested every endstream after
    // it, would not finish in time.
    const size_t n = 200'000;
    std::string many_streams_one_header = "1 0 obj << /A [";
    std::string unclosed_headers, headers_in_direct_streams, endstreams_that_end_nothing, strings_showing_streams,
        unclosed_strings, many_strings_each, unclosed_strings_alone, open_arrays, streams_without_end;
    for (size_t i = 0; i < n; ++i) {
        many_streams_one_header += " << >> stream\n";
        unclosed_headers += std::to_string(i + 1) + " 0 obj [ << /Length 999999 >> stream\n";
        headers_in_direct_streams += "<< >> stream\n" + std::to_string(i + 1) + " 0 obj [\n";
        endstreams_that_end_nothing += std::to_string(i + 1) + " 0 obj << >> stream\nx endstream y\n";
        strings_showing_streams += " (>> stream x) << >> stream\n";
        unclosed_strings += std::to_string(i + 1) + " 0 obj (\n<< >> stream\n";
        many_strings_each += std::to_string(i + 1) + " 0 obj << /S (>> stream x) /T (>> stream x) /Length 1 >> stream\n"
                             "x\nendstream endobj\n";
        unclosed_strings_alone += std::to_string(i + 1) + " 0 obj (\n";
        open_arrays += std::to_string(i + 1) + " 0 obj [ (a) ";
        streams_without_end += std::to_string(i + 1) + " 0 obj << >> stream\nx\nendobj\n";
    }
    headers_in_direct_streams = "1 0 obj [ " + headers_in_direct_streams + "endstream";
    strings_showing_streams = "1 0 obj << /A [" + strings_showing_streams;
    EXPECT_EQ(scan(many_streams_one_header), Found{"1"});
    EXPECT_EQ(scan(unclosed_headers).size(), n);
    // A stream keyword inside the dictionary is text: the headers after it are objects.
    EXPECT_EQ(scan(headers_in_direct_streams).size(), n + 1);
    EXPECT_EQ(scan(strings_showing_streams), Found{"1"});
    // Objects that never end (a string left open): each is parsed whole until such parses have read
    // the file's size, then only up to each keyword.
    EXPECT_EQ(scan(unclosed_strings).size(), n);
    // Each object parsed once, strings and all: every one a stream.
    const Found streams = scan(many_strings_each);
    EXPECT_EQ(streams.size(), n);
    auto is_stream = [](const std::string& s) { return s.ends_with(":stream"); };
    EXPECT_EQ(std::count_if(streams.begin(), streams.end(), is_stream), static_cast<std::ptrdiff_t>(n));
    // Objects parsed at their headers that never end, without stream keywords: a string left open
    // (each read to the end of the file until the parses have read its size), an array cut by the
    // next header.
    EXPECT_EQ(scan(unclosed_strings_alone).size(), n);
    EXPECT_EQ(scan(open_arrays).size(), n);
    // Streams without a Length or endstream, each ended by its endobj, and one endstream at the end
    // that ends the last: the reports after each are held back until that endstream, once.
    const Found without_end = scan(streams_without_end + "endstream\nendobj\n");
    EXPECT_EQ(without_end.size(), n);
    EXPECT_EQ(std::count_if(without_end.begin(), without_end.end(), is_stream), static_cast<std::ptrdiff_t>(n));
    // No endstream ends its object: each stream's data run to its first endstream.
    EXPECT_EQ(scan(endstreams_that_end_nothing).size(), n);
    // Endstreams inside one long comment line, each followed by another comment.
    std::string comment_line = "1 0 obj << >> stream\nx\n%";
    for (size_t i = 0; i < n; ++i) comment_line += " endstream %";
    EXPECT_EQ(scan(comment_line + "\nendobj"), Found{"1:stream"});
    // Arrays left open whose direct streams hold the next headers ("N 0 obj [<<>>stream\n", then
    // "endstream <<>>stream\n"), all inside the array of object 1, a few bytes damaged in the middle
    // as fuzzing leaves them. Whole, object 1 is one array and the headers are data of its streams;
    // a damaged dictionary or keyword ends the array there, and each header is then an object, the
    // first ones parsed from their header up to the damage until such parses have read the file's
    // size; a damaged endstream is data of the next stream, and object 1 is whole again.
    auto open_arrays_of_direct_streams = [](size_t count, std::string_view damage) {
        std::string text = "1 0 obj\n[<<>>stream\n";
        for (size_t i = 0; i < count; ++i) {
            text += std::to_string(i + 2) + " 0 obj [<<>>stream\n";
            text += i == count / 2 ? std::string(damage) : "endstream <<>>stream\n";
        }
        return text + "endstream ]\nendobj\n";
    };
    const struct {
        std::string_view damage;
        size_t count;
        size_t found;
    } open_arrays_cases[] = {
        {"endstream <<>>stream\n", n, 1},
        {"endstream =<>>stream\n", n, n + 1},
        {"endstream =<>>stream\n", 2 * n, 2 * n + 1},
        {"endstream <>>stream\n", n, n + 1},
        {"endstream <a>>stream\n", n, n + 1},
        {"endstreAm <<>>stream\n", n, 1},
    };
    for (const auto& c : open_arrays_cases) {
        const Found found = scan(open_arrays_of_direct_streams(c.count, c.damage));
        EXPECT_EQ(found.size(), c.found) << c.damage << " x " << c.count;
        EXPECT_EQ(found.front(), "1") << c.damage << " x " << c.count;
    }
}

TEST(ScanObjects, DamagedFileReadsItsOwnObjects) {
    // No cross-reference table: the scan finds the objects. Object 4's data hold a whole small
    // PDF (headers, and the endstream keyword before one of them) and its Length is a reference
    // to object 5, read once the scan has found it: the attachment's object 3 is not the page.
    const std::string inner = "%PDF-1.4\n7 0 obj << /Length 2 >> stream\nxx\nendstream\nendobj\n"
                              "3 0 obj << /Type /Font >> endobj\n";
    const std::string text = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R /Attached 4 0 R >> endobj\n"
                             "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
                             "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >> endobj\n"
                             "4 0 obj << /Length 5 0 R >> stream\n" +
                             inner + "\nendstream\nendobj\n5 0 obj " + std::to_string(inner.size()) +
                             " endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    auto doc = PDFDocument::open(as_bytes(text));
    ASSERT_TRUE(doc);
    ASSERT_TRUE((*doc)->xrefs().front().is_fallback);
    EXPECT_EQ((*doc)->page_index().len(), 1u);
    auto attached = (*doc)->getobj_shared(4);
    ASSERT_TRUE(attached && (*attached)->stream_if());
    EXPECT_EQ(as_chars((*attached)->stream_if()->rawdata.view()), inner);
    auto page = (*doc)->getobj_shared(3);
    ASSERT_TRUE(page && (*page)->is_dict());
    EXPECT_TRUE((*page)->dict_if()->get("Parent"));  // the file's page, not the attachment's stream
}
