/*
 * Works out how many components a pixel of an image has from its colour space object, and extracts
 * the palette of an indexed space where it can be used directly. image_colorspace starts a
 * Resolver at depth 0; resolve() follows a reference, then goes on by name or by array. Named
 * resources, Alternate spaces and Indexed bases come back through resolve() one level deeper. What
 * cannot be worked out is not an error: it yields four components marked as not known.
 */
#include "core/image/colorspace.h"

#include <string_view>

#include "core/image/image_writer.h"
#include "core/utils/limits.h"

namespace kestune::image {

namespace {

using utils::limits::kMaxColorSpaceDepth;
using utils::limits::kMaxPaletteStreamBytes;

// What one level of a colour space resolves to.
enum class Family : uint8_t { Gray, Rgb, Cmyk, Indexed, Colourants, Other };

// `known` tells a count read from the colour space from an assumed one. The defaults are the
// unresolved result, so changing them changes what every failed lookup returns.
struct Resolved {
    Family family = Family::Other;
    uint64_t components = 4;
    bool known = false;
    std::optional<Palette> palette;
};

// Resolved as nothing could be: four components, so that the bound still holds a CMYK image.
Resolved unresolved() { return Resolved{}; }
Resolved counted(Family family, uint64_t components) { return Resolved{family, components, true, std::nullopt}; }

// Keeps only a reference to the scope, so the scope must outlive the resolver.
class Resolver {
public:
    explicit Resolver(const ColorSpaceScope& scope) : scope_(scope) {}

    Resolved resolve(const PDFObject& cs, size_t depth) {
        // Colour spaces can lead back to themselves, such as a resource name whose entry is that
        // same name. The depth limit ends such a chain as unresolved.
        if (depth > kMaxColorSpaceDepth) return unresolved();
        // `hold` is handed to follow() together with the object and is kept in scope for as long
        // as `value` is used, here and in the methods below.
        document::SharedObject hold;
        const PDFObject* value = scope_.follow(cs, hold);
        if (!value) return unresolved();
        if (const Name* n = value->name_if()) return resolve_name(n->view(), depth);
        if (const PDFArray* a = value->array_if()) return resolve_array(*a, depth);
        return unresolved();
    }

private:
    // Calibrated spaces are counted as Other, not Gray or Rgb, so their samples are never reported
    // as device colours although the number of components is the same.
    static std::optional<Resolved> family_by_name(std::string_view name) {
        if (is_device_gray_name(name)) return counted(Family::Gray, 1);
        if (is_device_rgb_name(name)) return counted(Family::Rgb, 3);
        if (is_device_cmyk_name(name)) return counted(Family::Cmyk, 4);
        if (name == "CalGray") return counted(Family::Other, 1);
        if (name == "Separation") return counted(Family::Colourants, 1);
        // DeviceN alone does not say how many colourants it has: four are assumed for the bound.
        if (name == "DeviceN") return Resolved{Family::Colourants, 4, false, std::nullopt};
        if (name == "CalRGB" || name == "Lab") return counted(Family::Other, 3);
        // A bare name carries no lookup table, so this gives one component and no palette;
        // indexed() handles the array form.
        if (is_indexed_name(name)) return counted(Family::Indexed, 1);
        return std::nullopt;
    }

    // A family's own name, else a name of the ColorSpace resources.
    Resolved resolve_name(std::string_view name, size_t depth) {
        // Family names are tried first, so a resource entry with the same name as a family is not
        // consulted.
        if (auto known = family_by_name(name)) return *known;
        if (!scope_.resources) return unresolved();
        const PDFObject* entry = scope_.resources->get("ColorSpace");
        if (!entry) return unresolved();
        document::SharedObject hold;
        const PDFObject* spaces = scope_.follow(*entry, hold);
        const PDFDict* dict = spaces ? spaces->dict_if() : nullptr;
        const PDFObject* named = dict ? dict->get(name) : nullptr;
        if (!named) return unresolved();
        // The entry may be another name, an array or a reference, so it goes through resolve()
        // again. `hold` stays alive during that call because `named` comes from the dictionary.
        return resolve(*named, depth + 1);
    }

    Resolved resolve_array(const PDFArray& a, size_t depth) {
        if (a.empty()) return unresolved();
        document::SharedObject hold;
        const PDFObject* first = scope_.follow(a[0], hold);
        const Name* family = first ? first->name_if() : nullptr;
        if (!family) return unresolved();
        const std::string_view name = family->view();
        // These three come before the lookup by name because their second and later elements say
        // more than the name does. By name alone DeviceN would get an assumed count of four,
        // Indexed would lose its palette, and ICCBased is not found at all.
        if (name == "ICCBased") return a.size() > 1 ? icc_based(a[1], depth) : unresolved();
        if (name == "DeviceN") return a.size() > 1 ? device_n(a[1]) : unresolved();
        if (is_indexed_name(name)) return indexed(a, depth);
        // [/DeviceRGB], [/CalRGB <<...>>], [/Separation ...] and the like count as their family.
        if (auto known = family_by_name(name)) return *known;
        return unresolved();
    }

