// Arcfour: the RC4 stream cipher of PDF encryption. Encrypting and decrypting are the same operation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

class Arcfour {
public:
    // A fresh state keyed with 1 to 256 bytes; other lengths fail with "RC4 key must be 1-256 bytes".
    static Result<Arcfour> create(ByteView key);

    // Each input byte XOR the next keystream byte. Successive calls continue the keystream.
    Bytes process(ByteView data);
    // The same, over `data` in place.
    void process_in_place(std::span<uint8_t> data);

    // The next keystream byte.
    uint8_t prga() {
        i_ = static_cast<uint8_t>(i_ + 1);
        const uint8_t si = state_[i_];
        j_ = static_cast<uint8_t>(j_ + si);
        const uint8_t sj = state_[j_];
        state_[i_] = sj;
        state_[j_] = si;
        return state_[static_cast<uint8_t>(si + sj)];
    }

private:
    Arcfour() = default;

    std::array<uint8_t, 256> state_{};
    uint8_t i_ = 0;
    uint8_t j_ = 0;
};

}  // namespace kestune::codec
