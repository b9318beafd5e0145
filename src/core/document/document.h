// PDFDocument: an opened PDF file. Opening reads the cross-reference chain (or rebuilds it by
// scanning a damaged file), sets up decryption and resolves the catalog; afterwards the
// document is immutable and shared, and objects are fetched, decrypted and cached on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/codec/limits.h"
#include "core/document/fetch_guard.h"
#include "core/document/filters.h"
#include "core/document/labels.h"
#include "core/document/lru.h"
#include "core/document/page.h"
#include "core/document/page_index.h"
#include "core/document/security.h"
#include "core/document/stream_id.h"
#include "core/document/xref.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/parser/stream_ends.h"
#include "core/utils/failure_memo.h"
#include "core/utils/limits.h"

namespace kestune::font {
class CodeToText;
class PDFCIDFont;
}  // namespace kestune::font

namespace kestune::document {

using SharedObject = std::shared_ptr<const PDFObject>;

// A resolved value: the end of a reference chain (kept alive by `holder`), or the direct value
// itself, borrowed without a copy.
struct ResolvedObject {
    SharedObject holder;
    const PDFObject* value = nullptr;
    const PDFObject& operator*() const { return *value; }
    const PDFObject* operator->() const { return value; }
};

// The least-recently-used cache of fetched objects, by object number. Capacity 0 caches nothing.
class ObjectCache {
public:
    explicit ObjectCache(size_t capacity) : map_(capacity) {}
    std::optional<SharedObject> get(uint32_t objid) {
        if (const SharedObject* p = map_.get(objid)) return *p;
        return std::nullopt;
    }
    // The object replaced or evicted comes back, to be let go outside the owner's lock.
    std::optional<SharedObject> insert(uint32_t objid, SharedObject obj) { return map_.insert(objid, std::move(obj)); }
    size_t size() const { return map_.size(); }
    size_t capacity() const { return map_.capacity(); }
    // Object numbers from least to most recently used.
    std::vector<uint32_t> keys() const { return map_.keys(); }

private:
    LruMap<uint32_t, SharedObject> map_;
};

using utils::limits::kDefaultObjectCacheCapacity;

// How many built fonts a document keeps for reuse by later pages.
using utils::limits::kFontCacheCapacity;

// How many references a chain of reference-only objects may pass through.
using utils::limits::kMaxReferenceChain;

// Opening a file in which no catalog can be found, and extracting from a damaged file in which
// no page can be found.
inline constexpr const char* kNoRootMessage = "No /Root object! - Is this really a PDF?";
inline constexpr const char* kNoPageMessage = "no page found in the damaged file";

// Where getting a file's bytes failed: opening it, or querying or reading it.
enum class MapStage : uint8_t { Open, Map };
struct MapFileError {
    MapStage stage;
    PdfError error;  // Io, with the system's text; or the stop's PdfError::interrupted()
};
// Asked while a file is read: after each read, while no data come (at least every kReadWaitSlice),
// and when a signal cuts a wait short (an open or a read); true ends the read with
// PdfError::interrupted(). Runs on the reading thread.
using ReadStop = std::function<bool()>;
inline constexpr std::chrono::milliseconds kReadWaitSlice{100};
// The whole file read to its end into memory, as reading the file gives it: a regular file, a pipe,
// a device, a file of /proc or /sys whose size is only a hint. The bytes are a copy the caller owns,
// so that a file cut short or rewritten afterwards changes nothing (a mapping of it would fault);
// a file cut short while it is read gives what was read before the cut. An empty file gives empty
// bytes; a folder fails at Map with EISDIR.
std::expected<PdfBytes, MapFileError> read_file(const std::string& path, const ReadStop& stop = {});

class PDFDocument {
public:
    using Ptr = std::shared_ptr<const PDFDocument>;
    // Asked now and then while a document opens (on the opening thread); once it answers true
    // the open ends with PdfError::interrupted().
    using OpenStop = std::function<bool()>;

