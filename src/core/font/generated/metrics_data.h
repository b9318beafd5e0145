// The standard-14 width arrays and the built-in encodings of Symbol and ZapfDingbats, generated
// from the Adobe Core 14 AFM files by tools/gen_font_tables.py.
#pragma once

#include <cstdint>

namespace kestune::font::generated {

// A glyph's key (Unicode code point; for ZapfDingbats the N of its glyph name "aN") and its
// advance width in glyph units. Each array is sorted by key.
struct WidthPair {
    uint32_t key;
    uint32_t width;
};

extern const WidthPair kCourierWidths[314];
extern const WidthPair kHelveticaWidths[314];
extern const WidthPair kHelveticaBoldWidths[314];
extern const WidthPair kTimesBoldWidths[314];
extern const WidthPair kTimesBoldItalicWidths[314];
extern const WidthPair kTimesItalicWidths[314];
extern const WidthPair kTimesRomanWidths[314];
extern const WidthPair kSymbolWidths[190];
extern const WidthPair kZapfDingbatsWidths[201];

// Code to key of the fonts' built-in encodings (0: no glyph): Symbol codes to Unicode,
// ZapfDingbats codes to the N of "aN".
extern const uint32_t kSymbolBuiltinEncoding[256];
extern const uint32_t kZapfDingbatsBuiltinEncoding[256];

}  // namespace kestune::font::generated
