/*
 * Checks the conversions from PDF objects to plain numbers, tuples, rectangles and matrices: which
 * kinds of object each accepts and the exact value it gives. Failure is an empty optional
 * throughout, so the tests look at presence as well as value. Single numbers come first, because
 * the tuple tests then rely on the same number rules, numeric strings included. The last test
 * covers a rectangle held in one array instead of separate arguments. The tests share no state and
 * can run in any order.
 */
#include "core/utils/casting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestune;
using namespace kestune::utils;

namespace {
PDFObject str(const char* s) { return PDFObject::string(s); }
}  // namespace

TEST(SafeInt, OnlyIntegers) {
    EXPECT_EQ(safe_int(PDFObject(5)), 5);
    // This is -(2^53 + 1), which a double cannot hold; a conversion that went through double would
    // give -9007199254740992.
    EXPECT_EQ(safe_int(PDFObject(int64_t{-9007199254740993})), -9007199254740993);
    // No kind is coerced: a whole-valued real, a boolean, a numeric string and a one-element array
    // are all refused.
    for (const PDFObject& o : {PDFObject(5.0), PDFObject(true), str("5"), PDFObject::name("5"), PDFObject(),
                               PDFObject(PDFArray{PDFObject(5)})})
        EXPECT_FALSE(safe_int(o).has_value()) << o.type_name();
}

TEST(SafeFloat, KindsAndStrings) {
    struct Case {
        PDFObject in;
        std::optional<double> out;
    };
    // Strings must be a decimal number from first to last byte: spaces, trailing letters, hex and
    // an embedded NUL fail. Underflow and overflow differ: "1e-400" becomes 0, while "1e400" gives
    // nothing. Infinity is refused as text but passes when the object is already a real.
    const Case cases[] = {
        {PDFObject(2), 2.0},
        {PDFObject(int64_t{9007199254740993}), 9007199254740992.0},  // nearest double
        {PDFObject(-0.5), -0.5},
        {PDFObject(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity()},  // Real unchecked
        {str("1.5e3"), 1500.0},
        {str("+.5"), 0.5},
        {str("-7."), -7.0},
        {str("0.1"), 0.1},
        {str("1e-400"), 0.0},
        {str("1e400"), std::nullopt},
        {str("-1e400"), std::nullopt},
        {str("inf"), std::nullopt},
        {str("-inf"), std::nullopt},
        {str("+Infinity"), std::nullopt},
        {str(" 1.5"), std::nullopt},
        {str("1.5 "), std::nullopt},
        {str(""), std::nullopt},
        {str("1.5x"), std::nullopt},
        {str("nan(1)"), std::nullopt},
        {str("nanx"), std::nullopt},
        {str("infin"), std::nullopt},
        {str("0x1p3"), std::nullopt},
        {str("\xff\xfe"), std::nullopt},
        {PDFObject::string(std::string("1\0", 2)), std::nullopt},
        {PDFObject::name("1.5"), std::nullopt},
        {PDFObject(true), std::nullopt},
        {PDFObject(), std::nullopt},
        {PDFObject(PDFObjRef{1, 0}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = safe_float(c.in);
        // Presence is asserted first, so once `r` holds a value the expected one does too and both
        // can be dereferenced below.
        ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in.type_name();
        if (r) {
            EXPECT_EQ(*r, *c.out);
        }
    }
    // NaN is kept out of the table because it never equals itself, so EXPECT_EQ would fail on a
    // right answer. Unlike infinity, it is accepted as text, in any letter case and with a sign.
    for (const char* nan : {"nan", "NaN", "NAN", "-nan", "+nAn"}) {
        const auto r = safe_float(str(nan));
        ASSERT_TRUE(r.has_value()) << nan;
        EXPECT_TRUE(std::isnan(*r)) << nan;
    }
}

TEST(SafeTuples, LeftToRightAndNoneOnFirstFailure) {
    // Elements may mix kinds: an integer, a real and a numeric string each follow the rules of
    // safe_float.
    EXPECT_EQ(safe_rgb(PDFObject(1), PDFObject(0.5), str("0.25")), (std::array<double, 3>{1, 0.5, 0.25}));
    EXPECT_FALSE(safe_rgb(PDFObject(1), PDFObject(), PDFObject(0)));
    EXPECT_EQ(safe_float_triple(PDFObject(1), PDFObject(2), PDFObject(3)), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(safe_cmyk(PDFObject(0), PDFObject(0), PDFObject(0), PDFObject(1)), (std::array<double, 4>{0, 0, 0, 1}));
    EXPECT_FALSE(safe_cmyk(PDFObject(0), PDFObject(0), PDFObject(0), str("inf")));
    EXPECT_EQ(safe_rect(PDFObject(0), PDFObject(0), PDFObject(612), PDFObject(792.5)), (Rect{0, 0, 612, 792.5}));

    const PDFObject ok[6] = {PDFObject(1), PDFObject(0), PDFObject(0), PDFObject(1), PDFObject(10), str("20")};
    EXPECT_EQ(safe_matrix(ok[0], ok[1], ok[2], ok[3], ok[4], ok[5]), (Matrix{1, 0, 0, 1, 10, 20}));
    for (int bad = 0; bad < 6; ++bad) {
        // A fresh copy of the good values each round leaves exactly one unusable element, so every
        // position is shown to matter by itself.
        PDFObject m[6] = {ok[0], ok[1], ok[2], ok[3], ok[4], ok[5]};
        m[bad] = PDFObject();
        EXPECT_FALSE(safe_matrix(m[0], m[1], m[2], m[3], m[4], m[5])) << bad;
    }
}

TEST(SafeRectList, ArraysOfAtLeastFour) {
    struct Case {
        PDFObject in;
        std::optional<Rect> out;
    };
    // Only an array will do: four numbers written in one string are not split. Three elements are
    // too few, and an unusable one among the first four fails the whole rectangle.
    const Case cases[] = {
        {PDFObject(PDFArray{PDFObject(0), PDFObject(0), PDFObject(612), PDFObject(792), PDFObject(5)}),
         Rect{0, 0, 612, 792}},
        {PDFObject(PDFArray{PDFObject(0), PDFObject(0.5), PDFObject(1), PDFObject(2)}), Rect{0, 0.5, 1, 2}},
        // Elements past the fourth are ignored, even unusable ones.
        {PDFObject(PDFArray{PDFObject(1), PDFObject(2), PDFObject(3), PDFObject(4), PDFObject::name("x")}),
         Rect{1, 2, 3, 4}},
        {PDFObject(PDFArray{PDFObject(0), PDFObject(0), PDFObject(612)}), std::nullopt},
        {PDFObject(PDFArray{PDFObject(0), PDFObject::name("A"), PDFObject(1), PDFObject(2)}), std::nullopt},
        {PDFObject(PDFArray{}), std::nullopt},
        {PDFObject(5), std::nullopt},
        {PDFObject::string("0 0 1 1"), std::nullopt},
    };
    // Comparing the optionals checks presence and value at once.
    for (const auto& c : cases) EXPECT_EQ(safe_rect_list(c.in), c.out);
}
