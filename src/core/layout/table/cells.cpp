#include "core/layout/table/cells.h"

#include <algorithm>
#include <tuple>

#include "core/layout/table/cluster.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::numeric_order_key;

BBox Table::bbox() const {
    BBox u = empty_union();
    for (const BBox& c : cells) extend_union(u, c.x0, c.top, c.x1, c.bottom);
    return u;
}

namespace {

// Lists of ids per owner, flattened: the ids of owner k are ids[off[k] .. off[k + 1]).
struct Flat {
    std::vector<size_t> off;
    std::vector<uint32_t> ids;

    std::span<const uint32_t> of(size_t k) const {
        return std::span<const uint32_t>(ids).subspan(off[k], off[k + 1] - off[k]);
    }
};

// Edge identities: edges with the same coordinate bits are one edge. Gives each edge the rank of
// its key among the distinct keys (so ids sort as the keys do).
std::vector<uint32_t> canonical_ids(std::span<const EdgeObj> edges) {
    std::vector<std::pair<BBoxKey, uint32_t>> keyed;
    keyed.reserve(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) keyed.emplace_back(BBoxKey::of(edges[i].bbox()), static_cast<uint32_t>(i));
    std::sort(keyed.begin(), keyed.end());
    std::vector<uint32_t> ids(edges.size());
    uint32_t rank = 0;
    for (size_t k = 0; k < keyed.size(); ++k) {
        if (k > 0 && keyed[k].first != keyed[k - 1].first) ++rank;
        ids[keyed[k].second] = rank;
    }
    return ids;
}

// Per point, the sorted distinct canonical ids of the edges through it (from `ids_of(k)`).
template <class IdsOf>
Flat edges_per_point(size_t npoints, const std::vector<uint32_t>& canon, IdsOf ids_of) {
    Flat f;
    f.off.reserve(npoints + 1);
    f.off.push_back(0);
    for (size_t k = 0; k < npoints; ++k) {
        const size_t start = f.ids.size();
        for (size_t e : ids_of(k)) f.ids.push_back(canon[e]);
        std::sort(f.ids.begin() + static_cast<ptrdiff_t>(start), f.ids.end());
        f.ids.erase(std::unique(f.ids.begin() + static_cast<ptrdiff_t>(start), f.ids.end()), f.ids.end());
        f.off.push_back(f.ids.size());
    }
    return f;
}

// Per canonical edge, its points sorted by `coord` (y for vertical edges, x for horizontal ones),
// without repeats.
template <class Coord>
Flat points_per_edge(const Flat& per_point, size_t nedges, Coord coord) {
    std::vector<std::tuple<uint32_t, uint64_t, uint32_t>> entries;
    entries.reserve(per_point.ids.size());
    for (size_t k = 0; k + 1 < per_point.off.size(); ++k) {
        for (uint32_t e : per_point.of(k)) entries.emplace_back(e, numeric_order_key(coord(k)), static_cast<uint32_t>(k));
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    Flat f;
    f.off.assign(nedges + 1, 0);
    for (const auto& en : entries) ++f.off[std::get<0>(en) + 1];
    for (size_t e = 1; e <= nedges; ++e) f.off[e] += f.off[e - 1];
    f.ids.reserve(entries.size());
    for (const auto& en : entries) f.ids.push_back(std::get<2>(en));
    return f;
}

bool lists_intersect(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) return true;
        if (a[i] < b[j]) ++i;
        else ++j;
    }
    return false;
}

}  // namespace

