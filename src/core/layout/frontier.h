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

    bool is_pair() const { return std::holds_alternative<GroupHeapEntry>(v); }
    // (skip_isany, dist, id1, id2); a frontier entry is never deferred.
    std::tuple<bool, int64_t, uint64_t, uint64_t> key_parts() const;
};

// Pops the smallest key first; of equal keys, a frontier entry before a pair. Entries are held
// packed (40 bytes, key first) since the heap can grow quadratically in the number of boxes.
class BestHeap {
public:
    void push(const BestEntry& e);
    std::optional<BestEntry> pop();
    bool empty() const { return heap_.empty(); }
    size_t size() const { return heap_.size(); }
    size_t capacity() const { return heap_.capacity(); }
    static constexpr size_t entry_bytes() { return sizeof(Packed); }
    size_t pushed_pairs() const { return pushed_pairs_; }
    size_t pushed_frontiers() const { return pushed_frontiers_; }

private:
    struct Packed {
        int64_t dist;
        uint64_t id1;
        uint64_t id2;
        uint32_t a;          // node_a or elem1_idx
        uint32_t b;          // node_b or elem2_idx
        uint32_t group_idx;  // GroupOther only; its group id is id1
        uint8_t flags;
    };
    static constexpr uint8_t kSkip = 1, kPair = 2, kGroupOther = 4, kDynamic = 8;
    // True when x comes out after y.
    struct After {
        bool operator()(const Packed& x, const Packed& y) const {
            const uint8_t sx = x.flags & kSkip, sy = y.flags & kSkip;
            if (sx != sy) return sx > sy;
            if (x.dist != y.dist) return x.dist > y.dist;
            if (x.id1 != y.id1) return x.id1 > y.id1;
            if (x.id2 != y.id2) return x.id2 > y.id2;
            return (x.flags & kPair) > (y.flags & kPair);
        }
    };

    std::vector<Packed> heap_;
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
    // Not-done elements below each node of the initial tree; empty when not tracked. Entries over
    // initial nodes that can no longer yield a pair are dropped instead of expanded.
    std::span<const uint32_t> initial_alive = {};
};

void expand_frontier_best(const FrontierEntry& entry, FrontierBestParams& params);

}  // namespace kestune::layout
