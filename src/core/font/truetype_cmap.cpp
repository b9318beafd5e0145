/*
 * Turns the cmap table of a TrueType font into a map from glyph index to text. TrueTypeFont::open
 * reads the table directory into tables_; create_unicode_map looks up the cmap record there, lists
 * its subtables and lets one reader per format fill a shared code-to-glyph map in subtable order.
 * That map is then sorted by code and inverted. Bytes are read through Reader, which refuses to go
 * past the end. A short read in an accepted subtable fails the whole call, while a truncated
 * directory or a spent code budget keeps what was gathered.
 */
#include "core/font/truetype_cmap.h"

#include <algorithm>
#include <vector>

#include "core/utils/limits.h"

namespace kestune::font {

namespace {

TrueTypeFontError io_error() { return TrueTypeFontError{TrueTypeFontError::Kind::IoError, "unexpected end of font data"}; }
TrueTypeFontError not_found() { return TrueTypeFontError{TrueTypeFontError::Kind::CMapNotFound, {}}; }

// A bounds-checked big-endian reader over the font bytes.
class Reader {
public:
    explicit Reader(ByteView d) : d_(d) {}
    // Seeking to exactly the end is allowed and leaves nothing to read. A refused seek keeps the
    // old position, so pos_ never exceeds the size and the subtractions in the read methods cannot
    // wrap.
    bool seek(uint64_t pos) {
        if (pos > d_.size()) return false;
        pos_ = static_cast<size_t>(pos);
        return true;
    }
    size_t tell() const { return pos_; }
    // The sum is formed in 64 bits so that it cannot wrap before seek checks it.
    bool skip(size_t n) { return seek(uint64_t{pos_} + n); }
    bool u16(uint16_t& v) {
        if (d_.size() - pos_ < 2) return false;
        v = static_cast<uint16_t>((d_[pos_] << 8) | d_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (d_.size() - pos_ < 4) return false;
        v = (uint32_t{d_[pos_]} << 24) | (uint32_t{d_[pos_ + 1]} << 16) | (uint32_t{d_[pos_ + 2]} << 8) | d_[pos_ + 3];
        pos_ += 4;
        return true;
    }
    bool u8(uint8_t& v) {
        if (pos_ >= d_.size()) return false;
        v = d_[pos_++];
        return true;
    }
    size_t remaining() const { return d_.size() - pos_; }

private:
    ByteView d_;
    size_t pos_ = 0;
};

// Character code -> glyph index; a later subtable overrides an earlier one for the same code.
using CharToGlyph = std::unordered_map<uint32_t, uint16_t>;

// Codes one subtable may map; overlapping segments of a damaged table stop there.
using utils::limits::kMaxCodesPerSubtable;

bool read_format0(Reader& r, CharToGlyph& out) {
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t g;
        if (!r.u8(g)) return false;
        out[i] = g;
    }
    return true;
}

// Format 2 mixes one-byte and two-byte codes: 256 keys choose a subheader for each high byte, and
// each subheader covers a run of low bytes.
bool read_format2(Reader& r, CharToGlyph& out) {
    std::vector<uint8_t> first_bytes(8192, 0);
    uint16_t max_key = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t k;
        if (!r.u16(k)) return false;
        // The keys are subheader indices times 8, the size of a subheader. This inverts them: key
        // 16 at i = 0x81 makes 0x81 the high byte of subheader 2. Subheader 0 keeps high byte 0,
        // so its codes stay single bytes.
        if (k != 0) first_bytes[k / 8] = static_cast<uint8_t>(i);
        max_key = std::max(max_key, k);
    }
    const size_t count = max_key / 8 + 1;
    struct SubHeader {
        uint16_t first_code, entry_count, delta;
        size_t glyph_pos;
    };
    std::vector<SubHeader> subs;
    // Checked before reserving, so a damaged key cannot ask for more subheaders than the data
    // holds.
    if (count > r.remaining() / 8) return false;
    subs.reserve(count);
    for (size_t j = 0; j < count; ++j) {
        uint16_t first, n, delta, offset;
        if (!r.u16(first) || !r.u16(n) || !r.u16(delta)) return false;
        const size_t offset_pos = r.tell();
        if (!r.u16(offset)) return false;
        // The offset counts from the position of its own field, hence the tell before reading it.
        subs.push_back({first, n, delta, offset_pos + offset});
    }
    uint64_t budget = kMaxCodesPerSubtable;
    for (size_t j = 0; j < subs.size(); ++j) {
        const SubHeader& s = subs[j];
        if (s.entry_count == 0) continue;
        if (s.entry_count > budget) break;
        budget -= s.entry_count;
        const uint32_t first = uint32_t{first_bytes[j]} * 256 + s.first_code;
        if (!r.seek(s.glyph_pos)) return false;
        for (uint32_t e = 0; e < s.entry_count; ++e) {
            uint16_t g;
            if (!r.u16(g)) return false;
            // Glyph 0 means no glyph and takes no delta; other sums wrap modulo 65536.
            if (g != 0) g = static_cast<uint16_t>(g + s.delta);
            out[first + e] = g;
        }
    }
    return true;
}

// Format 4 describes codes as segments, stored as four parallel arrays of end codes, start codes,
// deltas and offsets.
bool read_format4(Reader& r, CharToGlyph& out) {
    uint16_t segx2;
    if (!r.u16(segx2) || !r.skip(6)) return false;
    const size_t segs = segx2 / 2;
    // Four arrays of two bytes per segment, plus the two padding bytes skipped after the end
    // codes. Checking here keeps the vectors within what the data can fill.
    if (segs * 8 + 2 > r.remaining()) return false;
    std::vector<uint16_t> ends(segs), starts(segs), deltas(segs), offsets(segs);
    for (auto& v : ends)
        if (!r.u16(v)) return false;
    if (!r.skip(2)) return false;
    for (auto& v : starts)
        if (!r.u16(v)) return false;
    for (auto& v : deltas)
        if (!r.u16(v)) return false;
    const size_t offsets_pos = r.tell();
    for (auto& v : offsets)
        if (!r.u16(v)) return false;
    uint64_t budget = kMaxCodesPerSubtable;
    for (size_t s = 0; s < segs; ++s) {
        const uint32_t c0 = starts[s], e = ends[s];
        if (c0 > e) continue;
        // A segment that no longer fits the budget ends the reading without an error, so the codes
        // mapped so far are kept.
        if (e - c0 + 1 > budget) break;
        budget -= e - c0 + 1;
        if (offsets[s] == 0) {
            // The delta works modulo 65536, which lets it act as a negative number: code 0x41 with
            // delta 0xFFE0 gives glyph 0x21.
            for (uint32_t c = c0; c <= e; ++c) out[c] = static_cast<uint16_t>(c + deltas[s]);
        } else {
            // An offset counts from its own slot in the offsets array. With the array at 100,
            // segment 1 and offset 10 lead to 100 + 2 + 10 = 112.
            if (!r.seek(uint64_t{offsets_pos} + 2 * s + offsets[s])) return false;
            for (uint32_t c = c0; c <= e; ++c) {
                uint16_t g;
                if (!r.u16(g)) return false;
                out[c] = static_cast<uint16_t>(g + deltas[s]);
            }
        }
    }
    return true;
}

}  // namespace

