// Bounded decoding of image streams for export: the filter list, each filter under the size
// limit, where the chain stops, and the predictors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/image/decode.h"
#include "core/model/objects.h"
#include "support/pdf_builder.h"

using namespace kestune;
using namespace kestune::image;

namespace {

PdfBytes bytes_of(std::string_view s) { return PdfBytes::copy_of(as_bytes(s)); }
PdfBytes bytes_of(const std::vector<uint8_t>& v) { return PdfBytes::copy_of(v); }

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), in.size()), Z_OK);
    out.resize(n);
    return out;
}

PDFDict dict(std::initializer_list<std::pair<std::string_view, PDFObject>> entries) {
    PDFDict d;
    for (const auto& [k, v] : entries) d.set(Name(k), v);
    return d;
}

FilterList filters(std::initializer_list<std::pair<std::string, std::optional<PDFDict>>> list) {
    FilterList f;
    for (const auto& [name, params] : list) f.entries.push_back(FilterEntry{name, params});
    return f;
}

std::string error_of(const Result<PdfBytes>& r) { return r ? std::string("(no error)") : r.error().message(); }

std::vector<uint8_t> vec(const PdfBytes& b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); }

}  // namespace

TEST(ImageFilters, FilterListFromTheStreamDictionary) {
    const PDFObject fl = PDFObject::name("FlateDecode");
    const PDFObject lzw = PDFObject::name("LZWDecode");
    const PDFDict p1 = dict({{"Predictor", PDFObject(12)}});
    const PDFDict p3 = dict({{"EarlyChange", PDFObject(0)}});

    // One name, one parameter dictionary.
    FilterList f = get_filters(PDFStream(dict({{"Filter", fl}, {"DecodeParms", PDFObject(p1)}}), PdfBytes()));
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].name, "FlateDecode");
    EXPECT_TRUE(f.entries[0].params);
    EXPECT_FALSE(f.has_unnamed);

    // A single dictionary with several filters applies to each.
    f = get_filters(PDFStream(dict({{"Filter", PDFObject(PDFArray{fl, lzw})}, {"DecodeParms", PDFObject(p1)}}),
                              PdfBytes()));
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_TRUE(f.entries[0].params && f.entries[1].params);

    // Unnamed entries keep their position: the third parameters belong to LZWDecode.
    f = get_filters(PDFStream(dict({{"Filter", PDFObject(PDFArray{fl, PDFObject(5), lzw})},
                                    {"DecodeParms", PDFObject(PDFArray{PDFObject(), PDFObject(p1), PDFObject(p3)})}}),
                              PdfBytes()));
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_FALSE(f.entries[0].params);
    ASSERT_TRUE(f.entries[1].params);
    EXPECT_TRUE(f.entries[1].params->contains("EarlyChange"));
    EXPECT_TRUE(f.has_unnamed);

    // Without a document a reference is not followed: no filters, and the data are not plainly
    // decodable.
    f = get_filters(PDFStream(dict({{"Filter", PDFObject(PDFObjRef{7, 0})}}), PdfBytes()));
    EXPECT_TRUE(f.entries.empty());
    EXPECT_TRUE(f.has_unnamed);
    f = get_filters(PDFStream(PDFDict(), PdfBytes()));
    EXPECT_TRUE(f.entries.empty());
    EXPECT_FALSE(f.has_unnamed);
}

TEST(ImageFilters, ParametersFollowedThroughTheDocument) {
    // Object 5 the parameters, 6 and 7 entries of them, 8 an array of a reference to them, 9 a
    // reference that leads nowhere.
    auto doc = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
        {5, "<< /Predictor 12 /Columns 9 >>"},
        {6, "12"},
        {7, "9"},
        {8, "[5 0 R]"},
    });
    ASSERT_TRUE(doc);
    const auto ref = [](uint32_t objid) { return PDFObject(PDFObjRef{objid, 0}); };
    const PDFObject fl = PDFObject::name("FlateDecode");
    const struct {
        const char* what;
        PDFObject filter;
        PDFObject parms;
        bool found;  // Predictor 12 and Columns 9 read, with the document
        bool alone;  // the same without it
    } cases[] = {
        {"in place", fl, PDFObject(dict({{"Predictor", PDFObject(12)}, {"Columns", PDFObject(9)}})), true, true},
        {"the dictionary by reference", fl, ref(5), true, false},
        {"an array element by reference", PDFObject(PDFArray{fl}), PDFObject(PDFArray{ref(5)}), true, false},
        {"its entries by reference", fl, PDFObject(dict({{"Predictor", ref(6)}, {"Columns", ref(7)}})), true, false},
        {"the array by reference", PDFObject(PDFArray{fl}), ref(8), true, false},
        {"a reference to no object", fl, ref(9), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const PDFStream stream(dict({{"Filter", c.filter}, {"DecodeParms", c.parms}}), PdfBytes());
        const FilterList f = get_filters(stream, doc.get());
        ASSERT_EQ(f.entries.size(), 1u);
        const PDFDict* params = f.entries[0].params ? &*f.entries[0].params : nullptr;
        EXPECT_EQ(document::param_int(params, "Predictor", 0), c.found ? 12 : 0);
        EXPECT_EQ(document::param_int(params, "Columns", 1), c.found ? 9 : 1);
        // Without the document only what is written in place is read.
        const FilterList alone = get_filters(stream);
        ASSERT_EQ(alone.entries.size(), 1u);
        const PDFDict* direct = alone.entries[0].params ? &*alone.entries[0].params : nullptr;
        EXPECT_EQ(document::param_int(direct, "Predictor", 0), c.alone ? 12 : 0);
        EXPECT_EQ(document::param_int(direct, "Columns", 1), c.alone ? 9 : 1);
    }
}

