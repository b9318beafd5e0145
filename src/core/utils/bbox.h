// BBox: four doubles (x0, y0) lower left to (x1, y1) upper right, in y-up coordinates, stored as
// given (a reversed or NaN box is kept as it is). HasBBox: anything that offers such a box.
#pragma once

#include <cmath>
#include <concepts>

namespace kestune::utils {

struct BBox {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    friend bool operator==(const BBox&, const BBox&) = default;
};

// Everything with a box: x0(), y0(), x1(), y1() as doubles.
template <class T>
concept HasBBox = requires(const T& t) {
    { t.x0() } -> std::convertible_to<double>;
    { t.y0() } -> std::convertible_to<double>;
    { t.x1() } -> std::convertible_to<double>;
    { t.y1() } -> std::convertible_to<double>;
};

template <HasBBox T>
inline BBox bbox_of(const T& t) {
    return BBox{static_cast<double>(t.x0()), static_cast<double>(t.y0()), static_cast<double>(t.x1()),
                static_cast<double>(t.y1())};
}
template <HasBBox T>
inline double width_of(const T& t) {
    return static_cast<double>(t.x1()) - static_cast<double>(t.x0());
}
template <HasBBox T>
inline double height_of(const T& t) {
    return static_cast<double>(t.y1()) - static_cast<double>(t.y0());
}

inline bool has_nan(const BBox& b) noexcept {
    return std::isnan(b.x0) || std::isnan(b.y0) || std::isnan(b.x1) || std::isnan(b.y1);
}

// Strict overlap of an item box `b` with a query `q`, corners taken as stored (never swapped):
// b.x0 < q.x1, b.x1 > q.x0, b.y0 < q.y1 and b.y1 > q.y0. Boxes that only touch along an edge or at
// a corner do not overlap, and a box or query with a NaN coordinate overlaps nothing.
inline bool strictly_overlaps(const BBox& b, const BBox& q) noexcept {
    return b.x0 < q.x1 && b.x1 > q.x0 && b.y0 < q.y1 && b.y1 > q.y0;
}

// The component-wise minimum and maximum of the two corners: a proper box even for a reversed one.
// Only meaningful for boxes without NaN.
inline BBox envelope_of(const BBox& b) noexcept {
    return BBox{b.x0 < b.x1 ? b.x0 : b.x1, b.y0 < b.y1 ? b.y0 : b.y1, b.x0 < b.x1 ? b.x1 : b.x0,
                b.y0 < b.y1 ? b.y1 : b.y0};
}

}  // namespace kestune::utils
