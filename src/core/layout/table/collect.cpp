/*
 * Flattens the recorded item tree of a page into two lists, characters and ruling edges. A
 * stack-driven walk hands each item that is not a figure to the leaf overload of its type, which
 * converts the coordinates from y-up to top-left and appends the result. Conversion comes before
 * clipping, because the overlap test needs both boxes in the same frame. Lines, rectangles and
 * curves share one clipping step in add_edge, while characters are clipped in their own leaf.
 */
#include "core/layout/table/collect.h"

#include <cmath>
#include <span>
#include <variant>

#include "core/layout/table/cluster.h"
#include "core/layout/table/edges.h"
#include "core/utils/matrix.h"

namespace kestune::layout::table {

using utils::nan_max;
using utils::nan_min;

bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b) {
    for (size_t i = 0; i < 4; ++i) {
        // Written as a negated "less than" so that a NaN difference counts as unequal, which turns
        // cropping on in the Collector.
        if (!(std::fabs(a[i] - b[i]) < 1e-6)) return false;
    }
    return true;
}

BBox to_top_left_bbox(const std::array<double, 4>& box, const std::array<double, 4>& mb) {
    // The flip swaps the roles of the y values, so the upper y1 gives the top. With a mediabox of
    // (0, 0, 600, 800), the box (10, 700, 110, 720) becomes x 10 to 110, top 80, bottom 100.
    const double h = mb[3] - mb[1];
    return BBox{box[0] + mb[0], (h - box[3]) + mb[1], box[2] + mb[0], (h - box[1]) + mb[1]};
}

TPoint to_top_left_point(double x, double y, const std::array<double, 4>& mb) {
    const double h = mb[3] - mb[1];
    return TPoint{x + mb[0], (h - y) + mb[1]};
}

namespace {

class Collector {
public:
    Collector(const PageGeometry& g, TableObjects& out)
        : mediabox_(g.mediabox),
          crop_box_(g.page_bbox),
          crop_(!rects_equal({g.page_bbox.x0, g.page_bbox.top, g.page_bbox.x1, g.page_bbox.bottom}, g.mediabox)),
          doctop_(g.initial_doctop),
          out_(out) {}

    void leaf(const arena::ArenaChar& c) {
        BBox b = to_top_left_bbox(c.bbox, mediabox_);
        if (crop_) {
            const std::optional<BBox> o = bbox_overlap(b, crop_box_);
            if (!o) return;
            b = *o;
        }
        CharObj ch;
        ch.text = c.text;
        set_bbox(ch, b);
        // Taken from the clipped top, so a character cut by the crop box starts at the cut here
        // too; its size stays as recorded.
        ch.doctop = b.top + doctop_;
        ch.size = c.size;
        ch.upright = c.upright;
        out_.chars.push_back(ch);
    }

    void leaf(const arena::ArenaLine& l) {
        // The end points come in either direction. Without sorting them, a line drawn from right
        // to left would have x0 > x1, and the overlap test would reject it for its negative width.
        const std::array<double, 4> box{nan_min(l.p0[0], l.p1[0]), nan_min(l.p0[1], l.p1[1]), nan_max(l.p0[0], l.p1[0]),
                                        nan_max(l.p0[1], l.p1[1])};
        const BBox b = to_top_left_bbox(box, mediabox_);
        EdgeObj e;
        set_bbox(e, b);
        // Exactly equal ends make a horizontal line; anything else, slanted included, counts as vertical.
        e.orientation = b.top == b.bottom ? Orientation::Horizontal : Orientation::Vertical;
        e.object_type = edge_type::kLine;
        add_edge(e);
    }

    void leaf(const arena::ArenaRect& r) {
        const auto& q = r.bbox;
        const std::array<double, 4> box{nan_min(q[0], q[2]), nan_min(q[1], q[3]), nan_max(q[0], q[2]), nan_max(q[1], q[3])};
        for (const EdgeObj& e : rect_to_edges(to_top_left_bbox(box, mediabox_))) add_edge(e);
    }

    void leaf(const arena::ArenaCurve& c) {
        points_.clear();
        for (const auto& p : c.pts) points_.push_back(to_top_left_point(p[0], p[1], mediabox_));
        curve_edges_.clear();
        curve_to_edges(points_, edge_type::kCurveEdge, curve_edges_);
        for (const EdgeObj& e : curve_edges_) add_edge(e);
    }

    void leaf(const arena::ArenaImage&) {}
    // std::visit needs an overload for every alternative; walk enters figures itself before it
    // gets to the visit.
    void leaf(const arena::ArenaFigure&) {}

    // Every item in order; figures are entered where they stand (their items are in page
    // coordinates already). An explicit stack: figures may nest to any depth.
    void walk(std::span<const arena::ArenaItem> items) {
        struct Frame {
            std::span<const arena::ArenaItem> items;
            size_t next;
        };
        std::vector<Frame> stack{{items, 0}};
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.items.size()) {
                stack.pop_back();
                continue;
            }
            // The index moves on before a figure is entered, so the parent resumes behind it. The
            // push below may relocate the frames, so f must not be used after it; item refers to
            // the page's own storage and stays valid.
            const arena::ArenaItem& item = f.items[f.next++];
            if (const auto* fig = std::get_if<arena::ArenaFigure>(&item)) {
                stack.push_back({fig->items, 0});
                continue;
            }
            std::visit([this](const auto& x) { leaf(x); }, static_cast<const arena::ArenaItem::variant&>(item));
        }
    }

private:
    void add_edge(EdgeObj e) {
        // Works on the by-value copy. Clipping changes the box but not the orientation, which was
        // settled on the full shape.
        if (crop_) {
            const std::optional<BBox> o = bbox_overlap(e.bbox(), crop_box_);
            if (!o) return;
            set_bbox(e, *o);
        }
        out_.edges.push_back(e);
    }

    std::array<double, 4> mediabox_;
    BBox crop_box_;
    bool crop_;
    double doctop_;
    TableObjects& out_;
    std::vector<TPoint> points_;
    std::vector<EdgeObj> curve_edges_;
};

}  // namespace

void collect_table_objects_from_arena(const arena::ArenaPage& page, const PageGeometry& geometry, TableObjects& out) {
    out.chars.clear();
    out.edges.clear();
    Collector c(geometry, out);
    c.walk(page.items);
}

TableObjects collect_table_objects_from_arena(const arena::ArenaPage& page, const PageGeometry& geometry) {
    TableObjects out;
    collect_table_objects_from_arena(page, geometry, out);
    return out;
}

}  // namespace kestune::layout::table
