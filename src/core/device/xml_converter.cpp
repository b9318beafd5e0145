/*
 * Writes laid-out pages as one XML document. The constructor opens the root element, each
 * receive_layout adds a complete page element, and close ends the root, so the calls must come in
 * that order. Within a page, figures are walked as nested elements, text boxes and lines are
 * written down to single characters, and the groups follow at the end. The characters of a line
 * are put in visual order first. Scratch buffers for this are members reused from line to line, so
 * one converter must not render two pages at once.
 */
#include "core/device/xml_converter.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/layout/bidi.h"
#include "core/utils/utf8.h"
#include "core/utils/variant.h"

namespace kestune::device {

using namespace layout;

namespace {

// The one scalar value `text` is made of; none for an empty text, several characters or
// ill-formed UTF-8.
std::optional<char32_t> single_char(std::string_view text) {
    // The decoded length must cover the whole text: "é" decodes as two bytes out of two and
    // passes, while "ab" decodes as one byte out of two and gives none.
    if (text.empty()) return std::nullopt;
    const auto [cp, len] = utils::decode_utf8(as_bytes(text), 0);
    if (!cp || len != text.size()) return std::nullopt;
    return cp;
}

// `s` with its characters in reverse order (an ill-formed sequence counts as one character).
void reverse_chars(std::string_view s, std::string& out) {
    // The characters are copied to mirrored offsets, so `out` must not be the string `s` views.
    // For "aé" (three bytes), "a" goes to offset 2 and the two bytes of "é" to offset 0, in their
    // own order.
    out.resize(s.size());
    const ByteView b = as_bytes(s);
    for (size_t p = 0; p < b.size();) {
        const size_t len = utils::decode_utf8(b, p).second;
        std::copy_n(s.data() + p, len, out.data() + (s.size() - p - len));
        p += len;
    }
}

// Only an annotation counts: a recorded LTChar holding a line end is reordered with the rest of
// the line.
bool is_line_end(const TextLineElement& e) {
    const auto* anno = std::get_if<LTAnno>(&e);
    return anno && anno->text == "\n";
}

}  // namespace

// Output begins at construction. The commit's result is dropped because a constructor cannot
// return it; the buffer remembers the first refused write, and a later commit reports it.
XMLConverter::XMLConverter(utils::ByteSink& outfp, std::string codec_, int32_t pageno_,
                           std::optional<LAParams> laparams_)
    : codec(std::move(codec_)), pageno(pageno_), laparams(std::move(laparams_)), out_(outfp) {
    if (codec.empty()) {
        out_.put("<?xml version=\"1.0\" ?>\n");
    } else {
        out_.put("<?xml version=\"1.0\" encoding=\"");
        out_.put_text(declared_charset(codec), OutputBuffer::kStripControls);
        out_.put("\" ?>\n");
    }
    out_.put("<pages>\n");
    (void)out_.commit();
}

Result<void> XMLConverter::receive_layout(const LTPage& ltpage) {
    out_.put("<page id=\"");
    out_.put_int(ltpage.pageid);
    out_.put("\" bbox=\"");
    out_.put_bbox(ltpage.container.component);
    out_.put("\" rotate=\"");
    out_.put_i32(ltpage.rotate);
    out_.put("\">\n");
    walk_items(
        ltpage.container.items,
        [this](const LTItem& item) -> const std::vector<LTItem>* {
            if (const auto* fig = std::get_if<Box<LTFigure>>(&item)) {
                out_.put("<figure name=\"");
                out_.put_text((*fig)->name, xml_text_controls(stripcontrol));
                out_.put("\" bbox=\"");
                out_.put_bbox((*fig)->container.component);
                out_.put("\">\n");
                // Giving the children back makes the walk enter the figure; the second callback
                // writes the end tag once they are done. Only figures give children here, so that
                // callback needs no check of the type.
                return &(*fig)->container.items;
            }
            render_leaf(item);  // a nested page writes nothing
            out_.maybe_commit();
            return nullptr;
        },
        [this](const LTItem&) { out_.put("</figure>\n"); });
    // Groups that were not kept leave the layout element out altogether, while a list that is
    // there but empty still gives an empty element.
    if (ltpage.container.groups) {
        out_.put("<layout>\n");
        for (const LTTextGroup& group : *ltpage.container.groups) show_group(group);
        out_.put("</layout>\n");
    }
    out_.put("</page>\n");
    return out_.commit();
}

// Call it once, after the last page: nothing here stops a second end tag or a page written after
// it.
Result<void> XMLConverter::close() {
    out_.put("</pages>\n");
    return out_.commit();
}

// Groups nest as deep as there are boxes: walked with a stack of their own.
void XMLConverter::show_group(const LTTextGroup& root) {
    // `next` is the index of the element to write when the walk comes back to this group.
    struct Frame {
        const LTTextGroup* group;
        size_t next;
    };
    auto open = [this](const LTTextGroup& g) {
        out_.put("<textgroup bbox=\"");
        out_.put_bbox(g.component);
        out_.put("\">\n");
    };
    std::vector<Frame> stack;
    open(root);
    stack.push_back({&root, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.group->elements.size()) {
            out_.put("</textgroup>\n");
            stack.pop_back();
            continue;
        }
        // The index moves on before a child is opened, so the walk resumes at the sibling. It must
        // also happen before the push_back below, which may move the frames and leave `top`
        // dangling; `e` stays valid because it lies in the group, not in the stack.
        const TextGroupElement& e = top.group->elements[top.next++];
        if (const TextBoxType* box = e.box()) {
            // A reference only: the id is the same box_index that render_leaf writes on the full
            // textbox element. A group of box 0 and a subgroup of boxes 1 and 2 gives the outer
            // tag, box 0, the inner tag, boxes 1 and 2, then both end tags.
            out_.put("<textbox id=\"");
            out_.put_int(box_index(*box));
            out_.put("\" bbox=\"");
            out_.put_bbox(box_component(*box));
            out_.put("\" />\n");
        } else {
            open(*e.group());
            stack.push_back({e.group(), 0});
        }
        out_.maybe_commit();
    }
}

void XMLConverter::render_leaf(const LTItem& item) {
    // Lines and rectangles share this form, without points; a plain curve is written separately
    // because it also lists its points.
    auto shape = [this](const char* name, const LTCurve& c) {
        out_.put('<');
        out_.put(name);
        out_.put(" linewidth=\"");
        out_.put_i32(c.linewidth);
        out_.put("\" bbox=\"");
        out_.put_bbox(c.component);
        out_.put("\" />\n");
    };
    std::visit(
        [&](const auto& leaf) {
            using T = std::decay_t<decltype(leaf)>;
            if constexpr (std::is_same_v<T, LTChar>) {
                render_char(leaf);
            } else if constexpr (std::is_same_v<T, LTAnno>) {
                render_anno(leaf);
            } else if constexpr (std::is_same_v<T, LTCurve>) {
                out_.put("<curve linewidth=\"");
                out_.put_i32(leaf.linewidth);
                out_.put("\" bbox=\"");
                out_.put_bbox(leaf.component);
                out_.put("\" pts=\"");
                // One flat list, x before y: the points (1, 2) and (3, 4) are written as the four
                // numbers 1, 2, 3, 4.
                for (size_t i = 0; i < leaf.pts.size(); ++i) {
                    if (i) out_.put(',');
                    out_.put_fixed3(leaf.pts[i][0]);
                    out_.put(',');
                    out_.put_fixed3(leaf.pts[i][1]);
                }
                out_.put("\"/>\n");
            } else if constexpr (std::is_same_v<T, LTLine>) {
                shape("line", leaf.curve);
            } else if constexpr (std::is_same_v<T, LTRect>) {
                shape("rect", leaf.curve);
            } else if constexpr (std::is_same_v<T, LTImage>) {
                out_.put("<image width=\"");
                out_.put_i32(leaf.component.width());
                out_.put("\" height=\"");
                out_.put_i32(leaf.component.height());
                out_.put("\" />\n");
            } else if constexpr (std::is_same_v<T, TextLineType>) {
                std::visit([this](const auto& line) { render_textline(line); }, leaf);
            } else if constexpr (std::is_same_v<T, TextBoxType>) {
                out_.put("<textbox id=\"");
                out_.put_int(box_index(leaf));
                out_.put("\" bbox=\"");
                out_.put_bbox(box_component(leaf));
                out_.put(box_is_vertical(leaf) ? "\" wmode=\"vertical\">\n" : "\">\n");
                std::visit(
                    [this](const auto& b) {
                        for (const auto& line : b.lines) render_textline(line);
                    },
                    leaf);
                out_.put("</textbox>\n");
            } else {
                // Figures are walked by the caller; a nested page writes nothing.
                static_assert(utils::is_one_of<T, Box<LTFigure>, Box<LTPage>>);
            }
        },
        item);
}

// Serves the line types of both the line and the box variants, so a line reads the same inside a
// box and outside one.
template <class Line>
void XMLConverter::render_textline(const Line& line) {
    out_.put("<textline bbox=\"");
    out_.put_bbox(line.component);
    out_.put("\">\n");
    render_textline_elements_with_bidi(line.elements);
    out_.put("</textline>\n");
    out_.maybe_commit();
}

void XMLConverter::render_textline_element(const TextLineElement& element) {
    if (const auto* c = std::get_if<LTChar>(&element)) {
        render_char(*c);
    } else {
        render_anno(std::get<LTAnno>(element));
    }
}

void XMLConverter::render_char(const LTChar& c) {
    out_.put("<text font=\"");
    out_.put_text(c.fontname.view(), xml_text_controls(stripcontrol));
    out_.put("\" bbox=\"");
    out_.put_bbox(c.component);
    out_.put("\" size=\"");
    out_.put_fixed3(c.size);
    out_.put("\">");
    write_element_text(c.text);
    out_.put("</text>\n");
}

void XMLConverter::render_anno(const LTAnno& a) {
    out_.put("<text>");
    write_element_text(a.text);
    out_.put("</text>\n");
}

// Normalising happens as the text is written, after the line's order is settled, so the matching
// of characters to elements works on the text before this change.
void XMLConverter::write_element_text(std::string_view text) {
    // Only a text holding Arabic presentation forms changes (and costs a copy).
    if (contains_arabic_presentation_forms(text)) {
        normalized_ = normalize_presentation_forms_for_output(text);
        write_text(normalized_);
    } else {
        write_text(text);
    }
}

// The flag is read at each write, so a change to it applies from the next text on.
void XMLConverter::write_text(std::string_view text) { out_.put_text(text, xml_text_controls(stripcontrol)); }

// Orders whole elements, not bare text, since each character carries its own font, box and size.
// The line's text is reordered as a string, and the elements are then arranged to spell the
// result. If they cannot be matched one by one, a plain reversal is tried, and failing that the
// stored order is kept, so no element is lost.
void XMLConverter::render_textline_elements_with_bidi(const std::vector<TextLineElement>& elements) {
    if (elements.empty()) return;
    // Trailing line ends stay last, whatever the direction of the line.
    size_t core = elements.size();
    while (core > 0 && is_line_end(elements[core - 1])) --core;

    logical_.clear();
    for (size_t i = 0; i < core; ++i) logical_ += element_text(elements[i]);
    const std::string visual = reorder_text_per_line(logical_);

    auto write_in_order = [&] {
        for (size_t i = 0; i < core; ++i) render_textline_element(elements[i]);
    };
    auto write_tail = [&] {
        for (size_t i = core; i < elements.size(); ++i) render_textline_element(elements[i]);
    };

    // Nothing moved, which spares the line the matching below.
    if (visual == logical_) {
        write_in_order();
        write_tail();
        return;
    }

    // Match each visual character to the oldest unused element of that character.
    bool matched = true;
    by_char_.clear();
    for (size_t i = 0; i < core && matched; ++i) {
        // An element with an empty text or several characters, such as a ligature given as "fi",
        // cannot be placed by one character and ends the matching for the whole line.
        const auto cp = single_char(element_text(elements[i]));
        if (cp) {
            by_char_.emplace_back(*cp, static_cast<uint32_t>(i));
        } else {
            matched = false;
        }
    }
    if (matched) {
        // Sorting by character, then index, puts equal characters side by side with the earliest
        // element first: b, a, b becomes (a, 1), (b, 0), (b, 2).
        std::sort(by_char_.begin(), by_char_.end());
        taken_.assign(by_char_.size(), 0);
        order_.clear();
        const ByteView v = as_bytes(visual);
        for (size_t p = 0; p < v.size() && matched;) {
            const auto [cp, len] = utils::decode_utf8(v, p);
            p += len;
            // Index 0 is the lowest possible, so the search lands on the first entry of the
            // character's run.
            const auto run = cp ? std::lower_bound(by_char_.begin(), by_char_.end(), std::pair{*cp, uint32_t{0}})
                                : by_char_.end();
            if (run == by_char_.end() || run->first != *cp) {
                matched = false;
                break;
            }
            const size_t first = static_cast<size_t>(run - by_char_.begin());
            // The count of used entries is kept at the run's first position. In the example the
            // run of b starts at 1: the first b takes entry 1 (element 0), the second takes entry
            // 2 (element 2), and a third would pass the end and fail.
            const size_t next = first + taken_[first];
            if (next >= by_char_.size() || by_char_[next].first != *cp) {
                matched = false;
                break;
            }
            order_.push_back(by_char_[next].second);
            ++taken_[first];
        }
        // No entry is taken twice, so equal counts mean each element appears exactly once; a
        // shorter visual text would otherwise drop elements.
        matched = matched && order_.size() == core;
    }
    if (matched) {
        for (uint32_t i : order_) render_textline_element(elements[i]);
    } else {
        // Elements of several characters can still be placed when the visual text is the exact
        // reverse of the line: they are written last to first, each with its own text unchanged.
        reverse_chars(logical_, reversed_);
        if (!logical_.empty() && visual == reversed_) {
            for (size_t i = core; i > 0; --i) render_textline_element(elements[i - 1]);
        } else {
            write_in_order();
        }
    }
    write_tail();
}

}  // namespace kestune::device
