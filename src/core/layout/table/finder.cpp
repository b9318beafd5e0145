/*
 * Runs the table search of a page from candidate edges to cell texts, and helps decide whether a
 * page needs the search. Drawn, word-made and explicit edges are gathered per orientation, merged
 * and filtered; their crossings give cells, and the cells give tables. TableFinder offers the
 * edges and the tables from its stored lists, while extract_tables_from_objects goes on to the
 * text of each table. The probe stands apart: page_has_edges interprets the page, and
 * should_skip_tables weighs such an answer against the settings.
 */
#include "core/layout/table/finder.h"

#include <utility>
#include <variant>

#include "core/device/edge_probe.h"
#include "core/interp/interpreter.h"
#include "core/interp/resources.h"
#include "core/layout/table/cluster.h"
#include "core/layout/table/edges.h"
#include "core/layout/table/intersections.h"
#include "core/layout/table/words.h"

namespace kestune::layout::table {

// Serves one orientation per call, so a rectangle in the vertical list adds its left and right
// sides and nothing else.
void explicit_edges(std::span<const ExplicitLine> lines, Orientation orientation, const BBox& page_bbox,
                    std::vector<EdgeObj>& out) {
    std::vector<EdgeObj> pieces;
    for (const ExplicitLine& line : lines) {
        if (const auto* c = std::get_if<ExplicitLine::Coord>(&line.value)) {
            EdgeObj e;
            e.object_type = edge_type::kExplicitEdge;
            e.orientation = orientation;
            if (orientation == Orientation::Vertical) {
                // The coordinate is used as given, in the same top-left frame as the page box. On
                // a page box of (0, 0, 600, 800), the value 150 becomes a vertical edge at x 150
                // from 0 to 800.
                e.x0 = e.x1 = c->value;
                e.top = page_bbox.top;
                e.bottom = page_bbox.bottom;
                e.width = 0.0;
                e.height = page_bbox.bottom - page_bbox.top;
            } else {
                e.x0 = page_bbox.x0;
                e.x1 = page_bbox.x1;
                e.top = e.bottom = c->value;
                e.width = page_bbox.x1 - page_bbox.x0;
                e.height = 0.0;
            }
            out.push_back(e);
        } else if (const auto* e = std::get_if<EdgeObj>(&line.value)) {
            // An edge without orientation equals neither value and is left out.
            if (e->orientation == orientation) out.push_back(*e);
        } else if (const auto* r = std::get_if<ExplicitLine::Rect>(&line.value)) {
            for (const EdgeObj& side : rect_to_edges(r->box)) {
                if (side.orientation == orientation) out.push_back(side);
            }
        } else if (const auto* k = std::get_if<ExplicitLine::Curve>(&line.value)) {
            // curve_to_edges appends, so without clearing, the segments of an earlier curve would
            // be added again.
            pieces.clear();
            curve_to_edges(k->points, edge_type::kCurveEdge, pieces);
            for (const EdgeObj& seg : pieces) {
                if (seg.orientation == orientation) out.push_back(seg);
            }
        }
    }
}

namespace {

// The strategy's page edges of one orientation, appended to `out`.
void strategy_edges(TableStrategy strategy, Orientation o, std::span<const EdgeObj> edges,
                    std::span<const BBox> words, const TableSettings& s, std::vector<EdgeObj>& out) {
    switch (strategy) {
        case TableStrategy::Lines:
            // This filter runs before joining, so pieces below the prefilter length are lost even
            // where they would have joined into a long rule: with a prefilter of 1, a rule made of
            // dashes 0.5 long disappears.
            filter_edges_into(edges, std::nullopt, o, s.edge_min_length_prefilter, out);
            break;
        case TableStrategy::LinesStrict:
            // Only edges recorded as lines pass here; rectangle sides and curve segments carry
            // other types.
            filter_edges_into(edges, edge_type::kLine, o, s.edge_min_length_prefilter, out);
            break;
        case TableStrategy::Text: {
            const std::vector<EdgeObj> w = o == Orientation::Vertical ? words_to_edges_v(words, s.min_words_vertical)
                                                                      : words_to_edges_h(words, s.min_words_horizontal);
            out.insert(out.end(), w.begin(), w.end());
            break;
        }
        // Nothing to add, since gather_edges appends the caller's explicit lines under every
        // strategy.
        case TableStrategy::Explicit:
            break;
    }
}

std::vector<EdgeObj> gather_edges(const TableSettings& s, std::span<const CharObj> chars, std::span<const EdgeObj> edges,
                                  const arena::ArenaLookup& arena, const BBox& page_bbox) {
    std::vector<BBox> words;
    // Only the Text strategy reads the words, so the other strategies are spared the cost of
    // building them.
    if (uses_text_strategy(s)) {
        WordBuilder builder;
        WordList list;
        builder.build_all(chars, s.text_settings, arena, list);
        words.reserve(list.size());
        for (const WordRec& w : list.words) words.push_back(w.bbox());
    }
    // Vertical strategy edges, explicit vertical edges, horizontal strategy edges, explicit
    // horizontal edges. Only page edges go through the prefilter.
    std::vector<EdgeObj> candidates;
    strategy_edges(s.vertical_strategy, Orientation::Vertical, edges, words, s, candidates);
    explicit_edges(s.explicit_vertical_lines, Orientation::Vertical, page_bbox, candidates);
    strategy_edges(s.horizontal_strategy, Orientation::Horizontal, edges, words, s, candidates);
    explicit_edges(s.explicit_horizontal_lines, Orientation::Horizontal, page_bbox, candidates);
    const std::vector<EdgeObj> merged = merge_edges(candidates, s.snap_x_tolerance, s.snap_y_tolerance,
                                                    s.join_x_tolerance, s.join_y_tolerance);
    // The final length applies to joined edges: three touching pieces of length 2 become one of 6
    // and pass a minimum of 3, which none would pass alone.
    return filter_edges(merged, std::nullopt, std::nullopt, s.edge_min_length);
}

Result<std::vector<Table>> find_tables_in(const TableSettings& s, std::span<const CharObj> chars,
                                          std::span<const EdgeObj> edges, const arena::ArenaLookup& arena,
                                          const BBox& page_bbox, size_t max_crossings) {
    // Declared outside the block so that the cells outlive the crossings they were found from.
    FoundCells cells;
    {
        const IntersectionResult found = edges_to_intersections(
            gather_edges(s, chars, edges, arena, page_bbox), s.intersection_x_tolerance, s.intersection_y_tolerance,
            max_crossings);
        // Checked before the cell search, so a page past the limit ends in an error and not in a
        // partial set of tables.
        if (found.points.over_limit) return fail(table_limit_error(max_crossings, "rule crossings"));
        cells = find_cells(found.store, found.points);
    }  // the points go before the tables are made
    return cells_to_tables(std::move(cells));
}

}  // namespace

// Gathers afresh on each call, and find_tables does the same work again; no result is stored in
// the finder.
std::vector<EdgeObj> TableFinder::get_edges() const { return gather_edges(settings_, chars_, edges_, *arena_, page_bbox_); }

Result<std::vector<Table>> TableFinder::find_tables() const {
    return find_tables_in(settings_, chars_, edges_, *arena_, page_bbox_, kMaxTableCrossings);
}

Result<std::vector<TableCells>> extract_tables_from_objects(std::span<const CharObj> chars,
                                                            std::span<const EdgeObj> edges,
                                                            const TableSettings& settings, const PageGeometry& geometry,
                                                            const arena::ArenaLookup& arena,
                                                            const TableLimits& limits) {
    const std::vector<Table> tables =
        KESTUNE_TRY(find_tables_in(settings, chars, edges, arena, geometry.page_bbox, limits.crossings));
    std::vector<TableCells> out;
    if (tables.empty()) return out;
    // Made once, after the early return for pages without tables, and shared by all tables. It
    // belongs to this chars span, so the two must be passed on together.
    const CharOrder order = chars_by_midline(chars);
    CellTextScratch scratch;
    // One instance for the whole page, so the work of its tables is counted together.
    TableWork work{limits};
    for (const Table& t : tables) {
        // Skipped before extraction, so a dropped table costs no text work, though its crossings
        // have already counted. A table that begins at x 600 where the page box ends at 600 only
        // touches it and is dropped.
        if (geometry.force_crop && !bbox_overlap_strict(t.bbox(), geometry.page_bbox)) continue;
        // An error here ends the whole call, and the texts of the tables already extracted are
        // discarded with it.
        out.push_back(KESTUNE_TRY(t.extract(chars, order, settings.text_settings, arena, scratch, work)));
    }
    return out;
}

Result<bool> page_has_edges(const document::PDFPage& page, const document::PDFDocument& doc, bool caching,
                            interp::CallBudget* call, std::optional<uint64_t> page_index) {
    interp::PDFResourceManager rsrcmgr(caching);
    device::PDFEdgeProbe probe;
    interp::PDFPageInterpreter<device::PDFEdgeProbe> interpreter(rsrcmgr, probe);
    // Has to come before process_page, so that the budget is in place when the page runs.
    interpreter.budget.set_call(call, page_index);
    // An interpreter error takes precedence over whatever the probe has seen up to then.
    if (auto run = interpreter.process_page(page, &doc); !run) return fail(std::move(run).error());
    return probe.has_edges;
}

bool uses_text_strategy(const TableSettings& s) {
    return s.vertical_strategy == TableStrategy::Text || s.horizontal_strategy == TableStrategy::Text;
}

bool should_skip_tables(bool has_edges, const TableSettings& s) {
    if (has_edges) return false;
    switch (s.probe_policy) {
        // Words can stand in for missing rules, so one Text strategy is enough to keep a page
        // without edges in the search.
        case TableProbePolicy::Auto: return !uses_text_strategy(s);
        case TableProbePolicy::Always: return true;
        case TableProbePolicy::Never: return false;
    }
    // Reached by a policy value that no case names; the page is then searched.
    return false;
}

}  // namespace kestune::layout::table
