/*
 * Checks the geometric steps behind table detection, from clustering plain numbers to merging
 * whole edges. Clustering sorts values and chains neighbours within a tolerance; snapping uses it
 * to move nearby parallel edges to one position, and joining then closes small gaps along that
 * position. merge_edges runs both in this order, since edges can be joined only once they share a
 * position. Further tests cover the default settings, box keys, overlap, bounds of words and the
 * edge filter, with NaN, signed zeros and exact tolerances as recurring edge cases.
 */
#include "core/layout/table/cluster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/layout/table/objects.h"

using namespace kestune::layout::table;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A vertical edge has one x for both sides and zero width, so its length is the height; hedge is
// the mirror case.
EdgeObj vedge(double x, double top, double bottom) {
    return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, edge_type::kLine};
}
EdgeObj hedge(double y, double x0, double x1) {
    return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, edge_type::kLine};
}

std::vector<std::vector<double>> clusters_of(const std::vector<double>& values, double tol) {
    Clustering c;
    c.run(values, tol);
    std::vector<std::vector<double>> out;
    for (size_t k = 0; k < c.size(); ++k) {
        out.emplace_back();
        // A cluster holds positions in the input rather than values, so they are mapped back here
        // to compare with the expected numbers.
        for (uint32_t i : c.cluster(k)) out.back().push_back(values[i]);
    }
    return out;
}

TEST(TableSettings, Defaults) {
    const TableSettings t;
    EXPECT_EQ(t.probe_policy, TableProbePolicy::Auto);
    EXPECT_EQ(t.vertical_strategy, TableStrategy::Lines);
    EXPECT_EQ(t.horizontal_strategy, TableStrategy::Lines);
    EXPECT_TRUE(t.explicit_vertical_lines.empty());
    EXPECT_TRUE(t.explicit_horizontal_lines.empty());
    EXPECT_EQ(t.min_words_vertical, 3u);
    EXPECT_EQ(t.min_words_horizontal, 1u);
    EXPECT_EQ(t.edge_min_length_prefilter, 1.0);
    EXPECT_EQ(t.edge_min_length, 3.0);
    // Snap, join and intersection tolerances share one default on both axes.
    for (double v : {t.snap_x_tolerance, t.snap_y_tolerance, t.join_x_tolerance, t.join_y_tolerance,
                     t.intersection_x_tolerance, t.intersection_y_tolerance}) {
        EXPECT_EQ(v, 3.0);
    }
    const TextSettings& s = t.text_settings;
    EXPECT_EQ(s.x_tolerance, 3.0);
    EXPECT_EQ(s.y_tolerance, 3.0);
    EXPECT_FALSE(s.x_tolerance_ratio);
    EXPECT_FALSE(s.y_tolerance_ratio);
    EXPECT_TRUE(s.vertical_ttb && s.horizontal_ltr && s.expand_ligatures);
    EXPECT_FALSE(s.keep_blank_chars || s.use_text_flow || s.layout);
    EXPECT_EQ(s.line_dir, TextDir::Ttb);
    EXPECT_EQ(s.char_dir, TextDir::Ltr);
    EXPECT_FALSE(s.line_dir_rotated);
    EXPECT_FALSE(s.char_dir_rotated);
    EXPECT_TRUE(s.split_at_punctuation.empty());
}

TEST(TableObjects, BBoxKeyIsBitwise) {
    const BBox a{0.0, 1.0, 2.0, 3.0};
    const BBox b{-0.0, 1.0, 2.0, 3.0};
    EXPECT_EQ(a, b);  // IEEE equality
    // Keys compare bit patterns, so boxes that are equal as numbers can have different keys. Code
    // that looks boxes up by key must use the same sign of zero.
    EXPECT_NE(BBoxKey::of(a), BBoxKey::of(b));
    EXPECT_EQ(BBoxKey::of(a), BBoxKey::of(BBox{0.0, 1.0, 2.0, 3.0}));
    // Equal keys must hash alike, or a lookup in a hash table would miss an entry that is there.
    EXPECT_EQ(BBoxKeyHash{}(BBoxKey::of(a)), BBoxKeyHash{}(BBoxKey::of(BBox{0.0, 1.0, 2.0, 3.0})));
    EXPECT_EQ(BBox(1, 2, 4, 8).width(), 3.0);
    // Reversed sides are kept as given, so a width can be negative and callers cannot assume
    // otherwise.
    EXPECT_EQ(BBox(5, 2, 4, 8).width(), -1.0);  // never normalised
    EXPECT_EQ(text_dir_name(TextDir::Btt), "btt");
}

