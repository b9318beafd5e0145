// The scan of a whole file for its objects, as a damaged file is read without its cross
// references: every object header that lies outside the data of a stream, and for each header
// whose object is a stream, its dictionary and where its data end. A header written inside a
// stream's data (an uncompressed PDF embedded as a file, a PDF or PostScript sample in a
// manual) is no object of the file.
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

// Scans `file` (whose keywords `keywords` find) from left to right. At a `stream` keyword after a
// dictionary, the object of the last header before it is parsed from the header on: when it is a
// dictionary followed by its own `stream` keyword (this one, or a later one when this one is text
// in one of its strings), the stream's data are passed over, found as a parsed stream's data are
// (stream_data) with the Length that `length_of` gives. Any other `stream` keyword (one after no
// header's dictionary, say in a string: "(a >> stream b)"), or one whose data no keyword ends, is
// passed over alone and the scan goes on after it. Each header's object is parsed once, until
// such parses have read as many bytes as the file holds; then only the bytes between the header
// and the keyword, at a bounded number of keywords: the scan takes time linear in the file.
// `stop` is asked now and then; once it says yes the scan ends where it stands.
void scan_objects(ByteView file, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const std::function<bool()>& stop = {});

// A Length that the scan can read without the document: a positive whole number written in place
// (155, or 155.0 as some writers put it; 155.5 and -155.0 are none).
std::optional<uint64_t> direct_length(const PDFObject& length);

}  // namespace kestune::document
