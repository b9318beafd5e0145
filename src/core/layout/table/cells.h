// Cells from intersection points (the smallest rectangle below and right of each point whose
// corners are intersections and whose sides run along edges), and tables as groups of cells that
// share corners. A Table lays its cells out as rows of column slots and gives their texts.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/intersections.h"
#include "core/layout/table/objects.h"
#include "core/utils/limits.h"

namespace kestune::layout::table {

class CellTextScratch;

// One row of a table: a slot per column (the distinct x0 of all cells, ascending), holding the
// cell that starts there or nothing.
struct CellGroup {
    std::vector<std::optional<BBox>> cells;
};

struct Table {
    std::vector<BBox> cells;

    // The union of the cells (NaN coordinates give way); (+inf, +inf, -inf, -inf) without cells.
    BBox bbox() const;
    // Top row first. A cell spanning several columns or rows sits in the slot of its own x0, in the
    // row of its own top; the slots it covers beside or below stay empty.
    std::vector<CellGroup> rows() const;
    // The rows with the text of each cell: the characters whose midpoint lies in the cell
    // (x0 <= mid < x1, top <= mid < bottom; a character may be in several cells), as plain or
    // layout-mode text by the settings. Absent for an empty slot, "" for a cell without characters.
    TableCells extract(std::span<const CharObj> chars, const TextSettings& settings,
                       const arena::ArenaLookup& arena) const;
    // The same with reusable scratch memory.
    TableCells extract(std::span<const CharObj> chars, const TextSettings& settings, const arena::ArenaLookup& arena,
                       CellTextScratch& scratch) const;
};

// A hostile point set can make the search for each point's cell walk a great many candidate
// corners; the search stops (keeping the cells found) after this many steps.
using utils::limits::kMaxCellSearchSteps;

// The cells, ordered by their top-left corner (x first, then y). Each point is the top-left corner
// of at most one cell: the one with the nearest bottom, then the nearest right side. `truncated`
// (when given) is set when the step bound ended the search.
std::vector<BBox> intersections_to_cells(const EdgeStore& store, const Intersections& intersections,
                                         bool* truncated = nullptr);

// Cells joined through shared corner points, each group in breadth-first order from its first
// cell, groups ordered by their smallest (top, x0); groups of a single cell are dropped.
std::vector<std::vector<BBox>> cells_to_tables_graph(std::vector<BBox> cells);
std::vector<Table> cells_to_tables(std::vector<BBox> cells);

}  // namespace kestune::layout::table
