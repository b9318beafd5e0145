/*
 * Loads character map tables from gzip-compressed JSON files and builds font maps from them.
 * cmap_search_folders gives the folders in order of preference, load_cmap_json picks the first
 * matching file inside one of them and parses it while GzipStreamBuf decompresses, and
 * cmap_from_json or unicode_map_from_json turns the parsed value into a map. Missing or bad files
 * come back as CMapDataError values, NotFound when no folder has the file and Value for the rest.
 * Finding the folders runs Python code and throws instead, so that step needs the GIL. A build
 * that fails returns the error and no partial map.
 */
#include "python/cmap_data.h"

#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <pybind11/pybind11.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <streambuf>
#include <system_error>

#include "core/utils/utf8.h"
#include "python/casting.h"

namespace kestune::python {

namespace fs = std::filesystem;
namespace py = pybind11;
using nlohmann::json;

namespace {

CMapDataError value_error(std::string message) { return {CMapDataError::Kind::Value, std::move(message)}; }

// --- search folders -------------------------------------------------------------------------

// True when every component of `folder` starts `path` (so /a/bc is not inside /a/b).
bool path_inside(const fs::path& folder, const fs::path& path) {
    // Both paths are walked in step; the folder running out first means inside, so a path equal to
    // the folder passes too. Components are compared as text, so the caller resolves links and ..
    // beforehand.
    auto pi = path.begin();
    for (const fs::path& part : folder) {
        if (part.empty()) continue;  // a trailing separator
        while (pi != path.end() && pi->empty()) ++pi;
        if (pi == path.end() || *pi != part) return false;
        ++pi;
    }
    return true;
}

// --- gzip reading ---------------------------------------------------------------------------

// Decompresses a gzip file (one member or several in a row) as a stream of bytes. A failure ends
// the stream and is kept in `error()`.
class GzipStreamBuf final : public std::streambuf {
public:
    // The file is borrowed and must stay open as long as this object is read. Adding 16 to the
    // window bits makes zlib expect the gzip format and check its trailer.
    explicit GzipStreamBuf(std::FILE* file) : file_(file) {
        if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) {
            error_ = "cannot start decompression";
            return;
        }
        initialised_ = true;
    }
    GzipStreamBuf(const GzipStreamBuf&) = delete;
    GzipStreamBuf& operator=(const GzipStreamBuf&) = delete;
    ~GzipStreamBuf() override {
        if (initialised_) inflateEnd(&zs_);
    }

    const std::string& error() const { return error_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (!error_.empty() || finished_) return traits_type::eof();
        // One round may use up input without giving output, as for a header split over two reads,
        // so it goes on until there is a byte to return or the stream ends.
        for (;;) {
            if (zs_.avail_in == 0) {
                if (input_ended_) {
                    // Input that stops inside a member is a truncated file; in_member_ starts as
                    // true, so an empty file is reported the same way. Input ending between
                    // members is the normal end.
                    if (in_member_) error_ = "unexpected end of compressed data";
                    finished_ = true;
                    return traits_type::eof();
                }
                errno = 0;
                const size_t n = std::fread(in_.data(), 1, in_.size(), file_);
                if (n == 0) {
                    if (std::ferror(file_)) {
                        error_ = std::generic_category().message(errno ? errno : EIO);
                        return traits_type::eof();
                    }
                    input_ended_ = true;
                    continue;
                }
                zs_.next_in = in_.data();
                zs_.avail_in = static_cast<uInt>(n);
            }
            if (!in_member_) {  // another member follows the one that ended
                inflateReset(&zs_);
                in_member_ = true;
            }
            zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
            zs_.avail_out = static_cast<uInt>(out_.size());
            const int r = inflate(&zs_, Z_NO_FLUSH);
            const size_t produced = out_.size() - zs_.avail_out;
            if (r == Z_STREAM_END) {
                in_member_ = false;
            } else if (r != Z_OK && !(r == Z_BUF_ERROR && zs_.avail_in == 0)) {
                // Z_BUF_ERROR with no input left does not come here: it just means that the next
                // read is needed.
                error_ = zs_.msg ? zs_.msg : zError(r);
                return traits_type::eof();
            }
            if (produced > 0) {
                setg(out_.data(), out_.data(), out_.data() + produced);
                return traits_type::to_int_type(*gptr());
            }
        }
    }

private:
    std::FILE* file_;
    z_stream zs_{};
    bool initialised_ = false;
    bool in_member_ = true;
    bool input_ended_ = false;
    bool finished_ = false;
    std::string error_;
    std::array<unsigned char, 1 << 16> in_{};
    std::array<char, 1 << 16> out_{};
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct DepthExceeded {};

// Opens the file for reading without ever blocking (a FIFO would wait for a writer). Regular
// files and folders are read; a folder then fails as unreadable data.
std::expected<std::unique_ptr<std::FILE, FileCloser>, std::string> open_data_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::generic_category().message(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        // Saved before close, which may overwrite errno. Once fdopen succeeds, closing the stream
        // closes the descriptor too.
        const int e = errno;
        ::close(fd);
        return std::unexpected(std::generic_category().message(e));
    }
    return std::unique_ptr<std::FILE, FileCloser>(f);
}

// --- numbers in keys --------------------------------------------------------------------------

// A JSON integer that is not negative; none for anything else (fractions and exponents included).
std::optional<uint64_t> json_non_negative_integer(const json& v) {
    // Unsigned comes first because is_number_integer is true for it as well, and a value above the
    // int64_t range would not survive the signed read.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) {
        const int64_t i = v.get<int64_t>();
        if (i >= 0) return static_cast<uint64_t>(i);
    }
    return std::nullopt;
}

}  // namespace

