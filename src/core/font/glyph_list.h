// The Adobe Glyph List: glyph name to Unicode character, built once from the list's text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace kestune::font {

// The text of the Adobe Glyph List 2.0 as distributed, licence header included.
extern const std::string_view kGlyphListText;

using GlyphMap = std::unordered_map<std::string, char32_t>;

// Glyph name (exact) to its character; names the list maps to several code points are absent.
// Built on first use, thread-safe; read-only afterwards.
const GlyphMap& glyphname2unicode();

}  // namespace kestune::font
