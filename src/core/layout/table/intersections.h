// Where vertical and horizontal ruling edges meet: one sweep down the page over the vertical edges
// active at each horizontal edge, pruned by x buckets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/layout/table/objects.h"
#include "core/utils/limits.h"

namespace kestune::layout::table {

// The edges that took part, by orientation: vertical ones sorted by x0 then top, horizontal ones by
// top then x0. VEdgeId and HEdgeId are positions in these lists.
struct EdgeStore {
    std::vector<EdgeObj> v;
    std::vector<EdgeObj> h;
};

// Every intersection point with the pairs of edges meeting there. A point is (x0 of the vertical
// edge, top of the horizontal edge); points compare as numbers with 0 and -0 as one value, and
// are listed ascending by x, then y. The pairs of a point are sorted by vertical id, then
// horizontal id.
struct Intersections {
    std::vector<TPoint> points;
    std::vector<size_t> offsets;  // the pairs of point k are [offsets[k], offsets[k + 1])
    std::vector<VEdgeId> v;
    std::vector<HEdgeId> h;
    // The rules cross more often than the bound the search was given: it stopped there and
    // gives no points (a part of them would make a part of the tables).
    bool over_limit = false;

    size_t size() const { return points.size(); }
    std::span<const VEdgeId> v_of(size_t k) const { return std::span(v).subspan(offsets[k], offsets[k + 1] - offsets[k]); }
    std::span<const HEdgeId> h_of(size_t k) const { return std::span(h).subspan(offsets[k], offsets[k + 1] - offsets[k]); }
    // The index of the point equal to (x, y), if any.
    std::optional<size_t> find(double x, double y) const;
};

// Rule crossings (meeting pairs) one page's table search may find: n by n crossing rules meet
// n^2 times. Past it the search stops and says so.
using utils::limits::kMaxTableCrossings;
// The x buckets only prune work, so their number is capped at kMaxIntersectionBuckets.
using utils::limits::kMaxIntersectionBuckets;

struct IntersectionResult {
    EdgeStore store;
    Intersections points;
};

// A horizontal edge h meets a vertical edge v when v.top <= h.top + y_tol, v.bottom >= h.top - y_tol,
// v.x0 >= h.x0 - x_tol and v.x0 <= h.x1 + x_tol (every comparison with NaN fails). Edges without
// orientation take no part. Past `max_crossings` pairs the search stops (over_limit).
IntersectionResult edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol,
                                          size_t max_crossings = kMaxTableCrossings);

struct BucketParams {
    double min_x = 0.0;
    double bucket_width = 0.0;
    size_t bucket_count = 0;
};

// The x buckets of the vertical edges: none without edges, with a non-finite smallest or largest
// x0, or with a non-finite bucket width. The count is at most kMaxIntersectionBuckets and at most twice the
// number of edges plus one.
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> v, double x_tol);
// The bucket of x (0 for x <= min_x or NaN, clamped to the last bucket); never decreases as x grows.
size_t bucket_index(double x, const BucketParams& p);
// The buckets from that of x_min to that of x_max (in either order), inclusive.
std::pair<size_t, size_t> bucket_range(double x_min, double x_max, const BucketParams& p);

}  // namespace kestune::layout::table
