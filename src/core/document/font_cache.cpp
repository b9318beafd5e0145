// The document's font caches: encoding tables by encoding object, built fonts by font object.
#include <mutex>

#include "core/document/document.h"
#include "core/font/encoding.h"
#include "core/font/font.h"

namespace kestune::document {

namespace {

// The number is all digits, so the first slash ends it and different pairs cannot share a key: 12
// and "F1" give "12/F1".
std::string font_key(uint32_t objid, std::string_view name) {
    std::string key = std::to_string(objid);
    key.push_back('/');
    key.append(name);
    return key;
}

}  // namespace

std::shared_ptr<const font::CodeToText> PDFDocument::get_or_build_font_encoding(uint32_t objid,
                                                                               const PDFObject& encoding) const {
    {
        std::lock_guard lock(font_encoding_mutex_);
        if (auto it = font_encoding_cache_.find(objid); it != font_encoding_cache_.end()) return it->second;
    }
    // Built without the lock, so two threads may build the same table at once. The later store
    // replaces the earlier one, whose holders keep their copy alive through the shared pointer.
    std::optional<font::CodeToText> table = font::build_font_encoding(encoding);
    // A failed build is not cached, so the next call tries again.
    if (!table) return nullptr;
    auto shared = std::make_shared<const font::CodeToText>(std::move(*table));
    std::lock_guard lock(font_encoding_mutex_);
    font_encoding_cache_.insert_or_assign(objid, shared);
    return shared;
}

size_t PDFDocument::font_encoding_cache_len() const {
    std::lock_guard lock(font_encoding_mutex_);
    return font_encoding_cache_.size();
}

std::shared_ptr<const font::PDFCIDFont> PDFDocument::cached_font(uint32_t objid, std::string_view name) const {
    std::string key = font_key(objid, name);
    std::lock_guard lock(font_cache_mutex_);
    // The shared pointer is copied while the lock is held, because `hit` points into the cache.
    // Null tells the caller that nothing is stored under this key.
    if (const auto* hit = font_cache_.get(key)) return *hit;
    return nullptr;
}

void PDFDocument::store_font(uint32_t objid, std::string_view name, std::shared_ptr<const font::PDFCIDFont> font) const {
    std::string key = font_key(objid, name);
    std::lock_guard lock(font_cache_mutex_);
    font_cache_.insert(key, std::move(font));
}

}  // namespace kestune::document
