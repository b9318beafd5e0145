/*
 * Turns rectangles, polylines and word positions into edges of one common form. The two word
 * functions infer rulings where none need be drawn: rows come from one clustering by top, columns
 * from three clusterings whose clusters compete for space, the largest first. Both then stretch
 * their edges to an extent shared by all kept rows or columns, so that rows and columns can cross.
 * The WordObj overloads only reduce the words to boxes and pass them on.
 */
#include "core/layout/table/edges.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/layout/table/cluster.h"
#include "core/utils/dynamic_rtree.h"
#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::nan_max;
using utils::nan_min;

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kWordClusterTolerance = 1.0;

// The box as the R-tree takes it (the corner order is the same: x0, top, x1, bottom).
utils::BBox tree_box(const BBox& b) { return utils::BBox{b.x0, b.top, b.x1, b.bottom}; }

std::vector<BBox> boxes_of(std::span<const WordObj> words) {
    std::vector<BBox> out;
    out.reserve(words.size());
    for (const WordObj& w : words) out.push_back(BBox{w.x0, w.top, w.x1, w.bottom});
    return out;
}

// Starts from the inverted infinite box, so the first member sets the bounds; an empty member list
// would return that inverted box.
BBox union_of(std::span<const BBox> words, std::span<const uint32_t> members) {
    BBox u = empty_union();
    for (uint32_t i : members) extend_union(u, words[i].x0, words[i].top, words[i].x1, words[i].bottom);
    return u;
}

// The boxes kept so far while condensing columns, with the test whether a new one overlaps any.
class KeptBoxes {
public:
    // The tree only narrows the candidates, and Probe::visit applies the exact test. Kept (0, 0,
    // 10, 10) and query (10, 10, 20, 20) share a corner, so the tree may offer the pair, but the
    // overlap has zero width and zero height and is refused.
    bool overlaps_any(const BBox& b) {
        const utils::BBox q = tree_box(b);
        if (!utils::has_nan(q)) {
            Probe probe{this, &b};
            if (tree_.search(q, &Probe::visit, &probe)) return true;
            for (size_t i : with_nan_) {
                if (bbox_overlap(boxes_[i], b)) return true;
            }
            return false;
        }
        // A NaN coordinate gives way to the other box's in the overlap test: compare with every box.
        for (const BBox& k : boxes_) {
            if (bbox_overlap(k, b)) return true;
        }
        return false;
    }
    void add(const BBox& b) {
        // The id is the box's index in boxes_, which is how both Probe::visit and the with_nan_
        // loop get back to the box.
        const size_t id = boxes_.size();
        boxes_.push_back(b);
        // The tree finds every kept box whose corners overlap a query inclusively, which is every
        // box that bbox_overlap can accept; boxes with a NaN are tested one by one.
        const utils::BBox q = tree_box(b);
        if (utils::has_nan(q)) with_nan_.push_back(id);
        else tree_.insert(utils::PlaneNode{q, id});
    }
    // Open to changes so that the caller can sort the result. Reordering breaks the ids held by
    // the tree and with_nan_, so overlaps_any must not be called afterwards.
    std::vector<BBox>& boxes() { return boxes_; }

private:
    struct Probe {
        KeptBoxes* self;
        const BBox* query;
        static bool visit(void* ctx, size_t id) {
            auto* p = static_cast<Probe*>(ctx);
            return bbox_overlap(p->self->boxes_[id], *p->query).has_value();
        }
    };
    std::vector<BBox> boxes_;
    std::vector<size_t> with_nan_;
    utils::DynamicRTree tree_;
};

}  // namespace

std::array<EdgeObj, 4> rect_to_edges(const BBox& b) {
    const double w = b.x1 - b.x0;
    const double h = b.bottom - b.top;
    const auto t = edge_type::kRectEdge;
    // EdgeObj takes x0, x1, top, bottom, width, height, an order unlike BBox's. The box (10, 20,
    // 110, 60) gives a top side from x 10 to 110 at 20 with width 100, and a left side at x 10
    // from 20 to 60 with height 40.
    return {
        EdgeObj{b.x0, b.x1, b.top, b.top, w, 0.0, Orientation::Horizontal, t},
        EdgeObj{b.x0, b.x1, b.bottom, b.bottom, w, 0.0, Orientation::Horizontal, t},
        EdgeObj{b.x0, b.x0, b.top, b.bottom, 0.0, h, Orientation::Vertical, t},
        EdgeObj{b.x1, b.x1, b.top, b.bottom, 0.0, h, Orientation::Vertical, t},
    };
}

void curve_to_edges(std::span<const TPoint> points, std::string_view object_type, std::vector<EdgeObj>& out) {
    for (size_t i = 1; i < points.size(); ++i) {
        const TPoint p = points[i - 1];
        const TPoint q = points[i];
        std::optional<Orientation> o;
        // Vertical is tested first, so two equal points make a vertical edge of height 0. The
        // bound is absolute: between coordinates of 1 or more it amounts to exact equality. A
        // slanted segment, or one with NaN in both differences, keeps no orientation, and
        // merge_edges later drops it.
        if (std::fabs(p.x - q.x) < kEpsilon) o = Orientation::Vertical;
        else if (std::fabs(p.y - q.y) < kEpsilon) o = Orientation::Horizontal;
        EdgeObj e;
        e.x0 = nan_min(p.x, q.x);
        e.x1 = nan_max(p.x, q.x);
        e.top = nan_min(p.y, q.y);
        e.bottom = nan_max(p.y, q.y);
        e.width = std::fabs(e.x1 - e.x0);
        e.height = std::fabs(e.bottom - e.top);
        e.orientation = o;
        e.object_type = object_type;
        out.push_back(e);
    }
}

