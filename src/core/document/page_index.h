// Finding the pages of a document and their order: the page-tree walk (depth first, each object
// taken once, attributes inherited along the way), the object scan used when the tree yields no
// page, the page index built from them once per document, and the lazy page iterator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/document/labels.h"
#include "core/document/page.h"
#include "core/error.h"
#include "core/model/objects.h"
#include "core/utils/limits.h"

namespace kestune::document {

// Pages built and kept by a document (least recently used first out).
using utils::limits::kPageCacheCapacity;

// A page dictionary found by a walker, with what it inherits (none for scanned pages).
struct FoundPage {
    uint32_t objid = 0;
    std::shared_ptr<const PDFObject> object;  // the page dictionary as fetched
    std::shared_ptr<const InheritedNode> inherited;
    const PDFDict& dict() const { return *object->dict_if(); }
};

// Walks the page tree from the catalog's Pages reference. An explicit stack of Kids arrays (no
// recursion), each object number examined at most once, so cycles and repeated kids end; kids
// that cannot be read or are neither Pages nor Page are skipped.
class PageTreeWalker {
public:
    PageTreeWalker(const PDFDocument& doc, uint32_t pages_objid);
    std::optional<FoundPage> next();
    // Why the first node the tree names (the root or a kid) could not be read: its fetch error,
    // or "Page object missing dict". None while every node named so far was read.
    const std::optional<PdfError>& first_unreadable() const { return first_unreadable_; }

private:
    struct Frame {
        std::shared_ptr<const PDFObject> owner;  // keeps `kids` alive
        const PDFArray* kids;
        size_t pos;
        std::shared_ptr<const InheritedNode> node;  // what the kids inherit
    };
    void unreadable(PdfError error);

    const PDFDocument* doc_;
    std::vector<Frame> stack_;
    std::unordered_set<uint32_t> visited_;
    std::optional<PdfError> first_unreadable_;
};

// Every object of the document in ascending number whose Type is exactly the name Page.
class PageObjectScan {
public:
    explicit PageObjectScan(const PDFDocument& doc);
    std::optional<FoundPage> next();

private:
    const PDFDocument* doc_;
    std::vector<uint32_t> objids_;
    size_t pos_ = 0;
};

class PageIndex {
public:
    std::vector<PageRef> pages;
    // Why the first node the page tree names could not be read (see PageTreeWalker): a tree that
    // names pages none of which can be read reports it instead of passing for an empty document.
    std::optional<PdfError> first_unreadable;

    // The tree walk, or the object scan when the walk finds no page. Never fails.
    static PageIndex build(const PDFDocument& doc);
    // `first_unreadable`, when given, receives the walker's first_unreadable().
    static std::vector<PageRef> collect_from_page_tree(const PDFDocument& doc,
                                                       std::optional<PdfError>* first_unreadable = nullptr);
    static std::vector<PageRef> collect_from_fallback(const PDFDocument& doc);
    // The document's label iterator; none when it has no (readable) labels.
    static std::optional<PageLabels> labels_iter(const PDFDocument& doc);

    const PageRef* get(size_t index) const { return index < pages.size() ? &pages[index] : nullptr; }
    size_t len() const { return pages.size(); }
    // The media box of every page in index order, as the built pages have them.
    Result<std::vector<PageBox>> mediaboxes(const PDFDocument& doc) const;
};

// Yields built pages one at a time by the rules of the page index; an error building one page
// is yielded as that page's item and the iteration goes on. Borrows the document.
class PageIterator {
public:
    explicit PageIterator(const PDFDocument& doc);
    // None at the end.
    std::optional<Result<PDFPage>> next();

private:
    const PDFDocument* doc_;
    std::optional<PageLabels> labels_;
    std::optional<PageTreeWalker> walker_;  // none in fallback mode
    std::optional<PageObjectScan> scan_;    // made when fallback mode starts
    bool fallback_mode_ = false;
    bool pages_yielded_ = false;
};

}  // namespace kestune::document
