/*
 * Builds a cipher state by mixing the key into a 256-byte permutation, then XORs data with the
 * keystream it yields, so both directions must start from a fresh state with the same key.
 */
#include "core/codec/rc4.h"

namespace kestune::codec {

Result<Arcfour> Arcfour::create(ByteView key) {
    if (key.empty() || key.size() > 256) return fail(PdfError::invalid_argument("RC4 key must be 1-256 bytes"));
    Arcfour a;
    for (size_t k = 0; k < 256; ++k) a.state_[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (size_t k = 0; k < 256; ++k) {
        // The cast wraps `j` modulo 256, and a key shorter than 256 bytes is reused from its
        // start.
        j = static_cast<uint8_t>(j + a.state_[k] + key[k % key.size()]);
        std::swap(a.state_[k], a.state_[j]);
    }
    return a;
}

Bytes Arcfour::process(ByteView data) {
    Bytes out(data.size());
    for (size_t k = 0; k < data.size(); ++k) out[k] = data[k] ^ prga();
    return out;
}

void Arcfour::process_in_place(std::span<uint8_t> data) {
    for (uint8_t& b : data) b ^= prga();
}

}  // namespace kestune::codec
