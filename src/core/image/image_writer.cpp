#include "core/image/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/codec/jbig2.h"
#include "core/document/document.h"
#include "core/image/bmp.h"
#include "core/utils/ascii.h"
#include "core/utils/float_format.h"
#include "core/utils/num.h"
#include "core/utils/utf8.h"

namespace kestune::image {

namespace {

// The full name exactly, or the abbreviation in any ASCII case.
bool matches_colorspace(std::string_view name, std::string_view full, std::string_view abbrev) {
    return name == full || ascii_iequals(name, abbrev);
}

using utils::saturating_add;
using utils::saturating_mul;

PdfError errno_error(int err) { return PdfError::io(std::error_code(err, std::system_category())); }

// A file written under a temporary name in its folder and renamed to its own name when
// complete, so that whatever stands under that name (a symbolic link, a special file) is replaced
// and never opened. Writes are gathered into large blocks; a file not committed is removed.
class OutFile {
public:
    static Result<OutFile> create(const std::filesystem::path& path) {
        static std::atomic<uint64_t> counter{0};
        // The process and the counter make the temporary name unique: the file's own name in it
        // is cut where the whole would pass the name limit.
        const std::string suffix = "." + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
        std::string head = "." + path.filename().string();
        if (head.size() + suffix.size() > kMaxImageFileNameBytes) {
            head.resize(kMaxImageFileNameBytes - std::min(suffix.size(), kMaxImageFileNameBytes - 1));
        }
        std::filesystem::path temp = path;
        temp.replace_filename(head + suffix);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return fail(errno_error(errno));
        return OutFile(fd, path, std::move(temp));
    }
    OutFile(OutFile&& o) noexcept
        : fd_(std::exchange(o.fd_, -1)),
          path_(std::move(o.path_)),
          temp_(std::move(o.temp_)),
          buf_(std::move(o.buf_)) {}
    OutFile& operator=(OutFile&&) = delete;
    ~OutFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }

    Result<void> write(ByteView data) {
        if (buf_.size() + data.size() <= kBlock) {
            buf_.insert(buf_.end(), data.begin(), data.end());
            return {};
        }
        if (auto r = flush(); !r) return fail(std::move(r).error());
        return write_all(data);
    }
    // Flushes, closes (a failed close is a delayed write error) and gives the file its name.
    Result<void> commit() {
        if (auto r = flush(); !r) return fail(std::move(r).error());
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno_error(errno));
        if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(errno_error(errno));
        temp_.clear();
        return {};
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    OutFile(int fd, std::filesystem::path path, std::filesystem::path temp)
        : fd_(fd), path_(std::move(path)), temp_(std::move(temp)) {
        buf_.reserve(kBlock);
    }

    Result<void> flush() {
        if (buf_.empty()) return {};
        auto r = write_all(buf_);
        buf_.clear();
        return r;
    }
    Result<void> write_all(ByteView data) {
        size_t done = 0;
        while (done < data.size()) {
            const size_t n = std::min(data.size() - done, size_t{1} << 30);
            const ssize_t w = ::write(fd_, data.data() + done, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error(errno));
            }
            done += static_cast<size_t>(w);
        }
        return {};
    }

    int fd_ = -1;
    std::filesystem::path path_;
    std::filesystem::path temp_;
    std::vector<uint8_t> buf_;
};