TEST(TableCluster, ClusterDict) {
    struct Case {
        const char* name;
        std::vector<double> values;
        double tol;
        std::vector<std::vector<double>> want;
    };
    // In the chain row the gaps are 1, 1.5 and 6.5. With a tolerance of 1.5 the first two are
    // accepted, as the limit is inclusive, and the last starts a new cluster. A NaN tolerance
    // accepts no gap, because comparing with NaN is false.
    const Case cases[] = {
        {"chain", {1, 2, 3.5, 10}, 1.5, {{1, 2, 3.5}, {10}}},
        {"inclusive", {0, 1}, 1.0, {{0, 1}}},
        {"compared with the previous value, not the first", {0, 1, 2, 3, 4}, 1.0, {{0, 1, 2, 3, 4}}},
        {"zero tolerance keeps duplicates together", {1.0, 1.0, 1.0000001}, 0.0, {{1.0, 1.0}, {1.0000001}}},
        {"input order inside a cluster", {10.5, 10, 10.4}, 3.0, {{10.5, 10, 10.4}}},
        {"ascending clusters", {20, 1, 21, 2}, 1.0, {{1, 2}, {20, 21}}},
        {"signed zeros are one value", {0.0, -0.0}, 0.0, {{0.0, -0.0}}},
        {"NaN after every number, all NaN one cluster", {kNaN, 1, kNaN, kInf}, 1.0, {{1}, {kInf}, {kNaN, kNaN}}},
        {"NaN tolerance splits every value", {1, 1.5}, kNaN, {{1}, {1.5}}},
        {"empty", {}, 1.0, {}},
    };
    for (const Case& c : cases) {
        const auto got = clusters_of(c.values, c.tol);
        // A fatal check is needed here, since the loops below index want by the sizes of got.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.want[i].size()) << c.name;
            for (size_t j = 0; j < got[i].size(); ++j) {
                const double g = got[i][j], w = c.want[i][j];
                // NaN is not equal to itself, so two NaNs have to be matched explicitly.
                EXPECT_TRUE(g == w || (std::isnan(g) && std::isnan(w))) << c.name << " " << i << "," << j;
            }
        }
    }
    const ClusterMap m = make_cluster_dict(std::vector<double>{1, 2, 3.5, 10}, 1.5);
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.find(3.5), 0u);
    EXPECT_EQ(m.find(10), 1u);
    // The lookup takes exact input values. 4 is within the tolerance of 3.5 but was not in the
    // input, so it has no cluster.
    EXPECT_FALSE(m.find(4));
    // Unlike box keys, the map treats both zeros as one value.
    EXPECT_EQ(make_cluster_dict(std::vector<double>{0.0}, 1.0).find(-0.0), 0u);
}

TEST(TableCluster, ClusterObjects) {
    const std::vector<EdgeObj> edges{vedge(10.5, 0, 1), vedge(30, 0, 1), vedge(10, 0, 1), vedge(10.4, 0, 1)};
    const auto clusters = cluster_objects<EdgeObj>(edges, [](const EdgeObj& e) { return e.x0; }, 3.0);
    ASSERT_EQ(clusters.size(), 2u);
    ASSERT_EQ(clusters[0].size(), 3u);
    // By value the order would be 10, 10.4, 10.5. Clusters are found in sorted order, but their
    // members are returned in input order.
    EXPECT_EQ(clusters[0][0].x0, 10.5);
    EXPECT_EQ(clusters[0][1].x0, 10);
    EXPECT_EQ(clusters[0][2].x0, 10.4);
    EXPECT_EQ(clusters[1][0].x0, 30);
}

TEST(TableCluster, Overlap) {
    struct Case {
        BBox a, b;
        bool overlap, strict;
    };
    // The plain overlap accepts a shared region with zero width or zero height, but not both, so a
    // shared side counts and a shared corner does not. The strict form needs both to be positive,
    // which also excludes the flat edge lying inside a box.
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, true, false},   // shared side
        {{0, 0, 10, 10}, {10, 10, 20, 20}, false, false}, // shared corner
        {{0, 0, 10, 10}, {5, 5, 20, 20}, true, true},
        {{0, 5, 10, 5}, {0, 0, 10, 10}, true, false},     // a zero-height edge inside
        {{0, 0, 10, 10}, {11, 0, 20, 10}, false, false},
        {{kNaN, 0, 10, 10}, {2, 0, 8, 10}, true, true},   // NaN gives way to the other box
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bbox_overlap(c.a, c.b).has_value(), c.overlap) << c.a.x0 << " " << c.b.x0;
        EXPECT_EQ(bbox_overlap_strict(c.a, c.b), c.strict);
    }
    EXPECT_EQ(*bbox_overlap({0, 0, 10, 10}, {5, 2, 20, 8}), (BBox{5, 2, 10, 8}));
    EXPECT_EQ(*bbox_overlap({0, 0, 10, 10}, {0, 0, kNaN, 10}), (BBox{0, 0, 10, 10}));
    const BBox none = bbox_from_chars({});
    // With no characters the minimum stays at infinity and the maximum at -infinity, so the result
    // is inverted and must not be taken for a real box.
    EXPECT_EQ(none.x0, kInf);
    EXPECT_EQ(none.x1, -kInf);
    const std::vector<WordObj> words{WordObj{"a", 5, 9, 1, 4}, WordObj{"b", kNaN, 12, 0, 3}};
    // The NaN x0 of the second word is skipped, leaving 5 from the first, while its other sides
    // still count: x1 is 12 and top is 0.
    EXPECT_EQ(bbox_from_words(words), (BBox{5, 0, 12, 4}));
}

