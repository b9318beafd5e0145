// Layout items: the owned tree a page's layout analysis yields (LTPage and everything under it),
// walked by the converters and wrapped by the Python layout classes. Boxes are in PDF user space,
// y up. Strings and colours that repeat across a page's characters are shared, immutable values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/layout/shared.h"
#include "core/model/objects.h"  // Box: owning pointer with deep copies
#include "core/utils/matrix.h"

namespace kestune::layout {

struct LAParams;
class LayoutArena;

using utils::Matrix;
using utils::Point;
using utils::Rect;

inline constexpr double kMaxFinite = std::numeric_limits<double>::max();

// The box of every item.
struct LTComponent {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    // The box before any point has been seen: +max for x0 and y0, -max for x1 and y1.
    static constexpr LTComponent empty_box() { return {kMaxFinite, kMaxFinite, -kMaxFinite, -kMaxFinite}; }
    static constexpr LTComponent from_rect(const Rect& r) { return {r[0], r[1], r[2], r[3]}; }

    Rect bbox() const { return {x0, y0, x1, y1}; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    // A NaN width or height never counts as empty.
    bool is_empty() const { return width() <= 0 || height() <= 0; }
    void set_bbox(const Rect& r) { *this = from_rect(r); }

    bool is_hoverlap(const LTComponent& b) const { return b.x0 <= x1 && x0 <= b.x1; }
    bool is_voverlap(const LTComponent& b) const { return b.y0 <= y1 && y0 <= b.y1; }
    // Meaningful for overlapping boxes only.
    double hoverlap(const LTComponent& b) const { return utils::nan_min(std::fabs(x0 - b.x1), std::fabs(x1 - b.x0)); }
    double voverlap(const LTComponent& b) const { return utils::nan_min(std::fabs(y0 - b.y1), std::fabs(y1 - b.y0)); }
    double hdistance(const LTComponent& b) const { return is_hoverlap(b) ? 0.0 : hoverlap(b); }
    double vdistance(const LTComponent& b) const { return is_voverlap(b) ? 0.0 : voverlap(b); }

    // Grows the box to hold `b` (min of the lower corner, max of the upper; NaN loses).
    void extend(const LTComponent& b) {
        x0 = utils::nan_min(x0, b.x0);
        y0 = utils::nan_min(y0, b.y0);
        x1 = utils::nan_max(x1, b.x1);
        y1 = utils::nan_max(y1, b.y1);
    }
    // Grows the box to hold a point.
    void extend(const Point& p) {
        x0 = utils::nan_min(x0, p[0]);
        y0 = utils::nan_min(y0, p[1]);
        x1 = utils::nan_max(x1, p[0]);
        y1 = utils::nan_max(y1, p[1]);
    }

    friend bool operator==(const LTComponent&, const LTComponent&) = default;
};

// One shown glyph.
struct LTChar {
    LTComponent component;
    std::string text;  // the glyph's Unicode text, or "(cid:N)"
    SharedStr fontname;
    double size = 0.0;
    bool upright = true;
    double adv = 0.0;
    Matrix matrix = utils::kIdentityMatrix;
    std::optional<int32_t> mcid;
    std::optional<SharedStr> tag;
    std::optional<SharedStr> ncs;
    std::optional<SharedStr> scs;
    std::optional<SharedFloats> non_stroking_color;
    std::optional<SharedFloats> stroking_color;

    double x0() const { return component.x0; }
    double y0() const { return component.y0; }
    double x1() const { return component.x1; }
    double y1() const { return component.y1; }
    Rect bbox() const { return component.bbox(); }
    double width() const { return component.width(); }
    double height() const { return component.height(); }

    void set_ncs(std::optional<SharedStr> v) { ncs = std::move(v); }
    void set_scs(std::optional<SharedStr> v) { scs = std::move(v); }

    static class LTCharBuilder builder(const Rect& bbox, std::string_view text, SharedStr fontname, double size);
    // A character with every field given; ncs and scs stay empty.
    static LTChar with_colors_matrix(const Rect& bbox, std::string_view text, SharedStr fontname, double size,
                                     bool upright, double adv, const Matrix& matrix, std::optional<int32_t> mcid,
                                     std::optional<SharedStr> tag, std::optional<SharedFloats> non_stroking_color,
                                     std::optional<SharedFloats> stroking_color);

    friend bool operator==(const LTChar&, const LTChar&) = default;
};

// Builds an LTChar: upright, no advance, the identity matrix and no optional field until set.
class LTCharBuilder {
public:
    LTCharBuilder(const Rect& bbox, std::string_view text, SharedStr fontname, double size);

