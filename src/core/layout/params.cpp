/*
 * Builds a parameter set from the caller's values, checking boxes_flow before anything is stored.
 */
#include "core/layout/params.h"

namespace kestune::layout {

Result<LAParams> LAParams::make(double line_overlap, double char_margin, double line_margin, double word_margin,
                                std::optional<double> boxes_flow, bool detect_vertical, bool all_texts) {
    // Negating the whole range test also catches NaN, which fails both comparisons. An absent
    // value skips the check.
    if (boxes_flow && !(*boxes_flow >= -1.0 && *boxes_flow <= 1.0)) {
        return fail(PdfError::invalid_argument(kBoxesFlowMessage));
    }
    LAParams p;
    p.line_overlap = line_overlap;
    p.char_margin = char_margin;
    p.line_margin = line_margin;
    p.word_margin = word_margin;
    p.boxes_flow = boxes_flow;
    p.detect_vertical = detect_vertical;
    p.all_texts = all_texts;
    return p;
}

}  // namespace kestune::layout
