// PDFDevice: what the page interpreter reports a page draws to. A device derives from PDFDevice
// and declares, with the same signatures, only the operations it uses; the interpreter is a
// template over the device type, so every call is direct (no virtual dispatch) and an operation a
// device leaves out costs nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/interp/types.h"
#include "core/model/objects.h"
#include "core/model/state.h"
#include "core/parser/token.h"
#include "core/utils/matrix.h"

namespace kestune::interp {

struct PDFDevice {
    // The current transformation matrix changed (state set-up, cm, Q, the end of a form).
    void set_ctm(const utils::Matrix& /*ctm*/) {}
    // A page starts: its media box (x0, y0, x1, y1) as given, and the page matrix.
    void begin_page(uint32_t /*pageid*/, const utils::Rect& /*mediabox*/, const utils::Matrix& /*ctm*/) {}
    void end_page(uint32_t /*pageid*/) {}
    // An XObject or inline image starts: bbox is a Form's BBox as two corners (x0, y0, x1, y1), or
    // (0, 0, 1, 1) for an image; matrix is the figure's own.
    void begin_figure(std::string_view /*name*/, const utils::Rect& /*bbox*/, const utils::Matrix& /*matrix*/) {}
    void end_figure(std::string_view /*name*/) {}
    // A path-painting operator ran; the path is in user space (map it with the last ctm).
    void paint_path(const PDFGraphicState& /*gstate*/, bool /*stroke*/, bool /*fill*/, bool /*evenodd*/,
                    std::span<const PathSegment> /*path*/) {}
    // An image XObject or inline image is drawn (between begin_figure and end_figure) under the
    // resources in force there (a form's own, or those it runs with), where the names the image
    // uses (a colour space) are defined.
    void render_image(std::string_view /*name*/, const PDFStream& /*stream*/, const PDFDict& /*resources*/) {}
    // A text-showing operator ran. The device advances the text state as it shows the glyphs.
    void render_string(PDFTextState& /*textstate*/, std::span<const PDFTextSeqItem> /*seq*/,
                       const PDFColorSpace& /*ncs*/, const PDFGraphicState& /*gstate*/) {}
    // BMC (no properties) or BDC (properties, possibly empty).
    void begin_tag(const parser::PSLiteral& /*tag*/, std::optional<PDFStackDict> /*props*/) {}
    void end_tag() {}
    // A marked-content point; no operator reports one.
    void do_tag(const parser::PSLiteral& /*tag*/, std::optional<PDFStackDict> /*props*/) {}
};

}  // namespace kestune::interp
