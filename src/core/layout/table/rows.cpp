// Table rows and the text of every cell.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "core/layout/table/cells.h"
#include "core/layout/table/text.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::numeric_order_key;

namespace {

// How the cells sit in rows: their order by top, then x0; the table's columns (the distinct x0,
// ascending, as order keys); and where each row ends in that order.
struct RowLayout {
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> order;
    std::vector<uint64_t> columns;
    std::vector<size_t> row_ends;

    size_t slots() const { return utils::saturating_mul(row_ends.size(), columns.size()); }
};

RowLayout row_layout(const std::vector<BBox>& cells) {
    RowLayout l;
    if (cells.empty()) return l;
    // Cells by top, then x0 (stable).
    l.order.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        l.order.emplace_back(numeric_order_key(cells[i].top), numeric_order_key(cells[i].x0), static_cast<uint32_t>(i));
    }
    std::sort(l.order.begin(), l.order.end());
    l.columns.reserve(cells.size());
    for (const BBox& c : cells) l.columns.push_back(numeric_order_key(c.x0));
    std::sort(l.columns.begin(), l.columns.end());
    l.columns.erase(std::unique(l.columns.begin(), l.columns.end()), l.columns.end());
    // A row: cells whose top is within 2^-52 of the top of the cell before.
    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    for (size_t k = 1; k < l.order.size(); ++k) {
        if (!(std::fabs(cells[std::get<2>(l.order[k])].top - cells[std::get<2>(l.order[k - 1])].top) < kEpsilon)) {
            l.row_ends.push_back(k);
        }
    }
    l.row_ends.push_back(l.order.size());
    return l;
}

constexpr uint32_t kNoCell = std::numeric_limits<uint32_t>::max();

// Calls `row(slots)` for each row, top row first, with the cell (its index in `cells`) that starts
// in each column, or kNoCell; a later cell at one x0 wins.
template <class Row>
void each_row(const RowLayout& l, const std::vector<BBox>& cells, Row row) {
    std::vector<uint32_t> slots(l.columns.size());
    size_t k = 0;
    for (const size_t end : l.row_ends) {
        std::fill(slots.begin(), slots.end(), kNoCell);
        for (; k < end; ++k) {
            const uint32_t i = std::get<2>(l.order[k]);
            const auto col = std::lower_bound(l.columns.begin(), l.columns.end(), numeric_order_key(cells[i].x0));
            slots[static_cast<size_t>(col - l.columns.begin())] = i;
        }
        row(std::span<const uint32_t>(slots));
    }
}

}  // namespace

std::vector<CellGroup> Table::rows() const {
    const RowLayout layout = row_layout(cells);
    std::vector<CellGroup> out;
    out.reserve(layout.row_ends.size());
    each_row(layout, cells, [&](std::span<const uint32_t> slots) {
        CellGroup row;
        row.cells.reserve(slots.size());
        for (const uint32_t i : slots) row.cells.push_back(i == kNoCell ? std::nullopt : std::optional<BBox>(cells[i]));
        out.push_back(std::move(row));
    });
    return out;
}

PdfError table_limit_error(size_t limit, const char* what) {
    return PdfError::decode_error("page tables exceed the limit of " + std::to_string(limit) + " " + what);
}

CharOrder chars_by_midline(std::span<const CharObj> chars) {
    CharOrder order;
    order.reserve(chars.size());
    for (size_t k = 0; k < chars.size(); ++k) {
        order.emplace_back(numeric_order_key((chars[k].top + chars[k].bottom) * 0.5), static_cast<uint32_t>(k));
    }
    std::sort(order.begin(), order.end());
    return order;
}

TableCells Table::extract(std::span<const CharObj> chars, const TextSettings& settings,
                          const arena::ArenaLookup& arena) const {
    CellTextScratch scratch;
    constexpr size_t kAll = std::numeric_limits<size_t>::max();
    TableWork work{TableLimits{kAll, kAll, kAll}};
    return std::move(*extract(chars, chars_by_midline(chars), settings, arena, scratch, work));
}

