#include "core/parser/pdf_parser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/utils/limits.h"
#include "support/timing.h"

using namespace kestune;
using namespace kestune::parser;

namespace {

std::string describe(const PDFObject& o) {
    struct Visitor {
        std::string operator()(const Null&) { return "Null"; }
        std::string operator()(bool b) { return b ? "true" : "false"; }
        std::string operator()(int64_t i) { return "Int(" + std::to_string(i) + ")"; }
        std::string operator()(double d) {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            return "Real(" + std::string(buf, r.ptr) + ")";
        }
        std::string operator()(const Name& n) { return "/" + n.str(); }
        std::string operator()(const PdfString& s) { return "(" + s.bytes + ")"; }
        std::string operator()(const PDFArray& a) {
            std::string s = "[";
            for (size_t i = 0; i < a.size(); ++i) s += (i ? " " : "") + describe(a[i]);
            return s + "]";
        }
        std::string operator()(const PDFDict& d) {
            std::string s = "<<";
            for (const auto& [k, v] : d) s += " /" + k.str() + " " + describe(v);
            return s + " >>";
        }
        std::string operator()(const Box<PDFStream>&) { return "stream"; }
        std::string operator()(const PDFObjRef& r) {
            return "Ref(" + std::to_string(r.objid) + "," + std::to_string(r.genno) + ")";
        }
    };
    return std::visit(Visitor{}, o.variant());
}

// Up to `calls` results of parse_object, separated by " | ".
std::string parse_calls(PDFParser& p, int calls) {
    std::string out;
    for (int i = 0; i < calls; ++i) {
        if (i) out += " | ";
        auto r = p.parse_object();
        if (!r) {
            out += "error: " + r.error().message();
            break;
        }
        out += describe(*r);
    }
    return out;
}

std::string parse_calls(std::string_view input, int calls) {
    PDFParser p(as_bytes(input));
    return parse_calls(p, calls);
}

}  // namespace