// A JBIG2 file already: the stream holds the file header a stand-alone file begins with.
bool has_jbig2_file_header(ByteView data) {
    static constexpr uint8_t kMagic[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    return data.size() >= sizeof kMagic && std::equal(std::begin(kMagic), std::end(kMagic), data.begin());
}

// Every entry of the palette a shade of grey: one byte of each says it all.
bool is_grey(const Palette& p) {
    if (p.base_components == 1) return true;
    const ByteView t = p.table.view();
    for (uint32_t i = 0; i < p.entries; ++i) {
        const uint8_t* e = t.data() + size_t{i} * 3;
        if (e[0] != e[1] || e[1] != e[2]) return false;
    }
    return true;
}

// The entries the index bits 0 and 1 stand for are black and white, in either order, in a grey
// palette.
bool is_black_and_white(const Palette& p, uint32_t first, uint32_t second) {
    first = std::min(first, p.entries - 1);
    second = std::min(second, p.entries - 1);
    if (p.entries < 2 || !is_grey(p)) return false;
    const uint8_t a = p.table[size_t{first} * p.base_components];
    const uint8_t b = p.table[size_t{second} * p.base_components];
    return (a == 0x00 && b == 0xFF) || (a == 0xFF && b == 0x00);
}

Result<std::filesystem::path> make_outdir(std::string_view outdir) {
    std::filesystem::path path{std::string(outdir)};
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail(PdfError::io(ec));
    return path;
}

}  // namespace

bool is_device_gray_name(std::string_view n) { return matches_colorspace(n, "DeviceGray", "G"); }
bool is_device_rgb_name(std::string_view n) { return matches_colorspace(n, "DeviceRGB", "RGB"); }
bool is_device_cmyk_name(std::string_view n) { return matches_colorspace(n, "DeviceCMYK", "CMYK"); }
bool is_indexed_name(std::string_view n) { return matches_colorspace(n, "Indexed", "I"); }

uint64_t components_of_names(std::span<const std::string_view> colorspace) {
    const auto any = [&](bool (*test)(std::string_view)) {
        return std::any_of(colorspace.begin(), colorspace.end(), test);
    };
    return any(is_indexed_name)       ? 1
           : any(is_device_cmyk_name) ? 4
           : any(is_device_rgb_name)  ? 3
                                      : 1;
}

std::optional<uint64_t> expected_image_len(int32_t width, int32_t height, int32_t bits, uint64_t components) {
    if (width <= 0 || height <= 0 || bits <= 0) return std::nullopt;
    const uint64_t row_bits = saturating_mul(saturating_mul(uint64_t(width), components), uint64_t(bits));
    return saturating_mul(row_bits / 8 + (row_bits % 8 != 0 ? 1 : 0), uint64_t(height));
}

std::optional<uint64_t> expected_image_len_uncapped(int32_t width, int32_t height, int32_t bits,
                                                    std::span<const std::string_view> colorspace) {
    return expected_image_len(width, height, bits, components_of_names(colorspace));
}

uint64_t predictor_overhead(const FilterList& filters, int32_t height) {
    for (const FilterEntry& f : filters.entries) {
        if (!f.params) continue;
        const PDFObject* p = f.params->get("Predictor");
        if (!p || !p->is_int()) continue;
        const int64_t v = *p->as_int();
        if (v == 2 || v >= 10) return height > 0 ? uint64_t(height) : 0;
    }
    return 0;
}

Result<ImageWriter> ImageWriter::create(std::string_view outdir) {
    return ImageWriter(KESTUNE_TRY(make_outdir(outdir)), std::nullopt, nullptr);
}

Result<ImageWriter> ImageWriter::for_page(std::string_view outdir, size_t page_index,
                                          std::shared_ptr<ExportCall> call) {
    ImageWriter w(KESTUNE_TRY(make_outdir(outdir)), page_index, std::move(call));
    if (w.call_) w.earlier_ = w.call_->start_page(page_index);
    return w;
}

