/*
 * Pins down how doubles become integers and how they are ordered. Conversion cuts the fraction off
 * towards zero, clamps values outside the target range to its nearest limit and turns NaN into 0;
 * the to_ functions are held to the same rules as saturating_cast. The ordering test sorts with
 * total_less, then compares total_order_key values directly.
 */
#include "core/utils/num.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

using namespace kestune::utils;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Being checked at compile time, these two also require the conversions to stay usable in constant
// expressions.
static_assert(saturating_cast<int32_t>(-2.9) == -2);
static_assert(to_u32(-1.0) == 0);

TEST(SaturatingCast, SignedSixtyFour) {
    struct Case {
        double in;
        int64_t out;
    };
    const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    // 2^63 - 1 has no double of its own, and doubles just below 2^63 are 1024 apart, so the
    // largest input that converts without clamping gives 2^63 - 1024 = 9223372036854774784.
    const Case cases[] = {
        {kNaN, 0},
        {-kNaN, 0},
        {kInf, max},
        {-kInf, min},
        {0x1p63, max},                                   // first value past the range
        {std::nextafter(0x1p63, 0.0), 9223372036854774784},  // largest double inside it
        {-0x1p63, min},                                  // exactly the minimum
        {std::nextafter(-0x1p63, -kInf), min},
        {1e300, max},
        {-1e300, min},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {-0.0, 0},
        {4.9e-324, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(to_i64(c.in), c.out) << c.in;
}

TEST(SaturatingCast, NarrowAndUnsigned) {
    struct Case {
        double in;
        int32_t i32;
        uint32_t u32;
        size_t usize;
    };
    // The usize column needs a 64-bit size_t: it tells 2^64, which clamps, from the double before
    // it, 2^64 - 2048, which does not.
    const Case cases[] = {
        {kNaN, 0, 0, 0},
        {-1.0, -1, 0, 0},
        {-0.99, 0, 0, 0},
        {2147483647.9, 2147483647, 2147483647, 2147483647},
        {2147483648.0, 2147483647, 2147483648u, 2147483648u},
        {-2147483648.0, -2147483647 - 1, 0, 0},
        {-2147483649.0, -2147483647 - 1, 0, 0},
        {4294967295.5, 2147483647, 4294967295u, 4294967295u},
        {4294967296.0, 2147483647, 4294967295u, 4294967296u},
        {0x1p64, 2147483647, 4294967295u, std::numeric_limits<size_t>::max()},
        {std::nextafter(0x1p64, 0.0), 2147483647, 4294967295u, 18446744073709549568u},
        {kInf, 2147483647, 4294967295u, std::numeric_limits<size_t>::max()},
        {-kInf, -2147483647 - 1, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_i32(c.in), c.i32) << c.in;
        EXPECT_EQ(to_u32(c.in), c.u32) << c.in;
        EXPECT_EQ(to_usize(c.in), c.usize) << c.in;
    }
    EXPECT_EQ(saturating_cast<int8_t>(200.0), 127);
    EXPECT_EQ(saturating_cast<uint8_t>(255.99), 255);
    EXPECT_EQ(saturating_cast<int16_t>(-40000.0), -32768);
}

TEST(TotalOrderKey, SortsEveryValueIncludingNaNAndSignedZero) {
    const double neg_nan = -kNaN;
    const double payload_nan = std::bit_cast<double>(uint64_t{0x7FF0000000000001});
    std::vector<double> v{kNaN,  1.0,    -kInf, 0.0,  neg_nan, -0.0,       kInf, 4.9e-324,
                          -1.0,  -4.9e-324, 1e308, payload_nan, -1e308, 2.0, -2.0};
    // Plain operator< would not do here: NaN compares false with everything, which breaks the
    // strict weak ordering std::sort requires.
    std::sort(v.begin(), v.end(), total_less);
    const double expect[] = {-kInf, -1e308, -2.0, -1.0, -4.9e-324, -0.0, 0.0, 4.9e-324, 1.0, 2.0, 1e308, kInf};
    for (size_t i = 0; i < std::size(expect); ++i) {
        EXPECT_EQ(v[i], expect[i]) << i;
        // EXPECT_EQ takes -0.0 and 0.0 as equal, so only the sign bit shows that -0.0 was sorted
        // first.
        EXPECT_EQ(std::signbit(v[i]), std::signbit(expect[i])) << i;
    }
    for (size_t i = std::size(expect); i < v.size(); ++i) EXPECT_TRUE(std::isnan(v[i])) << i;
    // Every NaN has the same key, above +inf.
    EXPECT_EQ(total_order_key(neg_nan), total_order_key(payload_nan));
    EXPECT_LT(total_order_key(kInf), total_order_key(kNaN));
    EXPECT_LT(total_order_key(-0.0), total_order_key(0.0));
}
