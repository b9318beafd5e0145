// CMaps: the decoders that turn the bytes a composite font shows into CIDs. `CMap` is a table of
// explicit codes and code ranges; `IdentityCMap` reads two bytes per CID and `IdentityCMapByte`
// one. `CMapDB` answers questions about predefined CMap names.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/bytes.h"

namespace kestune::font {

// One code range: codes from `start` to `end` (bytewise) map to consecutive CIDs from `cid_start`.
struct CidRange {
    std::string start;
    std::string end;
    uint32_t cid_start = 0;
    bool operator==(const CidRange&) const = default;
};

class CMap;

// Lazily yields the CIDs of a byte string through a `CMap`. Borrows both the map and the bytes.
class CMapDecoder {
public:
    CMapDecoder(const CMap& cmap, ByteView code) : cmap_(&cmap), code_(code) {}
    std::optional<uint32_t> next();

private:
    const CMap* cmap_;
    ByteView code_;
    size_t pos_ = 0;
};

class CMap {
public:
    CMap() = default;

    // Stores an explicit code; a later call for the same code replaces the earlier CID.
    void add_code2cid(ByteView code, uint32_t cid);
    void add_code2cid(std::string_view code, uint32_t cid) { add_code2cid(as_bytes(code), cid); }
    // Appends a range as given (no validation).
    void add_cid_range(std::string start, std::string end, uint32_t cid_start);
    // A code space range: a code of this length inside it that no mapping covers is skipped whole
    // instead of byte by byte, so that the codes after it stay aligned.
    void add_codespace_range(std::string start, std::string end);

    std::vector<CidRange> range_entries() const { return ranges; }
    // Explicit mappings: one-byte codes, then two-byte codes, then the others.
    std::vector<std::pair<std::string, uint32_t>> explicit_mappings() const;
    std::optional<std::string> name() const;
    void set_vertical(bool v) { vertical = v; }
    bool is_vertical() const { return vertical; }
    // True when the map has no explicit code and no range.
    bool empty() const;

    CMapDecoder decode(ByteView code) const { return CMapDecoder(*this, code); }
    // Appends every CID of `code` to `out`.
    void decode_into(ByteView code, std::vector<uint32_t>& out) const;

    // The CID of exactly these bytes (an explicit code, else the first range holding it).
    std::optional<uint32_t> lookup(ByteView code) const;

    std::unordered_map<std::string, std::string> attrs;
    bool vertical = false;
    std::array<uint32_t, 256> code1_to_cid{};
    std::bitset<256> code1_present;
    std::unordered_map<uint16_t, uint32_t> code2_to_cid;
    std::unordered_map<std::string, uint32_t> code_to_cid;
    std::vector<CidRange> ranges;
    std::vector<std::pair<std::string, std::string>> codespace;

private:
    friend class CMapDecoder;
    // Length of the code space range that holds the code at the front of `rest`, or 0.
    size_t codespace_length(ByteView rest) const;
};

// Every two bytes, read big-endian, are one CID; a trailing odd byte is dropped.
struct IdentityCMap {
    bool vertical = false;
    bool is_vertical() const { return vertical; }
    void decode_into(ByteView code, std::vector<uint32_t>& out) const;
};

// Every byte is one CID.
struct IdentityCMapByte {
    bool vertical = false;
    bool is_vertical() const { return vertical; }
    void decode_into(ByteView code, std::vector<uint32_t>& out) const;
};

// The decoder a font holds.
using DynCMap = std::variant<CMap, IdentityCMap, IdentityCMapByte>;

bool dyn_cmap_is_vertical(const DynCMap& cmap);
void dyn_cmap_decode_into(const DynCMap& cmap, ByteView code, std::vector<uint32_t>& out);

// Predicates on predefined CMap names (exact, case-sensitive).
struct CMapDB {
    // The name ends in "V".
    static bool is_vertical(std::string_view name);
    // Identity-H, Identity-V, DLIdent-H, DLIdent-V.
    static bool is_identity_cmap(std::string_view name);
    // OneByteIdentityH, OneByteIdentityV.
    static bool is_identity_cmap_byte(std::string_view name);
    // The 26 CJK CMaps whose codes are all two bytes long.
    static bool is_cjk_2byte_cmap(std::string_view name);
    // The decoder a font uses for a CMap name: an identity decoder, a full two-byte range for
    // the CJK names, an empty map for any other name; vertical when the name ends in "V".
    static DynCMap for_name(std::string_view name);
};

}  // namespace kestune::font