std::string ImageWriter::compose_filename(std::optional<size_t> page_prefix, std::string_view name, size_t seq,
                                          std::string_view ext) {
    std::string part;
    part.reserve(name.size());
    const ByteView bytes = as_bytes(name);
    for (size_t p = 0; p < bytes.size();) {
        auto [cp, len] = utils::decode_utf8(bytes, p);
        p += len;
        part.push_back(cp && *cp < 0x80 && is_ascii_alnum(static_cast<uint8_t>(*cp)) ? static_cast<char>(*cp) : '_');
    }
    if (part.empty()) part = "image";
    std::string out;
    if (page_prefix) {
        std::string index = std::to_string(*page_prefix);
        out = "page-";
        if (index.size() < 4) out.append(4 - index.size(), '0');
        out += index;
        out += '-';
    }
    const std::string number = std::to_string(seq);
    const size_t fixed = out.size() + 1 + number.size() + ext.size();
    if (fixed + part.size() > kMaxImageFileNameBytes) {
        // The name part is cut: the page prefix and the sequence number keep cut names apart.
        part.resize(kMaxImageFileNameBytes - std::min(fixed, kMaxImageFileNameBytes - 1));
    }
    out += part;
    out += '_';
    out += number;
    out += ext;
    return out;
}

std::filesystem::path ImageWriter::next_path(std::string_view name, std::string_view ext) {
    ++seq_;
    return outdir_ / compose_filename(page_prefix_, name, seq_, ext);
}

