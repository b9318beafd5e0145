#include "core/document/xref.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestune::document {

namespace {

bool starts_with(ByteView data, size_t pos, std::string_view word) {
    return pos <= data.size() && data.size() - pos >= word.size() &&
           std::memcmp(data.data() + pos, word.data(), word.size()) == 0;
}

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
        if (starts_with(file, pos, "trailer")) {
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

std::optional<size_t> find_endstream(ByteView rest) {
    static constexpr std::string_view kWord = "endstream";
    if (rest.size() < kWord.size()) return std::nullopt;
    size_t at = as_chars(rest).find(kWord);
    if (at == std::string_view::npos) return std::nullopt;
    return stream_data_end(rest, at);
}

size_t stream_data_end(ByteView rest, size_t keyword_at) {
    size_t at = std::min(keyword_at, rest.size());
    if (at > 0 && rest[at - 1] == '\n') --at;
    if (at > 0 && rest[at - 1] == '\r') --at;
    return at;
}

StreamData stream_data(ByteView file, size_t start, std::optional<uint64_t> length,
                       const parser::StreamEnds& endstreams, const parser::StreamEnds& endobjs) {
    static constexpr size_t kWordSize = std::string_view("endstream").size();
    start = std::min(start, file.size());
    const bool fits = length && *length <= file.size() - start;
    const size_t by_length = fits ? start + static_cast<size_t>(*length) : file.size();
    if (fits) {
        size_t after = by_length;
        while (after < file.size() && is_pdf_whitespace(file[after])) ++after;
        if (starts_with(file, after, "endstream")) return {{by_length, after + kWordSize}, true};
    }
    const auto at = endstreams.next(start);
    if (fits) {
        const auto obj_end = endobjs.next(by_length);
        if (obj_end && (!at || *obj_end < *at)) return {{by_length, by_length}, true};
        if (!at) return {{by_length, by_length}, false};
    }
    if (at) return {{start + stream_data_end(file.subspan(start), *at - start), *at + kWordSize}, true};
    return {{file.size(), file.size()}, false};
}

}  // namespace kestune::document
