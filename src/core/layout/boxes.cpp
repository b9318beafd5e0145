#include "core/layout/boxes.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/utils/bbox.h"
#include "core/utils/hilbert_rtree.h"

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

namespace {

// The lines that strictly overlap each search box, found through a packed R-tree over the lines
// (every box the scan of RectSoA::overlap_simd would give, in the same ascending order).
class LineIndex {
public:
    explicit LineIndex(std::span<const Rect> boxes) {
        boxes_.reserve(boxes.size());
        for (const Rect& b : boxes) boxes_.push_back(utils::BBox{b[0], b[1], b[2], b[3]});
        tree_ = utils::PackedHilbertRTree(boxes_);
        stack_.reserve(tree_.search_stack_capacity());
    }

    void overlapping(const Rect& q, std::vector<uint32_t>& out) {
        out.clear();
        const utils::BBox query{q[0], q[1], q[2], q[3]};
        tree_.search(query, stack_, [&](size_t j) {
            if (utils::strictly_overlaps(boxes_[j], query)) out.push_back(static_cast<uint32_t>(j));
            return false;
        });
        std::sort(out.begin(), out.end());
    }

private:
    std::vector<utils::BBox> boxes_;
    utils::PackedHilbertRTree tree_;
    std::vector<size_t> stack_;
};

// The search box of line i and whether candidate j joins it.
struct LineSearch {
    const LAParams& laparams;
    LayoutArena& arena;
    std::span<const LineId> line_ids;
    std::span<const Rect> bboxes;

