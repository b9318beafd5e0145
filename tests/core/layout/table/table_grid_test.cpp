// Intersections, cells, tables and table rows built from edge lists made in code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/layout/table/cells.h"
#include "core/layout/table/intersections.h"
#include "support/timing.h"

using namespace kestune::layout::table;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

EdgeObj vedge(double x, double top, double bottom) {
    return EdgeObj{x, x, top, bottom, 0.0, bottom - top, Orientation::Vertical, edge_type::kLine};
}
EdgeObj hedge(double y, double x0, double x1) {
    return EdgeObj{x0, x1, y, y, x1 - x0, 0.0, Orientation::Horizontal, edge_type::kLine};
}

// Full lines across the box at the given positions.
std::vector<EdgeObj> grid(const std::vector<double>& xs, const std::vector<double>& ys) {
    std::vector<EdgeObj> e;
    for (double x : xs) e.push_back(vedge(x, ys.front(), ys.back()));
    for (double y : ys) e.push_back(hedge(y, xs.front(), xs.back()));
    return e;
}

std::vector<Table> tables_of(const std::vector<EdgeObj>& edges, double tol = 3.0) {
    const IntersectionResult r = edges_to_intersections(edges, tol, tol);
    return cells_to_tables(intersections_to_cells(r.store, r.points));
}

size_t pair_count(const std::vector<EdgeObj>& edges, double xt, double yt) {
    return edges_to_intersections(edges, xt, yt).points.v.size();
}

TEST(TableIntersections, MeetingRule) {
    struct Case {
        const char* name;
        std::vector<EdgeObj> edges;
        double xt, yt;
        size_t pairs;
    };
    const Case cases[] = {
        {"no vertical edges", {hedge(10, 0, 100)}, 3, 3, 0},
        {"no horizontal edges", {vedge(10, 0, 100)}, 3, 3, 0},
        {"edge without orientation ignored",
         {vedge(10, 0, 100), EdgeObj{0, 100, 50, 50, 100, 0, std::nullopt, edge_type::kCurveEdge}}, 3, 3, 0},
        {"top within y tolerance", {vedge(50, 13, 40), hedge(10, 0, 100)}, 3, 3, 1},
        {"top beyond y tolerance", {vedge(50, 13, 40), hedge(9.5, 0, 100)}, 3, 3, 0},
        {"bottom within y tolerance", {vedge(50, 20, 40), hedge(43, 0, 100)}, 3, 3, 1},
        {"x within tolerance", {vedge(100, 0, 40), hedge(20, 50, 97)}, 3, 3, 1},
        {"x beyond tolerance", {vedge(100, 0, 40), hedge(20, 50, 96.9)}, 3, 3, 0},
        {"x tolerance 0 inclusive ends", {vedge(50, 0, 40), vedge(100, 0, 40), hedge(20, 50, 100)}, 0, 0, 2},
        {"x tolerance 0 excludes outside", {vedge(100.5, 0, 40), hedge(20, 50, 100)}, 0, 0, 0},
        {"crossing anywhere along both", {vedge(50, 0, 100), hedge(30, 0, 100)}, 3, 3, 1},
        {"infinite vertical x0 empties the map", {vedge(kInf, 0, 100), vedge(50, 0, 100), hedge(30, 0, 100)}, 3, 3, 0},
        {"NaN x0 alone", {vedge(kNaN, 0, 100), hedge(30, 0, 100)}, 3, 3, 0},
        {"NaN x0 meets nothing, others do", {vedge(kNaN, 0, 100), vedge(50, 0, 100), hedge(30, 0, 100)}, 3, 3, 1},
        {"infinite x tolerance", {vedge(50, 0, 100), hedge(30, 0, 100)}, kInf, 3, 0},
        {"NaN x tolerance", {vedge(50, 0, 100), hedge(30, 0, 100)}, kNaN, 3, 0},
        {"NaN y tolerance", {vedge(50, 0, 100), hedge(30, 0, 100)}, 3, kNaN, 0},
        {"NaN horizontal top", {vedge(50, 0, 100), hedge(kNaN, 0, 100)}, 3, 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(pair_count(c.edges, c.xt, c.yt), c.pairs) << c.name;
}

TEST(TableIntersections, PointsAndStore) {
    // Two vertical edges with equal x0 through one horizontal edge: one point, two pairs.
    const std::vector<EdgeObj> edges{hedge(30, 0, 200), vedge(100, 0, 50), vedge(100, 20, 80), vedge(10, 0, 50)};
    const IntersectionResult r = edges_to_intersections(edges, 3, 3);
    ASSERT_EQ(r.store.v.size(), 3u);
    EXPECT_EQ(r.store.v[0].x0, 10.0);  // sorted by x0, then top
    EXPECT_EQ(r.store.v[1].top, 0.0);
    EXPECT_EQ(r.store.v[2].top, 20.0);
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points.points[1].x, 100.0);
    EXPECT_EQ(r.points.points[1].y, 30.0);
    const auto v = r.points.v_of(1);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 2u);
    EXPECT_EQ(r.points.find(100, 30), 1u);
    EXPECT_FALSE(r.points.find(100, 31));
    // The point takes the vertical edge's x even where it lies outside the horizontal edge.
    const IntersectionResult t = edges_to_intersections(std::vector<EdgeObj>{vedge(102, 0, 50), hedge(30, 0, 100)}, 3, 3);
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_EQ(t.points.points[0].x, 102.0);
    // Signed zeros are one point.
    const IntersectionResult z =
        edges_to_intersections(std::vector<EdgeObj>{vedge(0.0, 0, 50), vedge(-0.0, 10, 50), hedge(30, -10, 100)}, 3, 3);
    EXPECT_EQ(z.points.size(), 1u);
    EXPECT_EQ(z.points.v.size(), 2u);
}

