/*
 * Exercises a container that gives items ids in order of arrival and finds those whose boxes
 * strictly overlap a query box. A first batch given to a fresh plane goes into a static tree and
 * whatever comes later into a dynamic one; the tests load the same items by different routes and
 * expect the same hits. Removal marks an item dead but keeps its id taken, so ids stay valid as
 * indices. Hand-written cases fix the edge rules, and a seeded random run compares the plane with
 * a plain scan over a mirror of its contents.
 */
#include "core/utils/plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kestune::utils;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The index is part of an item's equality, so tests that remove by value give their items distinct
// indices, while tests that look only at ids can leave it at 0.
PlaneElem elem(double x0, double y0, double x1, double y1, size_t idx = 0) {
    return PlaneElem{BBox{x0, y0, x1, y1}, idx};
}

// Keeps the order of the hits, so comparing the result also checks that they came sorted by id.
std::vector<size_t> ids_of(const std::vector<Plane<PlaneElem>::Hit>& hits) {
    std::vector<size_t> ids;
    for (const auto& h : hits) ids.push_back(h.first);
    return ids;
}

// How the items reach the plane: one static batch, one by one into the dynamic tree, or a batch
// after a first item (so the batch is dynamic too).
enum class Load { StaticBatch, DynamicAdds, DynamicBatch };

// The bounds passed here do not limit what can be found: cases with infinite or negative
// coordinates go through this loader too and still expect their hits.
Plane<PlaneElem> load(const std::vector<PlaneElem>& items, Load how) {
    Plane<PlaneElem> plane(BBox{0, 0, 100, 100}, 50);
    switch (how) {
        case Load::StaticBatch: plane.extend(items); break;
        case Load::DynamicAdds:
            for (const auto& it : items) plane.add(it);
            break;
        case Load::DynamicBatch:
            // Takes id 0 and makes the plane no longer fresh, which sends the following batch to
            // the dynamic tree.
            plane.add(elem(kNaN, kNaN, kNaN, kNaN, 999));  // a placeholder that never hits
            plane.extend(items);
            break;
    }
    return plane;
}

// Ids of `items` as loaded, given where the loading placed the first of them.
std::vector<size_t> shifted(std::vector<size_t> ids, Load how) {
    // The placeholder holds id 0, so an expected {0, 2} becomes {1, 3}; the other two ways of
    // loading start at 0 and need no shift.
    if (how == Load::DynamicBatch) {
        for (auto& id : ids) ++id;
    }
    return ids;
}

// Shows what the plane asks of an item type: four corner accessors and the ability to be moved.
// The unique_ptr removes the copy constructor, so a plane that copied such items would not
// compile.
struct Item {
    // A move-only item with its own box accessors.
    std::unique_ptr<std::string> name;
    double a, b, c, d;
    double x0() const { return a; }
    double y0() const { return b; }
    double x1() const { return c; }
    double y1() const { return d; }
};

}  // namespace

TEST(BBoxOf, ReadsTheItemBoxAndItsSize) {
    const PlaneElem e = elem(1, 2, 4, 8, 3);
    // The sizes below are plain differences of the corners: 4 - 1 = 3 and 8 - 2 = 6.
    EXPECT_EQ(bbox_of(e), (BBox{1, 2, 4, 8}));
    EXPECT_EQ(width_of(e), 3.0);
    EXPECT_EQ(height_of(e), 6.0);
    EXPECT_EQ(width_of(elem(4, 0, 1, 0)), -3.0);  // reversed boxes are not normalised
}

TEST(StrictlyOverlaps, NaNAnywhereNeverOverlaps) {
    const BBox unit{0, 0, 1, 1};
    EXPECT_TRUE(strictly_overlaps(unit, unit));
    // Each round spoils one corner of the unit box. The other box is infinite on all sides and
    // would overlap any ordinary box, so a false answer can only come from the NaN; both argument
    // orders are tried because the comparison must fail from either side.
    for (int k = 0; k < 4; ++k) {
        BBox b = unit;
        (k == 0 ? b.x0 : k == 1 ? b.y0 : k == 2 ? b.x1 : b.y1) = kNaN;
        EXPECT_FALSE(strictly_overlaps(b, BBox{-kInf, -kInf, kInf, kInf})) << k;
        EXPECT_FALSE(strictly_overlaps(BBox{-kInf, -kInf, kInf, kInf}, b)) << k;
    }
}

