// PDFTableCollector: the layout device that records a page into the worker's arena and keeps it
// in arena form for word and table extraction (no layout analysis). It leaves marked content
// alone, so its records carry no tag or marked-content id.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/arena/page_arena.h"
#include "core/device/analyzer_device.h"
#include "core/layout/params.h"

namespace kestune::device {

class PDFTableCollector : public AnalyzerDevice {
public:
    PDFTableCollector(std::optional<layout::LAParams> laparams, int32_t pageno, arena::PageArena& arena)
        : AnalyzerDevice(PDFLayoutAnalyzer(std::move(laparams), pageno, arena.context())) {}

    // Moves the last page out; nothing when no page has ended since.
    std::optional<arena::ArenaPage> take_result() { return std::exchange(result, std::nullopt); }

    void end_page(uint32_t) {
        if (auto page = analyzer.end_page_arena()) result = std::move(page);
    }

    std::optional<arena::ArenaPage> result;
};

}  // namespace kestune::device
