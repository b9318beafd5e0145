#include "core/codec/ascii85.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/utils/ascii.h"

namespace kestune::codec {

namespace {

PdfError over_limit() { return PdfError::decode_limit("output exceeds limit"); }

constexpr bool is_a85_char(uint8_t c) { return c >= '!' && c <= 'u'; }

// Appends the first `n` bytes of a 32-bit group, most significant first.
inline void put_group(Bytes& out, uint32_t v, size_t n) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + n);
}

// Hex digit value, 16 for a skipped byte, 17 for the terminating '>'.
constexpr std::array<uint8_t, 256> kHexClass = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        int v = hex_nibble(static_cast<uint8_t>(c));
        t[c] = v >= 0 ? static_cast<uint8_t>(v) : 16;
    }
    t['>'] = 17;
    return t;
}();

}  // namespace

Result<Bytes> ascii85decode(ByteView data, size_t limit) {
    if (data.size() >= 2 && data[0] == '<' && data[1] == '~') data = data.subspan(2);
    const auto tilde = std::find(data.begin(), data.end(), uint8_t{'~'});
    data = data.first(static_cast<size_t>(tilde - data.begin()));

    Bytes out;
    // At most four bytes per five characters unless 'z' is used; the reserve follows the input size.
    out.reserve(std::min(data.size() / 5 * 4 + 4, limit));

    uint32_t acc = 0;  // value of the group so far, modulo 2^32
    size_t n = 0;      // characters in the current group
    const size_t size = data.size();
    const uint8_t* p = data.data();
    size_t i = 0;
    while (i < size) {
        // Whole groups of five plain characters at a group boundary are decoded directly.
        if (n == 0 && size - i >= 5 && is_a85_char(p[i]) && is_a85_char(p[i + 1]) && is_a85_char(p[i + 2]) &&
            is_a85_char(p[i + 3]) && is_a85_char(p[i + 4])) {
            if (limit - out.size() < 4) return fail(over_limit());
            uint32_t v = 0;
            for (size_t k = 0; k < 5; ++k) v = v * 85u + static_cast<uint32_t>(p[i + k] - '!');
            put_group(out, v, 4);
            i += 5;
            continue;
        }
        const uint8_t c = p[i++];
        if (c == 'z') {
            // Five '!' characters: complete the current group, then the rest starts the next one.
            for (int k = 0; k < 5; ++k) {
                acc *= 85u;
                if (++n == 5) {
                    if (limit - out.size() < 4) return fail(over_limit());
                    put_group(out, acc, 4);
                    acc = 0;
                    n = 0;
                }
            }
            continue;
        }
        if (!is_a85_char(c)) continue;
        acc = acc * 85u + static_cast<uint32_t>(c - '!');
        if (++n == 5) {
            if (limit - out.size() < 4) return fail(over_limit());
            put_group(out, acc, 4);
            acc = 0;
            n = 0;
        }
    }
    if (n >= 2) {
        for (size_t k = n; k < 5; ++k) acc = acc * 85u + 84u;  // pad with 'u'
        if (limit - out.size() < n - 1) return fail(over_limit());
        put_group(out, acc, n - 1);
    }
    return out;
}

Result<Bytes> asciihexdecode(ByteView data, size_t limit) {
    Bytes out;
    out.reserve(std::min(data.size() / 2 + 1, limit));
    const uint8_t* p = data.data();
    const size_t size = data.size();
    size_t i = 0;
    int high = -1;  // pending high nibble, or -1
    while (i < size) {
        // Sixteen plain digits with no pending nibble become eight bytes at once.
        if (high < 0 && size - i >= 16) {
            bool plain = true;
            for (size_t k = 0; k < 16; ++k) plain &= kHexClass[p[i + k]] < 16;
            if (plain) {
                if (limit - out.size() < 8) return fail(over_limit());
                uint8_t b[8];
                for (size_t k = 0; k < 8; ++k)
                    b[k] = static_cast<uint8_t>(kHexClass[p[i + 2 * k]] << 4 | kHexClass[p[i + 2 * k + 1]]);
                out.insert(out.end(), b, b + 8);
                i += 16;
                continue;
            }
        }
        const uint8_t v = kHexClass[p[i++]];
        if (v == 17) break;
        if (v == 16) continue;
        if (high < 0) {
            high = v;
        } else {
            if (out.size() >= limit) return fail(over_limit());
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        if (out.size() >= limit) return fail(over_limit());
        out.push_back(static_cast<uint8_t>(high << 4));
    }
    return out;
}

}  // namespace kestune::codec
