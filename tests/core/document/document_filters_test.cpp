// The filter chain: Flate with recovery and raw DEFLATE, the PNG and TIFF predictors, filter
// names, the pairing of filters with DecodeParms, and the decoder output limit.
#include "core/document/document.h"
#include "core/document/filters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::document;

namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
std::string text_of(ByteView v) { return std::string(as_chars(v)); }

// Positive window_bits give a zlib stream with a 2-byte header and an Adler-32 trailer; negative
// ones, such as the -15 used below, give bare DEFLATE with neither. No return code is looked at,
// so a failed compression would show only in the checks of the caller.
std::vector<uint8_t> zlib_compress(ByteView in, int window_bits = 15) {
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound reads the settings of the stream, so it has to follow deflateInit2. With the
    // output sized to that bound and more, a single deflate call with Z_FINISH can complete the
    // stream, and total_out then gives the true length.
    std::vector<uint8_t> out(deflateBound(&s, in.size()) + 64);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A linear congruential generator with a fixed seed, so each run sees the same bytes and a failure
// can be reproduced. The product wraps modulo 2^32, which is well defined for uint32_t.
std::vector<uint8_t> sample(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        // The upper bits are used because the low bits of such a generator repeat after short
        // periods. The remainder modulo 7 limits the output to the letters 'a' to 'g'.
        b = static_cast<uint8_t>((x >> 16) % 7 + 'a');  // compressible, not trivial
    }
    return v;
}

PDFDict params(std::initializer_list<std::pair<const char*, PDFObject>> kv) {
    PDFDict d;
    for (const auto& [k, v] : kv) d.set(Name(k), v);
    return d;
}

// Returns null after recording a failure, because ASSERT macros cannot be used in a function that
// returns a value; callers must therefore assert on the pointer before using it. An absent fixture
// reads as zero bytes, so it shows up as a failed open.
PDFDocument::Ptr plain_doc() {
    std::ifstream f(std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/document/classic.pdf", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto r = PDFDocument::open(ByteView(bytes));
    EXPECT_TRUE(r);
    return r ? *r : nullptr;
}

}  // namespace

TEST(Flate, WholeTruncatedRawAndCorrupted) {
    auto plain = sample(100000);
    auto z = zlib_compress(plain);
    auto raw = zlib_compress(plain, -15);

    auto whole = flate_decode(z);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, plain);

    // Raw DEFLATE without a zlib header is inflated as such.
    auto r = flate_decode(raw);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, plain);

    // Cut in the middle: the bytes inflated before the cut.
    auto cut = flate_decode(ByteView(z).first(z.size() / 2));
    ASSERT_TRUE(cut);
    // The lower bound rules out a decoder that reports success but drops what it had already
    // inflated; the upper bound shows that the cut really removed data.
    EXPECT_GT(cut->size(), 1000u);
    EXPECT_LT(cut->size(), plain.size());
    EXPECT_TRUE(std::equal(cut->begin(), cut->end(), plain.begin()));

    // Damage after the first third: a prefix of the data, never garbage.
    auto damaged = z;
    // XOR with a nonzero constant changes each of the 40 bytes for certain, whereas overwriting
    // them with a fixed value could leave some as they were.
    for (size_t i = z.size() / 3; i < z.size() / 3 + 40; ++i) damaged[i] ^= 0x5A;
    auto d = flate_decode(damaged);
    ASSERT_TRUE(d);
    EXPECT_LT(d->size(), plain.size());
    // Counts the leading bytes that agree with the original. The check asks for more than 1000 of
    // them and does not require the count to reach d->size().
    size_t good = 0;
    while (good < d->size() && (*d)[good] == plain[good]) ++good;
    EXPECT_GT(good, 1000u);

    // A broken checksum: every byte inflated, the recovery keeps them.
    auto bad_sum = z;
    // The last byte belongs to the Adler-32 trailer, so the DEFLATE data before it is intact and
    // all 100000 bytes can still be produced.
    bad_sum.back() ^= 0xFF;
    auto s = flate_decode(bad_sum);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, plain);

    // Nothing usable.
    for (std::string junk : {"", "x", "\x78\x9c", "\x78\x9c garbage that does not inflate"}) {
        auto j = flate_decode(as_bytes(junk));
        // Success is the only demand here, and the decoded bytes are not compared. Input that
        // cannot be inflated, the empty string included, is not an error to flate_decode, unlike
        // output past the limit.
        ASSERT_TRUE(j) << junk;
    }
}

