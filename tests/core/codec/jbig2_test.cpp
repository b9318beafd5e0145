/*
 * Checks reading and writing of JBIG2 segments against bytes built by hand. raw_segment produces
 * encoded bytes for the reader, while segment fills the parsed structure for the writer. The
 * reader tests cover header fields and damaged input; most writer tests compare encoded bytes or
 * parse them again through read, and the last one hands a written file to the external jbig2dec
 * program. The reader is given bare segments, so a test that reads back a whole file skips the
 * file header first.
 */
#include "core/codec/jbig2.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kestune;
using codec::Bytes;
using codec::Jbig2Segment;
using codec::Jbig2StreamReader;
using codec::Jbig2StreamWriter;

namespace {

// Appends the most significant byte first, as JBIG2 stores its integers: 300 becomes 00 00 01 2C.
void u32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A segment header in its short form: 1-byte retention field, 1-byte page association, no references.
Bytes raw_segment(uint32_t number, uint8_t type, uint8_t page, uint32_t length, const Bytes& data = {}) {
    // The header takes 11 bytes. The length field is written as passed and not taken from data, so
    // a test can announce 100 bytes and supply three.
    Bytes b;
    u32(b, number);
    b.push_back(type);
    b.push_back(0);
    b.push_back(page);
    u32(b, length);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Damaged input is expected to give a shorter list and not an error, which is why the result is
// dereferenced directly.
std::vector<Jbig2Segment> read(Bytes b) { return *Jbig2StreamReader(std::move(b)).get_segments(); }

Bytes bytes_of(const PdfBytes& p) { return Bytes(p.view().begin(), p.view().end()); }

// Leaves page_assoc_long and the retention fields at their defaults, so the writer has to choose
// the width of the page field from the page number itself.
Jbig2Segment segment(uint32_t number, uint8_t type, uint32_t page, Bytes data = {}) {
    Jbig2Segment s;
    s.number = number;
    s.flags.seg_type = type;
    s.page_assoc = page;
    // The size must be taken before the next line moves data away.
    s.data_length = static_cast<uint32_t>(data.size());
    s.raw_data = PdfBytes::from_vector(std::move(data));
    return s;
}

// These 13 bytes open each file the writer produces here, whatever pages its segments belong to.
const Bytes kFileHeader = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x01};

}  // namespace

