// Simple-font encodings: the code-to-text table of a base encoding with Differences, and glyph
// names to text by the rules of the Adobe Glyph List specification.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "core/model/objects.h"

namespace kestune::font {

// One row of the Latin character set: a glyph name and its codes in StandardEncoding,
// MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding (-1 where the encoding lacks it).
struct LatinRow {
    const char* name;
    int16_t codes[4];
};
inline constexpr size_t kLatinRowCount = 230;
extern const LatinRow kLatinEncoding[kLatinRowCount];

enum class LatinColumn : uint8_t { Standard = 0, MacRoman = 1, WinAnsi = 2, PDFDoc = 3 };

// One element of a Differences array: a code, or a glyph name for the current code.
struct DiffCode {
    uint8_t code;
    bool operator==(const DiffCode&) const = default;
};
struct DiffName {
    Name name;
    bool operator==(const DiffName&) const = default;
};
using DiffEntry = std::variant<DiffCode, DiffName>;

// Code (0..255) to text: the code-to-text table of a simple font.
class CodeToText {
public:
    const std::string* get(uint8_t code) const { return present_[code] ? &text_[code] : nullptr; }
    void set(uint8_t code, std::string text) {
        text_[code] = std::move(text);
        present_[code] = true;
    }
    bool contains(uint8_t code) const { return present_[code]; }
    size_t size() const {
        size_t n = 0;
        for (bool p : present_) n += p;
        return n;
    }
    bool operator==(const CodeToText&) const = default;

private:
    std::array<std::string, 256> text_{};
    std::array<bool, 256> present_{};
};

struct EncodingDB {
    // The column a base-encoding name selects: MacRoman, WinAnsi and PDFDoc by their names,
    // Standard for every other name.
    static LatinColumn column_for(std::string_view name);
    // The table of the named base encoding, with the differences applied in order.
    static CodeToText get_encoding(std::string_view name, std::span<const DiffEntry> differences = {});
};

// A glyph name to its text: the part before the first '.', split at '_', each component by the
// "uniXXXX", "uXXXX[XX]" forms or the glyph list. Fails with UnknownGlyph or InvalidUnicode.
Result<std::string> name2unicode(std::string_view name);

// Differences read from a PDF array: integers 0..255 become codes, names become names, all
// other elements are dropped.
std::vector<DiffEntry> parse_differences(const PDFArray& array);

// The code-to-text table an `Encoding` value describes: a base encoding name, or a dictionary of
// `BaseEncoding` (StandardEncoding unless a name) and `Differences`. None for any other value.
std::optional<CodeToText> build_font_encoding(const PDFObject& encoding);

}  // namespace kestune::font