// Calls decompress_corrupted directly, without flate_decode in front, so the recovery is tested on
// intact input as well as on cut input.
TEST(Flate, RecoveryMatchesTheOnePassPrefix) {
    auto plain = sample(300000);
    auto z = zlib_compress(plain);
    // Three bytes are the zlib header and one byte of data; size - 5 loses the 4-byte checksum and
    // the last data byte; size - 1 loses only part of the checksum.
    for (size_t cut : {size_t{3}, size_t{100}, z.size() - 5, z.size() - 1}) {
        auto rec = decompress_corrupted(ByteView(z).first(cut));
        ASSERT_TRUE(rec);
        // This checks the content of the prefix but not its length; an empty result passes too,
        // which leaves room for the 3-byte cut.
        EXPECT_TRUE(std::equal(rec->begin(), rec->end(), plain.begin())) << cut;
    }
    auto full = decompress_corrupted(z);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, plain);  // drains the pending output of a highly compressed stream
}

TEST(Flate, OutputLimit) {
    std::vector<uint8_t> zeros(5 << 20, 0);
    auto z = zlib_compress(zeros);
    // The 5 MiB of zeros exceed the 1 MiB limit. The result must be an error, not the first 1 MiB,
    // so that a caller cannot mistake cut output for the complete data.
    auto over = flate_decode(z, 1 << 20);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind(), ErrorKind::DecodeError);
    // Dropping 8 bytes removes the checksum and the last 4 bytes of data, so the stream has no
    // proper end. The limit has to hold here as well, or damaged input would be a way round it.
    auto cut_over = flate_decode(ByteView(z).first(z.size() - 8), 1 << 20);  // recovery path
    ASSERT_FALSE(cut_over);
    EXPECT_EQ(cut_over.error().kind(), ErrorKind::DecodeError);
    // The limit is inclusive: output of exactly that many bytes is accepted.
    auto exact = flate_decode(z, zeros.size());
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), zeros.size());
}

