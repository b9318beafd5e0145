#include "core/layout/table/cells.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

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

// Per canonical edge, its points in the order of `points`, which is their order along the edge:
// the points of a vertical edge share its x, so ascending (x, y) is ascending y, and those of a
// horizontal edge share its y. Each point once (a point's edge list has no repeats). `place` gets,
// for each entry of per_point.ids, where that point stands in that edge's list.
Flat points_per_edge(const Flat& per_point, size_t nedges, std::vector<uint32_t>& place) {
    Flat f;
    f.off.assign(nedges + 1, 0);
    for (uint32_t e : per_point.ids) ++f.off[e + 1];
    for (size_t e = 1; e <= nedges; ++e) f.off[e] += f.off[e - 1];
    f.ids.resize(per_point.ids.size());
    place.resize(per_point.ids.size());
    std::vector<size_t> fill(f.off.begin(), f.off.end() - 1);
    for (size_t k = 0; k + 1 < per_point.off.size(); ++k) {
        for (size_t j = per_point.off[k]; j < per_point.off[k + 1]; ++j) {
            const uint32_t e = per_point.ids[j];
            place[j] = static_cast<uint32_t>(fill[e] - f.off[e]);
            f.ids[fill[e]++] = static_cast<uint32_t>(k);
        }
    }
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

// A point's place along its edges: y down a vertical edge, x along a horizontal one.
struct YKey {
    const TPoint* pts;
    uint64_t operator()(uint32_t p) const { return numeric_order_key(pts[p].y); }
};
struct XKey {
    const TPoint* pts;
    uint64_t operator()(uint32_t p) const { return numeric_order_key(pts[p].x); }
};

// The points after one point along the edges through it, nearest first and each once, made only
// as far as the cell search reads them: a merge of the rest of each edge's point list. The search
// mostly stops at the first point or the second, so the far part of a long rule is never walked
// (gathering and sorting it for every point made a grid of n rules cost n^3 log n).
//
// All points of one vertical edge share its x (and of one horizontal edge its y), so two points at
// one place along the edges are one point, and a repeat is the point just taken.
template <class Key>
class FurtherPoints {
public:
    FurtherPoints(const Flat& per_point, const Flat& per_edge, const std::vector<uint32_t>& place, Key key)
        : per_point_(per_point), per_edge_(per_edge), place_(place), key_(key) {}

    void start(size_t i) {
        heap_.clear();
        got_.clear();
        for (size_t j = per_point_.off[i]; j < per_point_.off[i + 1]; ++j) {
            const auto list = per_edge_.of(per_point_.ids[j]);
            const uint32_t* at = list.data() + place_[j] + 1;
            const uint32_t* end = list.data() + list.size();
            if (at != end) heap_.push_back(Cursor{0, at, end});
        }
        if (heap_.size() > 1) {
            for (Cursor& c : heap_) c.key = key_(*c.at);
            std::make_heap(heap_.begin(), heap_.end(), later);
        }
    }

    // Whether there is a k-th point (from 0), making it when it is not made yet.
    bool has(size_t k) {
        while (got_.size() <= k) {
            if (heap_.empty()) return false;
            uint32_t p;
            if (heap_.size() == 1) {  // one list left: taken in its order, no keys needed
                Cursor& c = heap_.front();
                p = *c.at;
                if (++c.at == c.end) heap_.clear();
            } else {
                std::pop_heap(heap_.begin(), heap_.end(), later);
                Cursor& c = heap_.back();
                p = *c.at;
                if (++c.at != c.end) {
                    c.key = key_(*c.at);
                    std::push_heap(heap_.begin(), heap_.end(), later);
                } else {
                    heap_.pop_back();
                }
            }
            if (got_.empty() || p != got_.back()) got_.push_back(p);
        }
        return true;
    }
    uint32_t operator[](size_t k) const { return got_[k]; }

private:
    struct Cursor {
        uint64_t key;  // of *at, while merging
        const uint32_t* at;
        const uint32_t* end;
    };
    static bool later(const Cursor& a, const Cursor& b) { return a.key > b.key; }

    const Flat& per_point_;
    const Flat& per_edge_;
    const std::vector<uint32_t>& place_;
    Key key_;
    std::vector<Cursor> heap_;
    std::vector<uint32_t> got_;
};

}  // namespace

