// Page-box repair: inverted MediaBox and CropBox arrays reordered in place, everything else left
// byte for byte; the repaired file opens with its cross-reference table intact.
#include "core/document/page_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/document/document.h"
#include "support/fixtures.h"

using namespace kestune;
using namespace kestune::document;

namespace {

std::string repaired(const std::string& in) {
    auto r = repair::repair_bytes(as_bytes(in));
    EXPECT_TRUE(r);
    return r ? std::string(r->begin(), r->end()) : std::string();
}

}  // namespace

TEST(PageRepair, Boxes) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        {"/MediaBox [612 792 0 0]", "/MediaBox [0 0 612 792]"},
        {"/MediaBox [ 612.5  0 0 792 ]", "/MediaBox [ 0  0 612.5 792 ]"},
        {"/CropBox[10 20 5 30]", "/CropBox[5 20 10 30]"},
        {"/CropBox\r\n[\t1e2 -5 +50 -10.5\n]", "/CropBox\r\n[\t+50 -10.5 1e2 -5\n]"},
        {"/MediaBox\f[5. 0 .5 0]", "/MediaBox\f[.5 0 5. 0]"},
        {"/MediaBox [INF 0 -Infinity 0]", "/MediaBox [-Infinity 0 INF 0]"},
        {"/MediaBox [nan 5 0 0]", "/MediaBox [nan 0 0 5]"},   // comparisons with NaN are false
        {"/MediaBox [1E400 0 -1e400 0]", "/MediaBox [-1e400 0 1E400 0]"},
        {"<</MediaBox [9 0 0 0]/CropBox [9 9 0 0]>>", "<</MediaBox [0 0 9 0]/CropBox [0 0 9 9]>>"},
        // Left as they are.
        {"/MediaBox [0 0 612 792]", "/MediaBox [0 0 612 792]"},
        {"/MediaBox 7 0 R", "/MediaBox 7 0 R"},
        {"/MediaBox [0 0 612]", "/MediaBox [0 0 612]"},
        {"/MediaBox [9 0 0 0 0]", "/MediaBox [9 0 0 0 0]"},
        {"/MediaBox [5 0 R 0]", "/MediaBox [5 0 R 0]"},
        {"/MediaBox [/W 9 0 0]", "/MediaBox [/W 9 0 0]"},
        {"/MediaBox [0x9 0 0 0]", "/MediaBox [0x9 0 0 0]"},
        {"/MediaBox [9 1..2 0 0]", "/MediaBox [9 1..2 0 0]"},
        {"/MediaBox [9e 0 0 0]", "/MediaBox [9e 0 0 0]"},
        {"/MediaBox [infinit 0 0 0]", "/MediaBox [infinit 0 0 0]"},
        {"/MediaBox [9 0 \xC3\xA9 0]", "/MediaBox [9 0 \xC3\xA9 0]"},
        {"/MediaBox\v[9 0 0 0]", "/MediaBox\v[9 0 0 0]"},                   // VT is no white space here
        {std::string("/MediaBox\0[9 0 0 0]", 19), std::string("/MediaBox\0[9 0 0 0]", 19)},
        {"/MediaBox [9\v0 0 0 0]", "/MediaBox [9\v0 0 0 0]"},                // "9\v0" is one token
        {"/MediaBoxes [9 0 0 0]", "/MediaBoxes [9 0 0 0]"},
        {"/TrimBox [9 0 0 0]", "/TrimBox [9 0 0 0]"},
        {"", ""},
        {"/MediaBox", "/MediaBox"},
        {"/MediaBox   ", "/MediaBox   "},
        // The key is found anywhere, also where it only starts a longer name.
        {"(/MediaBox [9 0 0 0])", "(/MediaBox [0 0 9 0])"},
        {"/CropBox2 [9 0 0 0] /CropBox[9 0 0 0]", "/CropBox2 [9 0 0 0] /CropBox[0 0 9 0]"},
        // A missing ']' ends the repair of that key; the other key is still repaired.
        {"/CropBox [9 0 0 0] /MediaBox [9 0 0 0] /MediaBox [5 0 0 0",
         "/CropBox [0 0 9 0] /MediaBox [0 0 9 0] /MediaBox [5 0 0 0"},
        // The array ends at the first ']'.
        {"/MediaBox [9 0 /CropBox [9 0 0 0]", "/MediaBox [9 0 /CropBox [0 0 9 0]"},
    };
    for (const Case& c : cases) EXPECT_EQ(repaired(c.in), c.want) << c.in;
}

TEST(PageRepair, Tokens) {
    auto t = repair::parse_tokens(as_bytes(" 1\t\t22  3\n"));
    ASSERT_EQ(t.tokens.size(), 3u);
    EXPECT_EQ(as_chars(t.tokens[1]), "22");
    EXPECT_EQ(as_chars(t.space_before[0]), " ");
    EXPECT_EQ(as_chars(t.space_before[1]), "\t\t");
    EXPECT_EQ(as_chars(t.space_before[2]), "  ");
    EXPECT_EQ(as_chars(t.trailing), "\n");
    EXPECT_TRUE(repair::parse_tokens(as_bytes("")).tokens.empty());
    auto same = repair::reorder_box_content(as_bytes("0 0 1 1"));
    ASSERT_TRUE(same);  // boxes in order give themselves back
    EXPECT_EQ(std::string(same->begin(), same->end()), "0 0 1 1");
    EXPECT_FALSE(repair::reorder_box_content(as_bytes("0 0 1")));
    auto r = repair::reorder_box_content(as_bytes("1 1 0 0"));
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), "0 0 1 1");
}

TEST(PageRepair, KeepsLengthAndBytes) {
    // Random texts over the bytes that matter: the output has the input's length and bytes.
    const std::string alphabet = "/MediaBox/CropBox[]  \t\r\n0123456789.-+eE nafiR";
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        const size_t n = rng() % 80;
        for (size_t i = 0; i < n; ++i) {
            if (rng() % 8 == 0) {
                in += (rng() % 2) ? "/MediaBox [" : "/CropBox[";
            } else {
                in += alphabet[rng() % alphabet.size()];
            }
        }
        std::string out = repaired(in);
        ASSERT_EQ(out.size(), in.size()) << in;
        std::string a = in, b = out;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << in;
    }
}

TEST(PageRepair, RepairedFileOpens) {
    const std::vector<uint8_t> in = kestune::testing::read_fixture("pages", "boxes_to_repair.pdf");
    ASSERT_FALSE(in.empty());
    auto out = repair::repair_bytes(ByteView(in));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), in.size());
    auto doc = kestune::testing::must_open_bytes(*out, "repaired");
    ASSERT_TRUE(doc);
    ASSERT_FALSE(doc->xrefs().empty());
    EXPECT_FALSE(doc->xrefs()[0].is_fallback);
    ASSERT_EQ(doc->page_index().len(), 3u);
    struct Want {
        PageBox media, crop;
    };
    const Want want[] = {
        {{0, 0, 612, 792}, {5, 20, 10, 30}},
        {{0, 0, 612.5, 792}, {50, -10.5, 100, -5}},
        {{300, 300, 0, 0}, {0, 0, 612, 792}},  // a box in an object of its own is not after a key
    };
    for (size_t i = 0; i < 3; ++i) {
        auto page = doc->get_page_cached(i);
        ASSERT_TRUE(page);
        EXPECT_EQ((*page)->mediabox, want[i].media) << i;
        EXPECT_EQ((*page)->cropbox, want[i].crop) << i;
    }
}
