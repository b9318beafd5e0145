// What image export reads of an image's colour space: how many components one sample has (for
// the bound on its decoded size), and for an Indexed space over device grey or RGB its palette
// (so that the indices can be written as a picture).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/document/document.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::image {

// Where a colour space's references and resource names are looked up: the document, and the
// Resources dictionary whose ColorSpace entries name spaces (those in force where the image is
// drawn: a page's, or a form's). Either may be absent; what cannot be looked up counts as
// unresolved.
struct ColorSpaceScope {
    const document::PDFDocument* doc = nullptr;
    const PDFDict* resources = nullptr;

    // The end of the reference chain from `obj` in the document (`obj` itself when it is no
    // reference), kept alive by `hold`; null when a reference cannot be followed.
    const PDFObject* follow(const PDFObject& obj, document::SharedObject& hold) const {
        if (!obj.is_ref()) return &obj;
        if (!doc) return nullptr;
        auto r = doc->resolve_borrowed(obj);
        if (!r) return nullptr;
        hold = std::move(r->holder);
        return r->value;
    }
};

// The lookup table of an Indexed space whose base is DeviceGray (one byte per entry) or
// DeviceRGB (three), holding every entry from 0 to hival.
struct Palette {
    uint32_t base_components = 0;  // 1 or 3
    uint32_t entries = 0;          // hival + 1, at most 256
    PdfBytes table;                // entries x base_components bytes
};

struct ImageColorSpace {
    // Components of one sample as stored: 1 for Indexed (the samples are indices), the profile's
    // N for ICCBased (else its Alternate's), the colourants of DeviceN, 4 for anything that
    // cannot be resolved (an unknown name, a reference without a document).
    uint64_t components = 1;
    // Whether `components` was read from the space, rather than assumed for want of it.
    bool known = true;
    bool indexed = false;
    // Separation or DeviceN: the samples are tints of colourants, whatever the alternate space
    // that names them for devices.
    bool colourants = false;
    // DeviceGray or DeviceRGB however it is named (its family's name, a resource name, a
    // reference): the samples are device grey or RGB levels.
    bool device_gray = false;
    bool device_rgb = false;
    // Indexed over DeviceGray or DeviceRGB with a whole table (hival 0 to 255); none for other
    // bases, or a table that is missing, short or unreadable.
    std::optional<Palette> palette;
};

// The colour space `cs` (a name, an array, or a reference to either) as image export reads it.
ImageColorSpace image_colorspace(const PDFObject& cs, const ColorSpaceScope& scope);

}  // namespace kestune::image
