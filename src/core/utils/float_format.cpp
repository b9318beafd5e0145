/*
 * Appends doubles as text in two styles; each writer lets append_special take NaN and the
 * infinities first, so the std::to_chars calls see finite values only.
 */
#include "core/utils/float_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kestune::utils {

namespace {

bool append_special(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_float_repr(std::string& out, double v) {
    if (append_special(out, v)) return;
    // 64 bytes suffice because the range test below keeps long runs of zeros out of the fixed
    // form.
    char buf[64];
    const double mag = std::fabs(v);
    // Zero is excluded by hand, so 0.0 and -0.0 take the fixed path.
    if (mag >= 1e16 || (mag != 0.0 && mag < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
        size_t e = s.find('e');
        out.append(s.substr(0, e + 1));
        size_t i = e + 1;
        // to_chars pads the exponent to two digits: 1e-05 becomes 1e-5, 1e+16 becomes 1e16.
        if (s[i] == '-') out.push_back(s[i++]);
        else if (s[i] == '+') ++i;
        while (i + 1 < s.size() && s[i] == '0') ++i;
        out.append(s.substr(i));
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    out.append(s);
    // Whole values arrive without a point: 612 becomes 612.0.
    if (s.find('.') == std::string_view::npos) out += ".0";
}

void append_float_plain(std::string& out, double v) {
    if (append_special(out, v)) return;
    // The longest fixed form of a double is below 330 characters.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

}  // namespace kestune::utils
