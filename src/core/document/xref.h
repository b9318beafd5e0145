// Cross-reference sections and the byte-level readers behind them: startxref, classic
// tables, the fields of cross-reference streams, trailers, and where a stream's data end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/parser/stream_ends.h"
#include "core/utils/ascii.h"

namespace kestune::document {

// One entry of a cross-reference section.
struct XRefEntry {
    // Byte offset of the object header; for an object inside an object stream, its index there.
    size_t offset = 0;
    uint32_t genno = 0;
    bool in_stream = false;
    // The object stream holding the object; set exactly when `in_stream` is.
    std::optional<uint32_t> stream_objid;
};

// One cross-reference section: the objects in use, and the section's trailer.
struct XRef {
    std::unordered_map<uint32_t, XRefEntry> offsets;
    PDFDict trailer;
    // Set only for the section rebuilt by scanning the file.
    bool is_fallback = false;
    // Of that section only: where each header the scan found starts, ascending. An object found
    // there is read up to the next one (object_bound_after).
    std::vector<size_t> header_starts;
};

// Where an object read from its header ends at the latest. It is read from the bytes before
// `end`, the next object header after its own, when it is whole there; one that is not (a
// dictionary, array or string still open there, or no value before it: a header written twice,
// the text of a header in one of its strings) is read on past it, from the bytes before
// `read_on`, kMaxObjectReadOnHeaders headers further at most. So each byte of the file is read by
// a bounded number of objects, however many later objects an open array's direct streams hold.
struct ObjectBound {
    size_t end = SIZE_MAX;
    size_t read_on = SIZE_MAX;
};

// The bound of the object whose header starts at `offset`, among the headers a scan found at
// `starts` (ascending): the first one after it and the kMaxObjectReadOnHeaders-th after that, or
// SIZE_MAX where none follows. The scan took each header it reports for an object outside every
// other, so the next one begins after it.
ObjectBound object_bound_after(const std::vector<size_t>& starts, size_t offset);

// The whitespace of the cross-reference readers: space, CR and LF only.
constexpr bool is_xref_space(uint8_t c) { return c == 0x20 || c == 0x0D || c == 0x0A; }

// Position of the first byte at or after `pos` that is not SP, CR or LF (or the size).
size_t skip_xref_space(ByteView data, size_t pos);

// An optional '-' and a run of ASCII digits at the start of `data`: the value and the bytes
// consumed. "expected number" without digits, "invalid number" when the value overflows.
Result<std::pair<int64_t, size_t>> read_number(ByteView data);

// Big-endian unsigned value of the bytes (only the low 64 bits of a longer field count).
uint64_t read_bytes_as_int(ByteView data);

// Offset named by the last "startxref" of the final 1024 bytes; NoValidXRef when unusable.
Result<uint64_t> find_startxref(ByteView file);

// A classic table starting at `offset` (the "xref" keyword): its entries and, when the table
// has a trailer, the position of the "<<" that opens it. Fails as the whole table.
struct ClassicTable {
    XRef xref;
    std::optional<size_t> trailer_pos;
};
Result<ClassicTable> read_classic_table(ByteView file, size_t offset);

// The end of stream data when the "endstream" keyword is known to start at `keyword_at` in
// `rest` (which starts at the first data byte): the one end-of-line marker before the keyword
// (CR LF, LF or CR, or CR CR LF as a text-mode transfer leaves a CR LF) is not data; every other
// byte is.
size_t stream_data_end(ByteView rest, size_t keyword_at);

// The keywords that bound stream data in one buffer, found on first use: every endstream, the
// endstreams after which the object ends, the endobjs after which the next object begins (or a
// cross-reference section, or the end of the buffer), and the `stream` keywords that begin data.
struct StreamKeywords {
    explicit StreamKeywords(ByteView data)
        : endstreams(data),
          closing_endstreams(data, "endstream", parser::StreamEnds::Which::EndingObject),
          closing_endobjs(data, "endobj", parser::StreamEnds::Which::EndingObject),
          data_starts(data, "stream", parser::StreamEnds::Which::AfterDictionary) {}
    parser::StreamEnds endstreams;
    parser::StreamEnds closing_endstreams;
    parser::StreamEnds closing_endobjs;
    parser::StreamEnds data_starts;
};

// Where the data of a stream end in `file`: the data are [start, data_end), and the scan of the
// file goes on at `resume`, just past their "endstream" (or at the keyword that ends the object,
// or at data_end when nothing does).
struct StreamExtent {
    size_t data_end = 0;
    size_t resume = 0;
};
// The extent of the data that start at `start` (after "stream" and its line end), where a reader
// of the file puts it, given the stream's Length when it is usable (a positive whole number, 155
// or 155.0). Keywords are whole tokens ("trailers" is no `trailer`); blanks are whitespace and
// comments. In this order:
// 1. A Length that fits, followed past blanks by "endstream": the Length.
// 2. A Length that points into the "endstream" after which the object ends or just past it, or
//    into the object's own "endobj" (the first one after which the next object begins) or just
//    past it with "endstream" right before that endobj (a Length left too long, as a conversion of
//    line ends leaves it): the data end before that endstream, whatever the data show before it,
//    when it is the object's own (as 4 says; else the Length runs on into a later stream).
// 3. A Length followed by "endobj", or by a damaged "endstream" (one word, or two on a line, at
//    most two edits from it, letters in either case) and then the object's end: the Length,
//    unless an endstream that ends the object comes before its end (the Length runs on into a
//    later object: 4 holds).
// 4. The first "endstream" after which the object ends (endobj, the next object, a cross-reference
//    section or the end of the file follows it), less the line end before it, unless the
//    object's own "endobj" (one followed by the next object) comes before it with another
//    stream's data begun between the two: an endobj with no stream begun after it is text. An
//    endstream is the object's own too when the first such endstream comes before it and lies in
//    a string or comment of the data read as page content that closes before it and before the
//    next endstream, or holds that endstream in a string nested inside it (from their start, at
//    most kMaxShownKeywordScanBytes, up to an endstream or endobj outside them, and past it up to
//    the next endstream): a page that shows a whole object, "(endstream endobj 7 0 obj << >>
//    stream ...)", does not end there, and one whose data end in a string left open, "(text
//    endstream endobj 7 0 obj ...", does.
// 5. A Length followed by the next object or a cross-reference section: the Length.
// 6. The first "endstream" before the object's endobj; else that endobj; else, with no keyword
//    after them at all, a Length that fits, or the rest of the file (`found` false: nothing marks
//    their end).
// A header counts as the next object only where what follows its `obj` can begin one, and a
// section keyword where a number or dictionary follows: "(endobj 7 0 obj) Tj" or
// "(endobj xref)" shown in the data end nothing.
struct StreamData {
    StreamExtent extent;
    bool found = false;  // a keyword ends the data
};
StreamData stream_data(ByteView file, size_t start, std::optional<uint64_t> length, const StreamKeywords& keywords);

// Decimal digit run as an unsigned value not above `max`, or none.
std::optional<uint64_t> parse_decimal(ByteView digits, uint64_t max);

}  // namespace kestune::document
