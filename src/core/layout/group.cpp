#include "core/layout/group.h"

#include <optional>

#include "core/layout/frontier.h"
#include "core/layout/spatial_tree.h"
#include "core/utils/plane.h"
#include "core/utils/thread_slot.h"

namespace kestune::layout {

namespace {

// The calling thread's statistics (not a thread_local: see utils/thread_slot.h).
utils::ThreadSlot<GroupingStats> g_stats_slot;
const GroupingStats kNoStats{};

BBox4 to_bbox4(const LTComponent& c) { return {c.x0, c.y0, c.x1, c.y1}; }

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

std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> initial) {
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
    std::vector<std::optional<TextGroupElement>> elements;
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

    utils::Plane<utils::PlaneElem> plane;
    {
        std::vector<utils::PlaneElem> items;
        items.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            items.push_back(utils::PlaneElem{utils::BBox{bboxes[i][0], bboxes[i][1], bboxes[i][2], bboxes[i][3]}, i});
        }
        plane.extend(std::move(items));
    }
    std::vector<SpatialNode> initial_nodes;
    const size_t root = SpatialNode::build(bbox_ids, initial_nodes);
    DynamicSpatialTree dynamic_tree = DynamicSpatialTree::build(bbox_ids);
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

    while (auto top = best_heap.pop()) {
        if (auto* f = std::get_if<FrontierEntry>(&top->v)) {
            FrontierBestParams params{initial_nodes, dynamic_tree, bboxes, areas, py_ids, done, best_heap};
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
            const bool between = plane.any_with_indices(q, [&](size_t, const utils::PlaneElem& it) {
                return !done[it.idx] && it.idx != e1 && it.idx != e2;
            });
            if (between) {
                pair.skip_isany = true;
                best_heap.push(BestEntry{pair});
                continue;
            }
        }
        done[e1] = 1;
        done[e2] = 1;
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
        plane.add(utils::PlaneElem{utils::BBox{u[0], u[1], u[2], u[3]}, new_idx});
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

}  // namespace kestune::layout