    LTCharBuilder& upright(bool v) { c_.upright = v; return *this; }
    LTCharBuilder& tag(std::optional<SharedStr> v) { c_.tag = std::move(v); return *this; }
    LTCharBuilder& ncs(std::optional<SharedStr> v) { c_.ncs = std::move(v); return *this; }
    LTCharBuilder& scs(std::optional<SharedStr> v) { c_.scs = std::move(v); return *this; }
    LTCharBuilder& non_stroking_color(std::optional<SharedFloats> v) { c_.non_stroking_color = std::move(v); return *this; }
    LTCharBuilder& stroking_color(std::optional<SharedFloats> v) { c_.stroking_color = std::move(v); return *this; }
    LTChar build() && { return std::move(c_); }
    LTChar build() const& { return c_; }

private:
    friend struct LTChar;
    LTChar c_;
};

// Text that layout analysis inserted (a word space, a line end); it has no box.
struct LTAnno {
    std::string text;

    LTAnno() = default;
    explicit LTAnno(std::string_view t) : text(t) {}
    friend bool operator==(const LTAnno&, const LTAnno&) = default;
};

// One operation of a path as drawn: its operator letter and its mapped points.
using PathOp = std::pair<char, std::vector<Point>>;
using DashingStyle = std::pair<std::vector<double>, double>;

// A painted path.
struct LTCurve {
    LTComponent component = LTComponent::empty_box();
    std::vector<Point> pts;
    double linewidth = 0.0;
    bool stroke = false;
    bool fill = false;
    bool evenodd = false;
    std::optional<SharedFloats> stroking_color;
    std::optional<SharedFloats> non_stroking_color;
    std::optional<std::vector<PathOp>> original_path;
    std::optional<DashingStyle> dashing_style;
    std::optional<int32_t> mcid;
    std::optional<SharedStr> tag;

    LTCurve() = default;
    // The box is the bounds of the points, folded from the empty box.
    LTCurve(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
            std::optional<SharedFloats> stroking_color, std::optional<SharedFloats> non_stroking_color);
    static LTCurve new_with_dashing(double linewidth, std::vector<Point> pts, bool stroke, bool fill, bool evenodd,
                                    std::optional<SharedFloats> stroking_color,
                                    std::optional<SharedFloats> non_stroking_color,
                                    std::optional<std::vector<PathOp>> original_path,
                                    std::optional<DashingStyle> dashing_style);

    double x0() const { return component.x0; }
    double y0() const { return component.y0; }
    double x1() const { return component.x1; }
    double y1() const { return component.y1; }

    void set_marked_content(std::optional<int32_t> m, std::optional<SharedStr> t) {
        mcid = m;
        tag = std::move(t);
    }
    // The points as "x,y" pairs with three decimals, joined by ",".
    std::string get_pts() const;

    friend bool operator==(const LTCurve&, const LTCurve&) = default;
};

// What lines and rectangles share: the curve they are, with its box and marked content.
struct CurveShape {
    LTCurve curve;

    double x0() const { return curve.x0(); }
    double y0() const { return curve.y0(); }
    double x1() const { return curve.x1(); }
    double y1() const { return curve.y1(); }
    void set_marked_content(std::optional<int32_t> m, std::optional<SharedStr> t) {
        curve.set_marked_content(m, std::move(t));
    }
    friend bool operator==(const CurveShape&, const CurveShape&) = default;
};

// A straight segment: a curve whose points are its two ends.
struct LTLine : CurveShape {
    LTLine() = default;
    LTLine(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
           std::optional<SharedFloats> stroking_color, std::optional<SharedFloats> non_stroking_color);
    static LTLine new_with_dashing(double linewidth, Point p0, Point p1, bool stroke, bool fill, bool evenodd,
                                   std::optional<SharedFloats> stroking_color,
                                   std::optional<SharedFloats> non_stroking_color,
                                   std::optional<std::vector<PathOp>> original_path,
                                   std::optional<DashingStyle> dashing_style);
    friend bool operator==(const LTLine&, const LTLine&) = default;
};

// A rectangle: a curve whose points are the corners (x0, y0), (x1, y0), (x1, y1), (x0, y1) of the
// box as given; its component is normalised even when the given box is reversed.
struct LTRect : CurveShape {
    LTRect() = default;
    LTRect(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
           std::optional<SharedFloats> stroking_color, std::optional<SharedFloats> non_stroking_color);
    static LTRect new_with_dashing(double linewidth, const Rect& bbox, bool stroke, bool fill, bool evenodd,
                                   std::optional<SharedFloats> stroking_color,
                                   std::optional<SharedFloats> non_stroking_color,
                                   std::optional<std::vector<PathOp>> original_path,
                                   std::optional<DashingStyle> dashing_style);
    friend bool operator==(const LTRect&, const LTRect&) = default;
};

// A drawn image, with the box of the figure that draws it.
struct LTImage {
    LTComponent component;
    std::string name;
    std::pair<std::optional<int32_t>, std::optional<int32_t>> srcsize;
    bool imagemask = false;
    int32_t bits = 0;
    std::vector<std::string> colorspace;

