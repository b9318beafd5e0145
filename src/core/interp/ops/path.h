// Path construction and painting operators of the page interpreter: m, l, c, v, y, h, re, the
// painting operators and n. Coordinates are kept as written; the device applies the ctm.
#pragma once

#include "core/interp/interpreter.h"

namespace kestune::interp {

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_m(OperandStack& ops) {
    auto p = ops.pop_point();
    if (!p) return;
    push_segment(PathSegment::move_to((*p)[0], (*p)[1]));
    current_point = *p;
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_l(OperandStack& ops) {
    auto p = ops.pop_point();
    if (!p) return;
    push_segment(PathSegment::line_to((*p)[0], (*p)[1]));
    current_point = *p;
}

// c, v, y and re need their operand count; an operand that is not a number counts as 0.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_c(OperandStack& ops) {
    auto v = ops.pop_counted<6>();
    if (!v) return;
    const auto [x1, y1, x2, y2, x3, y3] = *v;
    push_segment(PathSegment::curve_to(x1, y1, x2, y2, x3, y3));
    current_point = utils::Point{x3, y3};
}

// The first control point is the current point, (0, 0) when there is none.
template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_v(OperandStack& ops) {
    auto v = ops.pop_counted<4>();
    if (!v) return;
    const auto [x2, y2, x3, y3] = *v;
    const utils::Point p0 = current_point.value_or(utils::Point{0.0, 0.0});
    push_segment(PathSegment::curve_to(p0[0], p0[1], x2, y2, x3, y3));
    current_point = utils::Point{x3, y3};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_y(OperandStack& ops) {
    auto v = ops.pop_counted<4>();
    if (!v) return;
    const auto [x1, y1, x3, y3] = *v;
    push_segment(PathSegment::curve_to(x1, y1, x3, y3, x3, y3));
    current_point = utils::Point{x3, y3};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_h() {
    push_segment(PathSegment::close_path());
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_re(OperandStack& ops) {
    auto v = ops.pop_counted<4>();
    if (!v) return;
    const auto [x, y, w, h] = *v;
    push_segment(PathSegment::move_to(x, y));
    push_segment(PathSegment::line_to(x + w, y));
    push_segment(PathSegment::line_to(x + w, y + h));
    push_segment(PathSegment::line_to(x, y + h));
    push_segment(PathSegment::close_path());
    current_point = utils::Point{x, y};
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::paint_path(bool close, bool stroke, bool fill, bool evenodd) {
    if (close) push_segment(PathSegment::close_path());
    if (budget.count_graphics(1)) {
        device.paint_path(graphicstate, stroke, fill, evenodd, std::span<const PathSegment>(curpath));
    }
    curpath.clear();
    current_point.reset();
}

template <class D>
    requires std::derived_from<D, PDFDevice>
void PDFPageInterpreter<D>::do_n() {
    curpath.clear();
    current_point.reset();
}

}  // namespace kestune::interp