TEST(Predictors, PngRowTypes) {
    // Three pixels of 2 bytes per row (Colors 2, Columns 3); every row type over the same rows.
    const std::vector<uint8_t> row0 = {10, 20, 30, 40, 50, 60};
    const std::vector<uint8_t> row1 = {15, 25, 200, 5, 7, 255};
    // The inverse of the predictor under test: it stores the tag, then each byte minus its
    // prediction, modulo 256. prev is the row above in its original form, all zeros for the first
    // row. With tag 2, the 7 in row1 lies below 50 and is stored as 7 - 50 = -43, that is 213;
    // decoding gives 213 + 50 = 263, again 7.
    auto encode = [&](uint8_t tag, const std::vector<uint8_t>& cur, const std::vector<uint8_t>& prev) {
        std::vector<uint8_t> out{tag};
        for (size_t i = 0; i < cur.size(); ++i) {
            // a is the byte to the left, b the one above and c the one above left. Left means one
            // whole pixel, here 2 bytes, so the first two bytes of a row take 0 for a and c. For
            // the third byte of row1 under tag 3, (15 + 30) / 2 = 22, and 200 is stored as 178.
            int a = i >= 2 ? cur[i - 2] : 0, b = prev[i], c = i >= 2 ? prev[i - 2] : 0;
            int pred = 0;
            switch (tag) {
                case 1: pred = a; break;
                case 2: pred = b; break;
                case 3: pred = (a + b) / 2; break;
                case 4: pred = paeth_predictor(static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)); break;
                default: pred = 0;
            }
            out.push_back(static_cast<uint8_t>(cur[i] - pred));
        }
        return out;
    };
    const std::vector<uint8_t> zero(6, 0);
    // Tags 0 to 4 are the row types PNG defines; 5 and 200 stand for undefined ones, whose rows
    // must come out as stored.
    for (uint8_t tag : {0, 1, 2, 3, 4, 5, 200}) {
        auto data = encode(tag, row0, zero);
        auto r1 = encode(tag, row1, row0);
        data.insert(data.end(), r1.begin(), r1.end());
        data.push_back(9);  // an incomplete last row is dropped
        codec::Bytes buf(data.begin(), data.end());
        // Predictor stays at 12 while the tags change, so the result shows that the tag in front
        // of each row decides and not the exact Predictor value.
        PDFDict p = params({{"Predictor", PDFObject(int64_t{12})}, {"Colors", PDFObject(int64_t{2})},
                            {"Columns", PDFObject(int64_t{3})}});
        apply_predictor(buf, p);
        std::vector<uint8_t> want = row0;
        want.insert(want.end(), row1.begin(), row1.end());
        // Each stored row is 7 bytes, a tag and 6 data bytes, so the rows without their tags are
        // bytes 1 to 6 and 8 to 13.
        if (tag == 0 || tag >= 5) {
            want = std::vector<uint8_t>(data.begin() + 1, data.begin() + 7);
            want.insert(want.end(), data.begin() + 8, data.begin() + 14);
        }
        EXPECT_EQ(buf, want) << "tag " << int{tag};
    }
    // Predictor 15: each row names its own type.
    std::vector<uint8_t> mixed = encode(4, row0, zero);
    // This row was encoded against the original row0, so it decodes correctly only if the decoder
    // predicts from the reconstructed row above and not from its stored Paeth differences.
    auto second = encode(3, row1, row0);
    mixed.insert(mixed.end(), second.begin(), second.end());
    codec::Bytes buf(mixed.begin(), mixed.end());
    apply_predictor(buf, params({{"Predictor", PDFObject(int64_t{15})}, {"Colors", PDFObject(int64_t{2})},
                                 {"Columns", PDFObject(int64_t{3})}}));
    std::vector<uint8_t> want = row0;
    want.insert(want.end(), row1.begin(), row1.end());
    EXPECT_EQ(buf, want);
}

TEST(Predictors, PngUpRowsWrittenInPlace) {
    // Up rows of 37 bytes (two blocks of 16 and a tail), worked in place: each output row starts
    // r bytes before the stored row r it comes from, so a block written too early would spoil
    // bytes not yet read. Every row, the first one included, is an Up row.
    constexpr size_t kRow = 37;
    // The data of stored row r begins at 38r + 1 and is written to 37r, a distance of r + 1 bytes.
    // Twenty rows take that distance from 1 to 20, so it is tried below, at and above the block
    // size of 16.
    constexpr size_t kRows = 20;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> want(kRows * kRow);
    for (size_t r = 0; r < kRows; ++r) {
        stored.push_back(2);
        for (size_t i = 0; i < kRow; ++i) {
            const auto delta = static_cast<uint8_t>(r * 31 + i * 7 + 3);
            stored.push_back(delta);
            // The expected byte is the one above plus the delta, modulo 256, taken from want
            // itself and so independent of the in-place work. At r = 1, i = 0 the delta is 34 and
            // the byte above is 3, which gives 37.
            want[r * kRow + i] = static_cast<uint8_t>((r > 0 ? want[(r - 1) * kRow + i] : 0) + delta);
        }
    }
    codec::Bytes buf(stored.begin(), stored.end());
    apply_predictor(buf, params({{"Predictor", PDFObject(int64_t{12})}, {"Columns", PDFObject(int64_t{kRow})}}));
    EXPECT_EQ(buf, want);
}

