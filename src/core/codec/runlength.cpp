/*
 * Expands run-length data in one pass, testing each run against both the remaining input and the
 * remaining room before it copies anything.
 */
#include "core/codec/runlength.h"

#include <algorithm>
#include <cstdint>

namespace kestune::codec {

Result<Bytes> rldecode(ByteView data, size_t limit, AtLimit at_limit) {
    Bytes out;
    out.reserve(std::min(data.size(), limit));
    const size_t size = data.size();
    size_t p = 0;
    while (p < size) {
        const uint8_t b = data[p];
        if (b == 128) break;
        if (b < 128) {
            const size_t run = size_t{b} + 1;
            // `p < size` keeps this subtraction from wrapping. After a skip the next byte is read
            // as a length: in 05 41 80, 05 wants six bytes, 41 wants 66, and 80 ends the data with
            // no output.
            if (size - p - 1 < run) {  // not all literal bytes present: skip the length byte only
                ++p;
                continue;
            }
            // `out` never grows past `limit`, so the room left cannot wrap.
            if (limit - out.size() < run) {
                if (at_limit == AtLimit::Fail) return fail(PdfError::decode_limit("output exceeds limit"));
                const size_t room = limit - out.size();
                out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 1),
                           data.begin() + static_cast<std::ptrdiff_t>(p + 1 + room));
                break;
            }
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 1),
                       data.begin() + static_cast<std::ptrdiff_t>(p + 1 + run));
            p += run + 1;
        } else {
            if (p + 1 >= size) break;
            // 129 gives 128 copies and 255 gives 2.
            const size_t count = 257 - size_t{b};
            if (limit - out.size() < count) {
                if (at_limit == AtLimit::Fail) return fail(PdfError::decode_limit("output exceeds limit"));
                out.insert(out.end(), limit - out.size(), data[p + 1]);
                break;
            }
            out.insert(out.end(), count, data[p + 1]);
            p += 2;
        }
    }
    return out;
}

}  // namespace kestune::codec
