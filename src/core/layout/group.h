// Hierarchical grouping of text boxes: agglomerative clustering that repeatedly merges the two
// unmerged elements whose union box wastes the least area, deferring a pair once while another
// unmerged element overlaps their union. Pairs are found best-first over spatial trees.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/layout/items.h"
#include "core/layout/params.h"
#include "core/utils/limits.h"

namespace kestune::layout {

// The top-level groups over `boxes` (one root group when there is at least one box; none for no
// boxes). `laparams` is not read.
std::vector<LTTextGroup> group_textboxes_exact_owned(const LAParams& laparams, std::vector<TextBoxType> boxes);

// The same over elements given as boxes or groups.
std::vector<LTTextGroup> group_textboxes_exact_impl(std::vector<TextGroupElement> elements);

// Heap entries (candidate pairs and search entries) one page's grouping may push.
using utils::limits::kMaxGroupingEntries;

// The grouping of `boxes` (consumed), as group_textboxes_exact_owned gives it, when it takes at
// most `max_entries` heap entries; past that none, with `boxes` handed back as they came.
std::optional<std::vector<LTTextGroup>> group_textboxes_bounded(std::vector<TextBoxType>& boxes, size_t max_entries);

// Counters of the last grouping on this thread, for measurements.
struct GroupingStats {
    size_t elements = 0;
    size_t pairs_pushed = 0;
    size_t frontiers_pushed = 0;
    size_t peak_heap_entries = 0;
    size_t peak_heap_bytes = 0;
};
const GroupingStats& last_grouping_stats();

}  // namespace kestune::layout
