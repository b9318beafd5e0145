/*
 * Turns page layouts into HTML placed by inline styles, sent through the one buffer out_.
 * receive_layout moves yoffset from the page's top edge to its y = 0 line, walks the items, opens
 * a div around the content of a figure and hands other items to render_leaf, then outlines the
 * text groups. place_border and place_text look their kind up in the colour tables, so a kind
 * missing there draws nothing. The constructor writes the head and close the footer, so pages must
 * be received between the two.
 */
#include "core/device/html_converter.h"

#include <charconv>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/utils/variant.h"

namespace kestune::device {

using namespace layout;

ColorTable default_rect_colors() { return {{"curve", "black"}, {"page", "gray"}}; }
ColorTable default_text_colors() { return {{"char", "black"}}; }

ColorTable debug_rect_colors() {
    ColorTable t = default_rect_colors();
    // insert keeps entries that are already there, so the "curve" and "page" colours of the
    // default table survive.
    t.insert({{"figure", "yellow"}, {"textline", "magenta"}, {"textbox", "cyan"}, {"textgroup", "red"}});
    return t;
}

ColorTable debug_text_colors() {
    ColorTable t = default_text_colors();
    t.emplace("textbox", "blue");
    return t;
}

HTMLConverter::HTMLConverter(utils::ByteSink& outfp, std::string codec_, int32_t pageno_,
                             std::optional<LAParams> laparams_, int32_t debug)
    : codec(std::move(codec_)), pageno(pageno_), laparams(std::move(laparams_)),
      rect_colors(debug > 0 ? debug_rect_colors() : default_rect_colors()),
      text_colors(debug > 0 ? debug_text_colors() : default_text_colors()), out_(outfp) {
    out_.put("<html><head>\n");
    if (codec.empty()) {
        out_.put("<meta http-equiv=\"Content-Type\" content=\"text/html\">\n");
    } else {
        out_.put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
        out_.put_text(declared_charset(codec), OutputBuffer::kStripControls);
        out_.put("\">\n");
    }
    // The commit result can be dropped here because out_ remembers the first refused write, and
    // status() and later calls return it.
    out_.put("</head><body>\n");
    (void)out_.commit();
}

// Once a page has been written, yoffset already includes the gap after it, so a new margin then
// changes later gaps only.
void HTMLConverter::set_pagemargin(int32_t v) {
    pagemargin = v;
    if (!started_) yoffset = v;
}

Result<void> HTMLConverter::receive_layout(const LTPage& ltpage) {
    started_ = true;
    const LTComponent& box = ltpage.container.component;
    // Layout y grows upwards and CSS top grows downwards, so positions are computed as yoffset -
    // y. With yoffset 50 and a page 792 high, yoffset becomes 842: the top edge lands at 842 - 792
    // = 50 and the line y = 0 at 842.
    yoffset += box.y1;
    place_border("page", box);
    if (showpageno) {
        out_.put("<div style=\"position:absolute; top:");
        // Subtracting box.y1 gives back the page's top edge, so the anchor that the footer links
        // to sits level with the top of the page.
        out_.put_i32((yoffset - box.y1) * scale);
        out_.put("px;\"><a name=\"");
        out_.put_int(ltpage.pageid);
        out_.put("\">Page ");
        out_.put_int(ltpage.pageid);
        out_.put("</a></div>\n");
    }
    walk_items(
        ltpage.container.items,
        [this](const LTItem& item) -> const std::vector<LTItem>* {
            // Returning the figure's items makes the walk go on into them, and the second callback
            // then writes the closing tag of the div opened here. The two must stay paired or the
            // following elements would nest wrongly.
            if (const auto* fig = std::get_if<Box<LTFigure>>(&item)) {
                const LTComponent& c = (*fig)->container.component;
                begin_div("figure", c.x0, c.y1, c.width(), c.height(), "lr-tb");
                return &(*fig)->container.items;
            }
            render_leaf(item);  // a nested page writes nothing
            out_.maybe_commit();
            return nullptr;
        },
        [this](const LTItem&) { end_div(); });
    // Groups exist only if the analysis kept them. They are drawn after the items, and only when
    // rect_colors has a "textgroup" entry.
    if (ltpage.container.groups) {
        for (const LTTextGroup& group : *ltpage.container.groups) show_group(group);
    }
    // yoffset stands at the page's y = 0 line, so adding the margin gives the next page's top
    // edge: 842 + 50 = 892 in the example above.
    yoffset += pagemargin;
    // Stops at INT32_MAX, since incrementing past it would be signed overflow.
    if (pageno < INT32_MAX) ++pageno;
    return out_.commit();
}

// With pageno 4 the footer links to 1, 2 and 3; with pageno 1 the list is empty. The link targets
// are the anchors that receive_layout writes while showpageno is on.
Result<void> HTMLConverter::close() {
    out_.put("<div style=\"position:absolute; top:0px;\">Page: ");
    for (int64_t n = 1; n < pageno; ++n) {
        if (n > 1) out_.put(", ");
        out_.put("<a href=\"#");
        out_.put_int(n);
        out_.put("\">");
        out_.put_int(n);
        out_.put("</a>");
        out_.maybe_commit();
    }
    out_.put("</div>\n</body></html>\n");
    return out_.commit();
}

// Outlines of the groups, each before the groups inside it (walked without recursion: groups
// nest as deep as there are boxes).
void HTMLConverter::show_group(const LTTextGroup& root) {
    std::vector<const LTTextGroup*> stack{&root};
    while (!stack.empty()) {
        const LTTextGroup* g = stack.back();
        stack.pop_back();
        place_border("textgroup", g->component);
        // Pushed last to first so that the first inner group is popped first, which keeps the
        // outlines in element order. Elements that are not groups give a null pointer and are
        // skipped.
        for (size_t i = g->elements.size(); i > 0; --i) {
            if (const LTTextGroup* inner = g->elements[i - 1].group()) stack.push_back(inner);
        }
        out_.maybe_commit();
    }
}

void HTMLConverter::render_leaf(const LTItem& item) {
    std::visit(
        [this](const auto& leaf) {
            using T = std::decay_t<decltype(leaf)>;
            if constexpr (std::is_same_v<T, LTChar>) {
                // Exact mode places the character by its own box. Normal mode writes an inline
                // span without a position, which flows after the text before it.
                if (exact()) {
                    place_border("char", leaf.component);
                    place_text("char", leaf.text, leaf.component.x0, leaf.component.y1, leaf.size);
                } else {
                    put_text(leaf.text, leaf.fontname.view(), leaf.size);
                }
            } else if constexpr (std::is_same_v<T, LTAnno>) {
                write_text(leaf.text);
            } else if constexpr (std::is_same_v<T, LTCurve>) {
                place_border("curve", leaf.component);
            } else if constexpr (std::is_same_v<T, LTImage>) {
                place_image(leaf);
            } else if constexpr (std::is_same_v<T, TextLineType>) {
                place_border("textline", line_component(leaf));
            } else if constexpr (std::is_same_v<T, TextBoxType>) {
                // The walk does not descend into a text box, so in normal mode its text is written
                // here in one piece from get_text.
                const LTComponent& c = box_component(leaf);
                place_border("textbox", c);
                char number[24];
                // Boxes are numbered from 1, so index 0 shows as "1". Widening to 64 bits before
                // adding keeps the largest index from overflowing, and 24 characters hold any
                // 64-bit number. The number appears only if text_colors has "textbox", as the
                // debug table does.
                const auto end = std::to_chars(number, number + sizeof number, int64_t{box_index(leaf)} + 1).ptr;
                place_text("textbox", std::string_view(number, static_cast<size_t>(end - number)), c.x0, c.y1, 20);
                if (!exact()) {
                    begin_div("textbox", c.x0, c.y1, c.width(), c.height(), box_is_vertical(leaf) ? "tb-rl" : "lr-tb");
                    write_text(std::visit([](const auto& b) { return b.get_text(); }, leaf));
                    end_div();
                }
            } else {
                // Lines, rectangles and nested pages draw nothing; figures are walked.
                static_assert(utils::is_one_of<T, LTLine, LTRect, Box<LTFigure>, Box<LTPage>>);
            }
        },
        item);
}

// Takes the top-left corner of an element, so callers pass a box's x0 and y1. With yoffset 842, y
// 700 and scale 2, top is (842 - 700) * 2 = 284.
void HTMLConverter::put_position(double x, double y) {
    out_.put("left:");
    out_.put_i32(x * scale);
    out_.put("px; top:");
    out_.put_i32((yoffset - y) * scale);
    out_.put("px;");
}

void HTMLConverter::place_border(std::string_view kind, const LTComponent& box) {
    place_rect(kind, box.x0, box.y1, box.width(), box.height());
}

void HTMLConverter::place_rect(std::string_view kind, double x, double y, double w, double h) {
    // The table doubles as the switch for what is outlined: removing a kind hides it. Its
    // transparent comparator lets the string_view be looked up without building a string.
    const auto colour = rect_colors.find(kind);
    if (colour == rect_colors.end()) return;
    out_.put("<span style=\"position:absolute; border: ");
    out_.put_text(colour->second, OutputBuffer::kStripControls);
    out_.put(" 1px solid; ");
    put_position(x, y);
    out_.put(" width:");
    out_.put_i32(w * scale);
    out_.put("px; height:");
    out_.put_i32(h * scale);
    out_.put("px;\"></span>\n");
}

void HTMLConverter::place_text(std::string_view kind, std::string_view text, double x, double y, double size) {
    const auto colour = text_colors.find(kind);
    if (colour == text_colors.end()) return;
    out_.put("<span style=\"position:absolute; color:");
    out_.put_text(colour->second, OutputBuffer::kStripControls);
    out_.put("; ");
    put_position(x, y);
    out_.put(" font-size:");
    // Text grows with both factors: size 10 at scale 1.5 and fontscale 2 gives 30px, while boxes
    // follow scale alone.
    out_.put_i32(size * scale * fontscale);
    out_.put("px;\">");
    write_text(text);
    out_.put("</span>\n");
}

void HTMLConverter::place_image(const LTImage& image) {
    out_.put("<img src=\"");
    out_.put_text(image.name, OutputBuffer::kStripControls);
    out_.put("\" border=\"1\" style=\"position:absolute; ");
    put_position(image.component.x0, image.component.y1);
    out_.put("\" width=\"");
    out_.put_i32(image.component.width() * scale);
    out_.put("\" height=\"");
    out_.put_i32(image.component.height() * scale);
    out_.put("\" />\n");
}

void HTMLConverter::put_text(std::string_view text, std::string_view fontname, double size) {
    // The family is the name without its subset tag ("ABCDEF+Times-Roman" gives "Times-Roman").
    const size_t plus = fontname.rfind('+');
    const std::string_view family = plus == std::string_view::npos ? fontname : fontname.substr(plus + 1);
    out_.put("<span style=\"font-family: ");
    out_.put_text(family, OutputBuffer::kStripNul);
    out_.put("; font-size:");
    out_.put_i32(size * scale * fontscale);
    out_.put("px\">");
    write_text(text);
    out_.put("</span>");
}

// Leaves the div open; the caller must write the content and then call end_div.
void HTMLConverter::begin_div(std::string_view kind, double x, double y, double w, double h, std::string_view mode) {
    out_.put("<div style=\"position:absolute; border: ");
    out_.put(kind);
    out_.put(" 1px solid; writing-mode:");
    out_.put(mode);
    out_.put("; ");
    put_position(x, y);
    out_.put(" width:");
    out_.put_i32(w * scale);
    out_.put("px; height:");
    out_.put_i32(h * scale);
    out_.put("px;\">");
}

}  // namespace kestune::device
