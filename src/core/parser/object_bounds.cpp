#include "core/parser/object_bounds.h"

#include <algorithm>

#include "core/utils/ascii.h"

namespace kestune::parser {

std::optional<ObjHeader> object_header_at(ByteView f, size_t p, size_t* reached) {
    const size_t n = f.size();
    size_t q = p;
    auto none = [&](size_t at) -> std::optional<ObjHeader> {
        if (reached) *reached = at;
        return std::nullopt;
    };
    while (q < n && is_digit(f[q])) ++q;
    if (q == p) return none(q);
    const size_t a_end = q;
    size_t s = q;
    while (s < n && is_ascii_space(f[s])) ++s;
    if (s == q || s >= n || !is_digit(f[s])) return none(s);
    size_t g = s;
    while (g < n && is_digit(f[g])) ++g;
    size_t k = g;
    while (k < n && is_ascii_space(f[k])) ++k;
    if (k == g || !bytes_at(f, k, "obj")) return none(k);
    if (k + 3 < n && is_word_byte(f[k + 3])) return none(k + 3);
    if (reached) *reached = k + 3;
    return ObjHeader{p, k + 3, f.subspan(p, a_end - p), f.subspan(s, g - s)};
}

size_t skip_blanks(ByteView f, size_t pos, const BlankRun* known) {
    const size_t n = f.size();
    // Inside `known`, a comment or line end is one `known` met too (a keyword there lies in one
    // of its comments), and from it on both skips read the same.
    auto inside_known = [&](size_t at) { return known && at > known->from && at < known->to; };
    while (pos < n) {
        const uint8_t c = f[pos];
        if (c == '%') {
            if (inside_known(pos)) return known->to;
            while (pos < n && f[pos] != '\r' && f[pos] != '\n') ++pos;
            continue;
        }
        if (!is_pdf_whitespace(c)) return pos;
        if ((c == '\r' || c == '\n') && inside_known(pos)) return known->to;
        ++pos;
    }
    return n;
}

ObjectEnd object_ends_before(ByteView f, size_t pos, const BlankRun* known) {
    const size_t at = skip_blanks(f, pos, known);
    ObjectEnd out{false, {pos, at}, at};
    if (at >= f.size() || bytes_at(f, at, "endobj") || bytes_at(f, at, "xref") || bytes_at(f, at, "trailer") ||
        bytes_at(f, at, "startxref")) {
        out.ends = true;
        out.reached = std::min(f.size(), at + 9);
        return out;
    }
    out.ends = object_header_at(f, at, &out.reached).has_value();
    return out;
}

bool stream_after_dictionary(ByteView f, size_t at, size_t* reached) {
    size_t j = at;
    if (!bytes_at(f, at, "stream")) {
        if (reached) *reached = j;
        return false;
    }
    while (j > 0 && is_pdf_whitespace(f[j - 1])) --j;
    if (reached) *reached = j >= 2 ? j - 2 : 0;
    return j >= 2 && f[j - 1] == '>' && f[j - 2] == '>';
}

}  // namespace kestune::parser