TEST(ImageFilters, FilterFollowedThroughTheDocument) {
    // Object 5 a filter name, 6 an array holding a reference to it, 7 the PNG parameters, 8 a
    // reference that leads back to itself.
    auto doc = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
        {5, "/FlateDecode"},
        {6, "[/ASCIIHexDecode 5 0 R]"},
        {7, "<< /Predictor 12 /Columns 9 >>"},
        {8, "8 0 R"},
    });
    ASSERT_TRUE(doc);
    const auto ref = [](uint32_t objid) { return PDFObject(PDFObjRef{objid, 0}); };
    const PDFObject ahx = PDFObject::name("AHx");
    const struct {
        const char* what;
        PDFObject filter;
        PDFObject parms;
        std::vector<std::string> names;
        bool unnamed;
        size_t with_params;  // the filter given the PNG parameters
    } cases[] = {
        {"the name by reference", ref(5), ref(7), {"FlateDecode"}, false, 0},
        {"an array element by reference", PDFObject(PDFArray{ahx, ref(5)}), PDFObject(PDFArray{PDFObject(), ref(7)}),
         {"AHx", "FlateDecode"}, false, 1},
        {"the array by reference, its element too", ref(6), PDFObject(PDFArray{PDFObject(), ref(7)}),
         {"ASCIIHexDecode", "FlateDecode"}, false, 1},
        {"a reference cycle", ref(8), ref(7), {}, true, 0},
        {"a reference to no object", PDFObject(PDFArray{ref(9), ahx}), ref(7), {"AHx"}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FilterList f = get_filters(PDFStream(dict({{"Filter", c.filter}, {"DecodeParms", c.parms}}), PdfBytes()),
                                         doc.get());
        std::vector<std::string> names;
        for (const FilterEntry& e : f.entries) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(f.has_unnamed, c.unnamed);
        if (c.with_params < f.entries.size()) {
            const auto& params = f.entries[c.with_params].params;
            EXPECT_EQ(document::param_int(params ? &*params : nullptr, "Predictor", 0), 12);
        }
    }
}

