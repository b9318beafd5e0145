/*
 * Looks up the fonts and XObjects that a resource dictionary names and settles the JBIG2 globals
 * of image streams. A lookup goes from the category dictionary, found once, through deref to the
 * object, and ends in a per-name map that keeps failures as well as finds. FormResources puts one
 * LoadedResources behind each dictionary that forms run with. Results point into objects owned
 * elsewhere, so each pointer handed out shares ownership of whatever holds its target.
 */
#include "core/interp/resources.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/document/filters.h"
#include "core/utils/limits.h"

namespace kestune::interp {

using document::PDFDocument;
using document::SharedObject;

namespace {

// Bounds on one resolution of decoding parameters: nesting, and values visited in all.
using utils::limits::kMaxDecodeParmsDepth;
using utils::limits::kMaxDecodeParmsVisits;

// State of one walk. The visit count covers the whole walk, while `resolving` covers just the path
// down to the current value. So in [5 0 R 5 0 R] both elements are resolved, but if object 5 is an
// array that names 5 0 R again, that inner reference stays as it is.
struct DecodeParmsWalk {
    const PDFDocument& doc;
    std::vector<uint32_t> resolving;  // object numbers on the current path
    size_t visits = 0;

    PDFObject resolve(PDFObject value, int depth) {
        // Past either bound the value goes back unchanged, so a result may still hold references.
        // Depth alone would not bound the work: arrays of ten references nested six deep already
        // make a million visits.
        if (depth > kMaxDecodeParmsDepth || ++visits > kMaxDecodeParmsVisits) return value;
        if (PDFArray* array = value.array_if()) {
            for (PDFObject& e : *array) e = resolve(std::move(e), depth + 1);
            return value;
        }
        if (PDFDict* dict = value.dict_if()) {
            if (PDFObject* globals = dict->get_mut("JBIG2Globals"); globals && globals->is_ref()) {
                // Just this one entry is looked up, a single time and without walking into the
                // result. If the lookup fails, the reference stays in place.
                if (auto r = doc.resolve_internal(*globals)) *globals = std::move(*r);
            }
            return value;
        }
        if (const PDFObjRef* ref = value.ref_if()) {
            const uint32_t objid = ref->objid;
            if (std::find(resolving.begin(), resolving.end(), objid) != resolving.end()) return value;
            auto r = doc.resolve_internal(value);
            if (!r) return value;
            resolving.push_back(objid);
            PDFObject out = resolve(std::move(*r), depth + 1);
            // Taken off once its contents are done, so that a later sibling may name the same
            // object.
            resolving.pop_back();
            return out;
        }
        return value;
    }
};

}  // namespace

bool stream_has_jbig2_filter(const PDFStream& stream, const PDFDocument* doc) {
    // A name, or the name a reference leads to (the chain bounded, cycles refused).
    const auto is_jbig2 = [doc](const PDFObject& value) {
        // Must outlive `n`, which may point into the object that `hold` keeps alive.
        SharedObject hold;
        const PDFObject* v = deref(value, doc, hold);
        const Name* n = v ? v->name_if() : nullptr;
        return n && document::is_jbig2_decode(n->view());
    };
    const PDFObject* filter = stream.get("Filter");
    if (!filter) return false;
    SharedObject hold;
    const PDFObject* value = deref(*filter, doc, hold);
    if (!value) return false;
    // A match at any position counts, so [/ASCIIHexDecode /JBIG2Decode] gives true and an empty
    // array false.
    if (const PDFArray* a = value->array_if()) return std::any_of(a->begin(), a->end(), is_jbig2);
    return is_jbig2(*value);
}

// Writes into the stream's own attributes, so the caller must pass a stream it may change;
// xobject() passes a copy for that reason.
void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc) {
    if (!stream_has_jbig2_filter(stream, &doc)) return;
    PDFObject* parms = stream.attrs.get_mut("DecodeParms");
    if (!parms) return;
    *parms = resolve_decode_parms(std::move(*parms), doc);
}

PDFObject resolve_decode_parms(PDFObject value, const PDFDocument& doc) {
    // A fresh walk for each call, so the visit bound applies to one value and not to the document.
    DecodeParmsWalk walk{doc, {}, 0};
    return walk.resolve(std::move(value), 0);
}

std::shared_ptr<LoadedResources> LoadedResources::of_copy(const PDFDict& dict, const PDFDocument* doc) {
    return std::make_shared<LoadedResources>(std::make_shared<const PDFDict>(dict), doc);
}

const PDFDict& LoadedResources::empty_dict() {
    static const PDFDict empty;
    return empty;
}

LoadedResources::Category& LoadedResources::category(Category& c, std::string_view key) {
    if (c.found) return c;
    // Set before the lookup, so that a missing or unusable category is not searched for again.
    c.found = true;
    const PDFObject* entry = dict().get(key);
    if (!entry) return c;
    SharedObject hold;
    const PDFObject* obj = deref(*entry, doc_, hold);
    c.dict = obj ? obj->dict_if() : nullptr;
    // A filled `hold` owns the object a reference led to; otherwise the category lies inside
    // `dict_`, which then has to be kept instead.
    if (hold) {
        c.keep = std::move(hold);
    } else {
        c.keep = dict_;
    }
    return c;
}

