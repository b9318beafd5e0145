/*
 * Clusters nearby numbers and uses the result to tidy ruling edges, alongside helpers for box
 * overlap, box unions and filtering edges by length. Sorting goes through numeric_order_key paired
 * with the input index, so equal values keep their input order and comparisons are made on
 * integers. Clustering::run serves both make_cluster_dict, which turns its result into a value
 * lookup, and snap_axis, which shifts each cluster's edges by their mean. merge_edges runs the
 * whole edge path: optional snapping, grouping by position, then joining along each position.
 */
#include "core/layout/table/cluster.h"

#include <algorithm>
#include <tuple>

#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::nan_max;
using utils::nan_min;
using utils::numeric_order_key;

namespace {

// Sorts (key, index) pairs by key, ties by index: a stable sort by key.
void sort_keyed(std::vector<std::pair<uint64_t, uint32_t>>& v) { std::sort(v.begin(), v.end()); }

// Whether `x` joins the cluster of `last`, the distinct value just below it.
bool joins(double x, double last, double tolerance) { return tolerance != 0.0 && x <= last + tolerance; }

}  // namespace

// Looks up exact values only: a value that was not among the clustered inputs gives nothing, even
// when it lies within the tolerance of one. Searching with 0 as the second member lands on the
// first entry whose key is not below k.
std::optional<uint32_t> ClusterMap::find(double value) const {
    const uint64_t k = numeric_order_key(value);
    auto it = std::lower_bound(values_.begin(), values_.end(), std::pair<uint64_t, uint32_t>{k, 0});
    if (it == values_.end() || it->first != k) return std::nullopt;
    return it->second;
}

ClusterMap make_cluster_dict(std::span<const double> values, double tolerance) {
    Clustering c;
    c.run(values, tolerance);
    ClusterMap map;
    // One entry per distinct value, in ascending order.
    for (uint32_t i : c.members()) map.values_.emplace_back(numeric_order_key(values[i]), c.numbers()[i]);
    // members() runs by cluster and then by input order, so values inside one cluster may be out
    // of order, while find needs ascending keys for its binary search. Equal values share a
    // cluster number, so it does not matter which duplicate unique keeps.
    std::sort(map.values_.begin(), map.values_.end());
    map.values_.erase(std::unique(map.values_.begin(), map.values_.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      map.values_.end());
    return map;
}

// Clusters grow by chaining, since each value is compared with its neighbour below and not with
// the cluster's first value: 0, 2 and 4 with tolerance 2 form one cluster although its ends are 4
// apart. With tolerance 0 only equal values group together.
void Clustering::run(std::span<const double> keys, double tolerance) {
    const size_t n = keys.size();
    sorted_.clear();
    sorted_.reserve(n);
    for (size_t i = 0; i < n; ++i) sorted_.emplace_back(numeric_order_key(keys[i]), static_cast<uint32_t>(i));
    sort_keyed(sorted_);
    // The zero fill also numbers the smallest value, which the loop from s = 1 never visits.
    numbers_.assign(n, 0);
    bounds_.clear();
    members_.resize(n);
    if (n == 0) return;
    // Walk the values in ascending order: equal values share a cluster, a value within the
    // tolerance of the distinct value before it joins that value's cluster.
    uint32_t cluster = 0;
    bounds_.push_back(0);
    uint64_t prev_key = sorted_[0].first;
    double prev = keys[sorted_[0].second];
    for (size_t s = 1; s < n; ++s) {
        const auto [k, i] = sorted_[s];
        const double x = keys[i];
        if (k != prev_key && !joins(x, prev, tolerance)) {
            ++cluster;
            bounds_.push_back(0);
        }
        numbers_[i] = cluster;
        prev_key = k;
        prev = x;
    }
    // Counting sort by cluster number keeps each cluster's objects in input order.
    bounds_.push_back(0);
    // bounds_ holds one slot per cluster plus a closing one. Counting into c + 1 makes the running
    // sum give each cluster's start, with its end in the next slot. Values 1, 5, 2 with tolerance
    // 1 get numbers 0, 1, 0, so bounds_ becomes 0, 2, 3 and members_ 0, 2, 1.
    for (uint32_t c : numbers_) ++bounds_[c + 1];
    for (size_t c = 1; c < bounds_.size(); ++c) bounds_[c] += bounds_[c - 1];
    // bounds_[c] is now the start of cluster c; fill, advancing a cursor per cluster.
    next_.assign(bounds_.begin(), bounds_.end() - 1);
    for (uint32_t i = 0; i < n; ++i) members_[next_[numbers_[i]]++] = i;
}

std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) {
    const double left = nan_max(a.x0, b.x0);
    const double top = nan_max(a.top, b.top);
    const double right = nan_min(a.x1, b.x1);
    const double bottom = nan_min(a.bottom, b.bottom);
    const double w = right - left;
    const double h = bottom - top;
    // Boxes sharing a stretch of side count as overlapping, boxes meeting only at a corner do not.
    // For (0, 0, 10, 10), a neighbour (10, 0, 20, 10) gives w = 0 and h = 10 and is accepted,
    // while (10, 10, 20, 20) gives w + h = 0 and is refused.
    if (w >= 0.0 && h >= 0.0 && w + h > 0.0) return BBox{left, top, right, bottom};
    return std::nullopt;
}

