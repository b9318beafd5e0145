// Saturating conversions from double to integers, saturating unsigned sums and products, and total-order sort keys for doubles.
// Every double-to-integer conversion in the project goes through these helpers: a bare
// static_cast of NaN or of an out-of-range value is undefined behaviour.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kestune::utils {

// NaN gives 0, values below or above the range of Int give its minimum or maximum, any other
// value is truncated toward zero.
template <class Int>
constexpr Int saturating_cast(double v) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    using L = std::numeric_limits<Int>;
    // Both bounds are exact doubles: the minimum is 0 or -2^digits, and max + 1 is 2^digits.
    constexpr double lo = static_cast<double>(L::min());
    constexpr double hi_excl = 2.0 * static_cast<double>(L::max() / 2 + 1);
    if (v != v) return 0;
    if (v <= lo) return L::min();
    if (v >= hi_excl) return L::max();
    return static_cast<Int>(v);
}

// a + b and a * b for unsigned integers, the largest value of the type when the result does not fit.
template <class U>
constexpr U saturating_add(U a, U b) {
    static_assert(std::is_unsigned_v<U> && !std::is_same_v<U, bool>);
    U r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<U>::max() : r;
}
template <class U>
constexpr U saturating_mul(U a, U b) {
    static_assert(std::is_unsigned_v<U> && !std::is_same_v<U, bool>);
    U r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<U>::max() : r;
}

constexpr int64_t to_i64(double v) { return saturating_cast<int64_t>(v); }
constexpr int32_t to_i32(double v) { return saturating_cast<int32_t>(v); }
constexpr uint32_t to_u32(double v) { return saturating_cast<uint32_t>(v); }
constexpr size_t to_usize(double v) { return saturating_cast<size_t>(v); }

// Rotation in degrees reduced to 0..359 (Euclidean remainder; no overflow for any input).
constexpr int64_t rotation_mod_360(int64_t degrees) {
    const int64_t r = degrees % 360;
    return r < 0 ? r + 360 : r;
}

// A key whose unsigned order is the numeric order of doubles: -inf < ... < -0.0 < +0.0 < ... < +inf,
// and every NaN (whatever its sign or payload) after +inf. Sorting by this key is a strict weak order.
constexpr uint64_t total_order_key(double v) {
    if (v != v) return std::numeric_limits<uint64_t>::max();
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    return (bits >> 63) ? ~bits : (bits | (uint64_t{1} << 63));
}

// Strict "less than" over total_order_key, for std::sort and friends.
constexpr bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// total_order_key with -0.0 and +0.0 as one value: the key of sorts that must keep elements with
// numerically equal values in their order. Every NaN still sorts after +inf.
constexpr uint64_t numeric_order_key(double v) { return total_order_key(v == 0.0 ? 0.0 : v); }

// The IEEE-754 totalOrder key as a signed integer: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN,
// each NaN placed by its sign and payload. Keys of text-box grouping, whose tie-breaking follows it.
constexpr int64_t f64_total_key(double v) {
    const int64_t bits = std::bit_cast<int64_t>(v);
    const uint64_t mask = static_cast<uint64_t>(bits >> 63) >> 1;
    return static_cast<int64_t>(static_cast<uint64_t>(bits) ^ mask);
}

}  // namespace kestune::utils