TEST(Jbig2Reader, ReadsHeaderFields) {
    Bytes s;
    u32(s, 300);
    s.push_back(0x80 | 0x40 | 0x2A);  // deferred, 4-byte page association, type 42
    // The top three bits hold the count, 2 << 5 = 0x40, and the low five hold the retention bits.
    // This pattern reads the same from either end, so it is LongRetentionForm that pins down the
    // bit order.
    s.push_back(0x40 | 0x15);          // two references, retention bits 1 0 1 0 1
    // The width of a reference follows from the segment's own number: 300 is above 256, so each
    // one takes two bytes and 01 02 reads as 258.
    s.insert(s.end(), {0x01, 0x02, 0x00, 0x07});  // references 258 and 7, 2 bytes each
    u32(s, 0x12345);
    u32(s, 3);
    s.insert(s.end(), {'a', 'b', 'c'});

    auto segs = read(s);
    ASSERT_EQ(segs.size(), 1u);
    const auto& g = segs[0];
    EXPECT_EQ(g.number, 300u);
    EXPECT_TRUE(g.flags.deferred);
    EXPECT_TRUE(g.flags.page_assoc_long);
    EXPECT_EQ(g.flags.seg_type, 42);
    EXPECT_EQ(g.retention_flags.ref_count, 2u);
    EXPECT_EQ(g.retention_flags.retain_segments, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(g.retention_flags.ref_segments, (std::vector<uint32_t>{258, 7}));
    EXPECT_EQ(g.page_assoc, 0x12345u);
    EXPECT_EQ(g.data_length, 3u);
    EXPECT_EQ(bytes_of(g.raw_data), (Bytes{'a', 'b', 'c'}));
    // Encoding the parsed segment again must restore the input byte for byte, including the
    // deferred flag and the retention bits.
    EXPECT_EQ(Jbig2StreamWriter::encode_segment(g), s);
}

TEST(Jbig2Reader, LongRetentionForm) {
    Bytes s;
    u32(s, 10);
    s.push_back(0);
    // The value 7 in the top three bits marks the long form, and the low 29 bits are then the
    // count.
    u32(s, 0xE0000009);                 // nine references: ceil(10 / 8) = 2 retention bytes
    s.insert(s.end(), {0x81, 0x02});    // bits 0 and 7, then bit 9
    for (uint8_t r = 1; r <= 9; ++r) s.push_back(r);
    s.push_back(1);
    u32(s, 0);
    auto segs = read(s);
    ASSERT_EQ(segs.size(), 1u);
    const auto& rf = segs[0].retention_flags;
    EXPECT_EQ(rf.ref_count, 9u);
    ASSERT_EQ(rf.retain_segments.size(), 16u);
    // Retention bits are numbered from the lowest bit of each byte, so 0x02 in the second byte is
    // bit 8 + 1 = 9. Both bytes are expanded whole, giving 16 entries although nine references and
    // the segment itself need ten.
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(rf.retain_segments[k], k == 0 || k == 7 || k == 9) << k;
    EXPECT_EQ(rf.ref_segments, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Jbig2StreamWriter::encode_segment(segs[0]), s);
}

TEST(Jbig2Reader, StopsBeforeTheFirstUnreadableSegment) {
    const Bytes a = raw_segment(0, 48, 1, 2, {7, 8});
    const Bytes b = raw_segment(1, 40, 1, 0xFFFFFFFF);
    const Bytes c = raw_segment(2, 38, 1, 1, {9});
    // A segment that can't be read whole ends the list, and the good ones before it are kept.
    // 0xFFFFFFFF means an unknown length, whereas 0xFFFFFFFE is an ordinary length that is far too
    // long. In the last case the count is 0x1000 = 4096, which needs ceil(4097 / 8) = 513 = 0x201
    // retention bytes; exactly that many follow, so the input runs out at the first reference.
    struct Case {
        const char* name;
        Bytes in;
        std::vector<uint32_t> numbers;
    } cases[] = {
        {"empty", {}, {}},
        {"three whole segments", cat({a, b, c}), {0, 1, 2}},
        {"data longer than what is left", cat({a, raw_segment(1, 40, 1, 100, {1, 2, 3}), c}), {0}},
        {"length near 2^32", cat({a, raw_segment(1, 40, 1, 0xFFFFFFFE)}), {0}},
        {"unknown length of an immediate generic region", cat({a, raw_segment(1, 38, 1, 0xFFFFFFFF), c}), {0}},
        {"unknown length of another type resumes after the header", cat({a, b, c}), {0, 1, 2}},
        {"one stray byte at the end", cat({a, c, Bytes{0x00}}), {0, 2}},
        {"huge long-form reference count", cat({a, Bytes{0, 0, 0, 5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}}), {0}},
        {"huge count, retention bytes present but references not",
         cat({a, Bytes{0, 0, 0, 5, 0, 0xE0, 0x00, 0x10, 0x00}, Bytes(0x201, 0)}), {0}},
    };
    for (const auto& cs : cases) {
        auto segs = read(cs.in);
        std::vector<uint32_t> got;
        for (const auto& s : segs) got.push_back(s.number);
        EXPECT_EQ(got, cs.numbers) << cs.name;
    }
    auto segs = read(cat({a, b, c}));
    ASSERT_EQ(segs.size(), 3u);
    // The unknown-length marker stays in data_length while the data is empty, so data_length can't
    // be taken as the size of raw_data.
    EXPECT_EQ(segs[1].data_length, 0xFFFFFFFFu);
    EXPECT_TRUE(segs[1].raw_data.empty());
    EXPECT_EQ(bytes_of(segs[2].raw_data), Bytes{9});
}

TEST(Jbig2Reader, EveryTruncationKeepsOnlyWholeSegments) {
    Bytes s;
    std::vector<size_t> ends;
    for (uint32_t n = 0; n < 4; ++n) {
        // Segment n carries n data bytes, so the segments take 11, 12, 13 and 14 bytes and end at
        // 11, 23, 36 and 50.
        Bytes seg = raw_segment(n, 50, 1, n, Bytes(n, static_cast<uint8_t>(n)));
        s.insert(s.end(), seg.begin(), seg.end());
        ends.push_back(s.size());
    }
    for (size_t cut = 0; cut <= s.size(); ++cut) {
        // Counts the segments that end at or before the cut: a cut at 22 leaves one, a cut at 23
        // leaves two.
        size_t want = 0;
        while (want < ends.size() && ends[want] <= cut) ++want;
        EXPECT_EQ(read(Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(cut))).size(), want) << cut;
    }
}