    LTImage() = default;
    LTImage(std::string_view name, const Rect& bbox, std::pair<std::optional<int32_t>, std::optional<int32_t>> srcsize,
            bool imagemask, int32_t bits, std::vector<std::string> colorspace);

    double x0() const { return component.x0; }
    double y0() const { return component.y0; }
    double x1() const { return component.x1; }
    double y1() const { return component.y1; }
    friend bool operator==(const LTImage&, const LTImage&) = default;
};

// ---- Text lines, boxes and groups ----

// Characters are held inline (no allocation per character); annos are the inserted spaces and line ends.
using TextLineElement = std::variant<LTChar, LTAnno>;

// The text of one line element.
inline std::string_view element_text(const TextLineElement& e) {
    return std::visit([](const auto& x) { return std::string_view(x.text); }, e);
}

// Whether every character of `t` is White_Space; `seen` is set when `t` has any character.
bool all_white_space(std::string_view t, bool& seen);

// Whether a line with this box and these elements counts as empty: a box of no width or height,
// or a non-empty text made only of White_Space characters.
bool line_is_blank(const LTComponent& box, const std::vector<TextLineElement>& elements);

struct LTTextLineHorizontal {
    LTComponent component = LTComponent::empty_box();
    double word_margin = 0.0;
    double x1_tracker = kMaxFinite;  // x1 of the last character added
    std::vector<TextLineElement> elements;

    // Appends one element; the box and the tracker stay as they are.
    void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
    // The text in visual order (bidi reordering, presentation forms normalised).
    std::string get_text() const;
    bool is_empty() const { return line_is_blank(component, elements); }
    friend bool operator==(const LTTextLineHorizontal&, const LTTextLineHorizontal&) = default;
};

struct LTTextLineVertical {
    LTComponent component = LTComponent::empty_box();
    double word_margin = 0.0;
    double y0_tracker = -kMaxFinite;  // y0 of the last character added
    std::vector<TextLineElement> elements;

    void add_element(TextLineElement e) { elements.push_back(std::move(e)); }
    std::string get_text() const;
    bool is_empty() const { return line_is_blank(component, elements); }
    friend bool operator==(const LTTextLineVertical&, const LTTextLineVertical&) = default;
};

using TextLineType = std::variant<LTTextLineHorizontal, LTTextLineVertical>;

const LTComponent& line_component(const TextLineType& l);
const std::vector<TextLineElement>& line_elements(const TextLineType& l);

struct LTTextBoxHorizontal {
    LTComponent component = LTComponent::empty_box();
    std::vector<LTTextLineHorizontal> lines;
    int32_t index = -1;  // reading-order number, -1 until assigned

    // Unions the box with the line's box and appends the line.
    void add(LTTextLineHorizontal line);
    // Orders the lines from the top (stable, by y1 descending).
    void analyze();
    std::string get_text() const;
    bool is_empty() const { return component.is_empty(); }
    friend bool operator==(const LTTextBoxHorizontal&, const LTTextBoxHorizontal&) = default;
};

struct LTTextBoxVertical {
    LTComponent component = LTComponent::empty_box();
    std::vector<LTTextLineVertical> lines;
    int32_t index = -1;

    void add(LTTextLineVertical line);
    // Orders the lines from the right (stable, by x1 descending).
    void analyze();
    std::string get_text() const;
    bool is_empty() const { return component.is_empty(); }
    friend bool operator==(const LTTextBoxVertical&, const LTTextBoxVertical&) = default;
};

using TextBoxType = std::variant<LTTextBoxHorizontal, LTTextBoxVertical>;

const LTComponent& box_component(const TextBoxType& b);
int32_t box_index(const TextBoxType& b);
void set_box_index(TextBoxType& b, int32_t index);
inline bool box_is_vertical(const TextBoxType& b) { return std::holds_alternative<LTTextBoxVertical>(b); }

class LTTextGroup;

// One member of a text group: a text box or a nested group.
struct TextGroupElement {
    std::variant<TextBoxType, Box<LTTextGroup>> v;

    TextGroupElement(TextBoxType b) : v(std::move(b)) {}
    TextGroupElement(LTTextGroup g);

    bool is_box() const { return std::holds_alternative<TextBoxType>(v); }
    const TextBoxType* box() const { return std::get_if<TextBoxType>(&v); }
    TextBoxType* box() { return std::get_if<TextBoxType>(&v); }
    const LTTextGroup* group() const;
    LTTextGroup* group();
    // A vertical text box, or a group whose vertical flag is set.
    bool is_vertical() const;
    const LTComponent& component() const;

