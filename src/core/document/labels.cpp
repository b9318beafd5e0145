// Page labels and the page count the document states.
#include "core/document/labels.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "core/document/document.h"
#include "core/utils/ascii.h"
#include "core/utils/limits.h"
#include "core/utils/text.h"

namespace kestune::document {

namespace {

void to_upper_ascii(std::string& s) {
    for (char& c : s) c = to_ascii_upper(c);
}

void append_decimal(std::string& out, int64_t v) {
    char buf[24];
    // The longest int64_t, the minimum value, takes 20 characters, so the buffer always suffices
    // and `ec` needs no check.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// Collects the ranges of a number tree depth first. `entered` spans the whole read, not just the
// current path, so a kid referenced from two places contributes its ranges once.
struct NumberTreeReader {
    const PDFDocument& doc;
    std::unordered_set<uint32_t> entered;

    Result<void> read(const PDFDict& node, int depth, std::vector<PageLabels::Range>& out) {
        // Marks where this subtree's ranges begin, so the sort at the end leaves alone what was
        // collected before it.
        const size_t start = out.size();
        if (const PDFObject* nums_entry = node.get("Nums")) {
            ResolvedObject nums = KESTUNE_TRY(doc.resolve_borrowed(*nums_entry));
            const PDFArray* arr = nums->array_if();
            if (!arr) return fail(PdfError::type_error("array", nums->type_name()));
            // Entries come as key and value pairs; a last key without a value is ignored.
            for (size_t i = 0; i + 1 < arr->size(); i += 2) {
                const PDFObject& key = (*arr)[i];
                if (!key.is_int()) return fail(PdfError::type_error("int", key.type_name()));
                ResolvedObject value = KESTUNE_TRY(doc.resolve_borrowed((*arr)[i + 1]));
                const PDFDict* d = value->dict_if();
                // A value that is not a dictionary still starts a range, one with neither style
                // nor prefix, so its pages get empty labels instead of continuing the range
                // before.
                out.emplace_back(*key.as_int(), d ? *d : PDFDict{});
            }
        }
        if (const PDFObject* kids_entry = node.get("Kids")) {
            ResolvedObject kids = KESTUNE_TRY(doc.resolve_borrowed(*kids_entry));
            const PDFArray* arr = kids->array_if();
            if (!arr) return fail(PdfError::type_error("array", kids->type_name()));
            for (const PDFObject& k : *arr) {
                ResolvedObject kid = KESTUNE_TRY(doc.resolve_borrowed(k));
                const PDFDict* d = kid->dict_if();
                if (!d) return fail(PdfError::type_error("dict", kid->type_name()));
                // A kid that leads back into the tree was read already; a too deep one is left out.
                if (const PDFObjRef* r = k.ref_if(); r && !entered.insert(r->objid).second) continue;
                if (static_cast<size_t>(depth) >= utils::limits::kMaxNumberTreeDepth) continue;
                if (auto r = read(*d, depth + 1, out); !r) return r;
            }
        }
        // Puts the ranges in page order even when the file does not, since next() moves through
        // them one after another. Being stable, the sort keeps ranges with equal keys in the order
        // they were read.
        std::stable_sort(out.begin() + static_cast<ptrdiff_t>(start), out.end(),
                         [](const PageLabels::Range& a, const PageLabels::Range& b) { return a.first < b.first; });
        return {};
    }
};

}  // namespace

std::string format_roman(uint32_t n) {
    if (n == 0) return {};
    // Larger values are written in decimal, which bounds the run of m's built below.
    if (n > kMaxRomanLabelValue) {
        std::string out;
        append_decimal(out, n);
        return out;
    }
    std::string out(n / 1000, 'm');
    // Only the remainder goes to the helper: 2014 becomes "mm" plus "xiv". Exact thousands skip
    // the call, as they have no remainder to write.
    if (n % 1000 != 0) out += *utils::format_int_roman(n % 1000);
    return out;
}

std::string format_alpha(uint32_t n) {
    if (n == 0) return {};
    return *utils::format_int_alpha(n);
}

PageLabels::PageLabels(std::vector<Range> ranges, uint64_t page_count)
    : ranges_(std::move(ranges)), page_count_(page_count) {
    init_range(0);
}

Result<std::vector<PageLabels::Range>> PageLabels::parse_number_tree(const PDFDocument& doc, const PDFDict& node,
                                                                     std::optional<uint32_t> node_objid) {
    std::vector<Range> out;
    NumberTreeReader reader{doc, {}};
    // Entering the root's own number first makes a kid that points back to the root be skipped.
    if (node_objid) reader.entered.insert(*node_objid);
    if (auto r = reader.read(node, 0, out); !r) return fail(std::move(r.error()));
    return out;
}

// Loads the state of one range: style, prefix, starting value and end. Everything optional is
// reset first, so nothing carries over from the range before.
void PageLabels::init_range(size_t row) {
    if (row >= ranges_.size()) return;
    const auto& [first, dict] = ranges_[row];
    range_idx_ = row;
    current_page_ = first;
    style_.reset();
    if (const PDFObject* s = dict.get("S"); s && s->is_name()) style_ = std::string(*s->as_name());
    prefix_.clear();
    // The prefix is a PDF text string (UTF-16BE with a byte-order mark, or PDFDocEncoding).
    if (const PDFObject* p = dict.get("P"); p && p->is_string()) prefix_ = utils::decode_text(p->string_if()->view());
    // Numbering starts at 1 unless St holds an integer.
    current_value_ = 1;
    if (const PDFObject* st = dict.get("St"); st && st->is_int()) current_value_ = *st->as_int();
    range_end_.reset();
    // The end is exclusive, being the first page of the next range. The last range has no end and
    // runs to the page count.
    if (row + 1 < ranges_.size()) range_end_ = ranges_[row + 1].first;
}

std::string PageLabels::format_label() const {
    std::string out = prefix_;
    if (!style_) return out;
    const std::string& s = *style_;
    // Only the roman and alphabetic styles use this 32-bit value; "D" prints the full 64-bit one.
    // An unknown style adds nothing, leaving the prefix alone.
    const auto narrowed = static_cast<uint32_t>(current_value_);  // modular, as the style asks
    if (s == "D") {
        append_decimal(out, current_value_);
    } else if (s == "r" || s == "R") {
        std::string roman = format_roman(narrowed);
        if (s == "R") to_upper_ascii(roman);
        out += roman;
    } else if (s == "a" || s == "A") {
        std::string alpha = format_alpha(narrowed);
        if (s == "A") to_upper_ascii(alpha);
        out += alpha;
    }
    return out;
}

// The range switch must come before formatting, so that a range's first page already has its own
// style. With "r" from page 0, "D" from page 4 and six pages, the labels are i, ii, iii, iv, 1, 2.
std::optional<std::string> PageLabels::next() {
    if (static_cast<uint64_t>(current_page_) >= page_count_) return std::nullopt;
    if (range_end_ && current_page_ >= *range_end_) init_range(range_idx_ + 1);
    std::string label = format_label();
    current_value_ = static_cast<int64_t>(static_cast<uint64_t>(current_value_) + 1);  // wraps, never UB
    ++current_page_;
    return label;
}

// Reads the stated Count without walking the page tree. A missing, unresolvable or non-positive
// value gives 0, and a huge one is capped, which also bounds how many labels next() hands out.
uint64_t PDFDocument::get_page_count() const {
    const PDFObject* pages = catalog_.get("Pages");
    if (!pages) return 0;
    auto r = resolve_borrowed(*pages);
    if (!r || !(*r)->is_dict()) return 0;
    const PDFObject* count = (*r)->dict_if()->get("Count");
    if (!count || !count->is_int()) return 0;
    const int64_t n = *count->as_int();
    if (n <= 0) return 0;
    return std::min(static_cast<uint64_t>(n), kMaxStatedPageCount);
}

Result<PageLabels> PDFDocument::get_page_labels() const {
    const PDFObject* entry = catalog_.get("PageLabels");
    if (!entry) return fail(PdfError::no_page_labels());
    ResolvedObject tree = KESTUNE_TRY(resolve_borrowed(*entry));
    const PDFDict* root = tree->dict_if();
    if (!root) return fail(PdfError::type_error("dict", tree->type_name()));
    std::optional<uint32_t> root_objid;
    // Taken from the entry itself, because the object number is in the reference and not in the
    // dictionary it resolves to.
    if (const PDFObjRef* r = entry->ref_if()) root_objid = r->objid;
    std::vector<PageLabels::Range> ranges = KESTUNE_TRY(PageLabels::parse_number_tree(*this, *root, root_objid));
    if (ranges.empty()) return fail(PdfError::no_page_labels());
    // Page 0 needs a range to start from. If the first key is 3, the added range gives pages 0 to
    // 2 empty labels. The check for no ranges must come first, as front() needs an element.
    if (ranges.front().first != 0) ranges.insert(ranges.begin(), PageLabels::Range(0, PDFDict{}));
    return PageLabels(std::move(ranges), get_page_count());
}

}  // namespace kestune::document
