/*
 * Maintains a binary tree over bounding boxes, with nodes held in one vector and linked by index.
 * Each node carries summary stats of the elements below it, merged from smaller parts. Bulk
 * building halves the elements by box centre until they fit in a leaf. The dynamic tree also
 * records each node's parent and each element's leaf, so that insert can split a full leaf and
 * then refresh the stats up to the root. nodes and parents must grow in step, because one index
 * serves both.
 */
#include "core/layout/spatial_tree.h"

#include <algorithm>

#include "core/error.h"
#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout {

using utils::nan_max;
using utils::nan_min;

BBox4 bbox_union(const BBox4& a, const BBox4& b) {
    return {nan_min(a[0], b[0]), nan_min(a[1], b[1]), nan_max(a[2], b[2]), nan_max(a[3], b[3])};
}

NodeStats NodeStats::from_bbox_and_id(const BBox4& bbox, uint64_t id) {
    NodeStats s;
    s.bbox = bbox;
    s.min_w = bbox[2] - bbox[0];
    s.min_h = bbox[3] - bbox[1];
    s.max_area = s.min_w * s.min_h;
    s.min_py_id = id;
    // A single element has no second id. The sort in merge keeps real ids ahead of this filler
    // only if kNoId compares greater than they do.
    s.second_min_py_id = kNoId;
    return s;
}

// The minimum width and height may come from different elements, and max_area is that of one
// element, not of the united box. Id pairs (3, 9) and (5, 7) give 3 and 5. The two sides must
// cover different elements, or one id could fill both slots.
NodeStats NodeStats::merge(const NodeStats& a, const NodeStats& b) {
    NodeStats s;
    s.bbox = bbox_union(a.bbox, b.bbox);
    s.min_w = nan_min(a.min_w, b.min_w);
    s.min_h = nan_min(a.min_h, b.min_h);
    s.max_area = nan_max(a.max_area, b.max_area);
    uint64_t ids[4] = {a.min_py_id, a.second_min_py_id, b.min_py_id, b.second_min_py_id};
    std::sort(ids, ids + 4);
    s.min_py_id = ids[0];
    s.second_min_py_id = ids[1];
    return s;
}

NodeStats NodeStats::of(std::span<const BBoxId> bbox_ids, std::span<const size_t> indices) {
    if (indices.empty()) fatal_internal("spatial tree over no elements");
    NodeStats s = from_bbox_and_id(bbox_ids[indices[0]].first, bbox_ids[indices[0]].second);
    for (size_t k = 1; k < indices.size(); ++k) {
        s = merge(s, from_bbox_and_id(bbox_ids[indices[k]].first, bbox_ids[indices[k]].second));
    }
    return s;
}

// Reorders indices in place by box centre along the longer side of bbox, with ties going to x, and
// returns where the right half starts. Five elements split into 2 and 3.
size_t sort_and_split(std::span<const BBoxId> bbox_ids, const BBox4& bbox, std::vector<size_t>& indices) {
    const bool on_x = bbox[2] - bbox[0] >= bbox[3] - bbox[1];
    const int lo = on_x ? 0 : 1, hi = on_x ? 2 : 3;
    std::vector<std::pair<int64_t, size_t>> keyed;
    keyed.reserve(indices.size());
    for (const size_t i : indices) {
        const BBox4& b = bbox_ids[i].first;
        // Integer keys give the sort a consistent order even when a centre is NaN, which comparing
        // doubles directly would not.
        keyed.emplace_back(utils::f64_total_key((b[lo] + b[hi]) * 0.5), i);
    }
    // Stable, so elements with equal centres keep their earlier order and the split is repeatable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < keyed.size(); ++k) indices[k] = keyed[k].second;
    return indices.size() / 2;
}