std::expected<TrueTypeFont, TrueTypeFontError> TrueTypeFont::open(ByteView data) {
    // This check covers the 12 header bytes, so the results of the seeks and the read below need
    // no test.
    if (data.size() < 12) return std::unexpected(io_error());
    TrueTypeFont font(data);
    Reader r(data);
    r.seek(4);
    uint16_t ntables = 0;
    r.u16(ntables);
    r.seek(12);
    for (uint32_t i = 0; i < ntables; ++i) {
        if (r.remaining() < 16) break;  // a truncated directory keeps the records read so far
        uint32_t tag = 0, checksum = 0, offset = 0, length = 0;
        r.u32(tag);
        r.u32(checksum);
        r.u32(offset);
        r.u32(length);
        // If a tag occurs twice, the later record replaces the earlier one.
        font.tables_[tag] = TableRecord{offset, length};
    }
    return font;
}

std::expected<UnicodeMap, TrueTypeFontError> TrueTypeFont::create_unicode_map() const {
    constexpr uint32_t kCmapTag = 0x636D6170;  // "cmap"
    auto it = tables_.find(kCmapTag);
    if (it == tables_.end()) return std::unexpected(not_found());
    const uint64_t base = it->second.offset;
    Reader r(data_);
    uint16_t version, count;
    if (!r.seek(base) || !r.u16(version) || !r.u16(count)) return std::unexpected(io_error());
    struct Sub {
        uint16_t platform, encoding;
        uint32_t offset;
    };
    std::vector<Sub> subs;
    if (count > r.remaining() / 8) return std::unexpected(io_error());
    subs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Sub s;
        if (!r.u16(s.platform) || !r.u16(s.encoding) || !r.u32(s.offset)) return std::unexpected(io_error());
        subs.push_back(s);
    }
    CharToGlyph char2gid;
    for (const Sub& s : subs) {
        const bool accepted = s.platform == 0 || (s.platform == 3 && (s.encoding == 1 || s.encoding == 10));
        if (!accepted) continue;
        uint16_t format;
        // Subtable offsets count from the start of the cmap table, not of the file. The four
        // skipped bytes are the length and language fields that follow the format number in
        // formats 0, 2 and 4.
        if (!r.seek(base + s.offset) || !r.u16(format) || !r.skip(4)) return std::unexpected(io_error());
        bool ok = true;
        switch (format) {
            case 0: ok = read_format0(r, char2gid); break;
            case 2: ok = read_format2(r, char2gid); break;
            case 4: ok = read_format4(r, char2gid); break;
            // Other formats add nothing and are no error; if no subtable adds a code, the result
            // is CMapNotFound.
            default: break;
        }
        if (!ok) return std::unexpected(io_error());
    }
    if (char2gid.empty()) return std::unexpected(not_found());

    // Lowest code first, so that the lowest character of a glyph is the one it keeps.
    std::vector<std::pair<uint32_t, uint16_t>> pairs(char2gid.begin(), char2gid.end());
    std::sort(pairs.begin(), pairs.end());
    UnicodeMap map;
    map.cid2unichr.reserve(pairs.size());
    std::string text;
    for (const auto& [code, gid] : pairs) {
        // Surrogate codes have no UTF-8 form. Skipping them before the contains test leaves the
        // glyph free for a higher code.
        if (!is_unicode_scalar(code)) continue;
        if (map.cid2unichr.contains(gid)) continue;
        text.clear();
        append_utf8(text, code);
        map.add_cid2unichr(gid, text);
    }
    return map;
}

std::expected<UnicodeMap, TrueTypeFontError> create_unicode_map_from_ttf(ByteView data) {
    auto font = TrueTypeFont::open(data);
    if (!font) return std::unexpected(font.error());
    return font->create_unicode_map();
}

}  // namespace kestune::font
