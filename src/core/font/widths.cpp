#include "core/font/widths.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/utils/num.h"

namespace kestune::font {

namespace {

// Saturating CID conversion: NaN and negatives give 0, fractions are cut.
uint32_t cid_from_double(double v) { return utils::to_u32(v); }

}  // namespace

void CidWidths::add(uint32_t cid, double width) { ops_.push_back(Op{cid, cid, width, true}); }

void CidWidths::add_span(uint32_t first, uint32_t last, double width) {
    if (first > last) return;
    ops_.push_back(Op{first, last, width, false});
}

void CidWidths::finish() {
    singles_.clear();
    spans_.clear();
    // Walk from the latest entry back: an entry only claims the CIDs no later entry claimed.
    // Covered spans are kept disjoint in `covered` (first -> last); singles live in `singles_`.
    std::map<uint32_t, std::pair<uint32_t, double>> covered;
    auto is_covered = [&](uint32_t cid) {
        auto it = covered.upper_bound(cid);
        if (it == covered.begin()) return false;
        --it;
        return cid <= it->second.first;
    };
    for (auto op = ops_.rbegin(); op != ops_.rend(); ++op) {
        if (op->single) {
            if (!singles_.contains(op->first) && !is_covered(op->first)) singles_.emplace(op->first, op->width);
            continue;
        }
        // Insert the gaps of [first, last] that no later span covers.
        uint64_t pos = op->first;
        const uint64_t last = op->last;
        auto it = covered.upper_bound(op->first);
        if (it != covered.begin()) {
            auto prev = std::prev(it);
            if (prev->second.first >= pos) pos = uint64_t{prev->second.first} + 1;
        }
        std::vector<std::pair<uint32_t, uint32_t>> gaps;
        while (pos <= last) {
            if (it == covered.end() || it->first > last) {
                gaps.emplace_back(static_cast<uint32_t>(pos), static_cast<uint32_t>(last));
                break;
            }
            if (it->first > pos) gaps.emplace_back(static_cast<uint32_t>(pos), it->first - 1);
            pos = uint64_t{it->second.first} + 1;
            ++it;
        }
        for (auto [a, b] : gaps) covered.emplace(a, std::make_pair(b, op->width));
    }
    // A single entry older than a span covering it has already been dropped, and one newer than
    // it shadows the span through the lookup order (singles first).
    spans_.reserve(covered.size());
    for (const auto& [first, rest] : covered) spans_.push_back(Span{first, rest.first, rest.second});
    ops_.clear();
    ops_.shrink_to_fit();
}

std::optional<double> CidWidths::lookup(uint32_t cid) const {
    if (auto it = singles_.find(cid); it != singles_.end()) return it->second;
    auto it = std::upper_bound(spans_.begin(), spans_.end(), cid, [](uint32_t c, const Span& s) { return c < s.first; });
    if (it == spans_.begin()) return std::nullopt;
    --it;
    if (cid <= it->last) return it->width;
    return std::nullopt;
}

CidWidths get_widths(const PDFArray& array, const RefResolver& resolver) {
    CidWidths out;
    double stack[3];
    size_t depth = 0;
    auto handle = [&](const PDFObject& o) {
        if (auto n = o.number_if()) {
            stack[depth++] = *n;
            if (depth == 3) {
                out.add_span(cid_from_double(stack[0]), cid_from_double(stack[1]), stack[2]);
                depth = 0;
            }
        } else if (auto* arr = o.array_if()) {
            if (depth == 0) return;
            const uint64_t first = cid_from_double(stack[depth - 1]);
            for (size_t i = 0; i < arr->size(); ++i) {
                if (first + i > 0xFFFFFFFFu) break;
                if (auto w = (*arr)[i].number_if()) out.add(static_cast<uint32_t>(first + i), *w);
            }
            depth = 0;
        }
    };
    for (const PDFObject& o : array) {
        if (auto* ref = o.ref_if()) {
            if (!resolver) continue;
            if (auto r = resolver(*ref)) handle(*r);
            continue;
        }
        handle(o);
    }
    out.finish();
    return out;
}

}  // namespace kestune::font