std::vector<EdgeObj> curve_to_edges(std::span<const TPoint> points, std::string_view object_type) {
    std::vector<EdgeObj> out;
    curve_to_edges(points, object_type, out);
    return out;
}

std::vector<EdgeObj> words_to_edges_h(std::span<const BBox> words, uint64_t word_threshold) {
    std::vector<double> keys;
    keys.reserve(words.size());
    for (const BBox& w : words) keys.push_back(w.top);
    Clustering c;
    // The tolerance applies between neighbouring values, so rows can chain: tops of 100, 100.8 and
    // 101.5 form one row although the outer two are 1.5 apart.
    c.run(keys, kWordClusterTolerance);
    std::vector<BBox> rows;
    for (size_t k = 0; k < c.size(); ++k) {
        if (c.cluster(k).size() >= word_threshold) rows.push_back(union_of(words, c.cluster(k)));
    }
    std::vector<EdgeObj> out;
    if (rows.empty()) return out;
    double min_x0 = std::numeric_limits<double>::infinity();
    double max_x1 = -std::numeric_limits<double>::infinity();
    // Only rows that met the threshold shape the common extent. Rows spanning 50 to 200 and 80 to
    // 300 both get edges from 50 to 300.
    for (const BBox& r : rows) {
        min_x0 = nan_min(min_x0, r.x0);
        max_x1 = nan_max(max_x1, r.x1);
    }
    out.reserve(rows.size() * 2);
    const double w = max_x1 - min_x0;
    for (const BBox& r : rows) {
        out.push_back(EdgeObj{min_x0, max_x1, r.top, r.top, w, 0.0, Orientation::Horizontal, edge_type::kWordEdge});
        out.push_back(
            EdgeObj{min_x0, max_x1, r.bottom, r.bottom, w, 0.0, Orientation::Horizontal, edge_type::kWordEdge});
    }
    return out;
}

std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, uint64_t word_threshold) {
    const std::vector<BBox> boxes = boxes_of(words);
    return words_to_edges_h(std::span<const BBox>(boxes), word_threshold);
}

std::vector<EdgeObj> words_to_edges_v(std::span<const BBox> words, uint64_t word_threshold) {
    const size_t n = words.size();
    std::vector<double> keys(n);
    // Left sides, right sides and centres, in that order. The keys are filled in word order each
    // time, so the members of all three clusterings are indices into words.
    Clustering by[3];
    for (size_t i = 0; i < n; ++i) keys[i] = words[i].x0;
    by[0].run(keys, kWordClusterTolerance);
    for (size_t i = 0; i < n; ++i) keys[i] = words[i].x1;
    by[1].run(keys, kWordClusterTolerance);
    for (size_t i = 0; i < n; ++i) keys[i] = (words[i].x0 + words[i].x1) * 0.5;
    by[2].run(keys, kWordClusterTolerance);

    // Every cluster of the three, largest first; equal sizes keep left, right, centre order.
    struct Ref {
        size_t count;
        uint8_t source;
        uint32_t cluster;
    };
    std::vector<Ref> clusters;
    clusters.reserve(by[0].size() + by[1].size() + by[2].size());
    for (uint8_t s = 0; s < 3; ++s) {
        for (size_t k = 0; k < by[s].size(); ++k) {
            clusters.push_back(Ref{by[s].cluster(k).size(), s, static_cast<uint32_t>(k)});
        }
    }
    std::stable_sort(clusters.begin(), clusters.end(), [](const Ref& a, const Ref& b) { return a.count > b.count; });

    KeptBoxes kept;
    for (const Ref& r : clusters) {
        if (r.count < word_threshold) continue;
        // One word belongs to a cluster in each of the three sources, so the same column tends to
        // turn up several times. Going from the largest down, the first box claims the space: if
        // four words share a left side and two of them also share a right side, the pair's box
        // overlaps the larger one and is dropped.
        const BBox box = union_of(words, by[r.source].cluster(r.cluster));
        if (!kept.overlaps_any(box)) kept.add(box);
    }
    std::vector<BBox>& boxes = kept.boxes();
    std::vector<EdgeObj> out;
    if (boxes.empty()) return out;
    // Left to right. Comparing order keys instead of the raw doubles keeps the ordering consistent
    // for a NaN, which std::stable_sort requires.
    std::stable_sort(boxes.begin(), boxes.end(), [](const BBox& a, const BBox& b) {
        return utils::numeric_order_key(a.x0) < utils::numeric_order_key(b.x0);
    });
    double max_x1 = -std::numeric_limits<double>::infinity();
    double min_top = std::numeric_limits<double>::infinity();
    double max_bottom = -std::numeric_limits<double>::infinity();
    for (const BBox& b : boxes) {
        max_x1 = nan_max(max_x1, b.x1);
        min_top = nan_min(min_top, b.top);
        max_bottom = nan_max(max_bottom, b.bottom);
    }
    const double h = max_bottom - min_top;
    out.reserve(boxes.size() + 1);
    // A column's left side also closes the column before it, so n columns give n + 1 edges:
    // columns 50 to 120 and 200 to 260 give edges at 50, 200 and 260.
    for (const BBox& b : boxes) {
        out.push_back(EdgeObj{b.x0, b.x0, min_top, max_bottom, 0.0, h, Orientation::Vertical, edge_type::kWordEdge});
    }
    // The largest right side of all kept columns, which need not be that of the last one in x0
    // order.
    out.push_back(EdgeObj{max_x1, max_x1, min_top, max_bottom, 0.0, h, Orientation::Vertical, edge_type::kWordEdge});
    return out;
}

std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, uint64_t word_threshold) {
    const std::vector<BBox> boxes = boxes_of(words);
    return words_to_edges_v(std::span<const BBox>(boxes), word_threshold);
}

}  // namespace kestune::layout::table
