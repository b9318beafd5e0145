/*
 * Checks the LZW decoder against hand-packed codes and against a small encoder written for these
 * tests. BitWriter packs codes into bytes, pack uses it for short explicit streams, and lzw_encode
 * uses it for long generated inputs. Code width is the delicate part: both sides must widen at the
 * same code, and the early change setting moves that point by one. The tests therefore cover
 * damaged streams, both settings, a full table and the output limit.
 */
#include "core/codec/lzw.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kestune;
using codec::Bytes;

namespace {

// Packs codes with the high bit first. Between calls n is below 8 and counts the bits still
// waiting at the low end of acc; older bits above them are never masked, since they are cut off
// when a byte is taken. Writing 256 in 9 bits emits 0x80 and keeps one bit.
struct BitWriter {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    void put(uint32_t code, int width) {
        // The code must fit in width bits, or it would overwrite bits of the code before it.
        acc = acc << width | code;
        n += width;
        while (n >= 8) {
            n -= 8;
            out.push_back(static_cast<uint8_t>(acc >> n));
        }
    }
    Bytes finish() {
        // The last partial byte is filled with zero bits at its low end.
        if (n > 0) out.push_back(static_cast<uint8_t>(acc << (8 - n)));
        n = 0;
        return out;
    }
};

// Packs explicit codes of explicit widths.
Bytes pack(std::initializer_list<std::pair<uint32_t, int>> codes) {
    BitWriter w;
    for (auto [c, width] : codes) w.put(c, width);
    return w.finish();
}

struct Encoded {
    Bytes data;
    size_t agreed_prefix = 0;  // input bytes covered by codes whose width is the same under either early change
};

// Reference LZW encoder. The decoder adds each entry one code later than the encoder, so the width of
// a code follows the decoder's next free code (free - 1, or 258 right after a clear). With
// `clear_when_full` the table is reset at 4096 entries; otherwise it stays full and codes stay 12 bits.
Encoded lzw_encode(const Bytes& in, int early, bool clear_when_full, bool end_code = true) {
    BitWriter w;
    std::map<std::pair<int, uint8_t>, int> table;
    int free_code = 258;
    bool after_clear = true;
    bool widened = false;
    size_t consumed = 0;
    Encoded e;
    auto width_for = [&](int ec) {
        // Example with early change 1: a next free code of 510 still gives 9 bits, while 511 gives
        // 10 because 511 + 1 reaches 512. With early change 0 the step comes one code later. Width
        // stops at 12.
        int dnext = after_clear ? 258 : free_code - 1;
        int width = 9;
        while (width < 12 && dnext + ec >= (1 << width)) ++width;
        return width;
    };
    auto emit = [&](uint32_t code, size_t len) {
        int width = width_for(early);
        // Notes how much input was covered before the first code whose width depends on the
        // setting. From there on, a decoder using the other setting reads the wrong bits. The
        // comparison needs early to be 0 or 1.
        if (width != width_for(1 - early) && !widened) {
            widened = true;
            e.agreed_prefix = consumed;
        }
        w.put(code, width);
        consumed += len;
        after_clear = false;
    };
    emit(256, 0);
    // emit resets after_clear for whatever code it writes, so it has to be set again after each
    // clear code.
    after_clear = true;
    // A value of -1 means that no string is pending. Otherwise cur is the code of the longest
    // match so far and cur_len its length in input bytes.
    int cur = -1;
    size_t cur_len = 0;
    for (uint8_t b : in) {
        if (cur < 0) {
            cur = b;
            cur_len = 1;
            continue;
        }
        auto it = table.find({cur, b});
        if (it != table.end()) {
            cur = it->second;
            ++cur_len;
            continue;
        }
        emit(static_cast<uint32_t>(cur), cur_len);
        if (free_code < 4096) {
            table[{cur, b}] = free_code++;
        }
        if (free_code == 4096 && clear_when_full) {
            // The clear code has to go out before the reset, because its width still depends on
            // the full table. After a reset it would be written in 9 bits instead of 12.
            emit(256, 0);
            table.clear();
            free_code = 258;
            after_clear = true;
        }
        cur = b;
        cur_len = 1;
    }
    if (cur >= 0) {
        emit(static_cast<uint32_t>(cur), cur_len);
        // Without this the end code could come out too narrow. With early change 1 and free_code
        // at 511, it would get 9 bits where the decoder already reads 10.
        if (free_code < 4096) ++free_code;  // the decoder adds an entry for this code too
    }
    if (end_code) emit(257, 0);
    if (!widened) e.agreed_prefix = consumed;
    e.data = w.finish();
    return e;
}

// A small alphabet makes strings repeat, so table entries are really used. The fixed seed gives
// the same bytes on each run.
Bytes low_entropy(size_t n, unsigned seed, int alphabet) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>('a' + rng() % alphabet);
    return b;
}

}  // namespace

