// The page-tree walk, the object scan, the page index, the page iterator, page access by index
// and the document's page cache.
#include "core/document/page_index.h"

#include "core/document/document.h"

namespace kestune::document {

namespace {

std::optional<uint32_t> pages_root(const PDFDocument& doc) {
    // Only a reference will do, because the walker starts from an object number. Pages written as
    // a direct dictionary gives none, and the callers turn to the object scan.
    const PDFObject* pages = doc.catalog().get("Pages");
    if (const PDFObjRef* r = pages ? pages->ref_if() : nullptr) return r->objid;
    return std::nullopt;
}

std::optional<std::string> next_label(std::optional<PageLabels>& labels) {
    // Each call uses up one label, so it must be made exactly once for each page found, in page
    // order; an extra or missed call would shift all later labels.
    return labels ? labels->next() : std::nullopt;
}

// A fresh copy of the page dictionary with the inherited attributes applied, built.
Result<PDFPage> build_page(const PDFDocument& doc, uint32_t objid, const PDFDict& dict,
                           const InheritedNode* inherited, std::optional<std::string> label) {
    // The fetched dictionary is shared, so the inherited entries go into a copy.
    PDFDict attrs = dict;
    InheritedNode::apply_to(inherited, attrs);
    return PDFPage::from_attrs(objid, std::move(attrs), std::move(label), doc, inherited);
}

}  // namespace

PageTreeWalker::PageTreeWalker(const PDFDocument& doc, uint32_t pages_objid) : doc_(&doc) {
    // The root is wrapped in a made-up Kids array of one reference, so it passes through the same
    // checks as a kid. A root that is itself a Page is thus yielded as the only page.
    auto root = std::make_shared<const PDFObject>(PDFArray{PDFObject(PDFObjRef{pages_objid, 0})});
    const PDFArray* kids = root->array_if();
    // `kids` stays valid because moving the shared pointer does not move the object. The catalog
    // forms the top of the inheritance chain, so a MediaBox stated there reaches pages whose nodes
    // state none.
    stack_.push_back(Frame{std::move(root), kids, 0, InheritedNode::from_dict(doc.catalog(), nullptr)});
}

// The stack holds the whole position of the walk, so each call resumes where the last one
// returned. With root Kids [A B], A holding pages P1 and P2 and B a page, the calls yield P1, P2,
// B and then none.
std::optional<FoundPage> PageTreeWalker::next() {
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.pos >= top.kids->size()) {
            stack_.pop_back();
            continue;
        }
        // The position moves on before the kid is examined, so a skip or a return resumes at the
        // next kid.
        const PDFObject& kid = (*top.kids)[top.pos++];
        uint32_t objid;
        if (const PDFObjRef* r = kid.ref_if()) {
            objid = r->objid;
        } else if (kid.is_int()) {
            objid = static_cast<uint32_t>(*kid.as_int());  // an object number written bare
        } else {
            continue;
        }
        // The number is marked before the fetch, so an unreadable object is tried once, a node
        // naming its own ancestor ends there, and a page listed twice is yielded only at its first
        // place.
        if (!visited_.insert(objid).second) continue;
        auto fetched = doc_->getobj_shared(objid);
        if (!fetched) {
            unreadable(std::move(fetched).error());
            continue;
        }
        const PDFDict* dict = (*fetched)->dict_if();
        if (!dict) {
            unreadable(PdfError::syntax_error("Page object missing dict"));
            continue;
        }
        // The lower-case key is consulted only when Type is absent. PageObjectScan does not accept
        // it.
        const PDFObject* type = dict->contains("Type") ? dict->get("Type") : dict->get("type");
        const Name* type_name = type ? type->name_if() : nullptr;
        // A dictionary without a usable type is skipped without being recorded in
        // first_unreadable_, since it could be read. The same goes for a Pages node whose Kids are
        // missing or unusable.
        if (!type_name) continue;
        if (*type_name == "Page") return FoundPage{objid, std::move(*fetched), top.node};
        if (!(*type_name == "Pages")) continue;