std::vector<BBox> intersections_to_cells(const EdgeStore& store, const Intersections& in, bool* truncated) {
    std::vector<BBox> cells;
    if (truncated) *truncated = false;
    const size_t n = in.size();
    if (n == 0) return cells;
    const std::vector<uint32_t> canon_v = canonical_ids(store.v);
    const std::vector<uint32_t> canon_h = canonical_ids(store.h);
    const size_t nv = canon_v.empty() ? 0 : *std::max_element(canon_v.begin(), canon_v.end()) + 1;
    const size_t nh = canon_h.empty() ? 0 : *std::max_element(canon_h.begin(), canon_h.end()) + 1;
    const Flat point_v = edges_per_point(n, canon_v, [&](size_t k) { return in.v_of(k); });
    const Flat point_h = edges_per_point(n, canon_h, [&](size_t k) { return in.h_of(k); });
    const auto& pts = in.points;
    const Flat edge_v = points_per_edge(point_v, nv, [&](size_t k) { return pts[k].y; });
    const Flat edge_h = points_per_edge(point_h, nh, [&](size_t k) { return pts[k].x; });

    auto connects = [&](size_t a, size_t b) {
        if (pts[a].x == pts[b].x) return lists_intersect(point_v.of(a), point_v.of(b));
        if (pts[a].y == pts[b].y) return lists_intersect(point_h.of(a), point_h.of(b));
        return false;
    };
    // The points after `i` along each edge through it, sorted by `coord` and without repeats.
    std::vector<std::pair<uint64_t, uint32_t>> below, right;
    auto further = [&](size_t i, const Flat& per_point, const Flat& per_edge, auto coord,
                       std::vector<std::pair<uint64_t, uint32_t>>& out) {
        out.clear();
        const uint64_t own = numeric_order_key(coord(i));
        for (uint32_t e : per_point.of(i)) {
            const auto list = per_edge.of(e);
            auto it = std::lower_bound(list.begin(), list.end(), own, [&](uint32_t p, uint64_t key) {
                return numeric_order_key(coord(p)) < key;
            });
            if (it == list.end() || numeric_order_key(coord(*it)) != own) continue;
            for (++it; it != list.end(); ++it) out.emplace_back(numeric_order_key(coord(*it)), *it);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    };
    auto y_of = [&](size_t k) { return pts[k].y; };
    auto x_of = [&](size_t k) { return pts[k].x; };

    size_t steps = 0;
    for (size_t i = 0; i < n; ++i) {
        further(i, point_v, edge_v, y_of, below);
        if (below.empty()) continue;
        further(i, point_h, edge_h, x_of, right);
        if (right.empty()) continue;
        bool found = false;
        for (const auto& [by, b] : below) {
            if (++steps > kMaxCellSearchSteps) break;
            if (!connects(i, b)) continue;
            for (const auto& [rx, r] : right) {
                if (++steps > kMaxCellSearchSteps) break;
                if (!connects(i, r)) continue;
                const std::optional<size_t> c = in.find(pts[r].x, pts[b].y);
                if (c && connects(*c, r) && connects(*c, b)) {
                    cells.push_back(BBox{pts[i].x, pts[i].y, pts[r].x, pts[b].y});
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
        if (steps > kMaxCellSearchSteps) {
            if (truncated) *truncated = true;
            break;
        }
    }
    return cells;
}

std::vector<std::vector<BBox>> cells_to_tables_graph(std::vector<BBox> cells) {
    std::vector<std::vector<BBox>> tables;
    const size_t n = cells.size();
    if (n == 0) return tables;
    // Corner points in the order (x0, top), (x0, bottom), (x1, top), (x1, bottom); each corner
    // entry gets the number of its point, and each point the cells having it as a corner.
    auto corner = [&](size_t cell, int c) {
        const BBox& b = cells[cell];
        return std::pair<uint64_t, uint64_t>{numeric_order_key(c < 2 ? b.x0 : b.x1),
                                             numeric_order_key(c % 2 == 0 ? b.top : b.bottom)};
    };
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> entries;
    entries.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) {
            const auto [x, y] = corner(i, c);
            entries.emplace_back(x, y, static_cast<uint32_t>(i * 4 + static_cast<size_t>(c)));
        }
    }
    std::sort(entries.begin(), entries.end());
    std::vector<uint32_t> point_of(4 * n);
    std::vector<size_t> point_off;
    std::vector<uint32_t> point_cells;
    point_cells.reserve(4 * n);
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& [x, y, slot] = entries[k];
        if (k == 0 || x != std::get<0>(entries[k - 1]) || y != std::get<1>(entries[k - 1])) {
            point_off.push_back(point_cells.size());
        }
        point_of[slot] = static_cast<uint32_t>(point_off.size() - 1);
        point_cells.push_back(slot / 4);
    }
    point_off.push_back(point_cells.size());

    std::vector<bool> visited(n, false);
    std::vector<uint32_t> queue;
    queue.reserve(n);
    struct Group {
        uint64_t top, x0;
        std::vector<BBox> cells;
    };
    std::vector<Group> groups;
    for (size_t start = 0; start < n; ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        queue.assign(1, static_cast<uint32_t>(start));
        Group g;
        g.top = g.x0 = std::numeric_limits<uint64_t>::max();
        for (size_t head = 0; head < queue.size(); ++head) {
            const uint32_t cell = queue[head];
            g.cells.push_back(cells[cell]);
            const std::pair<uint64_t, uint64_t> tl{numeric_order_key(cells[cell].top), numeric_order_key(cells[cell].x0)};
            if (tl < std::pair{g.top, g.x0}) std::tie(g.top, g.x0) = tl;
            for (int c = 0; c < 4; ++c) {
                const uint32_t p = point_of[cell * 4 + static_cast<uint32_t>(c)];
                for (size_t k = point_off[p]; k < point_off[p + 1]; ++k) {
                    const uint32_t other = point_cells[k];
                    if (visited[other]) continue;
                    visited[other] = true;
                    queue.push_back(other);
                }
            }
        }
        groups.push_back(std::move(g));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return std::pair{a.top, a.x0} < std::pair{b.top, b.x0}; });
    for (Group& g : groups) {
        if (g.cells.size() >= 2) tables.push_back(std::move(g.cells));
    }
    return tables;
}

std::vector<Table> cells_to_tables(std::vector<BBox> cells) {
    std::vector<Table> out;
    for (auto& group : cells_to_tables_graph(std::move(cells))) out.push_back(Table{std::move(group)});
    return out;
}

}  // namespace kestune::layout::table
