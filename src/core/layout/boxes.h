// Grouping text lines into text boxes: a line joins the box of every line of its orientation that
// lies within line_margin times its height (width, for vertical lines) above or below it (left or
// right), has about the same height and is left-, right- or centre-aligned with it; boxes merge
// transitively.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/layout/layout_arena.h"
#include "core/layout/params.h"

namespace kestune::layout {

// Line boxes as a structure of arrays, x1 and y1 negated so that all four tests of the strict
// overlap scan are less-than comparisons.
struct RectSoA {
    std::vector<double> x0, y0, nx1, ny1;

    static RectSoA from_bboxes(std::span<const Rect> boxes);
    size_t len() const { return x0.size(); }
    // Appends to `out`, in ascending order, every index whose box strictly overlaps `q`.
    void overlap_simd(const Rect& q, std::vector<uint32_t>& out) const;
};

// The boxes of the given non-empty lines, ordered by the smallest line index of each box.
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena, std::span<const LineId> line_ids);

}  // namespace kestune::layout
