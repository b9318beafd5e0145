/*
 * Runs CBC decryption and encryption on fixed AES vectors, then the separate step that strips
 * padding from decrypted bytes. The constants at the top feed the tests, so block positions in
 * kPlain and kCipher128 matter to the chaining check. Decryption leaves padding in place, and a
 * caller wanting the bare text passes the result to unpad_aes. Bad argument sizes come back as a
 * failed Result of kind InvalidArgument.
 */
#include "core/codec/aes.h"

#include <gtest/gtest.h>

#include "support/hex.h"

#include <string>

using namespace kestune;
using codec::Bytes;
using kestune::testing::from_hex;

namespace {

const Bytes kIv = from_hex("000102030405060708090a0b0c0d0e0f");
// Four blocks of 16 bytes with no padding, so cuts at byte 16 fall on a block boundary.
const Bytes kPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kKey128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kCipher128 = from_hex(
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
// Encryption refuses 32-byte keys, so this key and ciphertext are checked in the decrypt direction
// only.
const Bytes kKey256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kCipher256 = from_hex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

}  // namespace

TEST(AesCbc, NistVectors) {
    // NIST SP 800-38A, CBC-AES128 and CBC-AES256.
    auto d128 = codec::aes_cbc_decrypt(kKey128, kIv, kCipher128);
    ASSERT_TRUE(d128);
    EXPECT_EQ(*d128, kPlain);
    auto e128 = codec::aes_cbc_encrypt(kKey128, kIv, kPlain);
    ASSERT_TRUE(e128);
    EXPECT_EQ(*e128, kCipher128);
    auto d256 = codec::aes_cbc_decrypt(kKey256, kIv, kCipher256);
    ASSERT_TRUE(d256);
    EXPECT_EQ(*d256, kPlain);

    // Chaining: decrypting from the second block on, with the first ciphertext block as IV.
    auto tail = codec::aes_cbc_decrypt(kKey128, ByteView(kCipher128).first(16), ByteView(kCipher128).subspan(16));
    ASSERT_TRUE(tail);
    // CBC XORs a decrypted block with the ciphertext block before it, so plaintext bytes 16 to 63
    // come out exactly.
    EXPECT_EQ(*tail, Bytes(kPlain.begin() + 16, kPlain.end()));
}

TEST(AesCbc, KeepsPaddingAndHandlesEmptyInput) {
    // Overwriting the first half leaves sixteen 0x10 bytes, a complete padding block, at the end.
    Bytes padded(32, 0x10);
    std::copy(kPlain.begin(), kPlain.begin() + 16, padded.begin());
    auto enc = codec::aes_cbc_encrypt(kKey128, kIv, padded);
    ASSERT_TRUE(enc);
    auto dec = codec::aes_cbc_decrypt(kKey128, kIv, *enc);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, padded);  // 32 bytes, the padding block still there

    for (auto r : {codec::aes_cbc_decrypt(kKey128, kIv, {}), codec::aes_cbc_decrypt(kKey256, kIv, {}),
                   codec::aes_cbc_encrypt(kKey128, kIv, {})}) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
}

TEST(AesCbc, Refusals) {
    const Bytes k15(15, 1), k24(24, 1), iv15(15, 0), iv17(17, 0), d17(17, 0), d16(16, 0);
    // Rows with several bad arguments pin the order of checks: decrypt looks at IV, key, then
    // data, while encrypt looks at the key first.
    struct Case {
        const char* name;
        Result<Bytes> r;
        const char* text;  // nullptr: any message
    } cases[] = {
        {"decrypt: 17 data bytes", codec::aes_cbc_decrypt(kKey128, kIv, d17), nullptr},
        {"decrypt: 24-byte key", codec::aes_cbc_decrypt(k24, kIv, d16), "AES key must be 16 or 32 bytes"},
        {"decrypt: 15-byte IV", codec::aes_cbc_decrypt(kKey128, iv15, d16), "AES IV must be 16 bytes"},
        {"decrypt: IV is checked first", codec::aes_cbc_decrypt(k24, iv17, d17), "AES IV must be 16 bytes"},
        {"decrypt: key before data", codec::aes_cbc_decrypt(k15, kIv, d17), "AES key must be 16 or 32 bytes"},
        {"encrypt: 32-byte key", codec::aes_cbc_encrypt(kKey256, kIv, d16), "AES-128 key must be 16 bytes"},
        {"encrypt: key is checked first", codec::aes_cbc_encrypt(k24, iv15, d17), "AES-128 key must be 16 bytes"},
        {"encrypt: 17-byte IV", codec::aes_cbc_encrypt(kKey128, iv17, d16), "AES IV must be 16 bytes"},
        {"encrypt: 17 data bytes", codec::aes_cbc_encrypt(kKey128, kIv, d17), nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.r) << c.name;
        EXPECT_EQ(c.r.error().kind(), ErrorKind::InvalidArgument) << c.name;
        if (c.text) {
            EXPECT_EQ(c.r.error().text(), c.text) << c.name;
        }
    }
}

TEST(UnpadAes, Cases) {
    auto with_tail = [](size_t lead, Bytes tail) {
        Bytes b(lead, 0x41);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // The last byte n is removed as padding only if it is 1 to 16, fits in the input, and the last
    // n bytes all equal n. For 02 03 03 after 13 filler bytes, n is 3 but the third byte from the
    // end is 02, so all 16 bytes stay.
    struct Case {
        const char* name;
        Bytes in;
        size_t kept;
    } cases[] = {
        {"15 bytes and 0x01", with_tail(15, {0x01}), 15},
        {"16 times 0x10", Bytes(16, 0x10), 0},
        {"last byte 0x00", with_tail(15, {0x00}), 16},
        {"last byte 0x11", Bytes(17, 0x11), 17},
        {"02 03 03", with_tail(13, {0x02, 0x03, 0x03}), 16},
        {"single 0x01", {0x01}, 0},
        {"0x05 in 3 bytes", {0x05, 0x05, 0x05}, 3},
        {"empty", {}, 0},
        {"length not a multiple of 16", with_tail(4, {0x03, 0x03, 0x03}), 4},
        {"bytes before the padding are not examined", with_tail(0, {0x02, 0x09, 0x02, 0x02}), 2},
    };
    for (const auto& c : cases) {
        ByteView r = codec::unpad_aes(c.in);
        EXPECT_EQ(r.size(), c.kept) << c.name;
        // The input therefore has to outlive the result.
        EXPECT_EQ(r.data(), c.in.data()) << c.name;  // a view, not a copy
    }
}
