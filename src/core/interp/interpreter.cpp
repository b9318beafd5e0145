/*
 * Supplies the helpers of the page interpreter that do not depend on the device type. process_page
 * takes its matrix from page_setup, and calls decode_page_contents when the page has no preloaded
 * contents; that function charges the decoded bytes to the page's budget before execute runs them.
 * Property lists go through ObjectConverter, which bounds depth and count, while inline-image
 * tokens go through the inline_ functions, which flatten deeper nesting to null. Unusable property
 * lists, boxes and matrices give empty or default values, whereas a content stream that cannot be
 * read returns an error.
 */
#include "core/interp/interpreter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/document/document.h"
#include "core/utils/limits.h"

namespace kestune::interp {

PageSetup page_setup(const document::PDFPage& page) {
    const document::PageBox box = page.mediabox.value_or(document::PageBox{0.0, 0.0, 612.0, 792.0});
    const auto [x0, y0, x1, y1] = box;
    utils::Matrix m;
    switch (page.rotate) {
        // With the box 0 0 612 792 this sends (0, 0) to (0, 612) and (612, 792) to (792, 0), so
        // the turned page is 792 wide and 612 high and keeps its lower left corner at the origin.
        case 90: m = {0.0, -1.0, 1.0, 0.0, -y0, x1}; break;
        case 180: m = {-1.0, 0.0, 0.0, -1.0, x1, y1}; break;
        case 270: m = {0.0, 1.0, -1.0, 0.0, y1, -x0}; break;
        // Angles are compared as they stand: -90 or 450 would land here and leave the page
        // unrotated.
        default: m = {1.0, 0.0, 0.0, 1.0, -x0, -y0}; break;
    }
    // NaN counts as different from 1 too.
    if (!(page.user_unit == 1.0)) {
        const double u = page.user_unit;
        m = utils::mult_matrix({u, 0.0, 0.0, u, 0.0, 0.0}, m);
    }
    // The box is returned as given, neither rotated nor scaled; only the matrix carries those
    // changes.
    return {{x0, y0, x1, y1}, m};
}

namespace {

// Conversion of PDF objects to property values with bounds against hostile input: references are
// followed only when they are not already being converted (a cycle gives nothing), nesting stops at
// the nesting bound of the parsers, and no more than kMaxPropertyValues values are made in one
// conversion (shared sub-objects can otherwise multiply without a cycle).
class ObjectConverter {
public:
    explicit ObjectConverter(const document::PDFDocument* doc) : doc_(doc) {}

    std::optional<PDFStackValue> convert(const PDFObject& obj, size_t depth) {
        // Both containers and followed references add one to the depth. Hitting either bound drops
        // just the value at hand: the containers around it are still returned with what they have
        // gathered so far.
        if (budget_ == 0 || depth > utils::limits::kMaxNesting) return std::nullopt;
        switch (obj.kind()) {
            case PDFObject::Kind::Null:
            case PDFObject::Kind::Stream:
                return std::nullopt;
            case PDFObject::Kind::Bool:
                return made(PDFStackValue(std::get<bool>(obj.variant())));
            case PDFObject::Kind::Int:
                return made(PDFStackValue(std::get<int64_t>(obj.variant())));
            case PDFObject::Kind::Real:
                return made(PDFStackValue(std::get<double>(obj.variant())));
            case PDFObject::Kind::Name:
                return made(PDFStackValue(*obj.name_if()));
            case PDFObject::Kind::String:
                return made(PDFStackValue(*obj.string_if()));
            case PDFObject::Kind::Array: {
                // A container is charged before its elements, so [1 2] costs three values and an
                // empty array one. The check on entry guarantees a budget of at least one here,
                // which keeps the unsigned counter from wrapping.
                --budget_;
                PDFStackArray out;
                // Capped by the remaining budget, so that a huge array does not reserve room for
                // values that will not be made.
                out.reserve(std::min(obj.array_if()->size(), budget_));
                for (const PDFObject& e : *obj.array_if()) {
                    // Elements that give nothing are left out and later ones move up: [1 null 2]
                    // becomes the two values 1 and 2. Positions are therefore not kept, unlike in
                    // inline_value.
                    if (auto v = convert(e, depth + 1)) out.push_back(std::move(*v));
                }
                return PDFStackValue(std::move(out));
            }
            case PDFObject::Kind::Dict: {
                --budget_;
                PDFStackDict out;
                for (const auto& [k, e] : *obj.dict_if()) {
                    if (auto v = convert(e, depth + 1)) out.set(k, std::move(*v));
                }
                return PDFStackValue(std::move(out));
            }
            case PDFObject::Kind::Ref: {
                if (!doc_) return std::nullopt;
                const PDFObjRef ref = *obj.ref_if();
                for (const PDFObjRef& r : active_) {
                    // If object 5 is the array [5 0 R], converting a reference to it pushes 5,
                    // meets 5 again inside the array and drops it, giving an empty array.
                    if (r.objid == ref.objid) return std::nullopt;
                }
                auto target = doc_->resolve_shared(obj);
                if (!target || !*target) return std::nullopt;
                active_.push_back(ref);
                auto v = convert(**target, depth + 1);
                // The list holds only the references on the current path. Two sibling references
                // to the same object are both converted, and only the budget limits such
                // repetition.
                active_.pop_back();
                return v;
            }
        }
        return std::nullopt;
    }

private:
    PDFStackValue made(PDFStackValue v) {
        // Relies on convert having checked that the budget is not zero.
        --budget_;
        return v;
    }

