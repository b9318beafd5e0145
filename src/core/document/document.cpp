// Opening a document: the cross-reference chain, the fallback scan, decryption set-up, the
// catalog and the info dictionaries.
#include "core/document/document.h"

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "core/document/object_scan.h"
#include "core/parser/pdf_parser.h"
#include "core/utils/limits.h"

namespace kestune::document {

namespace {

std::atomic<uint64_t> g_next_serial{1};

// How many streams of a damaged file the open measures by their Length between two questions
// to whether it should stop.
constexpr size_t kStopCheckStreams = 256;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Bytes asked of one read at most: the stop is asked between two reads, so a large file on a slow
// disk stops as promptly as a pipe.
constexpr size_t kMaxReadChunk = size_t{1} << 24;

// The buffer a file whose size the system does not tell (a pipe) is read into first; it doubles
// each time it is full.
constexpr size_t kFirstReadBuffer = size_t{1} << 16;

std::unexpected<MapFileError> system_failure(MapStage stage, int err) {
    return std::unexpected(MapFileError{stage, PdfError::io(std::error_code(err, std::generic_category()))});
}

std::unexpected<MapFileError> stopped(MapStage stage) {
    return std::unexpected(MapFileError{stage, PdfError::interrupted()});
}

// A file opened for reading, with what the system says of it.
struct OpenFile {
    FileDescriptor fd;
    struct stat st;
};

// `path` opened for reading; a folder fails with EISDIR. An open that a signal cuts short (a FIFO
// waits for its writer) asks `stop`, and is tried again when it says go on.
std::expected<OpenFile, MapFileError> open_for_reading(const std::string& path, const ReadStop& stop) {
    int raw = -1;
    while ((raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        const int err = errno;
        if (err != EINTR) return system_failure(MapStage::Open, err);
        if (stop && stop()) return stopped(MapStage::Open);
    }
    OpenFile file{FileDescriptor(raw), {}};
    if (::fstat(raw, &file.st) != 0) return system_failure(MapStage::Map, errno);
    if (S_ISDIR(file.st.st_mode)) return system_failure(MapStage::Map, EISDIR);
    return file;
}

// Waits until `fd` has data or its end, asking `stop` at least every kReadWaitSlice; true once it
// says stop. A failing wait leaves the failure to the read that follows.
bool wait_readable(int fd, const ReadStop& stop) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(kReadWaitSlice.count()));
        if (r > 0 || (r < 0 && errno != EINTR)) return false;
        if (stop()) return true;
    }
}

// The memory a file is read into: grown by realloc, so that the system moves a large block to its
// new size without copying it, and never zero-filled; handed over whole to the PdfBytes it becomes.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ~ReadBuffer() { std::free(p_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    uint8_t* data() { return p_; }
    size_t capacity() const { return capacity_; }
    // Room for `n` (> 0) bytes, the bytes held kept as far as they fit; false, and the buffer as it
    // was, when no memory can be had.
    bool resize(size_t n) {
        void* q = std::realloc(p_, n);
        if (!q) return false;
        p_ = static_cast<uint8_t*>(q);
        capacity_ = n;
        return true;
    }
    // The first `n` bytes as PdfBytes that own them; the room past them is given back.
    PdfBytes take(size_t n) {
        if (n == 0) return {};
        if (n < capacity_) resize(n);  // failing, the block keeps its room
        uint8_t* held = std::exchange(p_, nullptr);
        capacity_ = 0;
        std::shared_ptr<const void> owner(held, [](uint8_t* q) { std::free(q); });
        return PdfBytes(std::move(owner), held, n);
    }

private:
    uint8_t* p_ = nullptr;
    size_t capacity_ = 0;
};

