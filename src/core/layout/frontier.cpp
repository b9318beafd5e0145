/*
 * Computes the sort keys of a best-first pair search, packs its entries into a binary heap and
 * refines coarse entries into finer ones. The caller pops an entry; a frontier entry goes to
 * expand_frontier_best, which pushes entries for child nodes back onto the same heap, or concrete
 * pairs once both nodes are leaves. The order holds because a node pair's key is built not to
 * exceed the keys of the pairs below it. Merged elements stay in the trees and are filtered
 * through the shared done flags.
 */
#include "core/layout/frontier.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout {

using utils::nan_max;
using utils::nan_min;

// Two 10 by 10 boxes with a gap of 10 between them side by side have a 30 by 10 union, so the
// waste is 300 - 100 - 100 = 100. Overlapping boxes can give a negative value; two identical ones
// give minus their area.
int64_t dist_key_from_geom(const BBox4& a, double area_a, const BBox4& b, double area_b) {
    const BBox4 u = bbox_union(a, b);
    const double d = std::fma(u[2] - u[0], u[3] - u[1], -area_a) - area_b;
    return utils::f64_total_key(d);
}

// A union is at least as wide as the wider of the two minimum widths plus the horizontal gap
// between the nodes, and likewise in height; subtracting the largest areas keeps the result low.
// Two nodes of 10 by 10 boxes, 10 apart in x, give 20 * 10 - 200 = 0, below the true 100. A bound
// above a real key would let a worse pair come out first.
int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) {
    const double gap_x = nan_max(nan_max(a.bbox[0], b.bbox[0]) - nan_min(a.bbox[2], b.bbox[2]), 0.0);
    const double gap_y = nan_max(nan_max(a.bbox[1], b.bbox[1]) - nan_min(a.bbox[3], b.bbox[3]), 0.0);
    const double w_lb = nan_max(a.min_w, b.min_w) + gap_x;
    const double h_lb = nan_max(a.min_h, b.min_h) + gap_y;
    const double geometric_lb = h_lb * w_lb - a.max_area - b.max_area;
    // A union covers the larger box, so the waste cannot fall below minus the smaller area. This
    // tightens the bound when the areas subtracted above are large.
    const double clamped = nan_max(geometric_lb, -nan_min(a.max_area, b.max_area));
    return utils::f64_total_key(clamped);
}

std::optional<FrontierEntry> FrontierEntry::new_initial(int64_t lb, size_t node_a, size_t node_b,
                                                        std::span<const SpatialNode> nodes) {
    FrontierEntry e;
    e.lb_dist = lb;
    e.node_a = node_a;
    e.node_b = node_b;
    e.mode = InitialIJ{};
    e.tree = TreeKind::Initial;
    const NodeStats& sa = nodes[node_a].stats;
    if (node_a == node_b) {
        // A node paired with itself needs two ids to form a pair; with fewer there is no entry to
        // push.
        if (sa.second_min_py_id == kNoId) return std::nullopt;
        e.lb_id1 = sa.min_py_id;
        e.lb_id2 = sa.second_min_py_id;
    } else {
        const NodeStats& sb = nodes[node_b].stats;
        // In a pair across two nodes, the smaller id is at least the lesser of the two minima and
        // the larger id at least the greater. Minima 7 and 3 give (3, 7), which keeps the bound
        // valid when distances tie.
        e.lb_id1 = std::min(sa.min_py_id, sb.min_py_id);
        e.lb_id2 = std::max(sa.min_py_id, sb.min_py_id);
    }
    return e;
}

// The group's id comes first even when it is the larger one, matching the pairs expand_leaves
// pushes for it; only the second id is a minimum over node_b.
FrontierEntry FrontierEntry::new_group_other(int64_t lb, uint64_t group_id, size_t group_idx, size_t node_a,
                                             size_t node_b, std::span<const SpatialNode> nodes) {
    FrontierEntry e;
    e.lb_dist = lb;
    e.lb_id1 = group_id;
    e.lb_id2 = nodes[node_b].stats.min_py_id;
    e.node_a = node_a;
    e.node_b = node_b;
    e.mode = GroupOther{group_id, group_idx};
    e.tree = TreeKind::Dynamic;
    return e;
}

std::tuple<bool, int64_t, uint64_t, uint64_t> BestEntry::key_parts() const {
    if (const auto* p = std::get_if<GroupHeapEntry>(&v)) return {p->skip_isany, p->dist, p->id1, p->id2};
    const auto& f = std::get<FrontierEntry>(v);
    return {false, f.lb_dist, f.lb_id1, f.lb_id2};
}

