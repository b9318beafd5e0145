/*
 * Maps CIDs to text and builds such maps from ToUnicode data. UnicodeMap holds explicit entries in
 * cid2unichr and unexpanded bfrange entries in ranges; get_unichr asks the first, then the second.
 * parse_tounicode_cmap runs a token loop that collects explicit entries per kind and applies them
 * at the end, while string-form bfranges go straight into ranges. Destination strings are UTF-16BE
 * and leave as UTF-8; for ranges that conversion waits until lookup, because the offset must be
 * added to the raw bytes.
 */
#include "core/font/unicode_map.h"

#include "core/utils/utf8.h"

#include <algorithm>

#include "core/font/cmap_tokens.h"
#include "core/font/encoding.h"
#include "core/utils/ascii.h"
#include "core/utils/limits.h"

namespace kestune::font {

std::string utf16be_to_utf8(ByteView bytes) {
    std::string out;
    utils::append_utf16be(out, bytes, utils::LoneSurrogate::Drop);
    return out;
}

// An ordinary space beats a no-break space (C2 A0 in UTF-8) in whichever order the two arrive for
// a CID. Otherwise the later text replaces the earlier one.
void UnicodeMap::add_cid2unichr(uint32_t cid, std::string text) {
    if (text == "\xC2\xA0") {
        auto it = cid2unichr.find(cid);
        if (it != cid2unichr.end() && it->second == " ") return;
    }
    cid2unichr[cid] = std::move(text);
}

// Replaces any earlier text, without the space rule of add_cid2unichr.
void UnicodeMap::add_cid2unichr_bytes(uint32_t cid, ByteView utf16be) {
    cid2unichr[cid] = utf16be_to_utf8(utf16be);
}

// Stores the range as given, so its cost does not depend on its span. A range whose end lies below
// its start matches no CID.
void UnicodeMap::add_bf_range(uint32_t cid_start, uint32_t cid_end, std::string unicode_bytes) {
    ranges.push_back(BfRange{cid_start, cid_end, std::move(unicode_bytes)});
}

// Explicit entries win over ranges, and among overlapping ranges the one added first wins.
std::optional<std::string> UnicodeMap::get_unichr(uint32_t cid) const {
    if (auto it = cid2unichr.find(cid); it != cid2unichr.end()) return it->second;
    for (const BfRange& r : ranges) {
        if (cid < r.cid_start || cid > r.cid_end) continue;
        // Advance the last (up to four) bytes of the start text by the CID's offset; a carry out
        // of those bytes is lost.
        uint8_t buf[64];
        // The stack buffer spares an allocation for start texts up to 64 bytes; longer ones are
        // copied to the heap, since the stored text must stay unchanged.
        std::string heap;
        uint8_t* b = buf;
        const size_t len = r.unicode_bytes.size();
        if (len > sizeof buf) {
            heap = r.unicode_bytes;
            b = reinterpret_cast<uint8_t*>(heap.data());
        } else {
            std::copy(r.unicode_bytes.begin(), r.unicode_bytes.end(), buf);
        }
        const size_t k = std::min<size_t>(4, len);
        // Example: start text 00 41 for CID 0x10. CID 0x12 reads v = 0x41, adds 2 and writes back
        // 00 43, which is "C". An empty start text makes k zero, and neither loop runs.
        uint32_t v = 0;
        for (size_t i = len - k; i < len; ++i) v = (v << 8) | b[i];
        v += cid - r.cid_start;
        for (size_t i = 0; i < k; ++i) b[len - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
        return utf16be_to_utf8(ByteView(b, len));
    }
    return std::nullopt;
}

// Takes the CID itself as the code point; surrogates and values above 0x10FFFF have no text.
std::optional<std::string> IdentityUnicodeMap::get_unichr(uint32_t cid) const {
    if (!is_unicode_scalar(cid)) return std::nullopt;
    std::string s;
    append_utf8(s, cid);
    return s;
}

// Calls get_unichr on whichever map the variant holds. Every alternative must offer that method
// with the same return type, or std::visit does not compile.
std::optional<std::string> dyn_get_unichr(const DynUnicodeMap& m, uint32_t cid) {
    return std::visit([cid](const auto& u) { return u.get_unichr(cid); }, m);
}

// The views keep their angle brackets and point into line, so they must not outlive its storage.
// An opening bracket without a closing one ends the search.
std::vector<std::string_view> extract_hex_sequences(std::string_view line) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (true) {
        const size_t lt = line.find('<', pos);
        if (lt == std::string_view::npos) break;
        const size_t gt = line.find('>', lt + 1);
        if (gt == std::string_view::npos) break;
        out.push_back(line.substr(lt, gt - lt + 1));
        pos = gt + 1;
    }
    return out;
}

std::optional<std::string> parse_hex_bytes(std::string_view text) {
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    // An odd digit count or one character that is not a hex digit rejects the whole text. Empty
    // brackets give an empty string, which differs from no result.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_nibble(static_cast<uint8_t>(text[i]));
        const int lo = hex_nibble(static_cast<uint8_t>(text[i + 1]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

// Covers 83 hiragana, 86 katakana and 7 kanji, the 176 entries reserved below. Both kana rows run
// in the same order in JIS and Unicode, so a constant shift is enough: 0x2422 becomes 0x3041 + 1 =
// 0x3042.
UnicodeMap create_jis_unicode_map() {
    UnicodeMap m;
    m.cid2unichr.reserve(176);
    std::string s;
    for (uint32_t c = 0x2421; c <= 0x2473; ++c) {
        s.clear();
        append_utf8(s, c - 0x2421 + 0x3041);
        m.add_cid2unichr(c, s);
    }
    for (uint32_t c = 0x2521; c <= 0x2576; ++c) {
        s.clear();
        append_utf8(s, c - 0x2521 + 0x30A1);
        m.add_cid2unichr(c, s);
    }
    // The kanji have no such shift between the two codes and need a table; they take the codes
    // 0x3021 to 0x3027.
    static constexpr char32_t kKanji[] = {0x4E9C, 0x5516, 0x5A03, 0x963F, 0x54C0, 0x611B, 0x6328};
    for (uint32_t i = 0; i < 7; ++i) {
        s.clear();
        append_utf8(s, kKanji[i]);
        m.add_cid2unichr(0x3021 + i, s);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// ToUnicode CMap parsing

namespace {

using detail::CMapToken;
using detail::CMapTokenizer;

// A cidrange entry maps at most kMaxCidRangeSpan codes, one CMap at most kMaxCidRangeCodes codes
// through cidrange entries, an array-form bfrange at most kMaxBfRangeArrayItems destinations.
using utils::limits::kMaxBfRangeArrayItems;
using utils::limits::kMaxCidRangeCodes;
using utils::limits::kMaxCidRangeSpan;

// The value of a source code: big-endian, fitting 32 bits (leading zero bytes allowed).
std::optional<uint32_t> code_value(std::string_view bytes) {
    // Zero bytes are dropped only while more than four bytes remain: 00 00 00 00 41 gives 0x41,
    // whereas 01 00 00 00 00 has no value. An empty code gives 0.
    size_t i = 0;
    while (i < bytes.size() && bytes[i] == '\0' && bytes.size() - i > 4) ++i;
    if (bytes.size() - i > 4) return std::nullopt;
    uint32_t v = 0;
    for (; i < bytes.size(); ++i) v = (v << 8) | static_cast<uint8_t>(bytes[i]);
    return v;
}

// Which kind of entry the parser is inside; it decides how the operand tokens are read.
enum class Block : uint8_t { None, BfChar, BfRange, CidChar, CidRange };

// Explicit entries are applied by kind after reading, in the order bfchar, bfrange arrays,
// cidchar, cidrange, so that a later kind wins for a CID whatever the order in the data.
struct Pending {
    uint32_t cid;
    std::string text;
};

}  // namespace

// A state machine over tokens: a keyword opens or closes a block, and other tokens are operands of
// the current block. An entry with an unusable code or operand is dropped alone, and reading goes
// on.
UnicodeMap parse_tounicode_cmap(ByteView data) {
    UnicodeMap map;
    std::vector<Pending> bfchar, bfarray, cidchar, cidrange;
    // Codes mapped by cidrange entries so far, summed over the whole CMap and not per block.
    uint64_t expanded = 0;

    CMapTokenizer lex(data);
    CMapToken tok;
    Block block = Block::None;
    // Operands of the entry being read.
    std::vector<std::string> strs;
    std::optional<std::string> dst_name;
    bool in_array = false;
    std::vector<std::string> array_items;

    // Runs at every keyword, so operands of an unfinished entry cannot leak into the next block.
    // It clears strs and in_array together, because the array branch indexes strs[0] and strs[1]
    // whenever in_array is set.
    auto reset_entry = [&] {
        strs.clear();
        dst_name.reset();
        in_array = false;
        array_items.clear();
    };

    while (lex.next(tok)) {
        using K = CMapToken::Kind;
        if (tok.kind == K::Keyword) {
            const std::string_view w = tok.text;
            reset_entry();
            if (w == "beginbfchar") block = Block::BfChar;
            else if (w == "beginbfrange") block = Block::BfRange;
            else if (w == "begincidchar") block = Block::CidChar;
            else if (w == "begincidrange") block = Block::CidRange;
            else block = Block::None;  // an end keyword or any other word closes the block
            continue;
        }
        switch (block) {
            case Block::None:
                break;
            case Block::BfChar:
                if (tok.kind == K::String) {
                    strs.push_back(std::move(tok.text));
                    if (strs.size() == 2) {
                        if (auto cid = code_value(strs[0])) bfchar.push_back({*cid, utf16be_to_utf8(as_bytes(strs[1]))});
                        strs.clear();
                    }
                } else if (tok.kind == K::Name && strs.size() == 1) {
                    // A glyph name as destination.
                    auto cid = code_value(strs[0]);
                    auto text = name2unicode(tok.text);
                    if (cid && text) bfchar.push_back({*cid, std::move(*text)});
                    strs.clear();
                } else {
                    strs.clear();
                }
                break;
            case Block::BfRange:
                if (in_array) {
                    if (tok.kind == K::String) {
                        // Items past the limit are still consumed, so the parser keeps its place
                        // up to the closing bracket.
                        if (array_items.size() < kMaxBfRangeArrayItems) array_items.push_back(std::move(tok.text));
                    } else if (tok.kind == K::ArrayClose) {
                        auto lo = code_value(strs[0]);
                        auto hi = code_value(strs[1]);
                        if (lo && hi && *lo <= *hi) {
                            for (size_t i = 0; i < array_items.size(); ++i) {
                                // The sum needs 64 bits, as lo may be near the 32-bit maximum.
                                // Items beyond hi are ignored, and CIDs without an item get no
                                // entry: bounds 1 and 3 with two items map only 1 and 2.
                                const uint64_t cid = uint64_t{*lo} + i;
                                if (cid > *hi) break;
                                bfarray.push_back({static_cast<uint32_t>(cid), utf16be_to_utf8(as_bytes(array_items[i]))});
                            }
                        }
                        reset_entry();
                    }
                } else if (tok.kind == K::String) {
                    strs.push_back(std::move(tok.text));
                    if (strs.size() == 3) {
                        auto lo = code_value(strs[0]);
                        auto hi = code_value(strs[1]);
                        // Passes the destination on as raw bytes; get_unichr adds the offset to
                        // them and converts afterwards.
                        if (lo && hi) map.add_bf_range(*lo, *hi, std::move(strs[2]));
                        strs.clear();
                    }
                } else if (tok.kind == K::ArrayOpen && strs.size() == 2) {
                    // The array form is entered only once both bounds are held; they stay in strs
                    // until the closing bracket.
                    in_array = true;
                    array_items.clear();
                } else {
                    strs.clear();
                }
                break;
            case Block::CidChar:
                if (tok.kind == K::String) {
                    // A further string replaces the one before, so the code is the last string
                    // ahead of the integer.
                    strs.assign(1, std::move(tok.text));
                } else if (tok.kind == K::Int && strs.size() == 1) {
                    auto code = code_value(strs[0]);
                    // The range is tested on the token's own value before the cast, so a negative
                    // number cannot turn into a valid code point.
                    if (code && tok.value >= 0 && tok.value <= 0x10FFFF && is_unicode_scalar(static_cast<uint32_t>(tok.value))) {
                        std::string s;
                        append_utf8(s, static_cast<char32_t>(tok.value));
                        cidchar.push_back({*code, std::move(s)});
                    }
                    strs.clear();
                } else {
                    strs.clear();
                }
                break;
            case Block::CidRange:
                if (tok.kind == K::String) {
                    // A third string starts a new pair of bounds instead of extending the old one.
                    if (strs.size() == 2) strs.clear();
                    strs.push_back(std::move(tok.text));
                } else if (tok.kind == K::Int && strs.size() == 2) {
                    auto lo = code_value(strs[0]);
                    auto hi = code_value(strs[1]);
                    if (lo && hi && *lo <= *hi && tok.value >= 0 && tok.value <= 0x10FFFF) {
                        // The bounds 0 and 0xFFFFFFFF span 2^32 codes, one more than 32 bits can
                        // hold.
                        const uint64_t span = uint64_t{*hi} - *lo + 1;
                        // A range over either limit is skipped whole and not counted, so a smaller
                        // one after it may still fit.
                        if (span <= kMaxCidRangeSpan && expanded + span <= kMaxCidRangeCodes) {
                            expanded += span;
                            for (uint64_t i = 0; i < span; ++i) {
                                const uint64_t cp = static_cast<uint64_t>(tok.value) + i;
                                // Past the last code point nothing valid can follow, so the loop
                                // ends; surrogates are only a gap, and the codes after them are
                                // still mapped.
                                if (cp > 0x10FFFF) break;
                                if (!is_unicode_scalar(static_cast<uint32_t>(cp))) continue;
                                std::string s;
                                append_utf8(s, static_cast<char32_t>(cp));
                                cidrange.push_back({static_cast<uint32_t>(*lo + i), std::move(s)});
                            }
                        }
                    }
                    strs.clear();
                } else {
                    strs.clear();
                }
                break;
        }
    }

    // Within one kind the later entry wins. The last two kinds go through add_cid2unichr, so a
    // no-break space from them does not displace a space set by a bfchar or a bfrange array.
    for (auto& p : bfchar) map.cid2unichr[p.cid] = std::move(p.text);
    for (auto& p : bfarray) map.cid2unichr[p.cid] = std::move(p.text);
    for (auto& p : cidchar) map.add_cid2unichr(p.cid, std::move(p.text));
    for (auto& p : cidrange) map.add_cid2unichr(p.cid, std::move(p.text));
    return map;
}

}  // namespace kestune::font
