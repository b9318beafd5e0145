// The scan of a whole file for its objects, as a damaged file is read without its cross
// references: every object header that lies outside the data of a stream and outside the strings
// of an object, for each header whose object is a stream its dictionary and where its data end,
// and the trailers outside objects. A header written inside a stream's data (an uncompressed PDF
// embedded as a file, a PDF or PostScript sample in a manual) or shown in a string is no object
// of the file, and a trailer shown there is no trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/document/xref.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/parser/object_bounds.h"

namespace kestune::document {

// An object header found by the scan of a damaged file.
using parser::ObjHeader;

// A stream met by the scan: its dictionary (valid during the callback) and its data.
struct ScannedStream {
    const PDFDict* dict = nullptr;
    size_t data_start = 0;
    StreamData data;
};

// The stream's Length (the value its dictionary holds) as a positive integer, when it is one.
using LengthOf = std::function<std::optional<uint64_t>(const PDFObject& length)>;
// Called for each header in file order, with the stream when the header's object is one.
using ScannedFn = std::function<void(const ObjHeader& header, const ScannedStream* stream)>;
// Called for each `trailer` keyword outside objects that a dictionary follows, with where the
// dictionary's `<<` is.
using TrailerFn = std::function<void(size_t dictionary)>;

// Scans `file` (whose keywords `keywords` find) from left to right. At each header the object is
// parsed from the header on: a dictionary followed by its `stream` keyword is a stream, whose
// data are passed over, found as a parsed stream's data are (stream_data) with the Length that
// `length_of` gives; a string, array or dictionary is passed over whole (with the blanks after
// it), so that headers, `stream` keywords and trailers written in its strings count for nothing;
// the scan goes on after a number, a name or an object that does not parse. Such parses read at
// most as many bytes as the file holds; past that a header's object is parsed only at a `stream`
// keyword after a dictionary, from the header up to the keyword, at a bounded number of
// keywords: the scan takes time linear in the file. A `stream` keyword that begins no header's
// data (one after no header's dictionary, or one whose data no keyword ends) is passed over alone.
// `stop` is asked now and then; once it says yes the scan ends where it stands.
void scan_objects(ByteView file, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const TrailerFn& trailer = {}, const std::function<bool()>& stop = {});

// A Length that the scan can read without the document: a positive whole number written in place
// (155, or 155.0 as some writers put it; 155.5 and -155.0 are none).
std::optional<uint64_t> direct_length(const PDFObject& length);

}  // namespace kestune::document
