/*
 * Builds the layout items and manages the lifetime of nested text groups. Characters, images and
 * pages take their rectangle as given, while curves, figures, text boxes and groups grow a box
 * from the empty one by folding in points or member boxes. Accessors over the horizontal and
 * vertical variants go through std::visit, so callers need not know the writing direction. Group
 * trees are copied and torn down with explicit stacks, and the destructor and both assignments
 * rely on release_children to keep deep trees off the call stack.
 */
#include "core/layout/items.h"

#include <cmath>

#include "core/utils/text.h"
#include "core/utils/utf8.h"

namespace kestune::layout {

// ---- Characters ----

LTCharBuilder::LTCharBuilder(const Rect& bbox, std::string_view text, SharedStr fontname, double size) {
    // The corners are stored unsorted, so a reversed rectangle keeps a negative width or height.
    c_.component = LTComponent::from_rect(bbox);
    c_.text = std::string(text);
    c_.fontname = std::move(fontname);
    c_.size = size;
}

LTCharBuilder LTChar::builder(const Rect& bbox, std::string_view text, SharedStr fontname, double size) {
    return LTCharBuilder(bbox, text, std::move(fontname), size);
}

LTChar LTChar::with_colors_matrix(const Rect& bbox, std::string_view text, SharedStr fontname, double size,
                                  bool upright, double adv, const Matrix& matrix, std::optional<int32_t> mcid,
                                  std::optional<SharedStr> tag, std::optional<SharedFloats> non_stroking_color,
                                  std::optional<SharedFloats> stroking_color) {
    // The builder has no setters for adv, matrix and mcid, so the finished character is filled in
    // directly.
    LTCharBuilder b(bbox, text, std::move(fontname), size);
    LTChar c = std::move(b).build();
    c.upright = upright;
    c.adv = adv;
    c.matrix = matrix;
    c.mcid = mcid;
    c.tag = std::move(tag);
    c.non_stroking_color = std::move(non_stroking_color);
    c.stroking_color = std::move(stroking_color);
    return c;
}

// ---- Paths ----

LTCurve::LTCurve(double lw, std::vector<Point> points, bool s, bool f, bool eo, std::optional<SharedFloats> sc,
                 std::optional<SharedFloats> nsc)
    : pts(std::move(points)), linewidth(lw), stroke(s), fill(f), evenodd(eo), stroking_color(std::move(sc)),
      non_stroking_color(std::move(nsc)) {
    // Walks pts, since `points` has already been moved from. With no points the component stays
    // the empty box, whose width and height are negative.
    for (const Point& p : pts) component.extend(p);
}

LTCurve LTCurve::new_with_dashing(double lw, std::vector<Point> points, bool s, bool f, bool eo,
                                  std::optional<SharedFloats> sc, std::optional<SharedFloats> nsc,
                                  std::optional<std::vector<PathOp>> original_path,
                                  std::optional<DashingStyle> dashing_style) {
    // The box comes from `points` alone; the original path and the dashing are only stored and
    // never widen it.
    LTCurve c(lw, std::move(points), s, f, eo, std::move(sc), std::move(nsc));
    c.original_path = std::move(original_path);
    c.dashing_style = std::move(dashing_style);
    return c;
}

std::string LTCurve::get_pts() const {
    std::string out;
    // A guess of 16 bytes per point that only saves reallocations; longer numbers still fit
    // because the string grows.
    out.reserve(pts.size() * 16);
    for (size_t i = 0; i < pts.size(); ++i) {
        // Points and coordinates share one separator: (1, 2) and (3, 4) give
        // "1.000,2.000,3.000,4.000".
        if (i) out.push_back(',');
        utils::append_fixed3(out, pts[i][0]);
        out.push_back(',');
        utils::append_fixed3(out, pts[i][1]);
    }
    return out;
}

LTLine::LTLine(double lw, Point p0, Point p1, bool s, bool f, bool eo, std::optional<SharedFloats> sc,
               std::optional<SharedFloats> nsc)
    : CurveShape{LTCurve(lw, std::vector<Point>{p0, p1}, s, f, eo, std::move(sc), std::move(nsc))} {}

LTLine LTLine::new_with_dashing(double lw, Point p0, Point p1, bool s, bool f, bool eo, std::optional<SharedFloats> sc,
                                std::optional<SharedFloats> nsc, std::optional<std::vector<PathOp>> original_path,
                                std::optional<DashingStyle> dashing_style) {
    LTLine l(lw, p0, p1, s, f, eo, std::move(sc), std::move(nsc));
    l.curve.original_path = std::move(original_path);
    l.curve.dashing_style = std::move(dashing_style);
    return l;
}

// The points keep the order of the given corners while the folded box is sorted: (10, 0, 4, 5)
// starts at point (10, 0) but has the component (4, 0, 10, 5).
LTRect::LTRect(double lw, const Rect& r, bool s, bool f, bool eo, std::optional<SharedFloats> sc,
               std::optional<SharedFloats> nsc)
    : CurveShape{LTCurve(lw, std::vector<Point>{{r[0], r[1]}, {r[2], r[1]}, {r[2], r[3]}, {r[0], r[3]}}, s, f, eo,
                         std::move(sc), std::move(nsc))} {}

LTRect LTRect::new_with_dashing(double lw, const Rect& r, bool s, bool f, bool eo, std::optional<SharedFloats> sc,
                                std::optional<SharedFloats> nsc, std::optional<std::vector<PathOp>> original_path,
                                std::optional<DashingStyle> dashing_style) {
    LTRect rect(lw, r, s, f, eo, std::move(sc), std::move(nsc));
    rect.curve.original_path = std::move(original_path);
    rect.curve.dashing_style = std::move(dashing_style);
    return rect;
}

// ---- Images, figures, pages ----

LTImage::LTImage(std::string_view n, const Rect& bbox, std::pair<std::optional<int32_t>, std::optional<int32_t>> ss,
                 bool mask, int32_t b, std::vector<std::string> cs)
    : component(LTComponent::from_rect(bbox)), name(n), srcsize(ss), imagemask(mask), bits(b), colorspace(std::move(cs)) {}

LTFigure::LTFigure(std::string_view n, const Rect& bbox, const Matrix& m) : name(n), matrix(m) {
    const auto [x, y, w, h] = bbox;
    const Point corners[4] = {{x, y}, {x, y + h}, {x + w, y}, {x + w, y + h}};
    LTComponent box = LTComponent::empty_box();
    // All four corners are mapped because a rotation or skew can make any of them the extreme one.
    // Under the identity matrix, (10, 20, 30, 40) gives the box (10, 20, 40, 60).
    for (const Point& p : corners) box.extend(utils::apply_matrix_pt(m, p));
    container.component = box;
}

// Unlike a figure's, this rectangle holds two corners, not an origin and a size. The rotation is
// only recorded; it does not turn the box.
LTPage::LTPage(int32_t id, const Rect& bbox, double rot) : pageid(id), rotate(rot) {
    container.component = LTComponent::from_rect(bbox);
}

// ---- Lines and boxes ----

bool all_white_space(std::string_view t, bool& seen) {
    // An undecodable byte counts as not white space. `seen` is never reset here, so a caller can
    // carry it over several strings; an empty string returns true and leaves it alone.
    const ByteView bytes = as_bytes(t);
    for (size_t p = 0; p < bytes.size();) {
        const auto [cp, len] = utils::decode_utf8(bytes, p);
        p += len;
        if (!cp || !utils::is_white_space(*cp)) return false;
        seen = true;
    }
    return true;
}

bool line_is_blank(const LTComponent& box, const std::vector<TextLineElement>& elements) {
    // A NaN width or height fails both comparisons, so such a line is judged by its text.
    if (box.width() <= 0 || box.height() <= 0) return true;
    bool any = false;
    for (const auto& e : elements) {
        if (!all_white_space(element_text(e), any)) return false;
    }
    // True only if some element had a character: " " followed by "" is blank, but a line with no
    // elements, or only empty texts, is not.
    return any;
}

const LTComponent& line_component(const TextLineType& l) {
    // The explicit return type keeps this a reference into the variant; without it the lambda
    // would return a copy and the result would dangle.
    return std::visit([](const auto& x) -> const LTComponent& { return x.component; }, l);
}

const std::vector<TextLineElement>& line_elements(const TextLineType& l) {
    return std::visit([](const auto& x) -> const std::vector<TextLineElement>& { return x.elements; }, l);
}

void LTTextBoxHorizontal::add(LTTextLineHorizontal line) {
    component.extend(line.component);
    lines.push_back(std::move(line));
}

void LTTextBoxVertical::add(LTTextLineVertical line) {
    component.extend(line.component);
    lines.push_back(std::move(line));
}

const LTComponent& box_component(const TextBoxType& b) {
    return std::visit([](const auto& x) -> const LTComponent& { return x.component; }, b);
}

int32_t box_index(const TextBoxType& b) {
    return std::visit([](const auto& x) { return x.index; }, b);
}

void set_box_index(TextBoxType& b, int32_t index) {
    std::visit([&](auto& x) { x.index = index; }, b);
}

// ---- Groups ----

LTTextGroup::LTTextGroup(std::vector<TextGroupElement> elems, bool vert) : elements(std::move(elems)), vertical(vert) {
    // Reads each member's stored box, so nested groups are not walked. Without members the box
    // stays empty.
    for (const auto& e : elements) component.extend(e.component());
}

LTTextGroup::LTTextGroup(const LTTextGroup& o) : component(o.component), vertical(o.vertical) {
    // Copies level by level with an explicit stack of (source, copy) pairs.
    std::vector<std::pair<const LTTextGroup*, LTTextGroup*>> stack{{&o, this}};
    while (!stack.empty()) {
        const auto [src, dst] = stack.back();
        stack.pop_back();
        dst->elements.reserve(src->elements.size());
        for (const auto& e : src->elements) {
            if (const auto* b = e.box()) {
                dst->elements.emplace_back(*b);
                continue;
            }
            // Copying the element itself would deep-copy through Box and re-enter this constructor
            // once per nesting level. Instead an empty shell with the box and flag takes its
            // place, and its members are filled in when its pair is popped.
            const LTTextGroup* sg = e.group();
            LTTextGroup shell;
            shell.component = sg->component;
            shell.vertical = sg->vertical;
            dst->elements.emplace_back(std::move(shell));
            // The pointer is to the group the Box owns, not to the vector element. Pairs are
            // popped last first, but member order holds because each group's members are appended
            // in source order.
            stack.emplace_back(sg, dst->elements.back().group());
        }
    }
}

LTTextGroup& LTTextGroup::operator=(const LTTextGroup& o) {
    if (this != &o) {
        // The copy is complete before the old tree is released, so a failed copy leaves this group
        // unchanged and `o` may be a group nested in it.
        LTTextGroup copy(o);
        *this = std::move(copy);
    }
    return *this;
}

LTTextGroup& LTTextGroup::operator=(LTTextGroup&& o) noexcept {
    if (this != &o) {
        // Must come before `elements` is replaced, or the vector would destroy the old nested
        // groups recursively.
        release_children();
        component = o.component;
        elements = std::move(o.elements);
        vertical = o.vertical;
    }
    return *this;
}

LTTextGroup::~LTTextGroup() { release_children(); }

void LTTextGroup::release_children() noexcept {
    // Detach nested groups onto a stack so that each is destroyed with no nested group left in it.
    std::vector<Box<LTTextGroup>> stack;
    auto detach = [&](LTTextGroup& g) {
        for (auto& e : g.elements) {
            // Text boxes stay in place and null pointers are skipped. An element whose Box was
            // taken no longer has a usable group, so afterwards it is fit only for destruction.
            if (auto* b = std::get_if<Box<LTTextGroup>>(&e.v); b && b->get()) stack.push_back(std::move(*b));
        }
    };
    detach(*this);
    while (!stack.empty()) {
        // Taken off the stack before detach pushes more onto it. For A holding B holding C,
        // detaching A stacks B, then detaching B stacks C, and B dies at the end of the pass
        // without C. Its destructor calls release_children again, which finds nothing to detach,
        // so the call depth stays constant.
        Box<LTTextGroup> g = std::move(stack.back());
        stack.pop_back();
        detach(*g);
    }
    elements.clear();
}

}  // namespace kestune::layout
