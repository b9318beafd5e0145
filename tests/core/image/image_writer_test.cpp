// ImageWriter: file names, expected sizes and limits, the choice of output format, the bitmap
// layout, JBIG2 files with globals, sequence numbers, and export during page extraction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/codec/jbig2.h"
#include "core/engine/page_steps.h"
#include "core/extract.h"
#include "core/image/bmp.h"
#include "core/image/export_call.h"
#include "core/image/image_writer.h"
#include "core/utils/limits.h"
#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

using namespace kestune;
using namespace kestune::image;
namespace fs = std::filesystem;
using kestune::testing::TempDir;

namespace {


std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

std::vector<uint8_t> deflate(const std::vector<uint8_t>& in) {
    uLongf n = compressBound(in.size());
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), in.size(), 9);
    out.resize(n);
    return out;
}

// zlib data of `in`, flushed, then a block of the reserved type: damaged after `in`.
std::vector<uint8_t> deflate_then_damage(const std::vector<uint8_t>& in) {
    z_stream z{};
    deflateInit(&z, 9);
    std::vector<uint8_t> out(compressBound(in.size()) + 16);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    out.insert(out.end(), {0x06, 0x00, 0x00, 0x00});
    return out;
}

PDFDict dict(std::initializer_list<std::pair<std::string_view, PDFObject>> entries) {
    PDFDict d;
    for (const auto& [k, v] : entries) d.set(Name(k), v);
    return d;
}

std::string repeat(std::string_view s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

PDFObject names(std::initializer_list<const char*> list) {
    PDFArray a;
    for (const char* n : list) a.push_back(PDFObject::name(n));
    return PDFObject(std::move(a));
}

ImageWriter writer(const TempDir& dir) {
    auto w = ImageWriter::create(dir.str());
    EXPECT_TRUE(w);
    return std::move(*w);
}

// images/two_pages.pdf: two pages each drawing one 3 x 2 grey image named Im1.
Result<document::PDFDocument::Ptr> open_two_pages() {
    return document::PDFDocument::new_from_mmap_with_cache_and_fallback(
        kestune::testing::fixture_path("images", "two_pages.pdf"), "", 1024, true);
}

Result<std::string> export_one(ImageWriter& w, std::string_view name, const PDFStream& s, SrcSize size, int32_t bits,
                               std::vector<std::string_view> spaces) {
    return w.export_image(name, s, size, bits, spaces);
}

}  // namespace

TEST(ImageNames, ComposedFromNameSequenceAndExtension) {
    const struct {
        std::optional<size_t> page;
        std::string name;
        size_t seq;
        const char* ext;
        const char* expected;
    } cases[] = {
        {3, "Im1", 1, ".jpg", "page-0003-Im1_1.jpg"},
        {std::nullopt, "Im 1/\xC3\xA4", 2, ".bmp", "Im_1___2.bmp"},  // six characters, the last two bytes long
        {std::nullopt, "", 1, ".bin", "image_1.bin"},
        {12345, "X", 7, ".jp2", "page-12345-X_7.jp2"},
        {0, "../../etc/passwd", 1, ".bin", "page-0000-______etc_passwd_1.bin"},
        {std::nullopt, "..", 1, ".bin", "___1.bin"},
        {std::nullopt, std::string("a\0b", 3), 1, ".bin", "a_b_1.bin"},
        {std::nullopt, "\xFF\xFE/", 1, ".jb2", "____1.jb2"},  // each invalid byte one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageWriter::compose_filename(c.page, c.name, c.seq, c.ext), c.expected) << c.expected;
    }
}

TEST(ImageNames, CutToTheFileSystemsNameLimit) {
    // A name whose file name fits stays whole; a longer one loses the end of its name part, and
    // the page prefix and the sequence number keep cut names apart.
    const std::string fits(255 - std::string("page-0000-_4.bmp").size(), 'S');
    const struct {
        std::optional<size_t> page;
        std::string name;
        size_t seq;
        std::string expected;
    } cases[] = {
        {0, fits, 4, "page-0000-" + fits + "_4.bmp"},
        {0, fits + "x", 4, "page-0000-" + fits + "_4.bmp"},
        {0, fits + "x", 10, "page-0000-" + fits.substr(1) + "_10.bmp"},
        {0, std::string(300, 'M') + "a", 2, "page-0000-" + std::string(239, 'M') + "_2.bmp"},
        {0, std::string(300, 'M') + "b", 3, "page-0000-" + std::string(239, 'M') + "_3.bmp"},
        {12345, std::string(300, 'N'), 1, "page-12345-" + std::string(238, 'N') + "_1.bmp"},
        {std::nullopt, std::string(300, '/'), 7, std::string(249, '_') + "_7.bmp"},
        // Characters of several bytes count as the one '_' each becomes.
        {std::nullopt, std::string(60, 'a') + repeat("\xC3\xA4", 200), 1,
         std::string(60, 'a') + std::string(189, '_') + "_1.bmp"},
    };
    for (const auto& c : cases) {
        const std::string got = ImageWriter::compose_filename(c.page, c.name, c.seq, ".bmp");
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(got.size(), kMaxImageFileNameBytes);
    }
    // The whole way, the temporary name included: the longest names write.
    TempDir dir;
    ImageWriter w = writer(dir);
    const PDFStream s(PDFDict(), std::vector<uint8_t>{1, 2, 3});
    for (const std::string& name : {std::string(248, 'x'), std::string(249, 'y'), std::string(1000, 'z')}) {
        auto r = export_one(w, name, s, {}, 8, {});
        ASSERT_TRUE(r) << name.size() << ": " << r.error().message();
        EXPECT_LE(r->size(), kMaxImageFileNameBytes);
        EXPECT_EQ(read_file(dir.path / *r), (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_EQ(listing(dir.path).size(), 3u);
}

TEST(ImageSizes, ExpectedLengthAndOverhead) {
    using V = std::vector<std::string_view>;
    const struct {
        int32_t w, h, bits;
        V spaces;
        std::optional<uint64_t> expected;
    } cases[] = {
        {10, 3, 1, {}, 6},
        {10, 3, 1, {"DeviceCMYK"}, 15},  // 1 bit of each of four components: 40 bits a row
        {8, 4, 1, {"DeviceRGB"}, 12},
        {100, 100, 8, {"DeviceRGB"}, 30000},
        {100, 100, 8, {"rgb"}, 30000},
        {100, 100, 8, {"DeviceRGB", "DeviceCMYK"}, 40000},
        {100, 100, 8, {"cmyk"}, 40000},
        {100, 100, 8, {}, 10000},
        {100, 100, 8, {"ICCBased"}, 10000},
        {100, 100, 8, {"Indexed", "DeviceRGB"}, 10000},  // one index per pixel
        {100, 100, 8, {"devicergb"}, 10000},  // full names are matched exactly
        {0, 100, 8, {}, std::nullopt},
        {100, -1, 8, {}, std::nullopt},
        {100, 100, 0, {}, std::nullopt},
        // Every depth: ceil(width x components x bits / 8) x height.
        {100, 100, 16, {}, 20000},
        {5, 3, 16, {"DeviceRGB"}, 90},
        {5, 3, 4, {"DeviceRGB"}, 24},  // 60 bits a row: 8 bytes
        {5, 3, 2, {"DeviceGray"}, 6},
        {3, 2, 2, {"DeviceCMYK"}, 6},
        {7, 1, 12, {"DeviceRGB"}, 32},  // 252 bits: 31.5 bytes
        {INT32_MAX, INT32_MAX, 16, {"CMYK"}, UINT64_MAX},  // saturates
        {INT32_MAX, INT32_MAX, 8, {"CMYK"}, uint64_t{INT32_MAX} * INT32_MAX * 4},
        {INT32_MAX, INT32_MAX, 1, {}, uint64_t{INT32_MAX / 8 + 1} * INT32_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expected_image_len_uncapped(c.w, c.h, c.bits, c.spaces), c.expected) << c.w << "x" << c.h;
    }
    FilterList f;
    f.entries.push_back({"FlateDecode", dict({{"Predictor", PDFObject(15)}})});
    EXPECT_EQ(predictor_overhead(f, 100), 100u);
    f.entries[0].params = dict({{"Predictor", PDFObject(2)}});
    EXPECT_EQ(predictor_overhead(f, 7), 7u);
    f.entries[0].params = dict({{"Predictor", PDFObject(1)}});
    EXPECT_EQ(predictor_overhead(f, 7), 0u);
    f.entries[0].params = dict({{"Predictor", PDFObject(12.0)}});
    EXPECT_EQ(predictor_overhead(f, 7), 0u);
}

TEST(ImageBmp, Layout) {
    TempDir dir;
    ImageWriter w = writer(dir);
    // 1 bit, 10 x 3: rows of 2 source bytes stored in 4, the first row last.
    const std::vector<uint8_t> bits = {0xAA, 0xC0, 0x55, 0x40, 0xFF, 0xC0};
    auto name = w.save_bmp({"B", bits, 1, 10, 3, 1});
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "B_1.bmp");
    std::vector<uint8_t> f = read_file(dir.path / *name);
    ASSERT_EQ(f.size(), 74u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(u32_at(f, 2), 74u);
    EXPECT_EQ(u32_at(f, 10), 62u);
    EXPECT_EQ(u32_at(f, 14), 40u);
    EXPECT_EQ(u32_at(f, 18), 10u);
    EXPECT_EQ(u32_at(f, 22), 3u);
    EXPECT_EQ(f[28], 1);
    EXPECT_EQ(u32_at(f, 34), 12u);
    EXPECT_EQ(u32_at(f, 46), 2u);
    EXPECT_EQ(u32_at(f, 54), 0x00000000u);
    EXPECT_EQ(u32_at(f, 58), 0x00FFFFFFu);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 62, f.end()),
              (std::vector<uint8_t>{0xFF, 0xC0, 0, 0, 0x55, 0x40, 0, 0, 0xAA, 0xC0, 0, 0}));

    // 8-bit grey 5 x 2 with a grey ramp palette.
    name = w.save_bmp({"G", std::vector<uint8_t>(10, 7), 8, 5, 2, 1});
    ASSERT_TRUE(name);
    f = read_file(dir.path / *name);
    ASSERT_EQ(f.size(), 1094u);
    EXPECT_EQ(u32_at(f, 10), 1078u);
    EXPECT_EQ(u32_at(f, 46), 256u);
    EXPECT_EQ(u32_at(f, 54 + 4 * 200), 0x00C8C8C8u);

    // 24 bits: red, green, blue stored as blue, green, red.
    name = w.save_bmp({"C", std::vector<uint8_t>{0x10, 0x20, 0x30}, 24, 1, 1, 3});
    ASSERT_TRUE(name);
    f = read_file(dir.path / *name);
    ASSERT_EQ(f.size(), 58u);
    EXPECT_EQ(u32_at(f, 46), 0u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()), (std::vector<uint8_t>{0x30, 0x20, 0x10, 0}));

    // Rows missing from the data are zero; data past the last row are ignored.
    name = w.save_bmp({"M", std::vector<uint8_t>{1, 2, 3, 4}, 8, 4, 3, 1});
    ASSERT_TRUE(name);
    f = read_file(dir.path / *name);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1078, f.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_EQ(w.seq(), 4u);
}