// bbox_ids must not be empty: NodeStats::of stops with a fatal error on an empty list.
size_t SpatialNode::build(std::span<const BBoxId> bbox_ids, std::vector<SpatialNode>& nodes) {
    std::vector<size_t> indices(bbox_ids.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    return build_range(bbox_ids, std::move(indices), nodes);
}

namespace {

// Builds the subtree over `indices` into `nodes` (parents before children, left before right) and
// returns its index. With `parents`, every node gets its parent entry and an inner node's stats
// become the merge of its children's; without, an inner node keeps the stats of its element list.
// Recursion depth is logarithmic: every split halves the element count.
size_t build_subtree(std::span<const BBoxId> bbox_ids, std::vector<size_t> indices, std::vector<SpatialNode>& nodes,
                     std::vector<std::optional<size_t>>* parents, std::optional<size_t> parent) {
    const NodeStats stats = NodeStats::of(bbox_ids, indices);
    const size_t idx = nodes.size();
    // The node is pushed before its children to claim its index, so a left child lands at idx + 1.
    // The recursion may reallocate nodes, which is why the node is reached by index until both
    // calls are done.
    nodes.push_back(SpatialNode{stats, indices.size(), {}, std::nullopt, std::nullopt});
    if (parents) parents->push_back(parent);
    if (indices.size() <= kLeafCapacity) {
        nodes[idx].element_indices = std::move(indices);
        return idx;
    }
    const size_t mid = sort_and_split(bbox_ids, stats.bbox, indices);
    std::vector<size_t> right(indices.begin() + static_cast<std::ptrdiff_t>(mid), indices.end());
    indices.resize(mid);
    const size_t l = build_subtree(bbox_ids, std::move(indices), nodes, parents, idx);
    const size_t r = build_subtree(bbox_ids, std::move(right), nodes, parents, idx);
    SpatialNode& node = nodes[idx];
    node.left_child = l;
    node.right_child = r;
    node.count = nodes[l].count + nodes[r].count;
    if (parents) node.stats = NodeStats::merge(nodes[l].stats, nodes[r].stats);
    return idx;
}

}  // namespace

size_t SpatialNode::build_range(std::span<const BBoxId> bbox_ids, std::vector<size_t> indices,
                                std::vector<SpatialNode>& nodes) {
    return build_subtree(bbox_ids, std::move(indices), nodes, nullptr, std::nullopt);
}

DynamicSpatialTree DynamicSpatialTree::build(std::span<const BBoxId> bbox_ids) {
    DynamicSpatialTree t;
    std::vector<size_t> indices(bbox_ids.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    // An empty input leaves the tree without nodes, and the first insert then creates the root.
    if (!indices.empty()) t.root = t.build_range(bbox_ids, std::move(indices), std::nullopt);
    t.elem_leaf.assign(bbox_ids.size(), 0);
    for (size_t n = 0; n < t.nodes.size(); ++n) {
        if (!t.nodes[n].is_leaf()) continue;
        for (const size_t e : t.nodes[n].element_indices) {
            if (e < bbox_ids.size()) t.elem_leaf[e] = n;
        }
    }
    return t;
}

size_t DynamicSpatialTree::build_range(std::span<const BBoxId> bbox_ids, std::vector<size_t> indices,
                                       std::optional<size_t> parent) {
    return build_subtree(bbox_ids, std::move(indices), nodes, &parents, parent);
}

// Elements must arrive in index order without gaps. With 5 entries, index 5 appends, index 2
// overwrites, and index 7 makes at() throw.
void DynamicSpatialTree::set_elem_leaf(size_t elem, size_t leaf) {
    if (elem == elem_leaf.size()) {
        elem_leaf.push_back(leaf);
    } else {
        elem_leaf.at(elem) = leaf;
    }
}

// Goes down to the child whose box would grow least in area. Equal growth goes left; a NaN growth
// fails the comparison and goes right. The tree must have a root.
size_t DynamicSpatialTree::choose_leaf(const BBox4& bbox) const {
    size_t n = root;
    while (!nodes[n].is_leaf()) {
        const SpatialNode& node = nodes[n];
        if (!node.right_child) fatal_internal("spatial tree node without both children");
        const BBox4& lb = nodes[*node.left_child].stats.bbox;
        const BBox4& rb = nodes[*node.right_child].stats.bbox;
        const double le = bbox_area(bbox_union(lb, bbox)) - bbox_area(lb);
        const double re = bbox_area(bbox_union(rb, bbox)) - bbox_area(rb);
        n = (re >= le) ? *node.left_child : *node.right_child;
    }
    return n;
}

// bbox_ids must already contain the new element at elem_idx, because a split reads the boxes from
// there.
size_t DynamicSpatialTree::insert(size_t elem_idx, const BBox4& bbox, uint64_t py_id, std::span<const BBoxId> bbox_ids) {
    if (nodes.empty()) {
        nodes.push_back(SpatialNode{NodeStats::from_bbox_and_id(bbox, py_id), 1, {elem_idx}, std::nullopt, std::nullopt});
        parents.push_back(std::nullopt);
        root = 0;
        set_elem_leaf(elem_idx, 0);
        return 0;
    }
    size_t leaf = choose_leaf(bbox);
    {
        // This reference lives in its own block, ending before split_leaf pushes nodes and may
        // invalidate it.
        SpatialNode& l = nodes[leaf];
        l.element_indices.push_back(elem_idx);
        l.count = l.element_indices.size();
        l.stats = NodeStats::merge(l.stats, NodeStats::from_bbox_and_id(bbox, py_id));
    }
    if (nodes[leaf].element_indices.size() > kLeafCapacity) leaf = split_leaf(leaf, elem_idx, bbox_ids);
    set_elem_leaf(elem_idx, leaf);
    // Starts from the leaf that now holds the element. After a split its parent is the old leaf's
    // node, so that node is refreshed too.
    update_ancestors(leaf);
    return leaf;
}

// Turns the full leaf into an inner node at the same index, so the link from its parent stays
// valid, and appends two new leaves. Its stats already include the new element, since insert
// merged them first. Returns the half that holds elem_idx.
size_t DynamicSpatialTree::split_leaf(size_t leaf, size_t elem_idx, std::span<const BBoxId> bbox_ids) {
    std::vector<size_t> left = std::move(nodes[leaf].element_indices);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    nodes[leaf].element_indices.clear();
    const size_t mid = sort_and_split(bbox_ids, nodes[leaf].stats.bbox, left);
    std::vector<size_t> right(left.begin() + static_cast<std::ptrdiff_t>(mid), left.end());
    left.resize(mid);
    const NodeStats ls = NodeStats::of(bbox_ids, left);
    const NodeStats rs = NodeStats::of(bbox_ids, right);
    const bool in_left = std::find(left.begin(), left.end(), elem_idx) != left.end();
    const size_t li = nodes.size();
    const size_t lcount = left.size(), rcount = right.size();
    nodes.push_back(SpatialNode{ls, lcount, left, std::nullopt, std::nullopt});
    parents.push_back(leaf);
    const size_t ri = nodes.size();
    nodes.push_back(SpatialNode{rs, rcount, right, std::nullopt, std::nullopt});
    parents.push_back(leaf);
    // Taken only after both pushes, which may have reallocated nodes.
    SpatialNode& inner = nodes[leaf];
    inner.left_child = li;
    inner.right_child = ri;
    inner.stats = NodeStats::merge(ls, rs);
    inner.count = lcount + rcount;
    for (const size_t e : left) set_elem_leaf(e, li);
    for (const size_t e : right) set_elem_leaf(e, ri);
    return in_left ? li : ri;
}

// Works from the bottom up, so each merge reads child stats that are already current. The root has
// no parent, which ends the loop.
void DynamicSpatialTree::update_ancestors(size_t leaf) {
    std::optional<size_t> p = parents[leaf];
    while (p) {
        SpatialNode& node = nodes[*p];
        const SpatialNode& l = nodes[*node.left_child];
        const SpatialNode& r = nodes[*node.right_child];
        node.stats = NodeStats::merge(l.stats, r.stats);
        node.count = l.count + r.count;
        p = parents[*p];
    }
}

// Climbs from the element's leaf to the root instead of searching below node, so the cost is the
// depth of the leaf. The leaf counts as containing its own element; an index without an entry
// gives false.
bool DynamicSpatialTree::contains_elem(size_t node, size_t elem_idx) const {
    if (elem_idx >= elem_leaf.size()) return false;
    std::optional<size_t> n = elem_leaf[elem_idx];
    while (n) {
        if (*n == node) return true;
        n = parents[*n];
    }
    return false;
}

}  // namespace kestune::layout
