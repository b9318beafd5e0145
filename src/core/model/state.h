// The two records of PDF's graphics state kept by the page interpreter: PDFGraphicState (line
// style, colours, colour spaces) and PDFTextState (font and text parameters, text matrices).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/color.h"
#include "core/utils/matrix.h"

namespace kestune::font {
class PDFCIDFont;
}

namespace kestune {

struct PDFGraphicState {
    double linewidth = 0;  // 0, not PDF's initial 1.0
    std::optional<int32_t> linecap;
    std::optional<int32_t> linejoin;
    std::optional<double> miterlimit;
    std::optional<std::pair<std::vector<double>, double>> dash;  // (array, phase)
    std::optional<std::string> intent;
    std::optional<double> flatness;
    Color scolor;       // stroking colour, Gray 0
    PDFColorSpace scs;  // stroking colour space, DeviceGray
    Color ncolor;       // non-stroking colour, Gray 0
    PDFColorSpace ncs;  // non-stroking colour space, DeviceGray

    PDFGraphicState();

    // A full, independent copy (dash array, intent, colours with pattern bases, colour spaces).
    PDFGraphicState copy() const { return *this; }
};

struct PDFTextState {
    std::shared_ptr<const font::PDFCIDFont> font;  // empty when no font is set
    std::optional<std::string> fontname;
    double fontsize = 0;
    double charspace = 0;
    double wordspace = 0;
    double scaling = 100;  // horizontal scaling, percent
    double leading = 0;
    int32_t render = 0;  // text rendering mode
    double rise = 0;
    utils::Matrix matrix = utils::kIdentityMatrix;  // the text matrix
    utils::Point linematrix{0.0, 0.0};              // start of the current line

    PDFTextState() { reset(); }

    // Text matrix to the identity and line matrix to (0, 0); nothing else changes.
    void reset() {
        matrix = utils::kIdentityMatrix;
        linematrix = {0.0, 0.0};
    }

    // A copy sharing the font (one more holder, not a copy of it); everything else copied.
    PDFTextState copy() const { return *this; }
};

}  // namespace kestune
