// Cells from intersection points (the smallest rectangle below and right of each point whose
// corners are intersections and whose sides run along edges), and tables as groups of cells that
// share corners. A Table lays its cells out as rows of column slots and gives their texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/error.h"
#include "core/layout/table/intersections.h"
#include "core/layout/table/objects.h"
#include "core/utils/limits.h"

namespace kestune::layout::table {

class CellTextScratch;

// What one page's table work may reach (the limits unless a test asks for smaller ones): rule
// crossings, slots of the tables' rows (rows x columns, summed over the page's tables) and tests of
// characters against the cells spanning their height.
using utils::limits::kMaxTableCells;
using utils::limits::kMaxTableCharTests;
struct TableLimits {
    size_t crossings = kMaxTableCrossings;
    size_t cells = kMaxTableCells;
    size_t char_tests = kMaxTableCharTests;
};

// The cell work of one page's tables so far, held to its limits.
struct TableWork {
    TableLimits limits;
    size_t cells = 0;
    size_t char_tests = 0;
};

// The error of a page whose tables pass one of their limits: "page tables exceed the limit of
// {limit} {what}".
PdfError table_limit_error(size_t limit, const char* what);

// A page's characters in the order the cell texts visit them: by vertical midpoint (NaN last),
// then list order, as (midpoint order key, index). Made once per page for all its tables.
using CharOrder = std::vector<std::pair<uint64_t, uint32_t>>;
CharOrder chars_by_midline(std::span<const CharObj> chars);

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
    // The same for one of a page's tables: `order` is chars_by_midline(chars), `scratch` reused
    // from table to table, and `work` the page's table work so far, which this table adds to. Fails
    // past work.limits: on the slots before they are laid out, on the character tests before they
    // are made.
    Result<TableCells> extract(std::span<const CharObj> chars, const CharOrder& order, const TextSettings& settings,
                               const arena::ArenaLookup& arena, CellTextScratch& scratch, TableWork& work) const;
};

// A hostile point set can make the search for each point's cell walk a great many candidate
// corners; the search stops (keeping the cells found) after this many steps.
using utils::limits::kMaxCellSearchSteps;

// The cells, ordered by their top-left corner (x first, then y). Each point is the top-left corner
// of at most one cell: the one with the nearest bottom, then the nearest right side. `truncated`
// (when given) is set when the step bound ended the search.
std::vector<BBox> intersections_to_cells(const EdgeStore& store, const Intersections& intersections,
                                         bool* truncated = nullptr);

// The cells of intersections_to_cells with the intersection points at their corners, so that
// grouping them need not find the points again.
struct FoundCells {
    std::vector<BBox> cells;
    // Per cell, the numbers of its corner points in `intersections.points`, in the order (x0, top),
    // (x0, bottom), (x1, top), (x1, bottom).
    std::vector<std::array<uint32_t, 4>> corners;
    size_t points = 0;  // the number of intersection points
    bool truncated = false;
};
FoundCells find_cells(const EdgeStore& store, const Intersections& intersections);

// Cells joined through shared corner points, each group in breadth-first order from its first
// cell, groups ordered by their smallest (top, x0); groups of a single cell are dropped.
std::vector<std::vector<BBox>> cells_to_tables_graph(std::vector<BBox> cells);
std::vector<Table> cells_to_tables(std::vector<BBox> cells);
// The same for found cells, whose corners are already known as points.
std::vector<Table> cells_to_tables(FoundCells found);

}  // namespace kestune::layout::table
