#include "core/codec/lzw.h"

#include <algorithm>
#include <array>

namespace kestune::codec {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirst = 258;
constexpr uint32_t kTableSize = 4096;

// The string table: each entry is its prefix entry plus one byte; `first` and `length` let a string
// be written back to front straight into the output.
struct Table {
    std::array<uint16_t, kTableSize> prefix;
    std::array<uint16_t, kTableSize> length;
    std::array<uint8_t, kTableSize> suffix;
    std::array<uint8_t, kTableSize> first;
};

}  // namespace

Result<Bytes> lzwdecode_with_earlychange(ByteView data, int32_t early_change, size_t limit, AtLimit at_limit) {
    const uint32_t early = early_change != 0 ? 1 : 0;
    Table t;
    for (uint32_t c = 0; c < 256; ++c) {
        t.prefix[c] = 0;
        t.length[c] = 1;
        t.suffix[c] = static_cast<uint8_t>(c);
        t.first[c] = static_cast<uint8_t>(c);
    }

    Bytes out;
    out.reserve(std::min(data.size() * 2, limit));

    uint32_t next = kFirst;  // next free table code
    uint32_t width = 9;
    int32_t prev = -1;  // previous code, -1 right after a clear (or at the start)
    uint64_t bits = 0;  // bit buffer, most significant bits first
    uint32_t nbits = 0;
    size_t pos = 0;

    for (;;) {
        while (nbits < width && pos < data.size()) {
            bits = (bits << 8) | data[pos++];
            nbits += 8;
        }
        if (nbits < width) break;  // end of input
        nbits -= width;
        const uint32_t code = static_cast<uint32_t>(bits >> nbits) & ((1u << width) - 1);
        bits &= (uint64_t{1} << nbits) - 1;

        if (code == kClear) {
            next = kFirst;
            width = 9;
            prev = -1;
            continue;
        }
        if (code == kEnd) break;

        if (prev < 0) {
            if (code >= 256) break;  // only a literal may follow a clear code
            if (out.size() >= limit) {
                if (at_limit == AtLimit::Fail) return fail(PdfError::decode_limit("output exceeds limit"));
                break;
            }
            out.push_back(static_cast<uint8_t>(code));
            prev = static_cast<int32_t>(code);
            continue;
        }

        uint32_t len;
        uint8_t first;
        if (code < next) {
            len = t.length[code];
            first = t.first[code];
        } else if (code == next && next < kTableSize) {
            // The string being defined: the previous string plus its own first byte.
            len = t.length[prev] + 1u;
            first = t.first[prev];
        } else {
            break;  // invalid code
        }
        // Past the limit the string is cut: its first bytes are the ones that fit.
        const bool cut = limit - out.size() < len;
        if (cut && at_limit == AtLimit::Fail) return fail(PdfError::decode_limit("output exceeds limit"));

        if (next < kTableSize) {
            t.prefix[next] = static_cast<uint16_t>(prev);
            t.suffix[next] = first;
            t.first[next] = t.first[prev];
            t.length[next] = static_cast<uint16_t>(t.length[prev] + 1u);
            ++next;
            if (next + early >= (1u << width) && width < 12) ++width;
        }

        // Write the string of `code` back to front (the new entry is complete, so code == next - 1
        // is handled the same way).
        const size_t start = out.size();
        const size_t keep = cut ? limit - start : len;
        out.resize(start + keep);
        uint8_t* dst = out.data() + start;
        uint32_t c = code;
        for (uint32_t k = len; k-- > 0;) {
            if (k < keep) dst[k] = t.suffix[c];
            c = t.prefix[c];
        }
        if (cut) break;
        prev = static_cast<int32_t>(code);
    }
    return out;
}

Result<Bytes> lzwdecode(ByteView data, size_t limit) { return lzwdecode_with_earlychange(data, 1, limit); }

}  // namespace kestune::codec