TEST(Plane, EmptyPlaneFindsNothing) {
    Plane<PlaneElem> plane(BBox{0, 0, 0, 0}, 0);
    EXPECT_TRUE(plane.find(BBox{-kInf, -kInf, kInf, kInf}).empty());
    EXPECT_TRUE(plane.find_with_indices(BBox{0, 0, 1, 1}).empty());
    int calls = 0;
    // The predicate would accept anything, so a false result together with a zero count shows that
    // it was not consulted at all.
    EXPECT_FALSE(plane.any_with_indices(BBox{-kInf, -kInf, kInf, kInf}, [&](size_t, const PlaneElem&) {
        ++calls;
        return true;
    }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(plane.size(), 0u);
    EXPECT_FALSE(plane.has_static_tree());
    EXPECT_EQ(plane.begin(), plane.end());
}

// Strict overlap on the stored corners, the same in the static and the dynamic tree.
TEST(Plane, StrictOverlapOnStoredCorners) {
    struct Case {
        const char* what;
        std::vector<PlaneElem> items;
        BBox query;
        std::vector<size_t> expect;
    };
    // Every expectation follows from item.x0 < query.x1 and item.x1 > query.x0, and the same in y,
    // on the corners exactly as stored. A zero-width query at x = 5 thus hits the box 0..10 (0 <
    // 5, 10 > 5) but not the box 5..8 (5 < 5 fails). A reversed item 10..0 passes against -1..11
    // (10 < 11, 0 > -1) and fails against 2..8 (10 < 8 is false). NaN makes each comparison it
    // takes part in false.
    const std::vector<Case> cases = {
        {"edge contact is no hit", {elem(0, 0, 10, 10), elem(10, 0, 20, 10)}, {10, 0, 20, 10}, {1}},
        {"edge contact below and above is no hit", {elem(0, -10, 10, 0), elem(0, 10, 10, 20), elem(0, 9, 10, 20)}, {0, 0, 10, 10}, {2}},
        {"corner contact is no hit", {elem(0, 0, 10, 10)}, {10, 10, 20, 20}, {}},
        {"zero-width query inside a box", {elem(0, 0, 10, 10), elem(5, 0, 8, 10)}, {5, 0, 5, 10}, {0}},
        {"zero-width item inside the query", {elem(5, 0, 5, 10)}, {0, 0, 10, 10}, {0}},
        {"zero-width item on the query edge", {elem(0, 0, 0, 10)}, {0, 0, 10, 10}, {}},
        {"reversed item inside a covering query", {elem(10, 0, 0, 10)}, {-1, -1, 11, 11}, {0}},
        {"reversed item against a smaller query", {elem(10, 0, 0, 10)}, {2, 2, 8, 8}, {}},
        {"reversed query inside a covering item", {elem(0, 0, 10, 10)}, {8, 2, 2, 8}, {0}},
        {"reversed query against a smaller item", {elem(4, 4, 6, 6)}, {8, 2, 2, 8}, {}},
        {"NaN item never hits", {elem(kNaN, 0, 10, 10), elem(0, 0, 10, kNaN), elem(1, 1, 2, 2)}, {0, 0, 10, 10}, {2}},
        {"NaN query finds nothing", {elem(0, 0, 10, 10)}, {kNaN, 0, 10, 10}, {}},
        {"infinite boxes", {elem(-kInf, -kInf, kInf, kInf), elem(-kInf, 0, -1e308, 1)}, {0, 0, 1, 1}, {0}},
        {"infinite query", {elem(-5, -5, 5, 5), elem(kNaN, 0, 0, 0)}, {-kInf, -kInf, kInf, kInf}, {0}},
        {"hits come in id order", {elem(5, 5, 6, 6), elem(0, 0, 1, 1), elem(2, 2, 3, 3)}, {0, 0, 9, 9}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        // All three ways of loading must give the same hits, so that callers need not care which
        // tree holds an item.
        for (Load how : {Load::StaticBatch, Load::DynamicAdds, Load::DynamicBatch}) {
            SCOPED_TRACE(std::string(c.what) + " / load " + std::to_string(static_cast<int>(how)));
            auto plane = load(c.items, how);
            const auto expect = shifted(c.expect, how);
            EXPECT_EQ(ids_of(plane.find_with_indices(c.query)), expect);
            const auto found = plane.find(c.query);
            ASSERT_EQ(found.size(), expect.size());
            // find returns pointers to the items stored in the plane, in id order, not to copies.
            for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], &plane.item(expect[i]));
            std::vector<size_t> tried;
            // Answering false each time keeps the search going, so the list collects every
            // candidate offered.
            EXPECT_FALSE(plane.any_with_indices(c.query, [&](size_t id, const PlaneElem& e) {
                EXPECT_EQ(&e, &plane.item(id));
                tried.push_back(id);
                return false;
            }));
            // Unlike find, any_with_indices promises no id order within a tree, so the ids are
            // sorted before the comparison. A candidate offered twice would still show up as a
            // duplicate.
            std::sort(tried.begin(), tried.end());
            EXPECT_EQ(tried, expect);
            EXPECT_EQ(plane.any_with_indices(c.query, [](size_t, const PlaneElem&) { return true; }), !expect.empty());
        }
    }
}

TEST(Plane, FirstBatchIsStaticLaterItemsAreDynamic) {
    Plane<PlaneElem> plane;
    plane.extend(std::vector<PlaneElem>{});
    EXPECT_FALSE(plane.has_static_tree());  // an empty batch leaves the plane fresh
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 1, 1, 0), elem(1, 0, 2, 1, 1), elem(2, 0, 3, 1, 2)});
    EXPECT_TRUE(plane.has_static_tree());
    EXPECT_EQ(plane.static_count(), 3u);
    // Once the static tree exists it is not extended: the single item and the second batch both go
    // to the dynamic tree, and the static count stays at 3.
    plane.add(elem(0, 0, 3, 1, 3));
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 3, 1, 4)});
    EXPECT_EQ(plane.static_count(), 3u);
    EXPECT_EQ(plane.size(), 5u);
    EXPECT_EQ(ids_of(plane.find_with_indices(BBox{0, 0, 3, 1})), (std::vector<size_t>{0, 1, 2, 3, 4}));

    // Static items are tried before dynamic ones, and the search ends at the first true answer.
    std::vector<size_t> tried;
    // The predicate turns false for the static ids 0 to 2 and true for the dynamic ids 3 and 4, so
    // exactly four calls are expected: three refusals and one acceptance.
    EXPECT_TRUE(plane.any_with_indices(BBox{0, 0, 3, 1}, [&](size_t id, const PlaneElem&) {
        tried.push_back(id);
        return id >= 3;
    }));
    ASSERT_EQ(tried.size(), 4u);
    std::vector<size_t> first_three(tried.begin(), tried.begin() + 3);
    std::sort(first_three.begin(), first_three.end());
    EXPECT_EQ(first_three, (std::vector<size_t>{0, 1, 2}));
    // Either dynamic item may be offered first, so only the tree it comes from is checked.
    EXPECT_GE(tried[3], 3u);
}

