/*
 * Converts loosely typed PDF values by testing which kind of value the object holds, and reports a
 * mismatch as an empty optional. The tuple, rectangle and matrix conversions pass each component
 * through safe_float, so they share its rules and fail as a whole when one component fails. No
 * state is kept between calls.
 */
#include "core/utils/casting.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "core/utils/decimal.h"

namespace kestune::utils {

namespace {

// A string's text as a float: only ASCII can match the grammar, so valid UTF-8 is implied.
std::optional<double> parse_float_text(std::string_view text) {
    const auto v = float_text_to_double(text);  // checks the number grammar itself
    // Overflow arrives as infinity, not as none, so "1e400" is rejected here, while "1e-400"
    // passes as 0.0.
    if (!v || std::isinf(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<int64_t> safe_int(const PDFObject& o) {
    if (const auto* i = std::get_if<int64_t>(&o.variant())) return *i;
    return std::nullopt;
}

std::optional<double> safe_float(const PDFObject& o) {
    // Integers beyond 2^53 can round: 9007199254740993 becomes 9007199254740992.
    if (const auto* i = std::get_if<int64_t>(&o.variant())) return static_cast<double>(*i);
    // A Real skips the infinity test applied to text.
    if (const auto* d = std::get_if<double>(&o.variant())) return *d;
    if (const PdfString* s = o.string_if()) return parse_float_text(s->bytes);
    return std::nullopt;
}

std::optional<std::array<double, 3>> safe_float_triple(const PDFObject& a, const PDFObject& b, const PDFObject& c) {
    // Starts uninitialised, so it may be returned only once the loop has filled each slot.
    std::array<double, 3> out;
    const PDFObject* in[3] = {&a, &b, &c};
    for (size_t i = 0; i < 3; ++i) {
        const auto v = safe_float(*in[i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

std::optional<std::array<double, 4>> safe_float_quadruple(const PDFObject& a, const PDFObject& b,
                                                          const PDFObject& c, const PDFObject& d) {
    std::array<double, 4> out;
    const PDFObject* in[4] = {&a, &b, &c, &d};
    for (size_t i = 0; i < 4; ++i) {
        const auto v = safe_float(*in[i]);
        if (!v) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

std::optional<Rect> safe_rect_list(const PDFObject& o) {
    const PDFArray* a = o.array_if();
    // The size test must precede the indexing below; elements after the fourth are ignored.
    if (a == nullptr || a->size() < 4) return std::nullopt;
    return safe_rect((*a)[0], (*a)[1], (*a)[2], (*a)[3]);
}

std::optional<Matrix> safe_matrix(const PDFObject& a, const PDFObject& b, const PDFObject& c, const PDFObject& d,
                                  const PDFObject& e, const PDFObject& f) {
    Matrix out;
    const PDFObject* in[6] = {&a, &b, &c, &d, &e, &f};
    for (size_t i = 0; i < 6; ++i) {
        const auto v = safe_float(*in[i]);
        if (!v) return std::nullopt;
        // Slots 0 to 5 take a to f in argument order.
        out[i] = *v;
    }
    return out;
}

}  // namespace kestune::utils
