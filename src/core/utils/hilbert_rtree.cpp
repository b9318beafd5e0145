#include "core/utils/hilbert_rtree.h"

#include "core/utils/num.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestune::utils {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr BBox kEmptyEnvelope{kInf, kInf, -kInf, -kInf};
constexpr uint32_t kHilbertMax = 0xFFFF;

// Saturating conversion of a grid position to a 16-bit cell: NaN and anything below 0 give 0,
// anything at or above the top cell gives the top cell.
uint32_t to_cell(double v) noexcept {
    return std::min(saturating_cast<uint32_t>(v), kHilbertMax);
}

void expand(BBox& acc, const BBox& b) noexcept {
    // `acc` never holds NaN: it starts empty and only takes NaN-free envelopes.
    if (b.x0 < acc.x0) acc.x0 = b.x0;
    if (b.y0 < acc.y0) acc.y0 = b.y0;
    if (b.x1 > acc.x1) acc.x1 = b.x1;
    if (b.y1 > acc.y1) acc.y1 = b.y1;
}

}  // namespace

uint32_t hilbert_index(unsigned order, uint32_t x, uint32_t y) noexcept {
    const uint32_t n = order >= 16 ? 0x10000u : (1u << order);
    uint32_t d = 0;
    for (uint32_t s = n / 2; s > 0; s /= 2) {
        const uint32_t rx = (x & s) ? 1 : 0;
        const uint32_t ry = (y & s) ? 1 : 0;
        d += s * s * ((3 * rx) ^ ry);
        // Rotate the quadrant so that the curve inside it starts and ends where it must.
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

PackedHilbertRTree::PackedHilbertRTree(std::span<const BBox> boxes) {
    const size_t n = boxes.size();
    if (n == 0) return;
    num_items_ = n;

    // Level sizes: the items, then ceil(count / 16) nodes per level up to a single root.
    size_t count = n;
    size_t total = n;
    level_bounds_.push_back(n);
    do {
        count = (count + kNodeSize - 1) / kNodeSize;
        total += count;
        level_bounds_.push_back(total);
    } while (count != 1);

    boxes_.resize(total);
    indices_.resize(total);

    // Envelopes, and the extent of the finite box centres, which maps centres onto the 16-bit
    // Hilbert grid (an infinite or NaN centre saturates to an edge of the grid).
    double cx_min = kInf, cy_min = kInf, cx_max = -kInf, cy_max = -kInf;
    for (size_t i = 0; i < n; ++i) {
        const bool nan = has_nan(boxes[i]);
        const BBox env = nan ? kEmptyEnvelope : envelope_of(boxes[i]);
        boxes_[i] = env;
        if (nan) continue;
        const double cx = env.x0 * 0.5 + env.x1 * 0.5;
        const double cy = env.y0 * 0.5 + env.y1 * 0.5;
        if (std::isfinite(cx)) cx_min = std::min(cx_min, cx), cx_max = std::max(cx_max, cx);
        if (std::isfinite(cy)) cy_min = std::min(cy_min, cy), cy_max = std::max(cy_max, cy);
    }
    const double width = cx_max - cx_min;
    const double height = cy_max - cy_min;

    std::vector<std::pair<uint32_t, size_t>> order(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t key = std::numeric_limits<uint32_t>::max();  // boxes with NaN go last
        if (!has_nan(boxes[i])) {
            const BBox& env = boxes_[i];
            const double cx = env.x0 * 0.5 + env.x1 * 0.5;
            const double cy = env.y0 * 0.5 + env.y1 * 0.5;
            const uint32_t hx = to_cell(static_cast<double>(kHilbertMax) * ((cx - cx_min) / width));
            const uint32_t hy = to_cell(static_cast<double>(kHilbertMax) * ((cy - cy_min) / height));
            key = hilbert_index(16, hx, hy);
        }
        order[i] = {key, i};
    }
    std::sort(order.begin(), order.end());

    // Leaves in Hilbert order. `boxes_` still holds the envelopes by item index, so place them
    // through a temporary copy of the leaf level.
    std::vector<BBox> leaf_envs(boxes_.begin(), boxes_.begin() + static_cast<std::ptrdiff_t>(n));
    for (size_t pos = 0; pos < n; ++pos) {
        boxes_[pos] = leaf_envs[order[pos].second];
        indices_[pos] = order[pos].second;
    }

    // Each node covers up to 16 consecutive entries of the level below.
    size_t write = n;
    size_t pos = 0;
    for (size_t level = 0; level + 1 < level_bounds_.size(); ++level) {
        const size_t end = level_bounds_[level];
        while (pos < end) {
            const size_t first = pos;
            BBox node = kEmptyEnvelope;
            for (size_t j = 0; j < kNodeSize && pos < end; ++j, ++pos) expand(node, boxes_[pos]);
            boxes_[write] = node;
            indices_[write] = first;
            ++write;
        }
    }
}

}  // namespace kestune::utils
