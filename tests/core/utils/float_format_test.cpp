/*
 * Compares the text of two float writers with fixed strings. In these rows the repr form keeps
 * ".0" on whole numbers and turns to an exponent from 1e16 up and below 1e-4, while the plain form
 * spells the digits out. Both append to the caller's string, so it must start empty.
 */
#include "core/utils/float_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestune::utils {
namespace {

struct Case {
    double v;
    const char* repr;
    // Null leaves the plain form unchecked, as for -2.5e300, which would take 301 digits.
    const char* plain;
};

TEST(FloatFormat, ReprAndPlainForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {612.0, "612.0", "612"},
        {0.5, "0.5", "0.5"},
        {-3.25, "-3.25", "-3.25"},
        {0.1, "0.1", "0.1"},
        {1e16, "1e16", "10000000000000000"},
        {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
        {1.5e-5, "1.5e-5", "0.000015"},
        {1e-4, "0.0001", "0.0001"},
        {1e-7, "1e-7", "0.0000001"},
        {1e20, "1e20", "100000000000000000000"},
        {-2.5e300, "-2.5e300", nullptr},
        {std::nan(""), "NaN", "NaN"},
        {inf, "inf", "inf"},
        {-inf, "-inf", "-inf"},
    };
    for (const Case& c : cases) {
        std::string r;
        append_float_repr(r, c.v);
        EXPECT_EQ(r, c.repr) << c.repr;
        if (c.plain) {
            std::string p;
            append_float_plain(p, c.v);
            EXPECT_EQ(p, c.plain) << c.plain;
        }
    }
}

TEST(FloatFormat, PlainHandlesTheLongestValues) {
    std::string p;
    append_float_plain(p, std::numeric_limits<double>::max());
    // The largest double is about 1.797e308, so it has 309 integer digits and no point.
    EXPECT_EQ(p.size(), 309u);
    p.clear();
    append_float_plain(p, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(p.rfind("0.000", 0), 0u);
    EXPECT_EQ(p.back(), '5');
}

}  // namespace
}  // namespace kestune::utils
