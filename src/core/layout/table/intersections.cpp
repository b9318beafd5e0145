/*
 * Turns a page's ruling edges into a sorted list of crossing points, each with the pairs of edges
 * that meet there. Edges are split by orientation and sorted first, so their positions can serve
 * as ids. Events ordered by y then add vertical edges to x buckets, query them with each
 * horizontal edge and remove them again. The pairs found are regrouped by point into flat arrays
 * delimited by offsets. Lookup by coordinates is a binary search that depends on that final order.
 */
#include "core/layout/table/intersections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::nan_max;
using utils::nan_min;
using utils::numeric_order_key;

// Matches by order key without any tolerance, so callers must pass the coordinates a point was
// built from, not nearby ones.
std::optional<size_t> Intersections::find(double x, double y) const {
    const uint64_t kx = numeric_order_key(x), ky = numeric_order_key(y);
    auto less = [](const TPoint& p, const std::pair<uint64_t, uint64_t>& k) {
        const uint64_t px = numeric_order_key(p.x);
        return px < k.first || (px == k.first && numeric_order_key(p.y) < k.second);
    };
    auto it = std::lower_bound(points.begin(), points.end(), std::pair{kx, ky}, less);
    if (it == points.end() || numeric_order_key(it->x) != kx || numeric_order_key(it->y) != ky) return std::nullopt;
    return static_cast<size_t>(it - points.begin());
}

std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> v, double x_tol) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo = inf, hi = -inf;
    for (const EdgeObj& e : v) {
        lo = nan_min(lo, e.x0);
        hi = nan_max(hi, e.x0);
    }
    if (v.empty() || !std::isfinite(lo) || !std::isfinite(hi)) return std::nullopt;
    BucketParams p;
    p.min_x = lo - x_tol;
    const double max_x = hi + x_tol;
    const double span = std::max(max_x - p.min_x, 0.0);
    // A bucket spans the full tolerance window. For x0 from 10 to 100 and x_tol 3, min_x is 7, the
    // span 96 and the width 6, giving 16 + 1 = 17 buckets. Without a tolerance the span is shared
    // out among the edges, and the floor of 1.0 keeps the divisor below from being zero when all
    // x0 are equal.
    p.bucket_width = x_tol > 0.0 ? std::max(2.0 * x_tol, 1e-6) : std::max(span / static_cast<double>(v.size()), 1.0);
    if (!std::isfinite(p.bucket_width)) return std::nullopt;
    size_t count = utils::to_usize(std::floor(span / p.bucket_width));
    // Adding one to the largest size_t would wrap to zero buckets.
    count = count == std::numeric_limits<size_t>::max() ? count : count + 1;
    const size_t cap = std::min(kMaxIntersectionBuckets, 2 * v.size() + 1);
    p.bucket_count = std::min(count, cap);
    return p;
}

size_t bucket_index(double x, const BucketParams& p) {
    if (x <= p.min_x) return 0;
    const double f = std::floor((x - p.min_x) / p.bucket_width);
    if (!std::isfinite(f)) return 0;
    const int64_t i = utils::to_i64(f);
    if (i < 0) return 0;
    // Needs bucket_count of at least 1, since the 0 of a default BucketParams would wrap here.
    // When the count was capped, the x values beyond it share the last bucket.
    return std::min(static_cast<size_t>(i), p.bucket_count - 1);
}

std::pair<size_t, size_t> bucket_range(double x_min, double x_max, const BucketParams& p) {
    const size_t a = bucket_index(x_min, p), b = bucket_index(x_max, p);
    return {std::min(a, b), std::max(a, b)};
}

namespace {

// The values break ties at one y: adding before querying before removing lets an edge that only
// just reaches the tolerance border still be met.
enum class EventKind : uint8_t { AddV = 0, QueryH = 1, RemoveV = 2 };

struct Event {
    uint64_t y;  // order keys
    EventKind kind;
    uint64_t x0;
    uint64_t top;
    uint32_t idx;