        // Taken from `top` before the push below, which may reallocate the stack.
        auto child = InheritedNode::from_dict(*dict, top.node);
        const PDFObject* kids_entry = dict->get("Kids");
        if (!kids_entry) continue;
        auto kids = doc_->resolve_borrowed(*kids_entry);
        if (!kids || !(*kids)->is_array()) continue;
        // A direct Kids array lives in the node's own dictionary.
        std::shared_ptr<const PDFObject> owner = kids->holder ? kids->holder : *fetched;
        const PDFArray* arr = (*kids)->array_if();
        stack_.push_back(Frame{std::move(owner), arr, 0, std::move(child)});  // `top` is invalid from here
    }
    return std::nullopt;
}

void PageTreeWalker::unreadable(PdfError error) {
    if (!first_unreadable_) first_unreadable_ = std::move(error);
}

// The object numbers are gathered once here, so next() only steps through a fixed list.
PageObjectScan::PageObjectScan(const PDFDocument& doc) : doc_(&doc), objids_(doc.get_objids()) {}

std::optional<FoundPage> PageObjectScan::next() {
    while (pos_ < objids_.size()) {
        const uint32_t objid = objids_[pos_++];
        auto fetched = doc_->getobj_shared(objid);
        // Unlike the tree walk, the scan meets objects of every kind, so one that cannot be read
        // is passed over without a record.
        if (!fetched) continue;
        const PDFDict* dict = (*fetched)->dict_if();
        if (!dict) continue;
        const PDFObject* type = dict->get("Type");
        const Name* type_name = type ? type->name_if() : nullptr;
        if (type_name && *type_name == "Page") return FoundPage{objid, std::move(*fetched), nullptr};
    }
    return std::nullopt;
}

std::optional<PageLabels> PageIndex::labels_iter(const PDFDocument& doc) {
    auto r = doc.get_page_labels();
    // Labels that cannot be read count as no labels: the pages are still found, just without them.
    if (!r) return std::nullopt;
    return std::move(*r);
}

std::vector<PageRef> PageIndex::collect_from_page_tree(const PDFDocument& doc,
                                                       std::optional<PdfError>* first_unreadable) {
    std::vector<PageRef> out;
    std::optional<uint32_t> root = pages_root(doc);
    if (!root) return out;
    std::optional<PageLabels> labels = labels_iter(doc);
    PageTreeWalker walker(doc, *root);
    while (auto found = walker.next()) out.push_back(PageRef{found->objid, std::move(found->inherited), next_label(labels)});
    // Read after the loop, when the walk has covered the whole tree.
    if (first_unreadable) *first_unreadable = walker.first_unreadable();
    return out;
}

std::vector<PageRef> PageIndex::collect_from_fallback(const PDFDocument& doc) {
    std::vector<PageRef> out;
    std::optional<PageLabels> labels = labels_iter(doc);
    PageObjectScan scan(doc);
    while (auto found = scan.next()) out.push_back(PageRef{found->objid, nullptr, next_label(labels)});
    return out;
}

PageIndex PageIndex::build(const PDFDocument& doc) {
    PageIndex index;
    index.pages = collect_from_page_tree(doc, &index.first_unreadable);
    // first_unreadable is kept even when the scan finds pages, so its being set does not mean that
    // the index is empty.
    if (index.pages.empty()) index.pages = collect_from_fallback(doc);
    return index;
}

Result<std::vector<PageBox>> PageIndex::mediaboxes(const PDFDocument& doc) const {
    std::vector<PageBox> out;
    out.reserve(pages.size());
    for (const PageRef& ref : pages) {
        SharedObject obj = KESTUNE_TRY(doc.getobj_shared(ref.objid));
        const PDFDict* dict = obj->dict_if();
        if (!dict) return fail(PdfError::syntax_error("Page object missing dict"));
        // The dictionary comes without inherited entries, and effective_mediabox looks along the
        // chain itself, so no page has to be built. One page that cannot be fetched fails the
        // whole call, as a gap would shift the boxes after it.
        out.push_back(PDFPage::effective_mediabox(*dict, ref.inherited.get(), doc));
    }
    return out;
}

