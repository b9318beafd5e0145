// The table pipeline of one page: candidate edges by strategy plus the caller's explicit lines,
// merged and filtered, their intersections, cells and tables, and the cell texts; and the cheap
// probe that tells whether a page paints anything that could be a ruling.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/document/document.h"
#include "core/document/page.h"
#include "core/error.h"
#include "core/interp/page_budget.h"
#include "core/layout/table/cells.h"
#include "core/layout/table/objects.h"
#include "core/layout/table/text.h"

namespace kestune::layout::table {

// One page's table search. Holds its own settings and lists; reads character texts through the
// page's arena, which must outlive it.
class TableFinder {
public:
    static TableFinder from_objects(TableSettings settings, std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                    const arena::ArenaLookup& arena, const BBox& page_bbox) {
        return TableFinder(std::move(settings), std::move(chars), std::move(edges), arena, page_bbox);
    }

    // The tables found, in order (top-left cell first); none when nothing is found. Past
    // kMaxTableCrossings rule crossings, the error of that limit.
    Result<std::vector<Table>> find_tables() const;
    // The merged and filtered edges the tables are built from.
    std::vector<EdgeObj> get_edges() const;

    const BBox& page_bbox() const { return page_bbox_; }
    const std::vector<CharObj>& chars() const { return chars_; }
    const std::vector<EdgeObj>& edges() const { return edges_; }
    const TableSettings& settings() const { return settings_; }
    const arena::ArenaLookup& arena() const { return *arena_; }

private:
    TableFinder(TableSettings settings, std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                const arena::ArenaLookup& arena, const BBox& page_bbox)
        : page_bbox_(page_bbox), chars_(std::move(chars)), edges_(std::move(edges)), settings_(std::move(settings)),
          arena_(&arena) {}

    BBox page_bbox_;
    std::vector<CharObj> chars_;
    std::vector<EdgeObj> edges_;
    TableSettings settings_;
    const arena::ArenaLookup* arena_;
};

// The explicit lines of one orientation as edges, in list order: a coordinate spans the page box,
// an edge of the other orientation is ignored, a rectangle or polyline gives its sides of this
// orientation.
void explicit_edges(std::span<const ExplicitLine> lines, Orientation orientation, const BBox& page_bbox,
                    std::vector<EdgeObj>& out);

// The tables of a page as rows of cell texts, in finder order. With geometry.force_crop only the
// tables whose box strictly overlaps geometry.page_bbox are kept. A page whose table work passes
// one of `limits` fails with the error of that limit ("page tables exceed the limit of ...").
Result<std::vector<TableCells>> extract_tables_from_objects(std::span<const CharObj> chars,
                                                            std::span<const EdgeObj> edges,
                                                            const TableSettings& settings, const PageGeometry& geometry,
                                                            const arena::ArenaLookup& arena,
                                                            const TableLimits& limits = {});

// Whether painting the page draws any path with a straight or curved segment; the error of
// interpreting the page when that fails. With a call budget the page runs as one of that call's
// pages (its gate, its kept streams, its content budget; `page_index` its page in the ledger).
Result<bool> page_has_edges(const document::PDFPage& page, const document::PDFDocument& doc, bool caching,
                            interp::CallBudget* call = nullptr, std::optional<uint64_t> page_index = std::nullopt);

// A strategy of the settings is Text (no drawn lines needed).
bool uses_text_strategy(const TableSettings& settings);
// Whether a page is skipped for tables: never when it has edges; otherwise Auto skips unless a
// strategy is Text, Always skips, Never does not.
bool should_skip_tables(bool has_edges, const TableSettings& settings);

}  // namespace kestune::layout::table