// The widths turn on the segment number and the page. Numbers up to 256 give 1-byte references, up
// to 65536 2-byte ones, and larger numbers 4-byte ones. A reference too big for its field loses
// its high bits, so 0x1FF under number 256 is written as FF. Pages above 255 take four bytes and
// set 0x40 in the flags.
TEST(Jbig2Writer, EncodesReferencesRetentionAndPageAssociation) {
    struct Case {
        const char* name;
        uint32_t number;
        std::vector<uint32_t> refs;
        uint32_t page;
        Bytes after_flags;  // expected bytes from the retention field to the data length
        std::vector<uint32_t> refs_back;  // as read back (narrow fields keep the low bits)
    } cases[] = {
        {"number 256: 1-byte refs", 256, {3, 0x1FF}, 1, {0x40, 0x03, 0xFF, 0x01}, {3, 0xFF}},
        {"number 300: 2-byte refs", 300, {3, 299}, 1, {0x40, 0x00, 0x03, 0x01, 0x2B, 0x01}, {3, 299}},
        {"number 65536: 2-byte refs", 65536, {0x10002}, 1, {0x20, 0x00, 0x02, 0x01}, {2}},
        {"number 70000: 4-byte refs", 70000, {3, 69999}, 1,
         {0x40, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x11, 0x6F, 0x01}, {3, 69999}},
        {"five refs: long form", 9, {1, 2, 3, 4, 5}, 1, {0xE0, 0x00, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5, 0x01},
         {1, 2, 3, 4, 5}},
        {"page 256 in 4 bytes", 1, {}, 256, {0x00, 0x00, 0x00, 0x01, 0x00}, {}},
    };
    for (const auto& c : cases) {
        Jbig2Segment s = segment(c.number, 6, c.page);
        s.retention_flags.ref_segments = c.refs;
        // The count is a field of its own, so it has to be set along with the list of references.
        s.retention_flags.ref_count = static_cast<uint32_t>(c.refs.size());
        Bytes want;
        u32(want, c.number);
        want.push_back(static_cast<uint8_t>(6 | (c.page > 255 ? 0x40 : 0)));
        want.insert(want.end(), c.after_flags.begin(), c.after_flags.end());
        u32(want, 0);
        const Bytes got = Jbig2StreamWriter::encode_segment(s);
        EXPECT_EQ(got, want) << c.name;
        // Reading the bytes back shows that both sides derive the same widths from the number and
        // the flags.
        auto back = read(got);
        ASSERT_EQ(back.size(), 1u) << c.name;
        EXPECT_EQ(back[0].retention_flags.ref_segments, c.refs_back) << c.name;
        EXPECT_EQ(back[0].page_assoc, c.page) << c.name;
        EXPECT_EQ(back[0].flags.page_assoc_long, c.page > 255) << c.name;
    }
}

