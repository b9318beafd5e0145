// One-dimensional clustering of values within a tolerance, the box helpers beside it, and the
// cleaning of ruling edges before intersections: snapping near-collinear edges to one position,
// joining collinear pieces, filtering by type, orientation and length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/layout/table/objects.h"

namespace kestune::layout::table {

// Cluster numbers of distinct values. Values compare in total order with 0 and -0 as one value and
// every NaN as one value (after every number).
class ClusterMap {
public:
    // The cluster of a value that was clustered; none for any other value.
    std::optional<uint32_t> find(double value) const;
    size_t size() const { return values_.size(); }

private:
    friend ClusterMap make_cluster_dict(std::span<const double> values, double tolerance);
    std::vector<std::pair<uint64_t, uint32_t>> values_;  // (order key, cluster), ascending
};

// Sorted distinct values, each joining the cluster of the value just below it when it exceeds
// that value by at most `tolerance`; clusters numbered from 0 in ascending order. With a tolerance
// of exactly 0 every distinct value is a cluster of its own.
ClusterMap make_cluster_dict(std::span<const double> values, double tolerance);

// Reusable clustering of objects by one key each: the clusters in ascending key order, the
// objects of a cluster in input order. Keeps its buffers between calls.
class Clustering {
public:
    void run(std::span<const double> keys, double tolerance);

    size_t size() const { return bounds_.empty() ? 0 : bounds_.size() - 1; }
    // The object indices of cluster c, ascending.
    std::span<const uint32_t> cluster(size_t c) const {
        return std::span<const uint32_t>(members_).subspan(bounds_[c], bounds_[c + 1] - bounds_[c]);
    }
    // Every object index, cluster by cluster.
    std::span<const uint32_t> members() const { return members_; }
    // The cluster number of each object.
    std::span<const uint32_t> numbers() const { return numbers_; }

private:
    std::vector<std::pair<uint64_t, uint32_t>> sorted_;
    std::vector<uint32_t> numbers_;
    std::vector<uint32_t> members_;
    std::vector<uint32_t> bounds_;
    std::vector<uint32_t> next_;
};

// The objects grouped into clusters by `key(object)` (a double): clusters in ascending key order,
// the objects of one cluster in input order.
template <class T, class Key>
std::vector<std::vector<T>> cluster_objects(std::span<const T> objects, Key key, double tolerance) {
    std::vector<double> keys;
    keys.reserve(objects.size());
    for (const T& o : objects) keys.push_back(key(o));
    Clustering c;
    c.run(keys, tolerance);
    std::vector<std::vector<T>> out(c.size());
    for (size_t i = 0; i < c.size(); ++i) {
        for (uint32_t k : c.cluster(i)) out[i].push_back(objects[k]);
    }
    return out;
}

// The overlap of two boxes: (larger x0, larger top, smaller x1, smaller bottom), a NaN operand
// giving way to the other value. It exists when its width and height are >= 0 and their sum > 0, so
// a zero-width edge inside a box overlaps it and a shared corner point does not.
std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b);
// An overlap with positive width and positive height.
bool bbox_overlap_strict(const BBox& a, const BBox& b);

// The union box of boxes (NaN coordinates skipped); (+inf, +inf, -inf, -inf) for none.
inline BBox empty_union() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return BBox{inf, inf, -inf, -inf};
}
void extend_union(BBox& u, double x0, double top, double x1, double bottom);
BBox bbox_from_words(std::span<const WordObj> words);
BBox bbox_from_chars(std::span<const CharObj> chars);

// Snapping, then joining: the horizontal edges (by ascending top), then the vertical edges (by
// ascending x0), each position's pieces joined. Edges without orientation are dropped.
std::vector<EdgeObj> merge_edges(std::span<const EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance);

// Vertical edges whose x0 cluster within snap_x_tolerance are moved to their cluster's mean x0, and
// horizontal edges by top likewise (a tolerance not > 0 leaves that orientation as it is). Result:
// the vertical edges, then the horizontal ones; edges without orientation are dropped.
std::vector<EdgeObj> snap_edges(std::span<const EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance);

// One orientation and position: the edges by ascending start, each edge starting within
// `tolerance` of the end of the edge before absorbed into it.
std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> edges, Orientation orientation, double tolerance);

// The edges of that type and orientation (any when absent) whose length (height of a vertical edge,
// else width) is at least min_length.
std::vector<EdgeObj> filter_edges(std::span<const EdgeObj> edges, std::optional<std::string_view> object_type,
                                  std::optional<Orientation> orientation, double min_length);
// filter_edges appending to `out`.
void filter_edges_into(std::span<const EdgeObj> edges, std::optional<std::string_view> object_type,
                       std::optional<Orientation> orientation, double min_length, std::vector<EdgeObj>& out);

}  // namespace kestune::layout::table
