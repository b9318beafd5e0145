#include "core/interp/resources.h"

namespace kestune::interp {

void load_resources(const PDFDict& resources, const document::PDFDocument* /*doc*/, LoadedResources& out) {
    out.fontmap.clear();
    out.xobjmap.clear();
    out.resources = resources;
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
