// Deterministic random content through the content tokenizer, as one stream and split into
// several: every run must reach the end without crashing, hanging or reading outside the input,
// with positions increasing and inside the content.
#include "core/interp/content.h"
#include "core/parser/lexer.h"
#include "support/rng.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::interp;

namespace {

const char* const kFragments[] = {
    "[", "]", "<<", ">>", "{", "}", "(", ")", "<", ">", "/", "#", "#4", "%", "\\", "\\\r\n", "\\7", " ", "\n",
    "\r", "\t", "0", "1", "12", "-", "+", ".", "-.", "99999999999999999999", "1.5", "BI", "ID", "EI", " ID ",
    " EI ", "~>", "/F /A85", "/Filter [/ASCII85Decode]", "/W 1", "q", "Q", "cm", "d", "d0", "Tj", "TJ", "BT",
    "ET", "true", "fals", "e", "/Name#20X", "\xff", "\x80", "\x0b", "<41 4>", "(a\\)b)",
    " 0.000125 ", " -12.5 ", " .5 ", " +3 ", " 1234567890123456789 ", " 00000000000000000000007 ",
    " 3.14159265358979323846264 ", " -0 ", " -. ", "+.", " null ", " Tf ", " 1.2.3 ",
    "(plain text)", "/F1 ", "[(a) -20 (b)] TJ", "<48656c6c6f>", "<4>", "[[1]]", "] [",
};

using kestune::testing::Rng;

std::string random_content(Rng& r) {
    std::string s;
    switch (r.below(4)) {
        case 0: {
            s.resize(r.below(120));
            for (auto& c : s) c = static_cast<char>(r.below(256));
            break;
        }
        case 1: {
            // Deep and unbalanced nesting.
            size_t n = r.below(700);
            const char* const brackets[] = {"[", "<<", "{", "]", ">>", "}", " 1 ", "BI ", " ID x EI "};
            for (size_t i = 0; i < n; ++i) s += brackets[r.below(i % 3 == 0 ? 9 : 3)];
            break;
        }
        default: {
            size_t n = r.below(60);
            for (size_t i = 0; i < n; ++i) s += kFragments[r.below(std::size(kFragments))];
        }
    }
    return s;
}

std::vector<PdfBytes> split_randomly(Rng& r, const std::string& s) {
    std::vector<PdfBytes> segs;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t len = r.below(8) == 0 ? 0 : 1 + r.below(s.size() - pos);
        segs.push_back(PdfBytes::copy_of(as_bytes(std::string_view(s).substr(pos, len))));
        pos += len;
    }
    if (r.below(2)) segs.push_back(PdfBytes());
    return segs;
}

void check_run(std::vector<PdfBytes> segs, size_t total) {
    PDFContentParser parser(std::move(segs));
    size_t count = 0;
    long last = -1;
    while (auto t = parser.next_with_pos()) {
        ASSERT_LT(t->first, total);
        // Operators and images come in content order (an operand's position is that of its
        // opening bracket, which may lie before an inline image read inside the brackets).
        if (!t->second.operand_if()) {
            ASSERT_GT(static_cast<long>(t->first), last);
            last = static_cast<long>(t->first);
        }
        if (auto* img = t->second.inline_image_if()) {
            ASSERT_LE(img->data.size(), total);
        }
        ASSERT_LE(++count, total + 1);  // at most one token per byte
    }
    ASSERT_FALSE(parser.next_with_pos());
}

