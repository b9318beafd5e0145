// Fuzz target: the CMap programs of composite fonts and ToUnicode CMaps, and the decoding of
// shown bytes through what they built.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/font/cmap.h"
#include "core/font/cmap_parser.h"
#include "core/font/unicode_map.h"

using namespace kestune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    const font::CMap cmap = font::parse_embedded_cmap(bytes);
    std::vector<uint32_t> cids;
    cmap.decode_into(bytes.first(std::min<size_t>(size, 256)), cids);
    (void)cmap.name();
    (void)cmap.explicit_mappings();

    const font::UnicodeMap umap = font::parse_tounicode_cmap(bytes);
    for (uint32_t cid : cids) (void)umap.get_unichr(cid);
    for (size_t i = 0; i + 1 < std::min<size_t>(size, 64); ++i) (void)umap.get_unichr(uint32_t{data[i]} << 8 | data[i + 1]);
    (void)font::utf16be_to_utf8(bytes.first(std::min<size_t>(size, 4096)));
    return 0;
}