    friend bool operator<(const Event& a, const Event& b) {
        return std::tie(a.y, a.kind, a.x0, a.top, a.idx) < std::tie(b.y, b.kind, b.x0, b.top, b.idx);
    }
};

// A vertical edge while active: its values and id, stored per bucket.
struct Active {
    double top;
    double bottom;
    double x0;
    uint32_t id;
};

// Sorts edges stably by (first, second) of their order keys.
template <class First, class Second>
void sort_edges(std::vector<EdgeObj>& edges, First first, Second second) {
    // The original index as last component makes every key distinct, so the plain sort below acts
    // as a stable one.
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> keys;
    keys.reserve(edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        keys.emplace_back(numeric_order_key(first(edges[i])), numeric_order_key(second(edges[i])), static_cast<uint32_t>(i));
    }
    std::sort(keys.begin(), keys.end());
    std::vector<EdgeObj> sorted;
    sorted.reserve(edges.size());
    for (const auto& k : keys) sorted.push_back(edges[std::get<2>(k)]);
    edges = std::move(sorted);
}

}  // namespace

IntersectionResult edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol,
                                          size_t max_crossings) {
    IntersectionResult r;
    EdgeStore& s = r.store;
    for (const EdgeObj& e : edges) {
        if (e.orientation == Orientation::Vertical) s.v.push_back(e);
        else if (e.orientation == Orientation::Horizontal) s.h.push_back(e);
    }
    sort_edges(s.v, [](const EdgeObj& e) { return e.x0; }, [](const EdgeObj& e) { return e.top; });
    sort_edges(s.h, [](const EdgeObj& e) { return e.top; }, [](const EdgeObj& e) { return e.x0; });
    Intersections& out = r.points;
    // Offsets start with 0 even when no point follows, so they always hold one entry more than
    // points.
    out.offsets.push_back(0);

    const std::optional<BucketParams> params = bucket_params_for_edges(s.v, x_tol);
    if (!params || s.h.empty()) return r;

    std::vector<Event> events;
    events.reserve(2 * s.v.size() + s.h.size());
    for (uint32_t i = 0; i < s.v.size(); ++i) {
        const EdgeObj& e = s.v[i];
        const uint64_t x0 = numeric_order_key(e.x0), top = numeric_order_key(e.top);
        // The vertical extent is widened by y_tol at both ends: top 10 and bottom 50 with y_tol 3
        // are active from 7 to 53 inclusive.
        events.push_back({numeric_order_key(e.top - y_tol), EventKind::AddV, x0, top, i});
        events.push_back({numeric_order_key(e.bottom + y_tol), EventKind::RemoveV, x0, top, i});
    }
    for (uint32_t j = 0; j < s.h.size(); ++j) {
        const EdgeObj& e = s.h[j];
        events.push_back({numeric_order_key(e.top), EventKind::QueryH, numeric_order_key(e.x0), numeric_order_key(e.top), j});
    }
    // Queries come out in ascending horizontal id, because s.h was sorted by the same top, x0 and
    // index. The regrouping after the sweep relies on this.
    std::sort(events.begin(), events.end());

    std::vector<std::vector<Active>> buckets(params->bucket_count);
    // Where each vertical edge sits while active: (bucket, position), or none.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    // While edge i is active, buckets[b][pos].id == i for its slot (b, pos); every move inside a
    // bucket must update the slot too.
    std::vector<std::pair<uint32_t, uint32_t>> slot(s.v.size(), {kNone, kNone});
    struct Pair {
        uint32_t vi, hj;
    };
    std::vector<Pair> found;

    for (const Event& ev : events) {
        if (ev.kind == EventKind::AddV) {
            const EdgeObj& e = s.v[ev.idx];
            const size_t b = bucket_index(e.x0, *params);
            slot[ev.idx] = {static_cast<uint32_t>(b), static_cast<uint32_t>(buckets[b].size())};
            buckets[b].push_back({e.top, e.bottom, e.x0, ev.idx});
        } else if (ev.kind == EventKind::RemoveV) {
            auto [b, pos] = slot[ev.idx];
            // An edge with its bottom well above its top is removed before it is added: top 50,
            // bottom 10 and y_tol 3 give 13 and 47. It then stays active to the end, but the test
            // in the query rejects it.
            if (b == kNone) continue;
            slot[ev.idx] = {kNone, kNone};
            std::vector<Active>& bucket = buckets[b];
            // The last entry fills the gap, so removal takes constant time. Bucket order is lost,
            // which is harmless because the pairs are reordered later.
            if (pos + 1 != bucket.size()) {
                bucket[pos] = bucket.back();
                slot[bucket[pos].id].second = pos;
            }
            bucket.pop_back();
        } else {
            const EdgeObj& e = s.h[ev.idx];
            const double y = e.top;
            const double x_min = e.x0 - x_tol, x_max = e.x1 + x_tol;
            const double y_hi = y + y_tol, y_lo = y - y_tol;
            const auto [first, last] = bucket_range(x_min, x_max, *params);
            for (size_t b = first; b <= last; ++b) {
                for (const Active& a : buckets[b]) {
                    // Sweep and buckets only narrow the candidates; this test decides.
                    if (a.top <= y_hi && a.bottom >= y_lo && a.x0 >= x_min && a.x0 <= x_max) {
                        found.push_back({a.id, ev.idx});
                    }
                }
            }
            // Checked once per query, so found may overshoot the bound by one query's matches;
            // exactly max_crossings pairs still pass.
            if (found.size() > max_crossings) {
                out.over_limit = true;
                break;
            }
        }
    }

    if (out.over_limit) return r;
    // The pairs by point (x, then y), then vertical id, then horizontal id. They came by ascending
    // horizontal id (the queries' order), so put by vertical id (stably) they are ordered by x,
    // vertical id and horizontal id; the pairs of one x then need only their y order (stably).
    auto kx = [&](const Pair& p) { return numeric_order_key(s.v[p.vi].x0); };
    auto ky = [&](const Pair& p) { return numeric_order_key(s.h[p.hj].top); };
    // Counting sort by vertical id. Pairs (1,0), (0,1), (1,1) give starts 0, 1, 3 and come out as
    // (0,1), (1,0), (1,1). Placing a pair advances its start, so the array can't be used as
    // offsets afterwards.
    std::vector<size_t> start(s.v.size() + 1, 0);
    for (const Pair& p : found) ++start[p.vi + 1];
    for (size_t i = 1; i <= s.v.size(); ++i) start[i] += start[i - 1];
    std::vector<Pair> pairs(found.size());
    for (const Pair& p : found) pairs[start[p.vi]++] = p;
    // Swapping releases the memory before the output arrays are reserved; clear() would keep the
    // capacity.
    std::vector<Pair>().swap(found);
    const auto by_y = [&](const Pair& a, const Pair& b) { return ky(a) < ky(b); };
    for (auto run = pairs.begin(); run != pairs.end();) {
        const uint64_t x = kx(*run);
        const auto end = std::find_if(run, pairs.end(), [&](const Pair& p) { return kx(p) != x; });
        // Only a run with several vertical edges at one x can be out of order. Edges 0 and 1 both
        // crossing y 20 and 40 arrive as 20, 40, 20, 40 and become 20, 20, 40, 40, giving two
        // points with offsets 0, 2, 4.
        if (!std::is_sorted(run, end, by_y)) std::stable_sort(run, end, by_y);
        run = end;
    }
    out.v.reserve(pairs.size());
    out.h.reserve(pairs.size());
    out.points.reserve(pairs.size());
    out.offsets.reserve(pairs.size() + 1);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const Pair& p = pairs[k];
        // Keys are compared rather than doubles, so 0 and -0 fall into one point, which takes its
        // coordinates from its first pair.
        if (k == 0 || kx(p) != kx(pairs[k - 1]) || ky(p) != ky(pairs[k - 1])) {
            if (k != 0) out.offsets.push_back(k);
            out.points.push_back(TPoint{s.v[p.vi].x0, s.h[p.hj].top});
        }
        out.v.push_back(p.vi);
        out.h.push_back(p.hj);
    }
    // Closes the last point; without pairs the leading 0 already suffices.
    if (!pairs.empty()) out.offsets.push_back(pairs.size());
    return r;
}

}  // namespace kestune::layout::table
