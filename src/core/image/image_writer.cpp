#include "core/image/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/codec/jbig2.h"
#include "core/image/bmp.h"
#include "core/utils/ascii.h"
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

// A file opened for writing, closed when it goes; writes are gathered into large blocks.
class OutFile {
public:
    static Result<OutFile> create(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return fail(errno_error(errno));
        return OutFile(fd);
    }
    OutFile(OutFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buf_(std::move(o.buf_)) {}
    OutFile& operator=(OutFile&&) = delete;
    ~OutFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<void> write(ByteView data) {
        if (buf_.size() + data.size() <= kBlock) {
            buf_.insert(buf_.end(), data.begin(), data.end());
            return {};
        }
        if (auto r = flush(); !r) return fail(std::move(r).error());
        return write_all(data);
    }
    Result<void> flush() {
        if (buf_.empty()) return {};
        auto r = write_all(buf_);
        buf_.clear();
        return r;
    }
    // Flushes and closes; a failed close (a delayed write error) is reported.
    Result<void> close() {
        if (auto r = flush(); !r) return fail(std::move(r).error());
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno_error(errno));
        return {};
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    explicit OutFile(int fd) : fd_(fd) { buf_.reserve(kBlock); }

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
    std::vector<uint8_t> buf_;
};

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

std::optional<uint64_t> expected_image_len_uncapped(int32_t width, int32_t height, int32_t bits,
                                                    std::span<const std::string_view> colorspace) {
    if (width <= 0 || height <= 0 || bits <= 0) return std::nullopt;
    const auto any = [&](bool (*test)(std::string_view)) {
        return std::any_of(colorspace.begin(), colorspace.end(), test);
    };
    if (bits == 1) return saturating_mul((uint64_t(width) + 7) / 8, uint64_t(height));
    if (bits != 8) return std::nullopt;
    const uint64_t components = any(is_indexed_name)       ? 1
                                : any(is_device_cmyk_name) ? 4
                                : any(is_device_rgb_name)  ? 3
                                                           : 1;
    return saturating_mul(saturating_mul(uint64_t(width), uint64_t(height)), components);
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
    return ImageWriter(KESTUNE_TRY(make_outdir(outdir)), std::nullopt);
}

Result<ImageWriter> ImageWriter::for_page(std::string_view outdir, size_t page_index) {
    return ImageWriter(KESTUNE_TRY(make_outdir(outdir)), page_index);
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
    out += part;
    out += '_';
    out += std::to_string(seq);
    out += ext;
    return out;
}

std::filesystem::path ImageWriter::next_path(std::string_view name, std::string_view ext) {
    ++seq_;
    return outdir_ / compose_filename(page_prefix_, name, seq_, ext);
}

Result<std::string> ImageWriter::write_and_return_filename(std::string_view name, std::string_view ext,
                                                           ByteView data) {
    const std::filesystem::path path = next_path(name, ext);
    OutFile file = KESTUNE_TRY(OutFile::create(path));
    if (auto r = file.write(data); !r) return fail(std::move(r).error());
    if (auto r = file.close(); !r) return fail(std::move(r).error());
    return path.filename().string();
}

Result<std::string> ImageWriter::save_bmp(const BmpSaveArgs& args) {
    const BmpWriter bmp = KESTUNE_TRY(BmpWriter::create(args.bits, args.width, args.height));
    const uint64_t src_row = bmp_source_row_bytes(args.bits, args.width, args.bytes_per_pixel);
    const uint64_t wanted = saturating_mul(src_row, uint64_t(args.height));
    const uint64_t stored = bmp.pos1() - bmp.pos0();
    if (stored > kBmpBelievableBytes && args.data.size() < wanted / 8) {
        return fail(PdfError::decode_error("bitmap of " + std::to_string(args.width) + "x" +
                                           std::to_string(args.height) + " has only " +
                                           std::to_string(args.data.size()) + " of its " + std::to_string(wanted) +
                                           " bytes"));
    }

    const std::filesystem::path path = next_path(args.name, ".bmp");
    OutFile file = KESTUNE_TRY(OutFile::create(path));
    if (auto r = file.write(bmp.header()); !r) return fail(std::move(r).error());
    // Rows go out in file order, from the last image row to the first.
    std::vector<uint8_t> row(bmp.linesize());
    for (int64_t y = int64_t{args.height} - 1; y >= 0; --y) {
        bmp_fill_row(args.data, src_row, static_cast<uint32_t>(y), args.bits, row.data(), bmp.linesize());
        if (auto r = file.write(row); !r) return fail(std::move(r).error());
    }
    if (auto r = file.close(); !r) return fail(std::move(r).error());
    return path.filename().string();
}

Result<std::string> ImageWriter::save_jbig2(std::string_view name, const FilterList& filters, ByteView data) {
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

Result<std::string> ImageWriter::export_image(std::string_view name, const PDFStream& stream, SrcSize srcsize,
                                              int32_t bits, std::span<const std::string_view> colorspace) {
    const FilterList filters = get_filters(stream);
    // JPEG, JPEG 2000 and JBIG2 data are written still encoded: only the decoded size of an
    // image bounds it, so the filters before them are held to the cap alone.
    const bool pass_through = std::any_of(filters.entries.begin(), filters.entries.end(), [](const FilterEntry& f) {
        return document::is_dct_decode(f.name) || document::is_jpx_decode(f.name) || document::is_jbig2_decode(f.name);
    });
    const auto [width, height] = srcsize;
    std::optional<uint64_t> expected;
    if (width && height) expected = expected_image_len_uncapped(*width, *height, bits, colorspace);

    size_t limit = kImageDecodeCap;
    if (!pass_through && expected) {
        if (*expected > kImageDecodeCap) return write_and_return_filename(name, ".bin", stream.rawdata.view());
        const uint64_t with_overhead = saturating_add(*expected, predictor_overhead(filters, *height));
        limit = static_cast<size_t>(std::min<uint64_t>(with_overhead, kImageDecodeCap));
    }

    DecodedImage decoded = KESTUNE_TRY(decode_image_data(stream.rawdata, filters, limit));
    switch (decoded.stop) {
        case StopKind::Dct: return write_and_return_filename(name, ".jpg", decoded.data.view());
        case StopKind::Jpx: return write_and_return_filename(name, ".jp2", decoded.data.view());
        case StopKind::Jbig2: return save_jbig2(name, filters, decoded.data.view());
        case StopKind::None: break;
    }

    // Samples that are not plainly decoded, or are palette indices, are not written as pixels.
    const bool indexed = std::any_of(colorspace.begin(), colorspace.end(), is_indexed_name);
    if (!decoded.undecoded && width && height && *width > 0 && *height > 0) {
        const auto any = [&](bool (*test)(std::string_view)) {
            return std::any_of(colorspace.begin(), colorspace.end(), test);
        };
        BmpSaveArgs args{name, decoded.data.view(), 0, *width, *height, 1};
        if (bits == 1) {
            args.bits = 1;
        } else if (bits == 8 && !indexed && any(is_device_gray_name)) {
            args.bits = 8;
        } else if (bits == 8 && !indexed && any(is_device_rgb_name)) {
            args.bits = 24;
            args.bytes_per_pixel = 3;
        }
        if (args.bits != 0) return save_bmp(args);
    }
    return write_and_return_filename(name, ".bin", decoded.data.view());
}

}  // namespace kestune::image
