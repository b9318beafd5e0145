// Where the objects of a file begin and end, read from its bytes without parsing them: object
// headers ("12 0 obj"), keywords as whole tokens, the blanks between tokens (whitespace and
// comments), whether what follows a keyword is the end of an object, and whether a `stream`
// keyword begins stream data. The recovery scan, the search for the end of stream data and
// StreamEnds use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/bytes.h"

namespace kestune::parser {

// An object header "<num> <ws> <gen> <ws> obj". The numbers are the digit runs as text; `start`
// is where the header begins, `end` just after "obj". It begins and ends at token boundaries: the
// start of the data, whitespace or a delimiter before it ("x12 0 obj", or the "4 0 obj" inside
// "14 0 obj", is none), and "objx" is no header.
struct ObjHeader {
    size_t start = 0;
    size_t end = 0;
    ByteView num;
    ByteView gen;
};

// The header that starts at `pos`, or none. `reached`, when given, is set to how far the test
// read (at most the header's end).
std::optional<ObjHeader> object_header_at(ByteView data, size_t pos, size_t* reached = nullptr);

// Whether the keyword `word` is written at `pos` as a whole token: whitespace, a delimiter or the
// end of the data follows it, so "trailers" holds no `trailer` and "endobjects" no `endobj`.
bool keyword_at(ByteView data, size_t pos, std::string_view word);

// Whether the `endstream` keyword is written at `pos` as a whole token, or glued to the `endobj`
// after it ("endstreamendobj", as some writers leave it).
bool endstream_at(ByteView data, size_t pos);

// A stretch of blanks already skipped in the same buffer: [from, to) holds only whitespace and
// comments as read from `from`, and `to` is the first byte of anything else (or the size).
struct BlankRun {
    size_t from = 0;
    size_t to = 0;
};

// Past whitespace and comments from `pos`: the first byte of anything else, or the size. With
// `known` (a skip from before `pos`), a line end or comment met inside it ends the skip where
// `known` ended, without reading the rest again: a pass that skips after each of many keywords
// in ascending order reads each byte a bounded number of times.
size_t skip_blanks(ByteView data, size_t pos, const BlankRun* known = nullptr);

// Where the whitespace that ends at `at` begins, looking back no further than `floor`: `at` when
// none stands before it.
size_t whitespace_before(ByteView data, size_t at, size_t floor = 0);

// What ends an object before a position, as object_ends_before finds it.
enum class ObjectEndKind : uint8_t {
    None,       // something else follows: the object goes on
    EndObj,     // the `endobj` keyword
    NextObject, // the header of the next object, followed by what can begin an object
    Section,    // a cross-reference section: `xref` or `startxref` before a number, `trailer` before `<<`
    EndOfData,  // nothing but blanks up to the end of the buffer
};

// Whether an object ends before `pos` (just after a keyword that may end it): what follows past
// whitespace and comments is `endobj`, the header of the next object, a cross-reference section
// or the end of the buffer. A header or section keyword counts only where what follows it can be
// one ("7 0 obj) Tj" or "(endobj xref)" shown as text are none). With the blanks skipped from
// `pos` and how far the test read.
struct ObjectEnd {
    bool ends = false;
    ObjectEndKind kind = ObjectEndKind::None;
    BlankRun blanks;
    size_t reached = 0;
};
ObjectEnd object_ends_before(ByteView data, size_t pos, const BlankRun* known = nullptr);

// Whether the `stream` keyword at `at` begins stream data: it follows the end of a dictionary
// (`>>`, then whitespace or comments) and whitespace follows it. The `stream` of "endstream"
// follows a letter, and the one of "(<< >> stream)" shown in a string is followed by ")", so
// neither is taken. `reached` is set to where the test read back to.
bool stream_after_dictionary(ByteView data, size_t at, size_t* reached = nullptr);

// Where stream data begin after the `stream` keyword that ends at `after_keyword`: past its line
// end, CR LF or LF (CR alone, and CR CR LF as a text-mode transfer leaves a CR LF, are taken too).
size_t stream_data_start(ByteView data, size_t after_keyword);

}  // namespace kestune::parser
