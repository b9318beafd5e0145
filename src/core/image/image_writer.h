// ImageWriter: writes image XObjects into a folder, one file per image: JPEG and JPEG 2000 data
// as they stand (.jpg, .jp2), JBIG2 data with its globals as a stand-alone file (.jb2), 1-bit
// samples of one component (grey, stencil masks), 8-bit grey and 8-bit RGB samples, and the
// indices of an Indexed space over device grey or RGB looked up in its palette, as bitmaps (.bmp,
// the image's Decode array applied), anything else as its decoded bytes (.bin). File names are
// made only of ASCII letters, digits, '_', '-' and the extension, so no name taken from a file
// can leave the folder, and fit the file system's name limit; a file is written under a
// temporary name and then renamed to its own, so whatever stood under that name (a symbolic link
// included) is replaced, never followed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/device/image_export.h"
#include "core/error.h"
#include "core/image/bmp.h"
#include "core/image/colorspace.h"
#include "core/image/decode.h"
#include "core/image/export_call.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"
#include "core/utils/limits.h"

namespace kestune::image {

// No image is decoded past this many bytes; an image whose size alone passes it is written raw.
using utils::limits::kImageDecodeCap;

// A bitmap larger than this whose data fill less than an eighth of its rows is refused: its
// size is not believable for its data.
using utils::limits::kBmpBelievableBytes;

// No file name a writer makes is longer than this.
using utils::limits::kMaxImageFileNameBytes;

using SrcSize = std::pair<std::optional<int32_t>, std::optional<int32_t>>;

// The colour-space names, each the full name exactly or its abbreviation in any ASCII case.
bool is_device_gray_name(std::string_view name);  // DeviceGray, G
bool is_device_rgb_name(std::string_view name);   // DeviceRGB, RGB
bool is_device_cmyk_name(std::string_view name);  // DeviceCMYK, CMYK
bool is_indexed_name(std::string_view name);      // Indexed, I

// The components of a sample as the colour-space names say: 1 with an Indexed name (the samples
// are indices), else 4 with a CMYK name, else 3 with an RGB name, else 1 (also for no names).
uint64_t components_of_names(std::span<const std::string_view> colorspace);

// The size of an image's samples: ceil(width x components x bits / 8) x height, saturating in
// 64 bits. None for a width, height or bits that is not positive.
std::optional<uint64_t> expected_image_len(int32_t width, int32_t height, int32_t bits, uint64_t components);
// The same with the components of the names.
std::optional<uint64_t> expected_image_len_uncapped(int32_t width, int32_t height, int32_t bits,
                                                    std::span<const std::string_view> colorspace);

// The predictors' type bytes: one per row when a filter asks for a PNG predictor (or TIFF 2).
uint64_t predictor_overhead(const FilterList& filters, int32_t height);

struct BmpSaveArgs {
    std::string_view name;
    ByteView data;  // rows top to bottom; 1-bit rows padded to whole bytes
    int32_t bits = 8;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_pixel = 1;
    // Set: `data` holds indices of `index_bits` bits (1, 2, 4 or 8; rows padded to whole bytes),
    // each written as its palette entry: bits 24 its colour, 8 its grey (a grey palette), 1 the
    // index bit, inverted when entry 0 is white (1-bit indices over black and white).
    const Palette* palette = nullptr;
    int32_t index_bits = 0;
    // The image's Decode array, when it is not the default: the levels of the samples, or with a
    // palette the index each index stands for.
    const SampleLevels* levels = nullptr;
    const std::array<uint8_t, 256>* index_map = nullptr;
};

class ImageWriter final : public device::ImageExporter {
public:
    // Creates `outdir` and its missing parents (Io error when that fails). The files of a writer
    // made with a page index are named "page-{:04}-{}_{}{}", the others "{}_{}{}".
    static Result<ImageWriter> create(std::string_view outdir);
    // `call`, when given, is shared with the other writers of one extraction call: their files
    // count against its budget, and after its first failure to write none of them writes again.
    // A writer is one run of its page: a second writer for the page in one call (the page run
    // again) gives back what the first run's files took (ExportCall::start_page), and an image it
    // exports as that run's export in the same place did (the same stream, name, size, depth and
    // colour-space names) is not decoded or written again: that run's file stands, counted anew.
    static Result<ImageWriter> for_page(std::string_view outdir, size_t page_index,
                                        std::shared_ptr<ExportCall> call = nullptr);

    // Where the colour spaces of later exports are looked up (references through the document,
    // other names through the resources, unless an export names the resources it was drawn
    // under); both must outlive those exports. By default only direct values are read.
    void set_colorspace_scope(const ColorSpaceScope& scope) { scope_ = scope; }

    // The failure of the call this writer belongs to (a file that could not be written, or the
    // budget), once there is one.
    std::optional<PdfError> call_failure() const { return call_ ? call_->failure() : std::nullopt; }

