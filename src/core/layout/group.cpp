#include "core/layout/group.h"

#include <optional>
#include <span>

#include "core/layout/frontier.h"
#include "core/layout/spatial_tree.h"
#include "core/utils/hilbert_rtree.h"
#include "core/utils/plane.h"
#include "core/utils/thread_slot.h"

namespace kestune::layout {

namespace {

// The calling thread's statistics (not a thread_local: see utils/thread_slot.h).
utils::ThreadSlot<GroupingStats> g_stats_slot;
const GroupingStats kNoStats{};

BBox4 to_bbox4(const LTComponent& c) { return {c.x0, c.y0, c.x1, c.y1}; }

utils::BBox to_bbox(const BBox4& b) { return {b[0], b[1], b[2], b[3]}; }

// The initial boxes not merged yet, in a packed tree rebuilt over the live ones when half of the
// boxes it holds are gone.
class LiveBoxes {
public:
    LiveBoxes(std::span<const BBox4> bboxes, size_t n) : bboxes_(bboxes) {
        live_.reserve(n);
        for (size_t i = 0; i < n; ++i) live_.push_back(i);
        rebuild();
    }

    // Whether a live box strictly overlapping `q` satisfies `pred(element index)`.
    template <class Pred>
    bool any(const utils::BBox& q, Pred&& pred) {
        return tree_.search(q, stack_, [&](size_t k) {
            const size_t idx = live_[k];
            return utils::strictly_overlaps(to_bbox(bboxes_[idx]), q) && pred(idx);
        });
    }

    // One more initial box has been merged (`done` says which ones are).
    void note_merged(std::span<const uint8_t> done) {
        if (++retired_ * 2 < live_.size()) return;
        std::erase_if(live_, [&](size_t i) { return done[i] != 0; });
        rebuild();
    }

private:
    void rebuild() {
        std::vector<utils::BBox> boxes;
        boxes.reserve(live_.size());
        for (const size_t i : live_) boxes.push_back(to_bbox(bboxes_[i]));
        tree_ = utils::PackedHilbertRTree(boxes);
        stack_.reserve(tree_.search_stack_capacity());
        retired_ = 0;
    }