TEST(PDFParser, Objects) {
    struct Case {
        const char* input;
        int calls;
        const char* expected;
    };
    const Case cases[] = {
        {"12 0 R", 2, "Ref(12,0) | error: unexpected end of input"},
        {"[1 2 R 3]", 1, "[Ref(1,2) Int(3)]"},
        {"[1 2 3]", 1, "[Int(1) Int(2) Int(3)]"},
        {"12 0 obj", 3, "Int(12) | Int(0) | error: invalid token at position 8: unexpected keyword: Obj"},
        {"<< /A 1 /B [ ] /A 2 >>", 1, "<< /A Int(2) /B [] >>"},
        {"<< /A >>", 1, "error: invalid token at position 8: unexpected keyword: DictEnd"},
        {"<< 1 2 >>", 1, "error: invalid token at position 4: expected name as dict key"},
        {"<< /A 1 (k) 2 >>", 1, "error: invalid token at position 11: expected name as dict key"},
        {"-1 0 R", 1, "Ref(4294967295,0)"},
        {"4294967297 -1 R", 1, "Ref(1,4294967295)"},
        {"/Type (x) null true false", 5, "/Type | (x) | Null | true | false"},
        {"foo", 1, "/foo"},
        {">>", 1, "error: invalid token at position 2: unexpected keyword: DictEnd"},
        {"{", 1, "error: invalid token at position 1: unexpected keyword: BraceOpen"},
        {"endobj", 1, "error: invalid token at position 6: unexpected keyword: EndObj"},
        {"[ ) ]", 1, "[/)]"},
        {"[1 2", 1, "error: unexpected end of input"},
        {"<< /A 1", 1, "error: unexpected end of input"},
        {"", 1, "error: unexpected end of input"},
        {"5 (abc", 2, "Int(5) | error: unexpected end of input"},
        {"1 2", 3, "Int(1) | Int(2) | error: unexpected end of input"},
        {"1 2 R 3 4 R", 2, "Ref(1,2) | Ref(3,4)"},
        {"1 2 3 R", 2, "Int(1) | Ref(2,3)"},
        {"1 2.0 R", 3, "Int(1) | Real(2) | error: invalid token at position 7: unexpected keyword: R"},
        {"[/A/B 1.5 <4>]", 1, "[/A /B Real(1.5) (@)]"},
        {"/caf\xE9 \xE9t\xE9", 2, "/caf\xC3\xA9 | /\xC3\xA9t\xC3\xA9"},
        {"9223372036854775808 -9223372036854775808", 2, "Real(9223372036854775808) | Int(-9223372036854775808)"},
        {"<</Kids[3 0 R 4 0 R]/Count 2>>", 1, "<< /Kids [Ref(3,0) Ref(4,0)] /Count Int(2) >>"},
        {"[1 -.x]", 1, "error: invalid token at position 3: invalid number"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_calls(c.input, c.calls), c.expected) << "input: " << c.input;
}

// A stream written inside an array or a dictionary reads as its dictionary: the data are skipped
// to the next endstream whatever Length says, and parsing goes on after it. Without endstream
// within the bound the keyword fails as any other keyword would there. A top-level dictionary
// leaves the stream to its caller.
TEST(PDFParser, StreamsInsideObjectsAreSkipped) {
    struct Case {
        std::string input;
        int calls;
        std::string expected;
    };
    const std::string far(utils::limits::kMaxDirectStreamBytes + 1, 'x');
    const Case cases[] = {
        {"[<< /Length 3 >> stream\nabc\nendstream 5]", 1, "[<< /Length Int(3) >> Int(5)]"},
        {"<< /AP << /N << /Subtype /Form /Length 3 >>\nstream\nabc\nendstream\n>> /T (after) >>", 1,
         "<< /AP << /N << /Subtype /Form /Length Int(3) >> >> /T (after) >>"},
        // No Length, CR LF, data that would not parse as objects, endstream against the `>>`.
        {"<< /K << >>stream\r\nq (open >> ] 7 0 R\r\nendstream>> 9", 2, "<< /K << >> >> | Int(9)"},
        {"[<</Length 2>>stream\r\nq (open >> ] 7 0 R\r\nendstream] 9", 2, "[<< /Length Int(2) >>] | Int(9)"},
        {"[<< /Length 999 >>stream\nab\nendstream<< /B 1 >>]", 1, "[<< /Length Int(999) >> << /B Int(1) >>]"},
        {"[<< /Length 0 >>stream\nendstream 1 0 R]", 1, "[<< /Length Int(0) >> Ref(1,0)]"},
        {"[<<>>stream endstream]", 1, "[<< >>]"},
        {"[<<>> % a comment\nstream\nx\nendstream]", 1, "[<< >>]"},
        // The first endstream ends the data; what follows it is read as objects.
        {"[<<>>stream\nxendstream/y]", 1, "[<< >> /y]"},
        {"[<<>>stream\na\nendstream\n/b\nendstream]", 1, "error: invalid token at position 36: unexpected keyword: EndStream"},
        // Streams in streams' dictionaries, one after the other, in nested arrays.
        {"[[<< /F << >>stream\n1\nendstream >>stream\n2\nendstream] << >>stream\n3\nendstream]", 1,
         "[[<< /F << >> >>] << >>]"},
        // What follows a dictionary and is no stream is read as before.
        {"[<< >> 1 0 R 2]", 1, "[<< >> Ref(1,0) Int(2)]"},
        {"[<< >> streamx]", 1, "[<< >> /streamx]"},
        {"[<< >> -.x]", 1, "error: invalid token at position 7: invalid number"},
        {"[<< >> (open", 1, "error: unexpected end of input"},
        {"[<< >>", 1, "error: unexpected end of input"},
        // No endstream: the keyword fails as before.
        {"[<< >> stream\nabc]", 1, "error: invalid token at position 13: unexpected keyword: Stream"},
        {"<< /A << >> stream\nabc >>", 1, "error: invalid token at position 18: expected name as dict key"},
        {"[<<>>stream\n" + far + "endstream]", 1, "error: invalid token at position 11: unexpected keyword: Stream"},
        {"[<<>>stream\n" + far.substr(1) + "endstream]", 1, "[<< >>]"},
        // A top-level dictionary: the stream is the caller's.
        {"<< /Length 3 >> stream\nabc\nendstream", 2,
         "<< /Length Int(3) >> | error: invalid token at position 22: unexpected keyword: Stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_calls(c.input, c.calls), c.expected) << "input: " << c.input.substr(0, 80);
        // The same with the ends found through the StreamEnds of a larger buffer holding the
        // input, with an endstream before it and one after it, outside what the parser reads:
        // scanned, then indexed.
        const std::string buffer = "endstream " + c.input + "endstream";
        const StreamEnds ends(as_bytes(buffer));
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                while (!ends.indexed()) ends.next(0);
            }
            PDFParser p(as_bytes(buffer).subspan(10, c.input.size()));
            p.use_stream_ends(ends, 10);
            EXPECT_EQ(parse_calls(p, c.calls), c.expected) << "pass " << pass << ": " << c.input.substr(0, 80);
        }
    }
}