Result<TableCells> Table::extract(std::span<const CharObj> chars, const CharOrder& order, const TextSettings& settings,
                                  const arena::ArenaLookup& arena, CellTextScratch& sc, TableWork& work) const {
    TableCells result;
    // Cells numbered in row order, slot order: cells[of[id]] is cell id.
    std::vector<uint32_t> of;
    std::vector<std::vector<std::optional<uint32_t>>> ids;
    {
        const RowLayout layout = row_layout(cells);
        work.cells = utils::saturating_add(work.cells, layout.slots());
        if (work.cells > work.limits.cells) {
            return fail(table_limit_error(work.limits.cells, "table cells (rows x columns)"));
        }
        of.reserve(cells.size());
        ids.reserve(layout.row_ends.size());
        each_row(layout, cells, [&](std::span<const uint32_t> slots) {
            std::vector<std::optional<uint32_t>>& row = ids.emplace_back();
            row.reserve(slots.size());
            for (const uint32_t i : slots) {
                if (i == kNoCell) {
                    row.push_back(std::nullopt);
                } else {
                    row.push_back(static_cast<uint32_t>(of.size()));
                    of.push_back(i);
                }
            }
        });
    }
    auto cell = [&](size_t id) -> const BBox& { return cells[of[id]]; };
    const size_t n = of.size();
    // Cells enter the active set at their top and leave at their bottom; characters are visited by
    // their vertical midpoint (NaN last: reaching one applies every remaining event, and it matches
    // nothing). Only the characters from the first top on are visited, until every cell has left:
    // the others meet no cell.
    sc.events.clear();
    const size_t entering = order.empty() ? 0 : n;  // without characters no cell need enter
    sc.events.reserve(2 * entering);
    for (uint32_t i = 0; i < entering; ++i) {
        sc.events.emplace_back(numeric_order_key(cell(i).top), 0, i);
        sc.events.emplace_back(numeric_order_key(cell(i).bottom), 1, i);
    }
    std::sort(sc.events.begin(), sc.events.end());

    std::vector<uint32_t> active;
    std::vector<double> ax0, ax1, atop, abottom;
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> pos(n, kNone);
    sc.members.clear();
    size_t next = 0;
    const auto first = sc.events.empty() ? order.end()
                                         : std::lower_bound(order.begin(), order.end(),
                                                            std::pair{std::get<0>(sc.events.front()), uint32_t{0}});
    for (auto it = first; it != order.end(); ++it) {
        const auto [vkey, k] = *it;
        const CharObj& c = chars[k];
        const double v_mid = (c.top + c.bottom) * 0.5;
        const double h_mid = (c.x0 + c.x1) * 0.5;
        while (next < sc.events.size() && std::get<0>(sc.events[next]) <= vkey) {
            const auto [y, kind, id] = sc.events[next++];
            if (kind == 0) {
                pos[id] = static_cast<uint32_t>(active.size());
                active.push_back(id);
                ax0.push_back(cell(id).x0);
                ax1.push_back(cell(id).x1);
                atop.push_back(cell(id).top);
                abottom.push_back(cell(id).bottom);
            } else if (pos[id] != kNone) {
                const uint32_t p = pos[id];
                pos[id] = kNone;
                const size_t lastp = active.size() - 1;
                if (p != lastp) {
                    active[p] = active[lastp];
                    ax0[p] = ax0[lastp];
                    ax1[p] = ax1[lastp];
                    atop[p] = atop[lastp];
                    abottom[p] = abottom[lastp];
                    pos[active[p]] = p;
                }
                active.pop_back();
                ax0.pop_back();
                ax1.pop_back();
                atop.pop_back();
                abottom.pop_back();
            }
        }
        if (active.empty() && next == sc.events.size()) break;
        // A character visited while no cell is active counts as one test.
        work.char_tests = utils::saturating_add(work.char_tests, std::max<size_t>(active.size(), 1));
        if (work.char_tests > work.limits.char_tests) {
            return fail(table_limit_error(work.limits.char_tests, "character tests"));
        }
        // Half-open on the midpoint: a midpoint on a left or top border belongs to the cell.
        for (size_t a = 0; a < active.size(); ++a) {
            if (ax0[a] <= h_mid && h_mid < ax1[a] && atop[a] <= v_mid && v_mid < abottom[a]) {
                sc.members.emplace_back(active[a], k);
            }
        }
    }
    // Each cell's characters in list order.
    std::sort(sc.members.begin(), sc.members.end());
    std::vector<size_t> start(n + 1, 0);
    for (const auto& [ci, k] : sc.members) ++start[ci + 1];
    for (size_t i = 1; i <= n; ++i) start[i] += start[i - 1];

    result.reserve(ids.size());
    for (const auto& row_ids : ids) {
        std::vector<std::optional<std::string>> row;
        row.reserve(row_ids.size());
        for (const auto& id : row_ids) {
            if (!id) {
                row.emplace_back(std::nullopt);
                continue;
            }
            sc.ids.clear();
            for (size_t m = start[*id]; m < start[*id + 1]; ++m) sc.ids.push_back(sc.members[m].second);
            if (sc.ids.empty()) {
                row.emplace_back(std::string());
            } else if (settings.layout) {
                row.emplace_back(extract_text_from_char_ids_layout(chars, sc.ids, settings, cell(*id), arena, sc));
            } else {
                row.emplace_back(extract_text_from_char_ids(chars, sc.ids, settings, arena, sc));
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

}  // namespace kestune::layout::table
