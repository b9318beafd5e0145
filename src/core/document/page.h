// PDFPage: one page of a document, its dictionary completed with the attributes it inherits
// from the page tree, its boxes, rotation, user unit, annotations and resources. A built page
// is immutable and shared between threads and caches.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/objects.h"

namespace kestune::document {

class PDFDocument;
class PageIterator;

using PageBox = std::array<double, 4>;  // x0, y0, x1, y1 as written in the file

// The box a page without any usable MediaBox gets: US Letter, as PDF readers do.
inline constexpr PageBox kDefaultMediaBox{0.0, 0.0, 612.0, 792.0};

// The inheritable attributes stated by one Pages node (or the catalog), linked to its parent.
struct InheritedNode {
    std::optional<PDFObject> resources;
    std::optional<PDFObject> mediabox;
    std::optional<PDFObject> cropbox;
    std::optional<PDFObject> rotate;
    std::shared_ptr<const InheritedNode> parent;

    static std::shared_ptr<const InheritedNode> from_dict(const PDFDict& dict,
                                                          std::shared_ptr<const InheritedNode> parent);
    // Fills Resources, MediaBox, CropBox and Rotate the page lacks from the nearest node that has them.
    static void apply_to(const InheritedNode* node, PDFDict& attrs);
    static const PDFObject* resolve_resources(const InheritedNode* node);
    static const PDFObject* resolve_mediabox(const InheritedNode* node);
    static const PDFObject* resolve_cropbox(const InheritedNode* node);
    static const PDFObject* resolve_rotate(const InheritedNode* node);
};

// One entry of the page index: where a page's dictionary is and what it inherits.
struct PageRef {
    uint32_t objid = 0;
    std::shared_ptr<const InheritedNode> inherited;  // none for pages found without the tree
    std::optional<std::string> label;
};

struct PDFPage {
    using Ptr = std::shared_ptr<const PDFPage>;

    uint32_t pageid = 0;
    PDFDict attrs;
    std::optional<std::string> label;
    std::optional<PageBox> mediabox;
    std::optional<PageBox> cropbox;
    std::optional<PageBox> bleedbox;
    std::optional<PageBox> trimbox;
    std::optional<PageBox> artbox;
    int64_t rotate = 0;
    std::optional<PDFObject> annots;
    PDFDict resources;
    std::vector<PdfBytes> contents;
    double user_unit = 1.0;

    // Builds the page from its dictionary (inherited entries already applied). `inherited` is the
    // page's place in the tree: an unusable MediaBox of the page's own is replaced by the nearest
    // usable one up the tree, or by US Letter when there is none.
    static Result<PDFPage> from_attrs(uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                      const PDFDocument& doc, const InheritedNode* inherited = nullptr);
    // Four direct numbers, after resolving `value`; none for anything else.
    static std::optional<PageBox> parse_box_obj(const PDFObject& value, const PDFDocument& doc);
    // The media box of a page dictionary (with or without inherited entries applied): its own
    // MediaBox when usable, else the nearest usable one on the chain, else US Letter.
    static PageBox effective_mediabox(const PDFDict& page, const InheritedNode* inherited, const PDFDocument& doc);
    static PDFPage with_extra_rotation(const PDFPage& page, int64_t rotation);
    // The page's content streams, decoded, kept apart in their order. Array elements that are
    // null or no stream are skipped; a stream that fails to resolve or decode fails the call.
    static Result<std::vector<PdfBytes>> parse_contents(const PDFDict& attrs, const PDFDocument& doc);

    // The pages one at a time, in page-tree order (or by object scan when the tree yields none).
    // The iterator borrows the document.
    static PageIterator create_pages(const PDFDocument& doc);
    // The page at a zero-based position of the document's page index.
    static Result<PDFPage> get_page_by_index(const PDFDocument& doc, size_t index);
};

}  // namespace kestune::document
