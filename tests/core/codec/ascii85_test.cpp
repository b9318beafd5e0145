/*
 * Decodes ASCII85 and ASCIIHex text and compares the bytes with hand-written tables and with data
 * encoded by small local encoders. The round trips also mix in bytes the decoders must skip, to
 * show that their position doesn't change the output. Both decoders accept malformed text instead
 * of failing; the one error tested here is output that exceeds the given limit.
 */
#include "core/codec/ascii85.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

using namespace kestune;
using codec::Bytes;

namespace {

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reference encoder: plain ASCII85 without 'z', partial last group as n + 1 characters.
std::string a85_encode(const Bytes& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); i += 4) {
        size_t n = std::min<size_t>(4, in.size() - i);
        uint32_t v = 0;
        // Bytes missing from a short last group count as 0, so v holds four bytes, first byte
        // highest.
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? in[i + k] : 0);
        char g[5];
        // Division yields the lowest base-85 digit first, hence the filling from the back.
        for (int k = 4; k >= 0; --k) {
            g[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        // Cutting a short group drops its low digits. One byte 0x69 gives "B`", which would read
        // back as 0x68 with zeros in the missing places, so the decoder has to fill them with high
        // digits.
        out.append(g, n + 1);
    }
    return out;
}

std::string hex_encode(const Bytes& in, bool upper) {
    const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (uint8_t b : in) {
        out += d[b >> 4];
        out += d[b & 15];
    }
    return out;
}

// Inserts bytes that the decoders must skip at random places.
std::string sprinkle(const std::string& s, std::string_view junk, std::mt19937& rng) {
    std::string out;
    for (char c : s) {
        // About one character in seven gets a junk byte in front of it. The junk set must not be
        // empty, because its size is the divisor.
        if (rng() % 7 == 0) out += junk[rng() % junk.size()];
        out += c;
    }
    return out;
}

// Callers seed the generator with a constant, so a failing input comes back on the next run.
Bytes random_bytes(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

}  // namespace

TEST(Ascii85Decode, Cases) {
    // A 'z' stands for five '!' even inside a group: "az!!!" becomes "a!!!!", or 64 * 85^4 =
    // 0xC7212C40, and then four '!' that give three zero bytes. For "uuuuu", 85^5 - 1 = 4437053124
    // less 2^32 is 142085828, or 0x08780EC4.
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"", {}},
        {"<~", {}},
        {"~>", {}},
        {"z", {0, 0, 0, 0}},
        {"<~z~>", {0, 0, 0, 0}},
        {"!!", {0}},
        {"!!!!!", {0, 0, 0, 0}},
        {"!!!!!!", {0, 0, 0, 0}},                     // one leftover character adds nothing
        {"9jqo^BlbD-BleB1DJ+*+F(f,q", B("Man is distinguished")},
        {"<~9jqo^BlbD-BleB1DJ+*+F(f,q~>", B("Man is distinguished")},
        {"9jq\no^ B\tlbD-\r\nBleB1DJ+*+F(f,q", B("Man is distinguished")},  // white space inside groups
        {"9jqo^~>BlbD-", B("Man ")},                   // everything after the first '~' is ignored
        {"9jqo^~BlbD-", B("Man ")},                    // '~' without '>' ends the text too
        {"9jqo^<~", B("Man ")},                        // "<~" is only special at the start
        {"az!!!", {0xC7, 0x21, 0x2C, 0x40, 0, 0, 0}},  // 'z' inside a group completes it
        {"!z", {0, 0, 0, 0}},                          // six '!': one group and a lone leftover
        {"uuuuu", {0x08, 0x78, 0x0E, 0xC4}},           // 85^5 - 1 wraps modulo 2^32
        {"9jqo^vwxy{|}\x80\xff", B("Man ")},           // bytes outside '!'..'u' are dropped
        {"9jqo^Bl", B("Man i")},                       // 2-character last group gives one byte
    };
    for (const auto& c : cases) {
        auto r = codec::ascii85decode(as_bytes(c.in));
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

TEST(Ascii85Decode, RoundTripsWithStrayBytesAnywhere) {
    // The whole-group fast path and the byte-by-byte path must agree wherever the junk falls.
    std::mt19937 rng(85);
    // Sizes 1, 3, 17 and 1001 leave a short last group; 4 and 64 end on a whole one.
    for (size_t n : {0u, 1u, 3u, 4u, 17u, 64u, 1001u}) {
        Bytes data = random_bytes(n, rng);
        std::string text = a85_encode(data);
        // The junk leaves out 'z' and '~', which have a meaning of their own, and '!' to 'u',
        // which would count as digits.
        for (const std::string& in : {text, sprinkle(text, " \n\r\t\x01vwxy\xff", rng), "<~" + text + "~>"}) {
            auto r = codec::ascii85decode(as_bytes(in));
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, data) << n;
        }
    }
}

