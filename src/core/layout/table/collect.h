// The characters and ruling edges of a recorded page, in top-left coordinates, for word building
// and table finding; clipped to the page frame's box when that box is smaller than the page.
#pragma once

#include <array>
#include <vector>

#include "core/arena/records.h"
#include "core/layout/table/objects.h"

namespace kestune::layout::table {

struct TableObjects {
    std::vector<CharObj> chars;
    std::vector<EdgeObj> edges;
};

// Whether every coordinate of a and b differs by less than 1e-6 (a NaN difference: no).
bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b);

// A box (x0, y0, x1, y1) of the recorded page (y up, relative to the mediabox origin) in top-left
// coordinates: (x0 + mx0, (h - y1) + my0, x1 + mx0, (h - y0) + my0) with h = my1 - my0.
BBox to_top_left_bbox(const std::array<double, 4>& box, const std::array<double, 4>& mediabox);
TPoint to_top_left_point(double x, double y, const std::array<double, 4>& mediabox);

// Walks the page's items once (figures included, to any depth), in order: characters become
// CharObjs (their texts stay keys of the page's arena), lines, rectangle sides and curve segments
// become EdgeObjs; images are skipped. When the frame's page_bbox differs from its mediabox, every
// object is clipped to page_bbox and dropped when nothing is left. `out` is cleared first and keeps
// its capacity.
void collect_table_objects_from_arena(const arena::ArenaPage& page, const PageGeometry& geometry, TableObjects& out);
TableObjects collect_table_objects_from_arena(const arena::ArenaPage& page, const PageGeometry& geometry);

}  // namespace kestune::layout::table
