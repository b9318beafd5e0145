// Hierarchical grouping of text boxes, its spatial trees and its best-first heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "core/layout/frontier.h"
#include "core/layout/group.h"
#include "core/layout/spatial_tree.h"
#include "core/utils/num.h"

using namespace kestune;
using namespace kestune::layout;

namespace {

// Builds a box without lines: grouping is tested here on geometry and box kind alone, so the
// corners and the tag are enough.
TextBoxType hbox(double x0, double y0, double x1, double y1, int32_t tag) {
    LTTextBoxHorizontal b;
    b.component = {x0, y0, x1, y1};
    b.index = tag;  // identifies the box in the result
    return b;
}

TextBoxType vbox(double x0, double y0, double x1, double y1, int32_t tag) {
    LTTextBoxVertical b;
    b.component = {x0, y0, x1, y1};
    b.index = tag;
    return b;
}

// "[a, b]" form of a group tree, boxes by their tag.
std::string shape(const LTTextGroup& g) {
    std::string out = "[";
    for (size_t i = 0; i < g.elements.size(); ++i) {
        if (i) out += ", ";
        const auto& e = g.elements[i];
        // Recurses once per level of the tree, so it suits shallow trees; the deep chain test
        // counts boxes instead of printing them.
        out += e.box() ? std::to_string(box_index(*e.box())) : shape(*e.group());
    }
    return out + "]";
}

// The id of a box is its position, so expected index lists and ids in the tests below can be read
// as positions in the input.
std::vector<BBoxId> bbox_ids_of(const std::vector<BBox4>& boxes) {
    std::vector<BBoxId> out;
    for (size_t i = 0; i < boxes.size(); ++i) out.emplace_back(boxes[i], i);
    return out;
}

// Keys must order values that plain comparison leaves tied or unordered. The expected order is
// -NaN, -infinity, negative numbers, -0.0, 0.0, positive numbers, infinity, NaN.
TEST(LayoutSpatialTree, TotalKey) {
    EXPECT_LT(utils::f64_total_key(-0.0), utils::f64_total_key(0.0));
    EXPECT_LT(utils::f64_total_key(1.0), utils::f64_total_key(2.0));
    EXPECT_LT(utils::f64_total_key(-2.0), utils::f64_total_key(-1.0));
    EXPECT_LT(utils::f64_total_key(-INFINITY), utils::f64_total_key(-1e308));
    EXPECT_LT(utils::f64_total_key(INFINITY), utils::f64_total_key(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_LT(utils::f64_total_key(-std::numeric_limits<double>::quiet_NaN()), utils::f64_total_key(-INFINITY));
}

TEST(LayoutSpatialTree, StaticShapes) {
    // Up to eight elements fit in one leaf, which lists them by ascending index although the boxes
    // run from right to left. With ids 0 to n - 1 the second smallest is 1, except for a single
    // box, which has none and reports kNoId.
    for (size_t n = 1; n <= 8; ++n) {
        std::vector<BBox4> boxes;
        for (size_t i = 0; i < n; ++i) boxes.push_back({double(10 - i), 0, double(11 - i), 1});
        std::vector<SpatialNode> nodes;
        EXPECT_EQ(SpatialNode::build(bbox_ids_of(boxes), nodes), 0u);
        ASSERT_EQ(nodes.size(), 1u);
        std::vector<size_t> asc(n);
        for (size_t i = 0; i < n; ++i) asc[i] = i;
        EXPECT_EQ(nodes[0].element_indices, asc);
        EXPECT_EQ(nodes[0].stats.second_min_py_id, n == 1 ? kNoId : 1u);
    }
    // Nine boxes in a row, given right to left: split on x, 4 left and 5 right by centre.
    std::vector<BBox4> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({double(8 - i), 0, double(9 - i), 1});
    std::vector<SpatialNode> nodes;
    SpatialNode::build(bbox_ids_of(nine), nodes);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].count, 9u);
    // Box i has its centre at 8.5 - i, so sorting by centre gives 8 down to 0. The first 9 / 2 = 4
    // go left and the other five go right; the root's count still covers all nine.
    EXPECT_EQ(nodes[1].element_indices, (std::vector<size_t>{8, 7, 6, 5}));
    EXPECT_EQ(nodes[2].element_indices, (std::vector<size_t>{4, 3, 2, 1, 0}));
    // A square union splits on x; equal centres keep their order.
    std::vector<BBox4> square;
    for (int i = 0; i < 9; ++i) square.push_back({0, double(i), 9, double(i) + 1});
    // This box spans the whole 9 by 9 union without making it larger. The x centre of each box is
    // 4.5, so the sort on x sees nine ties and input order decides who goes left.
    square[8] = {0, 0, 9, 9};
    nodes.clear();
    SpatialNode::build(bbox_ids_of(square), nodes);
    EXPECT_EQ(nodes[1].element_indices, (std::vector<size_t>{0, 1, 2, 3}));
}

TEST(LayoutSpatialTree, DynamicInsertSplitsLeaf) {
    std::vector<BBox4> boxes;
    for (int i = 0; i < 8; ++i) boxes.push_back({double(i), 0, double(i) + 1, 1});
    auto ids = bbox_ids_of(boxes);
    DynamicSpatialTree t = DynamicSpatialTree::build(ids);
    ASSERT_EQ(t.nodes.size(), 1u);
    // The new entry is appended before the insert, so that element index 8 can already be looked
    // up in ids when the full leaf is split.
    ids.emplace_back(BBox4{8, 0, 9, 1}, 8);
    // The ninth element overflows the leaf of eight. Node 0 stays the root but becomes an inner
    // node, its elements move to the new nodes 1 and 2 as four and five, and insert returns the
    // leaf that received the new element.
    const size_t leaf = t.insert(8, {8, 0, 9, 1}, 8, ids);
    ASSERT_EQ(t.nodes.size(), 3u);
    EXPECT_EQ(t.root, 0u);
    EXPECT_FALSE(t.nodes[0].is_leaf());
    EXPECT_EQ(leaf, 2u);
    EXPECT_EQ(t.nodes[2].element_indices, (std::vector<size_t>{4, 5, 6, 7, 8}));
    EXPECT_EQ(t.nodes[0].count, 9u);
    EXPECT_TRUE(t.contains_elem(0, 8));
    EXPECT_TRUE(t.contains_elem(2, 8));
    EXPECT_FALSE(t.contains_elem(1, 8));
    EXPECT_FALSE(t.contains_elem(0, 99));
    // Equal enlargement goes left.
    ids.emplace_back(BBox4{4, 0, 4, 1}, 9);
    // The box has zero width at x = 4, on the border of both leaves (0 to 4 and 4 to 9), so
    // neither would grow. Node 1 wins the tie and takes its fifth element without a split.
    EXPECT_EQ(t.insert(9, {4, 0, 4, 1}, 9, ids), 1u);
}

TEST(LayoutFrontier, DistancesBoundsAndOrder) {
    // The distance is the area of the union minus both areas. Here that is 3 - 1 - 1 = 1; for two
    // identical unit boxes it is 1 - 1 - 1 = -1, so overlap makes it negative.
    EXPECT_EQ(dist_key_from_geom({0, 0, 1, 1}, 1, {2, 0, 3, 1}, 1), utils::f64_total_key(1.0));
    EXPECT_EQ(dist_key_from_geom({0, 0, 1, 1}, 1, {0, 0, 1, 1}, 1), utils::f64_total_key(-1.0));
    const NodeStats s = NodeStats::from_bbox_and_id({0, 0, 1, 1}, 0);
    // With a single element on both sides the bound equals the real distance, again -1. A bound
    // above a real distance would let the search miss a closer pair.
    EXPECT_EQ(calc_dist_lower_bound(s, s), utils::f64_total_key(-1.0));

    BestHeap heap;
    // The first field is the skip flag of a pair that was put off. It outranks distance: this
    // entry has -100, by far the smallest, and must still come out last.
    heap.push(BestEntry{GroupHeapEntry{true, utils::f64_total_key(-100.0), 0, 1, 0, 1}});
    heap.push(BestEntry{GroupHeapEntry{false, utils::f64_total_key(5.0), 2, 3, 2, 3}});
    FrontierEntry f;
    f.lb_dist = utils::f64_total_key(5.0);
    f.lb_id1 = 2;
    f.lb_id2 = 3;
    heap.push(BestEntry{f});
    // The declarators are evaluated left to right, so a, b and c are the first, second and third
    // pop. At equal distance and ids the frontier precedes the pair, because opening it may still
    // yield a pair that ranks as high.
    auto a = heap.pop(), b = heap.pop(), c = heap.pop();
    EXPECT_FALSE(a->is_pair());
    EXPECT_TRUE(b->is_pair());
    EXPECT_TRUE(std::get<GroupHeapEntry>(c->v).skip_isany);
    // Popping an empty heap gives an empty result, which a search loop can use as its end
    // condition.
    EXPECT_FALSE(heap.pop());
}

TEST(LayoutFrontier, LeafPairsKeepIdRules) {
    // Identical unit boxes make each pair distance -1, so the checks below depend on ids and
    // element order alone.
    std::vector<BBox4> boxes(6, BBox4{0, 0, 1, 1});
    std::vector<double> areas(6, 1.0);
    std::vector<uint64_t> ids{0, 1, 2, 3, 4, 5};
    std::vector<uint8_t> done(6, 0);
    std::vector<SpatialNode> nodes(2);
    nodes[0].element_indices = {5, 3};
    nodes[0].count = 2;
    nodes[0].stats = NodeStats::merge(NodeStats::from_bbox_and_id(boxes[5], 5), NodeStats::from_bbox_and_id(boxes[3], 3));
    nodes[1].element_indices = {3};
    nodes[1].count = 1;
    nodes[1].stats = NodeStats::from_bbox_and_id(boxes[3], 3);
    DynamicSpatialTree dyn;
    BestHeap heap;
    // The parameters refer to the local heap: pairs found by an expansion are popped from that
    // same heap below.
    FrontierBestParams p{nodes, dyn, boxes, areas, ids, done, heap};
    // Self leaf [5, 3]: id1 = 5, id2 = 3.
    expand_frontier_best(*FrontierEntry::new_initial(0, 0, 0, nodes), p);
    // Inside one leaf a pair follows the order of the element list, so the larger id may come
    // first. Between two leaves the ids are sorted instead.
    auto e = std::get<GroupHeapEntry>(heap.pop()->v);
    EXPECT_EQ(e.id1, 5u);
    EXPECT_EQ(e.id2, 3u);
    // Leaf [5] against leaf [3]: ids ordered.
    nodes[0].element_indices = {5};
    expand_frontier_best(*FrontierEntry::new_initial(0, 0, 1, nodes), p);
    e = std::get<GroupHeapEntry>(heap.pop()->v);
    EXPECT_EQ(e.id1, 3u);
    // The element index has to swap together with its id; otherwise id1 and elem1_idx would
    // describe different boxes.
    EXPECT_EQ(e.elem1_idx, 3u);
    EXPECT_EQ(e.id2, 5u);
}

TEST(LayoutGroup, SmallCases) {
    const LAParams lp;
    EXPECT_TRUE(group_textboxes_exact_owned(lp, {}).empty());

    // A lone box is still wrapped in a group with the box's own bounds. That group is horizontal
    // even for a vertical box, unlike a real merge, where one vertical member makes the group
    // vertical, as the mixed case shows.
    auto one = group_textboxes_exact_owned(lp, {vbox(0, 0, 1, 1, 0)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_FALSE(one[0].vertical);
    EXPECT_EQ(shape(one[0]), "[0]");
    EXPECT_EQ(one[0].component, (LTComponent{0, 0, 1, 1}));

    auto two = group_textboxes_exact_owned(lp, {hbox(0, 0, 1, 1, 0), hbox(5, 5, 6, 6, 1)});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(shape(two[0]), "[0, 1]");

    // Pairs (0, 1) and (1, 2) both waste 2 - 1 - 1 = 0, while (0, 2) wastes 3 - 1 - 1 = 1. The tie
    // goes to the pair with the smaller ids.
    auto row = group_textboxes_exact_owned(lp, {hbox(0, 0, 1, 1, 0), hbox(1, 0, 2, 1, 1), hbox(2, 0, 3, 1, 2)});
    EXPECT_EQ(shape(row[0]), "[[0, 1], 2]");

    // Box 1 crosses the union of the closest pair (0, 2), which is deferred; the pairs (0, 1) and
    // (1, 2) are each crossed by the third box too, so once all three wait, (0, 2) is merged first.
    auto crossing =
        group_textboxes_exact_owned(lp, {hbox(0, 0, 1, 1, 0), hbox(0.9, -10, 1.6, 10, 1), hbox(1.5, 0, 2.5, 1, 2)});
    // Pair (0, 2) wastes 2.5 - 1 - 1 = 0.5, the other two 32 - 14 - 1 = 17 each, so distance puts
    // (0, 2) ahead again once the three of them wait.
    EXPECT_EQ(shape(crossing[0]), "[[0, 2], 1]");

    // A box that only touches the union does not defer the pair.
    auto touching =
        group_textboxes_exact_owned(lp, {hbox(0, 0, 1, 1, 0), hbox(1.5, 0, 2.5, 1, 1), hbox(1.2, 1, 1.3, 30, 2)});
    // The union of 0 and 1 ends at y = 1, exactly where the tall box starts. The overlap test is
    // strict, so a shared border does not count.
    EXPECT_EQ(shape(touching[0]), "[[0, 1], 2]");

    auto mixed = group_textboxes_exact_owned(lp, {hbox(0, 0, 1, 1, 0), vbox(2, 0, 3, 1, 1)});
    EXPECT_TRUE(mixed[0].vertical);
}

// The clusters (sorted box tags) of a hierarchy.
std::set<std::vector<int>> clusters_of(const LTTextGroup& root) {
    // Comparing sets of clusters ignores which child of a group comes first, but still exposes a
    // different merge: it leaves a cluster that the other set lacks.
    std::set<std::vector<int>> out;
    std::vector<std::pair<const LTTextGroup*, std::vector<int>*>> todo;
    // Post-order by repeated passes is simplest here: collect leaves under every group.
    std::vector<const LTTextGroup*> stack{&root};
    while (!stack.empty()) {
        const LTTextGroup* g = stack.back();
        stack.pop_back();
        std::vector<int> tags;
        // Boxes are collected afresh for every group, so the cost grows with the depth of the
        // tree. That is acceptable for the at most 70 boxes used here.
        for (const auto& b : g->collect_textboxes()) tags.push_back(box_index(b));
        std::sort(tags.begin(), tags.end());
        out.insert(tags);
        for (const auto& e : g->elements)
            if (!e.box()) stack.push_back(e.group());
    }
    return out;
}

// All-pairs reference: merge the live pair with the least wasted area whose union no other live
// element strictly overlaps; a pair refused once waits until no unrefused pair is left.
std::set<std::vector<int>> oracle(const std::vector<BBox4>& boxes) {
    // Merged elements stay in the list with live cleared. Positions therefore never shift, and the
    // index pairs kept in deferred remain valid.
    struct El {
        BBox4 b;
        std::vector<int> tags;
        bool live = true;
    };
    std::vector<El> els;
    for (size_t i = 0; i < boxes.size(); ++i) els.push_back({boxes[i], {int(i)}});
    // Pairs are stored with the smaller index first, as the loops produce them. A merged group
    // gets a new index, so its pairs start out unrefused.
    std::set<std::pair<size_t, size_t>> deferred;
    std::set<std::vector<int>> out;
    auto area = [](const BBox4& b) { return (b[2] - b[0]) * (b[3] - b[1]); };
    auto dist = [&](size_t i, size_t j) {
        const BBox4 u = bbox_union(els[i].b, els[j].b);
        return area(u) - area(els[i].b) - area(els[j].b);
    };
    size_t live = els.size();
    while (live > 1) {
        double best = INFINITY, best_def = INFINITY;
        std::pair<size_t, size_t> bp, bd;
        for (size_t i = 0; i < els.size(); ++i) {
            if (!els[i].live) continue;
            for (size_t j = i + 1; j < els.size(); ++j) {
                if (!els[j].live) continue;
                const double d = dist(i, j);
                if (deferred.count({i, j})) {
                    // The strict comparison keeps the first pair found on a tie, meaning the
                    // lowest i and then the lowest j. The same holds for unrefused pairs below.
                    if (d < best_def) best_def = d, bd = {i, j};
                } else if (d < best) {
                    best = d, bp = {i, j};
                }
            }
        }
        std::pair<size_t, size_t> pick;
        // A finite best means that an unrefused pair exists. If none is left, bd is merged without
        // the overlap test, which guarantees progress when every live pair is crossed.
        if (best < INFINITY) {
            const BBox4 u = bbox_union(els[bp.first].b, els[bp.second].b);
            bool between = false;
            for (size_t k = 0; k < els.size(); ++k) {
                if (!els[k].live || k == bp.first || k == bp.second) continue;
                const BBox4& b = els[k].b;
                if (b[0] < u[2] && b[2] > u[0] && b[1] < u[3] && b[3] > u[1]) between = true;
            }
            if (between) {
                // Nothing is merged in this pass, so live stays as it is. The loop still ends,
                // since each refusal removes one pair from the finite supply of fresh ones.
                deferred.insert(bp);
                continue;
            }
            pick = bp;
        } else {
            pick = bd;
        }
        // The group is built as a separate value before push_back, because growing the vector
        // would invalidate references into els.
        El g{bbox_union(els[pick.first].b, els[pick.second].b), els[pick.first].tags};
        g.tags.insert(g.tags.end(), els[pick.second].tags.begin(), els[pick.second].tags.end());
        std::sort(g.tags.begin(), g.tags.end());
        els[pick.first].live = els[pick.second].live = false;
        out.insert(g.tags);
        els.push_back(g);
        --live;
    }
    // With one box the loop above does not run, yet the grouping still returns a group around it,
    // so its cluster is added by hand.
    if (boxes.size() == 1) out.insert({0});
    return out;
}

TEST(LayoutGroup, MatchesAllPairsOracle) {
    std::mt19937_64 rng(12345);
    // The standard does not fix the exact output of this distribution, so boxes may differ between
    // libraries. The test allows for that, as the oracle works on the same boxes.
    std::uniform_real_distribution<double> pos(0, 600), size(2, 60);
    for (int round = 0; round < 150; ++round) {
        // Between 1 and 70 boxes: this covers the lone box, sets that fit in a single leaf of
        // eight, and trees with several levels.
        const size_t n = 1 + rng() % 70;
        std::vector<BBox4> boxes;
        std::vector<TextBoxType> tb;
        for (size_t i = 0; i < n; ++i) {
            const double x = pos(rng), y = pos(rng), w = size(rng), h = size(rng) / 3;
            boxes.push_back({x, y, x + w, y + h});
            tb.push_back(hbox(x, y, x + w, y + h, int32_t(i)));
        }
        auto groups = group_textboxes_exact_owned(LAParams{}, std::move(tb));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(clusters_of(groups[0]), oracle(boxes)) << "round " << round << " n " << n;
    }
}

TEST(LayoutGroup, DeepChainIsHandledWithoutRecursion) {
    // Boxes growing along a diagonal merge into a chain as deep as the number of boxes.
    std::vector<TextBoxType> tb;
    for (int i = 0; i < 600; ++i) tb.push_back(hbox(i, i, i + 1.0 + i * 0.001, i + 1.0, i));
    auto groups = group_textboxes_exact_owned(LAParams{}, std::move(tb));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].collect_textboxes().size(), 600u);
}

}  // namespace

