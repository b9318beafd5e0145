// Object fetch by number: the per-thread cycle guard, the sections in order, decryption, the
// object cache and the object-stream search; reference resolution.
#include <algorithm>
#include <array>
#include <mutex>

#include "core/document/document.h"
#include "core/document/object_scan.h"
#include "core/utils/limits.h"
#include "core/utils/thread_slot.h"

namespace kestune::document {

namespace {

// The fetches in progress on each thread, as (document serial, object number), innermost last.
// Not a thread_local: see utils/thread_slot.h.
// Fixed storage: entering a fetch never allocates once the thread has its record.
struct Resolving {
    std::array<std::pair<uint64_t, uint32_t>, kMaxFetchDepth> entries;
    size_t size = 0;
};
utils::ThreadSlot<Resolving> g_resolving;

// Whether the object header at `offset` names object `objid`.
bool header_names(ByteView file, size_t offset, uint32_t objid) {
    if (offset >= file.size()) return false;
    auto number = read_number(file.subspan(offset));
    return number && number->first == static_cast<int64_t>(objid);
}

PdfError circular(uint32_t objid) {
    return PdfError::syntax_error("circular reference detected for obj " + std::to_string(objid));
}

}  // namespace

Result<FetchGuard> FetchGuard::enter(uint64_t doc, uint32_t objid) {
    Resolving* resolving = g_resolving.get_or_create();
    if (resolving == nullptr) return fail(PdfError::out_of_memory("fetch of obj " + std::to_string(objid)));
    for (size_t i = 0; i < resolving->size; ++i) {
        const auto& [d, id] = resolving->entries[i];
        if (d == doc && id == objid) return fail(circular(objid));
    }
    if (resolving->size >= kMaxFetchDepth) {
        return fail(PdfError::syntax_error("object fetches nested too deeply at obj " + std::to_string(objid)));
    }
    resolving->entries[resolving->size++] = {doc, objid};
    return FetchGuard();
}

FetchGuard::~FetchGuard() {
    if (active_) --g_resolving.get()->size;
}

size_t FetchGuard::depth() {
    const Resolving* resolving = g_resolving.get();
    return resolving ? resolving->size : 0;
}

Result<SharedObject> PDFDocument::getobj_shared(uint32_t objid) const {
    if (objid == 0) return fail(PdfError::object_not_found(0));
    FetchGuard guard = KESTUNE_TRY(FetchGuard::enter(serial_, objid));
    {
        std::lock_guard lock(cache_mutex_);
        if (auto hit = cache_.get(objid)) return std::move(*hit);
    }
    std::optional<PDFObject> obj = fetch_from_sections(objid);
    if (!obj) {
        // The scan lists objects by their headers only: members of object streams are found
        // through the index of all object streams, whatever the sections came from.
        auto found = find_obj_in_objstms(objid);
        if (!found || !*found) return fail(PdfError::object_not_found(objid));
        obj = std::move(**found);
    }
    auto shared = std::make_shared<const PDFObject>(std::move(*obj));
    std::optional<SharedObject> evicted;  // released after the lock: other threads wait on it
    {
        std::lock_guard lock(cache_mutex_);
        evicted = cache_.insert(objid, shared);
    }
    return SharedObject(std::move(shared));
}

std::optional<PDFObject> PDFDocument::fetch_from_sections(uint32_t objid) const {
    for (const XRef& x : xrefs_) {
        auto it = x.offsets.find(objid);
        if (it == x.offsets.end()) continue;
        const XRefEntry& e = it->second;
        if (e.in_stream) {
            if (!e.stream_objid) continue;
            // Members of an object stream were decrypted with the stream itself.
            if (auto r = parse_object_from_stream(*e.stream_objid, e.offset)) return std::move(*r);
            continue;
        }
        // An offset that misses its object (no header of its number there: an offset a few bytes
        // off, a table whose offsets bytes before the header shifted) gives the object the section
        // means, found among the headers of the file nearest the offset, before an older section.
        // An object found by a scan is read up to the next header that scan found, and one a table
        // lists up to the next object header the tables give; one not whole there (a header written
        // twice, the text of a header in its string) is read on past it a few headers at most: a
        // header's object that does not end (an array left open, whose direct streams hold the next
        // headers) would otherwise be read on through every later object, once for each.
        size_t offset = e.offset;
        uint32_t genno = e.genno;
        ObjectBound bound = x.is_fallback ? object_bound_after(x.header_starts, offset) : table_object_end(offset);
        if (!header_names(data_.view(), offset, objid)) {
            const auto found = scanned_header_near(objid, e.genno, e.offset);
            if (!found) continue;
            offset = found->offset;
            genno = found->genno;
            bound = found->bound;
        }
        auto r = parse_object_at(offset, bound);
        if (!r) continue;
        if (security_handler_ && !stored_in_clear(objid, *r)) return decrypt_object(std::move(*r), objid, static_cast<uint16_t>(genno));
        return std::move(*r);
    }
    return std::nullopt;
}

ObjectBound PDFDocument::table_object_end(size_t offset) const {
    ObjectBound bound;
    size_t headers = 0;
    size_t misses = 0;  // in a row
    for (auto next = std::upper_bound(table_starts_.begin(), table_starts_.end(), offset);; ++next) {
        if (next == table_starts_.end()) {
            if (headers > 0) bound.read_on = SIZE_MAX;  // the tables give no later object
            return bound;
        }
        if (!parser::object_header_at(data_.view(), *next)) {
            if (++misses < utils::limits::kMaxObjectEndOffsetTries) continue;
            break;
        }
        misses = 0;
        if (headers++ == 0) bound.end = *next;
        bound.read_on = *next;
        if (headers > utils::limits::kMaxObjectReadOnHeaders) return bound;
    }
    // Past offsets that miss, an object not whole before the last header found is read no further.
    return bound;
}

std::optional<PDFDocument::ScannedHeader> PDFDocument::scanned_header_near(uint32_t objid, uint32_t genno,
                                                                           size_t offset) const {
    if (!scan_allowed_) return std::nullopt;
    std::lock_guard lock(scanned_headers_mutex_);
    if (!scanned_headers_) {
        // Lengths written in place only: a Length given by reference would be a fetch, and the
        // fetches of other threads may wait for this scan.
        std::vector<ScannedHeader> headers;
        std::vector<size_t> starts;  // of every header, numbered or not
        auto found = [&](const ObjHeader& h, const ScannedStream*) {
            starts.push_back(h.start);
            auto num = parse_decimal(h.num, UINT32_MAX);
            auto gen = parse_decimal(h.gen, UINT32_MAX);
            if (!num || !gen) return;
            headers.push_back({static_cast<uint32_t>(*num), static_cast<uint32_t>(*gen), h.start, SIZE_MAX});
        };
        scan_objects(data_.view(), keywords_, direct_length, found, {}, open_stop_);
        std::sort(starts.begin(), starts.end());
        for (ScannedHeader& h : headers) h.bound = object_bound_after(starts, h.offset);
        std::sort(headers.begin(), headers.end(), [](const ScannedHeader& a, const ScannedHeader& b) {
            return std::pair(a.objid, a.offset) < std::pair(b.objid, b.offset);
        });
        scanned_headers_ = std::move(headers);
    }
    // The headers of the number either side of the offset: the one of the generation asked for
    // when only one of them is, else the nearer.
    const auto before = [](const ScannedHeader& h, std::pair<uint32_t, size_t> key) {
        return std::pair(h.objid, h.offset) < key;
    };
    const auto first = scanned_headers_->begin();
    const auto after = std::lower_bound(first, scanned_headers_->end(), std::pair(objid, offset), before);
    std::optional<ScannedHeader> nearest;
    if (after != scanned_headers_->end() && after->objid == objid) nearest = *after;
    if (after != first && std::prev(after)->objid == objid) {
        const ScannedHeader& left = *std::prev(after);
        const bool nearer = !nearest || offset - left.offset <= nearest->offset - offset;
        if (!nearest || ((left.genno == genno) == (nearest->genno == genno) ? nearer : left.genno == genno)) {
            nearest = left;
        }
    }
    return nearest;
}

Result<PDFObject> PDFDocument::getobj(uint32_t objid) const {
    SharedObject obj = KESTUNE_TRY(getobj_shared(objid));
    return obj->clone();
}

Result<SharedObject> PDFDocument::resolve_internal_shared(const PDFObject& obj) const {
    const PDFObjRef* ref = obj.ref_if();
    if (!ref) return std::make_shared<const PDFObject>(obj);
    std::vector<uint32_t> seen{ref->objid};
    SharedObject current = KESTUNE_TRY(getobj_shared(ref->objid));
    while (const PDFObjRef* next = current->ref_if()) {
        if (std::find(seen.begin(), seen.end(), next->objid) != seen.end()) return fail(circular(next->objid));
        if (seen.size() >= kMaxReferenceChain) {
            return fail(PdfError::syntax_error("reference chain too long at obj " + std::to_string(next->objid)));
        }
        seen.push_back(next->objid);
        current = KESTUNE_TRY(getobj_shared(next->objid));
    }
    return current;
}

Result<PDFObject> PDFDocument::resolve_internal(const PDFObject& obj) const {
    SharedObject r = KESTUNE_TRY(resolve_internal_shared(obj));
    return r->clone();
}

bool PDFDocument::stored_in_clear(uint32_t objid, const PDFObject& obj) const {
    if (encrypt_objid_ && *encrypt_objid_ == objid) return true;
    const PDFStream* st = obj.stream_if();
    if (!st) return false;
    const PDFObject* type = st->attrs.get("Type");
    return type && type->is_name() && *type->as_name() == "XRef";
}

PDFObject PDFDocument::decrypt_object(PDFObject obj, uint32_t objid, uint16_t genno) const {
    if (!security_handler_) return obj;
    return decrypt_object_bounded(std::move(obj), objid, genno, 0);
}

PDFObject PDFDocument::decrypt_object_bounded(PDFObject obj, uint32_t objid, uint16_t genno, int depth) const {
    if (depth > utils::limits::kMaxDecryptDepth) return obj;  // handed out as read
    auto& v = obj.variant();
    if (auto* s = std::get_if<PdfString>(&v)) {
        std::vector<uint8_t> plain = security_handler_->decrypt_string(objid, genno, s->view());
        s->bytes.assign(plain.begin(), plain.end());
    } else if (auto* a = std::get_if<PDFArray>(&v)) {
        for (PDFObject& e : *a) e = decrypt_object_bounded(std::move(e), objid, genno, depth + 1);
    } else if (auto* d = std::get_if<PDFDict>(&v)) {
        for (size_t i = 0; i < d->size(); ++i) {
            PDFObject* value = d->get_mut(d->entries()[i].first.view());
            *value = decrypt_object_bounded(std::move(*value), objid, genno, depth + 1);
        }
    } else if (PDFStream* st = obj.stream_if()) {
        for (size_t i = 0; i < st->attrs.size(); ++i) {
            PDFObject* value = st->attrs.get_mut(st->attrs.entries()[i].first.view());
            *value = decrypt_object_bounded(std::move(*value), objid, genno, depth + 1);
        }
        st->set_objid(objid, genno);
        st->set_rawdata_decrypted(security_handler_->decrypt_stream(objid, genno, st->rawdata.view(), st->attrs));
    }
    return obj;
}

bool PDFDocument::all_xrefs_are_fallback() const {
    return std::all_of(xrefs_.begin(), xrefs_.end(), [](const XRef& x) { return x.is_fallback; });
}

std::vector<uint32_t> PDFDocument::get_objids() const {
    std::vector<uint32_t> ids;
    for (const XRef& x : xrefs_) {
        for (const auto& [id, e] : x.offsets) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<std::vector<uint32_t>> PDFDocument::get_xref_objids() const {
    std::vector<std::vector<uint32_t>> out;
    out.reserve(xrefs_.size());
    for (const XRef& x : xrefs_) {
        std::vector<uint32_t> ids;
        ids.reserve(x.offsets.size());
        for (const auto& [id, e] : x.offsets) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        out.push_back(std::move(ids));
    }
    return out;
}

size_t PDFDocument::cache_len() const {
    std::lock_guard lock(cache_mutex_);
    return cache_.size();
}

std::vector<uint32_t> PDFDocument::cache_keys() const {
    std::lock_guard lock(cache_mutex_);
    return cache_.keys();
}

}  // namespace kestune::document
