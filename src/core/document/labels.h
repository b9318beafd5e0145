// Page labels: the page numbers a document shows its readers (i, ii, A-1, ...), read from the
// catalog's PageLabels number tree and produced one per page, in page order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/model/objects.h"
#include "core/utils/limits.h"

namespace kestune::document {

class PDFDocument;

// The most pages a document may state (its page tree's Count). A larger Count is taken as this
// value and a negative one as 0, so a damaged Count cannot make the label list unbounded.
using utils::limits::kMaxStatedPageCount;

// Roman numerals are written up to this value (at most 99 letters "m"); larger values, which
// only a damaged start value gives, are written in decimal.
using utils::limits::kMaxRomanLabelValue;

// Lower-case Roman numeral (4000 gives "mmmm"); 0 gives the empty text.
std::string format_roman(uint32_t n);
// Lower-case bijective base-26 letters (1 a, 27 aa); 0 gives the empty text.
std::string format_alpha(uint32_t n);

class PageLabels {
public:
    // First page index of a range and its label dictionary (S, P, St).
    using Range = std::pair<int64_t, PDFDict>;

    // `ranges` sorted by first page index and starting at page 0; at most `page_count` labels.
    PageLabels(std::vector<Range> ranges, uint64_t page_count);

    // The (key, label dictionary) pairs of a number tree, sorted by key (equal keys keep their
    // order). A node reached a second time through Kids, or nested too deeply, is not read.
    // `node_objid` is the object number of `node` when it has one.
    static Result<std::vector<Range>> parse_number_tree(const PDFDocument& doc, const PDFDict& node,
                                                        std::optional<uint32_t> node_objid = std::nullopt);

    void init_range(size_t row);
    // The label of the next page; none after the stated page count.
    std::optional<std::string> next();
    // The label text of the current page: the prefix and the number in the range's style.
    std::string format_label() const;

    const std::vector<Range>& ranges() const { return ranges_; }
    uint64_t page_count() const { return page_count_; }

private:
    std::vector<Range> ranges_;
    size_t range_idx_ = 0;
    int64_t current_value_ = 0;
    int64_t current_page_ = 0;
    std::optional<int64_t> range_end_;
    std::optional<std::string> style_;
    std::string prefix_;
    uint64_t page_count_ = 0;
};

}  // namespace kestune::document
