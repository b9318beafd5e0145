// Plane: the spatial index of the engine. A set of owned items with boxes that answers which live
// items strictly overlap a query box. A batch loaded into a fresh plane goes into a packed static
// Hilbert R-tree; later additions go into a dynamic R-tree. Removal marks an item dead.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/utils/bbox.h"
#include "core/utils/dynamic_rtree.h"
#include "core/utils/hilbert_rtree.h"

namespace kestune::utils {

// The plane item of text-box grouping: a box and the index of the text box it stands for.
struct PlaneElem {
    BBox bbox;
    size_t idx = 0;

    double x0() const noexcept { return bbox.x0; }
    double y0() const noexcept { return bbox.y0; }
    double x1() const noexcept { return bbox.x1; }
    double y1() const noexcept { return bbox.y1; }

    friend bool operator==(const PlaneElem&, const PlaneElem&) = default;
};

// Items are identified by their insertion position (id), which never changes. Boxes are taken once,
// when an item is added, and kept as given: a reversed box (x0 > x1) is kept reversed, and a box
// with a NaN coordinate is kept but never overlaps anything.
template <HasBBox T>
class Plane {
public:
    // A hit: the item's id and the item, which stays valid until the plane is next changed.
    using Hit = std::pair<size_t, const T*>;

    Plane() = default;
    // The area box and grid size are accepted for callers that pass them; neither is needed.
    Plane(const BBox& /*area*/, double /*gridsize*/) {}

    Plane(Plane&&) noexcept = default;
    Plane& operator=(Plane&&) noexcept = default;
    Plane(const Plane&) = delete;
    Plane& operator=(const Plane&) = delete;

    // Appends one live item; it always goes into the dynamic tree.
    void add(T item) {
        const size_t id = append(std::move(item));
        dynamic_.insert(PlaneNode{bboxes_[id], id});
    }

    // Appends the items in order (moved out of an rvalue range, else copied). The first non-empty batch of a fresh plane (nothing ever added)
    // is indexed at once in the static tree, with the tree's item index equal to the id; every
    // other batch goes item by item into the dynamic tree. An empty batch changes nothing.
    template <std::ranges::input_range R>
        requires std::constructible_from<T, std::conditional_t<std::is_lvalue_reference_v<R>,
                                                               std::ranges::range_reference_t<R>,
                                                               std::ranges::range_rvalue_reference_t<R>>>
    void extend(R&& items) {
        const bool fresh = seq_.empty() && static_tree_.empty() && dynamic_.empty();
        const size_t first = seq_.size();
        if constexpr (std::ranges::sized_range<R>) {
            // The items exist already, so their count is a real size, not one read from input.
            const size_t n = static_cast<size_t>(std::ranges::size(items));
            seq_.reserve(first + n);
            bboxes_.reserve(first + n);
            alive_.reserve(first + n);
        }
        for (auto&& item : items) {
            if constexpr (std::is_lvalue_reference_v<R>) {
                append(T(item));
            } else {
                append(T(std::move(item)));
            }
        }
        const size_t last = seq_.size();
        if (last == first) return;
        if (fresh) {
            static_tree_ = PackedHilbertRTree(std::span<const BBox>(bboxes_));
            static_count_ = last;
            static_search_stack_.reserve(static_tree_.search_stack_capacity());
        } else {
            for (size_t id = first; id < last; ++id) dynamic_.insert(PlaneNode{bboxes_[id], id});
        }
    }

