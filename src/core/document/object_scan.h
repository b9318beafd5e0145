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

// Scans `file` (whose keywords `keywords` find) from left to right. A `stream` keyword after the
// dictionary of the last header before it passes over the stream's data, found as a parsed
// stream's data are (stream_data) with the Length that `length_of` gives; the dictionary is that
// header's object when it parses as one dictionary ending at the keyword. Any other `stream`
// keyword (one after no header's dictionary, say in a string: "(a >> stream b)"), or one whose
// data no keyword ends, is passed over alone and the scan goes on after it. Each header is tried
// once, so no byte is parsed twice and the scan takes time linear in the file. `stop` is asked
// now and then; once it says yes the scan ends where it stands.
void scan_objects(ByteView file, const StreamKeywords& keywords, const LengthOf& length_of, const ScannedFn& fn,
                  const std::function<bool()>& stop = {});

// A Length that the scan can read without the document: a positive integer written in place.
std::optional<uint64_t> direct_length(const PDFObject& length);

}  // namespace kestune::document