TEST(ImageBmp, RefusedBeforeAnyFileIsWritten) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const std::vector<uint8_t> data(16, 1);
    auto r = w.save_bmp({"X", data, 4, 4, 4, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "decode error: Invalid bits per pixel: 4");
    // A declared size absurd for its data: 16,000 x 16,000 grey from 16 bytes.
    r = w.save_bmp({"X", data, 8, 16000, 16000, 1});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    // Rows too wide for the header's arithmetic.
    r = w.save_bmp({"X", data, 24, INT32_MAX, 1, 3});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    // A file past 4 GiB cannot be described by its header.
    EXPECT_FALSE(BmpWriter::create(24, 40000, 40000));
    EXPECT_FALSE(BmpWriter::create(8, 0, 5));
    EXPECT_TRUE(listing(dir.path).empty());
    EXPECT_EQ(w.seq(), 0u);
    // Most rows present: a damaged image is still written.
    const std::vector<uint8_t> most(4096 * 4096 / 2, 9);
    r = w.save_bmp({"Half", most, 8, 4096, 4096, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(fs::file_size(dir.path / *r), 1078u + 4096u * 4096u);
}

TEST(ImageExport, OutputFormatFollowsFiltersAndColourSpace) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const std::vector<uint8_t> px12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const PDFStream plain(PDFDict(), px12);
    const struct {
        SrcSize size;
        int32_t bits;
        std::vector<std::string_view> spaces;
        const char* ext;
    } cases[] = {
        {{2, 2}, 8, {"DeviceRGB"}, ".bmp"},
        {{2, 2}, 8, {"DeviceRGB", "DeviceGray"}, ".bmp"},  // grey wins
        {{2, 2}, 8, {"DeviceCMYK"}, ".bin"},
        {{2, 2}, 8, {"Indexed", "DeviceRGB"}, ".bin"},
        {{2, 2}, 8, {"ICCBased"}, ".bin"},
        // Colourants are no device samples, whatever alternate space names them.
        {{2, 2}, 8, {"Separation", "Spot", "DeviceGray"}, ".bin"},
        {{2, 2}, 8, {"DeviceN", "DeviceRGB"}, ".bin"},
        {{2, 2}, 1, {"Separation", "Spot", "DeviceGray"}, ".bin"},
        // One bit a sample: a bilevel bitmap for one component only.
        {{2, 2}, 1, {"DeviceGray"}, ".bmp"},
        {{2, 2}, 1, {}, ".bmp"},  // a stencil mask
        {{2, 2}, 1, {"DeviceCMYK"}, ".bin"},
        {{2, 2}, 1, {"DeviceRGB"}, ".bin"},
        {{2, 2}, 1, {"Indexed", "DeviceRGB"}, ".bin"},  // indices without their palette
        {{2, 2}, 4, {"DeviceGray"}, ".bin"},
        {{std::nullopt, 2}, 8, {"DeviceGray"}, ".bin"},
        {{0, 2}, 8, {"DeviceGray"}, ".bin"},
    };
    size_t seq = 0;
    for (const auto& c : cases) {
        auto r = export_one(w, "I", plain, c.size, c.bits, c.spaces);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "I_" + std::to_string(++seq) + c.ext);
    }
    std::vector<uint8_t> first = read_file(dir.path / "I_2.bmp");
    EXPECT_EQ(first[28], 8);  // 8-bit grey
    EXPECT_EQ(read_file(dir.path / "I_3.bin"), px12);
    // One colourant of 2 x 2: the samples are its first 4 bytes.
    EXPECT_EQ(read_file(dir.path / "I_6.bin"), std::vector<uint8_t>(px12.begin(), px12.begin() + 4));

    // An unknown filter: the bytes are not samples, so no bitmap.
    const PDFStream odd(dict({{"Filter", PDFObject::name("Foo")}}), px12);
    auto r = export_one(w, "O", odd, {2, 2}, 8, {"DeviceGray"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "O_" + std::to_string(++seq) + ".bin");

    // The stream's own colour space decides over the names: colourants, or a space of three
    // components for 1-bit samples.
    const PDFObject sep(PDFArray{PDFObject::name("Separation"), PDFObject::name("Spot"), PDFObject::name("DeviceGray"),
                                 PDFObject(PDFDict())});
    r = export_one(w, "S", PDFStream(dict({{"ColorSpace", sep}}), px12), {2, 2}, 8, {"DeviceGray"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "S_" + std::to_string(++seq) + ".bin");
    r = export_one(w, "R", PDFStream(dict({{"ColorSpace", PDFObject::name("DeviceRGB")}}), px12), {2, 2}, 1, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "R_" + std::to_string(++seq) + ".bin");
}

TEST(ImageExport, LimitsAndRawCopies) {
    TempDir dir;
    ImageWriter w = writer(dir);
    std::string hex(60002, '0');
    hex += '>';
    PDFStream s(dict({{"Filter", PDFObject::name("ASCIIHexDecode")}}), std::vector<uint8_t>(hex.begin(), hex.end()));
    // One byte past the samples: the bitmap of the samples.
    auto r = export_one(w, "H", s, {100, 100}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "H_1.bmp");
    EXPECT_EQ(fs::file_size(dir.path / *r), 54u + 300u * 100u);

    // A PNG predictor adds a type byte per row to the limit: 30,100.
    s.attrs.set(Name("DecodeParms"), PDFObject(dict({{"Predictor", PDFObject(15)}, {"Columns", PDFObject(300)}})));
    std::string rows;
    for (int y = 0; y < 101; ++y) rows += "00" + std::string(600, '1');
    s.rawdata = PdfBytes::copy_of(as_bytes(rows + ">"));
    r = export_one(w, "H", s, {100, 100}, 8, {"DeviceCMYK"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "H_2.bin");
    // The CMYK bound (40,100) holds all 101 rows, less their type bytes.
    EXPECT_EQ(read_file(dir.path / *r), std::vector<uint8_t>(30300, 0x11));
    r = export_one(w, "H", s, {100, 100}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "H_3.bmp");

    // Dimensions alone past the cap: the raw bytes are copied without decoding.
    const std::vector<uint8_t> bomb = deflate(std::vector<uint8_t>(1 << 20, 0));
    const PDFStream big(dict({{"Filter", PDFObject::name("FlateDecode")}}), bomb);
    r = export_one(w, "Big", big, {20000, 20000}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Big_4.bin");
    EXPECT_EQ(read_file(dir.path / *r), bomb);

    // The same inside a JPEG: inflated under the cap, written as the JPEG.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 1, 2, 0xFF, 0xD9};
    const PDFStream wrapped(dict({{"Filter", names({"FlateDecode", "DCTDecode"})}}), deflate(jpeg));
    r = export_one(w, "J", wrapped, {20000, 20000}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "J_5.jpg");
    EXPECT_EQ(read_file(dir.path / *r), jpeg);
    // A JPEG whose inflated size passes its pixels' size (metadata of a tiny image) still exports.
    std::vector<uint8_t> fat = jpeg;
    fat.insert(fat.begin() + 2, 5000, 0);
    const PDFStream tiny(dict({{"Filter", names({"FlateDecode", "DCTDecode"})}}), deflate(fat));
    r = export_one(w, "T", tiny, {2, 2}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), fat);

    // A Flate bomb under a small image stops at the image's size.
    const PDFStream small(dict({{"Filter", PDFObject::name("FlateDecode")}}), bomb);
    r = export_one(w, "S", small, {10, 10}, 8, {"DeviceGray"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fs::file_size(dir.path / *r), 1078u + 12u * 10u);
    r = export_one(w, "S", small, {10, 10}, 8, {"DeviceCMYK"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), std::vector<uint8_t>(400, 0));
    // Data that cannot be decoded are still refused, using no number.
    const size_t seq = w.seq();
    const PDFStream damaged(dict({{"Filter", PDFObject::name("FlateDecode")}}),
                            std::vector<uint8_t>{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff});
    r = export_one(w, "D", damaged, {10, 10}, 8, {"DeviceGray"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    EXPECT_EQ(w.seq(), seq);
}

TEST(ImageExport, DataPastTheSamplesAreCutThere) {
    // Every decoder of the chain stops at the image's size: a bitmap of the samples, or their
    // bytes as decoded up to the bound, whatever follows them; what lies past the bound is never
    // read, so damage there does not matter.
    TempDir dir;
    ImageWriter w = writer(dir);
    std::vector<uint8_t> samples(60);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 13 + 7);
    std::vector<uint8_t> longer = samples;
    longer.insert(longer.end(), {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    std::string hex;
    for (uint8_t b : longer) hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    std::vector<uint8_t> runs;  // literal runs of 10, then a repeat run of 17
    for (size_t i = 0; i < samples.size(); i += 10) {
        runs.push_back(9);
        runs.insert(runs.end(), samples.begin() + static_cast<std::ptrdiff_t>(i),
                    samples.begin() + static_cast<std::ptrdiff_t>(i + 10));
    }
    runs.insert(runs.end(), {0xF0, 0x55, 0x80});
    const struct {
        const char* filter;
        std::vector<uint8_t> data;
        std::optional<size_t> bin;  // the .bin's size under a bound of 240; none: refused
    } cases[] = {
        {"FlateDecode", deflate(longer), 70},
        {"FlateDecode", deflate_then_damage(samples), std::nullopt},
        {"ASCIIHexDecode", std::vector<uint8_t>(hex.begin(), hex.end()), 70},
        {"RunLengthDecode", runs, 77},
    };
    size_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const PDFStream s(dict({{"Filter", PDFObject::name(c.filter)}}), c.data);
        // 20 x 3 grey: rows of 20 stored in 20 bytes.
        auto r = export_one(w, "G", s, {20, 3}, 8, {"DeviceGray"});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "G_" + std::to_string(++seq) + ".bmp");
        const std::vector<uint8_t> f = read_file(dir.path / *r);
        ASSERT_EQ(f.size(), 1078u + 60u);
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 1078, f.begin() + 1098),
                  std::vector<uint8_t>(samples.begin() + 40, samples.end()));  // the last row first
        // An unresolved space: bounded as four components, 240 bytes.
        r = export_one(w, "B", s, {20, 3}, 8, {"CS9"});
        ASSERT_EQ(r.has_value(), c.bin.has_value());
        if (!r) continue;
        EXPECT_EQ(*r, "B_" + std::to_string(++seq) + ".bin");
        const std::vector<uint8_t> bin = read_file(dir.path / *r);
        ASSERT_EQ(bin.size(), *c.bin);
        EXPECT_EQ(std::vector<uint8_t>(bin.begin(), bin.begin() + 60), samples);
    }
}

TEST(ImageExport, DecodeArraysMakeTheBitmap) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const auto nums = [](std::initializer_list<double> v) {
        PDFArray a;
        for (double d : v) {
            if (d == static_cast<int64_t>(d)) {
                a.emplace_back(static_cast<int64_t>(d));
            } else {
                a.emplace_back(d);
            }
        }
        return PDFObject(std::move(a));
    };
    const auto pixels = [&](const std::string& file, size_t at) {
        const std::vector<uint8_t> f = read_file(dir.path / file);
        return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(at), f.end());
    };
    const auto image = [](std::initializer_list<std::pair<std::string_view, PDFObject>> attrs,
                          std::vector<uint8_t> data) { return PDFStream(dict(attrs), std::move(data)); };
    const PDFObject inverse = nums({1, 0});
    const struct {
        const char* name;
        PDFStream stream;
        int32_t w, bits;
        std::vector<std::string_view> spaces;
        size_t at;  // where the pixel rows start
        std::vector<uint8_t> row;
    } cases[] = {
        // Grey reversed, and halved.
        {"G", image({{"Decode", inverse}}, {0, 1, 128, 255}), 4, 8, {"DeviceGray"}, 1078, {255, 254, 127, 0}},
        // (each level cut to 16.16 fixed point, then rounded)
        {"H", image({{"Decode", nums({0, 0.5})}}, {0, 1, 128, 255}), 4, 8, {"DeviceGray"}, 1078, {0, 0, 64, 128}},
        // RGB with its first and last components reversed, stored blue, green, red.
        {"C", image({{"Decode", nums({1, 0, 0, 1, 1, 0})}}, {10, 20, 30}), 1, 8, {"DeviceRGB"}, 54, {225, 20, 245, 0}},
        // 1 bit, and a stencil mask (an inline image's abbreviation): the bits inverted.
        {"B", image({{"Decode", inverse}}, {0xA5}), 8, 1, {"DeviceGray"}, 62, {0x5A, 0, 0, 0}},
        {"M", image({{"D", inverse}}, {0xA5}), 8, 1, {}, 62, {0x5A, 0, 0, 0}},
        {"N", image({{"Decode", nums({0, 1})}}, {0xA5}), 8, 1, {}, 62, {0xA5, 0, 0, 0}},
        // Arrays too short or not of numbers are passed over.
        {"S", image({{"Decode", nums({1, 0})}}, {10, 20, 30}), 1, 8, {"DeviceRGB"}, 54, {30, 20, 10, 0}},
        {"X", image({{"Decode", names({"A", "B"})}}, {7}), 1, 8, {"DeviceGray"}, 1078, {7, 0, 0, 0}},
        // Indexed: the index reversed over its range, here 2 bits [3 0].
        {"I",
         image({{"Decode", nums({3, 0})},
                {"ColorSpace", PDFObject(PDFArray{PDFObject::name("Indexed"), PDFObject::name("DeviceGray"),
                                                  PDFObject(int64_t{3}), PDFObject::string("\x10\x20\x30\x40")})}},
               {0x1B}),
         4, 2, {"Indexed", "DeviceGray"}, 1078, {0x40, 0x30, 0x20, 0x10}},
        // 1-bit indices over black and white, reversed: the bits inverted.
        {"J",
         image({{"Decode", inverse},
                {"ColorSpace",
                 PDFObject(PDFArray{PDFObject::name("Indexed"), PDFObject::name("DeviceGray"), PDFObject(int64_t{1}),
                                    PDFObject::string(std::string("\x00\xff", 2))})}},
               {0xF0}),
         8, 1, {"Indexed", "DeviceGray"}, 62, {0x0F, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = export_one(w, c.name, c.stream, {c.w, 1}, c.bits, c.spaces);
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_TRUE(r->ends_with(".bmp")) << *r;
        EXPECT_EQ(pixels(*r, c.at), c.row);
    }
    // A .bin keeps the decoded samples.
    auto r = export_one(w, "K", image({{"Decode", inverse}}, {1, 2, 3, 4}), {1, 1}, 8, {"DeviceCMYK"});
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(dir.path / *r), (std::vector<uint8_t>{1, 2, 3, 4}));
}

namespace {

// One JBIG2 segment: header (number, type, no referred segments, page association) and data.
std::vector<uint8_t> segment(uint32_t number, uint8_t type, uint8_t page, std::vector<uint8_t> data) {
    std::vector<uint8_t> out = {uint8_t(number >> 24), uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number),
                                type, 0, page};
    const uint32_t n = static_cast<uint32_t>(data.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace

TEST(ImageExport, Jbig2FileWithGlobals) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const std::vector<uint8_t> globals_seg = segment(0, 0, 0, {1, 2, 3});
    const std::vector<uint8_t> page_seg = segment(1, 48, 1, std::vector<uint8_t>(19, 0));
    // The globals end in two line feeds, which go; a carriage return before them stays.
    std::vector<uint8_t> globals = globals_seg;
    globals.insert(globals.end(), {'\n', '\n'});
    PDFStream g(dict({{"Filter", PDFObject::name("FlateDecode")}}), deflate(globals));
    PDFStream image(dict({{"Filter", PDFObject::name("JBIG2Decode")},
                          {"DecodeParms", PDFObject(dict({{"JBIG2Globals", PDFObject(g)}}))}}),
                    page_seg);
    auto r = export_one(w, "J", image, {1, 1}, 1, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "J_1.jb2");
    const std::vector<uint8_t> file = read_file(dir.path / *r);
    std::vector<codec::Jbig2Segment> segs;
    {
        std::vector<uint8_t> joined = globals_seg;
        joined.insert(joined.end(), page_seg.begin(), page_seg.end());
        segs = *codec::Jbig2StreamReader(joined).get_segments();
    }
    codec::Bytes expected;
    codec::Jbig2StreamWriter(expected).write_file(segs);
    EXPECT_EQ(file, expected);
    ASSERT_GE(file.size(), 13u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 8),
              (std::vector<uint8_t>{0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A}));

    // A globals reference (not resolved by an interpreter) is ignored.
    PDFStream by_ref = image;
    by_ref.attrs.set(Name("DecodeParms"), PDFObject(dict({{"JBIG2Globals", PDFObject(PDFObjRef{9, 0})}})));
    EXPECT_TRUE(export_one(w, "R", by_ref, {1, 1}, 1, {}));

    // Two JBIG2 filters each with globals.
    PDFStream twice(dict({{"Filter", names({"JBIG2Decode", "JBIG2Decode"})},
                          {"DecodeParms", PDFObject(PDFArray{PDFObject(dict({{"JBIG2Globals", PDFObject(g)}})),
                                                             PDFObject(dict({{"JBIG2Globals", PDFObject(g)}}))})}}),
                    page_seg);
    r = export_one(w, "T", twice, {1, 1}, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid argument: There should never be more than one JBIG2Globals associated "
                                   "with a JBIG2 embedded image");

    // Globals are decoded under the same cap as image data.
    std::vector<uint8_t> runs;
    for (size_t n = 0; n <= kImageDecodeCap / 128; ++n) runs.insert(runs.end(), {129, 0});  // 128 zeros each
    PDFStream huge(dict({{"Filter", PDFObject::name("RunLengthDecode")}}), std::move(runs));
    image.attrs.set(Name("DecodeParms"), PDFObject(dict({{"JBIG2Globals", PDFObject(huge)}})));
    r = export_one(w, "H", image, {1, 1}, 1, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    EXPECT_EQ(w.seq(), 2u);
}

TEST(ImageExport, FoldersAndSequenceNumbers) {
    TempDir dir;
    // Missing parents are created; a path through a file is an Io error.
    auto w = ImageWriter::for_page((dir.path / "a" / "b").string(), 7);
    ASSERT_TRUE(w);
    EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b"));
    std::ofstream(dir.path / "file") << "x";
    auto bad = ImageWriter::create((dir.path / "file" / "sub").string());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), ErrorKind::Io);

    // A write that fails still uses its number.
    const PDFStream s(PDFDict(), std::vector<uint8_t>{1, 2, 3});
    fs::remove(dir.path / "a" / "b");
    auto r = export_one(*w, "Im", s, {}, 8, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    fs::create_directory(dir.path / "a" / "b");
    r = export_one(*w, "Im", s, {}, 8, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "page-0007-Im_2.bin");
    // An existing file of the same name is overwritten.
    ImageWriter again = *ImageWriter::for_page((dir.path / "a" / "b").string(), 7);
    const PDFStream t(PDFDict(), std::vector<uint8_t>{9});
    ASSERT_TRUE(export_one(again, "Im", t, {}, 8, {}));
    ASSERT_TRUE(export_one(again, "Im", t, {}, 8, {}));
    EXPECT_EQ(read_file(dir.path / "a" / "b" / "page-0007-Im_2.bin"), std::vector<uint8_t>{9});
}

TEST(ImageExport, PagesWithImages) {
    TempDir dir;
    auto doc = open_two_pages();
    ASSERT_TRUE(doc);
    const fs::path out = dir.path / "new" / "folder";
    auto pages = extract::extract_pages_with_images_with_document(*doc, engine::ExtractOptions{}, out.string());
    ASSERT_TRUE(pages) << pages.error().message();
    EXPECT_EQ(pages->size(), 2u);
    EXPECT_EQ(listing(out), (std::vector<std::string>{"page-0000-Im1_1.bmp", "page-0001-Im1_1.bmp"}));

    // The same pages as without export.
    auto stream = extract::extract_pages_stream_from_doc(*doc, engine::ExtractOptions{});
    ASSERT_TRUE(stream);
    size_t i = 0;
    while (auto item = stream->next()) {
        ASSERT_TRUE(*item);
        EXPECT_EQ((*item)->second.container.items.size(), (*pages)[i++].container.items.size());
    }

    // A folder path naming a file: the first page's Io error.
    std::ofstream(dir.path / "file") << "x";
    auto failed =
        extract::extract_pages_with_images_with_document(*doc, engine::ExtractOptions{}, (dir.path / "file").string());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
}

TEST(ImageExport, ColourSpacesBoundTheDecodedSize) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const PDFStream profile(dict({{"N", PDFObject(3)}}), std::vector<uint8_t>{'p'});
    const PDFObject icc(PDFArray{PDFObject::name("ICCBased"), PDFObject(profile)});
    const auto samples = [](size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7);
        return out;
    };
    const auto image = [&](const PDFObject& cs, size_t n) {
        return PDFStream(dict({{"Filter", PDFObject::name("FlateDecode")}, {"ColorSpace", cs}}), deflate(samples(n)));
    };
    // ICCBased with N 3: the names say only "ICCBased", the profile says 3 components.
    auto r = export_one(w, "Icc", image(icc, 36), {4, 3}, 8, {"ICCBased"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Icc_1.bin");
    EXPECT_EQ(read_file(dir.path / *r), samples(36));
    // A stream that passes its bound is cut there.
    r = export_one(w, "Icc", image(icc, 37), {4, 3}, 8, {"ICCBased"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(36));
    // Five colourants: more than the CMYK name among the names would allow.
    const PDFObject devn(PDFArray{PDFObject::name("DeviceN"), names({"A", "B", "C", "D", "E"}),
                                  PDFObject::name("DeviceCMYK"), PDFObject(PDFDict())});
    r = export_one(w, "N", image(devn, 30), {3, 2}, 8, {"DeviceN", "DeviceCMYK"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(30));
    // One colourant over CMYK: one component, whatever the names say.
    const PDFObject sep(PDFArray{PDFObject::name("Separation"), PDFObject::name("Spot"), PDFObject::name("DeviceCMYK"),
                                 PDFObject(PDFDict())});
    r = export_one(w, "S", image(sep, 24), {3, 2}, 8, {"Separation", "Spot", "DeviceCMYK"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(6));
    // A resource name, through the scope's ColorSpace resources; the same name out of sight
    // counts as four components.
    PDFDict resources = dict({{"ColorSpace", PDFObject(dict({{"CS0", icc}}))}});
    w.set_colorspace_scope({nullptr, &resources});
    r = export_one(w, "Named", image(PDFObject::name("CS0"), 36), {4, 3}, 8, {"CS0"});
    ASSERT_TRUE(r) << r.error().message();
    r = export_one(w, "Named", image(PDFObject::name("CS0"), 37), {4, 3}, 8, {"CS0"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(36));
    w.set_colorspace_scope({});
    r = export_one(w, "Unseen", image(PDFObject::name("CS0"), 48), {4, 3}, 8, {"CS0"});
    ASSERT_TRUE(r) << r.error().message();
    r = export_one(w, "Unseen", image(PDFObject::name("CS0"), 49), {4, 3}, 8, {"CS0"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(48));
    // A stream without a ColorSpace of its own: the first name given is read instead.
    const PDFStream bare(dict({{"Filter", PDFObject::name("FlateDecode")}}), deflate(samples(48)));
    r = export_one(w, "Bare", bare, {4, 3}, 8, {"Foo"});
    ASSERT_TRUE(r) << r.error().message();
    // A space assumed for want of resolution bounds the decoding but copies nothing raw: at
    // 9000 x 9000 one component fits under the cap, four would not.
    const PDFStream wide(dict({{"Filter", PDFObject::name("FlateDecode")}, {"ColorSpace", PDFObject::name("CSX")}}),
                         deflate(samples(10)));
    r = export_one(w, "Wide", wide, {9000, 9000}, 8, {"CSX"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), samples(10));  // decoded, not the raw bytes
    // A space that says it has more than the cap allows is copied raw, as a device space is.
    PDFStream wide_rgb = wide;
    wide_rgb.attrs.set(Name("ColorSpace"), icc);
    r = export_one(w, "WideIcc", wide_rgb, {10000, 10000}, 8, {"ICCBased"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), deflate(samples(10)));
}

TEST(ImageExport, BinHoldsAtMostTheSamples) {
    // Data that run past their samples, at every depth and in every kind of colour space: the
    // .bin holds ceil(width x components x bits / 8) x height bytes, the components those of the
    // stream's space; filtered or not, data stop there.
    TempDir dir;
    ImageWriter w = writer(dir);
    const auto pattern = [](size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 11 + 3);
        return out;
    };
    const auto arr = [](std::initializer_list<PDFObject> items) { return PDFObject(PDFArray(items)); };
    const PDFObject fn(PDFDict{});
    const PDFStream icc4(dict({{"N", PDFObject(4)}}), std::vector<uint8_t>{'p'});
    const PDFObject sep_cmyk = arr({PDFObject::name("Separation"), PDFObject::name("Spot"),
                                    PDFObject::name("DeviceCMYK"), fn});
    const PDFObject devn2 = arr({PDFObject::name("DeviceN"), names({"A", "B"}), PDFObject::name("DeviceCMYK"), fn});
    const PDFObject devn5 =
        arr({PDFObject::name("DeviceN"), names({"A", "B", "C", "D", "E"}), PDFObject::name("DeviceCMYK"), fn});
    const PDFObject icc = arr({PDFObject::name("ICCBased"), PDFObject(icc4)});
    const PDFObject lab = arr({PDFObject::name("Lab"), PDFObject(PDFDict{})});
    const PDFObject cal = arr({PDFObject::name("CalRGB"), PDFObject(PDFDict{})});
    const PDFObject idx_cmyk =
        arr({PDFObject::name("Indexed"), PDFObject::name("DeviceCMYK"), PDFObject(0), PDFObject::string("0000")});
    enum class Coding { Raw, Flate, Odd };
    const struct {
        const char* what;
        PDFObject cs;
        std::vector<std::string_view> names;
        int32_t w, h, bits;
        Coding coding;
        size_t stored;  // bytes the data decode to
        size_t bin;     // bytes written
    } cases[] = {
        {"16-bit RGB", PDFObject::name("DeviceRGB"), {"DeviceRGB"}, 5, 3, 16, Coding::Flate, 90 + 100000, 90},
        {"4-bit RGB", PDFObject::name("DeviceRGB"), {"DeviceRGB"}, 5, 3, 4, Coding::Raw, 100, 24},
        {"4-bit RGB, Flate", PDFObject::name("DeviceRGB"), {"DeviceRGB"}, 5, 3, 4, Coding::Flate, 100, 24},
        {"2-bit grey", PDFObject::name("DeviceGray"), {"DeviceGray"}, 5, 3, 2, Coding::Raw, 20, 6},
        {"2-bit CMYK", PDFObject::name("DeviceCMYK"), {"DeviceCMYK"}, 3, 2, 2, Coding::Raw, 20, 6},
        {"8-bit CMYK", PDFObject::name("DeviceCMYK"), {"DeviceCMYK"}, 2, 2, 8, Coding::Raw, 20, 16},
        {"Separation over CMYK", sep_cmyk, {"Separation", "Spot", "DeviceCMYK"}, 5, 3, 8, Coding::Flate, 100, 15},
        {"Separation, 1 bit", sep_cmyk, {"Separation", "Spot", "DeviceCMYK"}, 5, 3, 1, Coding::Raw, 20, 3},
        {"DeviceN of two", devn2, {"DeviceN", "DeviceCMYK"}, 5, 3, 8, Coding::Raw, 100, 30},
        {"DeviceN of five, 16 bits", devn5, {"DeviceN", "DeviceCMYK"}, 3, 2, 16, Coding::Raw, 100, 60},
        {"ICCBased N 4, 2 bits", icc, {"ICCBased"}, 3, 2, 2, Coding::Raw, 20, 6},
        {"Lab", lab, {"Lab"}, 2, 2, 8, Coding::Raw, 20, 12},
        {"Lab, 16 bits", lab, {"Lab"}, 2, 2, 16, Coding::Flate, 40, 24},
        {"CalRGB, 16 bits", cal, {"CalRGB"}, 2, 2, 16, Coding::Raw, 40, 24},
        {"Indexed without a palette, 4 bits", idx_cmyk, {"Indexed", "DeviceCMYK"}, 5, 3, 4, Coding::Raw, 20, 9},
        // Data shorter than their samples are written as they are.
        {"short 16-bit RGB", PDFObject::name("DeviceRGB"), {"DeviceRGB"}, 5, 3, 16, Coding::Flate, 50, 50},
        // Components that cannot be known: four, at every depth.
        {"unresolved, 2 bits", PDFObject::name("CSX"), {"CSX"}, 3, 2, 2, Coding::Raw, 100, 6},
        {"unresolved, 4 bits", PDFObject::name("CSX"), {"CSX"}, 3, 2, 4, Coding::Flate, 100, 12},
        {"unresolved, 8 bits", PDFObject::name("CSX"), {"CSX"}, 3, 2, 8, Coding::Raw, 100, 24},
        {"unresolved, 16 bits", PDFObject::name("CSX"), {"CSX"}, 3, 2, 16, Coding::Flate, 100, 48},
        // Bytes a filter here cannot undo are no samples: written whole.
        {"unknown filter", PDFObject::name("DeviceRGB"), {"DeviceRGB"}, 2, 2, 8, Coding::Odd, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> data = pattern(c.stored);
        PDFDict attrs = dict({{"ColorSpace", c.cs}});
        if (c.coding == Coding::Flate) attrs.set(Name("Filter"), PDFObject::name("FlateDecode"));
        if (c.coding == Coding::Odd) attrs.set(Name("Filter"), PDFObject::name("Foo"));
        const PDFStream s(std::move(attrs), c.coding == Coding::Flate ? deflate(data) : data);
        auto r = export_one(w, "B", s, {c.w, c.h}, c.bits, c.names);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->ends_with(".bin")) << *r;
        EXPECT_EQ(read_file(dir.path / *r), std::vector<uint8_t>(data.begin(), data.begin() + c.bin));
    }

    // A predictor's row past the last: decoded (with room for the type bytes), then cut at the
    // samples. 2 x 2 CMYK under TIFF predictor 2, three rows of 8 bytes.
    std::vector<uint8_t> rows(24, 1);
    const PDFStream tiff(dict({{"ColorSpace", PDFObject::name("DeviceCMYK")},
                               {"Filter", PDFObject::name("FlateDecode")},
                               {"DecodeParms", PDFObject(dict({{"Predictor", PDFObject(2)},
                                                               {"Colors", PDFObject(4)},
                                                               {"Columns", PDFObject(2)}}))}}),
                         deflate(rows));
    auto r = export_one(w, "T", tiff, {2, 2}, 8, {"DeviceCMYK"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), (std::vector<uint8_t>{1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2}));

    // Samples of a size known but past the cap: the data as stored, as for any image that large.
    const PDFStream huge(
        dict({{"ColorSpace", PDFObject::name("DeviceRGB")}, {"Filter", PDFObject::name("FlateDecode")}}),
        deflate(pattern(10)));
    r = export_one(w, "H", huge, {10000, 10000}, 16, {"DeviceRGB"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), deflate(pattern(10)));
}

TEST(ImageExport, DepthsNoImageHasAreLeftOut) {
    TempDir dir;
    ImageWriter w = writer(dir);
    // Data that would inflate far: none of it is decoded.
    const PDFStream gray(
        dict({{"Filter", PDFObject::name("FlateDecode")}, {"ColorSpace", PDFObject::name("DeviceGray")}}),
        deflate(std::vector<uint8_t>(1 << 20, 0x55)));
    for (int32_t bits : {0, -1, 3, 5, 7, 12, 24, 32, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(bits);
        for (std::vector<std::string_view> spaces : {std::vector<std::string_view>{"DeviceGray"}, {}}) {
            auto r = export_one(w, "Im", gray, {5, 3}, bits, spaces);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
            EXPECT_EQ(r.error().message(), "decode error: image of " + std::to_string(bits) + " bits per component");
        }
    }
    EXPECT_EQ(listing(dir.path), std::vector<std::string>{});
    EXPECT_EQ(w.seq(), 0u);

    // Every depth an image can have is written.
    size_t seq = 0;
    for (int32_t bits : {1, 2, 4, 8, 16}) {
        auto r = export_one(w, "Im", gray, {5, 3}, bits, {"DeviceGray"});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "Im_" + std::to_string(++seq) + (bits == 1 || bits == 8 ? ".bmp" : ".bin"));
    }
    // A stencil mask's samples are 1 bit whatever its BitsPerComponent says; data written as they
    // stand have no depth of their own to read.
    PDFStream mask = gray;
    mask.attrs.set(Name("ImageMask"), PDFObject(true));
    const PDFStream jpeg(dict({{"Filter", PDFObject::name("DCTDecode")}}),
                         std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
    const PDFStream jpx(dict({{"Filter", PDFObject::name("JPXDecode")}}), std::vector<uint8_t>{0, 0, 0, 12});
    const struct {
        const PDFStream& stream;
        const char* ext;
        size_t size;
        int32_t bits;
    } kept[] = {{mask, ".bmp", 62 + 4 * 3, 0},  {mask, ".bmp", 62 + 4 * 3, 8},  {mask, ".bmp", 62 + 4 * 3, 16},
                {mask, ".bmp", 62 + 4 * 3, 2},  {jpeg, ".jpg", 4, 0},          {jpx, ".jp2", 4, 0}};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.bits);
        auto r = export_one(w, "K", k.stream, {5, 3}, k.bits, {});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, "K_" + std::to_string(++seq) + k.ext);
        EXPECT_EQ(read_file(dir.path / *r).size(), k.size);
    }
}

TEST(ImageExport, DrawnImagesResolveWhereTheyAreDrawn) {
    // Objects the streams below name by reference: integers, one that is not, and an ICC
    // profile whose N is a reference.
    auto doc = kestune::testing::open_built_pdf({
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
        {5, "16"},
        {6, "9"},
        {7, "4"},
        {8, "/Sixteen"},
        {9, "<< /N 10 0 R /Length 1 >>\nstream\np\nendstream"},
        {10, "3"},
        {11, "0"},
        {12, "[/DeviceRGB]"},
        {13, "9.0"},
        {14, "16.0"},
        {15, "4294967312"},
    });
    ASSERT_TRUE(doc);
    const auto ref = [](uint32_t objid) { return PDFObject(PDFObjRef{objid, 0}); };
    const auto samples = [](size_t n) {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7);
        return out;
    };
    // A 9 x 4 RGB image of 16 bits (216 bytes of samples) whose data run 1000 bytes past them,
    // with its entries given directly or by reference.
    const auto rgb16 = [&](PDFObject width, PDFObject height, PDFObject bits) {
        return PDFStream(dict({{"Filter", PDFObject::name("FlateDecode")},
                               {"ColorSpace", PDFObject::name("DeviceRGB")},
                               {"Width", std::move(width)},
                               {"Height", std::move(height)},
                               {"BitsPerComponent", std::move(bits)}}),
                         deflate(samples(216 + 1000)));
    };
    const PDFDict page_resources;
    TempDir dir;
    ImageWriter w = writer(dir);
    w.set_colorspace_scope({doc.get(), &page_resources});
    const std::vector<std::string_view> rgb_names = {"DeviceRGB"};
    // What the device passes for each stream (a reference reads as no size and 1 bit), and
    // what is written: drawn, the references are followed; given, the arguments stand.
    const struct {
        const char* what;
        PDFStream stream;
        SrcSize size;
        int32_t bits;
        bool drawn;
        size_t written;
    } cases[] = {
        {"direct", rgb16(PDFObject(9), PDFObject(4), PDFObject(16)), {9, 4}, 16, true, 216},
        {"bits by reference", rgb16(PDFObject(9), PDFObject(4), ref(5)), {9, 4}, 1, true, 216},
        {"size by reference", rgb16(ref(6), ref(7), PDFObject(16)), {std::nullopt, std::nullopt}, 16, true, 216},
        {"all by reference", rgb16(ref(6), ref(7), ref(5)), {std::nullopt, std::nullopt}, 1, true, 216},
        // A reference to something else than an integer leaves the device's value.
        {"bits by reference to a name", rgb16(PDFObject(9), PDFObject(4), ref(8)), {9, 4}, 1, true, 16},
        // Whole reals read as their integers, in place and by reference.
        {"whole reals", rgb16(PDFObject(9.0), PDFObject(4.0), PDFObject(16.0)), {std::nullopt, std::nullopt}, 1,
         true, 216},
        {"whole reals by reference", rgb16(ref(13), PDFObject(4), ref(14)), {std::nullopt, 4}, 1, true, 216},
        {"given: bits", rgb16(PDFObject(9), PDFObject(4), ref(5)), {9, 4}, 1, false, 16},
        {"given: size", rgb16(ref(6), ref(7), PDFObject(16)), {std::nullopt, std::nullopt}, 16, false, 1216},
        {"given: whole reals", rgb16(PDFObject(9.0), PDFObject(4.0), PDFObject(16.0)), {std::nullopt, std::nullopt},
         16, false, 1216},
    };
    const std::vector<uint8_t> data = samples(1216);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = w.export_image("Im", c.stream, c.size, c.bits, rgb_names, c.drawn ? &page_resources : nullptr);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->ends_with(".bin")) << *r;
        EXPECT_EQ(read_file(dir.path / *r), std::vector<uint8_t>(data.begin(), data.begin() + c.written));
    }
    // A depth no image has, given by reference: left out.
    auto zero = w.export_image("Im", rgb16(PDFObject(9), PDFObject(4), ref(11)), {9, 4}, 1, rgb_names, &page_resources);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message(), "decode error: image of 0 bits per component");
    // Sizes and depths that are no 32-bit whole number are left out, not cut to their low bits
    // (what the device passes for them).
    const int64_t past = (int64_t{1} << 32) + 16;
    const struct {
        const char* what;
        PDFStream stream;
        SrcSize size;
        int32_t bits;
        const char* error;
    } left_out[] = {
        {"real width", rgb16(PDFObject(9.5), PDFObject(4), PDFObject(16)), {std::nullopt, 4}, 16, "Width 9.5"},
        {"height past 31 bits", rgb16(PDFObject(9), PDFObject(int64_t{1} << 31), PDFObject(16)),
         {9, std::numeric_limits<int32_t>::min()}, 16, "Height 2147483648"},
        {"negative width past 31 bits", rgb16(PDFObject(-(int64_t{1} << 31) - 1), PDFObject(4), PDFObject(16)),
         {std::numeric_limits<int32_t>::max(), 4}, 16, "Width -2147483649"},
        {"real height past 31 bits", rgb16(PDFObject(9), PDFObject(1e10), PDFObject(16)), {9, std::nullopt}, 16,
         "Height 10000000000"},
        {"bits past 32 bits", rgb16(PDFObject(9), PDFObject(4), PDFObject(past)), {9, 4}, 16,
         "BitsPerComponent 4294967312"},
        {"bits by reference past 32 bits", rgb16(PDFObject(9), PDFObject(4), ref(15)), {9, 4}, 1,
         "BitsPerComponent 4294967312"},
        {"real bits", rgb16(PDFObject(9), PDFObject(4), PDFObject(7.5)), {9, 4}, 1, "BitsPerComponent 7.5"},
    };
    const size_t seq = w.seq();
    for (const auto& c : left_out) {
        SCOPED_TRACE(c.what);
        auto r = w.export_image("Im", c.stream, c.size, c.bits, rgb_names, &page_resources);
        ASSERT_FALSE(r) << *r;
        EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
        EXPECT_EQ(r.error().message(), std::string("decode error: image ") + c.error + " is not a 32-bit whole number");
    }
    EXPECT_EQ(w.seq(), seq);
    // A stencil mask's depth is 1 bit whatever it states; data written as they stand have no
    // sizes to read.
    const PDFStream mask(dict({{"ImageMask", PDFObject(true)},
                               {"Width", PDFObject(10)},
                               {"Height", PDFObject(3)},
                               {"BitsPerComponent", PDFObject(past)}}),
                         samples(6));
    auto masked = w.export_image("Mask", mask, {10, 3}, 16, {}, &page_resources);
    ASSERT_TRUE(masked) << masked.error().message();
    EXPECT_EQ(*masked, "Mask_" + std::to_string(seq + 1) + ".bmp");
    const PDFStream jpeg(dict({{"Filter", PDFObject::name("DCTDecode")}, {"Width", PDFObject(9.5)}}),
                         std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9});
    auto kept = w.export_image("Jpeg", jpeg, {std::nullopt, std::nullopt}, 1, {}, &page_resources);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(*kept, "Jpeg_" + std::to_string(seq + 2) + ".jpg");

    // ICCBased whose N is a reference: three components, at 16 bits and at 8.
    const PDFObject icc(PDFArray{PDFObject::name("ICCBased"), ref(9)});
    const std::vector<std::string_view> icc_names = {"ICCBased"};
    for (int32_t bits : {16, 8}) {
        const PDFStream s(dict({{"Filter", PDFObject::name("FlateDecode")}, {"ColorSpace", icc}}),
                          deflate(samples(1000)));
        auto r = w.export_image("Icc", s, {5, 3}, bits, icc_names, &page_resources);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_TRUE(r->ends_with(".bin")) << *r;
        EXPECT_EQ(read_file(dir.path / *r).size(), size_t{5 * 3 * 3} * size_t(bits / 8));
    }

    // Names: in the resources the image was drawn under, not the page's. The page names CS1 a
    // red and blue palette; where the image is drawn CS1 is DeviceGray, CS2 a reference to
    // [/DeviceRGB], CS3 a name no resources define.
    const PDFObject palette(PDFArray{PDFObject::name("Indexed"), PDFObject::name("DeviceRGB"), PDFObject(1),
                                     PDFObject::string(std::string("\xff\x00\x00\x00\x00\xff", 6))});
    const PDFDict page_spaces = dict({{"ColorSpace", PDFObject(dict({{"CS1", palette}}))}});
    const PDFDict form_spaces =
        dict({{"ColorSpace", PDFObject(dict({{"CS1", PDFObject::name("DeviceGray")}, {"CS2", ref(12)}}))}});
    w.set_colorspace_scope({doc.get(), &page_spaces});
    const auto named = [](const char* cs, std::vector<uint8_t> data) {
        return PDFStream(dict({{"ColorSpace", PDFObject::name(cs)}}), std::move(data));
    };
    const std::vector<uint8_t> levels = {0x00, 0x40, 0x80, 0xFF, 0xFF, 0x80, 0x40, 0x00};
    // 4 x 2 grey levels drawn in the form: an 8-bit grey bitmap of those levels.
    auto r =
        w.export_image("Form", named("CS1", levels), {4, 2}, 8, std::vector<std::string_view>{"CS1"}, &form_spaces);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->ends_with(".bmp")) << *r;
    std::vector<uint8_t> bmp = read_file(dir.path / *r);
    EXPECT_EQ(bmp[28], 8);
    EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 1078, bmp.end()),
              (std::vector<uint8_t>{0xFF, 0x80, 0x40, 0x00, 0x00, 0x40, 0x80, 0xFF}));  // rows bottom up
    // The same stream drawn on the page: indices into the page's palette.
    r = w.export_image("Page", named("CS1", levels), {4, 2}, 8, std::vector<std::string_view>{"CS1"}, &page_spaces);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r)[28], 24);
    // A name for DeviceRGB: an RGB bitmap; a name undefined there counts as four components.
    r = w.export_image("Rgb", named("CS2", samples(24)), {4, 2}, 8, std::vector<std::string_view>{"CS2"}, &form_spaces);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r)[28], 24);
    r = w.export_image("Unseen", named("CS3", samples(100)), {4, 2}, 16, std::vector<std::string_view>{"CS3"},
                       &form_spaces);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(read_file(dir.path / *r), std::vector<uint8_t>(samples(64)));
}