const FontRef& LoadedResources::font(std::string_view name) {
    if (auto it = fontmap_.find(name); it != fontmap_.end()) return it->second;
    FontRef local;
    const Category& fonts = category(fonts_, "Font");
    if (const PDFObject* value = fonts.dict ? fonts.dict->get(name) : nullptr) {
        // The font is shared with every other page of the document, and with the threads that
        // run them; copies of a font made while the operators run (Tf, q, the device's current
        // font) count their holders in a control block of this run's own, so that threads never
        // write to one counter's cache line in turn.
        if (FontRef font = load_font(*value, name, doc_)) {
            // Read before the move below, which leaves `font` empty.
            const font::PDFCIDFont* raw = font.get();
            // The deleter's body does nothing; its capture is what matters. It holds the shared
            // handle until the new control block goes away, and copies of `local` count in that
            // block alone.
            local = FontRef(raw, [held = std::move(font)](const font::PDFCIDFont*) {});
        }
    }
    // A null font is stored too, so a bad name costs one attempt. The returned reference survives
    // later insertions, since an unordered_map does not move its elements when it rehashes.
    return fontmap_.emplace(std::string(name), std::move(local)).first->second;
}

const std::shared_ptr<const PDFStream>& LoadedResources::xobject(std::string_view name) {
    if (auto it = xobjmap_.find(name); it != xobjmap_.end()) return it->second;
    std::shared_ptr<const PDFStream> found;
    const Category& xobjects = category(xobjects_, "XObject");
    if (const PDFObject* value = xobjects.dict ? xobjects.dict->get(name) : nullptr) {
        SharedObject hold;
        const PDFObject* obj = deref(*value, doc_, hold);
        if (const PDFStream* stream = obj ? obj->stream_if() : nullptr) {
            // Without a document there is nothing to resolve references with, and the stream is
            // passed on as found.
            if (doc_ && stream_has_jbig2_filter(*stream, doc_)) {
                // Its parameters are changed in a copy; the raw data stay shared.
                auto copy = std::make_shared<PDFStream>(*stream);
                resolve_jbig2_globals(*copy, *doc_);
                found = std::move(copy);
            } else if (hold) {
                // Points at the stream but shares ownership of the object in `hold`.
                found = std::shared_ptr<const PDFStream>(std::move(hold), stream);
            } else {
                // The stream lies directly in the category dictionary, so it lives as long as that
                // dictionary's holder.
                found = std::shared_ptr<const PDFStream>(xobjects.keep, stream);
            }
        }
    }
    return xobjmap_.emplace(std::string(name), std::move(found)).first->second;
}

// `hold` is written when a dictionary is found and left alone otherwise. For a direct dictionary
// it ends up empty, and the caller must then keep the owner of `value` alive.
const PDFDict* form_resources(const PDFObject* value, const PDFDocument* doc, SharedObject& hold) {
    if (!value) return nullptr;
    SharedObject held;
    const PDFObject* obj = deref(*value, doc, held);
    const PDFDict* dict = obj ? obj->dict_if() : nullptr;
    if (dict) hold = std::move(held);
    return dict;
}

std::shared_ptr<LoadedResources> FormResources::of(const std::shared_ptr<const PDFStream>& form, const PDFDocument* doc) {
    const PDFObject* value = form->get("Resources");
    if (!value) return nullptr;
    // A dictionary given by reference is known by its object; the form's own by where it lies,
    // which cannot be reused while the entry holds the form.
    Key key;
    if (const PDFObjRef* ref = value->ref_if()) {
        if (!doc) return nullptr;
        // Reference 12 0 R gives 12 * 2^32 = 51539607552. The flag keeps it apart from an address
        // of the same value.
        key = Key{true, (uint64_t{ref->objid} << 32) | ref->genno};
    } else if (const PDFDict* own = value->dict_if()) {
        key = Key{false, reinterpret_cast<uintptr_t>(own)};
    } else {
        return nullptr;
    }
    if (auto it = loaded_.find(key); it != loaded_.end()) return it->second;
    SharedObject hold;
    std::shared_ptr<LoadedResources> loaded;
    if (const PDFDict* dict = form_resources(value, doc, hold)) {
        std::shared_ptr<const PDFDict> keep = hold ? std::shared_ptr<const PDFDict>(std::move(hold), dict)
                                                   : std::shared_ptr<const PDFDict>(form, dict);
        loaded = std::make_shared<LoadedResources>(std::move(keep), doc);
    }
    // A null result is remembered as well, so a reference that leads to no dictionary is followed
    // once.
    loaded_.emplace(key, loaded);
    return loaded;
}

// With caching and a first id of 1, asking for object 7, then for no object, then for 7 again
// gives 1, 2, 1; without caching it gives 1, 2, 3.
uint64_t PDFResourceManager::get_font(std::optional<uint64_t> objid) {
    if (caching_ && objid) {
        auto it = cached_fonts_.find(*objid);
        if (it != cached_fonts_.end()) return it->second;
    }
    uint64_t id = next_font_id_++;
    if (caching_ && objid) cached_fonts_.emplace(*objid, id);
    return id;
}

}  // namespace kestune::interp