    // Writes one image and gives the bare name of the file written. `srcsize` is the image's
    // Width and Height, `bits` its BitsPerComponent, `colorspace` the names of its ColorSpace.
    // The decoded size is bounded by the size of the samples, with the components of the
    // stream's own ColorSpace (of the first name when it has none) resolved in the scope; a
    // space that cannot be resolved counts as four components, or as many as the names say
    // when more. The last filter's decoding stops at the bound and the decoded samples are cut
    // there (the filters before it are held to the decode cap; data a filter here cannot undo
    // are written whole). Samples of a depth no image has (other than 1, 2, 4, 8 or 16 bits) are
    // not written: DecodeError "image of {} bits per component", except for data written as they
    // stand (JPEG, JPEG 2000, JBIG2). A stencil mask's samples (ImageMask true, in place or by
    // reference in the scope's document) are 1 bit whatever `bits` says. A writer of an extraction call refuses at once once
    // the call has failed, and gives the same error again, without decoding, for a stream whose
    // export failed before in the call.
    Result<std::string> export_image(std::string_view name, const PDFStream& stream, SrcSize srcsize, int32_t bits,
                                     std::span<const std::string_view> colorspace) {
        return export_image(name, stream, srcsize, bits, colorspace, nullptr);
    }
    // The same for an image the interpreter drew under the resources `drawn_in` (when given):
    // names are looked up there instead of in the scope's resources, and the stream's own Width,
    // Height and BitsPerComponent are read as written (a whole number, 8 or 8.0, in place or by
    // reference through the scope's document) in place of what `srcsize` and `bits` hold for
    // them; a number among them that is not whole or does not fit 32 bits leaves the image out
    // (DecodeError), data written as they stand excepted.
    Result<std::string> export_image(std::string_view name, const PDFStream& stream, SrcSize srcsize, int32_t bits,
                                     std::span<const std::string_view> colorspace, const PDFDict* drawn_in) override;

    // The name with every character other than an ASCII letter or digit replaced by '_' (one
    // per character; "image" when empty), the sequence number and the extension, behind
    // "page-{:04}-" when there is a page prefix. The name part is cut where the whole would pass
    // kMaxImageFileNameBytes.
    static std::string compose_filename(std::optional<size_t> page_prefix, std::string_view name, size_t seq,
                                        std::string_view ext);

    // Advances the sequence number and gives the next file's path.
    std::filesystem::path next_path(std::string_view name, std::string_view ext);

    // next_path, then `data` as the whole file (replacing whatever stands under its name). Io on
    // failure, with nothing left under either name; the sequence number stays advanced. A file
    // past the call's budget, or after its failure, is refused before the number advances.
    Result<std::string> write_and_return_filename(std::string_view name, std::string_view ext, ByteView data);

    // The samples as a bitmap file. Arguments are checked before the sequence number advances.
    Result<std::string> save_bmp(const BmpSaveArgs& args);

    const std::optional<size_t>& page_prefix() const { return page_prefix_; }
    const std::filesystem::path& outdir() const { return outdir_; }
    size_t seq() const { return seq_; }

private:
    ImageWriter(std::filesystem::path outdir, std::optional<size_t> page_prefix, std::shared_ptr<ExportCall> call)
        : page_prefix_(page_prefix), outdir_(std::move(outdir)), call_(std::move(call)) {}

    Result<std::string> save_jbig2(std::string_view name, const FilterList& filters, ByteView data);
    // `drawn`: the image's own Width, Height and BitsPerComponent are read as written, in place
    // of `srcsize` and `bits`.
    Result<std::string> export_decoded(std::string_view name, const PDFStream& stream, SrcSize srcsize, int32_t bits,
                                       std::span<const std::string_view> colorspace, const ColorSpaceScope& scope,
                                       bool drawn);
    // Counts `bytes` against the budget of the writer's call (for its page's run), if it has one.
    Result<void> admit(uint64_t bytes);
    // The next file of `ext`, `size` bytes long, written by `fill` (given the open file).
    template <class Fill>
    Result<std::string> write_file(std::string_view name, std::string_view ext, uint64_t size, Fill&& fill);

    // The earlier run's export at this writer's next export, if that export wrote the file this
    // one would (`check` the same).
    const ExportedImage* earlier_file(uint64_t check) const;

    std::optional<size_t> page_prefix_;
    std::filesystem::path outdir_;
    size_t seq_ = 0;
    std::shared_ptr<ExportCall> call_;
    ColorSpaceScope scope_;
    // A page's run again: the exports of its earlier run, in order, and how many this one made.
    std::vector<ExportedImage> earlier_;
    size_t exports_ = 0;
    // The last file written: its size and extension.
    std::optional<std::pair<uint64_t, uint8_t>> last_file_;
};

}  // namespace kestune::image