TEST(StreamEnds, FirstAtOrAfter) {
    // Whole tokens only: the endstream glued to another is none, nor "endstreams".
    const std::string data = "endstream xx endstreamendstream\nendstreams";
    const StreamEnds ends(as_bytes(data));
    struct Case {
        size_t pos;
        std::optional<size_t> next;
    };
    const Case cases[] = {{0, 0}, {1, 22}, {13, 22}, {14, 22}, {22, 22}, {23, std::nullopt},
                          {data.size(), std::nullopt}, {data.size() + 5, std::nullopt}};
    // Scanned until the scans have read the buffer's size (42 bytes: the third question), then
    // looked up: the answers do not change.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            EXPECT_EQ(ends.next(c.pos), c.next) << pass << ": " << c.pos;
            if (pass == 0 && c.pos == 1) {
                EXPECT_FALSE(ends.indexed());
            }
        }
        EXPECT_TRUE(ends.indexed());
    }
    EXPECT_EQ(StreamEnds(ByteView()).next(0), std::nullopt);

    // Threads asking at once, from scans to the index built while they ask, get the same answers.
    std::string big;
    for (int i = 0; i < 10000; ++i) big += "<< >>stream\nendstream\n";
    const StreamEnds shared(as_bytes(big));
    std::vector<std::thread> threads;
    std::atomic<int> wrong = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                for (size_t i = t; i < 10000; i += 8) {
                    if (shared.next(i * 22) != i * 22 + 12) ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(shared.indexed());
}

