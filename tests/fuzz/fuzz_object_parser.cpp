// Fuzz target: the PDF object parser over arbitrary bytes, object after object, and the reading of
// an indirect object (header, stream delimiting) from a document made of the same bytes.
#include <cstddef>
#include <cstdint>

#include "core/document/document.h"
#include "core/parser/pdf_parser.h"

using namespace kestune;

namespace {

// Touches what a caller of the parser touches: kinds, numbers, entries, a deep copy.
size_t walk(const PDFObject& obj, size_t depth) {
    if (depth > 64) return 0;
    size_t n = 1;
    if (const PDFArray* a = obj.array_if()) {
        for (const PDFObject& e : *a) n += walk(e, depth + 1);
    } else if (const PDFDict* d = obj.dict_if()) {
        for (const auto& [k, v] : *d) n += k.view().size() + walk(v, depth + 1);
    } else if (const PDFStream* s = obj.stream_if()) {
        n += s->rawdata.size();
        for (const auto& [k, v] : s->attrs) n += k.view().size() + walk(v, depth + 1);
    }
    (void)obj.number_if();
    (void)obj.type_name();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ByteView bytes(data, size);
    parser::PDFParser p(bytes);
    for (int i = 0; i < 10000; ++i) {
        const size_t before = p.tell();
        auto obj = p.parse_object();
        if (!obj) break;
        walk(*obj, 0);
        walk(obj->clone(), 0);
        if (p.tell() == before) break;
    }
    // The same bytes as a whole file, read through its cross-reference data or by scanning;
    // every object the sections list is fetched.
    auto doc = document::PDFDocument::new_with_cache_and_fallback(bytes, "", 16, true);
    if (!doc) return 0;
    size_t fetched = 0;
    for (uint32_t objid : (*doc)->get_objids()) {
        if (++fetched > 2000) break;
        if (auto obj = (*doc)->getobj_shared(objid)) walk(**obj, 0);
    }
    return 0;
}
