// Resource loading for the page interpreter: the fonts and XObjects a resource dictionary names,
// made ready before a page's or a form's operators run, and the allocator of font ids.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/interp/font_loader.h"
#include "core/model/objects.h"

namespace kestune::interp {

// What a resource dictionary provides to the operators that run under it.
struct LoadedResources {
    std::unordered_map<std::string, FontRef> fontmap;
    std::unordered_map<std::string, PDFStream> xobjmap;
    PDFDict resources;  // the dictionary as given, references unresolved
};

// Loads the fonts and XObjects of `resources` into `out` (replacing what it held). Never fails:
// entries that are missing, of the wrong kind or unresolvable are skipped.
void load_resources(const PDFDict& resources, const document::PDFDocument* doc, LoadedResources& out);

// Whether the stream's own `Filter` (a name, or an array holding one) is JBIG2Decode, in any
// letter case. With a document, a `Filter` given by reference, and each element of its array, are
// followed (PDFDocument::resolve_filter_object); without one they count as none.
bool stream_has_jbig2_filter(const PDFStream& stream, const document::PDFDocument* doc = nullptr);
// For a JBIG2 image, resolves the `JBIG2Globals` of its `DecodeParms` in place, so that the
// global segments travel with the stream.
void resolve_jbig2_globals(PDFStream& stream, const document::PDFDocument& doc);
// Decoding parameters with their references resolved: references and array elements are
// followed, and a dictionary's `JBIG2Globals` reference is replaced by its object. Values that
// refer back to themselves are left unresolved where the cycle closes.
PDFObject resolve_decode_parms(PDFObject value, const document::PDFDocument& doc);

// Hands out integer font ids, remembered per object number when caching is on.
class PDFResourceManager {
public:
    explicit PDFResourceManager(bool caching = true, uint64_t first_font_id = 1)
        : caching_(caching), next_font_id_(first_font_id) {}
    static PDFResourceManager with_caching(bool caching) { return PDFResourceManager(caching); }
    bool caching() const { return caching_; }
    // The id of the font object `objid` (none: a font without an object number).
    uint64_t get_font(std::optional<uint64_t> objid);

private:
    bool caching_;
    std::unordered_map<uint64_t, uint64_t> cached_fonts_;
    uint64_t next_font_id_;
};

}  // namespace kestune::interp
