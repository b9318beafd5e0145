// The marked-content tag dump: page elements, tag elements with their sorted and escaped
// attributes, printable text, value renderings, and write failures kept and reported.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "core/interp/interpreter.h"
#include "core/interp/tag_extractor.h"
#include "core/utils/byte_sink.h"
#include "support/fixtures.h"

using namespace kestune;
using namespace kestune::interp;
using parser::PSLiteral;

namespace {

// Fails every write from the `fail_at`-th on (counting from 0), and counts the attempts.
struct FailingSink final : utils::ByteSink {
    size_t fail_at;
    // Counts failed writes as well as successful ones, so a test can tell whether the sink was
    // reached at all.
    size_t attempts = 0;
    size_t flushes = 0;
    // Holds just the bytes of writes that succeeded.
    std::string text;
    explicit FailingSink(size_t n) : fail_at(n) {}
    Result<void> write(ByteView bytes) override {
        // The comparison uses the count before it is raised. With fail_at 1, the first write sees
        // 0 and passes, and the second sees 1 and fails.
        if (attempts++ >= fail_at) return fail(PdfError::io_message("disk full"));
        text.append(as_chars(bytes));
        return {};
    }
    Result<void> flush() override {
        ++flushes;
        return {};
    }
};

// The entries are taken by value so that their values can be moved into the dictionary. Tests can
// list keys in any order, since the expected output is sorted.
PDFStackDict props(std::vector<std::pair<const char*, PDFStackValue>> entries) {
    PDFStackDict d;
    for (auto& [k, v] : entries) d.set(Name(k), std::move(v));
    return d;
}

// append_repr adds to the string it is given, so this starts from an empty one. The result is the
// plain rendering, before the markup escaping that attributes get.
std::string repr(const PDFStackValue& v) {
    std::string s;
    v.append_repr(s);
    return s;
}

}  // namespace

TEST(TagExtractor, DumpOfPages) {
    auto bytes = kestune::testing::read_fixture("xobjects", "forms.pdf");
    auto doc = kestune::testing::must_open_bytes(bytes, "forms.pdf");
    ASSERT_TRUE(doc);
    utils::StringSink sink;
    TagExtractor ex(sink);
    PDFResourceManager rsrc;
    // The interpreter drives this same extractor for both pages, so the page count and open tags
    // carry over from one page to the next.
    PDFPageInterpreter<TagExtractor> interp(rsrc, ex);
    for (size_t i = 0; i < 2; ++i) {
        auto page = doc->get_page_cached(i);
        ASSERT_TRUE(page);
        ASSERT_TRUE(interp.process_page(**page, doc.get()));
    }
    // String values print as byte numbers, so the & in [120, 38, 121] needs no escape, while the
    // quotes around a Name do become &quot;. The second page ends with P and Open still open, and
    // its closing page element is written without closing them.
    EXPECT_EQ(sink.text,
              // The id written is the extractor's page count, not the page's object number; the
              // composite font's bytes in Fm1 are not printable.
              "<page id=\"0\" bbox=\"0.000,0.000,200.000,200.000\" rotate=\"0\">AACB</page>\n"
              "<page id=\"1\" bbox=\"0.000,0.000,300.000,400.000\" rotate=\"90\">"
              "<P Lang=\"String([101, 110])\" MCID=\"Int(0)\">AB</P>"
              "<Span Big=\"Real(1e16)\" E=\"Real(1e-5)\" MCID=\"Int(5)\">a&lt;b&quot;"
              "<Art><Inner MCID=\"Int(9)\">in</Inner></Art></Span>"
              "<Figure Alt=\"String([120, 38, 121])\" Lst=\"Array([Int(1), Real(2.5), Name(&quot;N&quot;)])\">"
              "</Figure><Q&amp;A></Q&amp;A><P><Open></page>\n");
    EXPECT_EQ(ex.pageno(), 2u);
    ASSERT_EQ(ex.stack().size(), 2u);  // open tags stay open across pages
    // Tags close newest first: of the two left open, P and Open, this one closes Open.
    ex.end_tag();
    EXPECT_TRUE(sink.text.ends_with("</Open>"));
    EXPECT_TRUE(ex.status());
    ASSERT_TRUE(ex.ctm());
}