// Accepts ASCII digits after one optional plus sign: "+65" and "065" give 65, while "+", "-1" and
// " 5" give none.
std::optional<uint64_t> parse_decimal_key(std::string_view s, uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v is at most max before the next multiplication; with the
        // 16-bit and 32-bit limits used here it cannot overflow. For max 65535, "65536" goes 6,
        // 65, 655, 6553, 65536 and is refused.
        if (v > max) return std::nullopt;
    }
    return v;
}

std::vector<fs::path> cmap_search_folders() {
    std::vector<fs::path> folders;
    const char* env = std::getenv("CMAP_PATH");
    if (env && utils::is_valid_utf8(std::string_view(env))) {
        // The variable names a single folder and is not split at colons. It takes the place of the
        // system folder, while the package's own folder follows in either case.
        folders.emplace_back(env);
    } else {
        folders.emplace_back("/usr/share/lumbrake/");
    }
    py::module_ package = py::module_::import("lumbrake");
    py::object file = package.attr("__file__");
    if (!PyUnicode_Check(file.ptr())) raise_conversion_error(file, "PyString");
    // The file system encoding of the path (undecodable bytes come back as they were).
    PyObject* encoded = PyUnicode_EncodeFSDefault(file.ptr());
    if (!encoded) throw py::error_already_set();
    py::bytes raw = py::reinterpret_steal<py::bytes>(encoded);
    // This folder comes last, so a file of the same name in the folder before it wins.
    // /x/lumbrake/__init__.py gives /x/lumbrake/cmap.
    folders.push_back(fs::path(std::string(raw)).parent_path() / "cmap");
    return folders;
}

CMapDataResult<json> load_cmap_json(std::string_view name, const std::vector<fs::path>& folders) {
    const fs::path file_name = std::string(name) + ".json.gz";
    std::optional<fs::path> found;
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / file_name;  // an absolute name replaces the folder
        std::error_code ec;
        const fs::file_status st = fs::status(candidate, ec);
        if (ec || !fs::exists(st)) continue;
        const fs::path canonical_folder = fs::canonical(folder, ec);
        if (ec) continue;
        const fs::path canonical_candidate = fs::canonical(candidate, ec);
        if (ec) continue;
        // The name may hold .. or be absolute, and the file may be a link, so the test uses the
        // resolved paths; a match that leads out of its folder is passed over.
        if (!path_inside(canonical_folder, canonical_candidate)) continue;
        found = canonical_candidate;
        break;
    }
    if (!found) {
        return std::unexpected(CMapDataError{CMapDataError::Kind::NotFound, "CMap not found: " + std::string(name)});
    }

    const std::string path = found->string();
    auto file = open_data_file(*found);
    if (!file) return std::unexpected(value_error("failed to open " + path + ": " + file.error()));

    // On the heap: its buffers are large for the stack of a thread the caller may have made small.
    auto owned_buf = std::make_unique<GzipStreamBuf>(file->get());
    GzipStreamBuf& buf = *owned_buf;
    std::istream in(&buf);
    auto depth_limit = [](int depth, json::parse_event_t event, json&) {
        // The outermost object or array has depth 0, so kMaxCMapJsonDepth levels are allowed and
        // the next one stops the parse. This also bounds the recursion of parse_code2cid_json over
        // the value.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxCMapJsonDepth) {
            throw DepthExceeded{};
        }
        return true;
    };
    try {
        json value = json::parse(in, depth_limit, /*allow_exceptions=*/true, /*ignore_comments=*/false);
        // A failure after the last closing bracket, such as a wrong checksum or a cut-off trailer,
        // looks to the parser like the normal end, so a successful parse is not enough.
        if (!buf.error().empty()) return std::unexpected(value_error("failed to parse " + path + ": " + buf.error()));
        return value;
    } catch (const DepthExceeded&) {
        return std::unexpected(value_error("failed to parse " + path + ": nesting deeper than " +
                                           std::to_string(kMaxCMapJsonDepth) + " levels"));
    } catch (const json::exception& e) {
        // A read or decompression failure shows up to the JSON reader as a premature end.
        const std::string reason = buf.error().empty() ? e.what() : buf.error();
        return std::unexpected(value_error("failed to parse " + path + ": " + reason));
    }
}