TEST(Predictors, PngRowLengthsAndParameters) {
    struct Case {
        const char* name;
        PDFDict p;
        size_t in_size;
        // A stored row is one tag byte plus the row's bits rounded up to whole bytes, and only
        // whole rows yield output. One-bit samples with Columns 10 need 2 bytes, so 9 input bytes
        // hold three stored rows of 3 and give 6. Where Columns is absent it counts as 1, so 4
        // input bytes hold two stored rows of 2 and give 2.
        size_t out_size;
    } cases[] = {
        {"Columns 3, 9 bytes: two rows, last byte dropped",
         params({{"Predictor", PDFObject(int64_t{12})}, {"Columns", PDFObject(int64_t{3})}}), 9, 6},
        {"1 bit, Columns 10: rows of 2 bytes",
         params({{"Predictor", PDFObject(int64_t{10})}, {"BitsPerComponent", PDFObject(int64_t{1})},
                 {"Columns", PDFObject(int64_t{10})}}), 9, 6},
        {"negative Predictor counts as very large: PNG",
         params({{"Predictor", PDFObject(int64_t{-1})}}), 4, 2},
        {"Predictor 1 changes nothing", params({{"Predictor", PDFObject(int64_t{1})}}), 5, 5},
        {"Predictor as a real changes nothing", params({{"Predictor", PDFObject(12.0)}}), 5, 5},
        {"Predictor as a name changes nothing", params({{"Predictor", PDFObject::name("PNG")}}), 5, 5},
        {"huge Columns: no whole row",
         params({{"Predictor", PDFObject(int64_t{12})}, {"Columns", PDFObject(INT64_MAX)}}), 5, 0},
        {"zero Columns passes the data",
         params({{"Predictor", PDFObject(int64_t{12})}, {"Columns", PDFObject(int64_t{0})}}), 5, 5},
        {"Colors as a real uses the default",
         params({{"Predictor", PDFObject(int64_t{12})}, {"Colors", PDFObject(3.0)}}), 4, 2},
    };
    for (auto& c : cases) {
        // The fill value 1 also serves as a valid row tag; the decoded values do not matter
        // because only the size is compared.
        codec::Bytes buf(c.in_size, 1);
        apply_predictor(buf, c.p);
        EXPECT_EQ(buf.size(), c.out_size) << c.name;
    }
}