TEST(Plane, FirstItemAddedMakesLaterBatchesDynamic) {
    Plane<PlaneElem> plane;
    // A single add is enough to use up the fresh state, and with it the chance of a static tree
    // for this plane.
    plane.add(elem(0, 0, 1, 1));
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 1, 1), elem(0, 0, 1, 1)});
    EXPECT_FALSE(plane.has_static_tree());
    EXPECT_EQ(plane.static_count(), 0u);
    EXPECT_EQ(ids_of(plane.find_with_indices(BBox{0, 0, 1, 1})), (std::vector<size_t>{0, 1, 2}));
}

TEST(Plane, RemovalMarksItemsDead) {
    Plane<PlaneElem> plane;
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 10, 10, 0), elem(0, 0, 10, 10, 1)});
    plane.add(elem(0, 0, 10, 10, 2));
    const BBox all{0, 0, 10, 10};

    // Removal by value compares box and index; the item with index 1 has the same box and must
    // stay alive.
    EXPECT_TRUE(plane.remove(elem(0, 0, 10, 10, 0)));  // static item
    EXPECT_EQ(plane.alive_count(), 2u);
    EXPECT_FALSE(plane.remove(elem(0, 0, 10, 10, 0)));
    EXPECT_EQ(ids_of(plane.find_with_indices(all)), (std::vector<size_t>{1, 2}));

    EXPECT_TRUE(plane.remove_by_id(2));  // dynamic item
    EXPECT_EQ(ids_of(plane.find_with_indices(all)), (std::vector<size_t>{1}));

    // Dead and unknown ids are no-ops: nothing changes and the count does not drop.
    for (size_t id : {size_t{0}, size_t{2}, size_t{3}, std::numeric_limits<size_t>::max()}) {
        EXPECT_FALSE(plane.remove_by_id(id)) << id;
    }
    EXPECT_EQ(plane.alive_count(), 1u);
    EXPECT_FALSE(plane.remove(elem(0, 0, 10, 10, 7)));  // never present

    std::vector<size_t> live;
    // Iteration skips dead items, and it.id() gives the stored id rather than a running position:
    // the only live item reports 1, not 0.
    for (auto it = plane.begin(); it != plane.end(); ++it) live.push_back(it.id());
    EXPECT_EQ(live, (std::vector<size_t>{1}));

    EXPECT_TRUE(plane.remove_by_id(1));
    EXPECT_EQ(plane.alive_count(), 0u);
    EXPECT_TRUE(plane.empty());
    EXPECT_TRUE(plane.find(all).empty());
    EXPECT_FALSE(plane.any_with_indices(all, [](size_t, const PlaneElem&) { return true; }));

    // A plane whose items were all removed is not fresh: the next batch goes dynamic.
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 10, 10, 3)});
    // The static count still includes dead items, and ids are not reused: with 0, 1 and 2 taken
    // the new item gets id 3, making a total of 4.
    EXPECT_EQ(plane.static_count(), 2u);
    EXPECT_EQ(plane.total_count(), 4u);
    EXPECT_EQ(ids_of(plane.find_with_indices(all)), (std::vector<size_t>{3}));
    EXPECT_TRUE(plane.remove_by_id(3));
    EXPECT_TRUE(plane.find(all).empty());
}

