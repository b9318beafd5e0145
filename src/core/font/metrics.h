// Metrics of the 14 standard fonts and of the Windows names that stand for them: ascent, descent
// and advance widths, for fonts whose dictionary lacks them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/font/generated/metrics_data.h"

namespace kestune::font {

struct FontMetrics {
    double ascent = 0.0;   // glyph units
    double descent = 0.0;  // glyph units, zero or negative
    // Sorted (key, width) pairs: keys are Unicode code points, for ZapfDingbats the N of "aN".
    std::span<const generated::WidthPair> widths;
    // Symbol and ZapfDingbats: code -> key of the font's built-in encoding (0: none); else null.
    const uint32_t* builtin_encoding = nullptr;

    std::optional<uint32_t> width(uint32_t key) const;
};

struct NamedFontMetrics {
    std::string_view name;
    FontMetrics metrics;
};

// The whole table: 26 entries in a fixed order.
std::span<const NamedFontMetrics> font_metrics_table();

// The entry of exactly this name (case-sensitive, no alias beyond the table's own), or null.
const FontMetrics* get_font_metrics(std::string_view name);

}  // namespace kestune::font
