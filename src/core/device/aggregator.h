// PDFPageAggregator: the layout device that records a page into the worker's arena and keeps the
// finished LTPage (layout items, and layout analysis when parameters are given).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena/page_arena.h"
#include "core/device/analyzer_device.h"
#include "core/layout/items.h"
#include "core/layout/params.h"

namespace kestune::device {

class PDFPageAggregator : public AnalyzerDevice {
public:
    PDFPageAggregator(std::optional<layout::LAParams> laparams, int32_t pageno, arena::PageArena& arena)
        : AnalyzerDevice(PDFLayoutAnalyzer(std::move(laparams), pageno, arena.context())) {}
    static PDFPageAggregator new_with_imagewriter(std::optional<layout::LAParams> laparams, int32_t pageno,
                                                  SharedImageWriter image_writer, arena::PageArena& arena) {
        return PDFPageAggregator(std::move(laparams), pageno, std::move(image_writer), arena);
    }

    // The last page finished; asking before any page has ended is a broken invariant.
    const layout::LTPage& get_result() const {
        if (!result) fatal_internal("No result available");
        return *result;
    }
    // Moves the last page out (the device then has no result).
    std::optional<layout::LTPage> take_result() { return std::exchange(result, std::nullopt); }

    void end_page(uint32_t) {
        if (auto page = analyzer.end_page()) result = std::move(page);
    }
    void begin_tag(const parser::PSLiteral& tag, std::optional<interp::PDFStackDict> props) {
        analyzer.begin_tag(tag, props);
    }
    void end_tag() { analyzer.end_tag(); }

    std::optional<layout::LTPage> result;

private:
    PDFPageAggregator(std::optional<layout::LAParams> laparams, int32_t pageno, SharedImageWriter image_writer,
                      arena::PageArena& arena)
        : AnalyzerDevice(PDFLayoutAnalyzer(std::move(laparams), pageno, arena.context(), std::move(image_writer))) {}
};

}  // namespace kestune::device