    // The live items that strictly overlap `q`, as (id, item), in id order (so static items come
    // before dynamic ones).
    std::vector<Hit> find_with_indices(const BBox& q) const {
        std::vector<Hit> out;
        out.reserve(16);
        collect(q, [&](size_t id) { out.emplace_back(id, &seq_[id]); });
        std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) { return a.first < b.first; });
        return out;
    }

    // The same items as `find_with_indices`, without the ids, in the same order.
    std::vector<const T*> find(const BBox& q) const {
        std::vector<const T*> out;
        out.reserve(16);
        collect(q, [&](size_t id) { out.push_back(&seq_[id]); });
        // Items sit in one array in id order, so address order is id order.
        std::sort(out.begin(), out.end(), std::less<const T*>());
        return out;
    }

    // Whether some live item strictly overlapping `q` satisfies `pred(id, item)`. Static items are
    // tried before dynamic ones; the search ends at the first true answer, and the predicate is
    // called only for such items. Allocates nothing beyond the reused search stack's first growth.
    // The predicate must not change the plane.
    template <class Pred>
        requires std::predicate<Pred&, size_t, const T&>
    bool any_with_indices(const BBox& q, Pred&& pred) {
        auto test = [&](size_t id) -> bool {
            return alive_[id] && strictly_overlaps(bboxes_[id], q) && std::invoke(pred, id, std::as_const(seq_[id]));
        };
        if (!static_tree_.empty()) {
            const bool hit = static_tree_.search(q, static_search_stack_, [&](size_t id) {
                return id < static_count_ && test(id);
            });
            if (hit) return true;
        }
        if (dynamic_.empty()) return false;
        return dynamic_.search(
            q, [](void* ctx, size_t id) -> bool { return (*static_cast<decltype(test)*>(ctx))(id); }, &test);
    }

    // Removes the first live item equal to `item`; false when there is none.
    bool remove(const T& item)
        requires std::equality_comparable<T>
    {
        for (size_t id = 0; id < seq_.size(); ++id) {
            if (alive_[id] && seq_[id] == item) return remove_by_id(id);
        }
        return false;
    }

    // Marks item `id` dead (and deletes it from the dynamic tree when it lives there). Returns
    // whether a live item was removed: an unknown id or an item removed before gives false.
    bool remove_by_id(size_t id) {
        if (id >= seq_.size() || !alive_[id]) return false;
        alive_[id] = 0;
        if (alive_count_ > 0) --alive_count_;
        if (id >= static_count_) dynamic_.remove(PlaneNode{bboxes_[id], id});
        return true;
    }

    // Live items.
    size_t size() const noexcept { return alive_count_; }
    size_t alive_count() const noexcept { return alive_count_; }
    bool empty() const noexcept { return alive_count_ == 0; }
    // Items ever added, live or not; ids run from 0 to this count - 1.
    size_t total_count() const noexcept { return seq_.size(); }
    // Items in the static tree (ids 0 to static_count() - 1); 0 when there is none.
    size_t static_count() const noexcept { return static_count_; }
    bool has_static_tree() const noexcept { return !static_tree_.empty(); }
    // Entries held by the dynamic tree: its live items, less those whose box has a NaN coordinate.
    size_t dynamic_tree_size() const noexcept { return dynamic_.size(); }
    bool is_alive(size_t id) const noexcept { return id < alive_.size() && alive_[id]; }
    // The item and stored box of an id below total_count().
    const T& item(size_t id) const { return seq_[id]; }
    const BBox& bbox(size_t id) const { return bboxes_[id]; }

    // Iteration over the live items in id order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return plane_->seq_[id_]; }
        pointer operator->() const { return &plane_->seq_[id_]; }
        size_t id() const noexcept { return id_; }
        const_iterator& operator++() {
            ++id_;
            skip_dead();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.id_ == b.id_; }

    private:
        friend class Plane;
        const_iterator(const Plane* p, size_t id) : plane_(p), id_(id) { skip_dead(); }
        void skip_dead() {
            while (id_ < plane_->alive_.size() && !plane_->alive_[id_]) ++id_;
        }
        const Plane* plane_ = nullptr;
        size_t id_ = 0;
    };

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, seq_.size()); }

private:
    size_t append(T&& item) {
        const size_t id = seq_.size();
        const BBox box = bbox_of(item);
        seq_.push_back(std::move(item));
        bboxes_.push_back(box);
        alive_.push_back(1);
        ++alive_count_;
        return id;
    }

    // Calls out(id) for every live item strictly overlapping `q`, static part first.
    template <class Out>
    void collect(const BBox& q, Out&& out) const {
        if (!static_tree_.empty()) {
            static_tree_.search(q, [&](size_t id) {
                if (id < static_count_ && alive_[id] && strictly_overlaps(bboxes_[id], q)) out(id);
                return false;
            });
        }
        if (dynamic_.empty()) return;
        auto take = [&](size_t id) -> bool {
            if (alive_[id] && strictly_overlaps(bboxes_[id], q)) out(id);
            return false;
        };
        dynamic_.search(
            q, [](void* ctx, size_t id) -> bool { return (*static_cast<decltype(take)*>(ctx))(id); }, &take);
    }

    std::vector<T> seq_;
    std::vector<BBox> bboxes_;
    std::vector<uint8_t> alive_;
    DynamicRTree dynamic_;
    std::vector<size_t> static_search_stack_;
    PackedHilbertRTree static_tree_;
    size_t alive_count_ = 0;
    size_t static_count_ = 0;
};

}  // namespace kestune::utils
