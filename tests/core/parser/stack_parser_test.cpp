/*
 * Checks how PSStackParser assembles tokens into values, and that it bounds nesting and stays at
 * the end once there. The table test goes through objects(), which drains a parser and renders
 * offsets, values and the final state as one string, so a single comparison covers all of them.
 * The other tests call next_object directly, whose result is an error, an empty optional at the
 * end, or an offset paired with a token.
 */
#include "core/parser/stack_parser.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestune;
using namespace kestune::parser;

namespace {

// Every value of `input` as "offset:token", then "end" or the error and the lexer's position.
std::string objects(std::string_view input) {
    auto p = PSStackParser::from_bytes(as_bytes(input));
    std::string out;
    // A parser that never reports its end yields "(no end)" after 1000 values, which fails the
    // comparison rather than hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        auto r = p.next_object();
        if (!out.empty()) out += " | ";
        if (!r) return out + "error: " + r.error().message() + " @" + std::to_string(p.tell());
        if (!*r) return out + "end";
        out += std::to_string((*r)->first) + ":" + (*r)->second.debug_text();
    }
    return out + "(no end)";
}

}  // namespace

TEST(PSStackParser, AssemblesValues) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Malformed input is mostly tolerated: a key without a value (/D), a non-name in key position
    // and a closer of the wrong kind are dropped, a repeated key keeps its last value, and an
    // array left open vanishes without an error. An unterminated string does fail.
    const Case cases[] = {
        {"1 /A (s)", "0:Int(1) | 2:Literal(A) | 5:String([115]) | end"},
        {"[1 [2] 3]", "0:Array[Int(1), Array[Int(2)], Int(3)] | end"},
        {"<< /A 1 /B /C /D >>", "0:Dict{A: Int(1), B: Literal(C)} | end"},
        {"<< 1 /A 2 >>", "0:Dict{A: Int(2)} | end"},
        {"<< /A 1 /A 2 >>", "0:Dict{A: Int(2)} | end"},
        {"{ 1 add }", "0:Array[Int(1)] | end"},
        {"[ 1 >> 2 ]", "0:Array[Int(1), Int(2)] | end"},
        {"] 5", "2:Int(5) | end"},
        {"[ 1 2", "end"},
        {"1 def 2", "0:Int(1) | 6:Int(2) | end"},
        {"x [1] y", "2:Array[Int(1)] | end"},
        {"<< /A [1 << /B { 2 } >>] >>", "0:Dict{A: Array[Int(1), Dict{B: Array[Int(2)]}]} | end"},
        {"[ 1 } 2 ] }", "0:Array[Int(1), Int(2)] | end"},
        {"{ [ } ] }", "0:Array[Array[]] | end"},  // the inner } does not close the array; the ] does
        {"1 (abc", "0:Int(1) | error: unexpected end of input @6"},
        {"true <41>", "0:Bool(true) | 5:String([65]) | end"},
        {"", "end"},
    };
    for (const auto& c : cases) EXPECT_EQ(objects(c.input), c.expected) << "input: " << c.input;
}

TEST(PSStackParser, NestingIsBounded) {
    std::string ok = std::string(kMaxNesting, '[') + "1" + std::string(kMaxNesting, ']');
    auto p = PSStackParser::from_bytes(as_bytes(ok));
    auto r = p.next_object();
    ASSERT_TRUE(r && *r);
    const PSToken* t = &(*r)->second;
    // t starts at the outermost array, which is depth 1, so kMaxNesting - 1 steps reach the
    // innermost one, which holds the 1.
    for (size_t depth = 1; depth < kMaxNesting; ++depth) t = &t->array_if()->at(0);
    const int64_t* inner = t->array_if()->at(0).int_if();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(*inner, 1);

    for (char open : {'[', '{'}) {
        std::string deep(kMaxNesting + 1, open);
        auto q = PSStackParser::from_bytes(as_bytes(deep));
        auto e = q.next_object();
        ASSERT_FALSE(e);
        // The limit is 256: that many openers are accepted and the next one fails, with the
        // position just past it.
        EXPECT_EQ(e.error().message(), "invalid token at position 257: nesting too deep");
    }
    std::string dicts;
    for (size_t i = 0; i <= kMaxNesting; ++i) dicts += "<<";
    auto q = PSStackParser::from_bytes(as_bytes(dicts));
    auto e = q.next_object();
    ASSERT_FALSE(e);
    // Each "<<" is two bytes, so the position past the opener that fails is 2 * 257 = 514.
    EXPECT_EQ(e.error().pos(), 2 * (kMaxNesting + 1));
}

TEST(PSStackParser, EndIsFinal) {
    auto p = PSStackParser::from_bytes(as_bytes("7"));
    auto first = p.next_object();
    ASSERT_TRUE(first && *first && (*first)->second.int_if());
    EXPECT_EQ(*(*first)->second.int_if(), 7);
    for (int i = 0; i < 3; ++i) {
        auto r = p.next_object();
        // The end is a success without a value, however often it is asked for, and not an error.
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->has_value());
    }
}