// Only the keywords after which an object ends: endobj, a header, a cross-reference section or
// the end of the buffer follows them past whitespace and comments.
TEST(StreamEnds, EndingObject) {
    struct Case {
        const char* text;
        std::optional<size_t> endstream;  // from 0
    } cases[] = {
        {"(endstream) Tj\nendstream\nendobj", 15},
        {"endstream x\nendstream 12 0 obj", 12},
        {"endstream\n% comment\n\n  endobj", 0},
        {"endstream xref", 0},
        {"endstream\r\ntrailer", 0},
        {"endstream startxref", 0},
        {"endstream  \r\n", 0},
        {"endstream 12 0 objx endstream", 20},
        {"endstream 12 obj", std::nullopt},
        {"endstream % endstream\nQ", std::nullopt},
        {"endstreamendobj", 0},  // endobj glued to the keyword
    };
    for (const Case& c : cases) {
        const StreamEnds ends(as_bytes(c.text), "endstream", StreamEnds::Which::EndingObject);
        for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(ends.next(0), c.endstream) << pass << ": " << c.text;
        EXPECT_TRUE(ends.indexed()) << c.text;
    }
    const std::string data = "endobj) Tj endobj\n3 0 obj";
    EXPECT_EQ(StreamEnds(as_bytes(data), "endobj", StreamEnds::Which::EndingObject).next(0), 11u);

    // The `stream` that begins data follows `>>` (past whitespace and comment lines) and whitespace
    // follows it: the one of "(a >> stream)" is text.
    const std::string starts = "endstream (a >>  stream) >>stream\n(b >> stream\n) << >> % note\n% more\nstream\r\n";
    const StreamEnds data_starts(as_bytes(starts), "stream", StreamEnds::Which::AfterDictionary);
    EXPECT_EQ(data_starts.next(0), 27u);
    EXPECT_EQ(data_starts.next(28), 40u);
    EXPECT_EQ(data_starts.next(41), 69u);
    EXPECT_EQ(data_starts.next(70), std::nullopt);

    // Keywords inside one long comment line, none of them ending an object: the pass that
    // indexes them reads the line a bounded number of times.
    std::string line = "endstream %";
    for (int i = 0; i < 300'000; ++i) line += " endstream %";
    line += "\nQ endstream\nendobj";
    const StreamEnds hostile(as_bytes(line), "endstream", StreamEnds::Which::EndingObject);
    const double seconds = kestune::testing::cpu_seconds([&] {
        EXPECT_EQ(hostile.next(0), line.size() - 16);
        EXPECT_TRUE(hostile.indexed());
    });
    EXPECT_LT(seconds, 2.0);
}

TEST(PDFParser, RemainingAfterAStreamDictionary) {
    std::string file = "<</Length 5>>stream\r\nhello\r\nendstream";
    PDFParser p{as_bytes(file)};
    auto d = p.parse_object();
    ASSERT_TRUE(d);
    EXPECT_EQ(*d->as_dict().value()->get("Length")->as_int(), 5);
    EXPECT_EQ(p.tell(), 13u);
    EXPECT_EQ(as_chars(p.remaining()).substr(0, 8), "stream\r\n");
    EXPECT_EQ(p.remaining().data(), reinterpret_cast<const uint8_t*>(file.data()) + 13);  // borrowed, no copy
}

TEST(PDFParser, PushedBackTokensAreReadFirst) {
    PDFParser p = PDFParser::from_bytes(as_bytes("0 R"));
    p.push_back(PSToken::integer(7));
    EXPECT_EQ(describe(*p.parse_object()), "Ref(7,0)");

    PDFParser q{as_bytes("")};
    q.push_back(PSToken::keyword(KeywordKind::True));
    q.push_back(PSToken::literal(Name("N")));
    EXPECT_EQ(describe(*q.parse_object()), "/N");
    EXPECT_EQ(describe(*q.parse_object()), "true");
    q.push_back(PSToken::array({PSToken::integer(1)}));
    EXPECT_EQ(q.parse_object().error().message(), "invalid token at position 0: unexpected compound token");
    q.push_back(PSToken::dict(PSDict()));
    EXPECT_EQ(q.parse_object().error().message(), "invalid token at position 0: unexpected compound token");
}

TEST(PDFParser, NestingIsBounded) {
    struct Case {
        std::string open, close;
    };
    const Case cases[] = {{"[", "]"}, {"<</K ", ">>"}};
    for (const auto& c : cases) {
        std::string ok, deep;
        for (size_t i = 0; i < kMaxNesting; ++i) ok += c.open;
        ok += "1";
        for (size_t i = 0; i < kMaxNesting; ++i) ok += c.close;
        PDFParser p{as_bytes(ok)};
        auto r = p.parse_object();
        ASSERT_TRUE(r) << r.error().message();

        for (size_t i = 0; i <= kMaxNesting; ++i) deep += c.open;
        PDFParser q{as_bytes(deep)};
        auto e = q.parse_object();
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().kind(), ErrorKind::TokenError);
        EXPECT_EQ(e.error().text(), "nesting too deep");
        EXPECT_EQ(e.error().pos(), kMaxNesting * c.open.size() + (c.open == "[" ? 1 : 2));
    }
}