TEST(ImageBmp, ShortLastPixelKeepsItsComponents) {
    // The data end inside a 24-bit pixel: the components it has keep their places (red, green),
    // the missing ones are 0, as are the pixels past the data.
    const SampleLevels* none = nullptr;
    SampleLevels negative;
    for (size_t c = 0; c < 3; ++c) {
        for (uint32_t x = 0; x < 256; ++x) negative.level[c][x] = static_cast<uint8_t>(255 - x);
    }
    const struct {
        std::vector<uint8_t> data;
        const SampleLevels* levels;
        std::vector<uint8_t> row;  // blue, green, red per pixel, padded to 12 bytes
    } cases[] = {
        {{10, 20, 30, 40, 50, 60, 70, 80}, none, {30, 20, 10, 60, 50, 40, 0, 80, 70, 0, 0, 0}},
        {{10, 20, 30, 40, 50, 60, 70}, none, {30, 20, 10, 60, 50, 40, 0, 0, 70, 0, 0, 0}},
        {{10, 20, 30, 40, 50, 60}, none, {30, 20, 10, 60, 50, 40, 0, 0, 0, 0, 0, 0}},
        {{10, 20, 30, 40, 50, 60, 70, 80}, &negative, {225, 235, 245, 195, 205, 215, 0, 175, 185, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(12, 0xEE);
        bmp_fill_row(c.data, 12, 0, 24, out.data(), 12, c.levels);
        EXPECT_EQ(out, c.row) << c.data.size() << " bytes";
    }

    // The same through export: a 4 x 1 RGB image of 8 of its 12 bytes.
    TempDir dir;
    ImageWriter w = writer(dir);
    const PDFStream s(dict({{"ColorSpace", PDFObject::name("DeviceRGB")}}), cases[0].data);
    auto r = export_one(w, "Short", s, {4, 1}, 8, {"DeviceRGB"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Short_1.bmp");
    const std::vector<uint8_t> f = read_file(dir.path / *r);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 54, f.end()), cases[0].row);
}

TEST(ImageBmp, IndexedRows) {
    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // three entries
    const std::vector<uint8_t> grey = {0x11, 0x22, 0x33, 0x44};
    std::vector<uint8_t> out(16, 0xEE);
    // 8-bit indices over RGB: blue, green, red; an index past the table takes its last entry.
    const std::vector<uint8_t> idx8 = {2, 0, 9};
    bmp_fill_indexed_row(idx8, 3, 0, 8, 3, rgb, 3, 3, 24, out.data(), 12);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 12),
              (std::vector<uint8_t>{90, 80, 70, 30, 20, 10, 90, 80, 70, 0, 0, 0}));
    // 4-bit indices over grey, 3 pixels: the last nibble of the row is padding.
    const std::vector<uint8_t> idx4 = {0x31, 0x20};
    bmp_fill_indexed_row(idx4, 2, 0, 4, 3, grey, 4, 1, 8, out.data(), 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x44, 0x22, 0x33, 0}));
    // 2-bit indices, 5 pixels, second row; a row cut short by the end of the data.
    const std::vector<uint8_t> idx2 = {0x00, 0x00, 0x1B, 0x80};
    bmp_fill_indexed_row(idx2, 2, 1, 2, 5, grey, 4, 1, 8, out.data(), 8);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x33, 0, 0, 0}));
    bmp_fill_indexed_row(std::vector<uint8_t>{0x1B}, 2, 0, 2, 5, grey, 4, 1, 8, out.data(), 8);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}));
    // 1-bit indices over black and white stay bits, inverted when entry 0 is white.
    const std::vector<uint8_t> bw = {0, 0, 0, 255, 255, 255};
    const std::vector<uint8_t> wb = {255, 255, 255, 0, 0, 0};
    bmp_fill_indexed_row(std::vector<uint8_t>{0xA5, 0xC0}, 2, 0, 1, 10, bw, 2, 3, 1, out.data(), 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0xA5, 0xC0, 0, 0}));
    bmp_fill_indexed_row(std::vector<uint8_t>{0xA5, 0xC0}, 2, 0, 1, 10, wb, 2, 3, 1, out.data(), 4);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0x5A, 0x3F, 0, 0}));
}