TEST(Predictors, Tiff) {
    struct Case {
        const char* name;
        PDFDict p;
        // TIFF rows carry no tag, so in and out have equal length in each case. A sample is added
        // to the same component of the pixel before it, modulo the sample's range: in the 4-bit
        // case F, 1, 2 becomes F, 0, 2 because F + 1 wraps to 0, and the next row starts afresh,
        // 1, 2, 3 becoming 1, 3, 6. Padding bits and a leftover partial sample stay as they were.
        std::vector<uint8_t> in, out;
    } cases[] = {
        {"Colors 3, Columns 2: from the fourth byte of each row",
         params({{"Predictor", PDFObject(int64_t{2})}, {"Colors", PDFObject(int64_t{3})},
                 {"Columns", PDFObject(int64_t{2})}}),
         {1, 2, 3, 1, 1, 1, 5, 5, 5, 250, 0, 1, 9},
         {1, 2, 3, 2, 3, 4, 5, 5, 5, 255, 5, 6, 9}},
        {"16 bits, Colors 2, Columns 2: big-endian samples modulo 2^16, a partial row's whole samples",
         params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{16})},
                 {"Colors", PDFObject(int64_t{2})}, {"Columns", PDFObject(int64_t{2})}}),
         {1, 2, 3, 4, 0xFF, 0xFF, 7, 8, 9, 10, 11, 12, 13},
         {1, 2, 3, 4, 0x01, 0x01, 10, 12, 9, 10, 11, 12, 13}},
        {"1 bit, Columns 10: rows of two bytes, each bit the sum of the bits before it",
         params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{1})},
                 {"Columns", PDFObject(int64_t{10})}}),
         {0b10000000, 0b01000000, 0b01000001, 0b11000000},
         {0b11111111, 0b10000000, 0b01111110, 0b10000000}},
        {"2 bits, Colors 3, Columns 2: 12 bits a row padded to two bytes",
         params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{2})},
                 {"Colors", PDFObject(int64_t{3})}, {"Columns", PDFObject(int64_t{2})}}),
         {0b00011011, 0b01010000},
         {0b00011011, 0b10110000}},
        {"4 bits, Columns 3, modulo 16",
         params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{4})},
                 {"Columns", PDFObject(int64_t{3})}}),
         {0xF1, 0x20, 0x12, 0x30},
         {0xF0, 0x20, 0x13, 0x60}},
        {"12 bits, Columns 2", params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{12})},
                                      {"Columns", PDFObject(int64_t{2})}}),
         {0xFF, 0xF0, 0x02}, {0xFF, 0xF0, 0x01}},
        {"32 bits per component: unchanged",
         params({{"Predictor", PDFObject(int64_t{2})}, {"BitsPerComponent", PDFObject(int64_t{32})}}),
         {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Colors 1, Columns 1: every row a single byte",
         params({{"Predictor", PDFObject(int64_t{2})}}), {7, 8, 9}, {7, 8, 9}},
        {"Columns 4 modulo 256", params({{"Predictor", PDFObject(int64_t{2})}, {"Columns", PDFObject(int64_t{4})}}),
         {200, 100, 1, 1}, {200, 44, 45, 46}},
        {"zero Colors: unchanged",
         params({{"Predictor", PDFObject(int64_t{2})}, {"Colors", PDFObject(int64_t{0})}}), {1, 2}, {1, 2}},
    };
    for (auto& c : cases) {
        codec::Bytes buf(c.in.begin(), c.in.end());
        apply_predictor(buf, c.p);
        EXPECT_EQ(buf, c.out) << c.name;
    }
}

