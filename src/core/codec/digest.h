// MD5 and SHA-2 digests (OpenSSL EVP) over a sequence of byte ranges, for PDF encryption.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "core/model/bytes.h"

namespace kestune::codec {

using Md5Digest = std::array<uint8_t, 16>;

// MD5 of the parts, concatenated in order.
Md5Digest md5(std::initializer_list<ByteView> parts);

// A SHA-2 digest of 32, 48 or 64 bytes (SHA-256, SHA-384, SHA-512) with its length.
struct Sha2Digest {
    std::array<uint8_t, 64> bytes{};
    size_t size = 0;
    ByteView view() const { return {bytes.data(), size}; }
};

// SHA-256, SHA-384 or SHA-512 (by `bits`: 256, 384, 512) of the parts, concatenated in order.
Sha2Digest sha2(unsigned bits, std::initializer_list<ByteView> parts);

}  // namespace kestune::codec