// What is left of `file`, read to its end into one buffer. The size the system reports is only a
// hint (a file of /proc reports 0, one of /sys 4096, a pipe nothing; a file may grow or shrink
// while it is read): a regular file's buffer holds its size and one byte more, so that the read
// that finds its end needs no growth; a full buffer doubles.
std::expected<PdfBytes, MapFileError> read_to_end(const OpenFile& file, const ReadStop& stop) {
    const int fd = file.fd.get();
    const bool sized = S_ISREG(file.st.st_mode) && file.st.st_size > 0;
    ReadBuffer out;
    if (!out.resize(sized ? static_cast<size_t>(file.st.st_size) + 1 : kFirstReadBuffer)) {
        return system_failure(MapStage::Map, ENOMEM);
    }
    size_t have = 0;
    for (;;) {
        if (have == out.capacity() && !out.resize(have * 2)) return system_failure(MapStage::Map, ENOMEM);
        if (stop && wait_readable(fd, stop)) return stopped(MapStage::Map);
        const ssize_t n = ::read(fd, out.data() + have, std::min(out.capacity() - have, kMaxReadChunk));
        if (n == 0) return out.take(have);
        if (n > 0) {
            have += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            return system_failure(MapStage::Map, errno);
        }
        // Asked after every read too: a device whose data never end stops as well.
        if (stop && stop()) return stopped(MapStage::Map);
    }
}

}  // namespace

std::expected<PdfBytes, MapFileError> read_file(const std::string& path, const ReadStop& stop) {
    auto file = open_for_reading(path, stop);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_to_end(*file, stop);
}

PDFDocument::PDFDocument(PdfBytes data, size_t cache_capacity)
    : data_(std::move(data)), cache_(cache_capacity), serial_(g_next_serial.fetch_add(1)) {}

Result<PDFDocument::Ptr> PDFDocument::new_with_cache_and_fallback(ByteView bytes, std::string_view password,
                                                                  size_t cache_capacity, bool allow_xref_fallback) {
    return new_with_cache_inner(PdfBytes::copy_of(bytes), password, cache_capacity, allow_xref_fallback);
}

Result<PDFDocument::Ptr> PDFDocument::new_with_cache_and_fallback(std::vector<uint8_t>&& bytes,
                                                                  std::string_view password, size_t cache_capacity,
                                                                  bool allow_xref_fallback, OpenStop stop) {
    return new_with_cache_inner(PdfBytes::from_vector(std::move(bytes)), password, cache_capacity,
                                allow_xref_fallback, std::move(stop));
}

Result<PDFDocument::Ptr> PDFDocument::new_from_bytes_with_cache_and_fallback(PdfBytes bytes,
                                                                             std::string_view password,
                                                                             size_t cache_capacity,
                                                                             bool allow_xref_fallback,
                                                                             OpenStop stop) {
    return new_with_cache_inner(std::move(bytes), password, cache_capacity, allow_xref_fallback, std::move(stop));
}

Result<PDFDocument::Ptr> PDFDocument::new_from_mmap_with_cache_and_fallback(const std::string& path,
                                                                            std::string_view password,
                                                                            size_t cache_capacity,
                                                                            bool allow_xref_fallback) {
    auto bytes = read_file(path);
    if (!bytes) return fail(std::move(bytes.error().error));
    return new_with_cache_inner(std::move(*bytes), password, cache_capacity, allow_xref_fallback);
}

Result<PDFDocument::Ptr> PDFDocument::new_with_cache_inner(PdfBytes data, std::string_view password,
                                                           size_t cache_capacity, bool allow_xref_fallback,
                                                           OpenStop stop) {
    std::shared_ptr<PDFDocument> doc(new PDFDocument(std::move(data), cache_capacity));
    doc->open_stop_ = std::move(stop);
    auto r = doc->parse(password, allow_xref_fallback);
    // A stop asked for at the very end still ends the open: whatever was read may be cut short.
    if (doc->opening_stopped()) return fail(PdfError::interrupted());
    if (!r) return fail(std::move(r.error()));
    doc->open_stop_ = nullptr;
    return Ptr(std::move(doc));
}

Result<PDFDocument::Ptr> PDFDocument::open(ByteView bytes, std::string_view password) {
    return new_with_cache_and_fallback(bytes, password, kDefaultObjectCacheCapacity, true);
}

