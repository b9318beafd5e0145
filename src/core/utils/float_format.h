// Locale-free text forms of doubles for object representations: the shortest decimal that
// reads back as the same double, with NaN, inf and -inf written as such.
#pragma once

#include <string>

namespace kestune::utils {

// Always with a fraction or an exponent: 0.0, 612.0, 0.5, -0.0; exponent form with a lower-case
// e, no plus sign and no leading zeros for magnitudes from 1e16 up and non-zero magnitudes
// below 1e-4: 1e16, 1.5e-5.
void append_float_repr(std::string& out, double v);

// Never in exponent form, whole values without a fraction: 2, 0.5, 0.0000001,
// 100000000000000000000.
void append_float_plain(std::string& out, double v);

}  // namespace kestune::utils
