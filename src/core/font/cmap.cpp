/*
 * Maps the character codes of a PDF string to CIDs, through stored tables and ranges or through
 * fixed identity rules. A CMap is filled first with single codes, CID ranges and codespace ranges;
 * CMapDecoder then walks a string, asking lookup for each CID and codespace_length for how far to
 * step over an unmapped code. The two identity maps skip the tables and compute CIDs straight from
 * the bytes. CMapDB picks one of the three forms from a CMap name, and the dyn_cmap functions
 * forward to whichever form is held.
 */
#include "core/font/cmap.h"

#include <algorithm>

namespace kestune::font {

namespace {

// Reads the bytes as a big-endian number; beyond four bytes only the low 32 bits remain.
uint32_t be_value(ByteView b) {
    uint32_t v = 0;
    for (uint8_t c : b) v = (v << 8) | c;
    return v;
}

// Bytewise lexicographic comparison; a prefix sorts first.
int compare_bytes(ByteView a, std::string_view b) {
    // string_view compares chars as unsigned bytes, so 0x80 and above sort after ASCII, as code
    // ranges need.
    std::string_view av = as_chars(a);
    int c = av.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// A later call for the same code replaces its CID. The key depends on the length, and lookup must
// build it the same way: bytes 81 40 become 0x8140.
void CMap::add_code2cid(ByteView code, uint32_t cid) {
    if (code.size() == 1) {
        code1_to_cid[code[0]] = cid;
        // CID 0 is a valid target, so the array entry alone could not tell a mapped code from an
        // unmapped one.
        code1_present.set(code[0]);
    } else if (code.size() == 2) {
        code2_to_cid[static_cast<uint16_t>((code[0] << 8) | code[1])] = cid;
    } else {
        code_to_cid[std::string(as_chars(code))] = cid;
    }
}

void CMap::add_cid_range(std::string start, std::string end, uint32_t cid_start) {
    ranges.push_back(CidRange{std::move(start), std::move(end), cid_start});
}

void CMap::add_codespace_range(std::string start, std::string end) {
    // Codespace ranges that are empty, of unequal bounds or longer than four bytes are dropped
    // silently. codespace_length relies on this: it indexes end by the length of start, and a zero
    // length means no match there.
    if (start.empty() || start.size() != end.size() || start.size() > 4) return;
    codespace.emplace_back(std::move(start), std::move(end));
}

// Gives the single-code mappings as byte strings, one-byte codes first in ascending order. CID
// ranges are neither expanded nor included.
std::vector<std::pair<std::string, uint32_t>> CMap::explicit_mappings() const {
    std::vector<std::pair<std::string, uint32_t>> out;
    out.reserve(code1_present.count() + code2_to_cid.size() + code_to_cid.size());
    for (size_t c = 0; c < 256; ++c) {
        if (code1_present.test(c)) out.emplace_back(std::string(1, static_cast<char>(c)), code1_to_cid[c]);
    }
    for (const auto& [k, cid] : code2_to_cid) {
        std::string s;
        s.push_back(static_cast<char>(k >> 8));
        s.push_back(static_cast<char>(k & 0xFF));
        out.emplace_back(std::move(s), cid);
    }
    for (const auto& [k, cid] : code_to_cid) out.emplace_back(k, cid);
    return out;
}

std::optional<std::string> CMap::name() const {
    auto it = attrs.find("CMapName");
    if (it == attrs.end()) return std::nullopt;
    return it->second;
}

// Codespace ranges and attributes do not count: a map holding only those is still empty.
bool CMap::empty() const {
    return code1_present.none() && code2_to_cid.empty() && code_to_cid.empty() && ranges.empty();
}

std::optional<uint32_t> CMap::lookup(ByteView code) const {
    const size_t k = code.size();
    if (k == 1) {
        if (code1_present.test(code[0])) return code1_to_cid[code[0]];
    } else if (k == 2) {
        auto it = code2_to_cid.find(static_cast<uint16_t>((code[0] << 8) | code[1]));
        if (it != code2_to_cid.end()) return it->second;
    } else if (!code_to_cid.empty()) {
        auto it = code_to_cid.find(std::string(as_chars(code)));
        if (it != code_to_cid.end()) return it->second;
    }
    // Single codes were tried first, so they override ranges. Among overlapping ranges the one
    // added first wins.
    for (const CidRange& r : ranges) {
        if (r.start.size() != k) continue;
        if (compare_bytes(code, r.start) < 0 || compare_bytes(code, r.end) > 0) continue;
        // With a range from 00 20 to 00 7E starting at CID 1, code 00 41 gives 0x41 - 0x20 + 1 =
        // 34.
        return be_value(code) - be_value(as_bytes(r.start)) + r.cid_start;  // wraps by design
    }
    return std::nullopt;
}

// Gives the length of the first range, in the order added, that holds the leading bytes, or 0 when
// none does. Bounds apply per byte, unlike in lookup: for 81 40 to 9F FC, the code 82 20 is
// outside because 20 is below 40.
size_t CMap::codespace_length(ByteView rest) const {
    for (const auto& [start, end] : codespace) {
        const size_t k = start.size();
        if (k > rest.size()) continue;
        // Each byte must lie within the bounds of its position.
        bool inside = true;
        for (size_t i = 0; i < k && inside; ++i) {
            const uint8_t lo = static_cast<uint8_t>(start[i]);
            const uint8_t hi = static_cast<uint8_t>(end[i]);
            inside = rest[i] >= lo && rest[i] <= hi;
        }
        if (inside) return k;
    }
    return 0;
}

std::optional<uint32_t> CMapDecoder::next() {
    while (pos_ < code_.size()) {
        const size_t left = code_.size() - pos_;
        const size_t n = std::min<size_t>(4, left);
        // The longest code wins: four bytes are tried first, then shorter ones, so a mapped
        // two-byte code hides a one-byte code with the same first byte.
        for (size_t k = n; k >= 1; --k) {
            if (auto cid = cmap_->lookup(code_.subspan(pos_, k))) {
                pos_ += k;
                return cid;
            }
        }
        const size_t skip = cmap_->codespace_length(code_.subspan(pos_));
        // An unmapped code yields no CID and is stepped over whole if a codespace range holds it,
        // else by one byte. The step is never zero, so the loop ends.
        pos_ += skip ? skip : 1;
    }
    return std::nullopt;
}

void CMap::decode_into(ByteView code, std::vector<uint32_t>& out) const {
    CMapDecoder d(*this, code);
    while (auto cid = d.next()) out.push_back(*cid);
}

void IdentityCMap::decode_into(ByteView code, std::vector<uint32_t>& out) const {
    out.reserve(out.size() + code.size() / 2);
    // Two bytes make one CID, high byte first; an odd last byte is ignored. Bytes 00 41 01 give
    // only 65.
    for (size_t i = 0; i + 1 < code.size(); i += 2) out.push_back((uint32_t{code[i]} << 8) | code[i + 1]);
}

void IdentityCMapByte::decode_into(ByteView code, std::vector<uint32_t>& out) const {
    out.insert(out.end(), code.begin(), code.end());
}

bool dyn_cmap_is_vertical(const DynCMap& cmap) {
    return std::visit([](const auto& c) { return c.is_vertical(); }, cmap);
}

void dyn_cmap_decode_into(const DynCMap& cmap, ByteView code, std::vector<uint32_t>& out) {
    std::visit([&](const auto& c) { c.decode_into(code, out); }, cmap);
}

// Only the last letter decides, so any name ending in V is vertical.
bool CMapDB::is_vertical(std::string_view name) { return !name.empty() && name.back() == 'V'; }

bool CMapDB::is_identity_cmap(std::string_view name) {
    return name == "Identity-H" || name == "Identity-V" || name == "DLIdent-H" || name == "DLIdent-V";
}

bool CMapDB::is_identity_cmap_byte(std::string_view name) {
    return name == "OneByteIdentityH" || name == "OneByteIdentityV";
}

bool CMapDB::is_cjk_2byte_cmap(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "H", "V", "EUC-H", "EUC-V", "B5pc-H", "B5pc-V", "GBK-EUC-H", "GBK-EUC-V", "90ms-RKSJ-H",
        "90ms-RKSJ-V", "90pv-RKSJ-H", "90pv-RKSJ-V", "KSCms-UHC-H", "KSCms-UHC-V", "UniGB-UCS2-H",
        "UniGB-UCS2-V", "UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V",
        "UniKS-UTF16-H", "UniKS-UTF16-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V", "UniCNS-UTF16-H",
        "UniCNS-UTF16-V"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

DynCMap CMapDB::for_name(std::string_view name) {
    const bool v = is_vertical(name);
    if (is_identity_cmap(name)) return IdentityCMap{v};
    if (is_identity_cmap_byte(name)) return IdentityCMapByte{v};
    CMap m;
    m.attrs["CMapName"] = std::string(name);
    m.vertical = v;
    // One range over all two-byte codes starting at CID 0 makes the CID equal the code. The
    // explicit length keeps the two NUL bytes, which a plain literal would lose. Any other name
    // gets a map without mappings.
    if (is_cjk_2byte_cmap(name)) m.add_cid_range(std::string("\0\0", 2), "\xFF\xFF", 0);
    return m;
}

}  // namespace kestune::font
