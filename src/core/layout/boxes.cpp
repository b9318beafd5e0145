#include "core/layout/boxes.h"

#include <cmath>
#include <optional>

namespace kestune::layout {

RectSoA RectSoA::from_bboxes(std::span<const Rect> boxes) {
    RectSoA s;
    const size_t n = boxes.size();
    s.x0.resize(n);
    s.y0.resize(n);
    s.nx1.resize(n);
    s.ny1.resize(n);
    for (size_t i = 0; i < n; ++i) {
        s.x0[i] = boxes[i][0];
        s.y0[i] = boxes[i][1];
        s.nx1[i] = -boxes[i][2];
        s.ny1[i] = -boxes[i][3];
    }
    return s;
}

void RectSoA::overlap_simd(const Rect& q, std::vector<uint32_t>& out) const {
    const double qx1 = q[2], qy1 = q[3], nqx0 = -q[0], nqy0 = -q[1];
    const size_t n = len();
    const double* a = x0.data();
    const double* b = y0.data();
    const double* c = nx1.data();
    const double* d = ny1.data();
    // Two boxes per step; the four tests are combined without branches.
    size_t j = 0;
    for (; j + 1 < n; j += 2) {
        const bool h0 = (a[j] < qx1) & (b[j] < qy1) & (d[j] < nqy0) & (c[j] < nqx0);
        const bool h1 = (a[j + 1] < qx1) & (b[j + 1] < qy1) & (d[j + 1] < nqy0) & (c[j + 1] < nqx0);
        if (h0 | h1) {
            if (h0) out.push_back(static_cast<uint32_t>(j));
            if (h1) out.push_back(static_cast<uint32_t>(j + 1));
        }
    }
    if (j < n && (a[j] < qx1) & (b[j] < qy1) & (d[j] < nqy0) & (c[j] < nqx0)) out.push_back(static_cast<uint32_t>(j));
}

namespace {

// Whether candidate line j joins current line i under tolerance d.
bool arena_lines_aligned(const ArenaTextLine& i, const ArenaTextLine& j, double d) {
    if (i.vertical != j.vertical) return false;
    const LTComponent& a = i.component;
    const LTComponent& b = j.component;
    const double lo_i = i.vertical ? a.y0 : a.x0, hi_i = i.vertical ? a.y1 : a.x1;
    const double lo_j = j.vertical ? b.y0 : b.x0, hi_j = j.vertical ? b.y1 : b.x1;
    const double size_i = i.vertical ? a.width() : a.height();
    const double size_j = j.vertical ? b.width() : b.height();
    if (!(std::fabs(size_j - size_i) <= d)) return false;
    return std::fabs(lo_j - lo_i) <= d || std::fabs(hi_j - hi_i) <= d ||
           std::fabs((lo_j + hi_j) * 0.5 - (lo_i + hi_i) * 0.5) <= d;
}

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena, std::span<const LineId> line_ids) {
    std::vector<BoxId> result;
    const size_t n = line_ids.size();
    if (n == 0) return result;

    std::vector<Rect> bboxes;
    bboxes.reserve(n);
    for (const LineId id : line_ids) bboxes.push_back(arena.line_bbox(id));
    const RectSoA soa = RectSoA::from_bboxes(bboxes);

    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> line_to_box_id(n, kNone);
    std::vector<std::optional<std::vector<uint32_t>>> box_contents;
    box_contents.reserve(n);
    std::vector<uint32_t> candidates, members;
    std::vector<uint8_t> seen(n, 0);

    for (size_t i = 0; i < n; ++i) {
        const ArenaTextLine& li = arena.line(line_ids[i]);
        const Rect& bi = bboxes[i];
        const double d = laparams.line_margin * (li.vertical ? li.component.width() : li.component.height());
        const Rect search = li.vertical ? Rect{bi[0] - d, bi[1], bi[2] + d, bi[3]} : Rect{bi[0], bi[1] - d, bi[2], bi[3] + d};
        candidates.clear();
        soa.overlap_simd(search, candidates);

        members.clear();
        members.push_back(static_cast<uint32_t>(i));
        for (const uint32_t j : candidates) {
            if (!arena_lines_aligned(li, arena.line(line_ids[j]), d)) continue;
            members.push_back(j);
            const uint32_t b = line_to_box_id[j];
            if (b != kNone && box_contents[b]) {
                members.insert(members.end(), box_contents[b]->begin(), box_contents[b]->end());
                box_contents[b].reset();
            }
        }
        std::vector<uint32_t> unique;
        unique.reserve(members.size());
        for (const uint32_t m : members) {
            if (!seen[m]) {
                seen[m] = 1;
                unique.push_back(m);
            }
        }
        for (const uint32_t m : unique) seen[m] = 0;
        const uint32_t box_id = static_cast<uint32_t>(box_contents.size());
        for (const uint32_t m : unique) line_to_box_id[m] = box_id;
        box_contents.emplace_back(std::move(unique));
    }

    std::vector<uint8_t> done(box_contents.size(), 0);
    std::vector<LineId> ids;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t b = line_to_box_id[k];
        if (b == kNone || done[b]) continue;
        done[b] = 1;
        if (!box_contents[b]) continue;
        ids.clear();
        for (const uint32_t m : *box_contents[b]) {
            if (!seen[m]) {
                seen[m] = 1;
                ids.push_back(line_ids[m]);
            }
        }
        for (const uint32_t m : *box_contents[b]) seen[m] = 0;
        if (ids.empty()) continue;
        result.push_back(arena.push_box(arena.line_is_vertical(ids.front()), ids));
    }
    return result;
}

}  // namespace kestune::layout
