// Decimal text to double, correctly rounded (round half to even), with exact integer arithmetic.
//
// The text is reduced to an integer M of at most kMaxDigits significant digits and a decimal
// exponent E (value = M * 10^E). When digits beyond kMaxDigits are not all zero, a final digit 1 is
// appended instead: every halfway point between two doubles has fewer than 770 significant digits,
// so this keeps the value on the same side of every rounding boundary. Short inputs take an exact
// floating-point fast path; the rest compute the top 64 bits of M * 10^E (by multiplication, or by
// long division for negative E) with a sticky bit for what lies below, and round those.
#include "core/utils/decimal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/utils/ascii.h"

namespace kestune::utils {

namespace {

constexpr int64_t kMaxDigits = 800;

// Fixed-capacity unsigned big integer, little-endian 32-bit limbs. The largest value needed is
// about 3806 bits: the divisor 10^1126 (at most 801 kept digits of a value not below 10^-325)
// shifted left by 64, and the dividend scaled to the same size.
class Big {
public:
    static constexpr int kLimbs = 124;

    bool is_zero() const { return n_ == 0; }
    int limbs() const { return n_; }

    void mul_add_small(uint32_t mul, uint32_t add) {
        uint64_t carry = add;
        for (int i = 0; i < n_; ++i) {
            const uint64_t t = uint64_t{d_[i]} * mul + carry;
            d_[i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) d_[n_++] = static_cast<uint32_t>(carry);
    }

    void mul_pow10(int64_t k) {
        static constexpr uint32_t kPow10[10] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
        for (; k >= 9; k -= 9) mul_add_small(kPow10[9], 0);
        if (k > 0) mul_add_small(kPow10[k], 0);
    }

    void shl(int64_t bits) {
        if (n_ == 0 || bits == 0) return;
        const int words = static_cast<int>(bits / 32);
        const int rem = static_cast<int>(bits % 32);
        if (rem) {
            uint32_t carry = 0;
            for (int i = 0; i < n_; ++i) {
                const uint32_t v = d_[i];
                d_[i] = (v << rem) | carry;
                carry = v >> (32 - rem);
            }
            if (carry) d_[n_++] = carry;
        }
        if (words) {
            for (int i = n_ - 1; i >= 0; --i) d_[i + words] = d_[i];
            std::fill(d_, d_ + words, 0u);
            n_ += words;
        }
    }

    void shr1() {
        for (int i = 0; i < n_; ++i) d_[i] = (d_[i] >> 1) | (i + 1 < n_ ? d_[i + 1] << 31 : 0u);
        trim();
    }

    int64_t bit_length() const { return n_ == 0 ? 0 : int64_t{n_ - 1} * 32 + (32 - std::countl_zero(d_[n_ - 1])); }

    int compare(const Big& o) const {
        if (n_ != o.n_) return n_ < o.n_ ? -1 : 1;
        for (int i = n_ - 1; i >= 0; --i)
            if (d_[i] != o.d_[i]) return d_[i] < o.d_[i] ? -1 : 1;
        return 0;
    }

    // *this -= o; requires *this >= o.
    void sub(const Big& o) {
        int64_t borrow = 0;
        for (int i = 0; i < n_; ++i) {
            int64_t t = int64_t{d_[i]} - (i < o.n_ ? int64_t{o.d_[i]} : 0) - borrow;
            borrow = t < 0;
            d_[i] = static_cast<uint32_t>(t + (borrow << 32));
        }
        trim();
    }

    // The 64 bits below and including the top set bit (value must be at least 2^63), and
    // whether any bit below them is set.
    uint64_t top64(bool& sticky) const {
        const int64_t bl = bit_length();
        const int64_t low = bl - 64;
        uint64_t r = 0;
        for (int64_t b = bl - 1; b >= low; --b) r = (r << 1) | bit(b);
        sticky = false;
        const int whole = static_cast<int>(low / 32);
        for (int i = 0; i < whole && !sticky; ++i) sticky = d_[i] != 0;
        if (!sticky && low % 32) sticky = (d_[whole] & ((1u << (low % 32)) - 1)) != 0;
        return r;
    }

    uint64_t low64() const { return (n_ > 1 ? uint64_t{d_[1]} << 32 : 0) | (n_ > 0 ? d_[0] : 0); }

    void set_small(uint64_t v) {
        n_ = 0;
        if (v) {
            d_[n_++] = static_cast<uint32_t>(v);
            if (v >> 32) d_[n_++] = static_cast<uint32_t>(v >> 32);
        }
    }

private:
    uint32_t bit(int64_t b) const { return (d_[b / 32] >> (b % 32)) & 1u; }
    void trim() {
        while (n_ > 0 && d_[n_ - 1] == 0) --n_;
    }

    // Only the first n_ limbs are meaningful (and ever read); the rest stay uninitialised so that
    // the fast path costs no clearing.
    uint32_t d_[kLimbs];
    int n_ = 0;
};

constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Rounds (q + f) * 2^exp2 to the nearest double, ties to even, where q >= 2^63 holds the exact top
// bits and `sticky` says whether the fraction f is non-zero.
double round_bits(uint64_t q, int64_t exp2, bool sticky) {
    const int64_t top = 63 + exp2;  // exponent of the leading bit
    if (top > 1023) return std::numeric_limits<double>::infinity();
    const int64_t lsb = std::max<int64_t>(top - 52, -1074);
    const int64_t drop = lsb - exp2;  // at least 11
    if (drop > 64) return 0.0;        // below half the smallest subnormal
    uint64_t kept;
    bool up;
    if (drop == 64) {
        kept = 0;
        const uint64_t half = uint64_t{1} << 63;
        up = q > half || (q == half && sticky);  // an exact tie rounds to even 0
    } else {
        kept = q >> drop;
        const uint64_t rem = q & ((uint64_t{1} << drop) - 1);
        const uint64_t half = uint64_t{1} << (drop - 1);
        up = rem > half || (rem == half && (sticky || (kept & 1)));
    }
    kept += up;  // at most 2^53, exact as a double
    return std::ldexp(static_cast<double>(kept), static_cast<int>(lsb));
}

}  // namespace

std::optional<double> decimal_to_double(std::string_view text) {
    const size_t n = text.size();
    size_t i = 0;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }

