// Conversions of loosely typed PDF values into numbers and fixed-size numeric tuples that never
// fail: each gives the converted value or none.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/model/objects.h"
#include "core/utils/matrix.h"

namespace kestune::utils {

// An Int's value; every other kind (Real, Bool, numeric String included) gives none.
std::optional<int64_t> safe_int(const PDFObject& o);

// Int: nearest double. Real: unchanged. String: the whole text as a decimal number (optional sign,
// digits with an optional point, optional exponent) or one of inf, infinity, nan in any case;
// infinite values (overflow or the words) give none, nan gives NaN. Other kinds: none.
std::optional<double> safe_float(const PDFObject& o);

// safe_float of each argument left to right; none as soon as one gives none.
std::optional<std::array<double, 3>> safe_float_triple(const PDFObject& a, const PDFObject& b, const PDFObject& c);
std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& a, const PDFObject& b,
                                                          const PDFObject& c, const PDFObject& d);

inline std::optional<std::array<double, 3>> safe_rgb(const PDFObject& r, const PDFObject& g, const PDFObject& b) {
    return safe_float_triple(r, g, b);
}
inline std::optional<std::array<double, 4>> safe_cmyk(const PDFObject& c, const PDFObject& m, const PDFObject& y,
                                                      const PDFObject& k) {
    return safe_float_quadruple(c, m, y, k);
}
inline std::optional<Rect> safe_rect(const PDFObject& x0, const PDFObject& y0, const PDFObject& x1,
                                     const PDFObject& y1) {
    return safe_float_quadruple(x0, y0, x1, y1);
}

// safe_rect of the first four elements of an Array of at least four; otherwise none.
std::optional<Rect> safe_rect_list(const PDFObject& o);

std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f);

}  // namespace kestune::utils
