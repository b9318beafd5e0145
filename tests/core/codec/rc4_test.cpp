/*
 * Checks the RC4 cipher against known keystreams, against itself across split and in-place calls,
 * and at the limits of its key length. A cipher object carries its keystream position from one
 * call to the next, so each comparison starts from a newly made state. Because encrypting and
 * decrypting are the same XOR, the tests can read the raw keystream through zero bytes and undo a
 * result with a second state of the same key.
 */
#include "core/codec/rc4.h"

#include <gtest/gtest.h>

#include "support/hex.h"

#include <numeric>
#include <string>

using namespace kestune;
using codec::Arcfour;
using codec::Bytes;
using kestune::testing::from_hex;

namespace {

// Both ends are included, so seq(0, 255) is a 256-byte key. The counter is an int, which lets the
// loop pass 255 and end.
Bytes seq(int from, int to) {
    Bytes b;
    for (int i = from; i <= to; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

Arcfour make(const Bytes& key) {
    auto a = Arcfour::create(key);
    EXPECT_TRUE(a);
    return *a;
}

}  // namespace

TEST(Arcfour, KeystreamVectors) {
    // RFC 6229 test vectors (keys 0x01 0x02 ...), plus a one-byte and a 256-byte key.
    struct Case {
        const char* name;
        Bytes key;
        size_t offset;
        const char* stream;
    } cases[] = {
        {"40-bit @0", seq(1, 5), 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"40-bit @16", seq(1, 5), 16, "6982944f18fc82d589c403a47a0d0919"},
        {"40-bit @240", seq(1, 5), 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"40-bit @4096", seq(1, 5), 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"128-bit @0", seq(1, 16), 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"128-bit @256", seq(1, 16), 256, "d39d566bc6bce3010768151549f3873f"},
        {"128-bit @4080", seq(1, 16), 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
        {"256-bit @0", seq(1, 32), 0, "eaa6bd25880bf93d3f5d1e4ca2611d91"},
        {"256-bit @16", seq(1, 32), 16, "cfa45c9f7e714b54bdfa80027cb14380"},
        {"256-bit @4080", seq(1, 32), 4080, "a13a7c79c7e119b5ab0296ab28c300b9"},
        {"1-byte key", {0x41}, 0, "c2cbe63dc0a3cda1baab695ce4f0352b"},
        {"256-byte key", seq(0, 255), 16, "d51905d9a65aa2d297908146cdbd4883"},
    };
    for (const auto& c : cases) {
        Arcfour a = make(c.key);
        // Each prga call uses up one keystream byte, so the next output starts at exactly
        // c.offset.
        for (size_t k = 0; k < c.offset; ++k) a.prga();  // nothing is dropped from the start by the cipher
        // XOR with zero bytes leaves the keystream itself.
        EXPECT_EQ(a.process(Bytes(16, 0)), from_hex(c.stream)) << c.name;
    }
}

TEST(Arcfour, ProcessContinuesTheKeystreamAndInverts) {
    const Bytes key = from_hex("0123456789abcdef");
    Bytes plain(1000);
    // The uint8_t counter wraps from 255 to 0, so the 1000 bytes cover every byte value.
    std::iota(plain.begin(), plain.end(), uint8_t{7});

    Arcfour whole = make(key);
    const Bytes once = whole.process(plain);
    ASSERT_EQ(once.size(), plain.size());
    EXPECT_NE(once, plain);

    // Split calls, with an empty call in between that must not move the keystream.
    Arcfour split = make(key);
    Bytes joined = split.process(ByteView(plain).first(333));
    EXPECT_TRUE(split.process({}).empty());
    // This call must go on at keystream byte 333; starting over would make the joined bytes differ
    // from the single call.
    Bytes rest = split.process(ByteView(plain).subspan(333));
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, once);

    // In place gives the same bytes, and a fresh state of the same key undoes it.
    Arcfour inplace = make(key);
    Bytes buf = plain;
    inplace.process_in_place(buf);
    EXPECT_EQ(buf, once);
    Arcfour back = make(key);
    EXPECT_EQ(back.process(once), plain);
}

TEST(Arcfour, RefusesKeysOfBadLength) {
    // 0 and 257 lie just outside the accepted range; 256 and 1 below are its ends.
    for (size_t n : {size_t{0}, size_t{257}, size_t{1000}}) {
        Bytes key(n, 1);
        auto a = Arcfour::create(key);
        ASSERT_FALSE(a) << n;
        EXPECT_EQ(a.error().text(), "RC4 key must be 1-256 bytes");
    }
    EXPECT_TRUE(Arcfour::create(Bytes(256, 1)));
    EXPECT_TRUE(Arcfour::create(Bytes(1, 0)));
}