    const document::PDFDocument* doc_;
    std::vector<PDFObjRef> active_;
    size_t budget_ = utils::limits::kMaxPropertyValues;
};

// The inline-image form of a value: scalars as such, a name as a name, a keyword as null, a
// dictionary whose non-scalar values are null, an array whose elements keep their places (scalars
// and dictionaries as above, anything else null), as a DecodeParms array pairs with its filters.
std::optional<PDFObject> inline_scalar(const parser::PSToken& t) {
    using Kind = parser::PSToken::Kind;
    switch (t.kind()) {
        case Kind::Int: return PDFObject(*t.int_if());
        case Kind::Real: return PDFObject(*t.real_if());
        case Kind::Bool: return PDFObject(*t.bool_if());
        case Kind::Literal: return PDFObject(*t.literal_if());
        case Kind::String: return PDFObject(*t.string_if());
        case Kind::Keyword:
        case Kind::Array:
        case Kind::Dict: return std::nullopt;
    }
    return std::nullopt;
}

// A value that is not an array: a scalar, a dictionary, else null.
PDFObject inline_element(const parser::PSToken& t) {
    if (auto s = inline_scalar(t)) return std::move(*s);
    if (const parser::PSDict* d = t.dict_if()) {
        PDFDict out;
        for (const auto& [k, e] : *d) out.set(k, inline_scalar(e).value_or(PDFObject()));
        return PDFObject(std::move(out));
    }
    return PDFObject();  // a keyword, or an array inside an array
}

PDFObject inline_value(const parser::PSToken& t) {
    if (const parser::PSArray* a = t.array_if()) {
        PDFArray out;
        out.reserve(a->size());
        for (const auto& e : *a) out.push_back(inline_element(e));
        return PDFObject(std::move(out));
    }
    return inline_element(t);
}

// Only keys are expanded; names used as values pass through inline_value unchanged. An unlisted
// key comes back as the caller's own view, so the result must not outlive it.
std::string_view expanded_inline_key(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
        {"W", "Width"},        {"H", "Height"},          {"F", "Filter"},           {"CS", "ColorSpace"},
        {"IM", "ImageMask"},   {"DP", "DecodeParms"},    {"BPC", "BitsPerComponent"},
    };
    for (const auto& [abbr, full] : kKeys) {
        if (key == abbr) return full;
    }
    return key;
}

const PDFColorSpace& required_space(const char* name, const char* missing) {
    const PDFColorSpace* cs = predefined_colorspace(name);
    // The name is a constant of the program, not input, so a missing space is an internal error.
    // The dereference below depends on this call not returning.
    if (!cs) fatal_internal(missing);
    return *cs;
}

}  // namespace

namespace {

// The first N entries of an array of at least N numbers.
template <size_t N>
std::optional<std::array<double, N>> leading_numbers(const PDFObject* value) {
    const PDFArray* arr = value ? value->array_if() : nullptr;
    if (!arr || arr->size() < N) return std::nullopt;
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) {
        std::optional<double> n = (*arr)[i].number_if();
        // One entry that is not a number rejects the whole array, since otherwise its place would
        // silently hold the initial zero. Entries past N are not looked at.
        if (!n) return std::nullopt;
        out[i] = *n;
    }
    return out;
}

}  // namespace

