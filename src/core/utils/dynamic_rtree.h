// DynamicRTree: an R-tree of (box, id) entries that takes insertions and deletions one at a time,
// for items added to a Plane after its static batch. Exact tree shape does not matter here.
#pragma once

#include <cstddef>
#include <memory>

#include "core/utils/bbox.h"

namespace kestune::utils {

// An entry of the dynamic tree: the item's box as stored and its id. The tree indexes the box by
// its envelope (component-wise minimum and maximum of the corners).
struct PlaneNode {
    BBox bbox;
    size_t id = 0;

    friend bool operator==(const PlaneNode&, const PlaneNode&) = default;
};

class DynamicRTree {
public:
    DynamicRTree();
    ~DynamicRTree();
    DynamicRTree(DynamicRTree&&) noexcept;
    DynamicRTree& operator=(DynamicRTree&&) noexcept;
    DynamicRTree(const DynamicRTree&) = delete;
    DynamicRTree& operator=(const DynamicRTree&) = delete;

    // A node whose box has a NaN coordinate can never overlap anything and is not stored.
    void insert(const PlaneNode& node);
    // Deletes the node with this box and id; false when it is not in the tree.
    bool remove(const PlaneNode& node);

    bool empty() const noexcept;
    size_t size() const noexcept;

    // Calls visit(ctx, id) for each stored node whose envelope intersects the query's envelope
    // (inclusive), in the tree's traversal order; the first true answer ends the walk with true.
    // A query with a NaN coordinate reaches nothing. Allocates nothing.
    using Visit = bool (*)(void* ctx, size_t id);
    bool search(const BBox& query, Visit visit, void* ctx) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestune::utils
