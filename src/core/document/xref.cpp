#include "core/document/xref.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/parser/object_bounds.h"
#include "core/utils/limits.h"

namespace kestune::document {

namespace {

// Position just past the line end: skips to the next CR or LF, then over every CR and LF.
size_t skip_line(ByteView data, size_t pos) {
    const size_t n = data.size();
    while (pos < n && data[pos] != '\r' && data[pos] != '\n') ++pos;
    while (pos < n && (data[pos] == '\r' || data[pos] == '\n')) ++pos;
    return pos;
}

}  // namespace

size_t skip_xref_space(ByteView data, size_t pos) {
    while (pos < data.size() && is_xref_space(data[pos])) ++pos;
    return pos;
}

Result<std::pair<int64_t, size_t>> read_number(ByteView data) {
    size_t i = 0;
    bool neg = false;
    if (!data.empty() && data[0] == '-') {
        neg = true;
        i = 1;
    }
    const size_t digits_start = i;
    uint64_t v = 0;
    bool overflow = false;
    while (i < data.size() && is_digit(data[i])) {
        uint64_t d = data[i] - '0';
        if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
        ++i;
    }
    if (i == digits_start) return fail(PdfError::syntax_error("expected number"));
    if (overflow) return fail(PdfError::syntax_error("invalid number"));
    int64_t value = static_cast<int64_t>(v);
    return std::pair<int64_t, size_t>{neg ? -value : value, i};
}

uint64_t read_bytes_as_int(ByteView data) {
    uint64_t v = 0;
    for (uint8_t b : data) v = (v << 8) | b;
    return v;
}

ObjectBound object_bound_after(const std::vector<size_t>& starts, size_t offset) {
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const auto further = static_cast<size_t>(starts.end() - next);
    ObjectBound bound;
    if (further > 0) bound.end = *next;
    if (further > utils::limits::kMaxObjectReadOnHeaders) bound.read_on = next[utils::limits::kMaxObjectReadOnHeaders];
    return bound;
}

std::optional<uint64_t> parse_decimal(ByteView digits, uint64_t max) {
    if (digits.empty()) return std::nullopt;
    uint64_t v = 0;
    for (uint8_t c : digits) {
        if (!is_digit(c)) return std::nullopt;
        uint64_t d = c - '0';
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Result<uint64_t> find_startxref(ByteView file) {
    static constexpr std::string_view kWord = "startxref";
    if (file.size() < kWord.size()) return fail(PdfError::no_valid_xref());
    const size_t window_start = file.size() > 1024 ? file.size() - 1024 : 0;
    std::string_view window = as_chars(file.subspan(window_start));
    size_t at = window.rfind(kWord);
    if (at == std::string_view::npos) return fail(PdfError::no_valid_xref());
    size_t pos = skip_xref_space(file, window_start + at + kWord.size());
    size_t end = pos;
    while (end < file.size() && is_digit(file[end])) ++end;
    auto v = parse_decimal(file.subspan(pos, end - pos), UINT64_MAX);
    if (!v) return fail(PdfError::no_valid_xref());
    return *v;
}

Result<ClassicTable> read_classic_table(ByteView file, size_t offset) {
    ClassicTable out;
    const size_t n = file.size();
    size_t pos = offset + 4;
    for (;;) {
        pos = skip_xref_space(file, pos);
        if (pos >= n) break;
        if (bytes_at(file, pos, "trailer")) {
            pos += 7;
            break;
        }
        auto [start_raw, used1] = KESTUNE_TRY(read_number(file.subspan(pos)));
        pos = skip_xref_space(file, pos + used1);
        auto [count, used2] = KESTUNE_TRY(read_number(file.subspan(pos)));
        pos = skip_line(file, pos + used2);
        int64_t start = start_raw;
        for (int64_t i = 0; i < count; ++i) {
            auto [off, used_off] = KESTUNE_TRY(read_number(file.subspan(pos)));
            pos += used_off;
            while (pos < n && file[pos] == ' ') ++pos;
            auto [gen, used_gen] = KESTUNE_TRY(read_number(file.subspan(pos)));
            pos += used_gen;
            while (pos < n && file[pos] == ' ') ++pos;
            uint8_t type = 'f';
            if (pos < n) type = file[pos++];
            // The free-list head written under a subsection that starts one too high.
            if (i == 0 && start > 0 && type == 'f' && gen == 65535 && off == 0) --start;
            pos = skip_line(file, pos);
            if (type == 'n') {
                uint32_t objid = static_cast<uint32_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(i));
                out.xref.offsets[objid] = XRefEntry{static_cast<size_t>(static_cast<uint64_t>(off)),
                                                    static_cast<uint32_t>(static_cast<uint64_t>(gen)), false,
                                                    std::nullopt};
            }
        }
    }
    pos = skip_xref_space(file, pos);
    if (n - std::min(pos, n) >= 2 && file[pos] == '<' && file[pos + 1] == '<') out.trailer_pos = pos;
    return out;
}

size_t stream_data_end(ByteView rest, size_t keyword_at) {
    size_t at = std::min(keyword_at, rest.size());
    const bool lf = at > 0 && rest[at - 1] == '\n';
    if (lf) --at;
    if (at > 0 && rest[at - 1] == '\r') --at;
    // CR CR LF: a CR LF sent through a text-mode transfer.
    if (lf && at > 0 && rest[at - 1] == '\r' && rest[at] == '\r') --at;
    return at;
}

namespace {

constexpr std::string_view kEndstream = "endstream";
constexpr std::string_view kEndobj = "endobj";
// How far a damaged keyword may be from "endstream": bytes changed, left out or added.
constexpr size_t kKeywordEdits = 2;

// Whether `word` is "endstream" but for at most kKeywordEdits edits (Levenshtein distance), letters
// compared in either case.
bool near_endstream(std::string_view word) {
    const size_t m = kEndstream.size();
    if (word.size() + kKeywordEdits < m || word.size() > m + kKeywordEdits) return false;
    std::array<size_t, kEndstream.size() + 1> row{};
    for (size_t j = 0; j <= m; ++j) row[j] = j;
    for (size_t i = 1; i <= word.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= m; ++j) {
            const size_t above = row[j];
            const bool same = to_ascii_lower(word[i - 1]) == kEndstream[j - 1];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[m] <= kKeywordEdits;
}

// A damaged "endstream" at `at` ("endstrem", "ENDSTREAM", "end stream"): one word, or two on one
// line read as one, near the keyword. Where it ends, or none.
std::optional<size_t> damaged_endstream_at(ByteView f, size_t at) {
    const size_t longest = kEndstream.size() + kKeywordEdits;
    std::array<char, kEndstream.size() + kKeywordEdits> word{};
    size_t len = 0;
    size_t p = at;
    for (int words = 0; words < 2; ++words) {
        if (words == 1) {
            while (p < f.size() && (f[p] == ' ' || f[p] == '\t')) ++p;
        }
        const size_t word_start = p;
        while (p < f.size() && !is_pdf_delimiter(f[p])) {
            if (len == longest) return std::nullopt;
            word[len++] = static_cast<char>(f[p++]);
        }
        if (p == word_start) return std::nullopt;
        if (near_endstream(std::string_view(word.data(), len))) return p;
    }
    return std::nullopt;
}

// The keyword that `end` points into, or just past (into the blanks after it), of `size` bytes
// and at a place `is_it` takes: where it starts, at or after `start`, or none. An end at the
// keyword's first byte is before it, not in it.
template <class IsIt>
std::optional<size_t> keyword_under(ByteView f, size_t start, size_t end, size_t size, const IsIt& is_it) {
    for (size_t back = 1; back < size && back <= end - start; ++back) {
        if (is_it(end - back)) return end - back;
    }
    const size_t j = parser::whitespace_before(f, end, start);
    if (j - start >= size && is_it(j - size)) return j - size;
    return std::nullopt;
}

// The endstream keyword that ends the object and whose end an over-long Length points into or
// past, as a Length left too long by a conversion of line ends does: where the keyword starts, or
// none. The Length points into an endstream after which an object ends or just past it, or into
// an endobj or just past it with an endstream right before; `own` says whether such an endstream
// is this object's, not a later one's.
template <class Own>
std::optional<size_t> endstream_under(ByteView f, size_t start, size_t end, const Own& own) {
    auto closing = [&](size_t at) {
        return parser::endstream_at(f, at) && parser::object_ends_before(f, at + kEndstream.size()).ends;
    };
    std::optional<size_t> keyword = keyword_under(f, start, end, kEndstream.size(), closing);
    if (!keyword) {
        auto endobj = [&](size_t at) { return parser::keyword_at(f, at, kEndobj); };
        if (const auto at = keyword_under(f, start, end, kEndobj.size(), endobj)) {
            const size_t k = parser::whitespace_before(f, *at, start);
            if (k - start >= kEndstream.size() && closing(k - kEndstream.size())) keyword = k - kEndstream.size();
        }
    }
    if (keyword && own(*keyword)) return keyword;
    return std::nullopt;
}

// Whether `at` lies in a literal string or a comment of the stream data that begin at `start`,
// read as page content, that closes before `end` and before the next endstream after `at` (or
// holds that endstream in a string nested inside it): a keyword there is text the page shows. The
// string's text closes at the `)` that closes the parenthesis `at` lies in (of the string, or of a
// part of it in balanced parentheses), a comment's at its line end; a string left open runs on
// into whatever follows and shows no later object. Data that do not read as content show nothing:
// a byte outside strings and comments that no operator or operand holds, or a `)` that closes
// nothing (binary data, an inline image), and an `endstream` or `endobj` keyword outside them (no
// operator: the data end there, and the reading stops). The reading stops
// kMaxShownKeywordScanBytes from their start: a keyword past that shows nothing, and text still
// open there is taken for shown text.
bool shown_in_content(ByteView f, size_t start, size_t at, size_t end) {
    const size_t limit = std::min(f.size(), start + utils::limits::kMaxShownKeywordScanBytes);
    if (at > limit || at < start) return false;
    size_t depth = 0;  // of parentheses, in a string
    bool comment = false;
    size_t i = start;
    for (; i < at; ++i) {
        const uint8_t c = f[i];
        if (comment) {
            comment = c != '\r' && c != '\n';
        } else if (depth > 0) {
            if (c == '\\') {
                ++i;  // the escaped byte
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                --depth;
            }
        } else if (c == '%') {
            comment = true;
        } else if (c == '(') {
            depth = 1;
        } else if (c == ')' || c >= 0x7f || (c < 0x20 && !is_pdf_whitespace(c)) ||
                   (c == 'e' && (i == start || is_pdf_delimiter(f[i - 1])) &&
                    (parser::endstream_at(f, i) || parser::keyword_at(f, i, kEndobj)))) {
            return false;
        }
    }
    if (!comment && depth == 0) return false;
    // The text must close before the next endstream: one met while it is still open at its own
    // level is where the data end, the text left open running on into the next object; one in a
    // string nested inside it is shown text too. So each reading stops at the next endstream after
    // its own, and the readings of a file's streams, each from its own, stay linear in the file.
    const size_t inside = depth;
    for (i = at + kEndstream.size(); i < std::min(end, limit); ++i) {
        const uint8_t c = f[i];
        if (c == 'e' && parser::endstream_at(f, i)) return !comment && depth > inside;
        if (comment) {
            if (c == '\r' || c == '\n') return true;
        } else if (c == '\\') {
            ++i;  // the escaped byte
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < inside) {
            return true;
        }
    }
    return end > limit;
}

}  // namespace

StreamData stream_data(ByteView file, size_t start, std::optional<uint64_t> length, const StreamKeywords& keywords) {
    using parser::ObjectEndKind;
    const size_t n = file.size();
    start = std::min(start, n);
    const bool fits = length && *length <= n - start;
    const size_t by_length = fits ? start + static_cast<size_t>(*length) : n;
    const ByteView rest = file.subspan(start);
    auto at_endstream = [&](size_t at) -> StreamData {
        return {{start + stream_data_end(rest, at - start), at + kEndstream.size()}, true};
    };
    // The first endstream after which the object ends, and the object's own endobj (the first
    // one after which the next object begins), each found when first needed (a sound file, whose
    // Length endstream follows, never asks).
    std::optional<std::optional<size_t>> closing_found;
    auto closing = [&] {
        if (!closing_found) closing_found = keywords.closing_endstreams.next(start);
        return *closing_found;
    };
    std::optional<std::optional<size_t>> object_end_found;
    auto object_end = [&] {
        if (!object_end_found) object_end_found = keywords.closing_endobjs.next(start);
        return *object_end_found;
    };
    // Whether an endstream after which an object ends is this object's: the object did not end
    // before it, at an endobj (followed by the next object) with another stream's data begun
    // between the two (an endobj with no stream begun after it is text in the data), unless the
    // first endstream after which an object ends, where the data would end, comes before it and
    // is text that the data, read as page content, show in a string or comment that closes before
    // it: a page may show a whole object, stream and all, and its Length still point into its own
    // endstream. (Data that end in a string left open show no later object: the string runs on
    // into it, and the data end at that first endstream.)
    auto own = [&](size_t at) {
        const std::optional<size_t> end = object_end();
        if (!end || at < *end) return true;
        const auto data_start = keywords.data_starts.next(*end);
        if (!data_start || *data_start > at) return true;
        const std::optional<size_t> first = closing();
        if (!first || *first >= at) return false;
        return shown_in_content(file, start, *first, at);
    };
    // What the Length says first: its end is right where the object ends after it.
    if (fits) {
        const size_t after_length = parser::skip_blanks(file, by_length);
        if (parser::endstream_at(file, after_length)) return {{by_length, after_length + kEndstream.size()}, true};
        if (auto keyword = endstream_under(file, start, by_length, own)) return at_endstream(*keyword);
        std::optional<size_t> resume;
        if (parser::keyword_at(file, after_length, kEndobj)) {
            resume = after_length;
        } else if (auto damaged = damaged_endstream_at(file, after_length)) {
            const parser::ObjectEnd end = parser::object_ends_before(file, *damaged);
            if (end.kind != ObjectEndKind::None && end.kind != ObjectEndKind::EndOfData) resume = end.blanks.to;
        }
        // Past an endstream that ends the object, a Length is one left far too long: an endobj
        // after it is a later object's.
        if (resume && (!closing() || *closing() >= by_length)) return {{by_length, *resume}, true};
    }
    // Then the endstream after which the object ends, unless the object ended before it.
    if (const std::optional<size_t> end = closing(); end && own(*end)) return at_endstream(*end);
    // A Length after which the next object or a cross-reference section begins.
    if (fits) {
        const parser::ObjectEnd end = parser::object_ends_before(file, by_length);
        if (end.kind == ObjectEndKind::NextObject || end.kind == ObjectEndKind::Section) {
            return {{by_length, end.blanks.to}, true};
        }
    }
    const std::optional<size_t> own_end = object_end();
    auto inside_object = [&](size_t at) { return !own_end || at < *own_end; };
    if (auto at = keywords.endstreams.next(start); at && inside_object(*at)) return at_endstream(*at);
    if (own_end) return {{start + stream_data_end(rest, *own_end - start), *own_end}, true};
    if (fits) return {{by_length, by_length}, false};
    return {{n, n}, false};
}

}  // namespace kestune::document