TEST(FilterChain, NamesShortNamesAndCase) {
    const std::string text = "Hello, filters!";
    const auto z = zlib_compress(as_bytes(text));
    const std::string hex = "48656c6c6f2c2066696c7465727321>";
    const std::string a85 = "87cURD_*#CBl%m&EcWB~>";
    // The length byte 14 announces 14 + 1 = 15 literal bytes, exactly the length of text, and 0x80
    // marks the end of the data. A change to text has to change the length byte too.
    const std::string rl = std::string("\x0e", 1) + text + "\x80";
    const std::string lzw("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9);  // "-----A---B" with EarlyChange 1
    struct Case {
        // Spellings that must select the same filter. The image filters are given bytes that are
        // no image at all and must hand them back unchanged, which shows that the chain does not
        // decode them.
        std::vector<std::string> names;
        std::vector<uint8_t> in;
        std::string out;
    } cases[] = {
        {{"FlateDecode", "Fl", "flatedecode", "FLATEDECODE", "fl"}, z, text},
        {{"ASCIIHexDecode", "AHx", "asciihexdecode"}, bytes_of(hex), text},
        {{"ASCII85Decode", "A85", "a85"}, bytes_of(a85), text},
        {{"RunLengthDecode", "RL", "rl"}, bytes_of(rl), text},
        {{"LZWDecode", "LZW", "lzw"}, bytes_of(lzw), "-----A---B"},
        {{"DCTDecode", "DCT", "JPXDecode", "JPX", "JBIG2Decode", "jbig2decode"}, bytes_of("image"), "image"},
    };
    for (const auto& c : cases) {
        for (const auto& n : c.names) {
            auto r = apply_filter_list(PdfBytes::copy_of(c.in), {FilterEntry{n, std::nullopt}});
            ASSERT_TRUE(r) << n << ": " << r.error().message();
            EXPECT_EQ(text_of(r->view()), c.out) << n;
        }
    }
    // Abbreviations that look plausible but are not accepted, and Crypt, which has a message of
    // its own in either case.
    struct Bad {
        std::string name;
        std::string message;
    } bad[] = {
        {"JBIG2", "Unsupported filter: /'JBIG2'"},
        {"Flate", "Unsupported filter: /'Flate'"},
        {"Crypt", "/Crypt filter is unsupported"},
        {"crypt", "/Crypt filter is unsupported"},
    };
    for (const auto& b : bad) {
        // A working Flate step comes first, so the error has to come from the second filter, and a
        // chain that starts well must still fail as a whole.
        auto r = apply_filter_list(PdfBytes::copy_of(z), {FilterEntry{"Fl", std::nullopt}, FilterEntry{b.name, std::nullopt}});
        ASSERT_FALSE(r) << b.name;
        EXPECT_EQ(r.error().kind(), ErrorKind::NotImplemented);
        EXPECT_EQ(r.error().message(), b.message);
    }
    // An image filter ends the chain: later filters are not run.
    auto dct_first = apply_filter_list(PdfBytes::copy_of(z), {FilterEntry{"DCTDecode", std::nullopt},
                                                              FilterEntry{"FlateDecode", std::nullopt}});
    ASSERT_TRUE(dct_first);
    EXPECT_EQ(text_of(dct_first->view()), text_of(z));
    // In this order Flate does run, and the image filter then passes its output on untouched.
    auto dct_last = apply_filter_list(PdfBytes::copy_of(z), {FilterEntry{"FlateDecode", std::nullopt},
                                                             FilterEntry{"DCTDecode", std::nullopt}});
    ASSERT_TRUE(dct_last);
    EXPECT_EQ(text_of(dct_last->view()), text);
    // CCITT: K 0 is refused by the decoder; a zero Columns is refused before it.
    auto ccitt = apply_filter_list(PdfBytes::copy_of(z), {FilterEntry{"CCF", std::nullopt}});
    ASSERT_FALSE(ccitt);
    EXPECT_EQ(ccitt.error().kind(), ErrorKind::DecodeError);
    // K is set to -1 so that the refusal of K 0 cannot be what makes this fail; the zero Columns
    // is left as the reason.
    auto ccitt0 = apply_filter_list(PdfBytes::copy_of(z),
                                    {FilterEntry{"CCITTFaxDecode", params({{"Columns", PDFObject(int64_t{0})},
                                                                           {"K", PDFObject(int64_t{-1})}})}});
    ASSERT_FALSE(ccitt0);
}

TEST(FilterChain, ParametersPairWithFilters) {
    auto doc = plain_doc();
    ASSERT_TRUE(doc);
    // Tag carries the identity of the dictionary, so that the pairing can be read off the result.
    auto dict = [](std::string_view body) {
        PDFDict d;
        d.set(Name("Predictor"), PDFObject(int64_t{12}));
        d.set(Name("Tag"), PDFObject::name(body));
        return d;
    };
    auto tag_of = [](const FilterEntry& e) -> std::string {
        if (!e.params) return "-";
        // Dereferences without a check, which holds because each dictionary in this test comes
        // from the dict helper and so has a Tag that is a name.
        return std::string(*e.params->get("Tag")->as_name());
    };
    struct Case {
        const char* name;
        PDFObject filter;
        // nullopt leaves DecodeParms out of the stream altogether, which differs from an array
        // slot holding null.
        std::optional<PDFObject> parms;
        std::vector<std::string> want;  // "Name:Tag"
    } cases[] = {
        {"single name, single dict", PDFObject::name("Fl"), PDFObject(dict("a")), {"Fl:a"}},
        {"array with null first slot", PDFObject(PDFArray{PDFObject::name("AHx"), PDFObject::name("Fl")}),
         PDFObject(PDFArray{PDFObject(), PDFObject(dict("b"))}), {"AHx:-", "Fl:b"}},
        {"one dict for two filters", PDFObject(PDFArray{PDFObject::name("A85"), PDFObject::name("Fl")}),
         PDFObject(dict("c")), {"A85:c", "Fl:c"}},
        {"a non-name element still counts", PDFObject(PDFArray{PDFObject(int64_t{5}), PDFObject::name("Fl")}),
         PDFObject(PDFArray{PDFObject(dict("x")), PDFObject(dict("y"))}), {"Fl:y"}},
        {"fewer slots than filters", PDFObject(PDFArray{PDFObject::name("A"), PDFObject::name("B"),
                                                        PDFObject::name("C")}),
         PDFObject(PDFArray{PDFObject(dict("1")), PDFObject(dict("2"))}), {"A:1", "B:2", "C:-"}},
        {"filter that is neither name nor array", PDFObject(int64_t{3}), std::nullopt, {}},
        {"unresolvable reference", PDFObject(PDFObjRef{999, 0}), std::nullopt, {}},
        {"reference to an integer object", PDFObject(PDFObjRef{6, 0}), std::nullopt, {}},
    };
    for (auto& c : cases) {
        PDFStream s;
        s.attrs.set(Name("Filter"), c.filter);
        if (c.parms) s.attrs.set(Name("DecodeParms"), *c.parms);
        std::vector<std::string> got;
        // get_filters only builds the list and decodes nothing, so invented names such as A, B and
        // C are fine here. An element that is not a name is dropped but still uses up its
        // parameter slot: 5 takes x, and Fl is left with y. A filter beyond the last slot gets no
        // parameters.
        for (const auto& e : doc->get_filters(s)) got.push_back(e.name + ":" + tag_of(e));
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST(FilterChain, DecodeStreamThroughTheDocument) {
    auto doc = plain_doc();
    ASSERT_TRUE(doc);
    // ASCIIHex then Flate, the PNG predictor after Flate only.
    std::vector<uint8_t> rows = {2, 1, 2, 3, 4, 2, 1, 1, 1, 1};  // Up rows of 4 bytes
    auto z = zlib_compress(rows);
    std::string hex;
    for (uint8_t b : z) {
        static const char* d = "0123456789ABCDEF";
        // The high half of the byte goes first, as ASCIIHex expects; the ">" added below marks the
        // end of the data.
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    PDFStream s(PDFDict(), bytes_of(hex + ">"));
    s.attrs.set(Name("Filter"), PDFObject(PDFArray{PDFObject::name("ASCIIHexDecode"), PDFObject::name("FlateDecode")}));
    PDFDict p;
    p.set(Name("Predictor"), PDFObject(int64_t{12}));
    p.set(Name("Columns"), PDFObject(int64_t{4}));
    // The null in the first slot keeps the predictor away from the ASCIIHex output, which is still
    // compressed data at that point and would be ruined by it.
    s.attrs.set(Name("DecodeParms"), PDFObject(PDFArray{PDFObject(), PDFObject(p)}));
    auto out = doc->decode_stream(s);
    ASSERT_TRUE(out);
    // The first Up row has nothing above it and stays 1 2 3 4; the second adds 1 to each of those
    // bytes and gives 2 3 4 5.
    EXPECT_EQ(std::vector<uint8_t>(out->view().begin(), out->view().end()), (std::vector<uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));

    // No filter: the raw bytes themselves, not a copy.
    PDFStream raw(PDFDict(), PdfBytes::copy_of(as_bytes("raw data")));
    auto same = doc->decode_stream(raw);
    ASSERT_TRUE(same);
    // Equal addresses prove that the buffer is shared, which a comparison of contents could not
    // show.
    EXPECT_EQ(same->data(), raw.rawdata.data());

    // The limit reaches the decoders.
    std::vector<uint8_t> big(1 << 20, 'x');
    PDFStream bomb(PDFDict(), zlib_compress(big));
    bomb.attrs.set(Name("Filter"), PDFObject::name("FlateDecode"));
    EXPECT_FALSE(doc->decode_stream(bomb, 1000));
    // Without an explicit limit the same stream must decode, so the failure above is due to the
    // 1000 bytes and not to the data.
    EXPECT_TRUE(doc->decode_stream(bomb));
}

TEST(FilterChain, StoppingAtTheLimitIsToldApart) {
    // Every general-purpose decoder past its limit says so; other failures do not.
    const std::string text(4000, 'q');
    std::string hex;
    for (char c : text) {
        static const char* digits = "0123456789abcdef";
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    std::string rl;
    // In RunLength a length byte above 128 repeats the next byte 257 minus that many times, so 129
    // means 128 copies. The loop writes 32 such runs, 4096 bytes in all; overshooting the 4000 of
    // text is harmless as only passing the limit matters.
    for (size_t i = 0; i < text.size(); i += 128) rl += std::string(1, char(129)) + text[i];  // runs of 128
    const auto flate = zlib_compress(as_bytes(text));
    struct Case {
        const char* filter;
        std::vector<uint8_t> data;
        bool over_limit;
    };
    // With a limit of 16 even the short ASCII85 input is too long, as each 'z' stands for four
    // zero bytes and six of them make 24. The unknown filter gets the same Flate data, so that
    // only the kind of failure differs.
    const Case cases[] = {
        {"FlateDecode", flate, true},
        {"ASCIIHexDecode", std::vector<uint8_t>(hex.begin(), hex.end()), true},
        {"ASCII85Decode", std::vector<uint8_t>{'z', 'z', 'z', 'z', 'z', 'z', '~', '>'}, true},
        {"RunLengthDecode", std::vector<uint8_t>(rl.begin(), rl.end()), true},
        {"BogusDecode", flate, false},
    };
    for (const Case& c : cases) {
        auto r = apply_filter_list(PdfBytes::copy_of(c.data), {FilterEntry{c.filter, std::nullopt}}, 16);
        ASSERT_FALSE(r) << c.filter;
        EXPECT_EQ(r.error().is_over_limit(), c.over_limit) << c.filter << ": " << r.error().message();
    }
    EXPECT_EQ(decode_limit_error(7).message(), "decode error: decoded data exceed the limit of 7 bytes");
    EXPECT_TRUE(decode_limit_error(7).is_over_limit());
    // Being over the limit is a mark of its own: a decode error made in the ordinary way does not
    // carry it.
    EXPECT_FALSE(PdfError::decode_error("x").is_over_limit());
    // CCITT: output past the limit says so; a row wider than any fax is refused for itself.
    std::ifstream g4f(std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/ccitt/text.g4", std::ios::binary);
    const std::vector<uint8_t> g4((std::istreambuf_iterator<char>(g4f)), {});
    // At one bit per pixel a row of 200 columns takes 25 bytes, so the first row already passes
    // the limit of 16.
    PDFDict g4params = params({{"Columns", PDFObject(int64_t{200})}, {"K", PDFObject(int64_t{-1})}});
    auto fax = apply_filter_list(PdfBytes::copy_of(g4), {FilterEntry{"CCITTFaxDecode", g4params}}, 16);
    ASSERT_FALSE(fax);
    EXPECT_TRUE(fax.error().is_over_limit()) << fax.error().message();
    // The 1 is widened to int64_t before the shift, since shifting a 32-bit int by 40 is
    // undefined.
    PDFDict wide = params({{"Columns", PDFObject(int64_t{1} << 40)}});
    auto ccitt = apply_filter_list(PdfBytes::copy_of(flate), {FilterEntry{"CCITTFaxDecode", wide}}, 16);
    ASSERT_FALSE(ccitt);
    // The small limit is set here too, yet the error must not carry the over-limit mark, or a
    // caller would blame the limit for parameters that are refused in themselves.
    EXPECT_FALSE(ccitt.error().is_over_limit());
}
