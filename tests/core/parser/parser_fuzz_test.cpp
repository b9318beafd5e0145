// Deterministic random inputs through the lexer, the stack parser and the object parser: each
// must run to the end of its input (or to a failure repeated at the same offset, where callers
// give up) without crashing, hanging or reading outside the input.
#include "core/parser/lexer.h"
#include "core/parser/pdf_parser.h"
#include "core/parser/stack_parser.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::parser;

namespace {

// Pieces of syntax that random_fragments strings together and mutated_snippet splices in:
// delimiters, half-finished escapes, unpaired keywords, and integers at the edge of int64_t
// (9223372036854775808 is one past its maximum, the negative one is its minimum).
const char* const kFragments[] = {
    "[", "]", "<<", ">>", "{", "}", "(", ")", "<", ">", "/", "#", "#4", "%", "\\", "\\\r\n", "\\7",
    " ", "\n", "\r", "\t", std::string_view("\0", 1).data(), "0", "1", "12", "-", "+", ".", "-.",
    "9223372036854775808", "-9223372036854775808", "1.5", "0 R", " 0 obj", "endobj", "stream\r\n",
    "endstream", "true", "false", "null", "R", "/Type", "/A#20B", "(a\\)b)", "<41 4>", "\xff", "\x80",
};

// Starting points for mutated_snippet: they are long enough to take the parsers deep into
// dictionaries, streams, CMaps and procedures before an edit breaks them.
const char* const kSnippets[] = {
    "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> >>",
    "12 0 obj << /Length 44 /Filter /FlateDecode >> stream\r\nxyz\r\nendstream endobj",
    "[ (Hello\\051 world) <48656C6C6F> /Name#20X -12.5 +.5 5. 9223372036854775807 ]",
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS def "
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0003> <0020> endbfchar endcmap",
    "{ 1 index exch /Foo get } bind def [1 [2 [3 << /K (v) >>]]] % comment\r\n true false null",
    "trailer << /Size 22 /Root 1 0 R /Info 2 0 R /ID [<81b14aafa313db63dbd6f981e49f94f4> <01>] >>",
};

using kestune::testing::Rng;

std::string random_bytes(Rng& r) {
    std::string s(r.below(80), '\0');
    for (auto& c : s) c = static_cast<char>(r.below(256));
    return s;
}

std::string random_fragments(Rng& r) {
    std::string s;
    size_t n = r.below(40);
    for (size_t i = 0; i < n; ++i) {
        const char* f = kFragments[r.below(std::size(kFragments))];
        // The NUL entry reads as an empty C string, so += would add nothing; it is pushed as one
        // byte instead.
        if (*f == '\0') s.push_back('\0');
        else s += f;
    }
    return s;
}

std::string mutated_snippet(Rng& r) {
    std::string s = kSnippets[r.below(std::size(kSnippets))];
    size_t edits = 1 + r.below(4);
    // An erase or a resize to 0 can leave nothing, and the next edit needs an existing position to
    // work at, so the loop stops on an empty string.
    for (size_t e = 0; e < edits && !s.empty(); ++e) {
        size_t at = r.below(s.size());
        switch (r.below(5)) {
            case 0: s[at] = static_cast<char>(r.below(256)); break;
            case 1: s.insert(at, kFragments[r.below(std::size(kFragments))]); break;
            case 2: s.erase(at, r.below(8)); break;
            case 3: s.resize(at); break;
            // Repeats up to 15 bytes in place: "abcd" at 1 with length 2 becomes "abcbcd". substr
            // returns a copy, so the insert does not read from the string it is changing.
            default: s.insert(at, s.substr(at, r.below(16))); break;
        }
    }
    return s;
}

// Runs `step` until the end of input, or until it fails twice in a row at the same offset.
// `step` returns 1 for a value, 0 for the end, -1 for a failure.
template <class Step, class Tell>
void exhaust(const std::string& input, Step step, Tell tell) {
    // The bound on calls turns a parser that stands still into a test failure instead of a hang.
    // The + 2 leaves room on tiny inputs: an empty one still gets 8 calls.
    const size_t limit = 4 * (input.size() + 2);
    // No offset can equal this start value, since tell() is checked against the input's size
    // first, so the first failure is always retried.
    size_t last_error = SIZE_MAX;
    for (size_t calls = 0;; ++calls) {
        ASSERT_LT(calls, limit) << "no progress on input of " << input.size() << " bytes";
        int r = step();
        // ASSERT leaves only this function: run_all goes on to its next parser, and the tests look
        // at HasFatalFailure afterwards.
        ASSERT_LE(tell(), input.size());
        if (r == 0) return;
        if (r < 0) {
            if (tell() == last_error) return;
            last_error = tell();
        }
    }
}

void run_all(const std::string& input) {
    ByteView bytes = as_bytes(input);
    {
        auto lexer = PSBaseParser::borrowed(bytes);
        size_t last_offset = 0;
        bool first = true;
        exhaust(
            input,
            [&] {
                auto t = lexer.next_token();
                if (!t) return -1;
                if (!*t) return 0;
                size_t off = (*t)->first;
                // Token offsets must strictly rise. The first token is exempt because it may start
                // at 0, the value last_offset begins with. These are EXPECTs because ASSERT's bare
                // return would not compile in a lambda that returns int.
                EXPECT_TRUE(first || off > last_offset);
                EXPECT_LT(off, input.size());
                first = false;
                last_offset = off;
                return 1;
            },
            [&] { return lexer.tell(); });
    }
    {
        auto sp = PSStackParser::from_bytes(bytes);
        exhaust(
            input,
            [&] {
                auto t = sp.next_object();
                // The outer test is for failure, the inner one for a value; a success without a
                // value is the end.
                return !t ? -1 : *t ? 1 : 0;
            },
            [&] { return sp.tell(); });
    }
    {
        PDFParser pp{bytes};
        exhaust(
            input,
            [&] {
                auto o = pp.parse_object();
                if (o) return 1;
                // parse_object has no separate result for the end, so an UnexpectedEof counts as
                // one only when nothing remains; with bytes left over it is a failure, to be
                // retried.
                return o.error().kind() == ErrorKind::UnexpectedEof && pp.remaining().empty() ? 0 : -1;
            },
            [&] { return pp.tell(); });
    }
}

}  // namespace

