// The CMap data files of lumbrake's CMapDB: where they are searched for, how one is read
// (gzip-compressed JSON) and how its content becomes a core CMap or Unicode map. The search and
// the reading touch no Python object, so they run with the GIL released; only the search folders
// are worked out with it held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/font/cmap.h"
#include "core/font/unicode_map.h"
#include "core/utils/limits.h"

namespace kestune::python {

// A failure of a data file, raised by the caller as KeyError (NotFound) or ValueError.
struct CMapDataError {
    enum class Kind : uint8_t { NotFound, Value };
    Kind kind = Kind::Value;
    std::string message;
};

template <class T>
using CMapDataResult = std::expected<T, CMapDataError>;

// A key of a data file or of a widths dict as a number: decimal digits with at most one leading
// '+', leading zeros allowed, value at most `max`; none for anything else.
std::optional<uint64_t> parse_decimal_key(std::string_view s, uint64_t max);

// Nesting depth past which a data file is refused (code trees are a few levels deep).
using utils::limits::kMaxCMapJsonDepth;

// The folders searched, in order: $CMAP_PATH when set and valid UTF-8, else /usr/share/lumbrake/;
// then the "cmap" folder beside lumbrake's __file__. Needs the GIL: imports lumbrake, and raises
// whatever the import or the __file__ lookup raises.
std::vector<std::filesystem::path> cmap_search_folders();

// Finds "{name}.json.gz" in the folders and parses it. A candidate counts only when its canonical
// path lies inside the canonical folder, so no name reaches a file outside the folders ("..",
// absolute names, symbolic links pointing out). Errors: NotFound "CMap not found: {name}",
// "failed to open {path}: {reason}", "failed to parse {path}: {reason}".
CMapDataResult<nlohmann::json> load_cmap_json(std::string_view name, const std::vector<std::filesystem::path>& folders);

// Walks one code tree ({decimal byte: CID or tree}) into `cmap`; `prefix` holds the bytes of the
// path so far and is left as it was found.
CMapDataResult<void> parse_code2cid_json(const nlohmann::json& value, std::string& prefix, font::CMap& cmap);

// A CMap data file's content as a core CMap named `name`: explicit codes only, vertical from
// IS_VERTICAL when it is a boolean, else from the name.
CMapDataResult<font::CMap> cmap_from_json(std::string_view name, const nlohmann::json& value);

struct LoadedUnicodeMap {
    font::UnicodeMap map;
    std::unordered_map<uint32_t, std::string> table;  // CID -> text, as the file gives them
};

// A Unicode-map data file's content for one writing mode (CID2UNICHR_V or CID2UNICHR_H). `name`
// is the map's name without the "to-unicode-" prefix.
CMapDataResult<LoadedUnicodeMap> unicode_map_from_json(std::string_view name, bool vertical,
                                                       const nlohmann::json& value);

}  // namespace kestune::python