    // Copies the caller's bytes.
    static Result<Ptr> new_with_cache_and_fallback(ByteView bytes, std::string_view password, size_t cache_capacity,
                                                   bool allow_xref_fallback);
    // Takes the vector without copying it.
    static Result<Ptr> new_with_cache_and_fallback(std::vector<uint8_t>&& bytes, std::string_view password,
                                                   size_t cache_capacity, bool allow_xref_fallback,
                                                   OpenStop stop = {});
    // Shares a buffer owned elsewhere (kept alive by the PdfBytes).
    static Result<Ptr> new_from_bytes_with_cache_and_fallback(PdfBytes bytes, std::string_view password,
                                                              size_t cache_capacity, bool allow_xref_fallback,
                                                              OpenStop stop = {});
    // Reads the whole file into memory (read_file); the document owns the bytes.
    static Result<Ptr> new_from_mmap_with_cache_and_fallback(const std::string& path, std::string_view password,
                                                             size_t cache_capacity, bool allow_xref_fallback);
    static Result<Ptr> new_with_cache_inner(PdfBytes data, std::string_view password, size_t cache_capacity,
                                            bool allow_xref_fallback, OpenStop stop = {});
    // Shorter forms: 1024 cached objects, fallback scan allowed.
    static Result<Ptr> open(ByteView bytes, std::string_view password = {});
    static Result<Ptr> open_file(const std::string& path, std::string_view password = {});

    PDFDocument(const PDFDocument&) = delete;
    PDFDocument& operator=(const PDFDocument&) = delete;

    const PdfBytes& data() const { return data_; }
    const std::vector<XRef>& xrefs() const { return xrefs_; }
    const PDFDict& catalog() const { return catalog_; }
    const std::vector<PDFDict>& info() const { return info_; }
    const PDFSecurityHandler* security_handler() const { return security_handler_.get(); }
    // Identifies the document in the per-thread fetch guard.
    uint64_t serial() const { return serial_; }

    // Permission answers of the security handler; true for an unencrypted document.
    bool is_printable() const { return !security_handler_ || security_handler_->is_printable(); }
    bool is_modifiable() const { return !security_handler_ || security_handler_->is_modifiable(); }
    bool is_extractable() const { return !security_handler_ || security_handler_->is_extractable(); }

    // --- Object fetch and resolution ---
    // The object with this number (generation numbers play no part), decrypted, shared.
    Result<SharedObject> getobj_shared(uint32_t objid) const;
    Result<PDFObject> getobj(uint32_t objid) const;
    // The end of the reference chain starting at `obj` (a copy of `obj` when it is no reference).
    Result<SharedObject> resolve_internal_shared(const PDFObject& obj) const;
    Result<SharedObject> resolve_shared(const PDFObject& obj) const { return resolve_internal_shared(obj); }
    Result<PDFObject> resolve_internal(const PDFObject& obj) const;
    // As resolve_internal_shared, but a direct value is borrowed (it must outlive the result).
    Result<ResolvedObject> resolve_borrowed(const PDFObject& obj) const {
        if (!obj.is_ref()) return ResolvedObject{nullptr, &obj};
        SharedObject r = KESTUNE_TRY(resolve_internal_shared(obj));
        const PDFObject* p = r.get();
        return ResolvedObject{std::move(r), p};
    }
    // Strings and stream data decrypted with the security handler (unchanged without one).
    PDFObject decrypt_object(PDFObject obj, uint32_t objid, uint16_t genno) const;
    bool all_xrefs_are_fallback() const;
    std::vector<uint32_t> get_objids() const;
    std::vector<std::vector<uint32_t>> get_xref_objids() const;

    // Number of objects held by the object cache, and their numbers (least recent first).
    size_t cache_len() const;
    std::vector<uint32_t> cache_keys() const;

    // --- Object parsing ---
    // The indirect object whose header starts at `offset`. A stream's data end where its Length
    // says when the endstream keyword follows there, else at the first endstream after them that
    // ends the object (stream_data, xref.h), in every section alike. The object itself (all but a
    // stream's data) is read from the bytes before `bound.end`, or, when it is not whole there,
    // before `bound.read_on` (ObjectBound, xref.h): an object found by the scan of the file ends
    // where the scan found the next header, unless it is not whole before it.
    Result<PDFObject> parse_object_at(size_t offset, ObjectBound bound = {}) const;
    // The `index`-th object of the object stream `stream_objid`.
    Result<PDFObject> parse_object_from_stream(uint32_t stream_objid, size_t index) const;
    // The object found through the index of all object streams; none when it is not listed.
    Result<std::optional<PDFObject>> find_obj_in_objstms(uint32_t objid) const;
    // Object streams remembered as failed (past the decoder limit, or with an unusable header).
    size_t objstm_failure_count() const;

