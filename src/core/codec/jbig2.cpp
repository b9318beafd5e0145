/*
 * Reads JBIG2 segments from a byte stream and writes segments out as a standalone JBIG2 file. The
 * reader takes one segment at a time, header first and then data, and moves a shared position
 * forward until the input ends or a segment fails to parse. The writer emits a file header, then
 * each segment, then the closing segments. Both directions size reference fields by the same rule
 * on the segment's own number, so the two layouts must be changed together.
 */
#include "core/codec/jbig2.h"

namespace kestune::codec {

namespace {

PdfError truncated() { return PdfError::unexpected_eof(); }

inline void put_u32(Bytes& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    out.insert(out.end(), b, b + 4);
}

// Width in bytes of a referred-to segment number, by the referring segment's own number.
inline size_t ref_width(uint32_t number) { return number <= 256 ? 1 : number <= 65536 ? 2 : 4; }

// Appends the header and data of `seg`.
void append_segment(Bytes& out, const Jbig2Segment& seg) {
    const auto& rf = seg.retention_flags;
    // A page number above 255 does not fit the one-byte field, so the long form is used even when
    // the flag is unset. The flag bit and the field written later both follow this decision and
    // must agree.
    const bool long_page = seg.flags.page_assoc_long || seg.page_assoc > 255;
    put_u32(out, seg.number);
    out.push_back(static_cast<uint8_t>((seg.flags.deferred ? 0x80 : 0) | (long_page ? 0x40 : 0) |
                                       (seg.flags.seg_type & 0x3F)));
    // Flags beyond the stored list count as 0, so a segment built without any can still be
    // encoded.
    auto retain = [&](uint64_t k) { return k < rf.retain_segments.size() && rf.retain_segments[k]; };
    if (rf.ref_count <= 4) {
        // Short form: the count sits in the top three bits and five flags below it, so two
        // references with no flags set give 0x40.
        uint8_t b = static_cast<uint8_t>(rf.ref_count << 5);
        for (uint64_t k = 0; k < 5; ++k)
            if (retain(k)) b |= static_cast<uint8_t>(1u << k);
        out.push_back(b);
    } else {
        // Long form: top bits 111 mark it and the count takes the low 29 bits. One flag for the
        // segment itself plus one per reference follow, rounded up to bytes: 8 references need 9
        // flags, so (8 + 1 + 7) / 8 = 2 bytes.
        put_u32(out, rf.ref_count | 0xE0000000u);
        if (rf.ref_count != 0xFFFFFFFFu) {
            const uint64_t nbytes = (uint64_t{rf.ref_count} + 1 + 7) / 8;
            for (uint64_t byte = 0; byte < nbytes; ++byte) {
                uint8_t b = 0;
                for (uint64_t bit = 0; bit < 8; ++bit)
                    if (retain(byte * 8 + bit)) b |= static_cast<uint8_t>(1u << bit);
                out.push_back(b);
            }
        }
    }
    // The width comes from this segment's number, not from the numbers it refers to: segment 300
    // writes a reference to 5 as 00 05.
    const size_t width = ref_width(seg.number);
    for (uint32_t r : rf.ref_segments) {
        if (width == 1) {
            out.push_back(static_cast<uint8_t>(r));
        } else if (width == 2) {
            out.push_back(static_cast<uint8_t>(r >> 8));
            out.push_back(static_cast<uint8_t>(r));
        } else {
            put_u32(out, r);
        }
    }
    if (long_page)
        put_u32(out, seg.page_assoc);
    else
        out.push_back(static_cast<uint8_t>(seg.page_assoc));
    put_u32(out, seg.data_length);
    out.insert(out.end(), seg.raw_data.view().begin(), seg.raw_data.view().end());
}

}  // namespace

Jbig2Segment Jbig2Segment::new_eop(uint32_t number, uint32_t page) {
    Jbig2Segment s;
    s.number = number;
    s.flags.seg_type = kEndOfPage;
    s.flags.page_assoc_long = page > 255;
    s.page_assoc = page;
    return s;
}

Jbig2Segment Jbig2Segment::new_eof(uint32_t number) {
    Jbig2Segment s;
    s.number = number;
    s.flags.seg_type = kEndOfFile;
    return s;
}

Result<uint8_t> Jbig2StreamReader::read_u8() {
    if (pos_ >= stream_.size()) return fail(truncated());
    return stream_[pos_++];
}

Result<uint32_t> Jbig2StreamReader::read_u32() {
    // Each advance of `pos_` follows a length check like this one, which keeps it within the
    // stream so that the subtraction cannot wrap.
    if (stream_.size() - pos_ < 4) return fail(truncated());
    const uint32_t v = uint32_t{stream_[pos_]} << 24 | uint32_t{stream_[pos_ + 1]} << 16 |
                       uint32_t{stream_[pos_ + 2]} << 8 | uint32_t{stream_[pos_ + 3]};
    pos_ += 4;
    return v;
}

Result<void> Jbig2StreamReader::parse_retention_flags(Jbig2Segment& seg) {
    auto& rf = seg.retention_flags;
    const uint8_t first = KESTUNE_TRY(read_u8());
    uint32_t count = first >> 5;
    if (count == 7) {
        if (stream_.size() - pos_ < 3) return fail(truncated());
        // The low five bits of the first byte lead the 29-bit count: E0 00 00 05 gives 5.
        count = uint32_t{first & 0x1Fu} << 24 | uint32_t{stream_[pos_]} << 16 | uint32_t{stream_[pos_ + 1]} << 8 |
                uint32_t{stream_[pos_ + 2]};
        pos_ += 3;
        const size_t nbytes = (size_t{count} + 1 + 7) / 8;
        if (stream_.size() - pos_ < nbytes) return fail(truncated());  // checked before allocating
        rf.retain_segments.reserve(nbytes * 8);
        for (size_t k = 0; k < nbytes; ++k) {
            const uint8_t b = stream_[pos_ + k];
            // Lowest bit first, so that index k here is the same flag the writer looks up as k.
            for (int bit = 0; bit < 8; ++bit) rf.retain_segments.push_back((b >> bit) & 1);
        }
        pos_ += nbytes;
    } else {
        for (int bit = 0; bit < 5; ++bit) rf.retain_segments.push_back((first >> bit) & 1);
    }
    rf.ref_count = count;
    return {};
}

Result<Jbig2Segment> Jbig2StreamReader::read_segment() {
    Jbig2Segment seg;
    seg.number = KESTUNE_TRY(read_u32());
    const uint8_t flags = KESTUNE_TRY(read_u8());
    seg.flags.deferred = (flags & 0x80) != 0;
    seg.flags.page_assoc_long = (flags & 0x40) != 0;
    seg.flags.seg_type = flags & 0x3F;
    if (auto r = parse_retention_flags(seg); !r) return fail(std::move(r).error());

    auto& refs = seg.retention_flags.ref_segments;
    const size_t width = ref_width(seg.number);
    const uint32_t count = seg.retention_flags.ref_count;
    // This one check covers the whole list; the loop below indexes the stream without testing
    // again.
    if ((stream_.size() - pos_) / width < count) return fail(truncated());  // checked before allocating
    refs.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t r = 0;
        for (size_t b = 0; b < width; ++b) r = r << 8 | stream_[pos_ + b];
        pos_ += width;
        refs.push_back(r);
    }