namespace {

// Cutting a larger index to 32 bits without notice would make the packed entry name a different
// element or node.
uint32_t narrow(size_t v) {
    if (v > UINT32_MAX) fatal_internal("grouping index out of range");
    return static_cast<uint32_t>(v);
}

}  // namespace

void BestHeap::push(const BestEntry& e) {
    Packed p{};
    if (const auto* pr = std::get_if<GroupHeapEntry>(&e.v)) {
        ++pushed_pairs_;
        p = Packed{pr->dist, pr->id1, pr->id2, narrow(pr->elem1_idx), narrow(pr->elem2_idx), 0,
                   static_cast<uint8_t>(kPair | (pr->skip_isany ? kSkip : 0))};
    } else {
        ++pushed_frontiers_;
        const auto& f = std::get<FrontierEntry>(e.v);
        p = Packed{f.lb_dist, f.lb_id1, f.lb_id2, narrow(f.node_a), narrow(f.node_b), 0,
                   static_cast<uint8_t>(f.tree == TreeKind::Dynamic ? kDynamic : 0)};
        if (const auto* g = std::get_if<GroupOther>(&f.mode)) {
            p.group_idx = narrow(g->group_idx);
            p.flags |= kGroupOther;
            // Packed has no field of its own for the group id, so pop reads it back from id1.
            p.id1 = g->group_id;
        }
    }
    heap_.push_back(p);
    // The standard heap keeps its greatest item in front; After reverses the comparison, so the
    // front holds the smallest key. Push and pop must use the same comparator.
    std::push_heap(heap_.begin(), heap_.end(), After{});
}

std::optional<BestEntry> BestHeap::pop() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), After{});
    const Packed p = heap_.back();
    heap_.pop_back();
    if (p.flags & kPair) {
        return BestEntry{GroupHeapEntry{(p.flags & kSkip) != 0, p.dist, p.id1, p.id2, p.a, p.b}};
    }
    FrontierEntry f;
    f.lb_dist = p.dist;
    f.lb_id1 = p.id1;
    f.lb_id2 = p.id2;
    f.node_a = p.a;
    f.node_b = p.b;
    f.tree = (p.flags & kDynamic) ? TreeKind::Dynamic : TreeKind::Initial;
    if (p.flags & kGroupOther) {
        f.mode = GroupOther{p.id1, p.group_idx};
    } else {
        f.mode = InitialIJ{};
    }
    return BestEntry{f};
}

namespace {

// Pairs start with skip_isany false, so the caller tests for elements lying between the two when
// the pair is popped, and may push it again as deferred.
void push_pair(FrontierBestParams& p, size_t e1, size_t e2, int64_t dist, uint64_t id1, uint64_t id2) {
    p.best_heap.push(BestEntry{GroupHeapEntry{false, dist, id1, id2, e1, e2}});
}

int64_t pair_dist(const FrontierBestParams& p, size_t a, size_t b) {
    return dist_key_from_geom(p.bboxes[a], p.areas[a], p.bboxes[b], p.areas[b]);
}

void expand_leaves(const FrontierEntry& entry, FrontierBestParams& p, const SpatialNode& A, const SpatialNode& B) {
    if (const auto* g = std::get_if<GroupOther>(&entry.mode)) {
        // Only a leaf that really holds the group may produce its pairs, since the descent on that
        // side can pick a child without confirming membership.
        if (!p.dynamic_tree.contains_elem(entry.node_a, g->group_idx) || p.done[g->group_idx]) return;
        for (const size_t e : B.element_indices) {
            // The dynamic tree holds the group itself as well, so it must not be paired with
            // itself.
            if (e == g->group_idx || p.done[e]) continue;
            push_pair(p, g->group_idx, e, pair_dist(p, g->group_idx, e), g->group_id, p.py_ids[e]);
        }
        return;
    }
    if (entry.node_a == entry.node_b) {
        const auto& els = A.element_indices;
        for (size_t i = 0; i < els.size(); ++i) {
            const size_t e1 = els[i];
            if (p.done[e1]) continue;
            // Starting after i yields each unordered pair of the leaf once and no element with
            // itself.
            for (size_t j = i + 1; j < els.size(); ++j) {
                const size_t e2 = els[j];
                if (p.done[e2]) continue;
                push_pair(p, e1, e2, pair_dist(p, e1, e2), p.py_ids[e1], p.py_ids[e2]);
            }
        }
        return;
    }
    for (const size_t e1 : A.element_indices) {
        if (p.done[e1]) continue;
        for (const size_t e2 : B.element_indices) {
            if (p.done[e2]) continue;
            const int64_t d = pair_dist(p, e1, e2);
            // Smaller id first, to agree with the id bounds set in new_initial; otherwise a pair
            // could sort ahead of its own frontier entry.
            if (p.py_ids[e1] < p.py_ids[e2]) {
                push_pair(p, e1, e2, d, p.py_ids[e1], p.py_ids[e2]);
            } else {
                push_pair(p, e2, e1, d, p.py_ids[e2], p.py_ids[e1]);
            }
        }
    }
}

}  // namespace