TEST(TableCluster, Snap) {
    std::vector<EdgeObj> edges{vedge(10, 0, 50), vedge(11, 0, 50), vedge(12, 0, 50), hedge(5, 0, 10),
                               EdgeObj{0, 10, 0, 10, 10, 10, std::nullopt, edge_type::kCurveEdge}};
    // An unusual width on a vertical edge, set to show that snapping moves x0 and x1 but does not
    // recompute the width.
    edges[0].width = 0.25;
    auto snapped = snap_edges(edges, 3.0, 3.0);
    ASSERT_EQ(snapped.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        // Positions 10, 11 and 12 form one cluster with a tolerance of 3, and their mean is (10 +
        // 11 + 12) / 3 = 11.
        EXPECT_EQ(snapped[i].x0, 11.0);
        EXPECT_EQ(snapped[i].x1, 11.0);
    }
    EXPECT_EQ(snapped[0].width, 0.25);  // widths unchanged
    // Vertical edges come first in the result, then horizontal ones. The edge without orientation
    // is gone, which is why five edges give four.
    EXPECT_EQ(snapped[3].orientation, Orientation::Horizontal);
    // A tolerance of 0 moves nothing on that axis; edges without orientation still go.
    snapped = snap_edges(edges, 0.0, 3.0);
    ASSERT_EQ(snapped.size(), 4u);
    EXPECT_EQ(snapped[0].x0, 10.0);
    EXPECT_EQ(snapped[2].x0, 12.0);
    // Clusters come in ascending order, edges of a cluster in input order.
    snapped = snap_edges(std::vector<EdgeObj>{vedge(50, 0, 1), vedge(10, 0, 1), vedge(11, 0, 2)}, 3.0, 3.0);
    ASSERT_EQ(snapped.size(), 3u);
    // 10 and 11 snap to their mean 10.5 and precede 50, although 50 was first in the input. The
    // bottoms 1 and 2 show that the two keep their relative order.
    EXPECT_EQ(snapped[0].x0, 10.5);
    EXPECT_EQ(snapped[0].bottom, 1.0);
    EXPECT_EQ(snapped[1].bottom, 2.0);
    EXPECT_EQ(snapped[2].x0, 50.0);
}

TEST(TableCluster, Join) {
    struct Case {
        const char* name;
        std::vector<EdgeObj> edges;
        Orientation o;
        double tol;
        std::vector<std::pair<double, double>> want;  // (start, end) of each result edge
    };
    // The gap runs from the end of the last result edge to the start of the next one and may equal
    // the tolerance: 13 - 10 = 3 still joins. An edge ending earlier, such as 2 to 5 inside 0 to
    // 10, must not shorten the result. Three edges chain because the second gap is measured from
    // the already extended end, 20.
    const Case cases[] = {
        {"gap within tolerance", {hedge(0, 0, 10), hedge(0, 12, 20)}, Orientation::Horizontal, 3.0, {{0, 20}}},
        {"gap beyond tolerance", {hedge(0, 0, 10), hedge(0, 12, 20)}, Orientation::Horizontal, 1.0, {{0, 10}, {12, 20}}},
        {"gap equal to tolerance", {hedge(0, 0, 10), hedge(0, 13, 20)}, Orientation::Horizontal, 3.0, {{0, 20}}},
        {"absorbed inside", {hedge(0, 0, 10), hedge(0, 2, 5)}, Orientation::Horizontal, 3.0, {{0, 10}}},
        {"sorted by start first", {hedge(0, 12, 20), hedge(0, 0, 10)}, Orientation::Horizontal, 3.0, {{0, 20}}},
        {"extends the last edge", {hedge(0, 0, 10), hedge(0, 12, 20), hedge(0, 22, 30)}, Orientation::Horizontal, 3.0,
         {{0, 30}}},
        {"vertical", {vedge(5, 0, 10), vedge(5, 11, 30)}, Orientation::Vertical, 1.0, {{0, 30}}},
    };
    for (const Case& c : cases) {
        const auto got = join_edge_group(c.edges, c.o, c.tol);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            const bool h = c.o == Orientation::Horizontal;
            EXPECT_EQ(h ? got[i].x0 : got[i].top, c.want[i].first) << c.name;
            EXPECT_EQ(h ? got[i].x1 : got[i].bottom, c.want[i].second) << c.name;
            // The length has to follow the new ends, or later filtering by length would use the
            // old value.
            EXPECT_EQ(h ? got[i].width : got[i].height, c.want[i].second - c.want[i].first) << c.name;
        }
    }
    // The joined edge keeps the first edge's type.
    EdgeObj second = hedge(0, 12, 20);
    second.object_type = edge_type::kRectEdge;
    EXPECT_EQ(join_edge_group(std::vector<EdgeObj>{hedge(0, 0, 10), second}, Orientation::Horizontal, 3)[0].object_type,
              edge_type::kLine);
}

