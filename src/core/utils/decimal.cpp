#include "core/utils/decimal.h"

#include <charconv>

namespace kestune::utils {

// Placeholder until the hand-written conversion lands.
std::optional<double> decimal_to_double(std::string_view text) {
    if (text.empty()) return std::nullopt;
    size_t i = 0;
    bool neg = false;
    if (text[0] == '+' || text[0] == '-') {
        neg = text[0] == '-';
        i = 1;
    }
    std::string_view body = text.substr(i);
    if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9'))) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) {
        if (r.ec != std::errc::result_out_of_range) return std::nullopt;
    }
    return neg ? -v : v;
}

}  // namespace kestune::utils
