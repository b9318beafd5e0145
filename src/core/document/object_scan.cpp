#include "core/document/object_scan.h"

#include <algorithm>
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

}  // namespace

std::optional<uint64_t> direct_length(const PDFObject& length) {
    const std::optional<int64_t> v = length.whole_number_if();
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

void scan_objects(ByteView f, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const std::function<bool()>& stop) {
    const size_t n = f.size();
    std::optional<ObjHeader> pending;  // the last header, not yet found to be a stream's or not
    size_t tries = 0;                  // `stream` keywords it was tried at, once the budget is spent
    size_t parse_budget = n;           // bytes the parses of whole objects may still read
    auto flush = [&] {
        if (pending) fn(*pending, nullptr);
        pending.reset();
    };
    // At a `stream` keyword: whether the pending header's object is a dictionary followed by its
    // own `stream` keyword (this one, or a later one when this one is text inside the object),
    // and then its data passed over. Gives where the scan goes on.
    auto pass_stream = [&](size_t at) -> size_t {
        if (!pending) return at + kStream.size();
        // The object is parsed from its header on as far as it goes, so that strings and streams
        // inside it, however many show ">> stream", are read as what they are. Once such parses
        // have read as many bytes as the file holds, only the bytes between the header and the
        // keyword are parsed (a dictionary that ends elsewhere is not this stream's), at
        // kMaxScanStreamTries keywords at most, so the scan stays linear in the file.
        const size_t from = pending->end;
        const bool whole = parse_budget > 0;
        const ByteView window = whole ? f.subspan(from) : f.subspan(from, at - from);
        parser::PDFParser p(window);
        p.use_stream_ends(keywords.endstreams, from);
        auto obj = p.parse_object();
        if (whole) parse_budget -= std::min(parse_budget, p.tell());
        std::optional<size_t> keyword;
        if (obj && obj->is_dict()) {
            const size_t after = from + static_cast<size_t>(p.remaining().data() - window.data());
            const size_t k = parser::skip_blanks(f, after);
            if (whole ? bytes_at(f, k, kStream) : k == at) keyword = k;
        }
        if (!keyword) {
            // Not this header's stream: the keyword is text (of a string, a comment, a stream
            // inside the dictionary) and what follows it is read as usual. Parsed whole, the
            // object is known to be no stream; cut at the keyword, it may still end at a later one.
            if (whole || obj || ++tries >= utils::limits::kMaxScanStreamTries) flush();
            return at + kStream.size();
        }
        const size_t data_start = parser::stream_data_start(f, *keyword + kStream.size());
        const PDFDict* dict = obj->dict_if();
        std::optional<uint64_t> length;
        if (const PDFObject* l = dict->get("Length")) length = length_of(*l);
        const ScannedStream stream{dict, data_start, stream_data(f, data_start, length, keywords)};
        fn(*pending, &stream);
        pending.reset();
        return stream.data.found ? stream.data.extent.resume : *keyword + kStream.size();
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
