#include "core/utils/dynamic_rtree.h"

// Boost 1.74 still includes a few of its own deprecated headers from here; they are not ours.
#define BOOST_ALLOW_DEPRECATED_HEADERS 1
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <utility>

namespace kestune::utils {

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
namespace bgr = boost::geometry::index::detail::rtree;

using Point = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<Point>;
using Value = std::pair<Box, size_t>;
using Tree = bgi::rtree<Value, bgi::rstar<16>>;
using View = bgr::utilities::view<Tree>;
using Members = View::members_holder;

Box to_box(const BBox& b) {
    const BBox e = envelope_of(b);
    return Box(Point(e.x0, e.y0), Point(e.x1, e.y1));
}

bool intersects_inclusive(const Box& a, const Box& q) noexcept {
    return bg::get<bg::min_corner, 0>(a) <= bg::get<bg::max_corner, 0>(q) &&
           bg::get<bg::min_corner, 1>(a) <= bg::get<bg::max_corner, 1>(q) &&
           bg::get<bg::min_corner, 0>(q) <= bg::get<bg::max_corner, 0>(a) &&
           bg::get<bg::min_corner, 1>(q) <= bg::get<bg::max_corner, 1>(a);
}

// Depth-first walk that can stop at the first accepted entry (the library's own query visitor
// cannot stop, and its incremental iterator allocates a stack per query). The depth is the tree's
// height, which grows with the logarithm of the entry count.
struct FirstHitVisitor : Members::visitor_const {
    FirstHitVisitor(const Box& q, DynamicRTree::Visit v, void* c) : query(q), visit(v), ctx(c) {}

    void operator()(const Members::internal_node& n) {
        for (const auto& child : bgr::elements(n)) {
            if (!intersects_inclusive(child.first, query)) continue;
            bgr::apply_visitor(*this, *child.second);
            if (found) return;
        }
    }
    void operator()(const Members::leaf& n) {
        for (const Value& v : bgr::elements(n)) {
            if (intersects_inclusive(v.first, query) && visit(ctx, v.second)) {
                found = true;
                return;
            }
        }
    }

    const Box& query;
    DynamicRTree::Visit visit;
    void* ctx;
    bool found = false;
};

}  // namespace

struct DynamicRTree::Impl {
    Tree tree;
};

DynamicRTree::DynamicRTree() : impl_(std::make_unique<Impl>()) {}
DynamicRTree::~DynamicRTree() = default;
DynamicRTree::DynamicRTree(DynamicRTree&&) noexcept = default;
DynamicRTree& DynamicRTree::operator=(DynamicRTree&&) noexcept = default;

void DynamicRTree::insert(const PlaneNode& node) {
    if (has_nan(node.bbox)) return;
    if (!impl_) impl_ = std::make_unique<Impl>();
    impl_->tree.insert(Value(to_box(node.bbox), node.id));
}

bool DynamicRTree::remove(const PlaneNode& node) {
    if (!impl_ || has_nan(node.bbox)) return false;
    return impl_->tree.remove(Value(to_box(node.bbox), node.id)) != 0;
}

bool DynamicRTree::empty() const noexcept { return !impl_ || impl_->tree.empty(); }

size_t DynamicRTree::size() const noexcept { return impl_ ? impl_->tree.size() : 0; }

bool DynamicRTree::search(const BBox& query, Visit visit, void* ctx) const {
    if (empty() || has_nan(query)) return false;
    const Box q = to_box(query);
    // The root's envelope first: a query outside it needs no walk.
    if (!intersects_inclusive(impl_->tree.bounds(), q)) return false;
    FirstHitVisitor visitor(q, visit, ctx);
    View(impl_->tree).apply_visitor(visitor);
    return visitor.found;
}

}  // namespace kestune::utils