    std::span<const BBox4> bboxes_;
    std::vector<size_t> live_;  // element indices, the tree's items in order
    utils::PackedHilbertRTree tree_;
    std::vector<size_t> stack_;
    size_t retired_ = 0;
};

}  // namespace

const GroupingStats& last_grouping_stats() {
    const GroupingStats* stats = g_stats_slot.get();
    return stats ? *stats : kNoStats;
}

std::vector<LTTextGroup> group_textboxes_exact_owned(const LAParams& /*laparams*/, std::vector<TextBoxType> boxes) {
    std::vector<TextGroupElement> elements;
    elements.reserve(boxes.size());
    for (auto& b : boxes) elements.emplace_back(std::move(b));
    return group_textboxes_exact_impl(std::move(elements));
}

namespace {

// The grouping of `initial`; none when it would push more than `max_entries` heap entries, and
// then every element not yet merged stays in `elements` and the merged ones inside their groups.
std::optional<std::vector<LTTextGroup>> group_elements(std::vector<TextGroupElement> initial, size_t max_entries,
                                                       std::vector<std::optional<TextGroupElement>>& elements) {
    // Without memory for this thread's record the statistics of this call are dropped.
    GroupingStats dropped;
    GroupingStats* stats_record = g_stats_slot.get_or_create();
    GroupingStats& g_stats = stats_record ? *stats_record : dropped;
    g_stats = GroupingStats{};
    std::vector<LTTextGroup> result;
    const size_t n = initial.size();
    if (n == 0) return result;
    g_stats.elements = n;

    const size_t total = 2 * n - 1;
    elements.clear();
    std::vector<uint64_t> py_ids;
    std::vector<BBox4> bboxes;
    std::vector<double> areas;
    std::vector<uint8_t> done;
    std::vector<BBoxId> bbox_ids;
    elements.reserve(total);
    py_ids.reserve(total);
    bboxes.reserve(total);
    areas.reserve(total);
    done.reserve(total);
    bbox_ids.reserve(total);
    for (size_t i = 0; i < n; ++i) {
        const BBox4 b = to_bbox4(initial[i].component());
        elements.emplace_back(std::move(initial[i]));
        py_ids.push_back(i);
        bboxes.push_back(b);
        areas.push_back(bbox_area(b));
        done.push_back(0);
        bbox_ids.emplace_back(b, i);
    }
    initial.clear();
    uint64_t next_py_id = n;

    // The live elements, for the test of a pair's union against the others: the initial boxes in
    // a packed tree, rebuilt over the live ones whenever half of those it holds have been merged
    // (so that a large union is not tested against every box merged long ago), and the groups in
    // a plane they leave when they are merged.
    LiveBoxes initial_live(bboxes, n);
    utils::Plane<utils::PlaneElem> plane;
    std::vector<SpatialNode> initial_nodes;
    const size_t root = SpatialNode::build(bbox_ids, initial_nodes);
    DynamicSpatialTree dynamic_tree = DynamicSpatialTree::build(bbox_ids);
    // Live initial elements below each initial node, kept up to date as elements are merged,
    // with the parent of each node and the leaf of each initial element to walk up from.
    std::vector<uint32_t> initial_alive(initial_nodes.size(), 0);
    std::vector<size_t> initial_parent(initial_nodes.size(), SIZE_MAX);
    std::vector<size_t> initial_leaf(n, 0);
    for (size_t k = 0; k < initial_nodes.size(); ++k) {
        const SpatialNode& node = initial_nodes[k];
        initial_alive[k] = static_cast<uint32_t>(node.count);
        if (node.left_child) initial_parent[*node.left_child] = k;
        if (node.right_child) initial_parent[*node.right_child] = k;
        if (node.is_leaf()) {
            for (const size_t e : node.element_indices) initial_leaf[e] = k;
        }
    }
    auto retire = [&](size_t e) {
        if (e >= n) return;
        for (size_t k = initial_leaf[e]; k != SIZE_MAX; k = initial_parent[k]) --initial_alive[k];
    };
    BestHeap best_heap;

    auto note_heap = [&] {
        if (best_heap.size() > g_stats.peak_heap_entries) {
            g_stats.peak_heap_entries = best_heap.size();
            g_stats.peak_heap_bytes = best_heap.capacity() * BestHeap::entry_bytes();
        }
    };

    if (initial_nodes[root].stats.second_min_py_id != kNoId) {
        const NodeStats& s = initial_nodes[root].stats;
        if (auto e = FrontierEntry::new_initial(calc_dist_lower_bound(s, s), root, root, initial_nodes)) {
            best_heap.push(BestEntry{*e});
        }
    }

    auto over_budget = [&] { return best_heap.pushed_pairs() + best_heap.pushed_frontiers() > max_entries; };
    while (auto top = best_heap.pop()) {
        if (over_budget()) {
            g_stats.pairs_pushed = best_heap.pushed_pairs();
            g_stats.frontiers_pushed = best_heap.pushed_frontiers();
            return std::nullopt;
        }
        if (auto* f = std::get_if<FrontierEntry>(&top->v)) {
            FrontierBestParams params{initial_nodes, dynamic_tree, bboxes, areas, py_ids, done, best_heap, initial_alive};
            expand_frontier_best(*f, params);
            note_heap();
            continue;
        }
        GroupHeapEntry pair = std::get<GroupHeapEntry>(top->v);
        const size_t e1 = pair.elem1_idx, e2 = pair.elem2_idx;
        if (done.at(e1) || done.at(e2)) continue;
        const BBox4 u = bbox_union(bboxes[e1], bboxes[e2]);
        if (!pair.skip_isany) {
            const utils::BBox q{u[0], u[1], u[2], u[3]};
            auto other = [&](size_t idx) { return !done[idx] && idx != e1 && idx != e2; };
            const bool between = initial_live.any(q, other) ||
                                 plane.any_with_indices(q, [&](size_t, const utils::PlaneElem& it) { return other(it.idx); });
            if (between) {
                pair.skip_isany = true;
                best_heap.push(BestEntry{pair});
                continue;
            }
        }
        done[e1] = 1;
        done[e2] = 1;
        for (const size_t e : {e1, e2}) {
            if (e < n) {
                initial_live.note_merged(done);
            } else {
                plane.remove_by_id(e - n);
            }
            retire(e);
        }
        if (!elements[e1]) fatal_internal("missing elem1");
        TextGroupElement left = std::move(*elements[e1]);
        elements[e1].reset();
        if (!elements[e2]) fatal_internal("missing elem2");
        TextGroupElement right = std::move(*elements[e2]);
        elements[e2].reset();
        const bool is_vertical = left.is_vertical() || right.is_vertical();
        std::vector<TextGroupElement> members;
        members.reserve(2);
        members.push_back(std::move(left));
        members.push_back(std::move(right));
        LTTextGroup group(std::move(members), is_vertical);

        const size_t new_idx = elements.size();
        const uint64_t new_py_id = next_py_id;
        const BBox4 new_bbox = u;
        const double new_area = bbox_area(new_bbox);
        plane.add(utils::PlaneElem{utils::BBox{u[0], u[1], u[2], u[3]}, new_idx});  // its id is new_idx - n
        elements.emplace_back(TextGroupElement(std::move(group)));
        bboxes.push_back(new_bbox);
        areas.push_back(new_area);
        py_ids.push_back(new_py_id);
        done.push_back(0);
        bbox_ids.emplace_back(new_bbox, new_py_id);

        const size_t group_leaf = dynamic_tree.insert(new_idx, new_bbox, new_py_id, bbox_ids);
        const int64_t lb =
            calc_dist_lower_bound(dynamic_tree.nodes[group_leaf].stats, dynamic_tree.nodes[dynamic_tree.root].stats);
        best_heap.push(BestEntry{FrontierEntry::new_group_other(lb, new_py_id, new_idx, group_leaf, dynamic_tree.root,
                                                                dynamic_tree.nodes)});
        note_heap();
        ++next_py_id;
    }
    g_stats.pairs_pushed = best_heap.pushed_pairs();
    g_stats.frontiers_pushed = best_heap.pushed_frontiers();

    for (size_t i = 0; i < elements.size(); ++i) {
        if (done[i] || !elements[i]) continue;
        TextGroupElement& e = *elements[i];
        if (LTTextGroup* g = e.group()) {
            result.push_back(std::move(*g));
        } else {
            const LTComponent c = e.component();
            std::vector<TextGroupElement> one;
            one.push_back(std::move(e));
            LTTextGroup wrap(std::move(one), false);
            wrap.component = c;
            result.push_back(std::move(wrap));
        }
    }
    return result;
}

}  // namespace

std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> initial) {
    std::vector<std::optional<TextGroupElement>> elements;
    auto groups = group_elements(std::move(initial), SIZE_MAX, elements);
    if (!groups) fatal_internal("unbounded grouping stopped");
    return std::move(*groups);
}

