#include "core/interp/resources.h"

#include <algorithm>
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

struct DecodeParmsWalk {
    const PDFDocument& doc;
    std::vector<uint32_t> resolving;  // object numbers on the current path
    size_t visits = 0;

    PDFObject resolve(PDFObject value, int depth) {
        if (depth > kMaxDecodeParmsDepth || ++visits > kMaxDecodeParmsVisits) return value;
        if (PDFArray* array = value.array_if()) {
            for (PDFObject& e : *array) e = resolve(std::move(e), depth + 1);
            return value;
        }
        if (PDFDict* dict = value.dict_if()) {
            if (PDFObject* globals = dict->get_mut("JBIG2Globals"); globals && globals->is_ref()) {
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
            resolving.pop_back();
            return out;
        }
        return value;
    }
};

// The resource category `key` of `resources` as a dictionary (given directly or by reference).
const PDFDict* category(const PDFDict& resources, std::string_view key, const PDFDocument* doc,
                        SharedObject& hold) {
    const PDFObject* entry = resources.get(key);
    if (!entry) return nullptr;
    const PDFObject* obj = deref(*entry, doc, hold);
    return obj ? obj->dict_if() : nullptr;
}

}  // namespace

bool stream_has_jbig2_filter(const PDFStream& stream, const PDFDocument* doc) {
    // A name, or the name a reference leads to (the chain bounded, cycles refused).
    const auto is_jbig2 = [doc](const PDFObject& value) {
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
    if (const PDFArray* a = value->array_if()) return std::any_of(a->begin(), a->end(), is_jbig2);
    return is_jbig2(*value);
}

void resolve_jbig2_globals(PDFStream& stream, const PDFDocument& doc) {
    if (!stream_has_jbig2_filter(stream, &doc)) return;
    PDFObject* parms = stream.attrs.get_mut("DecodeParms");
    if (!parms) return;
    *parms = resolve_decode_parms(std::move(*parms), doc);
}

PDFObject resolve_decode_parms(PDFObject value, const PDFDocument& doc) {
    DecodeParmsWalk walk{doc, {}, 0};
    return walk.resolve(std::move(value), 0);
}

void load_resources(const PDFDict& resources, const PDFDocument* doc, LoadedResources& out) {
    out.fontmap.clear();
    out.xobjmap.clear();
    out.resources = resources;

    SharedObject hold_fonts;
    if (const PDFDict* fonts = category(resources, "Font", doc, hold_fonts)) {
        for (const auto& [name, value] : *fonts) {
            FontRef font = load_font(value, name.view(), doc);
            if (!font) continue;
            // The font is shared with every other page of the document, and with the threads that
            // run them; copies of a font made while the operators run (Tf, q, the device's current
            // font) count their holders in a control block of this run's own, so that threads
            // never write to one counter's cache line in turn.
            const font::PDFCIDFont* raw = font.get();
            FontRef local(raw, [held = std::move(font)](const font::PDFCIDFont*) {});
            out.fontmap.insert_or_assign(name.str(), std::move(local));
        }
    }

    SharedObject hold_xobjects;
    if (const PDFDict* xobjects = category(resources, "XObject", doc, hold_xobjects)) {
        for (const auto& [name, value] : *xobjects) {
            SharedObject hold;
            const PDFObject* obj = deref(value, doc, hold);
            const PDFStream* stream = obj ? obj->stream_if() : nullptr;
            if (!stream) continue;
            PDFStream copy = *stream;  // the raw data stay shared
            if (doc) resolve_jbig2_globals(copy, *doc);
            out.xobjmap.insert_or_assign(name.str(), std::move(copy));
        }
    }
}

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