TEST(LayoutGroup, BoundedGroupingHandsTheBoxesBackPastItsBound) {
    // Isolated boxes on a grid: their grouping needs many heap entries.
    std::vector<TextBoxType> boxes;
    for (int i = 0; i < 120; ++i) {
        const double x = (i % 12) * 40.0, y = (i / 12) * 40.0;
        // Tags start at 100 and so differ from positions; a grouping that renumbered the boxes
        // would be noticed. Mixing in vertical boxes does the same for the box kind.
        boxes.push_back(i % 7 == 3 ? vbox(x, y, x + 5, y + 10, 100 + i) : hbox(x, y, x + 5, y + 10, 100 + i));
    }
    const std::vector<TextBoxType> original = boxes;
    const auto exact = group_textboxes_exact_owned(LAParams{}, boxes);
    ASSERT_EQ(exact.size(), 1u);
    // Read directly after the exact run, before another grouping can change the statistics. The
    // sum is the exact number of heap entries, which makes the bound checks below sharp: needed
    // succeeds and needed - 1 fails.
    const size_t needed = last_grouping_stats().pairs_pushed + last_grouping_stats().frontiers_pushed;

    // Within the bound: the same groups, boxes keeping their own indices.
    std::vector<TextBoxType> in = original;
    auto grouped = group_textboxes_bounded(in, needed);
    ASSERT_TRUE(grouped);
    ASSERT_EQ(grouped->size(), 1u);
    EXPECT_EQ(shape((*grouped)[0]), shape(exact[0]));
    // On success the boxes have moved into the groups and the input is left empty; on failure the
    // caller gets them back.
    EXPECT_TRUE(in.empty());

    // One entry short: none, and the boxes come back as they went in.
    in = original;
    EXPECT_FALSE(group_textboxes_bounded(in, needed - 1));
    ASSERT_EQ(in.size(), original.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // index() is the alternative held by the variant, so this checks horizontal against
        // vertical, while box_index checks the tag.
        EXPECT_EQ(in[i].index(), original[i].index()) << i;
        EXPECT_EQ(box_index(in[i]), box_index(original[i])) << i;
        EXPECT_EQ(box_component(in[i]), box_component(original[i])) << i;
    }
    // Nothing to group stays nothing.
    std::vector<TextBoxType> none;
    // Even a bound of 0 is enough here. The result is present but empty, which keeps it distinct
    // from the missing result that reports an exceeded bound.
    auto empty = group_textboxes_bounded(none, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(LayoutGroup, SeededShapesStayTheSame) {
    // Seeded random boxes, overlapping and nested: the trees the grouping gave before merged
    // boxes left its overlap test and dead search entries were dropped, and the bounded form with
    // no bound gives the same.
    const char* const want[] = {
        "[[[[[[25, 14], [2, 8]], [16, 18]], [[[[[12, 22], 3], [17, 19]], [10, 13]], 29]], [[[23, 4], 15], 31]], "
        "[[[[[[[20, 5], 1], 28], 24], 30], [[21, 26], 0]], [[7, 27], [[9, 6], 11]]]]",
        "[[[[28, 10], [[22, 14], 9]], [32, 35]], [[[[[16, 8], 33], [[3, 24], 15]], [[[[[12, 19], 18], 26], 20], "
        "[[[[17, 34], 6], 31], 23]]], [[[[[2, 7], [0, 11]], [25, 4]], [[30, 21], [5, 29]]], [[1, 13], 27]]]]",
        "[[[[[[10, 18], 20], [[[15, 4], 16], 29]], [0, 22]], [[1, 5], 3]], [[[[[23, 25], 33], [[[[[26, 32], 17], "
        "31], 8], [13, 30]]], [[[12, 34], 19], 9]], [[[[[21, 14], [6, 11]], 27], [2, 24]], [7, 28]]]]",
    };
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        std::mt19937_64 rng(seed);
        std::vector<TextBoxType> boxes;
        // Gives 24 to 39 boxes, more than a single leaf holds.
        const int n = 24 + static_cast<int>(rng() % 16);
        for (int i = 0; i < n; ++i) {
            // Raw generator output with a modulo is the same on every standard library, which the
            // literal trees need. Separate declarators also fix the order of the draws; as
            // function arguments they could be evaluated in another order. Coordinates on a grid
            // of 4 favour equal distances, so tie-breaking is tested too.
            const double x = static_cast<double>(rng() % 30) * 4, y = static_cast<double>(rng() % 30) * 4;
            const double w = 1 + static_cast<double>(rng() % 30), h = 1 + static_cast<double>(rng() % 12);
            boxes.push_back(hbox(x, y, x + w, y + h, i));
        }
        const auto a = group_textboxes_exact_owned(LAParams{}, boxes);
        ASSERT_EQ(a.size(), 1u);
        // The printed form also fixes the order of children, which the cluster comparison against
        // the oracle leaves open.
        EXPECT_EQ(shape(a[0]), want[seed - 1]) << seed;
        std::vector<TextBoxType> in = boxes;
        const auto b = group_textboxes_bounded(in, SIZE_MAX);
        ASSERT_TRUE(b && b->size() == 1);
        EXPECT_EQ(shape((*b)[0]), want[seed - 1]) << seed;
    }
}