TEST(ImageExport, IndexedImagesBecomePictures) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const auto indexed = [](const char* base, int hival, std::string table) {
        return PDFObject(PDFArray{PDFObject::name("Indexed"), PDFObject::name(base), PDFObject(int64_t{hival}),
                                  PDFObject::string(std::move(table))});
    };
    const auto image = [](const PDFObject& cs, std::vector<uint8_t> data) {
        return PDFStream(dict({{"ColorSpace", cs}}), std::move(data));
    };
    const auto pixels = [&](const std::string& file, size_t at) {
        const std::vector<uint8_t> f = read_file(dir.path / file);
        return std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(at), f.end());
    };
    const std::vector<std::string_view> rgb_names = {"Indexed", "DeviceRGB"};
    // 8-bit over RGB, 2 x 1: a 24-bit bitmap of the entries.
    auto r = export_one(w, "A", image(indexed("DeviceRGB", 1, std::string("\x10\x20\x30\x40\x50\x60", 6)), {1, 0}),
                        {2, 1}, 8, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "A_1.bmp");
    EXPECT_EQ(pixels(*r, 54), (std::vector<uint8_t>{0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0, 0}));
    // 4-bit over grey, 3 x 1: an 8-bit grey bitmap.
    r = export_one(w, "B", image(indexed("DeviceGray", 3, "\x01\x02\x03\x04"), {0x32, 0x10}), {3, 1}, 4,
                   {"Indexed", "DeviceGray"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pixels(*r, 1078), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0}));
    // An RGB palette of greys: an 8-bit grey bitmap too.
    r = export_one(w, "C", image(indexed("DeviceRGB", 1, std::string("\x00\x00\x00\x80\x80\x80", 6)), {1, 0, 1}),
                   {3, 1}, 8, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pixels(*r, 1078), (std::vector<uint8_t>{0x80, 0, 0x80, 0}));
    // 1 bit over white then black: the bilevel bitmap, inverted; black then white: as it stands.
    r = export_one(w, "D", image(indexed("DeviceRGB", 1, std::string("\xff\xff\xff\x00\x00\x00", 6)), {0xF0}), {8, 1},
                   1, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pixels(*r, 62), (std::vector<uint8_t>{0x0F, 0, 0, 0}));
    r = export_one(w, "E", image(indexed("DeviceGray", 1, std::string("\x00\xff", 2)), {0xF0}), {8, 1}, 1,
                   {"Indexed", "DeviceGray"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pixels(*r, 62), (std::vector<uint8_t>{0xF0, 0, 0, 0}));
    // 1 bit over two colours: 24 bits.
    r = export_one(w, "F", image(indexed("DeviceRGB", 1, std::string("\xff\x00\x00\x00\x00\xff", 6)), {0x80}), {2, 1},
                   1, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(pixels(*r, 54), (std::vector<uint8_t>{0xff, 0, 0, 0, 0, 0xff, 0, 0}));
    // No palette to look the indices up in (too short, or over a base that is not grey or
    // RGB): the indices as they are.
    r = export_one(w, "G", image(indexed("DeviceRGB", 1, "\x10\x20\x30"), {1, 0}), {2, 1}, 8, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "G_7.bin");
    EXPECT_EQ(read_file(dir.path / *r), (std::vector<uint8_t>{1, 0}));
    r = export_one(w, "H", image(indexed("DeviceCMYK", 0, std::string(4, '\0')), {0, 0}), {2, 1}, 8, {"Indexed"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "H_8.bin");
    // 16-bit indices are no Indexed image.
    r = export_one(w, "I", image(indexed("DeviceRGB", 0, "\x10\x20\x30"), {0, 0, 0, 0}), {2, 1}, 16, rgb_names);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "I_9.bin");
}

TEST(ImageExport, DataThatIsNotDecodedHereIsWrittenAsItStands) {
    TempDir dir;
    ImageWriter w = writer(dir);
    // CCITT Group 3 (K 0 or more): the coded bytes, whatever they hold.
    const std::vector<uint8_t> coded = {0x00, 0x01, 0x59, 0x40, 0x01, 0x00, 0x20};
    for (int64_t k : {0, 4}) {
        const PDFStream g3(dict({{"Filter", PDFObject::name("CCITTFaxDecode")},
                                 {"DecodeParms", PDFObject(dict({{"K", PDFObject(k)}, {"Columns", PDFObject(16)}}))}}),
                           coded);
        auto r = export_one(w, "G3", g3, {16, 2}, 1, {"DeviceGray"});
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(read_file(dir.path / *r), coded);
        EXPECT_TRUE(r->ends_with(".bin")) << *r;
    }
    // A JBIG2 stream that is a whole JBIG2 file already (its file header first).
    std::vector<uint8_t> file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
    const std::vector<uint8_t> seg = segment(0, 48, 1, std::vector<uint8_t>(19, 0));
    file.insert(file.end(), seg.begin(), seg.end());
    const PDFStream jb2(dict({{"Filter", PDFObject::name("JBIG2Decode")}}), file);
    auto r = export_one(w, "F", jb2, {1, 1}, 1, {});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "F_3.jb2");
    EXPECT_EQ(read_file(dir.path / *r), file);
}

