// Correctly rounded conversion of decimal text to double, locale-free.
#pragma once

#include <optional>
#include <string_view>

namespace kestune::utils {

// Accepts exactly: an optional sign, digits with an optional decimal point and at least one digit
// on one side of it, then an optional exponent (e or E, optional sign, at least one digit).
// Returns the correctly rounded value (round half to even); an overflowing value gives +-inf and an
// underflowing one +-0.0. Any other text gives none.
std::optional<double> decimal_to_double(std::string_view text);

// decimal_to_double, and also the words inf, infinity and nan in any letter case, each after an
// optional sign (a sign on nan sets the sign bit).
std::optional<double> float_text_to_double(std::string_view text);

}  // namespace kestune::utils