    // The profile's N (followed through a reference) when it is 1, 3 or 4, else its Alternate's
    // components, else 4.
    Resolved icc_based(const PDFObject& profile, size_t depth) {
        document::SharedObject hold;
        const PDFObject* value = scope_.follow(profile, hold);
        const PDFStream* stream = value ? value->stream_if() : nullptr;
        if (!stream) return unresolved();
        document::SharedObject hold_n;
        const PDFObject* n = stream->get("N");
        if (n) n = scope_.follow(*n, hold_n);
        // A count of 2 or 5, say, is passed over like a missing N, and the Alternate decides
        // instead.
        if (n && n->is_int()) {
            const int64_t count = *n->as_int();
            if (count == 1 || count == 3 || count == 4) {
                return counted(Family::Other, static_cast<uint64_t>(count));
            }
        }
        if (const PDFObject* alternate = stream->get("Alternate")) {
            const Resolved r = resolve(*alternate, depth + 1);
            // Only the count and its certainty are taken from the Alternate. The family stays
            // Other, so a profile with a DeviceRGB alternate is not reported as device RGB and
            // cannot serve as the base of a palette.
            return Resolved{Family::Other, r.components, r.known, std::nullopt};
        }
        return unresolved();
    }

    // The number of names is the number of components: an array of two names gives 2. Without a
    // usable list the count falls back to four, not known, but the family still says colourants.
    Resolved device_n(const PDFObject& colourants) {
        document::SharedObject hold;
        const PDFObject* value = scope_.follow(colourants, hold);
        const PDFArray* names = value ? value->array_if() : nullptr;
        if (!names || names->empty()) return Resolved{Family::Colourants, 4, false, std::nullopt};
        return counted(Family::Colourants, names->size());
    }

    // [/Indexed base hival lookup]: one component; a palette when the base is device grey or
    // RGB, hival is 0 to 255 and the table holds every entry.
    Resolved indexed(const PDFArray& a, size_t depth) {
        // Every early return below gives this result: still indexed with one known component, but
        // without a palette.
        Resolved out = counted(Family::Indexed, 1);
        if (a.size() < 4) return out;
        // The base may itself be a resource name or a reference, so it is resolved in full, one
        // level deeper so that nested bases stay bounded.
        const Resolved base = resolve(a[1], depth + 1);
        // Calibrated and ICC bases resolve to Other and stop here, even with one or three
        // components.
        if (base.family != Family::Gray && base.family != Family::Rgb) return out;
        document::SharedObject hold_hival;
        const PDFObject* hival = scope_.follow(a[2], hold_hival);
        if (!hival || !hival->is_int()) return out;
        const int64_t high = *hival->as_int();
        // hival is the highest index, not the number of entries. Checking it before the conversion
        // keeps entries between 1 and 256.
        if (high < 0 || high > 255) return out;

        Palette p;
        p.base_components = static_cast<uint32_t>(base.components);
        p.entries = static_cast<uint32_t>(high + 1);
        // With an RGB base and a hival of 15 there are 16 entries of 3 bytes, so 48 bytes are
        // needed.
        const size_t need = size_t{p.entries} * p.base_components;
        document::SharedObject hold_lookup;
        const PDFObject* lookup = scope_.follow(a[3], hold_lookup);
        if (!lookup) return out;
        if (const PdfString* s = lookup->string_if()) {
            // A table that is too short gives no palette at all instead of a partial one; surplus
            // bytes are cut off, so the table is exactly `need` bytes long.
            if (s->bytes.size() < need) return out;
            p.table = PdfBytes::copy_of(s->view().subspan(0, need));
        } else if (const PDFStream* stream = lookup->stream_if()) {
            // The stream form needs the document to decode it, so a scope without one yields no
            // palette here, while the string form above works without it.
            if (!scope_.doc) return out;
            auto data = scope_.doc->decode_stream(*stream, kMaxPaletteStreamBytes);
            // The size is compared with the limit again after decoding, so a result larger than
            // the limit is refused whatever decode_stream returned.
            if (!data || data->size() < need || data->size() > kMaxPaletteStreamBytes) return out;
            p.table = data->slice(0, need);
        } else {
            return out;
        }
        out.palette = std::move(p);
        return out;
    }

    const ColorSpaceScope& scope_;
};

}  // namespace

ImageColorSpace image_colorspace(const PDFObject& cs, const ColorSpaceScope& scope) {
    Resolver resolver(scope);
    Resolved r = resolver.resolve(cs, 0);
    // Gray and Rgb set their device flags and Indexed and Colourants have their own, so Other
    // leaves all four false and is described by its count alone. The palette can only be present
    // together with `indexed`.
    return ImageColorSpace{.components = r.components,
                           .known = r.known,
                           .indexed = r.family == Family::Indexed,
                           .colourants = r.family == Family::Colourants,
                           .device_gray = r.family == Family::Gray,
                           .device_rgb = r.family == Family::Rgb,
                           .palette = std::move(r.palette)};
}

}  // namespace kestune::image
