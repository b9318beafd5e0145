#include "core/document/object_scan.h"

#include <algorithm>
#include <vector>
#include <string_view>
#include <utility>

#include "core/parser/pdf_parser.h"
#include "core/utils/ascii.h"
#include "core/utils/limits.h"

namespace kestune::document {

namespace {

constexpr std::string_view kStream = "stream";
constexpr std::string_view kTrailer = "trailer";
constexpr std::string_view kEndstream = "endstream";
// How many bytes the scan reads between two questions to `stop`.
constexpr size_t kStopCheckBytes = size_t{1} << 20;

}  // namespace

std::optional<uint64_t> direct_length(const PDFObject& length) {
    const std::optional<int64_t> v = length.whole_number_if();
    if (!v || *v <= 0) return std::nullopt;
    return static_cast<uint64_t>(*v);
}

void scan_objects(ByteView f, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const TrailerFn& trailer, const std::function<bool()>& stop) {
    const size_t n = f.size();
    std::optional<ObjHeader> pending;  // a header not parsed whole, not yet found to be a stream's or not
    size_t tries = 0;                  // `stream` keywords it was tried at
    size_t parse_budget = n;           // bytes the parses of whole objects may still read
    // The data of a stream without a Length end before the endstream after which its object ends
    // when another stream's data begin between its endobj and that endstream (stream_data). The
    // reports of what follows are held back until the scan reaches that endstream: met outside
    // every object and stream, it ends no stream that began after, so it is the first one's, and
    // what came between (objects written as its data) is no object; passed over inside another
    // stream's data or an object, it is theirs, and the reports stand.
    struct Held {
        std::optional<ObjHeader> header;  // none: a trailer
        std::optional<PDFDict> dict;      // of a stream
        size_t data_start = 0;            // of a stream; of a trailer's dictionary
        StreamData data;
    };
    std::vector<Held> held;
    std::optional<size_t> held_until;  // the endstream the reports wait for
    auto report = [&](const ObjHeader& header, const ScannedStream* stream) {
        if (!held_until) return fn(header, stream);
        held.push_back({header, stream ? std::optional(*stream->dict) : std::nullopt,
                        stream ? stream->data_start : 0, stream ? stream->data : StreamData{}});
    };
    auto report_trailer = [&](size_t dictionary) {
        if (!trailer) return;
        if (!held_until) return trailer(dictionary);
        held.push_back({std::nullopt, std::nullopt, dictionary, {}});
    };
    auto release = [&] {
        held_until.reset();
        for (const Held& h : held) {
            if (!h.header) {
                trailer(h.data_start);
            } else if (h.dict) {
                const ScannedStream stream{&*h.dict, h.data_start, h.data};
                fn(*h.header, &stream);
            } else {
                fn(*h.header, nullptr);
            }
        }
        held.clear();
    };
    auto flush = [&] {
        if (pending) report(*pending, nullptr);
        pending.reset();
    };
    // The stream of `header`, whose dictionary `dict` the `stream` keyword at `keyword` follows:
    // its data passed over. Gives where the scan goes on.
    auto pass_data = [&](const ObjHeader& header, const PDFDict& dict, size_t keyword) -> size_t {
        const size_t data_start = parser::stream_data_start(f, keyword + kStream.size());
        std::optional<uint64_t> length;
        if (const PDFObject* l = dict.get("Length")) length = length_of(*l);
        const ScannedStream stream{&dict, data_start, stream_data(f, data_start, length, keywords)};
        report(header, &stream);
        if (!length && !held_until && stream.data.found) {
            const auto closing = keywords.closing_endstreams.next(data_start);
            if (closing && *closing >= stream.data.extent.resume) held_until = closing;
        }
        return stream.data.found ? stream.data.extent.resume : keyword + kStream.size();
    };
    // At a header, while the budget lasts: its object parsed from the header on as far as it
    // goes, so that its strings, and the streams inside it, are read as what they are. Gives
    // where the scan goes on.
    auto pass_object = [&](const ObjHeader& header) -> size_t {
        const ByteView rest = f.subspan(header.end);
        parser::PDFParser p(rest);
        p.use_stream_ends(keywords.endstreams, header.end);
        auto obj = p.parse_object();
        parse_budget -= std::min(parse_budget, p.tell());
        // A number may be followed by the next header (read ahead as a reference's start), and a
        // name or keyword holds nothing: the scan goes on after the header.
        if (!obj || !(obj->is_dict() || obj->is_array() || obj->is_string())) {
            report(header, nullptr);
            return header.end;
        }
        const size_t after = parser::skip_blanks(f, header.end + static_cast<size_t>(p.remaining().data() - rest.data()));
        if (obj->is_dict() && bytes_at(f, after, kStream)) return pass_data(header, *obj->dict_if(), after);
        report(header, nullptr);
        return after;
    };
    // At a `stream` keyword after a dictionary, once the budget is spent: whether the pending
    // header's object is a dictionary that this keyword follows, parsed from the header up to the
    // keyword (a dictionary that ends elsewhere is not this stream's), at kMaxScanStreamTries
    // keywords at most. Gives where the scan goes on.
    auto pass_stream = [&](size_t at) -> size_t {
        if (!pending) return at + kStream.size();
        const size_t from = pending->end;
        const ByteView window = f.subspan(from, at - from);
        parser::PDFParser p(window);
        p.use_stream_ends(keywords.endstreams, from);
        auto obj = p.parse_object();
        if (obj && obj->is_dict()) {
            const size_t after = from + static_cast<size_t>(p.remaining().data() - window.data());
            if (parser::skip_blanks(f, after) == at) {
                const ObjHeader header = *pending;
                pending.reset();
                return pass_data(header, *obj->dict_if(), at);
            }
        }
        // Not this header's stream: the keyword is text (of a string, a comment, a stream inside
        // the dictionary) and what follows it is read as usual. Cut at the keyword, the object may
        // still end at a later one.
        if (obj || ++tries >= utils::limits::kMaxScanStreamTries) flush();
        return at + kStream.size();
    };

    size_t i = 0;
    size_t next_check = kStopCheckBytes;
    while (i < n) {
        if (i >= next_check) {
            if (stop && stop()) return;
            next_check = i + kStopCheckBytes;
        }
        if (held_until && i >= *held_until) {
            if (i > *held_until) {
                release();
            } else {
                held.clear();
                held_until.reset();
                pending.reset();
                i += kEndstream.size();
                continue;
            }
        }
        const uint8_t c = f[i];
        if (is_digit(c)) {
            if (auto h = parser::object_header_at(f, i)) {
                flush();
                tries = 0;
                if (parse_budget > 0) {
                    i = pass_object(*h);
                } else {
                    pending = *h;
                    i = h->end;
                }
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
        if (c == 't' && (i == 0 || is_pdf_delimiter(f[i - 1])) && parser::keyword_at(f, i, kTrailer)) {
            const size_t dictionary = skip_xref_space(f, i + kTrailer.size());
            if (bytes_at(f, dictionary, "<<")) report_trailer(dictionary);
            i += kTrailer.size();
            continue;
        }
        ++i;
    }
    flush();
    release();
}

}  // namespace kestune::document