TEST(TableIntersections, BucketCountIsCapped) {
    // A tiny tolerance over a huge span would ask for about 1e15 buckets.
    const std::vector<EdgeObj> v{vedge(0, 0, 10), vedge(1e9, 0, 10)};
    const auto p = bucket_params_for_edges(v, 1e-6);
    ASSERT_TRUE(p);
    EXPECT_LE(p->bucket_count, 5u);
    EXPECT_EQ(bucket_index(kNaN, *p), 0u);
    EXPECT_EQ(bucket_index(2e9, *p), p->bucket_count - 1);
    EXPECT_EQ(pair_count({vedge(0, 0, 10), vedge(1e9, 0, 10), hedge(5, -1, 1e9)}, 1e-6, 1e-6), 2u);
    EXPECT_FALSE(bucket_params_for_edges(std::vector<EdgeObj>{}, 3));
    EXPECT_FALSE(bucket_params_for_edges(std::vector<EdgeObj>{vedge(0, 0, 1)}, kInf));
    const auto z = bucket_params_for_edges(std::vector<EdgeObj>{vedge(0, 0, 1), vedge(100, 0, 1)}, 0);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->bucket_width, 50.0);  // span / count
    const auto [a, b] = bucket_range(90, 10, *z);
    EXPECT_LE(a, b);
}

TEST(TableIntersections, CrossingBound) {
    // 1024 rules across 2048 cross exactly kMaxTableCrossings times: every pair is found. One short
    // rule more, crossing one of them, is past the bound: the search stops and gives no points.
    std::vector<double> xs, ys;
    for (int i = 0; i < 2048; ++i) {
        if (i < 1024) xs.push_back(i * 4.0);
        ys.push_back(i * 4.0);
    }
    static_assert(1024 * 2048 == kMaxTableCrossings);
    std::vector<EdgeObj> edges = grid(xs, ys);
    const IntersectionResult at = edges_to_intersections(edges, 1, 1);
    EXPECT_FALSE(at.points.over_limit);
    EXPECT_EQ(at.points.v.size(), kMaxTableCrossings);
    EXPECT_EQ(at.points.size(), kMaxTableCrossings);
    edges.push_back(hedge(2, -1, 1));
    const IntersectionResult past = edges_to_intersections(edges, 1, 1);
    EXPECT_TRUE(past.points.over_limit);
    EXPECT_EQ(past.points.size(), 0u);
    // 1500 x 1500 lines ask for 2.25 million: stopped as well, and a smaller bound stops sooner.
    xs.assign(ys.begin(), ys.begin() + 1500);
    EXPECT_TRUE(edges_to_intersections(grid(xs, xs), 1, 1).points.over_limit);
    EXPECT_FALSE(edges_to_intersections(grid({0, 10}, {0, 10}), 1, 1, 4).points.over_limit);
    EXPECT_TRUE(edges_to_intersections(grid({0, 10, 20}, {0, 10}), 1, 1, 5).points.over_limit);
}

TEST(TableCells, Grids) {
    // 3 x 3 lines: four cells in the order top-left, bottom-left, top-right, bottom-right.
    const IntersectionResult r = edges_to_intersections(grid({0, 50, 100}, {0, 20, 40}), 3, 3);
    const auto cells = intersections_to_cells(r.store, r.points);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], (BBox{0, 0, 50, 20}));
    EXPECT_EQ(cells[1], (BBox{0, 20, 50, 40}));
    EXPECT_EQ(cells[2], (BBox{50, 0, 100, 20}));
    EXPECT_EQ(cells[3], (BBox{50, 20, 100, 40}));
    const auto tables = cells_to_tables(cells);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].cells.size(), 4u);
    EXPECT_EQ(tables[0].bbox(), (BBox{0, 0, 100, 40}));

    struct Case {
        const char* name;
        std::vector<EdgeObj> edges;
        size_t tables;
        std::vector<size_t> cells;  // per table
    };
    auto merged = grid({0, 50, 100}, {0, 40});
    merged.push_back(hedge(20, 0, 50));  // inner horizontal line on the left half only
    auto two_apart = grid({0, 50, 100}, {0, 20});
    for (const auto& e : grid({200, 250, 300}, {100, 120})) two_apart.push_back(e);
    auto corner = grid({0, 50, 100}, {0, 20});
    for (const auto& e : grid({100, 150, 200}, {20, 40})) corner.push_back(e);
    auto doubled = grid({0, 50, 100}, {0, 20, 40});
    for (const auto& e : grid({0, 50, 100}, {0, 20, 40})) doubled.push_back(e);
    const Case cases[] = {
        {"no edges", {}, 0, {}},
        {"a single rectangle makes one cell and no table", grid({0, 100}, {0, 40}), 0, {}},
        {"merged cell", merged, 1, {3}},
        {"grids touching at a corner", corner, 1, {4}},
        {"grids apart", two_apart, 2, {2, 2}},
        {"identical edges count once", doubled, 1, {4}},
    };
    for (const Case& c : cases) {
        const auto t = tables_of(c.edges);
        ASSERT_EQ(t.size(), c.tables) << c.name;
        for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].cells.size(), c.cells[i]) << c.name;
    }
    // The merged cell spans both rows on the right.
    const auto m = tables_of(merged);
    EXPECT_EQ(m[0].cells.back(), (BBox{50, 0, 100, 40}));
}