TEST(ImageExport, FilesReplaceWhatStandsUnderTheirName) {
    TempDir dir;
    ImageWriter w = writer(dir);
    const PDFStream s(PDFDict(), std::vector<uint8_t>{1, 2, 3});
    // A symbolic link to a file outside the folder: the link is replaced, the file untouched.
    TempDir outside;
    const fs::path victim = outside.path / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir.path / "Im_1.bin");
    // A named pipe, which an open for writing would wait on for ever.
    ASSERT_EQ(mkfifo((dir.path / "Im_2.bin").c_str(), 0600), 0);
    // A dangling link.
    fs::create_symlink(outside.path / "nothing", dir.path / "Im_3.bin");
    for (int i = 1; i <= 3; ++i) {
        auto r = export_one(w, "Im", s, {}, 8, {});
        ASSERT_TRUE(r) << r.error().message();
        const fs::path p = dir.path / *r;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << *r;
        EXPECT_EQ(read_file(p), (std::vector<uint8_t>{1, 2, 3})) << *r;
    }
    EXPECT_EQ(read_file(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fs::exists(outside.path / "nothing"));
    // No temporary file is left behind, also when the name cannot be taken (a folder).
    fs::create_directory(dir.path / "Im_4.bin");
    auto r = export_one(w, "Im", s, {}, 8, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"Im_1.bin", "Im_2.bin", "Im_3.bin", "Im_4.bin"}));
}