    if (seg.flags.page_assoc_long)
        seg.page_assoc = KESTUNE_TRY(read_u32());
    else
        seg.page_assoc = KESTUNE_TRY(read_u8());
    seg.data_length = KESTUNE_TRY(read_u32());
    // With an unknown length there is no size to skip by. Other segment types are returned without
    // data, leaving the position just after the header, where the next read begins.
    if (seg.data_length == Jbig2Segment::kUnknownLength) {
        if (seg.flags.seg_type == Jbig2Segment::kImmediateGenericRegion)
            return fail(PdfError::decode_error("Unknown segment length not implemented"));
        return seg;
    }
    if (stream_.size() - pos_ < seg.data_length) return fail(truncated());
    seg.raw_data = stream_.slice(pos_, seg.data_length);
    pos_ += seg.data_length;
    return seg;
}

Result<std::vector<Jbig2Segment>> Jbig2StreamReader::get_segments() {
    std::vector<Jbig2Segment> segments;
    while (pos_ < stream_.size()) {
        auto seg = read_segment();
        // A parse failure ends the list instead of being passed on: the caller gets the segments
        // read before it, possibly none.
        if (!seg) break;
        segments.push_back(std::move(*seg));
    }
    return segments;
}

Bytes Jbig2StreamWriter::encode_segment(const Jbig2Segment& segment) {
    Bytes out;
    append_segment(out, segment);
    return out;
}

Result<size_t> Jbig2StreamWriter::write_file(std::span<const Jbig2Segment> segments) {
    static constexpr uint8_t kHeader[] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                                          0x01,                                            // sequential, pages known
                                          0x00, 0x00, 0x00, 0x01};                         // one page
    // The stream may already hold bytes, so the return value counts just those added by this call.
    const size_t start = stream_.size();
    stream_.insert(stream_.end(), std::begin(kHeader), std::end(kHeader));

    bool page_open = false;
    uint32_t page = 0;
    for (const auto& seg : segments) {
        append_segment(stream_, seg);
        if ((seg.flags.seg_type & 0x3F) == Jbig2Segment::kEndOfPage) {  // the type as written
            page_open = false;
        } else if (seg.page_assoc != 0) {
            page_open = true;
            page = seg.page_assoc;
        }
    }
    // Numbers continue from the last segment in the list. After segment 7 with its page still
    // open, end-of-page gets 8 and end-of-file 9; if the page was already closed, end-of-file is
    // still 9 and 8 stays unused.
    const uint32_t last = segments.empty() ? 0 : segments.back().number;
    if (page_open) append_segment(stream_, Jbig2Segment::new_eop(last + 1, page));
    append_segment(stream_, Jbig2Segment::new_eof(last + 2));
    return stream_.size() - start;
}

}  // namespace kestune::codec