TEST(AsciiHexDecode, Cases) {
    // The long rows put a stray byte before a run of 16 digits, or '>' right after it or one digit
    // later. In the last case the lone 0 is completed to the byte 0x00.
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"", {}},
        {">", {}},
        {"41 42>", {0x41, 0x42}},
        {"4", {0x40}},
        {"A", {0xA0}},
        {"414>42", {0x41, 0x40}},  // odd digit before '>' completed; digits after '>' ignored
        {"4g1", {0x41}},
        {"aBcD eF09", {0xAB, 0xCD, 0xEF, 0x09}},
        {"0123456789abcdef0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"0123456789abcdef>0123456789ABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"1234567890abcdef0>123456789ABCDEF", {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF, 0x00}},
        {"x0123456789abcdef0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        auto r = codec::asciihexdecode(as_bytes(c.in));
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

TEST(AsciiHexDecode, RoundTripsWithStrayBytesAnywhere) {
    std::mt19937 rng(16);
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 999u}) {
        Bytes data = random_bytes(n, rng);
        for (bool upper : {false, true}) {
            std::string text = hex_encode(data, upper);
            // The "ff" behind '>' are valid digits, so decoding past the end mark would add a
            // byte.
            for (const std::string& in : {text, sprinkle(text, " \n\tgxz\x80", rng), text + ">ff"}) {
                auto r = codec::asciihexdecode(as_bytes(in));
                ASSERT_TRUE(r);
                EXPECT_EQ(*r, data) << n;
            }
        }
    }
}

TEST(TextDecoders, StopAtTheOutputLimit) {
    std::mt19937 rng(1);
    Bytes data = random_bytes(40, rng);
    const std::string a85 = a85_encode(data), hex = hex_encode(data, false);
    const std::string zs(20, 'z');  // 80 zero bytes from 20 input bytes
    // 40 bytes make ten groups, or 50 characters. Without the last two, nine groups and three
    // characters remain, giving 36 + 2 = 38 bytes. The extra hex digit is completed to a 41st
    // byte.
    struct Case {
        const char* name;
        Result<Bytes> (*fn)(ByteView, size_t);
        std::string in;
        size_t full;
    } cases[] = {
        {"a85", codec::ascii85decode, a85, 40},
        {"a85 z", codec::ascii85decode, zs, 80},
        {"a85 partial", codec::ascii85decode, a85.substr(0, a85.size() - 2), 38},
        {"hex", codec::asciihexdecode, hex, 40},
        {"hex odd", codec::asciihexdecode, hex + "1", 41},
    };
    for (const auto& c : cases) {
        auto exact = c.fn(as_bytes(c.in), c.full);
        ASSERT_TRUE(exact) << c.name;
        EXPECT_EQ(exact->size(), c.full) << c.name;
        // Output of exactly the limit passes and one byte less fails. For "a85 z", limit 1 falls
        // inside the four bytes of a single 'z'.
        for (size_t limit : {size_t{0}, size_t{1}, c.full - 1}) {
            auto r = c.fn(as_bytes(c.in), limit);
            ASSERT_FALSE(r) << c.name << " " << limit;
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
            EXPECT_EQ(r.error().message(), "decode error: output exceeds limit");
        }
    }
}