// Requires positive width and height, so the zero-width or zero-height overlaps that bbox_overlap
// accepts are refused here.
bool bbox_overlap_strict(const BBox& a, const BBox& b) {
    const std::optional<BBox> o = bbox_overlap(a, b);
    return o && o->x0 < o->x1 && o->top < o->bottom;
}

void extend_union(BBox& u, double x0, double top, double x1, double bottom) {
    u.x0 = nan_min(u.x0, x0);
    u.top = nan_min(u.top, top);
    u.x1 = nan_max(u.x1, x1);
    u.bottom = nan_max(u.bottom, bottom);
}

// Without words the result is the inverted box of empty_union, which callers must not take for a
// real extent.
BBox bbox_from_words(std::span<const WordObj> words) {
    BBox u = empty_union();
    for (const WordObj& w : words) extend_union(u, w.x0, w.top, w.x1, w.bottom);
    return u;
}

BBox bbox_from_chars(std::span<const CharObj> chars) {
    BBox u = empty_union();
    for (const CharObj& c : chars) extend_union(u, c.x0, c.top, c.x1, c.bottom);
    return u;
}

namespace {

// The stored width or height has to follow the moved end, because filter_edges_into measures
// length from those fields and not from the coordinates.
void set_end(EdgeObj& e, Orientation o, double end) {
    if (o == Orientation::Horizontal) {
        e.x1 = end;
        e.width = e.x1 - e.x0;
    } else {
        e.bottom = end;
        e.height = e.bottom - e.top;
    }
}

// join_edge_group appending to `out`; `sorted` is scratch.
void join_group_into(std::span<const EdgeObj> group, Orientation o, double tolerance,
                     std::vector<std::pair<uint64_t, uint32_t>>& sorted, std::vector<EdgeObj>& out) {
    if (group.empty()) return;
    const bool h = o == Orientation::Horizontal;
    auto start = [h](const EdgeObj& e) { return h ? e.x0 : e.top; };
    auto end = [h](const EdgeObj& e) { return h ? e.x1 : e.bottom; };
    sorted.clear();
    for (size_t i = 0; i < group.size(); ++i) sorted.emplace_back(numeric_order_key(start(group[i])), static_cast<uint32_t>(i));
    sort_keyed(sorted);
    out.push_back(group[sorted[0].second]);
    for (size_t s = 1; s < sorted.size(); ++s) {
        const EdgeObj& e = group[sorted[s].second];
        EdgeObj& last = out.back();
        // Ascending starts mean only the last joined edge can still reach e. With tolerance 3,
        // 0..10 and 12..20 become 0..20. The end only moves outward, so an edge 2..5 inside 0..10
        // leaves it unchanged. Position across the edge is not compared here, so the group must
        // already share it.
        if (start(e) <= end(last) + tolerance) {
            if (end(last) < end(e)) set_end(last, o, end(e));
        } else {
            out.push_back(e);
        }
    }
}

void snap_axis(std::vector<EdgeObj>& edges, bool vertical, double tolerance, std::vector<EdgeObj>& out) {
    // Written as a negation so that a NaN tolerance also takes the copy path, which keeps the
    // edges in input order.
    if (!(tolerance > 0.0)) {
        out.insert(out.end(), edges.begin(), edges.end());
        return;
    }
    std::vector<double> keys;
    keys.reserve(edges.size());
    for (const EdgeObj& e : edges) keys.push_back(vertical ? e.x0 : e.top);
    Clustering c;
    c.run(keys, tolerance);
    for (size_t k = 0; k < c.size(); ++k) {
        const auto members = c.cluster(k);
        double sum = 0.0;
        for (uint32_t i : members) sum += keys[i];
        const double mean = sum / static_cast<double>(members.size());
        for (uint32_t i : members) {
            EdgeObj e = edges[i];
            // Both sides move by the same amount, so the edge keeps its thickness and its length
            // fields stay valid. Vertical edges at 10 and 12 with tolerance 2 have mean 11 and
            // shift by +1 and -1.
            const double d = mean - keys[i];
            if (vertical) {
                e.x0 += d;
                e.x1 += d;
            } else {
                e.top += d;
                e.bottom += d;
            }
            out.push_back(e);
        }
    }
}

}  // namespace