TEST(Jbig2Writer, RetentionFormFollowsTheCount) {
    // Short-form counts 5 and 6 come back in the long form; long-form counts up to 4 in the short form.
    for (uint32_t count : {0u, 3u, 4u, 5u, 6u}) {
        for (bool long_in : {false, true}) {
            if (!long_in && count > 6) continue;
            Bytes in;
            u32(in, 20);
            in.push_back(0);
            if (long_in) {
                u32(in, 0xE0000000u | count);
                // (count + 8) / 8 is count + 1 bits rounded up to whole bytes, the extra bit being
                // for the segment itself. For the counts used here that is one byte.
                for (uint32_t k = 0; k < (count + 8) / 8; ++k) in.push_back(0x15);
            } else {
                // The shift binds tighter than the OR, so a count of 3 gives 0x60 | 0x15 = 0x75.
                in.push_back(static_cast<uint8_t>(count << 5 | 0x15));
            }
            for (uint32_t k = 0; k < count; ++k) in.push_back(static_cast<uint8_t>(k));
            in.push_back(1);
            u32(in, 0);
            auto segs = read(in);
            ASSERT_EQ(segs.size(), 1u);
            const Bytes out = Jbig2StreamWriter::encode_segment(segs[0]);
            const bool long_out = count > 4;
            // Byte 5 is the first of the retention field, after four bytes of number and one of
            // flags.
            EXPECT_EQ(out[5] >> 5 == 7, long_out) << count << " " << long_in;
            // The bytes can match only if the form stays the same. Otherwise the references alone
            // are compared, below.
            if (long_in == long_out) {
                EXPECT_EQ(out, in) << count << " " << long_in;
            }
            EXPECT_EQ(read(out)[0].retention_flags.ref_segments, segs[0].retention_flags.ref_segments);
        }
    }
}

// The count field is written as it stands, and the page association follows at once even though
// retain_segments has two entries. In 32-bit arithmetic this count plus one is 0, which agrees
// with a retention field of no bytes.
TEST(Jbig2Writer, AllOnesReferenceCountHasNoRetentionBytes) {
    Jbig2Segment s = segment(3, 6, 1);
    s.retention_flags.ref_count = 0xFFFFFFFF;
    s.retention_flags.retain_segments = {true, true};
    Bytes want;
    u32(want, 3);
    want.push_back(6);
    u32(want, 0xFFFFFFFF);
    want.push_back(1);
    u32(want, 0);
    EXPECT_EQ(Jbig2StreamWriter::encode_segment(s), want);
}

TEST(Jbig2Writer, FileLayoutAndAddedSegments) {
    // End of file (type 51) gets the last segment's number plus 2, with the last number taken as 0
    // if there are no segments. The number between is for an end of page (type 49), which is added
    // only if a page is still open. So 4 is followed by 5 and 6, while a list already closed by
    // segment 5 goes straight to 7.
    struct Case {
        const char* name;
        std::vector<Jbig2Segment> segs;
        std::vector<std::pair<uint32_t, uint8_t>> added;  // (number, type) of the segments appended
        uint32_t eop_page = 0;
    } cases[] = {
        {"no segments", {}, {{2, 51}}},
        {"page left open", {segment(0, 48, 1, {1, 2}), segment(4, 38, 1, {3})}, {{5, 49}, {6, 51}}, 1},
        {"ends with end of page 5", {segment(4, 48, 1), segment(5, 49, 1)}, {{7, 51}}},
        {"page 0 segments leave no page open", {segment(1, 0, 0), segment(2, 0, 0)}, {{4, 51}}},
        {"end of page then a segment of page 2", {segment(1, 49, 1), segment(2, 48, 2)}, {{3, 49}, {4, 51}}, 2},
        {"open page 300", {segment(1, 48, 300)}, {{2, 49}, {3, 51}}, 300},
    };
    for (const auto& c : cases) {
        Bytes out = {0xAA};  // the writer appends and never clears
        Jbig2StreamWriter w(out);
        auto n = w.write_file(c.segs);
        ASSERT_TRUE(n) << c.name;
        // The returned count covers what this call appended, without the byte that was there
        // before.
        EXPECT_EQ(*n, out.size() - 1) << c.name;
        EXPECT_EQ(out[0], 0xAA);
        ASSERT_TRUE(std::equal(kFileHeader.begin(), kFileHeader.end(), out.begin() + 1)) << c.name;
        // Skips the leading 0xAA and the 13-byte file header, since the reader expects segments
        // from its first byte.
        auto back = read(Bytes(out.begin() + 1 + 13, out.end()));
        ASSERT_EQ(back.size(), c.segs.size() + c.added.size()) << c.name;
        for (size_t k = 0; k < c.segs.size(); ++k) {
            EXPECT_EQ(back[k].number, c.segs[k].number) << c.name;
            EXPECT_EQ(bytes_of(back[k].raw_data), bytes_of(c.segs[k].raw_data)) << c.name;
        }
        for (size_t k = 0; k < c.added.size(); ++k) {
            const auto& s = back[c.segs.size() + k];
            EXPECT_EQ(s.number, c.added[k].first) << c.name;
            EXPECT_EQ(s.flags.seg_type, c.added[k].second) << c.name;
            EXPECT_EQ(s.data_length, 0u);
            EXPECT_EQ(s.retention_flags.ref_count, 0u);
            // End of page names the page it closes, and end of file belongs to page 0.
            EXPECT_EQ(s.page_assoc, s.flags.seg_type == 49 ? c.eop_page : 0u) << c.name;
        }
    }
    // The empty file is exactly 24 bytes: header and end of file numbered 2.
    Bytes empty;
    Jbig2StreamWriter w(empty);
    EXPECT_EQ(*w.write_file({}), 24u);
    EXPECT_EQ(empty, cat({kFileHeader, raw_segment(2, 51, 0, 0)}));
}