TEST(ImageFilters, OnlyTheLastFilterStopsAtTheLimit) {
    // Samples no compressor shrinks: their Flate data are longer than they are.
    std::vector<uint8_t> samples(300);
    uint32_t x = 12345;
    for (uint8_t& b : samples) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const std::vector<uint8_t> z = deflate(samples);
    ASSERT_GT(z.size(), samples.size());
    std::string hex;
    for (uint8_t b : z) {
        static const char* d = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    hex += '>';
    std::string a85;
    for (size_t i = 0; i < z.size(); i += 4) {
        const size_t n = std::min<size_t>(4, z.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? z[i + k] : 0u);
        char group[5];
        for (int k = 4; k >= 0; --k, v /= 85) group[k] = static_cast<char>('!' + v % 85);
        a85.append(group, n + 1);
    }
    a85 += "~>";
    std::string rl;  // literal runs of up to 128 bytes
    for (size_t i = 0; i < z.size(); i += 128) {
        const size_t n = std::min<size_t>(128, z.size() - i);
        rl += static_cast<char>(n - 1);
        rl.append(reinterpret_cast<const char*>(z.data() + i), n);
    }
    rl += static_cast<char>(128);
    const std::vector<uint8_t> zz = deflate(z);
    const struct {
        const char* first;
        PdfBytes data;
    } cases[] = {
        {"ASCIIHexDecode", bytes_of(hex)},
        {"ASCII85Decode", bytes_of(a85)},
        {"RunLengthDecode", bytes_of(rl)},
        {"FlateDecode", bytes_of(zz)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const FilterList chain = filters({{c.first, std::nullopt}, {"FlateDecode", std::nullopt}});
        // The first filter gives all of the Flate data: every sample comes out, and no more.
        auto r = decode_image_data(c.data, chain, samples.size());
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(vec(r->data), samples);
        r = decode_image_data(c.data, chain, samples.size() - 10);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(vec(r->data), std::vector<uint8_t>(samples.begin(), samples.end() - 10));
        // Where the whole must fit, only the last output is measured against the limit.
        auto whole = decode_stream_data_limited(c.data, chain, samples.size());
        ASSERT_TRUE(whole) << whole.error().message();
        EXPECT_EQ(vec(*whole), samples);
        EXPECT_FALSE(decode_stream_data_limited(c.data, chain, samples.size() - 1));
    }
}

TEST(ImageFilters, SizeLimitPerFilter) {
    // ASCIIHex output of 30,001 bytes against a limit of 30,000.
    std::string hex(60002, '0');
    auto r = decode_stream_data_limited(bytes_of(hex), filters({{"AHx", std::nullopt}}), 30000);
    EXPECT_EQ(error_of(r), "decode error: decoded data exceeds expected size (30001 > 30000)");
    EXPECT_TRUE(decode_stream_data_limited(bytes_of(hex), filters({{"AHx", std::nullopt}}), 30001));
    EXPECT_TRUE(decode_stream_data_limited(bytes_of(hex), filters({{"AHx", std::nullopt}}), std::nullopt));

    // Flate stops at the read that passes the limit and names its running total.
    const std::vector<uint8_t> zeros(100000, 0);
    r = decode_stream_data_limited(bytes_of(deflate(zeros)), filters({{"FlateDecode", std::nullopt}}), 30000);
    EXPECT_EQ(error_of(r), "decode error: decoded data exceeds expected size (32768 > 30000)");
    r = decode_stream_data_limited(bytes_of(deflate(zeros)), filters({{"Fl", std::nullopt}}), 100000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 100000u);

    // LZW and RunLength stop as they pass the limit instead of decoding everything first: a run
    // of 128 repeated bytes per two input bytes.
    std::vector<uint8_t> rl;
    for (int i = 0; i < 1000; ++i) rl.insert(rl.end(), {129, 7});
    rl.push_back(128);
    r = decode_stream_data_limited(bytes_of(rl), filters({{"RunLengthDecode", std::nullopt}}), 1000);
    EXPECT_EQ(error_of(r), "decode error: decoded data exceeds expected size (1001 > 1000)");
    r = decode_stream_data_limited(bytes_of(rl), filters({{"RL", std::nullopt}}), 128000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 128000u);
    // LZW: clear code then the code 0 repeated, growing the table (9-bit codes, packed by hand).
    std::vector<uint8_t> lzw;
    {
        uint64_t acc = 0;
        int n = 0;
        auto put = [&](unsigned code) {
            acc = (acc << 9) | code;
            n += 9;
            while (n >= 8) {
                n -= 8;
                lzw.push_back(static_cast<uint8_t>(acc >> n));
            }
        };
        put(256);
        put(0);
        for (unsigned c = 258; c < 500; ++c) put(c);  // each code is the previous string plus one byte
        put(257);
        if (n) lzw.push_back(static_cast<uint8_t>(acc << (8 - n)));
    }
    r = decode_stream_data_limited(bytes_of(lzw), filters({{"LZWDecode", std::nullopt}}), 5000);
    EXPECT_EQ(error_of(r), "decode error: decoded data exceeds expected size (5001 > 5000)");
    r = decode_stream_data_limited(bytes_of(lzw), filters({{"LZW", std::nullopt}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), size_t{243} * 244 / 2);  // strings of 1 to 243 bytes

    // The image chain stops each of them at the limit instead, keeping what comes first.
    const struct {
        const char* filter;
        std::vector<uint8_t> data;
        size_t limit;
        std::vector<uint8_t> first;  // the first bytes of the whole output
    } cases[] = {
        {"AHx", std::vector<uint8_t>(hex.begin(), hex.end()), 30000, {0, 0}},
        {"FlateDecode", deflate(zeros), 30000, {0, 0}},
        {"RunLengthDecode", rl, 1000, {7, 7}},
        {"LZWDecode", lzw, 5000, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto cut = decode_image_data(bytes_of(c.data), filters({{c.filter, std::nullopt}}), c.limit);
        ASSERT_TRUE(cut) << c.filter << ": " << cut.error().message();
        ASSERT_EQ(cut->data.size(), c.limit) << c.filter;
        EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), cut->data.data())) << c.filter;
        // Without a limit only the decoders' own limit holds, as an error.
        EXPECT_TRUE(decode_image_data(bytes_of(c.data), filters({{c.filter, std::nullopt}}), std::nullopt));
    }
    // A PNG predictor after a filter: the stored rows within the limit, less their type bytes.
    const PDFDict png = dict({{"Predictor", PDFObject(12)}, {"Columns", PDFObject(4)}});
    std::vector<uint8_t> rows;
    for (int y = 0; y < 5; ++y) rows.insert(rows.end(), {0, 1, 2, 3, static_cast<uint8_t>(y)});
    auto cut = decode_image_data(bytes_of(deflate(rows)), filters({{"FlateDecode", png}}), 3 * 4 + 3);
    ASSERT_TRUE(cut);
    EXPECT_EQ(vec(cut->data), (std::vector<uint8_t>{1, 2, 3, 0, 1, 2, 3, 1, 1, 2, 3, 2}));
}

TEST(ImageFilters, FlateErrorsAndTruncation) {
    auto r = decode_stream_data_limited(bytes_of(std::string("\x78\x9c\xff\xff\xff\xff", 6)),
                                        filters({{"FlateDecode", std::nullopt}}), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("decode error: FlateDecode error: ", 0), 0u) << r.error().message();

    // Data that end before the stream does keep what they inflate.
    std::vector<uint8_t> text(5000);
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> z = deflate(text);
    z.resize(z.size() - 4);  // no checksum
    r = decode_stream_data_limited(bytes_of(z), filters({{"FlateDecode", std::nullopt}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(vec(*r), text);

    // Raw DEFLATE without the zlib header.
    const std::vector<uint8_t> wrapped = deflate(text);
    const std::vector<uint8_t> raw(wrapped.begin() + 2, wrapped.end() - 4);
    r = decode_stream_data_limited(bytes_of(raw), filters({{"FlateDecode", std::nullopt}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(vec(*r), text);
}

TEST(ImageFilters, ChainStopsAtImageFormats) {
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 0xFF, 0xD9};
    const struct {
        const char* name;
        StopKind stop;
    } cases[] = {{"DCTDecode", StopKind::Dct}, {"dct", StopKind::Dct}, {"JPXDecode", StopKind::Jpx},
                 {"JPX", StopKind::Jpx},       {"JBIG2Decode", StopKind::Jbig2}};
    for (const auto& c : cases) {
        // Inflated, then handed over still in the image format; later filters are not applied.
        auto r = decode_image_data(bytes_of(deflate(jpeg)),
                                   filters({{"FlateDecode", std::nullopt}, {c.name, std::nullopt}, {"AHx", std::nullopt}}),
                                   std::nullopt);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->stop, c.stop) << c.name;
        EXPECT_EQ(vec(r->data), jpeg) << c.name;
    }
    // "JBIG2" alone is no filter name: it passes the data on, marked undecoded.
    auto r = decode_image_data(bytes_of("abc"), filters({{"JBIG2", std::nullopt}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stop, StopKind::None);
    EXPECT_TRUE(r->undecoded);
    EXPECT_EQ(vec(r->data), vec(bytes_of("abc")));
    // Crypt passes the (already decrypted) data on as decoded.
    r = decode_image_data(bytes_of("abc"), filters({{"Crypt", std::nullopt}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->undecoded);
    // A stream without filters is not copied.
    PdfBytes plain = bytes_of("pixels");
    r = decode_image_data(plain, FilterList{}, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.data(), plain.data());
}

TEST(ImageFilters, CcittIsDecodedUnderTheLimit) {
    // An all-white Group 4 row of 16 pixels is a single vertical-0 code (bit 1); eight rows.
    const std::vector<uint8_t> g4 = {0xFF};
    const PDFDict params = dict({{"K", PDFObject(-1)}, {"Columns", PDFObject(16)}});
    auto r = decode_stream_data_limited(bytes_of(g4), filters({{"CCITTFaxDecode", params}}), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(vec(*r), std::vector<uint8_t>(16, 0xFF));
    r = decode_stream_data_limited(bytes_of(g4), filters({{"CCF", params}}), 6);
    EXPECT_FALSE(r);
    const PDFDict bad = dict({{"K", PDFObject(-1)}, {"Columns", PDFObject(-3)}});
    EXPECT_FALSE(decode_stream_data_limited(bytes_of(g4), filters({{"CCITTFaxDecode", bad}}), std::nullopt));
}

TEST(ImageFilters, PngPredictor) {
    // Rows of 3 bytes: type 1 (Sub), 2 (Up), 3 (Average), 4 (Paeth), 0 (None).
    const std::vector<uint8_t> stored = {1, 10, 5, 5, 2, 1, 1, 1, 3, 4, 4, 4, 4, 1, 1, 1, 0, 9, 8, 7};
    auto out = apply_png_predictor_impl(stored, 3, 1, 8);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<uint8_t>{10, 15, 20, 11, 16, 21, 9, 16, 22, 10, 17, 23, 9, 8, 7}));

    // A trailing partial row is dropped.
    std::vector<uint8_t> partial = stored;
    partial.push_back(0);
    partial.push_back(1);
    EXPECT_EQ(*apply_png_predictor_impl(partial, 3, 1, 8), *out);

    // Any type above 4 fails the whole decode.
    const PDFDict png = dict({{"Predictor", PDFObject(15)}, {"Columns", PDFObject(1)}});
    auto r = decode_stream_data_limited(bytes_of("00 01 05 02>"), filters({{"AHx", png}}), std::nullopt);
    EXPECT_EQ(error_of(r), "decode error: invalid PNG predictor");

    // 1-bit rows keep their last partial byte: 10 pixels are 2 bytes per row.
    out = apply_png_predictor_impl(std::vector<uint8_t>{0, 0xAB, 0xC0, 2, 0x01, 0x00}, 10, 1, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<uint8_t>{0xAB, 0xC0, 0xAC, 0xC0}));

    // Up on rows of 16 bytes and more gives what the byte loop gives.
    std::vector<uint8_t> wide;
    for (int row = 0; row < 3; ++row) {
        wide.push_back(2);
        for (int i = 0; i < 37; ++i) wide.push_back(static_cast<uint8_t>(row * 50 + i * 9));
    }
    out = apply_png_predictor_impl(wide, 37, 1, 8);
    ASSERT_TRUE(out);
    for (int i = 0; i < 37; ++i) {
        EXPECT_EQ((*out)[2 * 37 + i], static_cast<uint8_t>(3 * i * 9 + 150)) << i;
    }

    // Parameters that describe no image fail instead of guessing.
    EXPECT_FALSE(apply_png_predictor_impl(stored, 0, 1, 8));
    EXPECT_FALSE(apply_png_predictor_impl(stored, 3, -1, 8));
    EXPECT_FALSE(apply_png_predictor_impl(stored, 3, 1, 0));
    // Enormous rows hold no whole row of the data: nothing, and nothing allocated.
    out = apply_png_predictor_impl(stored, int64_t{1} << 62, int64_t{1} << 40, 8);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

TEST(ImageFilters, TiffPredictor) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Two colours, two columns: rows of 4 bytes, each byte from the third on adds the one two back.
    auto out = apply_tiff_predictor(data, dict({{"Colors", PDFObject(2)}, {"Columns", PDFObject(2)}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<uint8_t>{1, 2, 4, 6, 5, 6, 12, 14, 9, 10}));
    // 16 bits per component: big-endian samples, the predictor of the stream decoders.
    out = apply_tiff_predictor(data, dict({{"BitsPerComponent", PDFObject(16)}, {"Colors", PDFObject(2)},
                                           {"Columns", PDFObject(2)}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<uint8_t>{1, 2, 3, 4, 6, 8, 10, 12, 9, 10}));
    EXPECT_FALSE(apply_tiff_predictor(data, dict({{"Colors", PDFObject(0)}})));
    EXPECT_FALSE(apply_tiff_predictor(data, dict({{"Columns", PDFObject(-5)}})));
    out = apply_tiff_predictor(data, dict({{"Colors", PDFObject(int64_t{1} << 62)}, {"Columns", PDFObject(int64_t{1} << 62)}}));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, data);
    // Through the chain, followed by the limit.
    const PDFDict tiff = dict({{"Predictor", PDFObject(2)}});
    EXPECT_TRUE(decode_stream_data_limited(bytes_of("0102>"), filters({{"AHx", tiff}}), 2));
    EXPECT_FALSE(decode_stream_data_limited(bytes_of("0102>"), filters({{"AHx", tiff}}), 1));
}

TEST(ImageFilters, EnforceMaxLen) {
    EXPECT_TRUE(enforce_max_len(bytes_of("abc"), 3));
    EXPECT_TRUE(enforce_max_len(bytes_of("abc"), std::nullopt));
    EXPECT_EQ(error_of(enforce_max_len(bytes_of("abcd"), 3)), "decode error: decoded data exceeds expected size (4 > 3)");
}
