#include "core/document/object_scan.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "core/parser/pdf_parser.h"
#include "core/utils/ascii.h"

namespace kestune::document {

namespace {

constexpr std::string_view kStream = "stream";
// How many bytes the scan reads between two questions to `stop`.
constexpr size_t kStopCheckBytes = size_t{1} << 20;

// A `stream` keyword at `at` that follows the end of a dictionary (`>>`, then at most
// whitespace). The `stream` of "endstream" follows a letter, so it is never taken.
bool stream_keyword_at(ByteView f, size_t at) {
    if (f.size() - at < kStream.size() || std::memcmp(f.data() + at, kStream.data(), kStream.size()) != 0) {
        return false;
    }
    size_t j = at;
    while (j > 0 && is_pdf_whitespace(f[j - 1])) --j;
    return j >= 2 && f[j - 1] == '>' && f[j - 2] == '>';
}

// Tries a header at `p` (a digit); returns the header or none.
std::optional<ObjHeader> header_at(ByteView f, size_t p) {
    const size_t n = f.size();
    size_t q = p;
    while (q < n && is_digit(f[q])) ++q;
    size_t a_end = q;
    size_t s = q;
    while (s < n && is_ascii_space(f[s])) ++s;
    if (s == q || s >= n || !is_digit(f[s])) return std::nullopt;
    size_t g = s;
    while (g < n && is_digit(f[g])) ++g;
    size_t k = g;
    while (k < n && is_ascii_space(f[k])) ++k;
    if (k == g || n - k < 3 || f[k] != 'o' || f[k + 1] != 'b' || f[k + 2] != 'j') return std::nullopt;
    if (k + 3 < n && is_word_byte(f[k + 3])) return std::nullopt;
    return ObjHeader{p, k + 3, f.subspan(p, a_end - p), f.subspan(s, g - s)};
}

bool only_whitespace(ByteView rest) {
    for (uint8_t c : rest) {
        if (!is_pdf_whitespace(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<uint64_t> direct_length(const PDFObject& length) {
    if (!length.is_int()) return std::nullopt;
    const int64_t v = *length.as_int();
    if (v <= 0) return std::nullopt;
    return static_cast<uint64_t>(v);
}

void scan_objects(ByteView f, const parser::StreamEnds& endstreams, const parser::StreamEnds& endobjs,
                  const LengthOf& length_of, const ScannedFn& fn, const std::function<bool()>& stop) {
    const size_t n = f.size();
    std::optional<ObjHeader> pending;  // the last header, not yet tried as a stream's
    auto flush = [&] {
        if (pending) fn(*pending, nullptr);
        pending.reset();
    };
    // At a `stream` keyword: the stream's dictionary when it is the pending header's object,
    // then its data passed over. Gives where the scan goes on.
    auto pass_stream = [&](size_t at) -> size_t {
        size_t data_start = at + kStream.size();
        if (data_start < n && f[data_start] == '\r') ++data_start;
        if (data_start < n && f[data_start] == '\n') ++data_start;
        PDFObject parsed;
        const PDFDict* dict = nullptr;
        if (pending) {
            // Only the bytes between the header and the keyword: a dictionary that ends
            // elsewhere is not this stream's.
            const size_t from = pending->end;
            parser::PDFParser p(f.subspan(from, at - from));
            p.use_stream_ends(endstreams, from);
            if (auto obj = p.parse_object(); obj && obj->is_dict() && only_whitespace(p.remaining())) {
                parsed = std::move(*obj);
                dict = parsed.dict_if();
            }
        }
        std::optional<uint64_t> length;
        if (dict) {
            if (const PDFObject* l = dict->get("Length")) length = length_of(*l);
        }
        const ScannedStream stream{dict, data_start, stream_data(f, data_start, length, endstreams, endobjs)};
        if (pending) fn(*pending, dict ? &stream : nullptr);
        pending.reset();
        return stream.data.found ? stream.data.extent.resume : at + kStream.size();
    };

    size_t i = 0;
    size_t next_check = kStopCheckBytes;
    while (i < n) {
        if (i >= next_check) {
            if (stop && stop()) return;
            next_check = i + kStopCheckBytes;
        }
        const uint8_t c = f[i];
        if (is_digit(c)) {
            if (auto h = header_at(f, i)) {
                flush();
                pending = *h;
                i = h->end;
                continue;
            }
            // No header starts anywhere inside this digit run: go past it.
            while (i < n && is_digit(f[i])) ++i;
            continue;
        }
        if (c == 's' && stream_keyword_at(f, i)) {
            i = pass_stream(i);
            continue;
        }
        ++i;
    }
    flush();
}

}  // namespace kestune::document