    // Mantissa: digits, optional point, digits; at least one digit in all.
    Big m;
    uint64_t fast = 0;        // the kept digits while they fit (at most 19)
    int64_t kept = 0;         // significant digits kept in m / fast
    bool tail_nonzero = false;
    int64_t point_exp = 0;    // value = 0.d1d2... * 10^point_exp before the exponent part
    bool seen_sig = false;
    size_t ndigits = 0;
    uint32_t chunk = 0;       // pending digits not yet folded into m
    int chunk_len = 0;
    static constexpr uint32_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

    auto take_digit = [&](uint32_t d, bool in_fraction) {
        ++ndigits;
        if (!seen_sig) {
            if (d == 0) {
                if (in_fraction) --point_exp;
                return;
            }
            seen_sig = true;
        }
        if (!in_fraction) ++point_exp;
        if (kept < kMaxDigits) {
            ++kept;
            if (kept <= 19) fast = fast * 10 + d;
            chunk = chunk * 10 + d;
            if (++chunk_len == 9) {
                m.mul_add_small(kPow10[9], chunk);
                chunk = 0;
                chunk_len = 0;
            }
        } else if (d != 0) {
            tail_nonzero = true;
        }
    };

    while (i < n && is_digit(text[i])) take_digit(static_cast<uint32_t>(text[i++] - '0'), false);
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && is_digit(text[i])) take_digit(static_cast<uint32_t>(text[i++] - '0'), true);
    }
    if (ndigits == 0) return std::nullopt;

    int64_t exp10 = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            eneg = text[i] == '-';
            ++i;
        }
        if (i >= n || !is_digit(text[i])) return std::nullopt;
        constexpr int64_t kExpCap = 1'000'000'000;  // far beyond any finite or non-zero result
        for (; i < n && is_digit(text[i]); ++i)
            exp10 = std::min(kExpCap, exp10 * 10 + (text[i] - '0'));
        if (eneg) exp10 = -exp10;
    }
    if (i != n) return std::nullopt;

    const double zero = neg ? -0.0 : 0.0;
    if (kept == 0) return zero;

    // The value lies in [10^(mag-1), 10^mag). point_exp is bounded by the text length.
    const int64_t mag = point_exp + exp10;
    if (mag > 310) return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (mag < -324) return zero;  // below 10^-324 < 2^-1075, half the smallest subnormal

    int64_t e = mag - kept;  // value = M * 10^e

    // Fast path: M and 10^|e| are exact doubles, so one operation rounds correctly.
    if (!tail_nonzero && kept <= 19 && fast <= (uint64_t{1} << 53) && e >= -22 && e <= 22) {
        const double v = static_cast<double>(fast);
        const double r = e >= 0 ? v * kExactPow10[e] : v / kExactPow10[-e];
        return neg ? -r : r;
    }

    if (chunk_len) m.mul_add_small(kPow10[chunk_len], chunk);
    if (tail_nonzero) {
        m.mul_add_small(10, 1);
        --e;
    }

    uint64_t q;
    int64_t exp2;
    bool sticky = false;
    if (e >= 0) {
        m.mul_pow10(e);  // < 10^310
        const int64_t bl = m.bit_length();
        if (bl <= 64) {
            q = m.low64() << (64 - bl);
            exp2 = bl - 64;
        } else {
            q = m.top64(sticky);
            exp2 = bl - 64;
        }
    } else {
        // q = floor(M * 2^s / 10^-e) with s chosen so that 2^63 <= q < 2^65.
        Big d;
        d.set_small(1);
        d.mul_pow10(-e);
        const int64_t s = 64 + d.bit_length() - m.bit_length();
        if (s >= 0) m.shl(s);
        else d.shl(-s);
        // Long division, one quotient bit at a time from bit 64 down.
        d.shl(64);
        uint64_t qlow = 0;
        bool qhigh = false;  // bit 64 of the quotient
        for (int b = 64; b >= 0; --b) {
            if (m.compare(d) >= 0) {
                m.sub(d);
                if (b == 64) qhigh = true;
                else qlow |= uint64_t{1} << b;
            }
            d.shr1();
        }
        sticky = !m.is_zero();
        exp2 = -s;
        if (qhigh) {
            sticky = sticky || (qlow & 1);
            q = (qlow >> 1) | (uint64_t{1} << 63);
            exp2 += 1;
        } else {
            q = qlow;
        }
    }
    const double r = round_bits(q, exp2, sticky);
    return neg ? -r : r;
}

std::optional<double> float_text_to_double(std::string_view text) {
    std::string_view word = text;
    bool neg = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        neg = word[0] == '-';
        word.remove_prefix(1);
    }
    if (ascii_iequals(word, "nan")) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return neg ? -nan : nan;
    }
    if (ascii_iequals(word, "inf") || ascii_iequals(word, "infinity")) {
        const double inf = std::numeric_limits<double>::infinity();
        return neg ? -inf : inf;
    }
    return decimal_to_double(text);
}

}  // namespace kestune::utils