    // --- Stream decoding (nothing is cached) ---
    // Decrypted (when needed) and decoded data; `limit` bounds every decoder's output.
    Result<PdfBytes> decode_stream(const PDFStream& stream, size_t limit = codec::kMaxDecodedBytes) const;
    Result<PdfBytes> decode_stream_with_objid(const PDFStream& stream, uint32_t objid, uint16_t genno,
                                              size_t limit = codec::kMaxDecodedBytes) const;
    Result<PdfBytes> apply_filters(PdfBytes data, const PDFStream& stream,
                                   size_t limit = codec::kMaxDecodedBytes) const;
    // Decoding is deterministic: a stream whose data pass a limit pass every smaller one too.
    // Page content and forms tell the document of such a failure (the limit the decoders were
    // given, whatever set it, and the error they failed with); later pages and calls that would
    // decode the stream under a limit no larger are refused at once instead (up to
    // kMaxRememberedStreamFailures streams; for each the largest limit seen to fail is kept).
    void remember_decode_refusal(const PDFStream& stream, size_t limit, const PdfError& error) const;
    // The error decoding `stream` under `limit` fails with, when the document knows it fails: the
    // error remembered at that very limit, the decoders' limit error of `limit` below it.
    std::optional<PdfError> known_decode_refusal(const PDFStream& stream, size_t limit) const;
    // A Filter or DecodeParms value resolved (array elements one level deep); never fails.
    PDFObject resolve_filter_object(const PDFObject& value) const;
    // The stream's filters (filter_entries), its Filter and DecodeParms followed through
    // references; `unnamed` as there.
    std::vector<FilterEntry> get_filters(const PDFStream& stream, bool* unnamed = nullptr) const;

    // --- Font caches (each behind its own lock; nothing is built while a lock is held) ---
    // The code-to-text table of the encoding object `objid`, whose resolved value is `encoding`:
    // built on the first request, shared afterwards (the key is the number alone). None when
    // the value describes no table; nothing is stored then.
    std::shared_ptr<const font::CodeToText> get_or_build_font_encoding(uint32_t objid, const PDFObject& encoding) const;
    size_t font_encoding_cache_len() const;
    // Fonts already built from the font object `objid` under the resource name `name` (the name
    // is part of the key: it is the font's fallback name).
    std::shared_ptr<const font::PDFCIDFont> cached_font(uint32_t objid, std::string_view name) const;
    void store_font(uint32_t objid, std::string_view name, std::shared_ptr<const font::PDFCIDFont> font) const;
    // --- Pages ---
    // The ordered list of pages, built on first use (concurrent first callers wait for one build).
    const PageIndex& page_index() const;
    // The media box of every page, in page order.
    Result<std::vector<PageBox>> page_mediaboxes() const;
    // The page cache (64 pages, least recently used out). A hit becomes the most recent entry.
    std::optional<PDFPage::Ptr> get_cached_page(size_t index) const;
    void cache_page(size_t index, PDFPage::Ptr page) const;
    // The page at a zero-based index, from the cache or built and stored.
    Result<PDFPage::Ptr> get_page_cached(size_t index) const;
    // Page labels; NoPageLabels when the catalog declares none.
    Result<PageLabels> get_page_labels() const;
    // Fails when no page can be had from a damaged file (one read through the scan, or without a
    // catalog), or from a page tree that names pages none of which can be read (with the error
    // of the first), so that extraction reports it instead of giving empty output; a whole file
    // without pages passes.
    Result<void> check_pages_readable() const;
    // The page count the page tree states (its Count), bounded to 0..kMaxStatedPageCount.
    uint64_t get_page_count() const;
    uint64_t page_count() const { return get_page_count(); }

private:
    PDFDocument(PdfBytes data, size_t cache_capacity);

