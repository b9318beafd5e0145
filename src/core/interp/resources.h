// Resource loading for the page interpreter: the fonts and XObjects a resource dictionary names,
// made ready before a page's or a form's operators run, and the allocator of font ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/font/font.h"
#include "core/model/objects.h"

namespace kestune::document {
class PDFDocument;
}

namespace kestune::interp {

using FontRef = std::shared_ptr<const font::PDFCIDFont>;

// What a resource dictionary provides to the operators that run under it.
struct LoadedResources {
    std::unordered_map<std::string, FontRef> fontmap;
    std::unordered_map<std::string, PDFStream> xobjmap;
    PDFDict resources;  // the dictionary as given, references unresolved
};

// Loads the fonts and XObjects of `resources` into `out` (replacing what it held). Never fails:
// entries that are missing, of the wrong kind or unresolvable are skipped.
void load_resources(const PDFDict& resources, const document::PDFDocument* doc, LoadedResources& out);

// Hands out integer font ids, remembered per object number when caching is on.
class PDFResourceManager {
public:
    explicit PDFResourceManager(bool caching = true, uint64_t first_font_id = 1)
        : caching_(caching), next_font_id_(first_font_id) {}
    bool caching() const { return caching_; }
    // The id of the font object `objid` (none: a font without an object number).
    uint64_t get_font(std::optional<uint64_t> objid);

private:
    bool caching_;
    std::unordered_map<uint64_t, uint64_t> cached_fonts_;
    uint64_t next_font_id_;
};

}  // namespace kestune::interp