namespace {

// The extensions of the files a writer makes, by the number an ExportedImage keeps.
constexpr std::array<std::string_view, 5> kExtensions{".bin", ".bmp", ".jpg", ".jp2", ".jb2"};

std::optional<uint8_t> extension_number(std::string_view ext) {
    for (size_t i = 0; i < kExtensions.size(); ++i) {
        if (kExtensions[i] == ext) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

// FNV-1a over the bytes, then a length: what identifies one export of a page's run.
struct ExportCheck {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(ByteView bytes) {
        for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
        add_number(bytes.size());
    }
    void add_number(uint64_t v) {
        for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    }
};

}  // namespace

const ExportedImage* ImageWriter::earlier_file(uint64_t check) const {
    if (exports_ >= earlier_.size()) return nullptr;
    const ExportedImage& e = earlier_[exports_];
    // Its file is the next this run would write: numbers are never taken twice.
    return e.written && e.check == check && e.seq == seq_ + 1 && e.ext < kExtensions.size() ? &e : nullptr;
}

Result<void> ImageWriter::admit(uint64_t bytes) {
    if (!call_) return {};
    return page_prefix_ ? call_->admit(*page_prefix_, bytes) : call_->admit(bytes);
}

template <class Fill>
Result<std::string> ImageWriter::write_file(std::string_view name, std::string_view ext, uint64_t size, Fill&& fill) {
    if (auto admitted = admit(size); !admitted) return fail(std::move(admitted).error());
    const std::filesystem::path path = next_path(name, ext);
    Result<void> written = [&]() -> Result<void> {
        OutFile file = KESTUNE_TRY(OutFile::create(path));
        if (auto r = fill(file); !r) return r;
        return file.commit();
    }();
    if (!written) {
        if (call_) call_->fail(written.error());
        return fail(std::move(written).error());
    }
    if (const std::optional<uint8_t> number = extension_number(ext)) last_file_.emplace(size, *number);
    return path.filename().string();
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name, std::string_view ext,
                                                           ByteView data) {
    return write_file(name, ext, data.size(), [&](OutFile& file) { return file.write(data); });
}

Result<std::string> ImageWriter::save_bmp(const BmpSaveArgs& args) {
    const BmpWriter bmp = KESTUNE_TRY(BmpWriter::create(args.bits, args.width, args.height));
    const uint64_t src_row = args.palette
                                 ? (uint64_t(args.width) * uint64_t(std::max(args.index_bits, 0)) + 7) / 8
                                 : bmp_source_row_bytes(args.bits, args.width, args.bytes_per_pixel);
    const uint64_t wanted = saturating_mul(src_row, uint64_t(args.height));
    const uint64_t stored = bmp.pos1() - bmp.pos0();
    if (stored > kBmpBelievableBytes && args.data.size() < wanted / 8) {
        return fail(PdfError::decode_error("bitmap of " + std::to_string(args.width) + "x" +
                                           std::to_string(args.height) + " has only " +
                                           std::to_string(args.data.size()) + " of its " + std::to_string(wanted) +
                                           " bytes"));
    }

    return write_file(args.name, ".bmp", bmp.pos1(), [&](OutFile& file) -> Result<void> {
        if (auto r = file.write(bmp.header()); !r) return r;
        // Rows go out in file order, from the last image row to the first.
        std::vector<uint8_t> row(bmp.linesize());
        for (int64_t y = int64_t{args.height} - 1; y >= 0; --y) {
            const auto yy = static_cast<uint32_t>(y);
            if (args.palette) {
                bmp_fill_indexed_row(args.data, src_row, yy, args.index_bits, args.width, args.palette->table.view(),
                                     args.palette->entries, args.palette->base_components, args.bits, row.data(),
                                     bmp.linesize(), args.index_map);
            } else {
                bmp_fill_row(args.data, src_row, yy, args.bits, row.data(), bmp.linesize(), args.levels);
            }
            if (auto r = file.write(row); !r) return r;
        }
        return {};
    });
}

Result<std::string> ImageWriter::save_jbig2(std::string_view name, const FilterList& filters, ByteView data) {
    if (has_jbig2_file_header(data)) return write_and_return_filename(name, ".jb2", data);
    const PDFStream* globals = nullptr;
    for (const FilterEntry& f : filters.entries) {
        if (!document::is_jbig2_decode(f.name) || !f.params) continue;
        const PDFObject* g = f.params->get("JBIG2Globals");
        const PDFStream* s = g ? g->stream_if() : nullptr;
        if (!s) continue;
        if (globals) {
            return fail(PdfError::invalid_argument(
                "There should never be more than one JBIG2Globals associated with a JBIG2 embedded image"));
        }
        globals = s;
    }
    codec::Bytes input;
    if (globals) {
        // The globals are held to the same limit as the image data.
        PdfBytes g = KESTUNE_TRY(decode_stream_data_limited(globals->rawdata, get_filters(*globals), kImageDecodeCap));
        size_t n = g.size();
        while (n > 0 && g[n - 1] == 0x0A) --n;
        input.reserve(n + data.size());
        input.insert(input.end(), g.data(), g.data() + n);
    }
    input.insert(input.end(), data.begin(), data.end());
    codec::Jbig2StreamReader reader(std::move(input));
    std::vector<codec::Jbig2Segment> segments = KESTUNE_TRY(reader.get_segments());
    codec::Bytes file;
    codec::Jbig2StreamWriter writer(file);
    KESTUNE_TRY(writer.write_file(segments));
    return write_and_return_filename(name, ".jb2", file);
}

namespace {

// The colour space the stream itself names, else the first of the names given.
ImageColorSpace stream_colorspace(const PDFStream& stream, std::span<const std::string_view> names,
                                  const ColorSpaceScope& scope) {
    if (const PDFObject* cs = stream.get_any({"ColorSpace", "CS"})) return image_colorspace(*cs, scope);
    if (!names.empty()) return image_colorspace(PDFObject::name(names.front()), scope);
    return ImageColorSpace{};
}

// The first `pairs` ranges of the image's Decode array (followed through a reference in the
// scope's document); none when the array is missing, shorter or holds something else there.
using DecodeRanges = std::array<std::pair<double, double>, 3>;
std::optional<DecodeRanges> decode_ranges(const PDFStream& stream, size_t pairs, const ColorSpaceScope& scope) {
    const PDFObject* entry = stream.get_any({"Decode", "D"});
    if (!entry) return std::nullopt;
    document::SharedObject hold;
    const PDFObject* value = scope.follow(*entry, hold);
    const PDFArray* a = value ? value->array_if() : nullptr;
    if (!a || pairs > 3 || a->size() < 2 * pairs) return std::nullopt;
    DecodeRanges out{};
    for (size_t i = 0; i < pairs; ++i) {
        const auto lo = (*a)[2 * i].number_if();
        const auto hi = (*a)[2 * i + 1].number_if();
        if (!lo || !hi) return std::nullopt;
        out[i] = {*lo, *hi};
    }
    return out;
}

// The level of an 8-bit sample whose range is [d0 d1]: the value d0 + sample x (d1 - d0) / 255,
// within [0, 1], in 16.16 fixed point (cut), then rounded to a byte, as viewers map colours.
uint8_t component_level(double d0, double d1, uint32_t sample) {
    const double v = d0 + double(sample) * (d1 - d0) / 255.0;
    const int64_t fixed = std::clamp<int64_t>(utils::to_i64(v * 65536.0), 0, 65536);
    return static_cast<uint8_t>((fixed * 255 + 0x8000) >> 16);
}

// The index a sample of `bits` bits stands for under the range [d0 d1]: d0 + sample x (d1 - d0)
// / (2^bits - 1), rounded to the nearest whole number within [0, 255].
uint8_t index_level(double d0, double d1, uint32_t sample, uint32_t max) {
    const double v = d0 + double(sample) * (d1 - d0) / double(max);
    return static_cast<uint8_t>(std::clamp<int64_t>(utils::to_i64(std::floor(v + 0.5)), 0, 255));
}

// The levels of `pairs` 8-bit components (or the inversion of 1-bit samples) that the Decode
// array asks for; none for the default ranges [0 1].
std::optional<SampleLevels> sample_levels(const PDFStream& stream, int32_t bits, size_t pairs,
                                          const ColorSpaceScope& scope) {
    const auto ranges = decode_ranges(stream, pairs, scope);
    if (!ranges) return std::nullopt;
    bool identity = true;
    for (size_t c = 0; c < pairs; ++c) identity = identity && (*ranges)[c] == std::pair<double, double>{0.0, 1.0};
    if (identity) return std::nullopt;
    SampleLevels levels;
    if (bits == 1) {
        // A bit is black or white: reversed ranges swap them.
        levels.invert = (*ranges)[0].first > (*ranges)[0].second;
        if (!levels.invert) return std::nullopt;
        return levels;
    }
    for (size_t c = 0; c < pairs; ++c) {
        for (uint32_t x = 0; x < 256; ++x) {
            levels.level[c][x] = component_level((*ranges)[c].first, (*ranges)[c].second, x);
        }
    }
    return levels;
}

// The index each index of `bits` bits stands for under the Decode array of an Indexed image;
// none for the default range [0 2^bits-1].
std::optional<std::array<uint8_t, 256>> index_map(const PDFStream& stream, int32_t bits, const ColorSpaceScope& scope) {
    const auto ranges = decode_ranges(stream, 1, scope);
    if (!ranges) return std::nullopt;
    const uint32_t max = (1u << bits) - 1;
    const auto [d0, d1] = (*ranges)[0];
    if (d0 == 0.0 && d1 == double(max)) return std::nullopt;
    std::array<uint8_t, 256> map{};
    for (uint32_t x = 0; x <= max; ++x) map[x] = index_level(d0, d1, x, max);
    return map;
}

// The bitmap of an Indexed image as a picture: 1-bit indices over black and white as a bilevel
// bitmap, a grey palette as an 8-bit grey one, any other as 24 bits. None when the indices are
// not 1, 2, 4 or 8 bits, or when the picture would pass the decode cap.
std::optional<BmpSaveArgs> indexed_picture(std::string_view name, ByteView data, int32_t width, int32_t height,
                                           int32_t bits, const Palette& palette,
                                           const std::array<uint8_t, 256>* index_map) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::nullopt;
    const bool bilevel = bits == 1 && is_black_and_white(palette, index_map ? (*index_map)[0] : 0,
                                                         index_map ? (*index_map)[1] : 1);
    const int32_t out_bits = bilevel ? 1 : is_grey(palette) ? 8 : 24;
    const uint64_t row = out_bits == 1 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * uint64_t(out_bits / 8);
    if (saturating_mul(row, uint64_t(height)) > kImageDecodeCap) return std::nullopt;
    BmpSaveArgs args{name, data, out_bits, width, height, out_bits == 24 ? 3 : 1};
    args.palette = &palette;
    args.index_bits = bits;
    args.index_map = index_map;
    return args;
}

// Which stream of the document the stream is (none for bytes of another origin).
std::optional<document::StreamId> stream_key(const PDFStream& stream, const document::PDFDocument* doc) {
    return document::stream_id(stream, doc ? doc->data().view() : ByteView());
}

// The value of the stream's entry (its full key, else its abbreviation) as written: a whole
// number within 32 bits, an integer or a real such as 8.0, in place or through references in the
// scope's document. None when the entry is missing or holds no number (then what the device read
// stands); DecodeError "image {key} {value} is not a 32-bit whole number" for a number that is
// not whole or does not fit.
Result<std::optional<int32_t>> whole_entry(const PDFStream& stream, std::string_view key, std::string_view abbrev,
                                           const ColorSpaceScope& scope) {
    const PDFObject* entry = stream.get_any({key, abbrev});
    if (!entry) return std::nullopt;
    document::SharedObject hold;
    const PDFObject* value = scope.follow(*entry, hold);
    if (!value) return std::nullopt;
    constexpr auto lo = std::numeric_limits<int32_t>::min();
    constexpr auto hi = std::numeric_limits<int32_t>::max();
    if (!value->is_number()) return std::nullopt;
    if (const auto whole = value->whole_number_if(); whole && *whole >= lo && *whole <= hi) {
        return static_cast<int32_t>(*whole);
    }
    std::string text;
    if (const auto* i = std::get_if<int64_t>(&value->variant())) {
        text = std::to_string(*i);
    } else {
        utils::append_float_plain(text, *value->number_if());
    }
    return fail(PdfError::decode_error("image " + std::string(key) + " " + text + " is not a 32-bit whole number"));
}

// The bit depths an image's samples can have.
bool is_sample_depth(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16; }

// A stencil mask: ImageMask (or IM) true, in place or by reference in the scope's document.
bool is_image_mask(const PDFStream& stream, const ColorSpaceScope& scope) {
    const PDFObject* im = stream.get_any({"ImageMask", "IM"});
    if (!im) return false;
    document::SharedObject hold;
    const PDFObject* value = scope.follow(*im, hold);
    return value && value->is_bool() && std::get<bool>(value->variant());
}

}  // namespace

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream, SrcSize srcsize,
                                              int32_t bits, std::span<const std::string_view> colorspace,
                                              const PDFDict* drawn_in) {
    ColorSpaceScope scope = scope_;
    // Drawn by the interpreter: its names are those of the resources in force there.
    const bool drawn = drawn_in != nullptr;
    if (drawn) scope.resources = drawn_in;
    if (!call_) return export_decoded(name, stream, srcsize, bits, colorspace, scope, drawn);
    // Once the call has failed nothing more is decoded, and a stream that failed is not decoded
    // again for its later draws.
    if (auto failed = call_->failure()) return fail(std::move(*failed));
    const std::optional<document::StreamId> key = stream_key(stream, scope.doc);
    // Which export this is: the same stream drawn under the same name, size, depth and colour-space
    // names exports the same file (a stream of no known place in the document is never matched).
    ExportCheck check;
    if (key) {
        check.add_number(key->by_number ? 1 : 0);
        check.add_number(key->where);
        check.add_number(key->size);
        check.add(as_bytes(name));
        check.add_number(srcsize.first ? uint64_t(uint32_t(*srcsize.first)) + 1 : 0);
        check.add_number(srcsize.second ? uint64_t(uint32_t(*srcsize.second)) + 1 : 0);
        check.add_number(uint32_t(bits));
        for (std::string_view cs : colorspace) check.add(as_bytes(cs));
    }
    // The page's run again exports what its earlier run did there: that run's file stands, and
    // counts again (what it took was given back when this run began).
    if (const ExportedImage* e = key && page_prefix_ ? earlier_file(check.h) : nullptr) {
        const ExportedImage same = *e;
        ++exports_;
        auto admitted = call_->admit(*page_prefix_, same.bytes);
        if (!admitted) return fail(std::move(admitted).error());
        seq_ = same.seq;
        call_->record(*page_prefix_, same);
        return compose_filename(page_prefix_, name, same.seq, kExtensions[same.ext]);
    }
    ++exports_;
    last_file_.reset();
    Result<std::string> r = [&]() -> Result<std::string> {
        if (key) {
            if (auto failed = call_->failed_export(*key)) return fail(std::move(*failed));
        }
        return export_decoded(name, stream, srcsize, bits, colorspace, scope, drawn);
    }();
    // A failure of the call itself (a file that could not be written, the budget) is the call's.
    if (!r && key && !call_->failure()) call_->remember_failed_export(*key, r.error());
    if (page_prefix_) {
        ExportedImage done{check.h};
        if (r && key && last_file_) {
            done.written = true;
            done.bytes = last_file_->first;
            done.ext = last_file_->second;
            done.seq = seq_;
        }
        call_->record(*page_prefix_, done);
    }
    return r;
}