    void load_catalog_and_info();
    void recover_catalog();
    // Tries the scanned offsets when the chain's catalog leads to no page; keeps them only when
    // they do lead to pages.
    void recover_page_tree();
    // Puts the scanned section first (scanning when no section came from the scan yet) and reads
    // the catalog and info again; false when the scan finds nothing.
    bool use_scanned_offsets();
    // The newest dictionary of /Type /Catalog in the scanned section for which `accept` holds
    // (asked with it installed as the catalog); false, with an empty catalog, when none.
    bool find_catalog_by_type(const std::function<bool()>& accept);
    // The catalog's page tree gives a page, or declares that there is none (an empty Kids).
    bool page_tree_usable() const;
    bool page_tree_declares_no_page() const;
    void reset_object_cache();
    // Whether the caller has asked the open to stop (never once the document is open).
    bool opening_stopped() const { return open_stop_ && open_stop_(); }
    Result<void> parse(std::string_view password, bool allow_xref_fallback);
    Result<void> load_xrefs(uint64_t start);
    Result<XRef> load_xref_at(uint64_t offset);
    Result<XRef> load_traditional_xref(size_t offset);
    Result<XRef> load_xref_stream(uint64_t offset);
    Result<XRef> load_xref_fallback();
    // The dictionary of the file's last cross-reference stream, as a trailer (without its stream
    // keys); `starts` are the offsets of the object headers, ascending.
    std::optional<PDFDict> last_xref_stream_dict(const std::vector<size_t>& starts) const;
    std::optional<PDFDict> parse_trailer_at(size_t pos) const;
    // A stream's Length value resolved, when it is a positive integer.
    std::optional<uint64_t> usable_length(const PDFObject* length) const;
    // Builds the security handler named by a trailer's Encrypt entry, with the trailer's ID.
    Result<void> install_security_handler(const PDFDict& trailer, std::string_view password);
    // The last trailer dictionary of the file that names Encrypt, if any, among those the scan
    // found.
    std::optional<PDFDict> find_encrypting_trailer() const;

    // Lookup of `objid` through the sections; none when no section yields it.
    std::optional<PDFObject> fetch_from_sections(uint32_t objid) const;
    // Where the object whose header a cross-reference table gives at `offset` ends at the latest:
    // the next offset the tables give at which an object header stands (of the first
    // kMaxObjectEndOffsetTries after it), else SIZE_MAX; and the kMaxObjectReadOnHeaders-th such
    // header after that one, up to which an object not whole before it is read on (the last one
    // found, when kMaxObjectEndOffsetTries offsets in a row miss their headers; SIZE_MAX when the
    // tables give no more).
    ObjectBound table_object_end(size_t offset) const;
    // An object header the scan of the file finds.
    struct ScannedHeader {
        uint32_t objid = 0;
        uint32_t genno = 0;
        size_t offset = 0;
        ObjectBound bound;  // among the headers the scan found (object_bound_after)
    };
    // Of the headers of `objid` the scan of the file finds, the one nearest `offset` (among those of
    // generation `genno`, when there is one). The scan runs once per document, on the first call;
    // none when the document may not be scanned.
    std::optional<ScannedHeader> scanned_header_near(uint32_t objid, uint32_t genno, size_t offset) const;
    using ObjStmIndex = std::unordered_map<uint32_t, std::pair<uint32_t, size_t>>;
    ObjStmIndex build_objstm_index() const;
    // An object stream decoded once, with its header read: members are parsed out of it
    // without decoding the stream again for every member.
    struct ParsedObjStm {
        PdfBytes data;  // none once every member has been parsed
        std::unique_ptr<parser::StreamEnds> stream_ends;  // over `data`
        size_t first = 0;
        size_t n = 0;
        std::vector<uint64_t> offsets;
        std::optional<PdfError> header_error;  // the header holds fewer than N valid pairs
        // A stream too large to keep decoded: the answer for every index, read once.
        std::vector<std::shared_ptr<const Result<PDFObject>>> members;
    };
    // Streams decoded to more than kMaxCachedObjStmBytes are kept as their parsed members
    // instead (as long as they have at most kMaxParsedObjStmMembers), so that no lookup decodes
    // them again (utils/limits.h).
    // The member at `index` of a decoded stream, parsed out of its data.
    static Result<PDFObject> objstm_member(const ParsedObjStm& s, size_t index);
    // The object stream `stream_objid` decoded and its header read. One thread at a time decodes
    // a given stream (the others wait for its result), and a stream that decodes past the limit
    // or whose header is unusable is remembered as failed rather than decoded again.
    Result<std::shared_ptr<const ParsedObjStm>> load_objstm(uint32_t stream_objid) const;
    Result<std::shared_ptr<const ParsedObjStm>> parse_objstm(const PDFStream& stream) const;
    PDFObject decrypt_object_bounded(PDFObject obj, uint32_t objid, uint16_t genno, int depth) const;
    // Objects stored in the clear in an encrypted file: the Encrypt dictionary and cross-reference streams.
    bool stored_in_clear(uint32_t objid, const PDFObject& obj) const;

