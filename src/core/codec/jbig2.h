// JBIG2 segment reader and writer: reads the segment headers of a JBIG2 stream embedded in a PDF
// (globals and image data joined) and writes them out as a stand-alone, sequential JBIG2 file.
// Segment data is never decoded, only carried along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::codec {

struct Jbig2SegmentFlags {
    bool deferred = false;
    bool page_assoc_long = false;  // the page association takes 4 bytes
    uint8_t seg_type = 0;          // 0..63
};

struct Jbig2RetentionFlags {
    std::vector<bool> retain_segments;  // one per retention bit, in bit order
    std::vector<uint32_t> ref_segments;  // referred-to segment numbers
    uint32_t ref_count = 0;
};

struct Jbig2Segment {
    static constexpr uint32_t kUnknownLength = 0xFFFFFFFF;
    static constexpr uint8_t kEndOfPage = 49;
    static constexpr uint8_t kEndOfFile = 51;
    static constexpr uint8_t kImmediateGenericRegion = 38;

    uint32_t number = 0;
    Jbig2SegmentFlags flags;
    Jbig2RetentionFlags retention_flags;
    uint32_t page_assoc = 0;   // 0 = none
    uint32_t data_length = 0;  // as in the header; kUnknownLength = unknown
    PdfBytes raw_data;         // a slice of the stream read; empty when the length is unknown

    // An end-of-page segment for `page`, and an end-of-file segment.
    static Jbig2Segment new_eop(uint32_t number, uint32_t page);
    static Jbig2Segment new_eof(uint32_t number);
};

class Jbig2StreamReader {
public:
    explicit Jbig2StreamReader(PdfBytes stream) : stream_(std::move(stream)) {}
    explicit Jbig2StreamReader(Bytes stream) : stream_(PdfBytes::from_vector(std::move(stream))) {}

    // The segments in stream order. Never fails: reading ends before the first segment that cannot be
    // read completely (truncated header or data, or an immediate generic region of unknown length),
    // and the segments before it are returned.
    Result<std::vector<Jbig2Segment>> get_segments();

private:
    Result<Jbig2Segment> read_segment();
    Result<void> parse_retention_flags(Jbig2Segment& seg);
    Result<uint32_t> read_u32();
    Result<uint8_t> read_u8();

    PdfBytes stream_;
    size_t pos_ = 0;
};

class Jbig2StreamWriter {
public:
    // Appends to `stream`; never clears it.
    explicit Jbig2StreamWriter(Bytes& stream) : stream_(stream) {}

    // Appends the file header, every segment in order, an end-of-page segment when a page is left
    // open, and an end-of-file segment. Never fails; returns the number of bytes appended.
    Result<size_t> write_file(std::span<const Jbig2Segment> segments);

    // The bytes of one segment: header, then data.
    static Bytes encode_segment(const Jbig2Segment& segment);

private:
    Bytes& stream_;
};

}  // namespace kestune::codec
