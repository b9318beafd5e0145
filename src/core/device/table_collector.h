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
#include "core/device/layout_analyzer.h"
#include "core/device/text_showing.h"
#include "core/interp/device.h"
#include "core/layout/params.h"

namespace kestune::device {

class PDFTableCollector : public interp::PDFDevice {
public:
    PDFTableCollector(std::optional<layout::LAParams> laparams, int32_t pageno, arena::PageArena& arena)
        : analyzer(std::move(laparams), pageno, arena.context()) {}

    // Moves the last page out; nothing when no page has ended since.
    std::optional<arena::ArenaPage> take_result() { return std::exchange(result, std::nullopt); }

    void set_ctm(const utils::Matrix& ctm) { analyzer.set_ctm(ctm); }
    void begin_page(uint32_t, const utils::Rect& mediabox, const utils::Matrix& ctm) {
        analyzer.begin_page(mediabox, ctm);
    }
    void end_page(uint32_t) {
        if (auto page = analyzer.end_page_arena()) result = std::move(page);
    }
    void begin_figure(std::string_view name, const utils::Rect& bbox, const utils::Matrix& matrix) {
        analyzer.begin_figure(name, bbox, matrix);
    }
    void end_figure(std::string_view name) { analyzer.end_figure(name); }
    void paint_path(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                    std::span<const interp::PathSegment> path) {
        analyzer.paint_segments(gstate, stroke, fill, evenodd, path);
    }
    void render_image(std::string_view name, const PDFStream& stream) { analyzer.render_image(name, stream); }
    void render_string(PDFTextState& textstate, std::span<const interp::PDFTextSeqItem> seq, const PDFColorSpace&,
                       const PDFGraphicState& gstate) {
        render_text_sequence(analyzer, textstate, seq, gstate);
    }

    PDFLayoutAnalyzer analyzer;
    std::optional<arena::ArenaPage> result;
};

}  // namespace kestune::device