void expand_frontier_best(const FrontierEntry& entry, FrontierBestParams& p) {
    // Entries name nodes by index, and the span is taken anew on each call, because the dynamic
    // tree's node list can change between expansions.
    const std::span<const SpatialNode> nodes =
        entry.tree == TreeKind::Initial ? p.initial_nodes : std::span<const SpatialNode>(p.dynamic_tree.nodes);
    // A group merged since the entry was pushed can yield no pair anywhere below these nodes, so
    // its search ends here rather than at the leaves (same pairs, fewer entries).
    if (const auto* g = std::get_if<GroupOther>(&entry.mode); g && p.done[g->group_idx]) return;
    // Initial pairs with a done element are never merged: nodes without two live elements
    // between them yield nothing (the initial tree never gains elements).
    auto initial_dead = [&](size_t a, size_t b) {
        if (p.initial_alive.empty()) return false;
        return a == b ? p.initial_alive[a] < 2 : (p.initial_alive[a] == 0 || p.initial_alive[b] == 0);
    };
    if (entry.tree == TreeKind::Initial && initial_dead(entry.node_a, entry.node_b)) return;
    const SpatialNode& A = nodes[entry.node_a];
    const SpatialNode& B = nodes[entry.node_b];
    if (A.is_leaf() && B.is_leaf()) {
        expand_leaves(entry, p, A, B);
        return;
    }
    // At least one node is not a leaf here, so the chosen one can be split. Of two inner nodes the
    // one with more elements is split, and A on a tie, which also covers a node paired with
    // itself.
    const bool split_a = !A.is_leaf() && (B.is_leaf() || A.count >= B.count);
    const SpatialNode& S = split_a ? A : B;
    if (!S.left_child || !S.right_child) return;
    const size_t L = *S.left_child, R = *S.right_child;
    auto lb = [&](size_t x, size_t y) { return calc_dist_lower_bound(nodes[x].stats, nodes[y].stats); };
    auto push_initial = [&](size_t x, size_t y) {
        if (initial_dead(x, y)) return;
        if (auto e = FrontierEntry::new_initial(lb(x, y), x, y, nodes)) p.best_heap.push(BestEntry{*e});
    };
    if (const auto* g = std::get_if<GroupOther>(&entry.mode)) {
        if (split_a) {
            // The group sits on one side only, so a single child is followed; following both would
            // add entries without any pairs.
            const size_t child = p.dynamic_tree.contains_elem(L, g->group_idx) ? L : R;
            p.best_heap.push(BestEntry{FrontierEntry::new_group_other(lb(child, entry.node_b), g->group_id, g->group_idx,
                                                                      child, entry.node_b, nodes)});
        } else {
            for (const size_t child : {L, R}) {
                p.best_heap.push(BestEntry{FrontierEntry::new_group_other(lb(entry.node_a, child), g->group_id,
                                                                          g->group_idx, entry.node_a, child, nodes)});
            }
        }
        return;
    }
    if (entry.node_a == entry.node_b) {
        // The three entries cover each unordered pair once: four elements split two and two give 1
        // + 1 + 4 = 6 pairs. An R, L entry would duplicate L, R.
        push_initial(L, L);
        push_initial(R, R);
        push_initial(L, R);
        return;
    }
    const size_t other = split_a ? entry.node_b : entry.node_a;
    // The child goes first even when it came from node_b; initial pairs are unordered, and
    // expand_leaves sorts the ids itself.
    for (const size_t child : {L, R}) push_initial(child, other);
}

}  // namespace kestune::layout