// Vertical edges come out first, then horizontal ones, and edges without an orientation are
// dropped. Within an axis that was snapped, the order is by cluster, not by input.
std::vector<EdgeObj> snap_edges(std::span<const EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance) {
    std::vector<EdgeObj> v, h;
    for (const EdgeObj& e : edges) {
        if (e.orientation == Orientation::Vertical) v.push_back(e);
        else if (e.orientation == Orientation::Horizontal) h.push_back(e);
    }
    std::vector<EdgeObj> out;
    out.reserve(v.size() + h.size());
    snap_axis(v, true, snap_x_tolerance, out);
    snap_axis(h, false, snap_y_tolerance, out);
    return out;
}

std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> edges, Orientation orientation, double tolerance) {
    std::vector<EdgeObj> out;
    std::vector<std::pair<uint64_t, uint32_t>> sorted;
    join_group_into(edges, orientation, tolerance, sorted, out);
    return out;
}

std::vector<EdgeObj> merge_edges(std::span<const EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance) {
    std::vector<EdgeObj> snapped;
    std::span<const EdgeObj> src = edges;
    if (snap_x_tolerance > 0.0 || snap_y_tolerance > 0.0) {
        snapped = snap_edges(edges, snap_x_tolerance, snap_y_tolerance);
        // src now views snapped, which therefore has to stay alive and unmodified until the groups
        // are built.
        src = snapped;
    }
    // Groups by (orientation, position): horizontal ones by top first, then vertical ones by x0;
    // within a group the edges keep their order.
    std::vector<std::tuple<uint8_t, uint64_t, uint32_t>> keys;
    keys.reserve(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const EdgeObj& e = src[i];
        if (!e.orientation) continue;
        const bool h = *e.orientation == Orientation::Horizontal;
        keys.emplace_back(static_cast<uint8_t>(*e.orientation), numeric_order_key(h ? e.top : e.x0),
                          static_cast<uint32_t>(i));
    }
    std::sort(keys.begin(), keys.end());
    std::vector<EdgeObj> out, group;
    out.reserve(keys.size());
    std::vector<std::pair<uint64_t, uint32_t>> sorted;
    for (size_t s = 0; s < keys.size();) {
        const auto [o, pos, first] = keys[s];
        group.clear();
        size_t t = s;
        // Only equal position keys share a group, so nearly aligned edges stay apart unless
        // snapping brought them together. As keys[s] always matches itself, t moves past s and the
        // outer loop advances.
        for (; t < keys.size() && std::get<0>(keys[t]) == o && std::get<1>(keys[t]) == pos; ++t) {
            group.push_back(src[std::get<2>(keys[t])]);
        }
        const Orientation orientation = static_cast<Orientation>(o);
        join_group_into(group, orientation,
                        orientation == Orientation::Horizontal ? join_x_tolerance : join_y_tolerance, sorted, out);
        s = t;
    }
    return out;
}

// Appends to out without clearing it, so several calls can collect into one list. An edge without
// an orientation fails any requested orientation; when none is requested it is measured by its
// width. The minimum length is inclusive.
void filter_edges_into(std::span<const EdgeObj> edges, std::optional<std::string_view> object_type,
                       std::optional<Orientation> orientation, double min_length, std::vector<EdgeObj>& out) {
    for (const EdgeObj& e : edges) {
        if (object_type && e.object_type != *object_type) continue;
        if (orientation && e.orientation != orientation) continue;
        const double length = e.orientation == Orientation::Vertical ? e.height : e.width;
        if (length >= min_length) out.push_back(e);
    }
}

std::vector<EdgeObj> filter_edges(std::span<const EdgeObj> edges, std::optional<std::string_view> object_type,
                                  std::optional<Orientation> orientation, double min_length) {
    std::vector<EdgeObj> out;
    filter_edges_into(edges, object_type, orientation, min_length, out);
    return out;
}

}  // namespace kestune::layout::table