TEST(ParserFuzz, RandomInputs) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        Rng r(seed);
        // One generator runs through all the inputs of a seed, so the input a trace names is
        // reproduced by generating those before it too.
        for (int i = 0; i < 1000; ++i) {
            std::string input;
            switch (i % 3) {
                case 0: input = random_bytes(r); break;
                case 1: input = random_fragments(r); break;
                default: input = mutated_snippet(r); break;
            }
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " input " << i);
            run_all(input);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(ParserFuzz, DeepNesting) {
    // Far more levels than kMaxNesting, so a parser that recursed without a bound would risk
    // exhausting the stack. The parentheses put the same load on nested string literals.
    const size_t n = 100000;
    std::string inputs[] = {
        std::string(n, '['),
        std::string(n, '{'),
        std::string(n, '('),
        std::string(n, '[') + std::string(n, ']'),
        std::string(n, '{') + std::string(n, '}'),
        std::string(),
        std::string(),
    };
    // Both dictionary inputs come to n bytes as well: 50000 times "<<", and 20000 times the five
    // bytes of "<</A ", where each dictionary is the value of a key in the one around it.
    for (size_t i = 0; i < n / 2; ++i) inputs[5] += "<<";
    for (size_t i = 0; i < n / 5; ++i) inputs[6] += "<</A ";
    for (const auto& input : inputs) {
        run_all(input);
        if (::testing::Test::HasFatalFailure()) return;
    }
}
