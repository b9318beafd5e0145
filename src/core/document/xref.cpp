#include "core/document/xref.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "core/parser/object_bounds.h"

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

std::optional<size_t> find_trailer_dict(ByteView file) {
    static constexpr std::string_view kWord = "trailer";
    if (file.size() < 8) return std::nullopt;
    // The keyword must start no later than 8 bytes before the end of the file.
    std::string_view hay = as_chars(file.first(file.size() - 8 + kWord.size()));
    size_t at = hay.rfind(kWord);
    if (at == std::string_view::npos) return std::nullopt;
    size_t pos = skip_xref_space(file, at + kWord.size());
    if (file.size() - pos >= 2 && file[pos] == '<' && file[pos + 1] == '<') return pos;
    return std::nullopt;
}

size_t stream_data_end(ByteView rest, size_t keyword_at) {
    size_t at = std::min(keyword_at, rest.size());
    if (at > 0 && rest[at - 1] == '\n') --at;
    if (at > 0 && rest[at - 1] == '\r') --at;
    return at;
}

namespace {

constexpr std::string_view kEndstream = "endstream";
// How far a damaged keyword may be from "endstream": bytes changed, left out or added.
constexpr size_t kKeywordEdits = 2;

// Whether `word` is "endstream" but for at most kKeywordEdits edits (Levenshtein distance).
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
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (word[i - 1] == kEndstream[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[m] <= kKeywordEdits;
}

// Where the scan goes on when a Length that ends at `end` is right, or none when it is not.
std::optional<size_t> length_resume(ByteView f, size_t end) {
    const size_t at = parser::skip_blanks(f, end);
    if (bytes_at(f, at, kEndstream)) return at + kEndstream.size();
    if (bytes_at(f, at, "endobj")) return at;
    size_t word_end = at;
    const size_t longest = kEndstream.size() + kKeywordEdits;
    while (word_end < f.size() && !is_pdf_whitespace(f[word_end]) && word_end - at <= longest) ++word_end;
    if (word_end == at || !near_endstream(as_chars(f.subspan(at, word_end - at)))) return std::nullopt;
    const size_t obj = parser::skip_blanks(f, word_end);
    if (bytes_at(f, obj, "endobj")) return obj;
    return std::nullopt;
}

}  // namespace

StreamData stream_data(ByteView file, size_t start, std::optional<uint64_t> length, const StreamKeywords& keywords) {
    const size_t n = file.size();
    start = std::min(start, n);
    const bool fits = length && *length <= n - start;
    const size_t by_length = fits ? start + static_cast<size_t>(*length) : n;
    if (fits) {
        if (auto resume = length_resume(file, by_length)) return {{by_length, *resume}, true};
    }
    const ByteView rest = file.subspan(start);
    auto at_endstream = [&](size_t at) -> StreamData {
        return {{start + stream_data_end(rest, at - start), at + kEndstream.size()}, true};
    };
    const auto closing = keywords.closing_endstreams.next(start);
    const auto object_end = keywords.closing_endobjs.next(start);
    auto inside_object = [&](size_t at) { return !object_end || at < *object_end; };
    if (closing) {
        if (inside_object(*closing)) return at_endstream(*closing);
        const auto data_start = keywords.data_starts.next(*object_end);
        if (!data_start || *data_start > *closing) return at_endstream(*closing);
    }
    if (auto at = keywords.endstreams.next(start); at && inside_object(*at)) return at_endstream(*at);
    if (object_end) return {{start + stream_data_end(rest, *object_end - start), *object_end}, true};
    if (fits) return {{by_length, by_length}, false};
    return {{n, n}, false};
}

}  // namespace kestune::document
