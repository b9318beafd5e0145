// Test helper: runs pages and content strings through the layout devices over a page arena.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/device/aggregator.h"
#include "core/device/edge_probe.h"
#include "core/device/table_collector.h"
#include "core/document/document.h"
#include "core/interp/interpreter.h"
#include "support/pdf_builder.h"

namespace kestune::testing {

// Runs page `index` of `doc` through `device`; false when the page or its content fails.
template <class Device>
bool run_page_through(const document::PDFDocument& doc, size_t index, Device& device) {
    auto page = doc.get_page_cached(index);
    if (!page) return false;
    interp::PDFResourceManager rsrc;
    interp::PDFPageInterpreter<Device> interp(rsrc, device);
    return bool(interp.process_page(**page, &doc));
}

// A one-page PDF (612 x 792) with this content stream and resource dictionary body; `extra`
// adds objects from number 5 on.
inline std::vector<uint8_t> one_page_pdf(const std::string& content, const std::string& resources = "<< >>",
                                         const std::map<uint32_t, std::string>& extra = {},
                                         const std::string& mediabox = "[0 0 612 792]") {
    std::map<uint32_t, std::string> objs{
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox " + mediabox + " /Resources " + resources +
                " /Contents 4 0 R >>"},
        {4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"},
    };
    for (const auto& [n, body] : extra) objs[n] = body;
    return build_pdf(objs);
}

// The LTPage of a one-page PDF's page through PDFPageAggregator (no analysis unless given).
inline std::optional<layout::LTPage> aggregate(const std::vector<uint8_t>& pdf, arena::PageArena& arena,
                                               std::optional<layout::LAParams> la = std::nullopt) {
    auto doc = document::PDFDocument::open(ByteView(pdf));
    if (!doc) return std::nullopt;
    device::PDFPageAggregator agg(la, 1, arena);
    if (!run_page_through(**doc, 0, agg)) return std::nullopt;
    return agg.take_result();
}

}  // namespace kestune::testing