TEST(TableCluster, Merge) {
    // Join tolerances cross: join_x joins horizontal edges, join_y vertical ones.
    const std::vector<EdgeObj> edges{vedge(5, 0, 10), vedge(5, 12, 20), hedge(40, 0, 10), hedge(40, 12, 20),
                                     vedge(1, 0, 3), hedge(30, 0, 3),
                                     EdgeObj{0, 1, 0, 1, 1, 1, std::nullopt, edge_type::kCurveEdge}};
    // The four tolerances are snap x, snap y, join x and join y. Both pairs have a gap of 12 - 10
    // = 2, so 3.0 joins one direction and 0.5 leaves the other split; the second call swaps the
    // two.
    auto merged = merge_edges(edges, 0.0, 0.0, 3.0, 0.5);
    // Horizontal first by top, then vertical by x0; the orientation-less edge is dropped.
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[0].top, 30.0);
    EXPECT_EQ(merged[1].top, 40.0);
    EXPECT_EQ(merged[1].x1, 20.0);  // joined
    EXPECT_EQ(merged[2].x0, 1.0);
    EXPECT_EQ(merged[3].x0, 5.0);
    EXPECT_EQ(merged[3].bottom, 10.0);  // not joined with 0.5
    // The unjoined second part of the edge at x = 5 follows the part that starts at 0.
    EXPECT_EQ(merged[4].top, 12.0);
    merged = merge_edges(edges, 0.0, 0.0, 0.5, 3.0);
    ASSERT_EQ(merged.size(), 5u);
    EXPECT_EQ(merged[1].x1, 10.0);
    EXPECT_EQ(merged[4].x0, 5.0);
    EXPECT_EQ(merged[4].bottom, 20.0);
    // Snapping first: vertical edges at 5 and 6 become one position, then join.
    merged = merge_edges(std::vector<EdgeObj>{vedge(5, 0, 10), vedge(6, 10, 20)}, 3.0, 3.0, 3.0, 3.0);
    ASSERT_EQ(merged.size(), 1u);
    // The mean of 5 and 6 is 5.5. At that shared position 0 to 10 and 10 to 20 touch with no gap
    // and become one edge of height 20.
    EXPECT_EQ(merged[0].x0, 5.5);
    EXPECT_EQ(merged[0].height, 20.0);
}

TEST(TableCluster, Filter) {
    // Without an orientation the edge can pass only when no orientation is asked for.
    const EdgeObj slanted{0, 5, 0, 5, 5, 5, std::nullopt, edge_type::kCurveEdge};
    EdgeObj rect = hedge(0, 0, 2);
    rect.object_type = edge_type::kRectEdge;
    const std::vector<EdgeObj> edges{vedge(0, 0, 2), hedge(0, 0, 2), slanted, rect, vedge(0, 0, kNaN)};
    EXPECT_EQ(filter_edges(edges, std::nullopt, Orientation::Vertical, 0.0).size(), 1u);  // NaN length never passes
    // An absent type or orientation matches everything, and a length equal to the minimum passes.
    // Three edges of length 2 and the slanted one make four; the NaN edge fails here too.
    EXPECT_EQ(filter_edges(edges, std::nullopt, std::nullopt, 2.0).size(), 4u);
    EXPECT_EQ(filter_edges(edges, std::nullopt, std::nullopt, 3.0).size(), 1u);  // the slanted one by its width
    EXPECT_EQ(filter_edges(edges, edge_type::kRectEdge, std::nullopt, 0.0).size(), 1u);
    // The rectangle edge is also horizontal and 2 long, so the type check alone keeps it out and
    // one edge remains.
    EXPECT_EQ(filter_edges(edges, edge_type::kLine, Orientation::Horizontal, 2.0).size(), 1u);
    EXPECT_EQ(filter_edges(edges, edge_type::kLine, Orientation::Horizontal, 2.5).size(), 0u);
}

}  // namespace