std::optional<std::vector<LTTextGroup>> group_textboxes_bounded(std::vector<TextBoxType>& boxes, size_t max_entries) {
    // Each box carries its position while it is grouped, so that the boxes can be put back in
    // their order when the grouping stops.
    std::vector<int32_t> indices;
    indices.reserve(boxes.size());
    std::vector<TextGroupElement> initial;
    initial.reserve(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        indices.push_back(box_index(boxes[i]));
        set_box_index(boxes[i], static_cast<int32_t>(i));
        initial.emplace_back(std::move(boxes[i]));
    }
    const size_t n = boxes.size();
    boxes.clear();
    std::vector<std::optional<TextGroupElement>> elements;
    auto groups = group_elements(std::move(initial), max_entries, elements);
    if (groups) {
        // Reading-order numbers are assigned afresh after grouping; the positions must not stay.
        for (LTTextGroup& g : *groups) {
            std::vector<LTTextGroup*> stack{&g};
            while (!stack.empty()) {
                LTTextGroup* top = stack.back();
                stack.pop_back();
                for (TextGroupElement& e : top->elements) {
                    if (TextBoxType* b = e.box()) {
                        set_box_index(*b, indices[static_cast<size_t>(box_index(*b))]);
                    } else {
                        stack.push_back(e.group());
                    }
                }
            }
        }
        return groups;
    }
    std::vector<std::optional<TextBoxType>> back(n);
    for (std::optional<TextGroupElement>& e : elements) {
        if (!e) continue;
        std::vector<TextBoxType> taken;
        if (TextBoxType* b = e->box()) {
            taken.push_back(std::move(*b));
        } else {
            taken = e->group()->take_textboxes();
        }
        for (TextBoxType& b : taken) {
            const size_t i = static_cast<size_t>(box_index(b));
            set_box_index(b, indices[i]);
            back[i] = std::move(b);
        }
    }
    boxes.reserve(n);
    for (std::optional<TextBoxType>& b : back) {
        if (!b) fatal_internal("text box lost by grouping");
        boxes.push_back(std::move(*b));
    }
    return std::nullopt;
}

}  // namespace kestune::layout
