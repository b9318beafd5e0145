#include "core/utils/matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace kestune::utils;

namespace {

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// t*t = 1 + 2^-29 + 2^-60 exactly, which rounds to 1 + 2^-29: the fused and the unfused forms of a
// sum containing t*t differ in the last bits.
const double t = 1.0 + 0x1p-30;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_bits(const double* got, const double* want, size_t n, const char* what) {
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(bits(got[i]), bits(want[i])) << what << " entry " << i << ": " << got[i] << " vs " << want[i];
}

}  // namespace

TEST(Matrix, ApplyMatrixPtFusesFirstProductOntoRoundedSecond) {
    struct Case {
        const char* what;
        Matrix m;
        Point p;
        Point want;
    };
    const Case cases[] = {
        // a*x exact in the fma: 2^-29 + 2^-60 (unfused arithmetic gives 2^-29).
        {"first product exact", {t, 0, -1, 0, 0, 0}, {t, 1}, {0x1p-29 + 0x1p-60, 0}},
        // c*y is rounded before the fma: -1 + round(t*t) = 2^-29 (fusing c*y instead gives 2^-29 + 2^-60).
        {"second product rounded", {-1, 0, t, 0, 0, 0}, {1, t}, {0x1p-29, 0}},
        // y' uses b and d the same way.
        {"y row", {0, t, 0, -1, 0, 0}, {t, 1}, {0, 0x1p-29 + 0x1p-60}},
        {"y row rounded second", {0, -1, 0, t, 0, 0}, {1, t}, {0, 0x1p-29}},
        // e is added after the fma: (2^-29 + 2^-60) + 3*2^-60. Folding e into the rounded product first
        // (-1 + 3*2^-60 rounds to -1) would lose it.
        {"translation added last", {t, 0, -1, 0, 0x1p-59 + 0x1p-60, 0}, {t, 1}, {0x1p-29 + 0x1p-58, 0}},
        {"identity", kIdentityMatrix, {3.5, -2.25}, {3.5, -2.25}},
        {"translation", {1, 0, 0, 1, 10, 20}, {1, 2}, {11, 22}},
    };
    for (const auto& c : cases) {
        const Point got = apply_matrix_pt(c.m, c.p);
        expect_bits(got.data(), c.want.data(), 2, c.what);
        // translate_matrix computes its new e and f the same way.
        const Matrix tm = translate_matrix(c.m, c.p);
        const Matrix want_tm{c.m[0], c.m[1], c.m[2], c.m[3], c.want[0], c.want[1]};
        expect_bits(tm.data(), want_tm.data(), 6, c.what);
    }
}

TEST(Matrix, MultMatrixAppliesFirstThenSecondWithFusedEntries) {
    struct Case {
        const char* what;
        Matrix m1, m0, want;
    };
    const Case cases[] = {
        // a = a1*a0 + b1*c0 = fma(t, t, -1); d = c1*b0 + d1*d0 = fma(-1, 1, round(t*t)).
        {"a and d", {t, -1, -1, t, 0, 0}, {t, 1, 1, t, 0, 0}, {0x1p-29 + 0x1p-60, t - t, -t + t, 0x1p-29, 0, 0}},
        // e = fma(e1, a0, f1*c0) + e0 with the fused part exact, then e0 added.
        {"translation", {1, 0, 0, 1, t, -1}, {t, 0, 1, 1, 0x1p-60, 5}, {t, 0, 1, 1, 0x1p-29 + 0x1p-59, -1 + 5}},
        {"scale then move", {2, 0, 0, 3, 1, 1}, {1, 0, 0, 1, 10, 20}, {2, 0, 0, 3, 11, 21}},
        {"rotate", {0, 1, -1, 0, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, -0.0, -1, 0, 0}},  // c = fma(-1, 0, -0) = -0
    };
    for (const auto& c : cases) {
        const Matrix got = mult_matrix(c.m1, c.m0);
        expect_bits(got.data(), c.want.data(), 6, c.what);
    }
    // m1 applies first: mapping a point by the product equals mapping it by m1 then m0.
    const Matrix m1{2, 0, 0, 2, 1, 0}, m0{1, 0, 0, 1, 0, 5};
    const Point p = apply_matrix_pt(mult_matrix(m1, m0), {1, 1});
    const Point q = apply_matrix_pt(m0, apply_matrix_pt(m1, {1, 1}));
    EXPECT_EQ(p, q);
    EXPECT_EQ(p, (Point{3, 7}));
}

TEST(Matrix, ApplyMatrixRectBoundsAndNaN) {
    struct Case {
        const char* what;
        Matrix m;
        Rect r;
        Rect want;
    };
    const Case cases[] = {
        {"identity", kIdentityMatrix, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"inverted rect is normalised", kIdentityMatrix, {3, 4, 1, 2}, {1, 2, 3, 4}},
        {"quarter turn", {0, 1, -1, 0, 0, 0}, {1, 2, 3, 4}, {-4, 1, -2, 3}},
        {"flip and move", {1, 0, 0, -1, 0, 792}, {0, 0, 612, 100}, {0, 692, 612, 792}},
        // x0 is NaN: two corners have NaN x, the numbers win.
        {"NaN x0", kIdentityMatrix, {kNaN, 2, 3, 4}, {3, 2, 3, 4}},
        {"NaN y1", kIdentityMatrix, {1, 2, 3, kNaN}, {1, 2, 3, 2}},
    };
    for (const auto& c : cases) {
        const Rect got = apply_matrix_rect(c.m, c.r);
        expect_bits(got.data(), c.want.data(), 4, c.what);
    }
    // All corners NaN in x: the bound stays NaN.
    const Rect all_nan = apply_matrix_rect({kNaN, 0, 0, 1, 0, 0}, {1, 2, 3, 4});
    EXPECT_TRUE(std::isnan(all_nan[0]));
    EXPECT_TRUE(std::isnan(all_nan[2]));
    EXPECT_EQ(all_nan[1], 2);
    EXPECT_EQ(all_nan[3], 4);
}

TEST(Matrix, NanMinMaxReturnTheOtherOperand) {
    struct Case {
        double a, b, min, max;
    };
    const Case cases[] = {{kNaN, 1, 1, 1}, {1, kNaN, 1, 1}, {1, 2, 1, 2}, {2, 1, 1, 2}, {-1, -1, -1, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(nan_min(c.a, c.b), c.min);
        EXPECT_EQ(nan_max(c.a, c.b), c.max);
    }
    EXPECT_TRUE(std::isnan(nan_min(kNaN, kNaN)));
    EXPECT_TRUE(std::isnan(nan_max(kNaN, kNaN)));
}