// Walks the nested objects depth first, with prefix holding the code bytes on the way from the
// root: {"129": {"64": 633}} adds the code 0x81 0x40 with cid 633. On an error prefix and cmap
// stay as far as they got, so the caller must drop both.
CMapDataResult<void> parse_code2cid_json(const json& value, std::string& prefix, font::CMap& cmap) {
    if (!value.is_object()) return std::unexpected(value_error("CODE2CID must be an object"));
    for (const auto& [key, child] : value.items()) {
        // The limit is wider than a byte, which decides the message: 256 to 65535 is reported as
        // out of range, 70000 as not an int.
        const std::optional<uint64_t> byte = parse_decimal_key(key, std::numeric_limits<uint16_t>::max());
        if (!byte) return std::unexpected(value_error("CODE2CID key is not int: " + key));
        if (*byte > 255) return std::unexpected(value_error("CODE2CID key out of range: " + key));
        prefix.push_back(static_cast<char>(*byte));
        if (const std::optional<uint64_t> cid = json_non_negative_integer(child)) {
            if (*cid > std::numeric_limits<uint32_t>::max()) {
                return std::unexpected(value_error("CODE2CID cid out of range"));
            }
            cmap.add_code2cid(std::string_view(prefix), static_cast<uint32_t>(*cid));
        } else if (child.is_object()) {
            if (auto r = parse_code2cid_json(child, prefix, cmap); !r) return r;
        } else {
            return std::unexpected(value_error("CODE2CID values must be objects or integers"));
        }
        // Takes this key's byte off again so that the next sibling starts from the same parent
        // code.
        prefix.pop_back();
    }
    return {};
}

CMapDataResult<font::CMap> cmap_from_json(std::string_view name, const json& value) {
    const json* tree = nullptr;
    if (value.is_object()) {
        auto it = value.find("CODE2CID");
        if (it != value.end()) tree = &*it;
    }
    if (!tree) return std::unexpected(value_error("CODE2CID missing from CMap data"));
    bool vertical = font::CMapDB::is_vertical(name);
    // A boolean in the file overrides what the name suggests; a value of another type is ignored.
    // The lookup is valid because a tree was found, which means that value is an object.
    if (auto it = value.find("IS_VERTICAL"); it != value.end() && it->is_boolean()) vertical = it->get<bool>();

    font::CMap cmap;
    cmap.attrs["CMapName"] = std::string(name);
    if (vertical) {
        cmap.vertical = true;
        cmap.attrs["WMode"] = "1";
    }
    std::string prefix;
    if (auto r = parse_code2cid_json(*tree, prefix, cmap); !r) return std::unexpected(std::move(r.error()));
    return cmap;
}

CMapDataResult<LoadedUnicodeMap> unicode_map_from_json(std::string_view name, bool vertical, const json& value) {
    const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
    const json* table = nullptr;
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end()) table = &*it;
    }
    if (!table) return std::unexpected(value_error(std::string(key) + " missing from Unicode map"));
    if (!table->is_object()) return std::unexpected(value_error("CID2UNICHR must be an object"));

    LoadedUnicodeMap out;
    out.table.reserve(table->size());
    for (const auto& [k, text] : table->items()) {
        const std::optional<uint64_t> cid = parse_decimal_key(k, std::numeric_limits<uint32_t>::max());
        if (!cid) return std::unexpected(value_error("CID2UNICHR key is not int: " + k));
        if (!text.is_string()) return std::unexpected(value_error("CID2UNICHR values must be strings"));
        out.table[static_cast<uint32_t>(*cid)] = text.get<std::string>();
    }
    out.map.attrs["CMapName"] = std::string(name);
    if (vertical) {
        out.map.vertical = true;
        out.map.attrs["WMode"] = "1";
    }
    // Filled from the finished table, not from the JSON: keys such as "+7" and "7" are the same
    // cid, and the table has kept the later text, so each cid is added once.
    for (const auto& [cid, text] : out.table) out.map.add_cid2unichr(cid, text);
    return out;
}

}  // namespace kestune::python