// A plain reference for content made of parentheses, backslashes, letters and spaces: strings
// are decoded from the whole buffer at each start, and a string that does not close restarts
// one byte after its '('.
std::vector<std::string> reference_tokens(const std::string& s) {
    std::vector<std::string> out;
    ByteView v = as_bytes(s);
    size_t p = 0;
    while (p < v.size()) {
        if (v[p] == ' ') {
            ++p;
            continue;
        }
        const size_t start = p;
        if (v[p] == '(') {
            std::string text;
            if (auto end = parser::decode_literal_string(v, p, text)) {
                out.push_back(std::to_string(start) + ":Operand(" + parser::PSToken::string(text).debug_text() + ")");
                p = *end;
            } else {
                p = start + 1;
            }
            continue;
        }
        if (v[p] == ')') {
            out.push_back(std::to_string(start) + ":Keyword(Unknown([]))");
            p = start + 1;
            continue;
        }
        size_t q = p;
        auto kw = parser::parse_keyword(v, q);
        out.push_back(std::to_string(start) + ":Keyword(" + kw.keyword_if()->debug_text() + ")");
        p = q;
    }
    return out;
}

}  // namespace

TEST(ContentFuzz, RandomContentRunsToTheEnd) {
    const double t0 = kestune::testing::thread_cpu_seconds();
    Rng r(0x6b657374756e65);
    for (int i = 0; i < 4000; ++i) {
        std::string s = random_content(r);
        check_run({PdfBytes::copy_of(as_bytes(s))}, s.size());
        check_run(split_randomly(r, s), s.size());
        if (HasFatalFailure()) {
            ADD_FAILURE() << "iteration " << i;
            return;
        }
    }
    EXPECT_LT(kestune::testing::thread_cpu_seconds() - t0, 20.0);
}

// The interpreter's form of iteration (operands handed over in bulk, numbers and operators read
// by a fast path) gives exactly the tokens of next_with_pos, also when the content is split into
// streams anywhere.
TEST(ContentFuzz, CommandsMatchTokens) {
    Rng r(0x636d6473);
    const auto tokens = [](std::vector<PdfBytes> segs) {
        std::vector<std::string> out;
        PDFContentParser parser(std::move(segs));
        while (auto t = parser.next_with_pos()) out.push_back(t->second.debug_text());
        return out;
    };
    const auto commands = [](std::vector<PdfBytes> segs) {
        std::vector<std::string> out;
        PDFContentParser parser(std::move(segs));
        std::vector<PSToken> operands;
        const auto take = [&] {
            for (auto& op : operands) out.push_back(ContentToken::operand(std::move(op)).debug_text());
            operands.clear();
        };
        while (auto c = parser.next_command(operands)) {
            take();
            out.push_back(c->debug_text());
        }
        take();
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_content(r);
        std::vector<PdfBytes> segs = split_randomly(r, s);
        std::vector<PdfBytes> segs_copy = segs;
        ASSERT_EQ(commands({PdfBytes::copy_of(as_bytes(s))}), tokens({PdfBytes::copy_of(as_bytes(s))})) << s;
        ASSERT_EQ(commands(std::move(segs)), tokens(std::move(segs_copy))) << s;
    }
}

TEST(ContentFuzz, UnclosedStringsMatchReference) {
    Rng r(42);
    const char alphabet[] = {'(', '(', ')', '\\', 'a', ' '};
    for (int i = 0; i < 3000; ++i) {
        std::string s(r.below(40), ' ');
        for (auto& c : s) c = alphabet[r.below(sizeof alphabet)];
        auto want = reference_tokens(s);
        for (int split = 0; split < 2; ++split) {
            std::vector<PdfBytes> segs = split ? split_randomly(r, s) : std::vector<PdfBytes>{PdfBytes::copy_of(as_bytes(s))};
            // Letters joined across streams are not reassembled, so compare split runs only
            // when no letter run crosses a boundary.
            bool letters_cross = false;
            size_t at = 0;
            for (const auto& seg : segs) {
                at += seg.size();
                if (seg.size() && at < s.size() && s[at - 1] != ' ' && s[at - 1] != '(' && s[at - 1] != ')' &&
                    s[at] != ' ' && s[at] != '(' && s[at] != ')')
                    letters_cross = true;
            }
            if (letters_cross) continue;
            PDFContentParser parser(std::move(segs));
            std::vector<std::string> got;
            while (auto t = parser.next_with_pos()) got.push_back(std::to_string(t->first) + ":" + t->second.debug_text());
            ASSERT_EQ(got, want) << "content: " << s;
        }
    }
}