TEST(Plane, RemoveTakesTheFirstLiveEqualItem) {
    Plane<PlaneElem> plane;
    // Ids 0 and 1 are equal in box and index, while id 2 differs in the index alone. Each removal
    // takes one live match, lowest id first, so the third call finds nothing although id 2 has the
    // same box.
    plane.extend(std::vector<PlaneElem>{elem(0, 0, 1, 1, 5), elem(0, 0, 1, 1, 5), elem(0, 0, 1, 1, 6)});
    EXPECT_TRUE(plane.remove(elem(0, 0, 1, 1, 5)));
    EXPECT_FALSE(plane.is_alive(0));
    EXPECT_TRUE(plane.is_alive(1));
    EXPECT_TRUE(plane.remove(elem(0, 0, 1, 1, 5)));
    EXPECT_FALSE(plane.is_alive(1));
    EXPECT_FALSE(plane.remove(elem(0, 0, 1, 1, 5)));
    EXPECT_TRUE(plane.is_alive(2));
}

TEST(Plane, AlwaysFalsePredicateIsAskedOncePerCandidate) {
    Plane<PlaneElem> plane;
    std::vector<PlaneElem> batch;
    // Row 0 is static with ids 0 to 39 and row 1, added below, is dynamic with ids 40 to 79; an
    // item's column is its id modulo 40.
    for (int i = 0; i < 40; ++i) batch.push_back(elem(i, 0, i + 1, 1, i));
    plane.extend(batch);
    for (int i = 0; i < 40; ++i) plane.add(elem(i, 1, i + 1, 2, 40 + i));
    plane.remove_by_id(5);
    plane.remove_by_id(45);
    std::vector<size_t> tried;
    // The query spans x from 3 to 10: column 2 ends at 3 and column 10 starts at 10, so both only
    // touch it. That leaves seven columns in each row, less one removed item each, which makes 12.
    EXPECT_FALSE(plane.any_with_indices(BBox{3, 0, 10, 2}, [&](size_t id, const PlaneElem&) {
        tried.push_back(id);
        return false;
    }));
    // Columns 3..9 in both rows, minus the two removed items; static ones all come first.
    ASSERT_EQ(tried.size(), 12u);
    EXPECT_TRUE(std::all_of(tried.begin(), tried.begin() + 6, [](size_t id) { return id < 40; }));
    std::sort(tried.begin(), tried.end());
    EXPECT_EQ(tried, (std::vector<size_t>{3, 4, 6, 7, 8, 9, 43, 44, 46, 47, 48, 49}));
}

