// Uncompressed Windows bitmaps (BITMAPINFOHEADER, rows bottom-up) of 1-bit, 8-bit grey and
// 24-bit RGB samples: the header and palette, and the placement of each row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::image {

// The geometry of one bitmap file.
class BmpWriter {
public:
    // Bits 1, 8 or 24 ("Invalid bits per pixel: {}" otherwise); width and height positive; the
    // row size must fit 32 signed bits and the whole file 32 unsigned bits (DecodeError).
    static Result<BmpWriter> create(int32_t bits, int32_t width, int32_t height);

    // File header, info header and palette (2 entries black and white for bits 1, a 256-entry
    // grey ramp for bits 8, none for bits 24): the first pos0() bytes of the file.
    codec::Bytes header() const;

    // Where image row `y` (0 = top) starts: rows are stored from the last to the first.
    uint64_t row_offset(uint32_t y) const { return pos1_ - (uint64_t{y} + 1) * linesize_; }

    uint64_t pos0() const { return pos0_; }
    uint64_t pos1() const { return pos1_; }
    // Bytes of one stored row: the row's bits rounded up to a multiple of 4 bytes.
    uint32_t linesize() const { return linesize_; }
    uint32_t palette_entries() const { return palette_entries_; }
    int32_t bits() const { return bits_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t bits_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    uint32_t linesize_ = 0;
    uint32_t palette_entries_ = 0;
    uint64_t pos0_ = 0;
    uint64_t pos1_ = 0;
};

// Size of one source row: whole bytes of 1-bit samples, or width x bytes per pixel.
uint64_t bmp_source_row_bytes(int32_t bits, int32_t width, int32_t bytes_per_pixel);

// What an image's Decode array makes of its samples: an 8-bit sample of component c becomes
// level[c][sample] (one table for grey, three for RGB); 1-bit samples are inverted when `invert`.
struct SampleLevels {
    std::array<std::array<uint8_t, 256>, 3> level{};
    bool invert = false;
};

// Stored row `y` of an image whose samples are `data` (rows top to bottom, `src_row` bytes
// each): the source bytes (fewer, or none, past the end of the data), zero padding, and for
// 24 bits each pixel turned from red, green, blue to blue, green, red (a last pixel cut short
// keeps the components it has in their places, the missing ones 0). `out` holds linesize bytes.
// With `levels` each sample is taken through them.
void bmp_fill_row(ByteView data, uint64_t src_row, uint32_t y, int32_t bits, uint8_t* out, uint32_t linesize,
                  const SampleLevels* levels = nullptr);

// Stored row `y` of an image whose samples are palette indices of `index_bits` bits (1, 2, 4 or
// 8; rows of `src_row` bytes, top to bottom), each index (the last entry for one past it) as its
// entry of `table` (`entries` entries of `base_components` bytes) in `bits`: 24 a pixel turned to
// blue, green, red, 8 the entry's first byte (a grey palette), 1 the entry's colour as a bit (1
// white, 0 black: a palette whose entries of indices 0 and 1 are black and white). With
// `index_map` (the image's Decode array) each index i stands for the index index_map[i]. Pixels
// past the end of the data are zero.
void bmp_fill_indexed_row(ByteView data, uint64_t src_row, uint32_t y, int32_t index_bits, int32_t width,
                          ByteView table, uint32_t entries, uint32_t base_components, int32_t bits, uint8_t* out,
                          uint32_t linesize, const std::array<uint8_t, 256>* index_map = nullptr);

}  // namespace kestune::image