TEST(TableCells, TableOrder) {
    // Top-left cells with the same top: the one at x0 20 comes before the one at 50.
    std::vector<BBox> cells{{50, 0, 60, 10}, {60, 0, 70, 10}, {20, 0, 30, 10}, {30, 0, 40, 10}, {0, 100, 5, 105},
                            {5, 100, 9, 105}};
    const auto groups = cells_to_tables_graph(cells);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0][0].x0, 20.0);
    EXPECT_EQ(groups[1][0].x0, 50.0);
    EXPECT_EQ(groups[2][0].top, 100.0);
    // Cells touching along part of a side without a shared corner are separate (and alone).
    EXPECT_TRUE(cells_to_tables_graph({{0, 0, 10, 10}, {10, 2, 20, 8}}).empty());
    // Breadth-first order from the first cell.
    const auto bfs = cells_to_tables_graph({{0, 0, 10, 10}, {20, 0, 30, 10}, {10, 0, 20, 10}});
    ASSERT_EQ(bfs.size(), 1u);
    EXPECT_EQ(bfs[0][1].x0, 10.0);
    EXPECT_EQ(bfs[0][2].x0, 20.0);
    const Table empty;
    EXPECT_EQ(empty.bbox().x0, kInf);
    EXPECT_EQ(empty.bbox().x1, -kInf);
    EXPECT_TRUE(empty.rows().empty());
}

TEST(TableCells, SearchBound) {
    // One long vertical and one long horizontal edge through (0, 0), with n short edges crossing
    // each of them once: the corner (0, 0) sees n points below and n to the right but no corner
    // opposite any pair, n * n candidates in all.
    const int n = 3000;
    std::vector<EdgeObj> e{vedge(0, -1, n + 1.0), hedge(0, -1, n + 1.0)};
    for (int k = 1; k <= n; ++k) {
        e.push_back(vedge(k, -0.5, 0.5));
        e.push_back(hedge(k, -0.5, 0.5));
    }
    const double t0 = kestune::testing::thread_cpu_seconds();
    const IntersectionResult r = edges_to_intersections(e, 0.1, 0.1);
    bool truncated = false;
    const auto cells = intersections_to_cells(r.store, r.points, &truncated);
    const double secs = kestune::testing::thread_cpu_seconds() - t0;
    EXPECT_TRUE(cells.empty());
    EXPECT_TRUE(truncated);
    EXPECT_LT(secs, 10.0);
}

TEST(TableRows, Layout) {
    // The merged grid: the right column is one tall cell.
    auto merged = grid({0, 50, 100}, {0, 40});
    merged.push_back(hedge(20, 0, 50));
    const auto t = tables_of(merged);
    ASSERT_EQ(t.size(), 1u);
    const auto rows = t[0].rows();
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].cells.size(), 2u);
    EXPECT_TRUE(rows[0].cells[0] && rows[0].cells[1]);
    EXPECT_TRUE(rows[1].cells[0]);
    EXPECT_FALSE(rows[1].cells[1]);
    // Tops 100 and 100.0000001 are two rows; tops differing by less than 2^-52 one row.
    Table close{{{0, 100, 10, 110}, {10, 100.0000001, 20, 110}}};
    EXPECT_EQ(close.rows().size(), 2u);
    Table same{{{0, 1.0, 10, 2}, {10, 1.0 + 1e-16, 20, 2}}};
    ASSERT_EQ(same.rows().size(), 1u);
    EXPECT_EQ(same.rows()[0].cells.size(), 2u);
    // A spanning cell sits in its own column only.
    Table span{{{0, 0, 20, 10}, {0, 10, 10, 20}, {10, 10, 20, 20}}};
    const auto sr = span.rows();
    ASSERT_EQ(sr.size(), 2u);
    EXPECT_TRUE(sr[0].cells[0]);
    EXPECT_FALSE(sr[0].cells[1]);
    EXPECT_TRUE(sr[1].cells[1]);
}

}  // namespace