// The search ends at the first true answer in either tree, however deep the tree is.
TEST(Plane, AnyStopsAtTheFirstTrueAnswer) {
    for (bool dynamic : {false, true}) {
        Plane<PlaneElem> plane;
        // The NaN item never becomes a candidate; it is there to push the batch into the dynamic
        // tree.
        if (dynamic) plane.add(elem(kNaN, 0, 0, 0));
        std::vector<PlaneElem> batch;
        // Lays out 40 columns by 25 rows of unit boxes, all of which the query below overlaps, so
        // there are far more candidates than the largest stopping point.
        for (int i = 0; i < 1000; ++i) batch.push_back(elem(i % 40, i / 40, i % 40 + 1, i / 40 + 1, i));
        plane.extend(batch);
        EXPECT_EQ(plane.has_static_tree(), !dynamic);
        for (int stop_at : {1, 3, 17, 200}) {
            int calls = 0;
            EXPECT_TRUE(plane.any_with_indices(BBox{0, 0, 40, 25}, [&](size_t, const PlaneElem&) {
                // True for one call only, so a search that carried on after the accepted candidate
                // would leave a count above stop_at.
                return ++calls == stop_at;
            }));
            EXPECT_EQ(calls, stop_at) << "dynamic " << dynamic;
        }
    }
}

TEST(Plane, OwnsMoveOnlyItems) {
    Plane<Item> plane;
    std::vector<Item> batch;
    batch.push_back(Item{std::make_unique<std::string>("a"), 0, 0, 1, 1});
    batch.push_back(Item{std::make_unique<std::string>("b"), 2, 0, 3, 1});
    // The batch must be handed over as an rvalue, since its items cannot be copied. The first two
    // items end up in the static tree and the third in the dynamic one, so moving is covered on
    // both routes.
    plane.extend(std::move(batch));
    plane.add(Item{std::make_unique<std::string>("c"), 0, 0, 3, 1});
    // The span 0.5 to 2.5 cuts into all three boxes, and the pointers returned give access to the
    // names without taking ownership.
    const auto found = plane.find(BBox{0.5, 0, 2.5, 1});
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(*found[0]->name, "a");
    EXPECT_EQ(*found[1]->name, "b");
    EXPECT_EQ(*found[2]->name, "c");
}

