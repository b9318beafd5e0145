/*
 * Turns a font dictionary into a shared, immutable font object. load_font tries the document's
 * cache, dereferences the value and passes the dictionary to build_font, which edits its own copy:
 * it takes the descendant of a Type0 font, swaps references for clones of their objects and
 * decodes the embedded streams. A pointer obtained through deref may depend on the SharedObject
 * passed along, so that holder has to stay in scope while the pointer is used. Entries that are
 * absent or cannot be resolved become empty inputs, not errors.
 */
#include "core/interp/font_loader.h"

#include <string>

namespace kestune::interp {

using document::PDFDocument;
using document::SharedObject;

namespace {

// The data of the stream an entry stands for: decoded with a document (none when decoding
// fails), the bytes it holds without one.
std::optional<PdfBytes> stream_data(const PDFObject* entry, const PDFDocument* doc) {
    if (!entry) return std::nullopt;
    SharedObject hold;
    const PDFObject* obj = deref(*entry, doc, hold);
    const PDFStream* stream = obj ? obj->stream_if() : nullptr;
    if (!stream) return std::nullopt;
    if (doc) {
        auto decoded = doc->decode_stream(*stream);
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    }
    // Without a document, `data` wins over `rawdata` whenever it is set.
    if (stream->data) return PdfBytes::copy_of(*stream->data);
    return stream->rawdata;
}

// The view borrows from `bytes`, so the optional has to outlive the result; build_font keeps its
// buffers as locals for that reason.
std::optional<ByteView> view_of(const std::optional<PdfBytes>& bytes) {
    if (!bytes) return std::nullopt;
    return bytes->view();
}

// Replaces the reference under `key` by the object it resolves to; a failure leaves it.
void resolve_entry(PDFDict& dict, std::string_view key, const PDFDocument& doc) {
    PDFObject* entry = dict.get_mut(key);
    if (!entry || !entry->is_ref()) return;
    if (auto resolved = doc.resolve_internal_shared(*entry)) *entry = (*resolved)->clone();
}

}  // namespace

const PDFObject* deref(const PDFObject& value, const PDFDocument* doc, SharedObject& hold) {
    if (!value.is_ref()) return &value;
    if (!doc) return nullptr;
    auto resolved = doc->resolve_internal_shared(value);
    if (!resolved) return nullptr;
    // `resolved` dies on return, so the object moves into the caller's holder before its pointer
    // is taken. Reusing one holder for a second call can leave the first pointer dangling.
    hold = std::move(*resolved);
    return hold.get();
}

std::optional<PDFDict> get_descendant_font_spec(const PDFDict& spec, const PDFDocument* doc) {
    const PDFObject* fonts = spec.get("DescendantFonts");
    if (!fonts) return std::nullopt;
    SharedObject hold_array;
    const PDFObject* array = deref(*fonts, doc, hold_array);
    if (!array || !array->array_if() || array->array_if()->empty()) return std::nullopt;
    SharedObject hold_first;
    const PDFObject* first = deref(array->array_if()->front(), doc, hold_first);
    if (!first || !first->dict_if()) return std::nullopt;
    // Returned as a copy, because `first` may point into an object that only the local holders
    // keep alive.
    return *first->dict_if();
}

std::optional<PdfBytes> extract_tounicode(const PDFDict& spec, const PDFDocument* doc) {
    return stream_data(spec.get("ToUnicode"), doc);
}

std::optional<PdfBytes> extract_fontfile2(const PDFDict& spec, const PDFDocument* doc) {
    const PDFObject* entry = spec.get("FontDescriptor");
    if (!entry) return std::nullopt;
    SharedObject hold;
    const PDFObject* descriptor = deref(*entry, doc, hold);
    if (!descriptor || !descriptor->dict_if()) return std::nullopt;
    return stream_data(descriptor->dict_if()->get("FontFile2"), doc);
}

FontRef build_font(const PDFDict& spec, std::string_view resource_name, const PDFDocument* doc) {
    const PDFObject* subtype = spec.get("Subtype");
    const bool is_type0 = subtype && subtype->name_if() && *subtype->name_if() == "Type0";

    // A composite font is read from its descendant, with the composite's ToUnicode and
    // Encoding taking precedence over the descendant's own.
    std::optional<PDFDict> working = is_type0 ? get_descendant_font_spec(spec, doc) : std::nullopt;
    // A Type0 font without a usable descendant takes the else branch as well: it is read from its
    // own dictionary while is_type0 stays true.
    if (working) {
        for (std::string_view key : {"ToUnicode", "Encoding"}) {
            if (const PDFObject* v = spec.get(key)) working->set(Name(key), v->clone());
        }
    } else {
        working = spec;
    }
    PDFDict& dict = *working;

    font::FontInputs inputs;
    const std::optional<PdfBytes> tounicode = extract_tounicode(dict, doc);

    // A shared encoding object gets one code-to-text table per document.
    if (doc) {
        if (PDFObject* enc = dict.get_mut("Encoding"); enc && enc->is_ref()) {
            // The object number keys the document's table, so it is read while the entry is still
            // a reference; the clone that replaces it carries none.
            const uint32_t objid = enc->ref_if()->objid;
            if (auto resolved = doc->resolve_internal_shared(*enc)) {
                inputs.cid2unicode_override = doc->get_or_build_font_encoding(objid, **resolved);
                *enc = (*resolved)->clone();
            }
        }
        for (std::string_view key : {"Widths", "W", "FontDescriptor"}) resolve_entry(dict, key, *doc);
        // A Type 3 font's glyph space is defined by these two.
        if (!is_type0 && subtype && subtype->name_if() && *subtype->name_if() == "Type3") {
            for (std::string_view key : {"FontMatrix", "FontBBox"}) resolve_entry(dict, key, *doc);
        }
    }

    const std::optional<PdfBytes> ttf = extract_fontfile2(dict, doc);
    // An embedded CMap under Encoding is read from its decoded data.
    std::optional<PdfBytes> encoding_cmap;
    // An Encoding that was a reference to a stream is by now the stream itself. A name such as
    // Identity-H leaves encoding_cmap empty.
    if (const PDFObject* enc = dict.get("Encoding"); doc && enc && enc->stream_if()) encoding_cmap = stream_data(enc, doc);

    inputs.tounicode_data = view_of(tounicode);
    inputs.ttf_data = view_of(ttf);
    inputs.encoding_cmap_data = view_of(encoding_cmap);
    inputs.is_type0 = is_type0;
    inputs.fallback_fontname = std::string(resource_name);
    // The dictionary and the viewed buffers are locals, valid during this call but gone once the
    // function returns.
    return std::make_shared<const font::PDFCIDFont>(font::PDFCIDFont::new_with_ttf_and_cid2unicode(dict, inputs));
}

FontRef load_font(const PDFObject& value, std::string_view resource_name, const PDFDocument* doc) {
    // Without a document `ref` stays null even for a reference, which turns off both the lookup
    // and the store below.
    const PDFObjRef* ref = doc ? value.ref_if() : nullptr;
    if (ref) {
        // The resource name is part of the key because it becomes the font's fallback name: one
        // object used as F1 and as F2 is built twice.
        if (FontRef hit = doc->cached_font(ref->objid, resource_name)) return hit;
    }
    SharedObject hold;
    const PDFObject* obj = deref(value, doc, hold);
    // A failure returns before store_font, so nothing is cached for it and the next use resolves
    // again.
    if (!obj || !obj->dict_if()) return nullptr;
    FontRef font = build_font(*obj->dict_if(), resource_name, doc);
    if (ref) doc->store_font(ref->objid, resource_name, font);
    return font;
}

}  // namespace kestune::interp
