// Table rows and the text of every cell.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/layout/table/cells.h"
#include "core/layout/table/text.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::numeric_order_key;

std::vector<CellGroup> Table::rows() const {
    std::vector<CellGroup> out;
    if (cells.empty()) return out;
    // Cells by top, then x0 (stable).
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> order;
    order.reserve(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        order.emplace_back(numeric_order_key(cells[i].top), numeric_order_key(cells[i].x0), static_cast<uint32_t>(i));
    }
    std::sort(order.begin(), order.end());
    // Columns: the distinct x0 of all cells, ascending.
    std::vector<uint64_t> columns;
    columns.reserve(cells.size());
    for (const BBox& c : cells) columns.push_back(numeric_order_key(c.x0));
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

    constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
    size_t k = 0;
    while (k < order.size()) {
        // A row: cells whose top is within 2^-52 of the top of the cell before.
        size_t end = k + 1;
        while (end < order.size() &&
               std::fabs(cells[std::get<2>(order[end])].top - cells[std::get<2>(order[end - 1])].top) < kEpsilon) {
            ++end;
        }
        CellGroup row;
        row.cells.assign(columns.size(), std::nullopt);
        for (size_t j = k; j < end; ++j) {
            const BBox& c = cells[std::get<2>(order[j])];
            const auto col = std::lower_bound(columns.begin(), columns.end(), numeric_order_key(c.x0));
            row.cells[static_cast<size_t>(col - columns.begin())] = c;  // a later cell at one x0 wins
        }
        out.push_back(std::move(row));
        k = end;
    }
    return out;
}

TableCells Table::extract(std::span<const CharObj> chars, const TextSettings& settings,
                          const arena::ArenaLookup& arena) const {
    CellTextScratch scratch;
    return extract(chars, settings, arena, scratch);
}

TableCells Table::extract(std::span<const CharObj> chars, const TextSettings& settings, const arena::ArenaLookup& arena,
                          CellTextScratch& sc) const {
    TableCells result;
    const std::vector<CellGroup> grid = rows();
    // Cells numbered in row order, slot order.
    std::vector<BBox> cell;
    std::vector<std::vector<std::optional<uint32_t>>> ids(grid.size());
    for (size_t r = 0; r < grid.size(); ++r) {
        ids[r].reserve(grid[r].cells.size());
        for (const auto& slot : grid[r].cells) {
            if (slot) {
                ids[r].push_back(static_cast<uint32_t>(cell.size()));
                cell.push_back(*slot);
            } else {
                ids[r].push_back(std::nullopt);
            }
        }
    }
    const size_t n = cell.size();
    // Cells enter the active set at their top and leave at their bottom; characters are visited by
    // their vertical midpoint (NaN last: reaching one applies every remaining event, and it matches
    // nothing).
    sc.events.clear();
    sc.events.reserve(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
        sc.events.emplace_back(numeric_order_key(cell[i].top), 0, i);
        sc.events.emplace_back(numeric_order_key(cell[i].bottom), 1, i);
    }
    std::sort(sc.events.begin(), sc.events.end());
    sc.char_order.clear();
    sc.char_order.reserve(chars.size());
    for (size_t k = 0; k < chars.size(); ++k) {
        sc.char_order.emplace_back(numeric_order_key((chars[k].top + chars[k].bottom) * 0.5), static_cast<uint32_t>(k));
    }
    std::sort(sc.char_order.begin(), sc.char_order.end());

    std::vector<uint32_t> active;
    std::vector<double> ax0, ax1, atop, abottom;
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> pos(n, kNone);
    sc.members.clear();
    size_t next = 0;
    for (const auto& [vkey, k] : sc.char_order) {
        const CharObj& c = chars[k];
        const double v_mid = (c.top + c.bottom) * 0.5;
        const double h_mid = (c.x0 + c.x1) * 0.5;
        while (next < sc.events.size() && std::get<0>(sc.events[next]) <= vkey) {
            const auto [y, kind, id] = sc.events[next++];
            if (kind == 0) {
                pos[id] = static_cast<uint32_t>(active.size());
                active.push_back(id);
                ax0.push_back(cell[id].x0);
                ax1.push_back(cell[id].x1);
                atop.push_back(cell[id].top);
                abottom.push_back(cell[id].bottom);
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

    result.reserve(grid.size());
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
                row.emplace_back(extract_text_from_char_ids_layout(chars, sc.ids, settings, cell[*id], arena, sc));
            } else {
                row.emplace_back(extract_text_from_char_ids(chars, sc.ids, settings, arena, sc));
            }
        }
        result.push_back(std::move(row));
    }
    return result;
}

}  // namespace kestune::layout::table