// Differential check against a plain scan, under mixed batches, additions and removals, with boxes
// that touch, are degenerate, reversed, infinite or NaN.
TEST(Plane, AgreesWithABruteForceScan) {
    for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        // The output of mt19937_64 is fixed by the C++ standard, and a plain modulo keeps the
        // draws independent of library-specific distributions, so a failing seed can be replayed
        // elsewhere.
        auto pick = [&](uint64_t n) { return rng() % n; };
        auto coord = [&]() -> double {
            const uint64_t r = pick(200);
            if (r == 0) return kNaN;
            if (r == 1) return kInf;
            if (r == 2) return -kInf;
            return static_cast<double>(pick(41)) * 0.5;  // a coarse grid makes contact common
        };
        auto box = [&]() {
            BBox b{coord(), coord(), 0, 0};
            // Shapes 0 and 2 collapse a side, 1 and 3 reverse one, and 4 draws x1 on its own, so
            // that it may be NaN or infinite even when x0 is ordinary. The remaining shapes give
            // normal boxes, though a drawn width or height of 0 makes those degenerate too.
            const uint64_t shape = pick(10);
            const double w = static_cast<double>(pick(12)) * 0.5;
            const double h = static_cast<double>(pick(12)) * 0.5;
            b.x1 = shape == 0 ? b.x0 : (shape == 1 ? b.x0 - w : b.x0 + w);  // zero-width, reversed
            b.y1 = shape == 2 ? b.y0 : (shape == 3 ? b.y0 - h : b.y0 + h);
            if (shape == 4) b.x1 = coord();
            return b;
        };

        Plane<PlaneElem> plane;
        std::vector<PlaneElem> items;  // mirror: every item ever added, by id
        std::vector<bool> alive;
        // Grows with every item created, in the order they are added, so an item's index always
        // equals its id. The checks below rely on this, and it also makes each item unique.
        size_t next_idx = 0;
        // Seeds 3 and 6 skip the opening batch. The first steps then decide whether a static tree
        // ever appears, so later checks ask the plane for static_count() instead of assuming a
        // number.
        const bool start_static = seed % 3 != 0;
        if (start_static) {
            std::vector<PlaneElem> batch;
            const size_t n = seed == 1 ? 2000 : static_cast<size_t>(pick(400));
            for (size_t i = 0; i < n; ++i) batch.push_back(PlaneElem{box(), next_idx++});
            plane.extend(batch);
            items = batch;
            alive.assign(n, true);
            EXPECT_EQ(plane.static_count(), n);
        }
        for (int step = 0; step < 300; ++step) {
            // Out of ten values, three add one item, one adds a batch of up to 19, two remove and
            // the rest query. A 5 drawn while there are no items falls through to a query as well.
            const uint64_t op = pick(10);
            if (op < 3) {
                PlaneElem e{box(), next_idx++};
                plane.add(e);
                items.push_back(e);
                alive.push_back(true);
            } else if (op == 3) {
                std::vector<PlaneElem> batch;
                const size_t n = static_cast<size_t>(pick(20));
                for (size_t i = 0; i < n; ++i) batch.push_back(PlaneElem{box(), next_idx++});
                plane.extend(batch);
                items.insert(items.end(), batch.begin(), batch.end());
                alive.insert(alive.end(), n, true);
            } else if (op == 4) {
                // Reaches up to three ids past the end, so removals of unknown ids are drawn as
                // well as those of dead ones.
                const size_t id = static_cast<size_t>(pick(items.size() + 3));
                const bool was = id < items.size() && alive[id];
                EXPECT_EQ(plane.remove_by_id(id), was);
                if (was) alive[id] = false;
            } else if (op == 5 && !items.empty()) {
                const size_t id = static_cast<size_t>(pick(items.size()));
                // Indices are unique, so the only item equal to this one is itself, and the result
                // must say whether it was still alive. The cast turns the vector<bool> proxy into
                // a plain bool for the comparison.
                EXPECT_EQ(plane.remove(items[id]), static_cast<bool>(alive[id]));
                alive[id] = false;
            } else {
                const BBox q = box();
                std::vector<size_t> expect;
                // Scanning by ascending id gives the expected list in the order find_with_indices
                // must return, so the two are compared without sorting.
                for (size_t id = 0; id < items.size(); ++id) {
                    if (alive[id] && strictly_overlaps(items[id].bbox, q)) expect.push_back(id);
                }
                const auto hits = plane.find_with_indices(q);
                ASSERT_EQ(ids_of(hits), expect) << "step " << step;
                for (const auto& [id, item] : hits) ASSERT_EQ(*item, items[id]);
                ASSERT_EQ(plane.find(q).size(), expect.size());

                // A predicate true for some of the items; and one that sees every candidate.
                const size_t mod = static_cast<size_t>(pick(4)) + 2;
                const bool want = std::any_of(expect.begin(), expect.end(), [&](size_t id) { return id % mod == 0; });
                EXPECT_EQ(plane.any_with_indices(q, [&](size_t id, const PlaneElem& e) {
                    EXPECT_EQ(e.idx, id);
                    return id % mod == 0;
                }),
                          want);
                std::vector<size_t> tried;
                EXPECT_FALSE(plane.any_with_indices(q, [&](size_t id, const PlaneElem&) {
                    tried.push_back(id);
                    return false;
                }));
                const size_t split = plane.static_count();
                // Ids below the static count belong to the static tree; the list must be split
                // cleanly there, with no static candidate after a dynamic one.
                EXPECT_TRUE(std::is_partitioned(tried.begin(), tried.end(), [&](size_t id) { return id < split; }));
                std::sort(tried.begin(), tried.end());
                ASSERT_EQ(tried, expect) << "step " << step;
            }
            ASSERT_EQ(plane.alive_count(), static_cast<size_t>(std::count(alive.begin(), alive.end(), true)));
            size_t in_dynamic = 0;
            // The dynamic tree must hold exactly the live later items without a NaN corner.
            // Removal therefore has to take entries out of the tree, and items with NaN keep their
            // id but are not stored in it.
            for (size_t id = plane.static_count(); id < items.size(); ++id) {
                in_dynamic += alive[id] && !has_nan(items[id].bbox);
            }
            ASSERT_EQ(plane.dynamic_tree_size(), in_dynamic);
        }
    }
}
