// Test helpers: PDF values written inline (dictionaries, names, strings, arrays, references).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "core/model/objects.h"

namespace kestune::testing {

// Entries are set one by one in the order written, each key wrapped in a Name, so calls can nest
// further dict, arr and ref values inline.
inline PDFDict dict(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
    PDFDict d;
    for (const auto& [k, v] : entries) d.set(Name(k), v);
    return d;
}

inline PDFObject name(const char* n) { return PDFObject::name(n); }
inline PDFObject str(const char* s) { return PDFObject::string(s); }
inline PDFObject arr(std::initializer_list<PDFObject> v) { return PDFObject(PDFArray(v)); }
// The generation is fixed at 0, so the reference can only mean generation 0 of `objid`.
inline PDFObject ref(uint32_t objid) { return PDFObject(PDFObjRef{objid, 0}); }
inline PDFObject num(int64_t v) { return PDFObject(v); }

}  // namespace kestune::testing
