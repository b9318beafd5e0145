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
#include "core/parser/stream_ends.h"

namespace kestune::document {

// An object header "<num> <ws> <gen> <ws> obj" found by the scan of a damaged file
// (object_scan.h). The numbers are the digit runs as text; `start` is where the header begins,
// `end` just after "obj"; the keyword must end at a word boundary, so "objx" is no header.
struct ObjHeader {
    size_t start = 0;
    size_t end = 0;
    ByteView num;
    ByteView gen;
};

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

// Scans `file` (whose endstream and endobj keywords `endstreams` and `endobjs` find) from left
// to right. A `stream` keyword
// after a dictionary passes over the stream's data, found as a parsed stream's data are
// (stream_data) with the Length that `length_of` gives; when no endstream marks their end the
// scan goes on after the keyword. The dictionary is the object of the last header before the
// keyword when it parses as one dictionary ending at the keyword; each header is tried once,
// so no byte is parsed twice and the scan takes time linear in the file. `stop` is asked now
// and then; once it says yes the scan ends where it stands.
void scan_objects(ByteView file, const parser::StreamEnds& endstreams, const parser::StreamEnds& endobjs,
                  const LengthOf& length_of, const ScannedFn& fn, const std::function<bool()>& stop = {});

// A Length that the scan can read without the document: a positive integer written in place.
std::optional<uint64_t> direct_length(const PDFObject& length);

}  // namespace kestune::document