Result<std::vector<PdfBytes>> decode_page_contents(const PDFDict& attrs, const document::PDFDocument& doc,
                                                   PageBudget& budget) {
    std::vector<PdfBytes> out;
    const PDFObject* contents = attrs.get("Contents");
    // A page without Contents is an empty page, not an error.
    if (!contents) return out;
    document::ResolvedObject resolved = KESTUNE_TRY(doc.resolve_borrowed(*contents));
    // A stream listed twice is decoded once, but its content counts at every listing.
    auto take = [&](const PDFStream& s) -> Result<void> {
        PdfBytes data = KESTUNE_TRY(budget.decode(doc, s));
        const StreamKey key = StreamKey::of(s);
        // The decoded size is charged before the data is kept, so content past the bounds ends the
        // call without joining the result.
        if (!budget.run_content(data.size(), &key)) return fail(*budget.error());
        out.push_back(std::move(data));
        return {};
    };
    if (const PDFStream* s = resolved->stream_if()) {
        if (auto r = take(*s); !r) return fail(std::move(r).error());
        return out;
    }
    const PDFArray* arr = resolved->array_if();
    if (!arr) return out;
    // The array length comes from the file, so the reservation is capped; a longer list still
    // works, as the vector grows.
    out.reserve(std::min<size_t>(arr->size(), 1024));
    for (const PDFObject& e : *arr) {
        // `item` has to stay in scope through take, because `s` points into it.
        document::ResolvedObject item = KESTUNE_TRY(doc.resolve_borrowed(e));
        // A null or non-stream element carries no content: skip it rather than lose the page.
        const PDFStream* s = item->stream_if();
        if (!s) continue;
        if (auto r = take(*s); !r) return fail(std::move(r).error());
    }
    return out;
}

std::optional<utils::Rect> parse_bbox(const PDFObject* value) { return leading_numbers<4>(value); }

utils::Matrix parse_matrix(const PDFObject* value) {
    return leading_numbers<6>(value).value_or(utils::kIdentityMatrix);
}

std::optional<PDFStackValue> pdfobject_to_stackvalue(const PDFObject& obj, const document::PDFDocument* doc) {
    // A new converter for every call starts with the full value budget and no active references,
    // so one property list cannot use up the allowance of the next.
    return ObjectConverter(doc).convert(obj, 0);
}

PDFStackDict properties_dict(const PDFDict& resources, std::string_view name, const document::PDFDocument* doc) {
    const PDFObject* entry = resources.get("Properties");
    if (!entry) return {};
    document::SharedObject resolved;
    const PDFDict* props = entry->dict_if();
    // `resolved` is declared outside this branch because `props` points into it until the lookup
    // below is done.
    if (!props && entry->is_ref() && doc) {
        auto r = doc->resolve_shared(*entry);
        if (!r || !*r) return {};
        resolved = std::move(*r);
        props = resolved->dict_if();
    }
    if (!props) return {};
    const PDFObject* list = props->get(name);
    if (!list) return {};
    // The named entry may itself be a reference; the converter follows it, so it is not resolved
    // here.
    auto v = pdfobject_to_stackvalue(*list, doc);
    if (!v) return {};
    PDFStackDict* d = v->dict_if();
    // `d` points into the local `v`, so its contents can be moved out. A scalar or an array gives
    // an empty list.
    return d ? std::move(*d) : PDFStackDict();
}

PDFStackDict props_from_token(const parser::PSToken* operand, const PDFDict& resources,
                              const document::PDFDocument* doc) {
    if (!operand) return {};
    if (const parser::PSDict* d = operand->dict_if()) {
        PDFStackDict out;
        for (const auto& [k, e] : *d) {
            // An entry whose token has no property value is left out together with its key.
            if (auto v = pstoken_to_stackvalue(e)) out.set(k, std::move(*v));
        }
        return out;
    }
    if (const kestune::Name* n = operand->literal_if()) return properties_dict(resources, n->view(), doc);
    return {};
}

PDFStream inline_image_stream(InlineImage image) {
    PDFDict attrs;
    for (const auto& [k, v] : image.dict) attrs.set(kestune::Name(expanded_inline_key(k.view())), inline_value(v));
    return PDFStream(std::move(attrs), std::move(image.data));
}

const PDFColorSpace& device_gray_space() {
    // The lookup runs on the first call only, and C++ makes the initialisation of a local static
    // thread-safe. The reference binds to the predefined space itself, without a copy.
    static const PDFColorSpace& cs = required_space("DeviceGray", "DeviceGray must exist");
    return cs;
}
const PDFColorSpace& device_rgb_space() {
    static const PDFColorSpace& cs = required_space("DeviceRGB", "DeviceRGB must exist");
    return cs;
}
const PDFColorSpace& device_cmyk_space() {
    static const PDFColorSpace& cs = required_space("DeviceCMYK", "DeviceCMYK must exist");
    return cs;
}

// The null test covers an unset variable. The match is exact, so "true" or "01" leaves the trace
// off.
bool xobj_trace_value_enables(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool xobj_trace_enabled() {
    static const bool enabled = xobj_trace_value_enables(std::getenv("KESTUNE_DEBUG_XOBJ"));
    return enabled;
}

void xobj_trace(std::string_view prefix, std::string_view name, std::string_view suffix) {
    if (!xobj_trace_enabled()) return;
    std::string line;
    line.reserve(prefix.size() + name.size() + suffix.size() + 1);
    line.append(prefix).append(name).append(suffix).push_back('\n');
    // Written with a single call so that lines traced from several threads do not mix, as separate
    // writes of the parts could.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kestune::interp
