#include "core/parser/object_bounds.h"

#include <algorithm>

#include "core/utils/ascii.h"

namespace kestune::parser {

namespace {

// How far past a header or section keyword the test for what follows it reads: a real file has
// the object or the section's first token a few bytes on; past the window the keyword is taken
// as it stands, and a keyword that many others lead to is read a bounded number of times.
constexpr size_t kFollowWindow = 64;
// How far back before a `stream` keyword the test for a dictionary's end looks through comment
// lines ("<< /Length 9 >> % note" on the line before it).
constexpr size_t kCommentWindow = 1024;

// The first byte past whitespace and comments from `pos`, looking at most kFollowWindow bytes on;
// none when the window holds only blanks (and the data go on).
std::optional<size_t> next_token_near(ByteView f, size_t pos, size_t* reached) {
    const size_t limit = std::min(f.size(), pos + kFollowWindow);
    size_t at = pos;
    while (at < limit) {
        if (f[at] == '%') {
            while (at < limit && f[at] != '\r' && f[at] != '\n') ++at;
            continue;
        }
        if (!is_pdf_whitespace(f[at])) break;
        ++at;
    }
    *reached = std::max(*reached, at);
    if (at >= limit && limit < f.size()) return std::nullopt;
    return at;
}

// Whether what follows a header's `obj` (ending at `pos`) can begin an object: a number, a name,
// a string, an array or a dictionary, true, false, null, or at once `endobj`.
bool object_can_begin(ByteView f, size_t pos, size_t* reached) {
    const auto at = next_token_near(f, pos, reached);
    if (!at || *at >= f.size()) return true;
    const uint8_t c = f[*at];
    if (is_digit(c) || c == '<' || c == '[' || c == '(' || c == '/' || c == '+' || c == '-' || c == '.') return true;
    *reached = std::max(*reached, std::min(f.size(), *at + 6));
    return keyword_at(f, *at, "true") || keyword_at(f, *at, "false") || keyword_at(f, *at, "null") ||
           keyword_at(f, *at, "endobj");
}

// Whether a cross-reference section begins at `at`: `xref` or `startxref` before a number, or
// `trailer` before a dictionary.
bool section_at(ByteView f, size_t at, size_t* reached) {
    auto followed_by = [&](std::string_view word, auto&& first) {
        if (!keyword_at(f, at, word)) return false;
        const auto next = next_token_near(f, at + word.size(), reached);
        return !next || *next >= f.size() || first(*next);
    };
    auto number = [&](size_t p) { return is_digit(f[p]); };
    auto dictionary = [&](size_t p) { return bytes_at(f, p, "<<"); };
    return followed_by("xref", number) || followed_by("startxref", number) || followed_by("trailer", dictionary);
}

}  // namespace

std::optional<ObjHeader> object_header_at(ByteView f, size_t p, size_t* reached) {
    const size_t n = f.size();
    size_t q = p;
    auto none = [&](size_t at) -> std::optional<ObjHeader> {
        if (reached) *reached = at;
        return std::nullopt;
    };
    if (p > 0 && p <= n && !is_pdf_delimiter(f[p - 1])) return none(p);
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

bool keyword_at(ByteView f, size_t pos, std::string_view word) {
    if (!bytes_at(f, pos, word)) return false;
    const size_t after = pos + word.size();
    return after >= f.size() || is_pdf_delimiter(f[after]);
}

bool endstream_at(ByteView f, size_t pos) {
    return keyword_at(f, pos, "endstream") || (bytes_at(f, pos, "endstream") && bytes_at(f, pos + 9, "endobj"));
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
    ObjectEnd out{false, ObjectEndKind::None, {pos, at}, at};
    auto ends = [&](ObjectEndKind kind) {
        out.ends = true;
        out.kind = kind;
        return out;
    };
    if (at >= f.size()) return ends(ObjectEndKind::EndOfData);
    out.reached = std::min(f.size(), at + 9);
    if (keyword_at(f, at, "endobj")) return ends(ObjectEndKind::EndObj);
    if (section_at(f, at, &out.reached)) return ends(ObjectEndKind::Section);
    if (auto header = object_header_at(f, at, &out.reached)) {
        if (object_can_begin(f, header->end, &out.reached)) return ends(ObjectEndKind::NextObject);
    }
    return out;
}

bool stream_after_dictionary(ByteView f, size_t at, size_t* reached) {
    size_t low = at;
    auto answer = [&](bool yes) {
        if (reached) *reached = low;
        return yes;
    };
    const size_t after = at + 6;
    if (!bytes_at(f, at, "stream") || after >= f.size() || !is_pdf_whitespace(f[after])) return answer(false);
    // Whether `>>` ends just before `end`, past whitespace.
    auto dictionary_ends_before = [&](size_t end) {
        const size_t j = whitespace_before(f, end);
        low = std::min(low, j >= 2 ? j - 2 : 0);
        return j >= 2 && f[j - 1] == '>' && f[j - 2] == '>';
    };
    if (dictionary_ends_before(at)) return answer(true);
    // Comment lines between the dictionary and the keyword: on each line before it, a `%` that
    // follows the dictionary's end starts a comment that runs to the line's end.
    const size_t floor = at > kCommentWindow ? at - kCommentWindow : 0;
    size_t line_end = whitespace_before(f, at, floor);
    while (line_end > floor) {
        size_t line_start = line_end;
        while (line_start > floor && f[line_start - 1] != '\r' && f[line_start - 1] != '\n') --line_start;
        low = std::min(low, line_start);
        bool commented = false;
        for (size_t p = line_start; p < line_end; ++p) {
            if (f[p] != '%') continue;
            commented = true;
            if (dictionary_ends_before(p)) return answer(true);
        }
        if (!commented || line_start == floor) break;
        line_end = whitespace_before(f, line_start, floor);
    }
    return answer(false);
}

size_t whitespace_before(ByteView f, size_t at, size_t floor) {
    while (at > floor && is_pdf_whitespace(f[at - 1])) --at;
    return at;
}

size_t stream_data_start(ByteView f, size_t at) {
    const size_t n = f.size();
    if (bytes_at(f, at, "\r\r\n")) return at + 3;
    if (at < n && f[at] == '\r') ++at;
    if (at < n && f[at] == '\n') ++at;
    return std::min(at, n);
}

}  // namespace kestune::parser