FoundCells find_cells(const EdgeStore& store, const Intersections& in) {
    FoundCells found;
    const size_t n = in.size();
    found.points = n;
    if (n == 0) return found;
    const std::vector<uint32_t> canon_v = canonical_ids(store.v);
    const std::vector<uint32_t> canon_h = canonical_ids(store.h);
    const size_t nv = canon_v.empty() ? 0 : *std::max_element(canon_v.begin(), canon_v.end()) + 1;
    const size_t nh = canon_h.empty() ? 0 : *std::max_element(canon_h.begin(), canon_h.end()) + 1;
    const Flat point_v = edges_per_point(n, canon_v, [&](size_t k) { return in.v_of(k); });
    const Flat point_h = edges_per_point(n, canon_h, [&](size_t k) { return in.h_of(k); });
    const auto& pts = in.points;
    std::vector<uint32_t> place_v, place_h;
    const Flat edge_v = points_per_edge(point_v, nv, place_v);
    const Flat edge_h = points_per_edge(point_h, nh, place_h);

    auto connects = [&](size_t a, size_t b) {
        if (pts[a].x == pts[b].x) return lists_intersect(point_v.of(a), point_v.of(b));
        if (pts[a].y == pts[b].y) return lists_intersect(point_h.of(a), point_h.of(b));
        return false;
    };
    // The point at (x of r, y of b), if any: it comes after r (same x, further down), mostly
    // right after it, so it is looked for by doubling steps from there.
    auto corner = [&](uint32_t r, uint32_t b) -> std::optional<uint32_t> {
        const std::pair<uint64_t, uint64_t> want{numeric_order_key(pts[r].x), numeric_order_key(pts[b].y)};
        auto key = [&](size_t k) { return std::pair{numeric_order_key(pts[k].x), numeric_order_key(pts[k].y)}; };
        size_t lo = r + 1, step = 1;
        while (lo + step - 1 < n && key(lo + step - 1) < want) {
            lo += step;
            step *= 2;
        }
        size_t hi = std::min(n, lo + step - 1);
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (key(mid) < want) lo = mid + 1;
            else hi = mid;
        }
        if (lo < n && key(lo) == want) return static_cast<uint32_t>(lo);
        return std::nullopt;
    };
    // At most one cell a point: room for all, rather than copies of the lists as they grow.
    found.cells.reserve(n);
    found.corners.reserve(n);
    FurtherPoints below(point_v, edge_v, place_v, YKey{pts.data()});
    FurtherPoints right(point_h, edge_h, place_h, XKey{pts.data()});

    size_t steps = 0;
    for (size_t i = 0; i < n; ++i) {
        below.start(i);
        if (!below.has(0)) continue;
        right.start(i);
        if (!right.has(0)) continue;
        bool done = false;
        for (size_t bk = 0; below.has(bk); ++bk) {
            if (++steps > kMaxCellSearchSteps) break;
            const uint32_t b = below[bk];
            if (!connects(i, b)) continue;
            for (size_t rk = 0; right.has(rk); ++rk) {
                if (++steps > kMaxCellSearchSteps) break;
                const uint32_t r = right[rk];
                if (!connects(i, r)) continue;
                const std::optional<uint32_t> c = corner(r, b);
                if (c && connects(*c, r) && connects(*c, b)) {
                    found.cells.push_back(BBox{pts[i].x, pts[i].y, pts[r].x, pts[b].y});
                    found.corners.push_back({static_cast<uint32_t>(i), b, r, *c});
                    done = true;
                    break;
                }
            }
            if (done) break;
        }
        if (steps > kMaxCellSearchSteps) {
            found.truncated = true;
            break;
        }
    }
    return found;
}

std::vector<BBox> intersections_to_cells(const EdgeStore& store, const Intersections& in, bool* truncated) {
    FoundCells found = find_cells(store, in);
    if (truncated) *truncated = found.truncated;
    return std::move(found.cells);
}

