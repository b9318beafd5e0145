// Object fetch by number: the per-thread cycle guard, the sections in order, decryption, the
// object cache and the object-stream search; reference resolution.
#include <algorithm>
#include <array>
#include <mutex>

#include "core/document/document.h"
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
        auto r = parse_object_at(e.offset);
        if (!r) continue;
        if (security_handler_ && !stored_in_clear(objid, *r)) return decrypt_object(std::move(*r), objid, static_cast<uint16_t>(e.genno));
        return std::move(*r);
    }
    return std::nullopt;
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
