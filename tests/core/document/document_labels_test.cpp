// Page labels: every style, prefixes (PDF text strings), start values, number trees with Kids,
// cycles and depth, malformed trees, the stated page count and its bounds.
#include "core/document/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/document/document.h"
#include "support/fixtures.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::document;
using kestune::testing::build_pdf;
using kestune::testing::must_open_bytes;

namespace {

// A document whose catalog has `catalog_extra` and whose Pages node states `pages_extra`;
// objects 10 and up are given by the caller.
PDFDocument::Ptr doc_with(const std::string& catalog_extra, const std::string& pages_extra,
                          std::map<uint32_t, std::string> more = {}) {
    // Objects 1 to 3 are assigned last, so an entry for one of those numbers in `more` would be
    // overwritten; that is why callers start at 10.
    more[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>";
    more[2] = "<< /Type /Pages /Kids [3 0 R] " + pages_extra + " >>";
    more[3] = "<< /Type /Page /MediaBox [0 0 10 10] >>";
    return must_open_bytes(build_pdf(more), catalog_extra);
}

// Takes the labels by value because `next()` advances them: a walk uses the object up, so callers
// that hold a result move it in. The loop ends at the first empty answer, which comes after as
// many labels as the stated page count.
std::vector<std::string> all_labels(PageLabels labels) {
    std::vector<std::string> out;
    while (auto l = labels.next()) out.push_back(*l);
    return out;
}

}  // namespace

TEST(PageLabelFormat, RomanAndAlpha) {
    struct Case {
        uint32_t n;
        const char* roman;
        const char* alpha;
    };
    // The letters count without a zero digit, so z (26) is followed by aa (27) and zz (702 = 26*26
    // + 26) by aaa. For 1994, b, x and r give 2*676 + 24*26 + 18. Zero has no form in either style
    // and yields an empty string. Roman numbers have no symbol above m, so 4000 just repeats it.
    const Case cases[] = {
        {0, "", ""},           {1, "i", "a"},          {4, "iv", "d"},           {9, "ix", "i"},
        {14, "xiv", "n"},      {26, "xxvi", "z"},      {27, "xxvii", "aa"},      {52, "lii", "az"},
        {53, "liii", "ba"},    {702, "dccii", "zz"},   {703, "dcciii", "aaa"},   {1994, "mcmxciv", "bxr"},
        {3999, "mmmcmxcix", "ewu"}, {4000, "mmmm", "ewv"}, {5001, "mmmmmi", "gji"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_roman(c.n), c.roman) << c.n;
        EXPECT_EQ(format_alpha(c.n), c.alpha) << c.n;
    }
    // 99 times m plus cmxcix is 99999, so this pins the value of the constant as well as the
    // longest numeral. One more switches to decimal digits, which keeps a huge start value from
    // producing millions of letters.
    EXPECT_EQ(format_roman(kMaxRomanLabelValue), std::string(99, 'm') + "cmxcix");
    EXPECT_EQ(format_roman(kMaxRomanLabelValue + 1), "100000");
    EXPECT_EQ(format_roman(4294967295u), "4294967295");
    // Letters need no such bound: the largest 32-bit value takes seven of them.
    EXPECT_EQ(format_alpha(4294967295u), "mwlqkwu");
}

TEST(PageLabels, Styles) {
    struct Case {
        std::string nums;
        int count;
        std::vector<std::string> want;
    };
    // Keys are zero-based page indexes, and a range runs until the next key, with numbering from 1
    // unless St says otherwise. With key 2 and St 5, pages 0 and 1 precede every range and get
    // empty labels, then page 2 is A-5 and page 3 is A-6. An unknown style leaves just the prefix.
    // Decimal values stay signed 64-bit and wrap past the maximum, while roman ones are cut to 32
    // bits, so -1 becomes 4294967295, above the roman bound.
    const Case cases[] = {
        {"0 << /S /r >> 4 << /S /D >>", 6, {"i", "ii", "iii", "iv", "1", "2"}},
        {"4 << /S /D >> 0 << /S /r >>", 6, {"i", "ii", "iii", "iv", "1", "2"}},  // keys out of order
        {"2 << /S /D /St 5 /P (A-) >>", 4, {"", "", "A-5", "A-6"}},
        {"0 << /S /A /St 27 >>", 3, {"AA", "AB", "AC"}},
        {"0 << /S /a /St 0 >>", 3, {"", "a", "b"}},
        {"0 << /S /R /St 3998 >>", 3, {"MMMCMXCVIII", "MMMCMXCIX", "MMMM"}},
        {"0 << /P (Cover) >>", 2, {"Cover", "Cover"}},
        {"0 << /S /Roman /P (x) >>", 2, {"x", "x"}},
        {"0 << /S (D) /P 7 /St 2.0 >>", 2, {"", ""}},  // S no name, P no string, St no integer
        {"0 << /S /D /St -3 >>", 4, {"-3", "-2", "-1", "0"}},
        {"0 << /S /D /St 9223372036854775807 >>", 2, {"9223372036854775807", "-9223372036854775808"}},
        {"0 << /S /r /St -1 >>", 1, {"4294967295"}},  // narrowed: bounded, written in decimal
        {"0 (not a dict) 1 << /S /D >>", 3, {"", "1", "2"}},
        {"0 << /S /D >> 2", 3, {"1", "2", "3"}},  // a lone last key is ignored
        {"0 << /S /D /P <FEFF00C5002D> >>", 1, {"\xC3\x85-1"}},  // UTF-16BE
        {"0 << /S /D /P <8078> >>", 1, {"\xE2\x80\xA2x1"}},     // PDFDocEncoding bullet
        {"0 << /P <C3A9> >>", 1, {"\xC3\x83\xC2\xA9"}},          // bytes are PDFDocEncoding, not UTF-8
        {"0 << /S /D >> 0 << /S /r >>", 3, {"i", "ii", "iii"}},  // of equal keys the later range serves
        {"0 << /S /D >>", 0, {}},
    };
    for (const Case& c : cases) {
        // The number of labels follows the stated Count, not the single page in the tree, so a row
        // can ask for six labels or none without building pages.
        auto doc = doc_with("/PageLabels << /Nums [" + c.nums + "] >>", "/Count " + std::to_string(c.count));
        ASSERT_TRUE(doc);
        auto labels = doc->get_page_labels();
        ASSERT_TRUE(labels) << c.nums << ": " << labels.error().message();
        EXPECT_EQ(all_labels(std::move(*labels)), c.want) << c.nums;
    }
}

TEST(PageLabels, TreesWithKids) {
    // Node 11 gives key 0 through the indirect dictionary 13, node 12 gives key 2 and then,
    // through its own Kids, node 14 gives key 1. The keys therefore arrive as 0, 2, 1 and must be
    // put in order before pages are matched. Node 12 also shows that Nums and Kids in one node are
    // both read.
    std::map<uint32_t, std::string> objs = {
        {10, "<< /Kids [11 0 R 12 0 R] >>"},
        {11, "<< /Limits [0 1] /Nums [0 13 0 R] >>"},
        {12, "<< /Nums [2 << /S /a >>] /Kids [10 0 R 12 0 R 14 0 R] >>"},  // leads back into the tree
        {13, "<< /S /R >>"},
        {14, "<< /Nums [1 << /S /D /St 7 >>] >>"},
    };
    auto doc = doc_with("/PageLabels 10 0 R", "/Count 4", objs);
    ASSERT_TRUE(doc);
    auto labels = doc->get_page_labels();
    ASSERT_TRUE(labels) << labels.error().message();
    // Reaching nodes 10 and 12 again must not add their ranges a second time.
    EXPECT_EQ(labels->ranges().size(), 3u);
    EXPECT_EQ(all_labels(std::move(*labels)), (std::vector<std::string>{"I", "7", "a", "b"}));
}

TEST(PageLabels, DeepChainsAreBounded) {
    // The two depths lie on either side of the nesting bound, so it can move between them without
    // changing this test.
    for (uint32_t depth : {100u, 400u}) {
        std::map<uint32_t, std::string> objs;
        // Node 10 + i points to node 11 + i, so the last link reaches object 10 + depth, which
        // holds the only pair.
        for (uint32_t i = 0; i < depth; ++i) objs[10 + i] = "<< /Kids [" + std::to_string(11 + i) + " 0 R] >>";
        objs[10 + depth] = "<< /Nums [0 << /S /D >>] >>";
        auto doc = doc_with("/PageLabels 10 0 R", "/Count 2", objs);
        ASSERT_TRUE(doc);
        auto labels = doc->get_page_labels();
        if (depth == 100) {
            ASSERT_TRUE(labels);
            EXPECT_EQ(all_labels(std::move(*labels)), (std::vector<std::string>{"1", "2"}));
        } else {
            // Nodes deeper than the bound are not read: no pair is left.
            ASSERT_FALSE(labels);
            // Cutting off the depth is no error of its own: the result is the same as for a tree
            // with no pairs.
            EXPECT_EQ(labels.error().kind(), ErrorKind::NoPageLabels);
        }
    }
}

TEST(PageLabels, Errors) {
    struct Case {
        std::string catalog;
        ErrorKind kind;
        const char* expected;  // for TypeError
    };
    // One bad key rejects the whole tree even when a good pair precedes it, whereas a value that
    // is not a dictionary is tolerated in the Styles cases. A real such as 0.0 does not pass for
    // an integer key. A dangling reference is reported as a missing object, not as missing labels.
    const Case cases[] = {
        {"", ErrorKind::NoPageLabels, ""},
        {"/PageLabels << >>", ErrorKind::NoPageLabels, ""},
        {"/PageLabels << /Nums [] >>", ErrorKind::NoPageLabels, ""},
        {"/PageLabels [0 << /S /D >>]", ErrorKind::TypeError, "dict"},
        {"/PageLabels << /Nums [0 << /S /D >> (x) << /S /r >>] >>", ErrorKind::TypeError, "int"},
        {"/PageLabels << /Nums [0.0 << /S /D >>] >>", ErrorKind::TypeError, "int"},
        {"/PageLabels << /Nums << >> >>", ErrorKind::TypeError, "array"},
        {"/PageLabels << /Kids 5 >>", ErrorKind::TypeError, "array"},
        {"/PageLabels << /Kids [5] >>", ErrorKind::TypeError, "dict"},
        {"/PageLabels << /Nums [0 << /S /D >>] /Kids [<< /Nums 3 >>] >>", ErrorKind::TypeError, "array"},
        {"/PageLabels 99 0 R", ErrorKind::ObjectNotFound, ""},
        {"/PageLabels << /Nums [0 99 0 R] >>", ErrorKind::ObjectNotFound, ""},
    };
    for (const Case& c : cases) {
        auto doc = doc_with(c.catalog, "/Count 2");
        ASSERT_TRUE(doc);
        auto labels = doc->get_page_labels();
        ASSERT_FALSE(labels) << c.catalog;
        EXPECT_EQ(labels.error().kind(), c.kind) << c.catalog << ": " << labels.error().message();
        if (c.kind == ErrorKind::TypeError) {
            EXPECT_STREQ(labels.error().expected(), c.expected) << c.catalog;
        }
    }
    // The table above compares kinds, so the wording is checked here.
    auto no_labels = doc_with("", "/Count 2")->get_page_labels();
    EXPECT_EQ(no_labels.error().message(), "document has no page labels");
}

TEST(PageCount, StatedCount) {
    struct Case {
        std::string pages;  // the catalog's Pages entry, object 2 when empty
        std::string pages_extra;
        uint64_t want;
    };
    // An unusable Count reads as 0 and an excessive one is clamped to the maximum. Object 21 leads
    // to 23 and so to 7, while 22 is an array and gives 0. Object 20 holds 5, so following that
    // reference would show up as 5 instead of 0.
    const Case cases[] = {
        {"", "/Count 12", 12},  // the tree holds one page
        {"", "", 0},
        {"", "/Count 12.0", 0},
        {"", "/Count -5", 0},
        {"", "/Count 1000000000000000", kMaxStatedPageCount},
        {"", "/Count 20 0 R", 0},  // a reference is not followed
        {"/Pages << /Count 3 >>", "", 3},
        {"/Pages 21 0 R", "", 7},  // a chain of references is
        {"/Pages 22 0 R", "", 0},
    };
    for (const Case& c : cases) {
        std::map<uint32_t, std::string> objs = {{20, "5"}, {21, "23 0 R"}, {22, "[1 2]"}, {23, "<< /Count 7 >>"}};
        objs[1] = "<< /Type /Catalog " + (c.pages.empty() ? std::string("/Pages 2 0 R") : c.pages) + " >>";
        objs[2] = "<< /Type /Pages /Kids [3 0 R] " + c.pages_extra + " >>";
        objs[3] = "<< /Type /Page >>";
        auto doc = must_open_bytes(build_pdf(objs), c.pages + c.pages_extra);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->get_page_count(), c.want) << c.pages << c.pages_extra;
        // Both accessors have to agree, including on clamped and defaulted values.
        EXPECT_EQ(doc->page_count(), c.want);
    }
    // Without a stated count no label is produced at all.
    auto doc = doc_with("/PageLabels << /Nums [0 << /S /D >>] >>", "");
    // The labels themselves load here, since a range exists; it is the count of 0 that ends the
    // walk at once.
    EXPECT_TRUE(all_labels(*doc->get_page_labels()).empty());
    // A huge count bounds the labels.
    auto huge = doc_with("/PageLabels << /Nums [0 << /S /D >>] >>", "/Count 99999999999");
    // Just the bound is read, because walking the labels would build one string for each stated
    // page.
    EXPECT_EQ(huge->get_page_labels()->page_count(), kMaxStatedPageCount);
}

TEST(PageLabels, AttachedToPages) {
    auto doc = must_open_bytes(kestune::testing::read_fixture("pages", "labels.pdf"), "labels.pdf");
    ASSERT_TRUE(doc);
    const std::vector<std::string> want = {"i",   "ii",  "IV",           "V",           "z",  "aa",
                                           "AAA", "AAB", "\xC3\x85--1", "\xC3\x85-0", "\xE2\x80\xA2x", "R"};
    // The lengths must match before the loop, which indexes the pages by position in `want`.
    ASSERT_EQ(doc->page_index().len(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(doc->page_index().pages[i].label, want[i]) << i;
        auto page = doc->get_page_cached(i);
        ASSERT_TRUE(page);
        // The label has to be the same on the index entry and on the page built from it, and the
        // walk after the loop checks the label sequence against the same list.
        EXPECT_EQ((*page)->label, want[i]) << i;
    }
    EXPECT_EQ(all_labels(*doc->get_page_labels()), want);
}