TEST(ImageExportCall, BudgetAndFirstFailure) {
    using utils::limits::kImageExportBytesPerInputByte;
    using utils::limits::kImageExportFloorBytes;
    EXPECT_EQ(ExportCall::budget_for(0), kImageExportFloorBytes);
    EXPECT_EQ(ExportCall::budget_for(kImageExportFloorBytes / kImageExportBytesPerInputByte), kImageExportFloorBytes);
    EXPECT_EQ(ExportCall::budget_for(uint64_t{1} << 30), kImageExportBytesPerInputByte << 30);
    EXPECT_EQ(ExportCall::budget_for(UINT64_MAX), UINT64_MAX);

    ExportCall call(100);
    EXPECT_TRUE(call.admit(60));
    EXPECT_TRUE(call.admit(40));
    EXPECT_FALSE(call.failure());
    auto over = call.admit(1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "io error: image export stopped: the images of one call may take at most 100 bytes");
    // The first failure stays the call's: every later file is refused with it.
    call.fail(PdfError::io_message("later"));
    auto again = call.admit(0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), over.error().message());
    EXPECT_EQ(call.written(), 100u);

    // Workers sharing a call never write past it together.
    ExportCall shared(5000);
    std::vector<std::thread> threads;
    std::atomic<size_t> admitted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (shared.admit(1)) ++admitted;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(admitted.load(), 5000u);
    EXPECT_EQ(shared.written(), 5000u);
}