TEST(LzwDecode, KnownStream) {
    // "-----A---B" with early change: codes 256 45 258 258 65 259 66 257.
    const Bytes in = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
    const std::string want = "-----A---B";
    // All eight codes are 9 bits wide, 72 bits in 9 bytes, so the stream ends before early change
    // could matter and each setting must give the same text.
    for (auto r : {codec::lzwdecode(in), codec::lzwdecode_with_earlychange(in, 1),
                   codec::lzwdecode_with_earlychange(in, 0), codec::lzwdecode_with_earlychange(in, -7)}) {
        ASSERT_TRUE(r);
        EXPECT_EQ(std::string(r->begin(), r->end()), want);
    }
}

// Damage ends the output but is not an error: what was decoded up to that point is returned.
// Decoding starts as if the table had just been cleared. In the KwKwK case 258 is used while it is
// being defined, so it stands for the previous string plus its own first byte, "aa", which makes
// "aaa" in all.
TEST(LzwDecode, DamagedStreams) {
    struct Case {
        const char* name;
        Bytes in;
        std::string out;
    } cases[] = {
        {"empty", {}, ""},
        {"clear only", pack({{256, 9}}), ""},
        {"no clear code at the start", pack({{'a', 9}, {'b', 9}, {258, 9}, {257, 9}}), "abab"},
        {"no end code", pack({{256, 9}, {'a', 9}, {'b', 9}, {258, 9}}), "abab"},
        {"stops at the end code", pack({{'a', 9}, {257, 9}, {'b', 9}}), "a"},
        {"invalid code beyond the table", pack({{'a', 9}, {'b', 9}, {300, 9}, {'c', 9}}), "ab"},
        {"table code right after a clear", pack({{'a', 9}, {256, 9}, {258, 9}, {'c', 9}}), "a"},
        {"code being defined (KwKwK)", pack({{'a', 9}, {258, 9}, {257, 9}}), "aaa"},
        {"clear resets the table", pack({{'a', 9}, {'b', 9}, {256, 9}, {'c', 9}, {'d', 9}, {258, 9}}), "abcdcd"},
        {"trailing bits shorter than a code", pack({{'x', 9}, {1, 5}}), "x"},
    };
    for (const auto& c : cases) {
        auto r = codec::lzwdecode(c.in);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.name;
    }
}

TEST(LzwDecode, RoundTripsThroughTheReferenceEncoder) {
    struct Case {
        const char* name;
        Bytes input;
        bool clear_when_full;
        bool end_code;
    } cases[] = {
        {"short", low_entropy(40, 1, 3), false, true},
        {"crosses 10 and 11 bits", low_entropy(6000, 2, 4), false, true},
        {"fills the table, no clear", low_entropy(200000, 3, 6), false, true},
        {"fills the table, no clear, no end code", low_entropy(200000, 4, 6), false, false},
        {"clears when full", low_entropy(200000, 5, 6), true, true},
        {"random bytes", [] {
             std::mt19937 rng(9);
             Bytes b(50000);
             for (auto& x : b) x = static_cast<uint8_t>(rng());
             return b;
         }(), true, true},
    };
    for (const auto& c : cases) {
        for (int early : {0, 1}) {
            auto enc = lzw_encode(c.input, early, c.clear_when_full, c.end_code);
            auto r = codec::lzwdecode_with_earlychange(enc.data, early);
            ASSERT_TRUE(r) << c.name << " early " << early;
            EXPECT_TRUE(*r == c.input) << c.name << " early " << early << ": " << r->size() << " of "
                                       << c.input.size();
        }
    }
}

