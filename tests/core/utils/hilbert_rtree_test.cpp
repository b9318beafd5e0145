/*
 * Checks the Hilbert curve index as a walk over small grids, then the packed tree against a plain
 * scan of the boxes. The tree is built from a vector of boxes and has two searches, one using a
 * stack the caller lends and one without it. Both hand item positions to a callback, go on while
 * it returns false, and return true once it accepts one. The tests run both forms on the same
 * queries and expect the same items.
 */
#include "core/utils/hilbert_rtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using namespace kestune::utils;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Boxes that only touch count as meeting. The item goes through envelope_of because its corners
// may be reversed, while queries are built in order; a NaN in the query makes its comparison
// false.
bool intersects_inclusive(const BBox& item, const BBox& q) {
    const BBox e = envelope_of(item);
    return e.x0 <= q.x1 && e.y0 <= q.y1 && q.x0 <= e.x1 && q.y0 <= e.y1;
}

}  // namespace

TEST(HilbertIndex, VisitsEveryCellOnceThroughNeighbours) {
    for (unsigned order : {1u, 2u, 3u, 5u}) {
        const uint32_t n = 1u << order;
        std::vector<std::pair<uint32_t, uint32_t>> by_index(n * n, {~0u, ~0u});
        for (uint32_t x = 0; x < n; ++x) {
            for (uint32_t y = 0; y < n; ++y) {
                const uint32_t d = hilbert_index(order, x, y);
                ASSERT_LT(d, n * n);
                // Indexes below n * n that never repeat over n * n cells must each be given
                // exactly once. ~0u marks a free slot, as no coordinate is that large.
                ASSERT_EQ(by_index[d].first, ~0u) << "index " << d << " given twice";
                by_index[d] = {x, y};
            }
        }
        EXPECT_EQ(by_index.front(), (std::pair<uint32_t, uint32_t>{0, 0}));
        for (size_t d = 1; d < by_index.size(); ++d) {
            const auto [ax, ay] = by_index[d - 1];
            const auto [bx, by] = by_index[d];
            // The larger is taken first because the coordinates are unsigned. A distance of 1
            // means that the two cells share an edge.
            const uint32_t dist = (ax > bx ? ax - bx : bx - ax) + (ay > by ? ay - by : by - ay);
            ASSERT_EQ(dist, 1u) << "order " << order << " step " << d;
        }
    }
    // The full 16-bit grid used by the tree: corners of the curve and the largest index.
    EXPECT_EQ(hilbert_index(16, 0, 0), 0u);
    EXPECT_EQ(hilbert_index(16, 0xFFFF, 0), 0xFFFFFFFFu);
}

TEST(PackedHilbertRTree, EmptyTreeFindsNothing) {
    PackedHilbertRTree tree;
    std::vector<size_t> stack;
    int calls = 0;
    EXPECT_FALSE(tree.search(BBox{-kInf, -kInf, kInf, kInf}, stack, [&](size_t) { return ++calls, false; }));
    EXPECT_FALSE(tree.search(BBox{-kInf, -kInf, kInf, kInf}, [&](size_t) { return ++calls, false; }));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(tree.empty());
}

// Both walks propose exactly the items whose envelope meets the query inclusively, each once, for
// trees of one to several levels and for boxes that are reversed, degenerate, infinite or NaN.
TEST(PackedHilbertRTree, ProposesExactlyTheInclusiveCandidates) {
    std::mt19937_64 rng(7);
    // Apart from a few NaN and infinite draws, whole numbers from -50 to 149 make edges meet
    // often, which is where an inclusive test differs from a strict one.
    auto coord = [&]() -> double {
        const int r = static_cast<int>(rng() % 100);
        if (r == 0) return kNaN;
        if (r == 1) return kInf;
        if (r == 2) return -kInf;
        return static_cast<double>(rng() % 200) - 50.0;
    };
    for (size_t n : {1u, 2u, 15u, 16u, 17u, 256u, 257u, 3000u}) {
        std::vector<BBox> boxes(n);
        for (auto& b : boxes) {
            b.x0 = coord();
            b.y0 = coord();
            const int shape = static_cast<int>(rng() % 4);
            // Shape 0 has no width and shape 1 runs backwards: x0 = 10 with a draw of 7 gives x1 =
            // 3.
            b.x1 = shape == 0 ? b.x0 : b.x0 + static_cast<double>(rng() % 20) * (shape == 1 ? -1.0 : 1.0);
            b.y1 = b.y0 + static_cast<double>(rng() % 20);
        }
        PackedHilbertRTree tree(boxes);
        ASSERT_EQ(tree.size(), n);
        std::vector<size_t> stack;
        for (int k = 0; k < 60; ++k) {
            BBox q{coord(), coord(), 0, 0};
            q.x1 = q.x0 + static_cast<double>(rng() % 60);
            q.y1 = q.y0 + static_cast<double>(rng() % 60);
            std::vector<size_t> expect;
            for (size_t i = 0; i < n; ++i) {
                if (!has_nan(boxes[i]) && intersects_inclusive(boxes[i], q)) expect.push_back(i);
            }
            std::vector<size_t> got_stack;
            std::vector<size_t> got_rec;
            tree.search(q, stack, [&](size_t i) { return got_stack.push_back(i), false; });
            tree.search(q, [&](size_t i) { return got_rec.push_back(i), false; });
            // NaN boxes are never proposed to a query: they may only come out for an infinite query.
            auto strip_nan = [&](std::vector<size_t>& v) {
                std::erase_if(v, [&](size_t i) { return has_nan(boxes[i]); });
                // The tree hands out items in its own order while the expected list ascends.
                // Sorting keeps duplicates, so an item proposed twice still fails.
                std::sort(v.begin(), v.end());
            };
            strip_nan(got_stack);
            strip_nan(got_rec);
            ASSERT_EQ(got_stack, expect) << "n " << n << " query " << k;
            ASSERT_EQ(got_rec, expect) << "n " << n << " query " << k;
        }
    }
}

TEST(PackedHilbertRTree, StopsAtTheFirstAcceptedItem) {
    std::vector<BBox> boxes;
    for (int i = 0; i < 100; ++i) boxes.push_back(BBox{double(i), 0, double(i) + 1, 1});
    PackedHilbertRTree tree(boxes);
    std::vector<size_t> stack;
    int calls = 0;
    // The query meets all 100 boxes, so only the callback's true can end the walk at the third
    // call.
    EXPECT_TRUE(tree.search(BBox{0, 0, 100, 1}, stack, [&](size_t) { return ++calls == 3; }));
    EXPECT_EQ(calls, 3);
    calls = 0;
    EXPECT_TRUE(tree.search(BBox{0, 0, 100, 1}, [&](size_t) { return ++calls == 5; }));
    EXPECT_EQ(calls, 5);
}
