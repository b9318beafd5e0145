// MD5 and SHA-2 digests over several parts: the published test vectors.
#include "core/codec/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

using namespace kestune;

// Splitting a message must not change its digest. Here "abc" is hashed as "a", an empty part and
// "bc", so a part of zero bytes has to be accepted and add nothing.
TEST(Digest, KnownVectors) {
    const std::string abc = "abc";
    const codec::Md5Digest m = codec::md5({as_bytes("a"), as_bytes(""), as_bytes("bc")});
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.end()), kestune::testing::from_hex("900150983cd24fb0d6963f7d28e17f72"));
    // No parts at all must give the digest of the empty message.
    const codec::Md5Digest empty = codec::md5({});
    EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.end()), kestune::testing::from_hex("d41d8cd98f00b204e9800998ecf8427e"));
    struct Case {
        unsigned bits;
        const char* hex;
    } cases[] = {
        {256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        // Dropping two characters of abc leaves "c", so the parts join to "abc" again. The digest
        // size is in bytes while bits selects the variant: 384 gives 48.
        const codec::Sha2Digest d = codec::sha2(c.bits, {as_bytes("ab"), as_bytes(abc).subspan(2)});
        EXPECT_EQ(d.size, c.bits / 8);
        EXPECT_EQ(std::vector<uint8_t>(d.view().begin(), d.view().end()), kestune::testing::from_hex(c.hex)) << c.bits;
    }
}