namespace {

// Cells joined through shared corner points: `corners` gives each cell's four corners as point
// numbers below `npoints`, in the order (x0, top), (x0, bottom), (x1, top), (x1, bottom).
std::vector<std::vector<BBox>> group_cells(std::vector<BBox> cells, std::span<const std::array<uint32_t, 4>> corners,
                                           size_t npoints) {
    std::vector<std::vector<BBox>> tables;
    const size_t n = cells.size();
    if (n == 0) return tables;
    // Each point's cells, ascending (a cell twice where two of its corners are one point).
    std::vector<size_t> point_off(npoints + 1, 0);
    for (const auto& cs : corners) {
        for (uint32_t p : cs) ++point_off[p + 1];
    }
    for (size_t p = 1; p <= npoints; ++p) point_off[p] += point_off[p - 1];
    std::vector<uint32_t> point_cells(point_off.back());
    {
        std::vector<size_t> fill(point_off.begin(), point_off.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            for (uint32_t p : corners[i]) point_cells[fill[p]++] = static_cast<uint32_t>(i);
        }
    }

    // Breadth-first from each cell not yet reached; `order` holds the groups one after another.
    std::vector<bool> visited(n, false);
    std::vector<uint32_t> order;
    order.reserve(n);
    struct Group {
        uint64_t top, x0;
        size_t begin, end;  // in `order`
    };
    std::vector<Group> groups;
    for (size_t start = 0; start < n; ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        Group g{std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max(), order.size(), 0};
        order.push_back(static_cast<uint32_t>(start));
        for (size_t head = g.begin; head < order.size(); ++head) {
            const uint32_t cell = order[head];
            const std::pair<uint64_t, uint64_t> tl{numeric_order_key(cells[cell].top), numeric_order_key(cells[cell].x0)};
            if (tl < std::pair{g.top, g.x0}) std::tie(g.top, g.x0) = tl;
            for (uint32_t p : corners[cell]) {
                for (size_t k = point_off[p]; k < point_off[p + 1]; ++k) {
                    const uint32_t other = point_cells[k];
                    if (visited[other]) continue;
                    visited[other] = true;
                    order.push_back(other);
                }
            }
        }
        g.end = order.size();
        groups.push_back(g);
    }
    std::vector<size_t>().swap(point_off);
    std::vector<uint32_t>().swap(point_cells);
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return std::pair{a.top, a.x0} < std::pair{b.top, b.x0}; });
    for (const Group& g : groups) {
        if (g.end - g.begin < 2) continue;
        std::vector<BBox>& table = tables.emplace_back();
        table.reserve(g.end - g.begin);
        for (size_t k = g.begin; k < g.end; ++k) table.push_back(cells[order[k]]);
    }
    return tables;
}

std::vector<Table> as_tables(std::vector<std::vector<BBox>> groups) {
    std::vector<Table> out;
    out.reserve(groups.size());
    for (auto& group : groups) out.push_back(Table{std::move(group)});
    return out;
}

}  // namespace

std::vector<std::vector<BBox>> cells_to_tables_graph(std::vector<BBox> cells) {
    const size_t n = cells.size();
    // Each corner gets the number of its point: corners sorted by their point key, then by place.
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> entries;
    entries.reserve(4 * n);
    for (size_t i = 0; i < n; ++i) {
        const BBox& b = cells[i];
        const uint64_t x0 = numeric_order_key(b.x0), x1 = numeric_order_key(b.x1);
        const uint64_t top = numeric_order_key(b.top), bottom = numeric_order_key(b.bottom);
        const uint32_t slot = static_cast<uint32_t>(i * 4);
        entries.emplace_back(x0, top, slot);
        entries.emplace_back(x0, bottom, slot + 1);
        entries.emplace_back(x1, top, slot + 2);
        entries.emplace_back(x1, bottom, slot + 3);
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::array<uint32_t, 4>> corners(n);
    uint32_t point = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& [x, y, slot] = entries[k];
        if (k > 0 && (x != std::get<0>(entries[k - 1]) || y != std::get<1>(entries[k - 1]))) ++point;
        corners[slot / 4][slot % 4] = point;
    }
    const size_t npoints = entries.empty() ? 0 : size_t{point} + 1;
    return group_cells(std::move(cells), corners, npoints);
}

std::vector<Table> cells_to_tables(std::vector<BBox> cells) {
    return as_tables(cells_to_tables_graph(std::move(cells)));
}

std::vector<Table> cells_to_tables(FoundCells found) {
    return as_tables(group_cells(std::move(found.cells), found.corners, found.points));
}

}  // namespace kestune::layout::table
