/*
 * Checks decimal_to_double and float_text_to_double against fixed tables, against exact midpoints
 * between doubles and against std::from_chars on random text. Where the sign of zero or the last
 * mantissa bit matters, results are compared as bit patterns. expect_matches_reference() uses
 * fatal asserts, which leave only that helper, so the random decimal loops ask HasFatalFailure()
 * whether to stop. The generators have fixed seeds, so a failing text comes back on the next run.
 */
#include "core/utils/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

using kestune::utils::decimal_to_double;

namespace {

// Bit patterns tell -0.0 from 0.0, which compare equal with ==, and the lowest bit gives the
// parity that decides a tie.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// std::from_chars serves as the reference here only. It reports overflow and underflow to zero as
// result_out_of_range without a value; those cases give +-inf or +-0 by magnitude.
double reference(const std::string& s) {
    std::string_view body = s;
    bool neg = false;
    // std::from_chars takes no leading '+', so the sign is cut off here and a minus is put back at
    // the end, which also turns 0.0 into -0.0.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // A reference that stopped early would hold the value of a prefix, so the whole text must be
    // consumed.
    EXPECT_EQ(r.ptr, body.data() + body.size()) << s;
    if (r.ec == std::errc::result_out_of_range) {
        // Decide by the decimal magnitude: first significant digit position plus exponent.
        long long lead = 0, exp = 0;
        bool seen = false, frac = false;
        size_t i = 0;
        // Leaves lead such that the value without its exponent is 0.d1d2... times ten to the lead:
        // "123.4" gives 3, "0.00123" gives -2. Zeros before the first significant digit count only
        // after the point.
        for (; i < body.size() && body[i] != 'e' && body[i] != 'E'; ++i) {
            if (body[i] == '.') { frac = true; continue; }
            if (!seen && body[i] == '0') { if (frac) --lead; continue; }
            seen = true;
            if (!frac) ++lead;
        }
        if (i < body.size()) exp = std::stoll(std::string(body.substr(i + 1)));
        // The value is already known to be out of range, far from 1 in either direction, so the
        // sign of the sum is enough: "1e400" gives 1 + 400 and infinity, "1e-400" gives 1 - 400
        // and zero.
        v = (lead + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return neg ? -v : v;
}

void expect_matches_reference(const std::string& s) {
    auto got = decimal_to_double(s);
    ASSERT_TRUE(got.has_value()) << s;
    double want = reference(s);
    ASSERT_EQ(bits(*got), bits(want)) << s << " got " << *got << " want " << want;
}

std::string to_shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

TEST(DecimalToDouble, GrammarAcceptsAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Rejected rows carry a 0 that is never compared. A number needs a digit on at least one side
    // of the point and at least one after an 'e'; leading zeros in the exponent are no overflow.
    const Case cases[] = {
        {"0", true, 0.0},         {"+1", true, 1.0},        {"-2.5", true, -2.5},   {"1.", true, 1.0},
        {".5", true, 0.5},        {"-.5e1", true, -5.0},    {"1e3", true, 1000.0},  {"1E+3", true, 1000.0},
        {"15e-1", true, 1.5},     {"007", true, 7.0},       {"0.000", true, 0.0},   {"1e0000000000000000001", true, 10.0},
        {"", false, 0},           {"+", false, 0},          {"-", false, 0},        {".", false, 0},
        {"+.", false, 0},         {".e1", false, 0},        {"e1", false, 0},       {"1e", false, 0},
        {"1e+", false, 0},        {"1e-", false, 0},        {" 1", false, 0},       {"1 ", false, 0},
        {"1.5.2", false, 0},      {"++1", false, 0},        {"1e1.5", false, 0},    {"0x10", false, 0},
        {"inf", false, 0},        {"nan", false, 0},        {"1,5", false, 0},      {"1e1e1", false, 0},
        {"1_000", false, 0},      {"\xd9\xa1", false, 0},
    };
    for (const auto& c : cases) {
        auto r = decimal_to_double(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (c.ok && r) {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
    // An embedded NUL after the digits is refused.
    EXPECT_FALSE(decimal_to_double(std::string_view("1\0", 2)).has_value());
}

TEST(DecimalToDouble, SignedZerosInfinitiesAndLimits) {
    struct Case {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Exponents too long for 64 bits must saturate, not wrap, and a zero mantissa stays zero
    // whatever its exponent. The row with a 1 far behind 9007199254740993 lies just above a
    // midpoint, so it goes up where the bare integer goes down to the even neighbour.
    const Case cases[] = {
        {"-0", -0.0},
        {"-0.0e99999", -0.0},
        {"0e-99999999999999", 0.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e99999999999999999999999", inf},
        {"1e-99999999999999999999999", 0.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623158e308", 1.7976931348623157e308},   // below the halfway point to 2^1024
        {"1.797693134862315808e308", inf},                    // above it
        {"4.9406564584124654e-324", 4.9406564584124654e-324}, // smallest subnormal
        {"2.4703282292062327e-324", 0.0},                     // just below half of it
        {"2.4703282292062328e-324", 4.9406564584124654e-324}, // just above half of it
        {"2.2250738585072011e-308", 2.225073858507201e-308},  // largest subnormal region
        {"2.2250738585072014e-308", 2.2250738585072014e-308}, // smallest normal
        {"9007199254740993", 9007199254740992.0},              // 2^53 + 1: tie to even
        {"9007199254740995", 9007199254740996.0},              // 2^53 + 3: tie to even (up)
        {"9007199254740993.0000000000000000000000001", 9007199254740994.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.1", 0.1},
        {"1e23", 1e23},
        {"8.98846567431158e307", 8.98846567431158e307},
    };
    for (const auto& c : cases) {
        auto r = decimal_to_double(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(bits(*r), bits(c.value)) << c.text << " got " << *r;
    }
}

TEST(DecimalToDouble, ExactHalfwayPointsRoundToEven) {
    // Midpoints between neighbouring doubles, written out exactly (a long double holds them exactly:
    // one bit more than a double, and a wider exponent range), then nudged up and down by one unit
    // in a digit far beyond the 17th.
    const double seeds[] = {1.0,   0.1,     3.0e-310, 2.2250738585072014e-308, 1e300,
                            123.456, 5e-324, 1.7976931348623155e308, 9007199254740992.0, 1e22};
    for (double base : seeds) {
        double lo = base;
        for (int k = 0; k < 40; ++k, lo = std::nextafter(lo, INFINITY)) {
            const double hi = std::nextafter(lo, INFINITY);
            if (std::isinf(hi)) break;
            const long double mid = static_cast<long double>(lo) + (static_cast<long double>(hi) - lo) / 2;
            // Guards the premise: where long double is no wider than double, the midpoint would
            // round onto a neighbour and the expectations below would be wrong.
            ASSERT_GT(mid, static_cast<long double>(lo));
            ASSERT_LT(mid, static_cast<long double>(hi));
            char buf[1400];
            // A midpoint here has fewer than 800 significant digits, so 1100 places hold it
            // exactly, and the buffer fits those plus the exponent.
            auto r = std::to_chars(buf, buf + sizeof buf, mid, std::chars_format::scientific, 1100);
            ASSERT_EQ(r.ec, std::errc());
            std::string text(buf, r.ptr);
            const size_t epos = text.find('e');
            std::string mant = text.substr(0, epos);
            const std::string exp = text.substr(epos);
            mant.erase(mant.find_last_not_of('0') + 1);  // the expansion is exact: trailing zeros only
            // Neighbouring doubles have consecutive bit patterns, so exactly one of the two has a
            // zero lowest bit, and that one wins the tie.
            const double even = (bits(lo) & 1) ? hi : lo;
            const std::string tie = mant + exp;
            EXPECT_EQ(bits(*decimal_to_double(tie)), bits(even)) << tie;
            const std::string up = mant + "000000000000000000000000000001" + exp;
            EXPECT_EQ(bits(*decimal_to_double(up)), bits(hi)) << up;
            std::string down = mant;  // last digit is 5 (the midpoint's lowest bit is 2^-k)
            // Trimming left a non-zero last digit, so taking one off needs no borrow. For
            // 9007199254740993 the text 9.007199254740993 becomes 9.007199254740992 followed by
            // thirty nines, just below the tie.
            down.back() = static_cast<char>(down.back() - 1);
            down += std::string(30, '9') + exp;
            EXPECT_EQ(bits(*decimal_to_double(down)), bits(lo)) << down;
            // The deciding digit past the kept significant digits.
            const std::string far_up = mant + std::string(900, '0') + "1" + exp;
            // The 1 comes after 900 more zeros; if it were lost, the text would read as the tie.
            // That shows when lo is even, since the tie then goes to lo and not to hi.
            EXPECT_EQ(bits(*decimal_to_double(far_up)), bits(hi)) << far_up;
            expect_matches_reference(tie);
            expect_matches_reference(up);
            expect_matches_reference(down);
        }
    }
}

TEST(DecimalToDouble, LongDigitStringsBeyondTheKeptDigits) {
    // Over 800 significant digits: the digits past the kept ones decide only through their sticky bit.
    std::string one_then_zeros = "1" + std::string(2000, '0');
    EXPECT_EQ(*decimal_to_double(one_then_zeros + "e-2000"), 1.0);
    EXPECT_EQ(*decimal_to_double("0." + std::string(5000, '0') + "1e5001"), 1.0);
    // 2^53 + 1 followed by 1000 zeros and a final 1, scaled back: just above the tie.
    std::string s = "9007199254740993" + std::string(1000, '0') + "1e-1001";
    EXPECT_EQ(*decimal_to_double(s), 9007199254740994.0);
    std::string t = "9007199254740993" + std::string(1000, '0') + "e-1000";
    EXPECT_EQ(*decimal_to_double(t), 9007199254740992.0);
    expect_matches_reference(s);
    expect_matches_reference(t);
    // The largest operands of the exact path: over 800 digits at the smallest and largest magnitudes.
    for (const char* exp : {"e-1224", "e-1225", "e-591", "e-592", "e-900"}) {
        // 900 nines are just under 1e900, so the exponents give about 1e-324 and 1e-325 (both
        // zero), 1e309 (infinity), 1e308 (finite) and 1 (rounded up to 1.0).
        expect_matches_reference(std::string(900, '9') + exp);
        expect_matches_reference("2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757" + std::string(500, '0') + "1" + exp);
    }
    expect_matches_reference("2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757e-324");
    // A huge run of leading zeros and a huge exponent cancel.
    EXPECT_EQ(*decimal_to_double("0." + std::string(100000, '0') + "25e100001"), 2.5);
    EXPECT_EQ(*decimal_to_double(std::string(100000, '1') + "e-100000"), *decimal_to_double("0.1111111111111111111111"));
}

TEST(DecimalToDouble, RoundTripsShortestTextOfRandomDoubles) {
    std::mt19937_64 rng(12345);
    for (int n = 0; n < 200000; ++n) {
        // Random bit patterns spread evenly over the exponents, so they reach tiny and huge
        // magnitudes that evenly drawn values would miss.
        double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        std::string s = to_shortest(v);
        auto r = decimal_to_double(s);
        ASSERT_TRUE(r.has_value()) << s;
        ASSERT_EQ(bits(*r), bits(v)) << s;
    }
}

TEST(DecimalToDouble, MatchesReferenceOnRandomDecimalText) {
    std::mt19937_64 rng(2024);
    auto digit = [&] { return static_cast<char>('0' + rng() % 10); };
    for (int n = 0; n < 300000; ++n) {
        std::string s;
        switch (rng() % 4) {
            case 0: s.push_back('-'); break;
            case 1: s.push_back('+'); break;
            default: break;
        }
        // Shape 0 has no integer digits, shape 4 up to 899 fraction digits and shape 5 up to 59
        // integer digits; the rest stay short.
        const int shape = static_cast<int>(rng() % 6);
        size_t nint = shape == 0 ? 0 : rng() % (shape == 5 ? 60 : 20);
        size_t nfrac = rng() % (shape == 4 ? 900 : 25);
        // Without a digit the text would be refused by the grammar and expect_matches_reference()
        // would fail.
        if (nint == 0 && nfrac == 0) nint = 1;
        for (size_t i = 0; i < nint; ++i) s.push_back(digit());
        if (nfrac || rng() % 2) s.push_back('.');
        for (size_t i = 0; i < nfrac; ++i) s.push_back(digit());
        if (rng() % 3) {
            s.push_back(rng() % 2 ? 'e' : 'E');
            if (rng() % 2) s.push_back(rng() % 2 ? '-' : '+');
            const int range = (rng() % 4 == 0) ? 400 : 340;
            s += std::to_string(rng() % range);
        }
        expect_matches_reference(s);
        if (HasFatalFailure()) return;
    }
}

TEST(DecimalToDouble, MatchesReferenceNearSubnormalAndOverflowEdges) {
    std::mt19937_64 rng(99);
    for (int n = 0; n < 60000; ++n) {
        std::string s = std::to_string(1 + rng() % 9) + ".";
        const size_t nd = 1 + rng() % 40;
        for (size_t i = 0; i < nd; ++i) s.push_back(static_cast<char>('0' + rng() % 10));
        // Odd rounds draw exponents from -300 to -325, even ones from 300 to 309, so values fall
        // on both sides of the smallest subnormal and of the largest double.
        const int e = (n % 2) ? -(300 + static_cast<int>(rng() % 26)) : 300 + static_cast<int>(rng() % 10);
        s += "e" + std::to_string(e);
        expect_matches_reference(s);
        if (HasFatalFailure()) return;
    }
}

TEST(FloatTextToDouble, WordsAndNumbers) {
    using kestune::utils::float_text_to_double;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Words match in any letter case but only whole, with at most one sign directly before them.
    // NaN is left to the loop below, since it never equals itself.
    const Case cases[] = {
        {"1.5", 1.5},     {"-2e3", -2000.0}, {"inf", inf},         {"+INF", inf},   {"-Infinity", -inf},
        {"iNfInItY", inf}, {"infinit", std::nullopt}, {"infinityy", std::nullopt}, {"in", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt},     {"--1", std::nullopt},      {"- inf", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(float_text_to_double(c.text), c.want) << c.text;
    for (const char* t : {"nan", "NaN", "+nan", "-NAN"}) {
        auto v = float_text_to_double(t);
        ASSERT_TRUE(v) << t;
        EXPECT_TRUE(std::isnan(*v)) << t;
        EXPECT_EQ(std::signbit(*v), t[0] == '-') << t;
    }
}