Result<PDFDocument::Ptr> PDFDocument::open_file(const std::string& path, std::string_view password) {
    return new_from_mmap_with_cache_and_fallback(path, password, kDefaultObjectCacheCapacity, true);
}

Result<void> PDFDocument::parse(std::string_view password, bool allow_xref_fallback) {
    scan_allowed_ = allow_xref_fallback;
    bool need_scan = true;
    if (auto start = find_startxref(data_.view())) {
        need_scan = !load_xrefs(*start) || xrefs_.empty();
    }
    if (need_scan && allow_xref_fallback) xrefs_.push_back(KESTUNE_TRY(load_xref_fallback()));
    for (const XRef& x : xrefs_) {
        if (x.is_fallback) continue;
        for (const auto& [objid, e] : x.offsets) {
            if (!e.in_stream) table_starts_.push_back(e.offset);
        }
    }
    std::sort(table_starts_.begin(), table_starts_.end());
    table_starts_.erase(std::unique(table_starts_.begin(), table_starts_.end()), table_starts_.end());

    // Security handler: the first trailer naming Encrypt. The dictionary is fetched (and cached)
    // before the handler exists, so it stays as stored.
    for (const XRef& x : xrefs_) {
        if (x.trailer.empty() || !x.trailer.get("Encrypt")) continue;
        if (auto r = install_security_handler(x.trailer, password); !r) return fail(std::move(r.error()));
        break;
    }
    // A scanned section keeps only the file's last trailer, which in a linearized file need not
    // name Encrypt: look at the other trailers before reading the file as unencrypted.
    if (!security_handler_ && std::any_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; })) {
        if (auto trailer = find_encrypting_trailer()) {
            if (auto r = install_security_handler(*trailer, password); !r) return fail(std::move(r.error()));
        }
    }

    // Catalog and info, after the handler: their strings are decrypted.
    load_catalog_and_info();

    if (catalog_.empty() && allow_xref_fallback) {
        recover_catalog();
    } else if (allow_xref_fallback && !page_tree_usable()) {
        recover_page_tree();
    }

    if (catalog_.empty()) {
        bool all_trailers_empty = true;
        for (const XRef& x : xrefs_) all_trailers_empty = all_trailers_empty && x.trailer.empty();
        if (!(allow_xref_fallback && all_trailers_empty)) return fail(PdfError::syntax_error(kNoRootMessage));
    }
    return {};
}

bool PDFDocument::page_tree_usable() const {
    const PDFObject* pages = catalog_.get("Pages");
    const PDFObjRef* root = pages ? pages->ref_if() : nullptr;
    if (!root) return false;
    return PageTreeWalker(*this, root->objid).next() || page_tree_declares_no_page();
}

bool PDFDocument::page_tree_declares_no_page() const {
    // A tree whose root has an empty Kids is whole: the document has no page.
    const PDFObject* pages = catalog_.get("Pages");
    if (!pages) return false;
    auto node = resolve_borrowed(*pages);
    const PDFDict* dict = node ? (*node)->dict_if() : nullptr;
    const PDFObject* kids_entry = dict ? dict->get("Kids") : nullptr;
    if (!kids_entry) return false;
    auto kids = resolve_borrowed(*kids_entry);
    return kids && (*kids)->is_array() && (*kids)->array_if()->empty();
}

Result<void> PDFDocument::check_pages_readable() const {
    const PageIndex& index = page_index();
    if (index.len() > 0) return {};
    // No page: an empty document when the file is whole or its page tree says so; a damaged file
    // (read through the scan, or without a catalog) that yields no page is reported, and so is a
    // page tree that names pages none of which can be read (the first one's error).
    const bool scanned = std::any_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
    if (catalog_.empty()) return fail(PdfError::syntax_error(kNoRootMessage));
    if (scanned && !page_tree_declares_no_page()) return fail(PdfError::syntax_error(kNoPageMessage));
    if (index.first_unreadable) return fail(*index.first_unreadable);
    return {};
}