TEST(LzwDecode, EarlyChangeSettingsAgreeUntilTheFirstWidening) {
    const Bytes input = low_entropy(6000, 11, 4);
    for (int early : {0, 1}) {
        auto enc = lzw_encode(input, early, false);
        // These two checks make sure that the widths part somewhere inside the input, so the
        // comparisons below test something.
        ASSERT_GT(enc.agreed_prefix, 0u);
        ASSERT_LT(enc.agreed_prefix, input.size());
        auto other = codec::lzwdecode_with_earlychange(enc.data, 1 - early);
        ASSERT_TRUE(other);
        ASSERT_GE(other->size(), enc.agreed_prefix);
        EXPECT_TRUE(std::equal(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(enc.agreed_prefix),
                               other->begin()));
        // If the wrong setting still gave the whole input, the parameter would have no effect.
        EXPECT_FALSE(*other == input);
    }
}

TEST(LzwDecode, TableFullKeepsTwelveBitCodesAndAddsNoEntries) {
    // Fill the table: 'a' then codes 258.. each extending the previous string by 'a' ("KwKwK" every time).
    BitWriter w;
    std::string want;
    int dnext = 258;
    // The same width rule as in lzw_encode, fixed at early change 1.
    auto width = [&] {
        int wd = 9;
        while (wd < 12 && dnext + 1 >= (1 << wd)) ++wd;
        return wd;
    };
    w.put('a', 9);
    want += 'a';
    size_t len = 1;
    // Each code is sent just as the decoder is about to define it, so it decodes to the previous
    // string plus one 'a'. Code 258 stands for 2 letters and 4095 for 3839, always code - 256.
    for (int code = 258; code < 4096; ++code) {
        w.put(static_cast<uint32_t>(code), width());
        ++len;
        want.append(len, 'a');
        ++dnext;
    }
    ASSERT_EQ(dnext, 4096);
    // Table full: a literal, then 4095 (valid), then 4096 is impossible; 4095 again must still be the same
    // string, since no entry is added or replaced.
    w.put('b', 12);
    want += 'b';
    // If the decoder had stored an entry for 'b' over slot 4095, this code would give a different
    // string.
    w.put(4095, 12);
    want.append(len, 'a');
    w.put(4095, 12);
    want.append(len, 'a');
    w.put(257, 12);
    auto r = codec::lzwdecode(w.finish());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), want.size());
    EXPECT_TRUE(std::string(r->begin(), r->end()) == want);
}

TEST(LzwDecode, StopsAtTheOutputLimit) {
    const Bytes input = low_entropy(5000, 21, 3);
    auto enc = lzw_encode(input, 1, false);
    // Output of exactly the limit is allowed; only going past it is an error.
    auto exact = codec::lzwdecode(enc.data, input.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), input.size());
    for (size_t limit : {size_t{0}, size_t{1}, input.size() / 2, input.size() - 1}) {
        auto r = codec::lzwdecode(enc.data, limit);
        ASSERT_FALSE(r) << limit;
        EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
        EXPECT_EQ(r.error().text(), "output exceeds limit");
        // Stopping there instead: the output's first `limit` bytes, a string cut where it passes.
        auto cut = codec::lzwdecode_with_earlychange(enc.data, 1, limit, codec::AtLimit::Stop);
        ASSERT_TRUE(cut) << limit;
        EXPECT_EQ(*cut, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(limit))) << limit;
    }
    auto whole = codec::lzwdecode_with_earlychange(enc.data, 1, input.size(), codec::AtLimit::Stop);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, *exact);
}