    PdfBytes data_;
    StreamKeywords keywords_{data_.view()};  // of the file, found on first use
    OpenStop open_stop_;  // while opening only
    bool scan_allowed_ = true;  // whether the file may be scanned for its objects (set while opening)
    // Where the dictionaries of the trailers the last scan of the file found begin, in file order
    // (set while opening only).
    std::vector<size_t> scanned_trailers_;
    std::vector<XRef> xrefs_;
    PDFDict catalog_;
    std::vector<PDFDict> info_;
    mutable std::mutex cache_mutex_;
    mutable ObjectCache cache_;
    mutable std::mutex font_encoding_mutex_;
    mutable std::unordered_map<uint32_t, std::shared_ptr<const font::CodeToText>> font_encoding_cache_;
    mutable std::mutex font_cache_mutex_;
    mutable LruMap<std::string, std::shared_ptr<const font::PDFCIDFont>> font_cache_{kFontCacheCapacity};
    mutable std::once_flag page_index_once_;
    mutable std::unique_ptr<const PageIndex> page_index_;
    // Held only to look up, reorder, insert and evict; never while a page is built.
    mutable std::mutex page_cache_mutex_;
    mutable LruMap<size_t, PDFPage::Ptr> page_cache_{kPageCacheCapacity};
    // Every offset of an object header the cross-reference tables give (not the scan's section),
    // ascending, once the sections are loaded (table_object_end).
    std::vector<size_t> table_starts_;
    // Every header the scan of the file finds, by object number then offset; built once, under
    // the lock (the scan fetches no object).
    mutable std::mutex scanned_headers_mutex_;
    mutable std::optional<std::vector<ScannedHeader>> scanned_headers_;  // under scanned_headers_mutex_
    mutable std::shared_mutex objstm_mutex_;
    mutable std::optional<ObjStmIndex> objstm_index_;
    mutable bool objstm_index_building_ = false;      // under objstm_mutex_
    mutable std::condition_variable_any objstm_index_built_;
    mutable std::mutex objstm_cache_mutex_;
    mutable std::condition_variable objstm_loaded_;
    mutable LruMap<uint32_t, std::shared_ptr<const ParsedObjStm>> objstm_cache_{utils::limits::kObjStmCacheCapacity};
    // Object streams that failed for good (looked up and filled under objstm_cache_mutex_).
    mutable utils::FailureMemo<uint32_t> objstm_failures_{utils::limits::kMaxRememberedStreamFailures};
    mutable std::vector<uint32_t> objstm_loading_;                   // under objstm_cache_mutex_
    // Where in the file the data of the object streams that decode past the limit start.
    mutable std::unordered_set<const uint8_t*> objstm_over_limit_data_;  // under objstm_cache_mutex_
    // A stream's data seen to pass `limit` with `error` (the largest such limit).
    struct DecodeRefusal {
        size_t limit = 0;
        PdfError error;
    };
    mutable utils::FailureMemo<StreamId, StreamIdHash, DecodeRefusal> decode_refusals_{
        utils::limits::kMaxRememberedStreamFailures};
    std::unique_ptr<PDFSecurityHandler> security_handler_;
    // The object number of an indirect `Encrypt` dictionary: never decrypted, even when it is
    // fetched again after leaving the object cache.
    std::optional<uint32_t> encrypt_objid_;
    // Distinguishes this document in the per-thread cycle guard (addresses can be reused).
    uint64_t serial_;
};

}  // namespace kestune::document
