/*
 * Lays out an uncompressed Windows bitmap and converts image rows into it. BmpWriter::create
 * checks the geometry and fixes every offset, header() then writes the bytes that come before the
 * pixel rows, and the two fill functions build one stored row at a time. They keep no state and
 * take their rows from the top, so the caller places each result with row_offset(), which does the
 * bottom-up flip. Both clear the whole row first, so samples missing from short data and the
 * padding bytes come out as zero.
 */
#include "core/image/bmp.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace kestune::image {

namespace {

// Palette bytes are not counted here; pos0_ adds 4 for each entry, so 8-bit rows start at 54 + 4 *
// 256 = 1078.
constexpr uint32_t kHeadersSize = 54;  // file header (14) + info header (40)

// Bitmap fields are little-endian. Shifting bytes out one by one gives that order on any host: 54
// as 32 bits becomes 36 00 00 00 in hex.
void put_u16(codec::Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_u32(codec::Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Result<BmpWriter> BmpWriter::create(int32_t bits, int32_t width, int32_t height) {
    if (bits != 1 && bits != 8 && bits != 24) {
        return fail(PdfError::decode_error("Invalid bits per pixel: " + std::to_string(bits)));
    }
    // The conversions to unsigned below rely on this check, since a negative size would turn into
    // a huge one.
    if (width <= 0 || height <= 0) {
        return fail(PdfError::decode_error("invalid bitmap size " + std::to_string(width) + "x" +
                                           std::to_string(height)));
    }
    // Bits are rounded up to bytes, then bytes to a multiple of 4. Five pixels of 24 bits take 15
    // bytes and are stored in 16; ten pixels of 1 bit take 2 bytes and are stored in 4.
    const uint64_t row_bytes = (uint64_t(width) * uint64_t(bits) + 7) / 8;
    const uint64_t linesize = (row_bytes + 3) / 4 * 4;
    // Must come before linesize_ is narrowed to 32 bits, and it also keeps the file size product
    // below within 64 bits.
    if (linesize > uint64_t(std::numeric_limits<int32_t>::max())) {
        return fail(PdfError::decode_error("bitmap row too wide: " + std::to_string(width) + " pixels of " +
                                           std::to_string(bits) + " bits"));
    }
    BmpWriter w;
    w.bits_ = bits;
    w.width_ = width;
    w.height_ = height;
    w.linesize_ = static_cast<uint32_t>(linesize);
    w.palette_entries_ = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    w.pos0_ = kHeadersSize + 4 * uint64_t{w.palette_entries_};
    // pos1_ is the end of the file, from which row_offset() counts back. With a line size of 16,
    // two rows and no palette, pos0_ is 54 and pos1_ is 86, so image row 0 starts at 70 and row 1
    // at 54.
    w.pos1_ = w.pos0_ + linesize * uint64_t(height);  // below 2^63: both factors below 2^31
    // The header stores the file size in a 32-bit field, so a larger total could not be written
    // there.
    if (w.pos1_ > std::numeric_limits<uint32_t>::max()) {
        return fail(PdfError::decode_error("bitmap too large: " + std::to_string(w.pos1_) + " bytes"));
    }
    return w;
}

// The order and width of these writes are the file format itself. They must add up to pos0_ bytes,
// because that value is also written as the offset of the pixel rows.
codec::Bytes BmpWriter::header() const {
    codec::Bytes out;
    out.reserve(static_cast<size_t>(pos0_));
    out.push_back('B');
    out.push_back('M');
    put_u32(out, static_cast<uint32_t>(pos1_));  // file size
    put_u32(out, 0);                             // reserved
    put_u32(out, static_cast<uint32_t>(pos0_));  // offset of the pixel rows
    put_u32(out, 40);                            // info header size
    put_u32(out, static_cast<uint32_t>(width_));
    put_u32(out, static_cast<uint32_t>(height_));  // positive: rows bottom-up
    put_u16(out, 1);                               // planes
    put_u16(out, static_cast<uint16_t>(bits_));
    put_u32(out, 0);  // no compression
    put_u32(out, static_cast<uint32_t>(pos1_ - pos0_));
    put_u32(out, 0);  // horizontal resolution
    put_u32(out, 0);  // vertical resolution
    put_u32(out, palette_entries_);
    put_u32(out, 0);  // important colours
    if (bits_ == 1) {
        put_u32(out, 0x00000000);  // index 0 black
        put_u32(out, 0x00FFFFFF);  // index 1 white
    } else if (bits_ == 8) {
        // Each entry is blue, green, red and a zero byte. Repeating i in the low three bytes makes
        // the grey: 128 is stored as 80 80 80 00 in hex.
        for (uint32_t i = 0; i < 256; ++i) put_u32(out, i | (i << 8) | (i << 16));
    }
    return out;
}

uint64_t bmp_source_row_bytes(int32_t bits, int32_t width, int32_t bytes_per_pixel) {
    if (width <= 0) return 0;
    if (bits == 1) return (uint64_t(width) + 7) / 8;
    // A negative bytes_per_pixel counts as 0 here, as converting it to unsigned would give a huge
    // row size.
    return uint64_t(width) * uint64_t(std::max(bytes_per_pixel, 0));
}

void bmp_fill_row(ByteView data, uint64_t src_row, uint32_t y, int32_t bits, uint8_t* out, uint32_t linesize,
                  const SampleLevels* levels) {
    std::memset(out, 0, linesize);
    const uint64_t start = uint64_t{y} * src_row;
    // Besides ending rows that have no data, this keeps data.size() - start below from wrapping
    // around.
    if (start >= data.size()) return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>({src_row, data.size() - start, linesize}));
    const uint8_t* src = data.data() + start;
    if (bits == 24) {
        // With n = 8 there are two whole pixels and two bytes over: src[6] (red) goes to out[8],
        // src[7] (green) to out[7], and out[6] (blue) stays 0.
        const size_t pixels = n / 3;
        for (size_t i = 0; i < pixels; ++i) {
            out[3 * i] = src[3 * i + 2];
            out[3 * i + 1] = src[3 * i + 1];
            out[3 * i + 2] = src[3 * i];
        }
        // A pixel cut short by the end of the data keeps the components it has, each in its own
        // place (red at 2, green at 1); the missing ones stay 0, as missing pixels do.
        for (size_t c = 0; c < n - pixels * 3; ++c) out[pixels * 3 + 2 - c] = src[pixels * 3 + c];
        if (levels) {
            // out holds blue, green, red: components 2, 1, 0.
            for (size_t i = 0; i < pixels; ++i) {
                out[3 * i] = levels->level[2][out[3 * i]];
                out[3 * i + 1] = levels->level[1][out[3 * i + 1]];
                out[3 * i + 2] = levels->level[0][out[3 * i + 2]];
            }
            // Only the components that were present go through their level table, so a missing one
            // stays 0 even where the table maps 0 to something else.
            for (size_t c = 0; c < n - pixels * 3; ++c) {
                uint8_t& v = out[pixels * 3 + 2 - c];
                v = levels->level[c][v];
            }
        }
    } else if (bits == 8 && levels) {
        for (size_t i = 0; i < n; ++i) out[i] = levels->level[0][src[i]];
    } else if (bits == 1 && levels && levels->invert) {
        // Only the n bytes taken from the data are inverted; padding and missing bytes keep their
        // zeros.
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~src[i]);
    } else {
        std::memcpy(out, src, n);
    }
}

void bmp_fill_indexed_row(ByteView data, uint64_t src_row, uint32_t y, int32_t index_bits, int32_t width,
                          ByteView table, uint32_t entries, uint32_t base_components, int32_t bits, uint8_t* out,
                          uint32_t linesize, const std::array<uint8_t, 256>* index_map) {
    std::memset(out, 0, linesize);
    const uint64_t start = uint64_t{y} * src_row;
    // Zero entries must stop here because entries - 1 would wrap and no longer limit the index.
    if (start >= data.size() || entries == 0 || width <= 0) return;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(src_row, data.size() - start));
    const uint8_t* src = data.data() + start;
    // The map is applied before the limit, so a mapped index past the palette also ends at the
    // last entry: with 3 entries, 7 becomes 2.
    const auto entry_of = [&](uint32_t raw) {
        return std::min<uint32_t>(index_map ? (*index_map)[raw] : raw, entries - 1);
    };
    // This branch works on whole bytes and does not look at index_bits, so the source must already
    // hold one index per bit.
    if (bits == 1) {
        // Each bit becomes the colour of its entry: kept, inverted, or all one colour.
        const size_t m = std::min<size_t>(n, linesize);
        const bool white0 = table[size_t{entry_of(0)} * base_components] != 0;
        const bool white1 = table[size_t{entry_of(1)} * base_components] != 0;
        // Both indices can give one colour, for instance when a palette of one entry limits index
        // 1 to 0. The bits then no longer matter, and only the bytes backed by data are filled.
        if (white0 == white1) {
            std::memset(out, white0 ? 0xFF : 0x00, m);
            return;
        }
        // When the colours differ and index 0 is white, index 1 is black, so each bit has to be
        // flipped.
        const uint8_t flip = white0 ? 0xFF : 0x00;
        for (size_t i = 0; i < m; ++i) out[i] = src[i] ^ flip;
        return;
    }
    const uint32_t ibits = static_cast<uint32_t>(index_bits);
    const uint32_t mask = (1u << ibits) - 1;
    // Pixels whose index lies wholly inside the data.
    const uint64_t pixels = std::min<uint64_t>(uint64_t(width), uint64_t{n} * 8 / ibits);
    // The loop has no check against linesize, so `out` must have room for `width` pixels of `bits`
    // bits.
    for (uint64_t x = 0; x < pixels; ++x) {
        const uint64_t bit = x * ibits;
        // The leftmost pixel sits in the highest bits. With 2-bit indices, pixel 5 starts at bit
        // 10, which is byte 1 with a shift of 8 - 2 - 2 = 4. Widths of 1, 2, 4 and 8 never
        // straddle two bytes, which this relies on.
        const uint32_t shift = 8 - ibits - static_cast<uint32_t>(bit % 8);
        const uint32_t index = entry_of((src[bit / 8] >> shift) & mask);
        // The table must hold entries * base_components bytes, and at least three components per
        // entry for 24-bit output.
        const uint8_t* entry = table.data() + size_t{index} * base_components;
        if (bits == 24) {
            out[3 * x] = entry[2];
            out[3 * x + 1] = entry[1];
            out[3 * x + 2] = entry[0];
        } else {
            out[x] = entry[0];
        }
    }
}

}  // namespace kestune::image