    double x0() const { return component().x0; }
    double y0() const { return component().y0; }
    double x1() const { return component().x1; }
    double y1() const { return component().y1; }
};

// A node of the hierarchy of text boxes. Trees can be as deep as the number of boxes, so copying,
// destroying and walking them never recurse on depth.
class LTTextGroup {
public:
    LTComponent component = LTComponent::empty_box();
    std::vector<TextGroupElement> elements;
    bool vertical = false;

    LTTextGroup() = default;
    // The box is the union of the elements' boxes.
    LTTextGroup(std::vector<TextGroupElement> elements, bool vertical);
    LTTextGroup(const LTTextGroup& o);
    LTTextGroup(LTTextGroup&&) noexcept = default;
    LTTextGroup& operator=(const LTTextGroup& o);
    LTTextGroup& operator=(LTTextGroup&& o) noexcept;
    ~LTTextGroup();

    double x0() const { return component.x0; }
    double y0() const { return component.y0; }
    double x1() const { return component.x1; }
    double y1() const { return component.y1; }

    // Orders every box's lines and every group's members of the tree (flow order by boxes_flow).
    void analyze(const LAParams& laparams);
    // Copies of every box of the tree, depth first in member order.
    std::vector<TextBoxType> collect_textboxes() const;
    // The same boxes moved out of the tree, which keeps its shape with emptied boxes.
    std::vector<TextBoxType> take_textboxes();

private:
    void release_children() noexcept;
};

inline TextGroupElement::TextGroupElement(LTTextGroup g) : v(Box<LTTextGroup>(std::move(g))) {}
inline const LTTextGroup* TextGroupElement::group() const {
    const auto* b = std::get_if<Box<LTTextGroup>>(&v);
    return b ? b->get() : nullptr;
}
inline LTTextGroup* TextGroupElement::group() {
    auto* b = std::get_if<Box<LTTextGroup>>(&v);
    return b ? b->get() : nullptr;
}
inline bool TextGroupElement::is_vertical() const {
    if (const auto* b = box()) return box_is_vertical(*b);
    return group()->vertical;
}
inline const LTComponent& TextGroupElement::component() const {
    if (const auto* b = box()) return box_component(*b);
    return group()->component;
}

// Numbers the boxes of group trees in depth-first member order.
struct IndexAssigner {
    int32_t index = 0;
    void run(LTTextGroup& group);
};

// ---- Items and containers ----

struct LTFigure;
struct LTPage;

using LTItem = std::variant<LTChar, LTAnno, LTCurve, LTLine, LTRect, LTImage, TextLineType, TextBoxType, Box<LTFigure>,
                            Box<LTPage>>;

struct LTLayoutContainer {
    LTComponent component;
    std::vector<LTItem> items;
    std::optional<std::vector<LTTextGroup>> groups;

    void add(LTItem item) { items.push_back(std::move(item)); }
    // Groups the container's characters into lines and boxes and puts them in reading order.
    // Without `keep_groups` the hierarchy of text groups is not kept (`groups` stays empty), which
    // spares copying every box into it when only the boxes are read. The characters of figures
    // stay as drawn unless `all_texts` is set: then each figure is analysed the same way.
    void analyze(const LAParams& laparams, bool keep_groups = true);
    // The same analysis when the characters were gathered apart: `items` holds every other item
    // (in drawing order) and `chars` the characters, in drawing order. A text-only arena gives
    // lines that hold their text as one anno instead of their characters.
    void analyze_with_chars(const LAParams& laparams, bool keep_groups, LayoutArena&& chars);

private:
    // The analysis of this container's own characters; its figures are left as they are.
    void analyze_own(const LAParams& laparams, bool keep_groups);
};

// A Form or Image XObject as drawn: its items stay as drawn, unless layout analysis is asked to
// take in the text of figures too (`all_texts`).
struct LTFigure {
    LTLayoutContainer container;
    std::string name;
    Matrix matrix = utils::kIdentityMatrix;

    LTFigure() = default;
    // `bbox` is (x, y, width, height); the component bounds its four corners mapped by `matrix`.
    LTFigure(std::string_view name, const Rect& bbox, const Matrix& matrix);

    void add(LTItem item) { container.add(std::move(item)); }
    double x0() const { return container.component.x0; }
    double y0() const { return container.component.y0; }
    double x1() const { return container.component.x1; }
    double y1() const { return container.component.y1; }
};

struct LTPage {
    LTLayoutContainer container;
    int32_t pageid = 0;
    double rotate = 0.0;

    LTPage() = default;
    LTPage(int32_t pageid, const Rect& bbox, double rotate);

    void add(LTItem item) { container.add(std::move(item)); }
    void analyze(const LAParams& laparams, bool keep_groups = true) { container.analyze(laparams, keep_groups); }
    double x0() const { return container.component.x0; }
    double y0() const { return container.component.y0; }
    double x1() const { return container.component.x1; }
    double y1() const { return container.component.y1; }
};

}  // namespace kestune::layout
