// Text showing: turns the strings and spacing numbers of one text-showing operator into
// positioned characters recorded by the layout analyzer, moving the pen in text space and writing
// it back into the text state's line matrix.
#pragma once

#include <span>

#include "core/device/layout_analyzer.h"
#include "core/interp/types.h"
#include "core/model/state.h"

namespace kestune::device {

// Shows `seq` with the text state's font (or the no-font fallback). Invisible text (render modes
// 3 and 7) is recorded like any other and moves the pen the same way.
void render_text_sequence(PDFLayoutAnalyzer& analyzer, PDFTextState& textstate,
                          std::span<const interp::PDFTextSeqItem> seq, const PDFGraphicState& gstate);

}  // namespace kestune::device