    double margin(size_t i) const {
        const ArenaTextLine& li = arena.line(line_ids[i]);
        return laparams.line_margin * (li.vertical ? li.component.width() : li.component.height());
    }
    Rect search(size_t i, double d) const {
        const Rect& bi = bboxes[i];
        return arena.line(line_ids[i]).vertical ? Rect{bi[0] - d, bi[1], bi[2] + d, bi[3]}
                                                : Rect{bi[0], bi[1] - d, bi[2], bi[3] + d};
    }
    bool joins(size_t i, size_t j, double d) const {
        return arena_lines_aligned(arena.line(line_ids[i]), arena.line(line_ids[j]), d);
    }
};

// The grouping as first written: every line in turn gathers itself, each joining candidate and
// the box of that candidate, duplicates dropped, into a new box. Copying whole boxes makes it
// quadratic when many lines chain into one box; it serves the pages the fast form cannot.
std::vector<std::vector<uint32_t>> group_by_copying(const LineSearch& ls, LineIndex& index, size_t n) {
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> line_to_box_id(n, kNone);
    std::vector<std::optional<std::vector<uint32_t>>> box_contents;
    box_contents.reserve(n);
    std::vector<uint32_t> candidates, members;
    std::vector<uint8_t> seen(n, 0);

    for (size_t i = 0; i < n; ++i) {
        const double d = ls.margin(i);
        index.overlapping(ls.search(i, d), candidates);

        members.clear();
        members.push_back(static_cast<uint32_t>(i));
        for (const uint32_t j : candidates) {
            if (!ls.joins(i, j, d)) continue;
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

    std::vector<std::vector<uint32_t>> out;
    std::vector<uint8_t> done(box_contents.size(), 0);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t b = line_to_box_id[k];
        if (b == kNone || done[b]) continue;
        done[b] = 1;
        if (!box_contents[b]) continue;
        std::vector<uint32_t> ids;
        for (const uint32_t m : *box_contents[b]) {
            if (!seen[m]) {
                seen[m] = 1;
                ids.push_back(m);
            }
        }
        for (const uint32_t m : ids) seen[m] = 0;
        if (!ids.empty()) out.push_back(std::move(ids));
    }
    return out;
}

// The same grouping when every line joins itself (true of every line with a proper box and a
// non-negative margin). Then every line sits in exactly one box, and building line i's box means:
// i, then for each joining candidate in order, the candidate and the rest of its box unless that
// box was taken already. Boxes are linked lists of lines, merged by splicing, and sets of a
// union-find, so that no box is ever copied.
std::vector<std::vector<uint32_t>> group_by_linking(const LineSearch& ls, LineIndex& index, size_t n) {
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> next(n, kNone), prev(n, kNone);
    std::vector<uint32_t> parent(n), set_size(n, 1);
    std::vector<uint32_t> head(n, kNone), tail(n, kNone);  // of a set's root
    std::vector<uint8_t> boxed(n, 0);
    std::vector<uint32_t> taken_in(n, kNone);  // of a set's root: the line whose box took it
    for (size_t i = 0; i < n; ++i) parent[i] = static_cast<uint32_t>(i);

    auto find = [&](uint32_t x) {
        uint32_t r = x;
        while (parent[r] != r) r = parent[r];
        while (parent[x] != r) {
            const uint32_t up = parent[x];
            parent[x] = r;
            x = up;
        }
        return r;
    };
    auto unlink = [&](uint32_t root, uint32_t x) {
        if (prev[x] != kNone) next[prev[x]] = next[x]; else head[root] = next[x];
        if (next[x] != kNone) prev[next[x]] = prev[x]; else tail[root] = prev[x];
        next[x] = prev[x] = kNone;
    };
    uint32_t list_head = kNone, list_tail = kNone;
    auto append = [&](uint32_t x) {
        prev[x] = list_tail;
        next[x] = kNone;
        if (list_tail != kNone) next[list_tail] = x; else list_head = x;
        list_tail = x;
    };
    auto splice = [&](uint32_t root) {
        if (head[root] == kNone) return;
        if (list_tail != kNone) next[list_tail] = head[root]; else list_head = head[root];
        prev[head[root]] = list_tail;
        list_tail = tail[root];
        head[root] = tail[root] = kNone;
    };

    std::vector<uint32_t> candidates, roots, loose;
    for (size_t idx = 0; idx < n; ++idx) {
        const uint32_t i = static_cast<uint32_t>(idx);
        const double d = ls.margin(i);
        index.overlapping(ls.search(i, d), candidates);
        list_head = list_tail = kNone;
        roots.clear();
        loose.clear();
        if (boxed[i]) {
            unlink(find(i), i);
        } else {
            loose.push_back(i);
        }
        append(i);
        for (const uint32_t j : candidates) {
            if (!ls.joins(i, j, d)) continue;
            if (!boxed[j]) {
                if (j != i) {
                    append(j);
                    loose.push_back(j);
                }
                continue;
            }
            const uint32_t r = find(j);
            if (taken_in[r] == i) continue;  // its box is in the new one already
            if (j != i) {
                unlink(r, j);
                append(j);
            }
            splice(r);
            taken_in[r] = i;
            roots.push_back(r);
        }
        // One set for the new box: the largest taken one, or a new one.
        uint32_t root = loose.empty() ? roots.front() : loose.front();
        for (const uint32_t r : roots) {
            if (set_size[r] > set_size[root]) root = r;
        }
        for (const uint32_t r : roots) {
            if (r == root) continue;
            parent[r] = root;
            set_size[root] += set_size[r];
        }
        for (const uint32_t x : loose) {
            boxed[x] = 1;
            if (x == root) continue;
            parent[x] = root;
            set_size[root] += 1;
        }
        head[root] = list_head;
        tail[root] = list_tail;
        taken_in[root] = i;
    }

    std::vector<std::vector<uint32_t>> out;
    std::vector<uint8_t> done(n, 0);
    for (size_t k = 0; k < n; ++k) {
        const uint32_t r = find(static_cast<uint32_t>(k));
        if (done[r]) continue;
        done[r] = 1;
        std::vector<uint32_t> ids;
        for (uint32_t x = head[r]; x != kNone; x = next[x]) ids.push_back(x);
        out.push_back(std::move(ids));
    }
    return out;
}

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena, std::span<const LineId> line_ids) {
    std::vector<BoxId> result;
    const size_t n = line_ids.size();
    if (n == 0) return result;

    std::vector<Rect> bboxes;
    bboxes.reserve(n);
    for (const LineId id : line_ids) bboxes.push_back(arena.line_bbox(id));
    LineIndex index(bboxes);
    const LineSearch ls{laparams, arena, line_ids, bboxes};

    bool every_line_joins_itself = true;
    for (size_t i = 0; i < n && every_line_joins_itself; ++i) {
        const double d = ls.margin(i);
        const Rect q = ls.search(i, d);
        every_line_joins_itself = utils::strictly_overlaps(utils::BBox{bboxes[i][0], bboxes[i][1], bboxes[i][2], bboxes[i][3]},
                                                           utils::BBox{q[0], q[1], q[2], q[3]}) &&
                                  ls.joins(i, i, d);
    }
    const std::vector<std::vector<uint32_t>> boxes =
        every_line_joins_itself ? group_by_linking(ls, index, n) : group_by_copying(ls, index, n);

    std::vector<LineId> ids;
    for (const std::vector<uint32_t>& box : boxes) {
        ids.clear();
        for (const uint32_t m : box) ids.push_back(line_ids[m]);
        result.push_back(arena.push_box(arena.line_is_vertical(ids.front()), ids));
    }
    return result;
}

}  // namespace kestune::layout
