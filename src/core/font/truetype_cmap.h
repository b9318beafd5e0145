// Reads the character-to-glyph tables (cmap) of an embedded TrueType font and inverts them into
// a glyph-index-to-text map, for composite fonts whose CIDs are glyph indices.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/font/unicode_map.h"
#include "core/model/bytes.h"

namespace kestune::font {

struct TrueTypeFontError {
    enum class Kind : uint8_t { CMapNotFound, IoError, InvalidFormat };
    Kind kind = Kind::CMapNotFound;
    std::string text;
    bool operator==(const TrueTypeFontError&) const = default;
};

class TrueTypeFont {
public:
    // Reads the table directory; data shorter than its 12-byte header fails with IoError.
    static std::expected<TrueTypeFont, TrueTypeFontError> open(ByteView data);

    // Glyph index to text from the Unicode subtables (platform 0, or 3 with encoding 1 or 10) of
    // formats 0, 2 and 4. When several characters map to one glyph, the lowest code wins.
    std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map() const;

    struct TableRecord {
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    const std::unordered_map<uint32_t, TableRecord>& tables() const { return tables_; }

private:
    explicit TrueTypeFont(ByteView data) : data_(data) {}
    ByteView data_;
    std::unordered_map<uint32_t, TableRecord> tables_;  // key: the tag's four bytes, big-endian
};

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(ByteView data);

}  // namespace kestune::font