PageIterator::PageIterator(const PDFDocument& doc) : doc_(&doc), labels_(PageIndex::labels_iter(doc)) {
    if (std::optional<uint32_t> root = pages_root(doc)) {
        walker_.emplace(doc, *root);
    } else {
        fallback_mode_ = true;
    }
}

std::optional<Result<PDFPage>> PageIterator::next() {
    if (!fallback_mode_) {
        if (auto found = walker_->next()) {
            // Set before the page is built, so a page that fails to build still counts as found
            // and does not bring on the object scan.
            pages_yielded_ = true;
            return build_page(*doc_, found->objid, found->dict(), found->inherited.get(), next_label(labels_));
        }
        walker_.reset();
        if (pages_yielded_) return std::nullopt;
        // Reached only when the tree gave no page at all, the same condition under which
        // PageIndex::build scans, so both give the same pages in the same order.
        fallback_mode_ = true;
        labels_ = PageIndex::labels_iter(*doc_);
    }
    if (!scan_) scan_.emplace(*doc_);
    if (auto found = scan_->next()) return build_page(*doc_, found->objid, found->dict(), nullptr, next_label(labels_));
    return std::nullopt;
}

PageIterator PDFPage::create_pages(const PDFDocument& doc) { return PageIterator(doc); }

Result<PDFPage> PDFPage::get_page_by_index(const PDFDocument& doc, size_t index) {
    const PageRef* ref = doc.page_index().get(index);
    if (!ref) return fail(PdfError::invalid_argument("page index out of range"));
    // The index holds object numbers, not dictionaries, so the page's object is fetched again and
    // can fail here although the index was built.
    SharedObject obj = KESTUNE_TRY(doc.getobj_shared(ref->objid));
    const PDFDict* dict = obj->dict_if();
    if (!dict) return fail(PdfError::syntax_error("Page object missing dict"));
    return build_page(doc, ref->objid, *dict, ref->inherited.get(), ref->label);
}

const PageIndex& PDFDocument::page_index() const {
    // Threads that arrive during the build wait for it and then share the result. PageIndex::build
    // must not call page_index() on the same document, since entering the same once flag again
    // would deadlock.
    std::call_once(page_index_once_, [this] { page_index_ = std::make_unique<const PageIndex>(PageIndex::build(*this)); });
    return *page_index_;
}

Result<std::vector<PageBox>> PDFDocument::page_mediaboxes() const { return page_index().mediaboxes(*this); }

std::optional<PDFPage::Ptr> PDFDocument::get_cached_page(size_t index) const {
    std::lock_guard lock(page_cache_mutex_);
    // The shared pointer is copied under the lock, so the page survives for the caller even if it
    // is evicted right afterwards.
    if (const PDFPage::Ptr* p = page_cache_.get(index)) return *p;
    return std::nullopt;
}

void PDFDocument::cache_page(size_t index, PDFPage::Ptr page) const {
    std::optional<PDFPage::Ptr> evicted;  // a page let go is destroyed after the lock
    std::lock_guard lock(page_cache_mutex_);
    // `evicted` is declared before the lock and so destroyed after it; swapping the two
    // declarations would run a page's destructor with the mutex held.
    evicted = page_cache_.insert(index, std::move(page));
}

Result<PDFPage::Ptr> PDFDocument::get_page_cached(size_t index) const {
    // Only successful builds are stored, so an index that failed is tried afresh on the next call.
    if (auto hit = get_cached_page(index)) return std::move(*hit);
    // Built without the lock: two threads missing on one index both build, the later store wins.
    PDFPage page = KESTUNE_TRY(PDFPage::get_page_by_index(*this, index));
    auto shared = std::make_shared<const PDFPage>(std::move(page));
    cache_page(index, shared);
    return PDFPage::Ptr(std::move(shared));
}

}  // namespace kestune::document