// The rotation is worked out from the signs and zeros of the first four matrix entries, not from
// their size. A matrix that fits none of the quarter turns, including one with NaN, gives 0.
TEST(TagExtractor, PageElement) {
    struct Case {
        utils::Rect box;
        utils::Matrix ctm;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Box numbers get three decimals, so 2.0005 prints as 2.001. An entry of 1e-10 still counts as
    // zero and the 90 degree turn is found, but 1e-8 does not, and the same kind of matrix falls
    // back to 0.
    for (const Case& c : std::vector<Case>{
             {{0, 0, 612, 792}, {1, 0, 0, 1, 0, 0}, "bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\""},
             {{0, 0, 612, 792}, {0, -1, 1, 0, 0, 612}, "bbox=\"0.000,0.000,612.000,792.000\" rotate=\"90\""},
             {{0, 0, 612, 792}, {0, 1, -1, 0, 792, 0}, "bbox=\"0.000,0.000,612.000,792.000\" rotate=\"270\""},
             {{0, 0, 612, 792}, {-1, 0, 0, -1, 612, 792}, "bbox=\"0.000,0.000,612.000,792.000\" rotate=\"180\""},
             {{-1.5, 2.0005, 3, 4}, {2, 0, 0, 2, 0, 0}, "bbox=\"-1.500,2.001,3.000,4.000\" rotate=\"0\""},
             // Near zero is below 1e-9; user units scale the matrix.
             {{0, 0, 1, 1}, {1e-10, -2, 2, -1e-10, 0, 0}, "bbox=\"0.000,0.000,1.000,1.000\" rotate=\"90\""},
             {{0, 0, 1, 1}, {1e-8, -2, 2, 0, 0, 0}, "bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\""},
             {{0, 0, 1, 1}, {-1, 1e-8, 0, -1, 0, 0}, "bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\""},
             {{nan, 0, 1, 1}, {nan, nan, nan, nan, 0, 0}, "bbox=\"NaN,0.000,1.000,1.000\" rotate=\"0\""},
         }) {
        utils::StringSink sink;
        TagExtractor ex(sink);
        // The first argument, 77, does not reach the output; the id is the extractor's own count,
        // still 0 here.
        ex.begin_page(77, c.box, c.ctm);
        EXPECT_EQ(sink.text, std::string("<page id=\"0\" ") + c.text + ">");
    }
    utils::StringSink sink;
    TagExtractor ex(sink);
    // The count can be moved on without a page. It then stands at 1 for the first page, and
    // end_page raises it to 2 for the next.
    ex.increment_pageno();
    ex.begin_page(0, {0, 0, 1, 1}, utils::kIdentityMatrix);
    ex.end_page(0);
    ex.begin_page(0, {0, 0, 1, 1}, utils::kIdentityMatrix);
    EXPECT_EQ(sink.text,
              "<page id=\"1\" bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\"></page>\n"
              "<page id=\"2\" bbox=\"0.000,0.000,1.000,1.000\" rotate=\"0\">");
}

TEST(TagExtractor, ShownText) {
    struct Case {
        std::vector<PDFTextSeqItem> seq;
        const char* text;
    };
    using I = PDFTextSeqItem;
    // Control bytes and bytes from 0x7f up are dropped, while space and ~ are kept. Numbers
    // between strings add nothing: -250 writes no space, and the one before y comes from the
    // string itself.
    for (const Case& c : std::vector<Case>{
             {{I::bytes("AB\x07\xe9")}, "AB"},
             {{I::bytes("\x01\x7f\x80\xff")}, ""},
             {{I::bytes("a<b")}, "a&lt;b"},
             {{I::bytes("x&'\""), I::number(-250), I::bytes(" y~")}, "x&amp;&#x27;&quot; y~"},
             {{I::number(5)}, ""},
             {{}, ""},
         }) {
        utils::StringSink sink;
        TagExtractor ex(sink);
        PDFTextState ts;
        ex.render_string(ts, c.seq, device_gray_space(), PDFGraphicState());
        EXPECT_EQ(sink.text, c.text);
    }
}

TEST(TagExtractor, Tags) {
    utils::StringSink sink;
    TagExtractor ex(sink);
    ex.end_tag();  // nothing open: nothing written
    EXPECT_EQ(sink.text, "");
    // Missing properties here and the empty dictionary given to A&B below both produce a tag
    // without attributes.
    ex.begin_tag(PSLiteral("Span"), std::nullopt);
    ex.begin_tag(PSLiteral("P"), props({{"MCID", PDFStackValue(int64_t{0})}, {"Lang", PDFStackValue(PdfString{"en"})}}));
    ex.begin_tag(PSLiteral("A&B"), PDFStackDict());
    // Byte order: upper case before lower case, bytes from 0x80 last.
    ex.do_tag(PSLiteral("Pt"), props({{"b", PDFStackValue(true)},
                                      {"\xc3\xa9", PDFStackValue(int64_t{1})},
                                      {"B", PDFStackValue(false)},
                                      {"a\"<", PDFStackValue(int64_t{-1})}}));
    // Three tags are open, since do_tag writes Pt without leaving it on the stack. The first three
    // calls close A&B, P and Span, and the fourth finds nothing open and writes nothing.
    ex.end_tag();
    ex.end_tag();
    ex.end_tag();
    ex.end_tag();
    // Tag names and attribute keys are escaped as well as values, and A&B is escaped in its
    // closing tag too.
    EXPECT_EQ(sink.text,
              "<Span><P Lang=\"String([101, 110])\" MCID=\"Int(0)\"><A&amp;B>"
              "<Pt B=\"Bool(false)\" a&quot;&lt;=\"Int(-1)\" b=\"Bool(true)\" \xc3\xa9=\"Int(1)\">"
              "</A&amp;B></P></Span>");
    EXPECT_TRUE(ex.stack().empty());
}

TEST(TagExtractor, ValueRenderings) {
    const double inf = std::numeric_limits<double>::infinity();
    PDFStackDict nested = props({{"K", PDFStackValue(PDFStackArray{PDFStackValue(int64_t{1}), PDFStackValue(0.5)})},
                                 {"a\"b", PDFStackValue(Name("x"))}});
    struct Case {
        PDFStackValue value;
        const char* text;
    };
    // Reals use the shortest digits that read back to the same value, with .0 added to whole
    // numbers in plain notation. 9999999999999998.0 and 0.0001 stay plain, while 1e16 and 1.5e-5
    // switch to an exponent. The long Name has an explicit length of 20 because it contains a zero
    // byte; its bytes are read as UTF-8, so c2 85 becomes one escaped control character and c3 a9
    // stays as a letter.
    for (const Case& c : std::vector<Case>{
             {PDFStackValue(int64_t{3}), "Int(3)"},
             {PDFStackValue(std::numeric_limits<int64_t>::min()), "Int(-9223372036854775808)"},
             {PDFStackValue(2.0), "Real(2.0)"},
             {PDFStackValue(0.5), "Real(0.5)"},
             {PDFStackValue(-0.0), "Real(-0.0)"},
             {PDFStackValue(1e16), "Real(1e16)"},
             {PDFStackValue(9999999999999998.0), "Real(9999999999999998.0)"},
             {PDFStackValue(1.5e-5), "Real(1.5e-5)"},
             {PDFStackValue(0.0001), "Real(0.0001)"},
             {PDFStackValue(0.1 + 0.2), "Real(0.30000000000000004)"},
             {PDFStackValue(std::nan("")), "Real(NaN)"},
             {PDFStackValue(inf), "Real(inf)"},
             {PDFStackValue(-inf), "Real(-inf)"},
             {PDFStackValue(true), "Bool(true)"},
             {PDFStackValue(Name("P")), "Name(\"P\")"},
             {PDFStackValue(Name(std::string_view("a\\b\"c\td\re\nf\0g\x01h\x7f\xc2\x85\xc3\xa9", 20))),
              "Name(\"a\\\\b\\\"c\\td\\re\\nf\\0g\\u{1}h\\u{7f}\\u{85}\xc3\xa9\")"},
             {PDFStackValue(PdfString{"AB"}), "String([65, 66])"},
             {PDFStackValue(PdfString{std::string("\0\xff", 2)}), "String([0, 255])"},
             {PDFStackValue(PdfString{}), "String([])"},
             {PDFStackValue(PDFStackArray{}), "Array([])"},
             {PDFStackValue(PDFStackDict()), "Dict({})"},
             {PDFStackValue(nested), "Dict({\"K\": Array([Int(1), Real(0.5)]), \"a\\\"b\": Name(\"x\")})"},
         }) {
        EXPECT_EQ(repr(c.value), c.text);
    }
}

// A failing sink: the first failure is kept, nothing more is written, and it is reported.
TEST(TagExtractor, WriteFailureIsReported) {
    // The first write succeeds and the second fails.
    FailingSink sink(1);
    TagExtractor ex(sink);
    ex.begin_page(0, {0, 0, 1, 1}, utils::kIdentityMatrix);
    // The page element goes out as a single write. If it took two, the failure would already show
    // here instead of at the tag below.
    EXPECT_TRUE(ex.status());
    ex.begin_tag(PSLiteral("P"), std::nullopt);  // fails
    ex.end_tag();
    ex.end_page(0);
    // The tag and page calls above return nothing to check, so a failure in them is learned from
    // status.
    auto st = ex.status();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::Io);
    // One write for the page and one failed write for the tag; end_tag and end_page did not reach
    // the sink.
    EXPECT_EQ(sink.attempts, 2u);
    // Once a failure is kept, direct writes and flushes fail too without touching the sink, as the
    // unchanged counts below show.
    EXPECT_FALSE(ex.write("more"));
    EXPECT_FALSE(ex.flush());
    EXPECT_EQ(sink.attempts, 2u);
    EXPECT_EQ(sink.flushes, 0u);
    EXPECT_EQ(ex.pageno(), 1u);  // the page still counts

    // A limit of 100 is never reached here, so this sink simply counts and records.
    FailingSink ok(100);
    TagExtractor good(ok);
    EXPECT_TRUE(good.write(""));
    EXPECT_EQ(ok.attempts, 0u);  // an empty write reaches no sink
    EXPECT_TRUE(good.write_bytes(as_bytes("x")));
    EXPECT_TRUE(good.flush());
    EXPECT_EQ(ok.flushes, 1u);
    EXPECT_EQ(ok.text, "x");
    EXPECT_EQ(good.codec(), "utf-8");
}
