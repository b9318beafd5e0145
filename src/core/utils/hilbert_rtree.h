// PackedHilbertRTree: a static R-tree over a fixed batch of boxes, packed in Hilbert-curve order of
// the box centres with 16 entries per node. Built once, never changed; compact and fast to query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/utils/bbox.h"

namespace kestune::utils {

// Position of cell (x, y) along the Hilbert curve that fills a 2^order by 2^order grid
// (1 <= order <= 16; x and y below 2^order).
uint32_t hilbert_index(unsigned order, uint32_t x, uint32_t y) noexcept;

class PackedHilbertRTree {
public:
    static constexpr size_t kNodeSize = 16;

    PackedHilbertRTree() = default;
    // Indexes `boxes`; the tree's item index i stands for boxes[i]. Each box is indexed by its
    // envelope (so reversed boxes are found); a box with a NaN coordinate is indexed by an empty
    // envelope and is never proposed to a query with finite corners.
    explicit PackedHilbertRTree(std::span<const BBox> boxes);

    size_t size() const noexcept { return num_items_; }
    bool empty() const noexcept { return num_items_ == 0; }
    // Entries a search stack needs at most for this tree.
    size_t search_stack_capacity() const noexcept { return kNodeSize * level_bounds_.size(); }

    // Depth-first walk from the root using `stack` (cleared first; its storage is reused across
    // calls). Every entry whose envelope intersects the query inclusively (query corners taken as
    // passed) is followed; for each item reached `visit(item_index)` is called, and the first true
    // answer ends the search with true. A query with a NaN coordinate reaches nothing.
    template <class Visit>
    bool search(const BBox& q, std::vector<size_t>& stack, Visit&& visit) const {
        stack.clear();
        if (num_items_ == 0) return false;
        stack.push_back(boxes_.size() - 1);
        while (!stack.empty()) {
            const size_t node = stack.back();
            stack.pop_back();
            const size_t start = indices_[node];
            const size_t end = children_end(start);
            const bool leaf = start < num_items_;
            for (size_t pos = start; pos < end; ++pos) {
                const BBox& b = boxes_[pos];
                if (!(b.x0 <= q.x1 && b.y0 <= q.y1 && q.x0 <= b.x1 && q.y0 <= b.y1)) continue;
                if (leaf) {
                    if (visit(indices_[pos])) return true;
                } else {
                    stack.push_back(pos);
                }
            }
        }
        return false;
    }

    // The same walk for readers that cannot share a stack: recursive, as deep as the tree is high
    // (a few levels: each level divides the entry count by 16).
    template <class Visit>
    bool search(const BBox& q, Visit&& visit) const {
        if (num_items_ == 0) return false;
        return search_node(boxes_.size() - 1, q, visit);
    }

private:
    template <class Visit>
    bool search_node(size_t node, const BBox& q, Visit& visit) const {
        const size_t start = indices_[node];
        const size_t end = children_end(start);
        const bool leaf = start < num_items_;
        for (size_t pos = start; pos < end; ++pos) {
            const BBox& b = boxes_[pos];
            if (!(b.x0 <= q.x1 && b.y0 <= q.y1 && q.x0 <= b.x1 && q.y0 <= b.y1)) continue;
            if (leaf ? static_cast<bool>(visit(indices_[pos])) : search_node(pos, q, visit)) return true;
        }
        return false;
    }

    size_t children_end(size_t start) const noexcept {
        for (size_t bound : level_bounds_) {
            if (start < bound) return start + kNodeSize < bound ? start + kNodeSize : bound;
        }
        return start;  // unreachable for a well-formed tree
    }

    size_t num_items_ = 0;
    // Envelopes (x0 <= x1, y0 <= y1 unless empty): the items in Hilbert order, then the nodes
    // level by level upwards; the root is the last entry.
    std::vector<BBox> boxes_;
    // For an item position: the item index. For a node: the position of its first child.
    std::vector<size_t> indices_;
    // End position (exclusive) of each level, leaves first.
    std::vector<size_t> level_bounds_;
};

}  // namespace kestune::utils