Result<std::string> ImageWriter::export_decoded(std::string_view name, const PDFStream& stream, SrcSize srcsize,
                                                int32_t bits, std::span<const std::string_view> colorspace,
                                                const ColorSpaceScope& scope, bool drawn) {
    const FilterList filters = get_filters(stream, scope.doc);
    // JPEG, JPEG 2000 and JBIG2 data are written still encoded: only the decoded size of an
    // image bounds it, so the filters before them are held to the cap alone.
    const bool pass_through = std::any_of(filters.entries.begin(), filters.entries.end(), [](const FilterEntry& f) {
        return document::is_dct_decode(f.name) || document::is_jpx_decode(f.name) || document::is_jbig2_decode(f.name);
    });
    // A stencil mask's samples are 1 bit whatever its BitsPerComponent says.
    const bool mask = !pass_through && is_image_mask(stream, scope);
    if (drawn && !pass_through) {
        // The device reads only integers written in place (their low 32 bits); the samples are
        // those of the entries as written, and an image whose sizes or depth cannot be a
        // number of samples is left out.
        if (auto w = KESTUNE_TRY(whole_entry(stream, "Width", "W", scope))) srcsize.first = w;
        if (auto h = KESTUNE_TRY(whole_entry(stream, "Height", "H", scope))) srcsize.second = h;
        if (!mask) {
            if (auto b = KESTUNE_TRY(whole_entry(stream, "BitsPerComponent", "BPC", scope))) bits = *b;
        }
    }
    if (mask) bits = 1;
    // Samples of a depth no image has can neither be read nor bounded: such an image is left out.
    if (!pass_through && !is_sample_depth(bits)) {
        return fail(PdfError::decode_error("image of " + std::to_string(bits) + " bits per component"));
    }
    const auto [width, height] = srcsize;
    ImageColorSpace space;
    if (!pass_through) space = stream_colorspace(stream, colorspace, scope);

    const uint64_t by_names = components_of_names(colorspace);
    size_t limit = kImageDecodeCap;
    // The size of the image's samples, where it is known: decoding stops there (with room for
    // the predictors' type bytes) and the decoded bytes are cut there.
    std::optional<uint64_t> samples;
    if (!pass_through && width && height) {
        std::optional<uint64_t> too_large;
        if (space.known) {
            // The space says how many components a sample has, also where the names say other
            // (a Separation over CMYK has one, an ICCBased space its N).
            samples = expected_image_len(*width, *height, bits, space.components);
            too_large = samples;
        } else {
            // A space that could not be resolved counts as four components (the most a device
            // space has), at every depth: a count assumed for want of resolution bounds the
            // decoding, but is no reason to copy the image raw.
            samples = expected_image_len(*width, *height, bits, std::max(by_names, space.components));
            too_large = expected_image_len(*width, *height, bits, by_names);
        }
        if (too_large && *too_large > kImageDecodeCap) {
            return write_and_return_filename(name, ".bin", stream.rawdata.view());
        }
        if (samples) {
            const uint64_t with_overhead = saturating_add(*samples, predictor_overhead(filters, *height));
            limit = static_cast<size_t>(std::min<uint64_t>(with_overhead, kImageDecodeCap));
        }
    }

    DecodedImage decoded = KESTUNE_TRY(decode_image_data(stream.rawdata, filters, limit));
    // The filters before the last are held to the cap alone: what they decode past the bound
    // counts against the call's budget as a file does, so that an image drawn again and again
    // cannot decode far more than its call may write.
    if (decoded.before_last > limit) {
        if (auto admitted = admit(decoded.before_last - limit); !admitted) return fail(std::move(admitted).error());
    }
    switch (decoded.stop) {
        case StopKind::Dct: return write_and_return_filename(name, ".jpg", decoded.data.view());
        case StopKind::Jpx: return write_and_return_filename(name, ".jp2", decoded.data.view());
        case StopKind::Jbig2: return save_jbig2(name, filters, decoded.data.view());
        case StopKind::None: break;
    }
    // Bytes past the samples (data stored longer than the image, a predictor's row past the
    // last) are left out; bytes a filter here cannot undo are not samples and stay whole.
    if (samples && !decoded.undecoded && decoded.data.size() > *samples) {
        decoded.data = decoded.data.slice(0, static_cast<size_t>(*samples));
    }

    // Samples that are not plainly decoded are not written as pixels, nor are palette indices
    // without a palette to look them up in.
    if (!decoded.undecoded && width && height && *width > 0 && *height > 0) {
        if (space.palette) {
            std::optional<std::array<uint8_t, 256>> indices;
            if (bits == 1 || bits == 2 || bits == 4 || bits == 8) indices = index_map(stream, bits, scope);
            if (auto args = indexed_picture(name, decoded.data.view(), *width, *height, bits, *space.palette,
                                            indices ? &*indices : nullptr)) {
                return save_bmp(*args);
            }
        }
        const auto any = [&](bool (*test)(std::string_view)) {
            return std::any_of(colorspace.begin(), colorspace.end(), test);
        };
        // Device samples only: the samples of an Indexed space are indices, and those of a
        // Separation or DeviceN space tints of colourants, whose alternate space lends its name.
        const bool device = !any(is_indexed_name) && !space.indexed && !space.colourants;
        // One component by the names and by the space, where the space is known.
        const bool one_component = by_names == 1 && (!space.known || space.components == 1);
        // Grey or RGB by the names, or by the space they resolve to (a resource name for it).
        const bool gray = any(is_device_gray_name) || space.device_gray;
        const bool rgb = any(is_device_rgb_name) || space.device_rgb;
        BmpSaveArgs args{name, decoded.data.view(), 0, *width, *height, 1};
        size_t components = 1;
        if (bits == 1 && device && one_component) {
            args.bits = 1;
        } else if (bits == 8 && device && gray) {
            args.bits = 8;
        } else if (bits == 8 && device && rgb) {
            args.bits = 24;
            args.bytes_per_pixel = 3;
            components = 3;
        }
        if (args.bits != 0) {
            const auto levels = sample_levels(stream, bits, components, scope);
            if (levels) args.levels = &*levels;
            return save_bmp(args);
        }
    }
    return write_and_return_filename(name, ".bin", decoded.data.view());
}

}  // namespace kestune::image
