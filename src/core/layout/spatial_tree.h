// Bounding-volume trees of text-box grouping: a static tree over the initial boxes and a growable
// tree over all elements (boxes and the groups made from them). Nodes carry summary bounds
// (NodeStats) from which the best-first search derives lower bounds on pair distances.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestune::layout {

using BBox4 = std::array<double, 4>;  // x0, y0, x1, y1
// An element's box and its id, indexed by element index.
using BBoxId = std::pair<BBox4, uint64_t>;

inline constexpr uint64_t kNoId = UINT64_MAX;
inline constexpr size_t kLeafCapacity = 8;

// The union (min / max, NaN losing) of two boxes.
BBox4 bbox_union(const BBox4& a, const BBox4& b);
inline double bbox_area(const BBox4& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

struct NodeStats {
    BBox4 bbox{};
    double min_w = 0.0;
    double min_h = 0.0;
    double max_area = 0.0;
    uint64_t min_py_id = kNoId;
    uint64_t second_min_py_id = kNoId;

    static NodeStats from_bbox_and_id(const BBox4& bbox, uint64_t id);
    static NodeStats merge(const NodeStats& a, const NodeStats& b);
    // Stats of the listed elements, merged in list order (the list is not empty).
    static NodeStats of(std::span<const BBoxId> bbox_ids, std::span<const size_t> indices);
};

struct SpatialNode {
    NodeStats stats;
    size_t count = 0;
    std::vector<size_t> element_indices;  // leaves only
    std::optional<size_t> left_child;
    std::optional<size_t> right_child;

    bool is_leaf() const { return !left_child.has_value(); }
    size_t element_count() const { return count; }

    // Builds the static tree over elements 0 .. n-1 into the empty `nodes`; returns the root (0).
    static size_t build(std::span<const BBoxId> bbox_ids, std::vector<SpatialNode>& nodes);
    static size_t build_range(std::span<const BBoxId> bbox_ids, std::vector<size_t> indices,
                              std::vector<SpatialNode>& nodes);
};

// Sorts `indices` stably by the centre on the axis of `bbox` (x when at least as wide as high) and
// returns the split point floor(m / 2).
size_t sort_and_split(std::span<const BBoxId> bbox_ids, const BBox4& bbox, std::vector<size_t>& indices);

class DynamicSpatialTree {
public:
    std::vector<SpatialNode> nodes;
    std::vector<std::optional<size_t>> parents;
    size_t root = 0;
    std::vector<size_t> elem_leaf;

    static DynamicSpatialTree build(std::span<const BBoxId> bbox_ids);
    // Adds element `elem_idx` (whose pair the caller has appended to bbox_ids); returns its leaf.
    size_t insert(size_t elem_idx, const BBox4& bbox, uint64_t py_id, std::span<const BBoxId> bbox_ids);
    // Whether the element lies below `node`.
    bool contains_elem(size_t node, size_t elem_idx) const;

private:
    size_t build_range(std::span<const BBoxId> bbox_ids, std::vector<size_t> indices, std::optional<size_t> parent);
    size_t choose_leaf(const BBox4& bbox) const;
    size_t split_leaf(size_t leaf, size_t elem_idx, std::span<const BBoxId> bbox_ids);
    void update_ancestors(size_t leaf);
    void set_elem_leaf(size_t elem, size_t leaf);
};

}  // namespace kestune::layout