TEST(ImageExportCall, WritersOfOneCallStopTogether) {
    TempDir dir;
    auto call = std::make_shared<ExportCall>(10);
    ImageWriter a = *ImageWriter::for_page(dir.str(), 0, call);
    ImageWriter b = *ImageWriter::for_page(dir.str(), 1, call);
    const PDFStream s(PDFDict(), std::vector<uint8_t>(6, 1));
    ASSERT_TRUE(export_one(a, "Im", s, {}, 8, {}));
    // Past the budget: nothing is written, the budget's error is the call's.
    auto r = export_one(b, "Im", s, {}, 8, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(b.seq(), 0u);
    EXPECT_EQ(a.call_failure()->message(), r.error().message());
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"page-0000-Im_1.bin"}));

    // A file that cannot be written ends every writer of the call.
    TempDir other;
    auto call2 = std::make_shared<ExportCall>();
    ImageWriter c = *ImageWriter::for_page(other.str(), 0, call2);
    ImageWriter d = *ImageWriter::for_page(other.str(), 1, call2);
    fs::create_directory(other.path / "page-0000-Im_1.bin");
    r = export_one(c, "Im", s, {}, 8, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    auto r2 = export_one(d, "Im", s, {}, 8, {});
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().message(), r.error().message());
    EXPECT_EQ(listing(other.path), (std::vector<std::string>{"page-0000-Im_1.bin"}));  // the folder alone
}

