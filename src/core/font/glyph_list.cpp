/*
 * Parses the text of the glyph list into a hash map from glyph name to character the first time
 * glyphname2unicode is called, and hands out that same map afterwards.
 */
#include "core/font/glyph_list.h"

#include "core/font/unicode_map.h"
#include "core/utils/ascii.h"
#include "core/utils/utf8.h"

namespace kestune::font {

namespace {

GlyphMap build() {
    GlyphMap m;
    m.reserve(4500);
    std::string_view text = kGlyphListText;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        // On a last line without a newline, nl is npos and substr takes the rest; the next
        // statement then empties text, which ends the loop.
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const size_t semi = line.find(';');
        if (semi == std::string_view::npos) continue;
        std::string_view value = utils::trim_white_space(line.substr(semi + 1));
        if (!value.empty() && value.front() == '+') value.remove_prefix(1);
        // Eight hex digits are the most that fit cp, so the shift below cannot lose bits. A value
        // listing several code points is refused here or at its inner space.
        if (value.empty() || value.size() > 8) continue;
        uint32_t cp = 0;
        bool ok = true;
        for (char c : value) {
            const int n = hex_nibble(static_cast<uint8_t>(c));
            if (n < 0) {
                ok = false;
                break;
            }
            cp = (cp << 4) | static_cast<uint32_t>(n);
        }
        if (!ok || !is_unicode_scalar(cp)) continue;
        // emplace keeps the first entry when a name occurs twice.
        m.emplace(std::string(line.substr(0, semi)), static_cast<char32_t>(cp));
    }
    return m;
}

}  // namespace

// Built once and never destroyed: a worker still running while the process exits (and destroys
// its static objects) reads it intact.
const GlyphMap& glyphname2unicode() {
    static const GlyphMap& map = *new GlyphMap(build());
    return map;
}

}  // namespace kestune::font
