// Unicode maps: which text a CID stands for. `UnicodeMap` holds explicit entries and ranges (from
// a ToUnicode CMap, a TrueType cmap table or a data file); `IdentityUnicodeMap` takes the CID as
// the code point. Also the ToUnicode CMap parser and the small built-in JIS map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/model/bytes.h"
#include "core/utils/utf8.h"

namespace kestune::font {

using utils::append_utf8;

// A run of CIDs whose texts follow from the UTF-16BE text of the first one.
struct BfRange {
    uint32_t cid_start = 0;
    uint32_t cid_end = 0;
    std::string unicode_bytes;
    bool operator==(const BfRange&) const = default;
};

// True for U+0000..U+10FFFF outside the surrogates.
constexpr bool is_unicode_scalar(uint32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }
// UTF-16BE to UTF-8: surrogate pairs become their supplementary character, unpaired surrogates
// and a trailing odd byte are dropped.
std::string utf16be_to_utf8(ByteView bytes);

class UnicodeMap {
public:
    UnicodeMap() = default;

    // Sets the text of a CID; a lone no-break space never replaces a lone space.
    void add_cid2unichr(uint32_t cid, std::string text);
    // Sets the text of a CID from UTF-16BE bytes, always replacing.
    void add_cid2unichr_bytes(uint32_t cid, ByteView utf16be);
    void add_bf_range(uint32_t cid_start, uint32_t cid_end, std::string unicode_bytes);
    std::optional<std::string> get_unichr(uint32_t cid) const;
    // Neither an explicit entry nor a range.
    bool empty() const { return cid2unichr.empty() && ranges.empty(); }
    bool is_vertical() const { return vertical; }

    std::unordered_map<std::string, std::string> attrs;
    bool vertical = false;
    std::unordered_map<uint32_t, std::string> cid2unichr;
    std::vector<BfRange> ranges;
};

// The CID is the code point.
struct IdentityUnicodeMap {
    bool vertical = false;
    std::optional<std::string> get_unichr(uint32_t cid) const;
    bool is_vertical() const { return vertical; }
};

using DynUnicodeMap = std::variant<UnicodeMap, IdentityUnicodeMap>;
std::optional<std::string> dyn_get_unichr(const DynUnicodeMap& m, uint32_t cid);

// Reads the decoded data of a ToUnicode CMap token by token: bfchar, bfrange, cidchar and
// cidrange entries, wherever lines break, with or without their end keywords. Never fails; what
// cannot be read is skipped.
UnicodeMap parse_tounicode_cmap(ByteView data);

// "<0041>" style helpers: every slice from a '<' to the next '>', both included.
std::vector<std::string_view> extract_hex_sequences(std::string_view line);
// The bytes of a hex sequence (leading '<' and trailing '>' removed); none for odd length or a
// non-hex digit.
std::optional<std::string> parse_hex_bytes(std::string_view text);

// Hiragana, katakana and a few kanji keyed by JIS X 0208 code (fonts of the Adobe-Japan1 set).
UnicodeMap create_jis_unicode_map();

}  // namespace kestune::font
