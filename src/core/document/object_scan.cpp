#include "core/document/object_scan.h"

#include <string_view>
#include <utility>

#include "core/parser/pdf_parser.h"
#include "core/utils/ascii.h"
#include "core/utils/limits.h"

namespace kestune::document {

namespace {

constexpr std::string_view kStream = "stream";
// How many bytes the scan reads between two questions to `stop`.
constexpr size_t kStopCheckBytes = size_t{1} << 20;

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

void scan_objects(ByteView f, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const std::function<bool()>& stop) {
    const size_t n = f.size();
    std::optional<ObjHeader> pending;  // the last header, not yet found to be a stream's or not
    size_t tries = 0;                  // `stream` keywords it was tried at
    auto flush = [&] {
        if (pending) fn(*pending, nullptr);
        pending.reset();
    };
    // At a `stream` keyword: the stream's dictionary when it is the pending header's object,
    // then its data passed over. Gives where the scan goes on.
    auto pass_stream = [&](size_t at) -> size_t {
        if (!pending) return at + kStream.size();
        // Only the bytes between the header and the keyword: a dictionary that ends elsewhere is
        // not this stream's.
        const size_t from = pending->end;
        parser::PDFParser p(f.subspan(from, at - from));
        p.use_stream_ends(keywords.endstreams, from);
        auto obj = p.parse_object();
        if (!obj || !obj->is_dict() || !only_whitespace(p.remaining())) {
            // The keyword is text (of a string, a comment, a stream inside the dictionary) and
            // what follows it is read as usual. An object that did not end before the keyword
            // may still end at a later one; the header is tried at kMaxScanStreamTries at most.
            if (obj || ++tries >= utils::limits::kMaxScanStreamTries) flush();
            return at + kStream.size();
        }
        size_t data_start = at + kStream.size();
        if (data_start < n && f[data_start] == '\r') ++data_start;
        if (data_start < n && f[data_start] == '\n') ++data_start;
        const PDFDict* dict = obj->dict_if();
        std::optional<uint64_t> length;
        if (const PDFObject* l = dict->get("Length")) length = length_of(*l);
        const ScannedStream stream{dict, data_start, stream_data(f, data_start, length, keywords)};
        fn(*pending, &stream);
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
            if (auto h = parser::object_header_at(f, i)) {
                flush();
                pending = *h;
                tries = 0;
                i = h->end;
                continue;
            }
            // No header starts anywhere inside this digit run: go past it.
            while (i < n && is_digit(f[i])) ++i;
            continue;
        }
        if (c == 's' && parser::stream_after_dictionary(f, i)) {
            i = pass_stream(i);
            continue;
        }
        ++i;
    }
    flush();
}

}  // namespace kestune::document