TEST(Jbig2Writer, WrittenFileDecodesWithJbig2dec) {
    if (std::system("command -v jbig2dec >/dev/null 2>&1") != 0) GTEST_SKIP() << "jbig2dec not installed";

    // An embedded stream: page information (8 x 4) and an MMR-coded immediate generic region whose
    // rows are black, white, black, white.
    Bytes page_info;
    // Four 32-bit fields and three single bytes make the 19 bytes announced in the segment header
    // below.
    u32(page_info, 8);
    u32(page_info, 4);
    u32(page_info, 0);
    u32(page_info, 0);
    page_info.insert(page_info.end(), {0x00, 0x00, 0x00});
    Bytes region;
    u32(region, 8);
    u32(region, 4);
    u32(region, 0);
    u32(region, 0);
    region.push_back(0x00);  // combination operator OR
    region.push_back(0x01);  // MMR
    region.insert(region.end(), {0x26, 0xA2, 0x89, 0x35, 0x14, 0x40, 0x04, 0x00, 0x40});
    const Bytes embedded = cat({raw_segment(0, 48, 1, 19, page_info),
                                raw_segment(1, 38, 1, static_cast<uint32_t>(region.size()), region)});

    auto segs = read(embedded);
    ASSERT_EQ(segs.size(), 2u);
    Bytes file;
    Jbig2StreamWriter w(file);
    ASSERT_TRUE(w.write_file(segs));
    // The embedded segments must be copied unchanged, followed by an end of page numbered 2 and an
    // end of file numbered 3.
    EXPECT_EQ(file, cat({kFileHeader, embedded, raw_segment(2, 49, 1, 0), raw_segment(3, 51, 0, 0)}));

    const std::string dir = testing::TempDir();
    const std::string in = dir + "/kestune_jbig2_test.jb2", out = dir + "/kestune_jbig2_test.pbm";
    {
        // The inner scope closes the stream, so the file is complete on disk before jbig2dec opens
        // it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // Removes the result of an earlier run, which could otherwise be taken for the output of this
    // one.
    std::remove(out.c_str());
    const std::string cmd = "jbig2dec -t pbm -o '" + out + "' '" + in + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(out, std::ios::binary);
    const std::string pbm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The literal contains zero bytes, so its length must be given: 7 for the PBM header and 4 for
    // the rows, one byte each with 1 bits black.
    EXPECT_EQ(pbm, std::string("P4\n8 4\n\xFF\x00\xFF\x00", 11));
    std::remove(in.c_str());
    std::remove(out.c_str());
}
