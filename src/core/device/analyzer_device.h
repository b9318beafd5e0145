// What the two recording layout devices share: a PDFLayoutAnalyzer and the device operations
// that only forward to it. Each device adds how a page ends and what it keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/arena/page_arena.h"
#include "core/device/layout_analyzer.h"
#include "core/device/text_showing.h"
#include "core/interp/device.h"
#include "core/layout/params.h"

namespace kestune::device {

class AnalyzerDevice : public interp::PDFDevice {
public:
    void set_ctm(const utils::Matrix& ctm) { analyzer.set_ctm(ctm); }
    void begin_page(uint32_t, const utils::Rect& mediabox, const utils::Matrix& ctm) {
        analyzer.begin_page(mediabox, ctm);
    }
    void begin_figure(std::string_view name, const utils::Rect& bbox, const utils::Matrix& matrix) {
        analyzer.begin_figure(name, bbox, matrix);
    }
    void end_figure(std::string_view name) { analyzer.end_figure(name); }
    void paint_path(const PDFGraphicState& gstate, bool stroke, bool fill, bool evenodd,
                    std::span<const interp::PathSegment> path) {
        analyzer.paint_segments(gstate, stroke, fill, evenodd, path);
    }
    void render_image(std::string_view name, const PDFStream& stream, const PDFDict& resources) {
        analyzer.render_image(name, stream, &resources);
    }
    void render_string(PDFTextState& textstate, std::span<const interp::PDFTextSeqItem> seq, const PDFColorSpace&,
                       const PDFGraphicState& gstate) {
        render_text_sequence(analyzer, textstate, seq, gstate);
    }

    PDFLayoutAnalyzer analyzer;

protected:
    explicit AnalyzerDevice(PDFLayoutAnalyzer a) : analyzer(std::move(a)) {}
};

}  // namespace kestune::device
