/*
 * Checks the run-length decoder on single runs, damaged input and output limits. A length byte
 * below 128 copies that many bytes plus one, one above 128 repeats the next byte 257 minus that
 * many times, and 128 ends the data. Input that breaks off still decodes to what came before,
 * while passing the output limit is an error unless the caller asks to stop there.
 */
#include "core/codec/runlength.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestune;
using codec::Bytes;

TEST(RunLengthDecode, Cases) {
    const Bytes x128(128, 'x');
    // 127 is the longest literal: 127 + 1 = 128 bytes follow it.
    Bytes long_literal = {127};
    for (int i = 0; i < 128; ++i) long_literal.push_back(static_cast<uint8_t>(i));
    Bytes long_literal_out(long_literal.begin() + 1, long_literal.end());

    // A literal longer than the rest loses only its length byte, and decoding resumes at the next
    // one: in 05 00 'A' the 5 asks for 6 bytes, 2 remain, so 00 is read as a length and copies
    // 'A'.
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"empty", {}, {}},
        {"end marker alone", {128}, {}},
        {"literal", {0x02, 'a', 'b', 'c'}, {'a', 'b', 'c'}},
        {"repeat 3", {0xFE, 'x'}, {'x', 'x', 'x'}},
        {"repeat 128", {0x81, 'x'}, x128},
        {"repeat 2 (255)", {0xFF, 'y'}, {'y', 'y'}},
        {"repeat without its byte", {0x00, 'a', 0xFE}, {'a'}},
        {"too-long literal skips its length byte only", {0x05, 0x00, 'A'}, {'A'}},
        {"too-long literal, next length byte too long as well", {0x05, 0x03, 0x00, 'B'}, {'B'}},
        {"too-long literal at the very end", {0x00, 'a', 0x02, 'b'}, {'a'}},
        {"bytes after the end marker ignored", {0x00, 'a', 128, 0x00, 'b'}, {'a'}},
        {"literal of 128 bytes", long_literal, long_literal_out},
        {"mixed", {0x01, 'h', 'i', 0xFD, '!', 0x00, '.'}, {'h', 'i', '!', '!', '!', '!', '.'}},
    };
    for (const auto& c : cases) {
        auto r = codec::rldecode(c.in);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(*r, c.out) << c.name;
    }
}

TEST(RunLengthDecode, StopsAtTheOutputLimit) {
    struct Case {
        const char* name;
        Bytes in;
        size_t full;
    } cases[] = {
        {"repeat", {0x81, 'x', 0x81, 'y'}, 256},
        {"literal", {0x03, 1, 2, 3, 4, 0x03, 5, 6, 7, 8}, 8},
    };
    for (const auto& c : cases) {
        auto exact = codec::rldecode(c.in, c.full);
        ASSERT_TRUE(exact) << c.name;
        EXPECT_EQ(exact->size(), c.full);
        // The last limit falls inside the second run: 255 of 256 repeated bytes, or 7 of 8 literal
        // ones.
        for (size_t limit : {size_t{0}, size_t{1}, c.full - 1}) {
            auto r = codec::rldecode(c.in, limit);
            ASSERT_FALSE(r) << c.name << " " << limit;
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
            EXPECT_EQ(r.error().text(), "output exceeds limit");
            // Stopping there instead: the output's first `limit` bytes.
            auto cut = codec::rldecode(c.in, limit, codec::AtLimit::Stop);
            ASSERT_TRUE(cut) << c.name << " " << limit;
            // A run that crosses the limit is cut, not dropped whole.
            EXPECT_EQ(*cut, Bytes(exact->begin(), exact->begin() + static_cast<std::ptrdiff_t>(limit)));
        }
        auto whole = codec::rldecode(c.in, c.full, codec::AtLimit::Stop);
        ASSERT_TRUE(whole) << c.name;
        EXPECT_EQ(*whole, *exact) << c.name;
    }
}

TEST(RunLengthDecode, ManyRepeatRunsStayWithinTheDefaultLimit) {
    // 2 input bytes give 128 output bytes: a small input may ask for a large output.
    Bytes in;
    for (int i = 0; i < 4096; ++i) {
        in.push_back(0x81);
        in.push_back(static_cast<uint8_t>(i));
    }
    auto r = codec::rldecode(in);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 4096u * 128u);
    // Index 647 is the eighth byte of run 5, since runs 0 to 4 fill the first 640 bytes.
    EXPECT_EQ((*r)[128 * 5 + 7], 5);
}