void PDFDocument::reset_object_cache() {
    std::lock_guard lock(cache_mutex_);
    cache_ = ObjectCache(cache_.capacity());
}

void PDFDocument::recover_page_tree() {
    // The chain gives a catalog but no page through it: a Root that names the wrong object, a
    // page tree whose nodes the chain does not list (a Prev loop cut the chain short). Read the
    // file through the scanned offsets as for a missing catalog, and keep that reading only when
    // it leads to pages; otherwise the chain's reading stands as it was.
    std::vector<XRef> chain_xrefs = xrefs_;
    PDFDict chain_catalog = std::move(catalog_);
    std::vector<PDFDict> chain_info = std::move(info_);
    catalog_ = PDFDict();
    info_.clear();
    if (use_scanned_offsets()) {
        if (!catalog_.empty() && page_tree_usable()) return;
        if (find_catalog_by_type([this] { return page_tree_usable(); })) return;
    }
    xrefs_ = std::move(chain_xrefs);
    catalog_ = std::move(chain_catalog);
    info_ = std::move(chain_info);
    reset_object_cache();
}

Result<void> PDFDocument::install_security_handler(const PDFDict& trailer, std::string_view password) {
    const PDFObject* enc = trailer.get("Encrypt");
    SharedObject encobj = KESTUNE_TRY(resolve_internal_shared(*enc));
    const PDFDict* encdict = KESTUNE_TRY(encobj->as_dict());
    std::vector<std::string> ids;
    if (const PDFObject* id = trailer.get("ID"); id && id->is_array()) {
        for (const PDFObject& e : *id->array_if()) {
            if (const PdfString* s = e.string_if()) ids.push_back(s->bytes);
        }
    }
    security_handler_ = KESTUNE_TRY(create_security_handler(*encdict, ids, password));
    if (const PDFObjRef* ref = enc->ref_if()) encrypt_objid_ = ref->objid;
    return {};
}

std::optional<PDFDict> PDFDocument::find_encrypting_trailer() const {
    for (auto it = scanned_trailers_.rbegin(); it != scanned_trailers_.rend() && !opening_stopped(); ++it) {
        if (auto t = parse_trailer_at(*it); t && t->get("Encrypt")) return t;
    }
    return std::nullopt;
}

// The catalog from the first trailer whose Root resolves to a dictionary, and the Info
// dictionary of every trailer that has one.
void PDFDocument::load_catalog_and_info() {
    for (const XRef& x : xrefs_) {
        if (x.trailer.empty()) continue;
        if (catalog_.empty()) {
            if (const PDFObject* root = x.trailer.get("Root")) {
                if (auto r = resolve_internal_shared(*root); r && (*r)->is_dict()) catalog_ = *(*r)->dict_if();
            }
        }
        if (const PDFObject* info = x.trailer.get("Info")) {
            if (auto r = resolve_internal_shared(*info); r && (*r)->is_dict()) info_.push_back(*(*r)->dict_if());
        }
    }
}

void PDFDocument::recover_catalog() {
    // The chain loaded but did not lead to a catalog: offsets shifted by junk before the header, a
    // Root that points nowhere, or a damaged file whose sections are all cross-reference streams.
    if (!use_scanned_offsets() || !catalog_.empty()) return;
    // No trailer names a usable Root: take the last dictionary of /Type /Catalog in the file.
    find_catalog_by_type([] { return true; });
}