TEST(ImageExportCall, DecodingBeforeTheLastFilterCountsPastTheSamples) {
    // A 4 x 2 grey image under two Flate layers whose outer layer inflates far past its 8 samples
    // (the inner stream, then 100,000 zeros it ignores): each export takes its file and what the
    // outer layer decoded past the samples; the third is past the budget of 210,000 bytes.
    std::vector<uint8_t> inner = deflate(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
    const size_t inner_size = inner.size();
    inner.resize(inner_size + 100000, 0);
    const PDFStream bomb(dict({{"Filter", PDFObject(PDFArray{PDFObject::name("FlateDecode"), PDFObject::name("FlateDecode")})}}),
                         deflate(inner));
    TempDir dir;
    auto call = std::make_shared<ExportCall>(210000);
    ImageWriter w = *ImageWriter::for_page(dir.str(), 0, call);
    ASSERT_TRUE(export_one(w, "Im", bomb, {4, 2}, 8, {"DeviceGray"}));
    const uint64_t file = fs::file_size(dir.path / "page-0000-Im_1.bmp");
    EXPECT_EQ(call->written(), file + inner_size + 100000 - 8);
    ASSERT_TRUE(export_one(w, "Im", bomb, {4, 2}, 8, {"DeviceGray"}));
    auto r = export_one(w, "Im", bomb, {4, 2}, 8, {"DeviceGray"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    // Encoded data just longer than their samples, as incompressible ones are, take next to nothing.
    TempDir other;
    auto call2 = std::make_shared<ExportCall>();
    ImageWriter v = *ImageWriter::for_page(other.str(), 0, call2);
    const PDFStream plain(dict({{"Filter", PDFObject(PDFArray{PDFObject::name("FlateDecode"), PDFObject::name("FlateDecode")})}}),
                          deflate(deflate(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(export_one(v, "Im", plain, {4, 2}, 8, {"DeviceGray"}));
    EXPECT_EQ(call2->written(), fs::file_size(other.path / "page-0000-Im_1.bmp") + inner_size - 8);
}

TEST(ImageExportCall, APageRunAgainCountsAndWritesItsImagesOnce) {
    TempDir dir;
    auto call = std::make_shared<ExportCall>(100);
    const auto numbered = [](uint32_t objid, size_t bytes) {
        PDFStream s(PDFDict(), std::vector<uint8_t>(bytes, static_cast<uint8_t>(objid)));
        s.set_objid(objid, 0);
        return s;
    };
    const auto inode = [&](const char* name) {
        struct stat st {};
        return ::stat((dir.path / name).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const PDFStream a = numbered(7, 30), b = numbered(8, 30);
    ImageWriter before = *ImageWriter::for_page(dir.str(), 2, call);
    ASSERT_TRUE(export_one(before, "Im", numbered(9, 30), {}, 8, {}));
    // The first run of page 3 writes two files of 30 bytes.
    ImageWriter first = *ImageWriter::for_page(dir.str(), 3, call);
    ASSERT_EQ(export_one(first, "Im1", a, {}, 8, {}).value_or(""), "page-0003-Im1_1.bin");
    ASSERT_EQ(export_one(first, "Im2", b, {}, 8, {}).value_or(""), "page-0003-Im2_2.bin");
    EXPECT_EQ(call->written(), 90u);
    const auto im1 = inode("page-0003-Im1_1.bin"), im2 = inode("page-0003-Im2_2.bin");
    ASSERT_TRUE(im1 && im2);

    // The page runs again: what its files took goes back before it runs (counted twice, they
    // would pass the budget); drawn as before, they stand as written and count once.
    ImageWriter again = *ImageWriter::for_page(dir.str(), 3, call);
    EXPECT_EQ(call->written(), 30u);
    EXPECT_EQ(export_one(again, "Im1", a, {}, 8, {}).value_or(""), "page-0003-Im1_1.bin");
    EXPECT_EQ(export_one(again, "Im2", b, {}, 8, {}).value_or(""), "page-0003-Im2_2.bin");
    EXPECT_EQ(call->written(), 90u);
    EXPECT_EQ(again.seq(), 2u);
    EXPECT_EQ(inode("page-0003-Im1_1.bin"), im1);  // not written again
    EXPECT_EQ(inode("page-0003-Im2_2.bin"), im2);
    // An image past those of the first run is written.
    EXPECT_EQ(export_one(again, "Im3", numbered(10, 10), {}, 8, {}).value_or(""), "page-0003-Im3_3.bin");
    EXPECT_EQ(call->written(), 100u);
    const auto im3 = inode("page-0003-Im3_3.bin");
    EXPECT_FALSE(call->failure());

    // Once more: where the run before drew Im2 another stream is drawn under its name: that file
    // is written anew; the others stand.
    ImageWriter third = *ImageWriter::for_page(dir.str(), 3, call);
    EXPECT_EQ(call->written(), 30u);
    EXPECT_EQ(export_one(third, "Im1", a, {}, 8, {}).value_or(""), "page-0003-Im1_1.bin");
    EXPECT_EQ(export_one(third, "Im2", numbered(11, 20), {}, 8, {}).value_or(""), "page-0003-Im2_2.bin");
    EXPECT_EQ(export_one(third, "Im3", numbered(10, 10), {}, 8, {}).value_or(""), "page-0003-Im3_3.bin");
    EXPECT_EQ(inode("page-0003-Im1_1.bin"), im1);
    EXPECT_NE(inode("page-0003-Im2_2.bin"), im2);
    EXPECT_EQ(inode("page-0003-Im3_3.bin"), im3);
    EXPECT_EQ(fs::file_size(dir.path / "page-0003-Im2_2.bin"), 20u);
    EXPECT_EQ(call->written(), 90u);
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"page-0002-Im_1.bin", "page-0003-Im1_1.bin",
                                                           "page-0003-Im2_2.bin", "page-0003-Im3_3.bin"}));
    // Another page's first run gives nothing back.
    ImageWriter other = *ImageWriter::for_page(dir.str(), 4, call);
    EXPECT_EQ(call->written(), 90u);
}

TEST(ImageExport, PagesEndAtAFileThatCannotBeWritten) {
    TempDir dir;
    auto doc = open_two_pages();
    ASSERT_TRUE(doc);
    // The first page's file name is taken by a folder: the call fails with the Io error.
    fs::create_directory(dir.path / "page-0000-Im1_1.bmp");
    auto failed = extract::extract_pages_with_images_with_document(*doc, engine::ExtractOptions{}, dir.str());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    // A folder that cannot be written (not for a user the permissions do not hold back).
    if (geteuid() != 0) {
        TempDir ro;
        fs::permissions(ro.path, fs::perms::owner_read | fs::perms::owner_exec);
        auto denied = extract::extract_pages_with_images_with_document(*doc, engine::ExtractOptions{}, ro.str());
        fs::permissions(ro.path, fs::perms::owner_all);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().kind(), ErrorKind::Io);
    }
    // A page step of a call past its budget fails its page with the budget's error.
    TempDir out;
    engine::LayoutPageStep step{*doc, layout::LAParams{}, true, 0, true};
    step.image_dir = out.str();
    step.image_export = std::make_shared<ExportCall>(100);
    auto page = step(0);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), "io error: image export stopped: the images of one call may take at most 100 bytes");
    EXPECT_TRUE(listing(out.path).empty());
}

TEST(ImageExportCall, AStreamThatFailedIsNotDecodedAgain) {
    TempDir dir;
    auto call = std::make_shared<ExportCall>();
    ImageWriter w = *ImageWriter::for_page(dir.str(), 0, call);
    const std::vector<uint8_t> damaged = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff};
    const auto numbered = [](uint32_t objid, std::vector<uint8_t> data, bool flate) {
        PDFStream s(flate ? dict({{"Filter", PDFObject::name("FlateDecode")}}) : PDFDict(), std::move(data));
        s.set_objid(objid, 0);
        return s;
    };
    auto first = export_one(w, "Im", numbered(7, damaged, true), {2, 2}, 8, {"DeviceGray"});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), ErrorKind::DecodeError);
    // The same object again (its data made sound here, to show they are not read): the same
    // error, for every writer of the call.
    ImageWriter other = *ImageWriter::for_page(dir.str(), 1, call);
    for (ImageWriter* writer : {&w, &other}) {
        auto again = export_one(*writer, "Im", numbered(7, {1, 2, 3, 4}, false), {2, 2}, 8, {"DeviceGray"});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), first.error().message());
    }
    // Another object, or another generation of it, is read.
    EXPECT_TRUE(export_one(w, "Im", numbered(8, {1, 2, 3, 4}, false), {2, 2}, 8, {"DeviceGray"}));
    PDFStream gen1 = numbered(7, {1, 2, 3, 4}, false);
    gen1.set_objid(7, 1);
    EXPECT_TRUE(export_one(w, "Im", gen1, {2, 2}, 8, {"DeviceGray"}));

    // A stream without an object number: known by where its bytes lie in the document.
    auto doc = open_two_pages();
    ASSERT_TRUE(doc);
    w.set_colorspace_scope({doc->get(), nullptr});
    const PdfBytes& file = (*doc)->data();
    // (A bitmap of 16,000 x 16,000 from 40 bytes is refused.)
    const PDFStream in_file(PDFDict(), file.slice(0, 40));
    ASSERT_FALSE(export_one(w, "F", in_file, {16000, 16000}, 8, {"DeviceGray"}));
    auto again = export_one(w, "F", in_file, {2, 2}, 8, {"DeviceGray"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorKind::DecodeError);
    EXPECT_TRUE(export_one(w, "F", PDFStream(PDFDict(), file.slice(0, 41)), {2, 2}, 8, {"DeviceGray"}));
    // Bytes of another origin (an inline image's) are read every time.
    const PDFStream inline_damaged(dict({{"Filter", PDFObject::name("FlateDecode")}}), damaged);
    ASSERT_FALSE(export_one(w, "In", inline_damaged, {2, 2}, 8, {"DeviceGray"}));
    const PDFStream inline_sound(PDFDict(), std::vector<uint8_t>{1, 2, 3, 4});
    EXPECT_TRUE(export_one(w, "In", inline_sound, {2, 2}, 8, {"DeviceGray"}));
    EXPECT_FALSE(call->failure());

    // A writer of no call (the Python class) reads every stream every time.
    ImageWriter single = writer(dir);
    ASSERT_FALSE(export_one(single, "S", numbered(7, damaged, true), {2, 2}, 8, {"DeviceGray"}));
    EXPECT_TRUE(export_one(single, "S", numbered(7, {1, 2, 3, 4}, false), {2, 2}, 8, {"DeviceGray"}));
}

TEST(ImageExportCall, NothingIsDecodedOnceTheCallHasFailed) {
    TempDir dir;
    auto call = std::make_shared<ExportCall>(10);
    ImageWriter w = *ImageWriter::for_page(dir.str(), 0, call);
    const PDFStream big(PDFDict(), std::vector<uint8_t>(11, 1));
    auto over = export_one(w, "Big", big, {}, 8, {});
    ASSERT_FALSE(over);
    // Every later export is refused with the call's error before its stream is read: a stream
    // that could not even be decoded gets it too, and no number is used.
    const PDFStream damaged(dict({{"Filter", PDFObject::name("FlateDecode")}}),
                            std::vector<uint8_t>{0x78, 0x9c, 0xff, 0xff, 0xff, 0xff});
    for (const PDFStream* s : {&damaged, &big}) {
        auto r = export_one(w, "Im", *s, {2, 2}, 8, {"DeviceGray"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), over.error().message());
    }
    EXPECT_EQ(w.seq(), 0u);
    EXPECT_TRUE(listing(dir.path).empty());
    // The page steps of the call stop before running their page.
    auto doc = open_two_pages();
    ASSERT_TRUE(doc);
    engine::LayoutPageStep step{*doc, layout::LAParams{}, true, 0, true};
    step.image_dir = dir.str();
    step.image_export = call;
    auto page = step(1);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().message(), over.error().message());
    EXPECT_TRUE(listing(dir.path).empty());
}
