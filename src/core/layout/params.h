// LAParams: the parameters of layout analysis (line joining, box joining, reading order).
#pragma once

#include <optional>

#include "core/error.h"

namespace kestune::layout {

// The message of a refused boxes_flow, as users see it.
inline constexpr const char* kBoxesFlowMessage = "boxes_flow should be None, or a number between -1 and +1";

struct LAParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
    std::optional<double> boxes_flow = 0.5;  // absent: simple position order, no text groups
    bool detect_vertical = false;
    bool all_texts = false;  // the characters of figures are grouped into lines and boxes too

    // The parameters as given; fails (InvalidArgument) when boxes_flow is NaN or outside [-1, +1].
    // The four margins are taken as they are, whatever their value.
    static Result<LAParams> make(double line_overlap, double char_margin, double line_margin, double word_margin,
                                 std::optional<double> boxes_flow, bool detect_vertical, bool all_texts);

    friend bool operator==(const LAParams&, const LAParams&) = default;
};

}  // namespace kestune::layout
