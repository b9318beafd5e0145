// Affine matrices (a, b, c, d, e, f) mapping (x, y) to (a*x + c*y + e, b*x + d*y + f), with the
// rounding used throughout the engine: each sum of two products x*y + z*w is one fused multiply-add
// of x*y onto the already rounded z*w; the translation term is added afterwards.
#pragma once

#include <array>
#include <cmath>

namespace kestune::utils {

using Matrix = std::array<double, 6>;
using Point = std::array<double, 2>;
using Rect = std::array<double, 4>;

inline constexpr Matrix kIdentityMatrix{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

// For the functions that map every glyph: a second build of the function for processors with
// FMA instructions, chosen when the program loads, in which std::fma is one instruction instead of
// a library call. Both builds give the same bits (fma rounds once either way; contraction of other
// expressions stays off).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTUNE_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define KESTUNE_FMA_CLONES
#endif

// x*y + z*w rounded as fma(x, y, round(z*w)).
[[gnu::always_inline]] inline double fused_dot2(double x, double y, double z, double w) { return std::fma(x, y, z * w); }

// The smaller / larger of two values; when one of them is NaN the other is returned.
inline double nan_min(double a, double b) {
    if (b != b) return a;
    if (a != a) return b;
    return b < a ? b : a;
}
inline double nan_max(double a, double b) {
    if (b != b) return a;
    if (a != a) return b;
    return b > a ? b : a;
}

// The matrix that applies m1 first and then m0.
[[gnu::always_inline]] inline Matrix mult_matrix(const Matrix& m1, const Matrix& m0) {
    const auto& [a1, b1, c1, d1, e1, f1] = m1;
    const auto& [a0, b0, c0, d0, e0, f0] = m0;
    return {fused_dot2(a1, a0, b1, c0),      fused_dot2(a1, b0, b1, d0),
            fused_dot2(c1, a0, d1, c0),      fused_dot2(c1, b0, d1, d0),
            fused_dot2(e1, a0, f1, c0) + e0, fused_dot2(e1, b0, f1, d0) + f0};
}

// m with its origin moved to the image of v: (a, b, c, d, a*x + c*y + e, b*x + d*y + f).
[[gnu::always_inline]] inline Matrix translate_matrix(const Matrix& m, const Point& v) {
    const auto& [a, b, c, d, e, f] = m;
    return {a, b, c, d, fused_dot2(a, v[0], c, v[1]) + e, fused_dot2(b, v[0], d, v[1]) + f};
}

[[gnu::always_inline]] inline Point apply_matrix_pt(const Matrix& m, const Point& p) {
    const auto& [a, b, c, d, e, f] = m;
    return {fused_dot2(a, p[0], c, p[1]) + e, fused_dot2(b, p[0], d, p[1]) + f};
}

// The bounds (min x, min y, max x, max y) of the four corners of r mapped by m, taken in the order
// (x0, y0), (x0, y1), (x1, y0), (x1, y1); NaN coordinates lose against numbers.
[[gnu::always_inline]] inline Rect apply_matrix_rect(const Matrix& m, const Rect& r) {
    const Point p0 = apply_matrix_pt(m, {r[0], r[1]});
    const Point p1 = apply_matrix_pt(m, {r[0], r[3]});
    const Point p2 = apply_matrix_pt(m, {r[2], r[1]});
    const Point p3 = apply_matrix_pt(m, {r[2], r[3]});
    return {nan_min(nan_min(nan_min(p0[0], p1[0]), p2[0]), p3[0]),
            nan_min(nan_min(nan_min(p0[1], p1[1]), p2[1]), p3[1]),
            nan_max(nan_max(nan_max(p0[0], p1[0]), p2[0]), p3[0]),
            nan_max(nan_max(nan_max(p0[1], p1[1]), p2[1]), p3[1])};
}

}  // namespace kestune::utils
