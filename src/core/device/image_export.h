// The image exporter a layout device may hold: it writes each image the device records inside a
// figure into a folder. The device ignores the outcome (file name or error).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/model/objects.h"

namespace kestune::device {

class ImageExporter {
public:
    virtual ~ImageExporter() = default;
    // Writes the image `name` (its stream, Width and Height, bits per component and colour-space
    // names, as the device read them) and gives the written file's name. `drawn_in`, for an
    // image the interpreter drew, are the resources in force where it was drawn: the names the
    // image uses are defined there, and the stream's own entries as written (the device reads
    // only integers in place) are for the exporter to read; none for an image given otherwise.
    virtual Result<std::string> export_image(std::string_view name, const PDFStream& stream,
                                             std::pair<std::optional<int32_t>, std::optional<int32_t>> srcsize,
                                             int32_t bits, std::span<const std::string_view> colorspace,
                                             const PDFDict* drawn_in) = 0;
};

// Shared by the engine and one device; used by one thread at a time.
using SharedImageWriter = std::shared_ptr<ImageExporter>;

}  // namespace kestune::device
