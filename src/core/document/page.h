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

using PageBox = std::array<double, 4>;  // x0, y0, x1, y1 as written in the file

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

    static Result<PDFPage> from_attrs(uint32_t pageid, PDFDict attrs, std::optional<std::string> label,
                                      const PDFDocument& doc);
    static std::optional<PageBox> parse_box_obj(const PDFObject& value, const PDFDocument& doc);
    static PDFPage with_extra_rotation(const PDFPage& page, int64_t rotation);
    // The page's content streams, decoded, kept apart in their order.
    static Result<std::vector<PdfBytes>> parse_contents(const PDFDict& attrs, const PDFDocument& doc);
};

}  // namespace kestune::document
