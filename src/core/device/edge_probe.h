// PDFEdgeProbe: a throw-away device that only answers whether a page paints a path with a straight
// or curved segment: the cheap test run before table extraction.
#pragma once

#include <optional>
#include <span>

#include "core/interp/device.h"

namespace kestune::device {

class PDFEdgeProbe : public interp::PDFDevice {
public:
    void set_ctm(const utils::Matrix& m) { ctm = m; }
    void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const interp::PathSegment> path) {
        if (has_edges) return;
        for (const interp::PathSegment& s : path) {
            if (s.kind == interp::PathSegment::Kind::LineTo || s.kind == interp::PathSegment::Kind::CurveTo) {
                has_edges = true;
                return;
            }
        }
    }

    std::optional<utils::Matrix> ctm;
    bool has_edges = false;
};

}  // namespace kestune::device