bool PDFDocument::use_scanned_offsets() {
    // Index the file by scanning and let the scanned offsets, which point at real object headers,
    // take precedence over the chain's; then look for the catalog again.
    auto fb = std::find_if(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
    if (fb == xrefs_.end()) {
        auto scanned = load_xref_fallback();
        if (!scanned) return false;
        xrefs_.insert(xrefs_.begin(), std::move(*scanned));
    } else {
        std::rotate(xrefs_.begin(), fb, fb + 1);
    }
    reset_object_cache();  // objects read through the wrong offsets
    info_.clear();
    load_catalog_and_info();
    return true;
}

bool PDFDocument::find_catalog_by_type(const std::function<bool()>& accept) {
    // Newest first: the dictionaries of /Type /Catalog by descending offset in the scanned section.
    std::vector<std::pair<size_t, uint32_t>> by_offset;
    for (const auto& [objid, e] : xrefs_.front().offsets) by_offset.emplace_back(e.offset, objid);
    std::sort(by_offset.begin(), by_offset.end(), std::greater<>());
    for (const auto& [offset, objid] : by_offset) {
        if (opening_stopped()) return false;
        auto obj = getobj_shared(objid);
        if (!obj || !(*obj)->is_dict()) continue;
        const PDFObject* type = (*obj)->dict_if()->get("Type");
        if (type && type->is_name() && *type->as_name() == "Catalog") {
            catalog_ = *(*obj)->dict_if();
            if (accept()) return true;
            catalog_ = PDFDict();
        }
    }
    return false;
}

Result<void> PDFDocument::load_xrefs(uint64_t start) {
    std::unordered_set<uint64_t> visited;
    uint64_t offset = start;
    for (;;) {
        if (!visited.insert(offset).second) return {};
        if (opening_stopped()) return fail(PdfError::interrupted());
        Result<XRef> section = load_xref_at(offset);
        if (!section) return fail(std::move(section).error());
        xrefs_.push_back(std::move(*section));
        const PDFDict& trailer = xrefs_.back().trailer;
        std::optional<uint64_t> xrefstm;
        std::optional<uint64_t> prev;
        if (const PDFObject* v = trailer.get("XRefStm"); v && v->is_int()) {
            xrefstm = static_cast<uint64_t>(*v->as_int());
        }
        if (const PDFObject* v = trailer.get("Prev"); v && v->is_int()) {
            prev = static_cast<uint64_t>(*v->as_int());
        }
        if (xrefstm && !visited.contains(*xrefstm)) {
            if (auto stm = load_xref_stream(*xrefstm)) {
                xrefs_.push_back(std::move(*stm));
                visited.insert(*xrefstm);
            }
        }
        if (!prev) return {};
        offset = *prev;
    }
}

Result<XRef> PDFDocument::load_xref_at(uint64_t offset) {
    if (offset >= data_.size()) return fail(PdfError::no_valid_xref());
    const size_t pos = static_cast<size_t>(offset);
    ByteView f = data_.view();
    if (f.size() - pos >= 4 && as_chars(f.subspan(pos, 4)) == "xref") return load_traditional_xref(pos);
    return load_xref_stream(offset);
}

std::optional<PDFDict> PDFDocument::parse_trailer_at(size_t pos) const {
    parser::PDFParser p(data_.view().subspan(pos));
    p.use_stream_ends(keywords_.endstreams, pos);
    auto obj = p.parse_object();
    if (!obj || !obj->is_dict()) return std::nullopt;
    return std::move(*obj->dict_if());
}

Result<XRef> PDFDocument::load_traditional_xref(size_t offset) {
    ClassicTable table = KESTUNE_TRY(read_classic_table(data_.view(), offset));
    if (table.trailer_pos) {
        if (auto t = parse_trailer_at(*table.trailer_pos)) table.xref.trailer = std::move(*t);
    }
    return std::move(table.xref);
}

namespace {

PdfError invalid_w() { return PdfError::syntax_error("invalid W in xref stream"); }

}  // namespace

Result<XRef> PDFDocument::load_xref_stream(uint64_t offset) {
    if (offset >= data_.size()) return fail(PdfError::no_valid_xref());
    PDFObject obj = KESTUNE_TRY(parse_object_at(static_cast<size_t>(offset)));
    const PDFStream* stream = KESTUNE_TRY(obj.as_stream());
    const PDFDict& d = stream->attrs;

    const PDFObject* wobj = d.get("W");
    if (!wobj) return fail(PdfError::syntax_error("missing W in xref stream"));
    const PDFArray* warr = KESTUNE_TRY(wobj->as_array());
    if (warr->size() != 3) return fail(PdfError::syntax_error("W must have 3 elements"));
    int64_t w[3];
    for (int k = 0; k < 3; ++k) w[k] = KESTUNE_TRY((*warr)[k].as_int());
    for (int64_t x : w) {
        if (x < 0 || x > utils::limits::kMaxXRefFieldWidth) return fail(invalid_w());
    }

    const PDFObject* size_obj = d.get("Size");
    if (!size_obj) return fail(PdfError::syntax_error("missing Size in xref stream"));
    int64_t size = KESTUNE_TRY(size_obj->as_int());

    std::vector<std::pair<uint32_t, int64_t>> pairs;
    if (const PDFObject* idx = d.get("Index")) {
        const PDFArray* arr = KESTUNE_TRY(idx->as_array());
        pairs.reserve(arr->size() / 2);
        for (size_t k = 0; k + 1 < arr->size(); k += 2) {
            int64_t first = KESTUNE_TRY((*arr)[k].as_int());
            int64_t count = KESTUNE_TRY((*arr)[k + 1].as_int());
            pairs.emplace_back(static_cast<uint32_t>(static_cast<uint64_t>(first)), count);
        }
    } else {
        pairs.emplace_back(0u, size);
    }

    PdfBytes decoded = KESTUNE_TRY(decode_stream(*stream));
    ByteView data = decoded.view();

    XRef xref;
    const size_t w0 = static_cast<size_t>(w[0]), w1 = static_cast<size_t>(w[1]), w2 = static_cast<size_t>(w[2]);
    const size_t esize = w0 + w1 + w2;
    // Entries of zero width would never consume data: such a stream lists nothing.
    if (esize > 0) {
        size_t pos = 0;
        for (auto [first, count] : pairs) {
            for (int64_t i = 0; i < count; ++i) {
                if (data.size() - pos < esize) break;
                uint64_t type = w0 == 0 ? 1 : read_bytes_as_int(data.subspan(pos, w0));
                uint64_t f2 = read_bytes_as_int(data.subspan(pos + w0, w1));
                uint64_t f3 = read_bytes_as_int(data.subspan(pos + w0 + w1, w2));
                pos += esize;
                uint32_t objid = first + static_cast<uint32_t>(static_cast<uint64_t>(i));
                if (type == 1) {
                    xref.offsets[objid] = XRefEntry{static_cast<size_t>(f2), static_cast<uint32_t>(f3), false,
                                                    std::nullopt};
                } else if (type == 2) {
                    xref.offsets[objid] = XRefEntry{static_cast<size_t>(f3), 0, true, static_cast<uint32_t>(f2)};
                }
            }
        }
    }

    xref.trailer = d;
    for (const char* key : {"Length", "Filter", "DecodeParms", "W", "Index"}) xref.trailer.erase(key);
    return xref;
}

Result<XRef> PDFDocument::load_xref_fallback() {
    // The headers a scan finds outside stream data. A Length written in place delimits its
    // stream at once. One given by reference is read once the offsets are known; when it ends
    // a stream elsewhere than the first endstream did (data that hold the keyword), the file is
    // scanned again with it.
    struct ByReference {
        uint32_t objid;
        size_t data_start;
        StreamData data;
    };
    std::vector<ByReference> by_reference;
    XRef xref;
    auto scan = [&](const LengthOf& length_of) {
        xref = XRef();
        xref.is_fallback = true;
        by_reference.clear();
        scanned_trailers_.clear();
        auto found = [&](const ObjHeader& h, const ScannedStream* stream) {
            xref.header_starts.push_back(h.start);
            if (stream && stream->dict) {
                const PDFObject* l = stream->dict->get("Length");
                if (const PDFObjRef* ref = l ? l->ref_if() : nullptr) {
                    by_reference.push_back({ref->objid, stream->data_start, stream->data});
                }
            }
            auto num = parse_decimal(h.num, UINT32_MAX);
            auto gen = parse_decimal(h.gen, UINT32_MAX);
            if (!num || !gen) return;
            xref.offsets[static_cast<uint32_t>(*num)] =
                XRefEntry{h.start, static_cast<uint32_t>(*gen), false, std::nullopt};
        };
        auto trailer = [&](size_t dictionary) { scanned_trailers_.push_back(dictionary); };
        scan_objects(data_.view(), keywords_, length_of, found, trailer, open_stop_);
        std::sort(xref.header_starts.begin(), xref.header_starts.end());
    };
    scan(direct_length);
    if (!by_reference.empty()) {
        const std::unordered_map<uint32_t, XRefEntry> first = xref.offsets;
        const std::vector<size_t> first_starts = xref.header_starts;
        // Each Length object is read once, however many streams name it.
        std::unordered_map<uint32_t, std::optional<uint64_t>> lengths;
        auto length_at_offset = [&](uint32_t objid) -> std::optional<uint64_t> {
            auto [known, fresh] = lengths.try_emplace(objid);
            if (!fresh) return known->second;
            auto it = first.find(objid);
            if (it == first.end()) return std::nullopt;
            auto v = parse_object_at(it->second.offset, object_bound_after(first_starts, it->second.offset));
            known->second = v ? direct_length(*v) : std::nullopt;
            return known->second;
        };
        bool elsewhere = false;
        for (size_t k = 0; k < by_reference.size() && !elsewhere; ++k) {
            if (k % kStopCheckStreams == 0 && opening_stopped()) return fail(PdfError::interrupted());
            const ByReference& b = by_reference[k];
            const auto length = length_at_offset(b.objid);
            if (!length) continue;
            const StreamData d = stream_data(data_.view(), b.data_start, length, keywords_);
            elsewhere = d.found && d.extent.resume != b.data.extent.resume;
        }
        if (elsewhere) {
            scan([&](const PDFObject& l) {
                const PDFObjRef* ref = l.ref_if();
                return ref ? length_at_offset(ref->objid) : direct_length(l);
            });
        }
    }
    if (opening_stopped()) return fail(PdfError::interrupted());
    // The file's last trailer that the scan finds outside objects (one shown in a string or in
    // stream data is none).
    if (!scanned_trailers_.empty()) {
        if (auto t = parse_trailer_at(scanned_trailers_.back())) xref.trailer = std::move(*t);
    }
    if (xref.offsets.empty()) return fail(PdfError::no_valid_xref());
    if (xref.trailer.empty()) {
        if (auto t = last_xref_stream_dict(xref.header_starts)) xref.trailer = std::move(*t);
    }
    return xref;
}

std::optional<PDFDict> PDFDocument::last_xref_stream_dict(const std::vector<size_t>& starts) const {
    // A file written with cross-reference streams has no "trailer" keyword: its trailer entries
    // (Root, Info, ID, Encrypt) sit in the dictionary of its cross-reference stream. Take the last
    // such stream of the file, found through the name that types it; a few candidates at most,
    // each parsed from the object header before it.
    static constexpr std::string_view kName = "/XRef";
    const std::string_view file = as_chars(data_.view());
    int tried = 0;
    for (size_t end = file.size(); end > 0 && tried < utils::limits::kMaxTrailerXRefCandidates;) {
        const size_t at = file.rfind(kName, end - 1);
        if (at == std::string_view::npos) break;
        end = at;
        // The object holding this name starts at the last header before it.
        auto it = std::upper_bound(starts.begin(), starts.end(), at);
        if (it == starts.begin()) break;
        const size_t start = *std::prev(it);
        ++tried;
        auto obj = parse_object_at(start);
        const PDFStream* stream = obj ? obj->stream_if() : nullptr;
        if (!stream) continue;
        const PDFObject* type = stream->attrs.get("Type");
        if (!type || !type->is_name() || !(*type->as_name() == "XRef")) continue;
        PDFDict trailer = stream->attrs;
        for (const char* key : {"Length", "Filter", "DecodeParms", "W", "Index"}) trailer.erase(key);
        return trailer;
    }
    return std::nullopt;
}

}  // namespace kestune::document
