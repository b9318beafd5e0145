// Building pages: inheritance along the page tree, the page boxes, rotation, user unit and
// resources of a page dictionary, and the decoding of its content streams.
#include "core/document/page.h"

#include <algorithm>

#include "core/document/document.h"
#include "core/utils/num.h"

namespace kestune::document {

namespace {

const PDFObject* stated(const std::optional<PDFObject>& v) { return v ? &*v : nullptr; }

// The first node on the chain from `node` up whose `field` is set.
template <class Field>
const PDFObject* first_on_chain(const InheritedNode* node, Field field) {
    // The starting node is tested first, so the nearest statement wins. Only presence counts: a
    // malformed value on a near node hides a good one farther up, which is why effective_mediabox
    // walks the chain itself.
    for (; node; node = node->parent.get()) {
        if (const PDFObject* v = stated(node->*field)) return v;
    }
    return nullptr;
}

std::optional<PDFObject> copy_entry(const PDFDict& dict, std::string_view key) {
    if (const PDFObject* v = dict.get(key)) return *v;
    return std::nullopt;
}

// (r + 360) % 360 with the remainder taking the sign of the dividend, without overflowing.
int64_t normalize_rotate(int64_t r) {
    // Taking the remainder before adding keeps the sum within 1 to 719, so a huge r cannot
    // overflow. The result is 0 to 359: -90 gives 270, 450 gives 90, -360 gives 0.
    if (r >= -360) return (r % 360 + 360) % 360;
    // Results here run from -359 to 0: -450 gives -90, not 270.
    return r % 360;  // r + 360 is still negative: adding 360 keeps the truncated remainder
}

}  // namespace

// Stores entries as the dictionary states them, neither resolved nor checked. The shared parent
// link keeps all ancestors alive for as long as a descendant node is held.
std::shared_ptr<const InheritedNode> InheritedNode::from_dict(const PDFDict& dict,
                                                              std::shared_ptr<const InheritedNode> parent) {
    auto node = std::make_shared<InheritedNode>();
    node->resources = copy_entry(dict, "Resources");
    node->mediabox = copy_entry(dict, "MediaBox");
    node->cropbox = copy_entry(dict, "CropBox");
    node->rotate = copy_entry(dict, "Rotate");
    node->parent = std::move(parent);
    return node;
}

const PDFObject* InheritedNode::resolve_resources(const InheritedNode* node) {
    return first_on_chain(node, &InheritedNode::resources);
}
const PDFObject* InheritedNode::resolve_mediabox(const InheritedNode* node) {
    return first_on_chain(node, &InheritedNode::mediabox);
}
const PDFObject* InheritedNode::resolve_cropbox(const InheritedNode* node) {
    return first_on_chain(node, &InheritedNode::cropbox);
}
const PDFObject* InheritedNode::resolve_rotate(const InheritedNode* node) {
    return first_on_chain(node, &InheritedNode::rotate);
}

void InheritedNode::apply_to(const InheritedNode* node, PDFDict& attrs) {
    if (!node) return;
    struct Inheritable {
        std::string_view key;
        const PDFObject* (*resolve)(const InheritedNode*);
    };
    static constexpr Inheritable kInheritable[] = {
        {"Resources", &InheritedNode::resolve_resources},
        {"MediaBox", &InheritedNode::resolve_mediabox},
        {"CropBox", &InheritedNode::resolve_cropbox},
        {"Rotate", &InheritedNode::resolve_rotate},
    };
    for (const Inheritable& a : kInheritable) {
        // Presence alone decides: a key the page states itself is kept even when its value is
        // unusable. A broken MediaBox therefore survives this step and is dealt with in
        // effective_mediabox.
        if (attrs.contains(a.key)) continue;
        if (const PDFObject* v = a.resolve(node)) attrs.set(Name(a.key), *v);
    }
}

// Elements are not resolved one by one, so an array holding a reference among its numbers gives
// none. The order is kept as written: [612 792 0 0] stays reversed.
std::optional<PageBox> PDFPage::parse_box_obj(const PDFObject& value, const PDFDocument& doc) {
    // The resolved handle must outlive `arr`, which points into the object it gives access to.
    auto v = doc.resolve_borrowed(value);
    if (!v) return std::nullopt;
    const PDFArray* arr = (*v)->array_if();
    if (!arr || arr->size() != 4) return std::nullopt;
    PageBox box{};
    for (size_t i = 0; i < 4; ++i) {
        std::optional<double> n = (*arr)[i].number_if();
        if (!n) return std::nullopt;
        box[i] = *n;
    }
    return box;
}

// When inherited entries were already applied, the page's own entry may be a copy of one on the
// chain; trying it twice does no harm. With an own box of [0 0 612] and a parent's [0 0 595 842],
// the first fails on its size and the parent's is returned.
PageBox PDFPage::effective_mediabox(const PDFDict& page, const InheritedNode* inherited, const PDFDocument& doc) {
    if (const PDFObject* own = page.get("MediaBox")) {
        if (auto box = parse_box_obj(*own, doc)) return *box;
    }
    for (const InheritedNode* n = inherited; n; n = n->parent.get()) {
        if (!n->mediabox) continue;
        if (auto box = parse_box_obj(*n->mediabox, doc)) return *box;
    }
    return kDefaultMediaBox;
}

// The content streams are not decoded here: `contents` stays empty, and parse_contents does that
// work from the same attributes. Unusable entries fall back to defaults instead of failing the
// page.
Result<PDFPage> PDFPage::from_attrs(uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                   const PDFDocument& doc, const InheritedNode* inherited) {
    PDFPage page;
    page.mediabox = effective_mediabox(attrs, inherited, doc);

    auto box_of = [&](std::string_view key) -> std::optional<PageBox> {
        const PDFObject* v = attrs.get(key);
        return v ? parse_box_obj(*v, doc) : std::nullopt;
    };
    page.cropbox = box_of("CropBox");
    // Unlike the MediaBox, an unusable CropBox is not looked for farther up the tree; the media
    // box takes its place. The other three boxes stay unset when absent or unusable.
    if (!page.cropbox) page.cropbox = page.mediabox;
    page.bleedbox = box_of("BleedBox");
    page.trimbox = box_of("TrimBox");
    page.artbox = box_of("ArtBox");

    // Only a direct integer counts; a real or a reference leaves 0. The value is not held to
    // multiples of 90, so 45 stays 45.
    if (const PDFObject* r = attrs.get("Rotate"); r && r->is_int()) page.rotate = normalize_rotate(*r->as_int());
    if (const PDFObject* u = attrs.get("UserUnit")) {
        if (std::optional<double> n = u->number_if()) page.user_unit = *n;
    }
    if (const PDFObject* a = attrs.get("Annots")) page.annots = *a;
    if (const PDFObject* res = attrs.get("Resources")) {
        // Resources that do not resolve, or are no dictionary, leave the page with an empty
        // dictionary.
        if (auto r = doc.resolve_borrowed(*res); r && (*r)->is_dict()) page.resources = *(*r)->dict_if();
    }
    page.pageid = pageid;
    // The lookups above point into `attrs`, so it may be moved only after the last of them.
    page.attrs = std::move(attrs);
    page.label = std::move(label);
    return page;
}

PDFPage PDFPage::with_extra_rotation(const PDFPage& page, int64_t rotation) {
    PDFPage out = page;
    // The extra turn is reduced before the addition so that a large argument cannot overflow the
    // sum. Only the `rotate` field changes; a Rotate entry in the copied `attrs` keeps its old
    // value.
    out.rotate = utils::rotation_mod_360(page.rotate + utils::rotation_mod_360(rotation));
    return out;
}

Result<std::vector<PdfBytes>> PDFPage::parse_contents(const PDFDict& attrs, const PDFDocument& doc) {
    std::vector<PdfBytes> out;
    const PDFObject* contents = attrs.get("Contents");
    // A page without Contents is blank, not an error.
    if (!contents) return out;
    ResolvedObject resolved = KESTUNE_TRY(doc.resolve_borrowed(*contents));

    auto decode = [&](const PDFStream& s) -> Result<PdfBytes> {
        return doc.decode_stream_with_objid(s, s.objid.value_or(0), static_cast<uint16_t>(s.genno.value_or(0)));
    };
    if (const PDFStream* s = resolved->stream_if()) {
        out.push_back(KESTUNE_TRY(decode(*s)));
        return out;
    }
    const PDFArray* arr = resolved->array_if();
    if (!arr) return out;
    // The cap keeps a huge array from claiming memory up front; a longer one still grows as
    // streams are added.
    out.reserve(std::min<size_t>(arr->size(), 1024));
    for (const PDFObject& e : *arr) {
        // `s` points into the resolved item, so `item` has to live until the decoding is done.
        ResolvedObject item = KESTUNE_TRY(doc.resolve_borrowed(e));
        const PDFStream* s = item->stream_if();
        // A null or non-stream element carries no content: skip it rather than lose the page.
        if (!s) continue;
        out.push_back(KESTUNE_TRY(decode(*s)));
    }
    return out;
}

}  // namespace kestune::document
