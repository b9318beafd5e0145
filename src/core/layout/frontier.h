// Best-first search of text-box grouping: one heap holds concrete pairs of elements and frontier
// entries standing for all pairs between two tree nodes under a lower bound of their keys. A
// frontier entry is expanded when it reaches the top, into finer entries or, at the leaves, pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <variant>
#include <vector>

#include "core/layout/spatial_tree.h"

namespace kestune::layout {

// Key of the area a pair wastes: area(union) - area_a - area_b, the first subtraction fused.
int64_t dist_key_from_geom(const BBox4& a, double area_a, const BBox4& b, double area_b);
// Key of a lower bound of dist_key_from_geom over every pair drawn from two nodes.
int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b);

// A concrete pair; elem1 is the element whose id is id1.
struct GroupHeapEntry {
    bool skip_isany = false;
    int64_t dist = 0;
    uint64_t id1 = 0;
    uint64_t id2 = 0;
    size_t elem1_idx = 0;
    size_t elem2_idx = 0;
};

enum class TreeKind : uint8_t { Initial = 0, Dynamic = 1 };

// Pairs among the initial boxes (static tree), or pairs of one new group with a node's elements
// (dynamic tree).
struct InitialIJ {};
struct GroupOther {
    uint64_t group_id = 0;
    size_t group_idx = 0;
};
using PairMode = std::variant<InitialIJ, GroupOther>;

struct FrontierEntry {
    int64_t lb_dist = 0;
    uint64_t lb_id1 = 0;
    uint64_t lb_id2 = 0;
    size_t node_a = 0;
    size_t node_b = 0;
    PairMode mode;
    TreeKind tree = TreeKind::Initial;

    static std::optional<FrontierEntry> new_initial(int64_t lb, size_t node_a, size_t node_b,
                                                    std::span<const SpatialNode> nodes);
    static FrontierEntry new_group_other(int64_t lb, uint64_t group_id, size_t group_idx, size_t node_a,
                                         size_t node_b, std::span<const SpatialNode> nodes);
};

struct BestEntry {
    std::variant<FrontierEntry, GroupHeapEntry> v;

    bool is_pair() const { return v.index() == 1; }
    // (skip_isany, dist, id1, id2); a frontier entry is never deferred.
    std::tuple<bool, int64_t, uint64_t, uint64_t> key_parts() const;
};

// Pops the smallest key first; of equal keys, a frontier entry before a pair.
class BestHeap {
public:
    void push(BestEntry e);
    std::optional<BestEntry> pop();
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    size_t capacity() const { return heap_.capacity(); }
    size_t pushed_pairs() const { return pushed_pairs_; }
    size_t pushed_frontiers() const { return pushed_frontiers_; }

private:
    std::vector<BestEntry> heap_;
    size_t pushed_pairs_ = 0;
    size_t pushed_frontiers_ = 0;
};

struct FrontierBestParams {
    std::span<const SpatialNode> initial_nodes;
    const DynamicSpatialTree& dynamic_tree;
    std::span<const BBox4> bboxes;
    std::span<const double> areas;
    std::span<const uint64_t> py_ids;
    std::span<const uint8_t> done;
    BestHeap& best_heap;
};

void expand_frontier_best(const FrontierEntry& entry, FrontierBestParams& params);

}  // namespace kestune::layout
