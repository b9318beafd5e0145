// HTMLConverter: writes finished page layouts as one HTML document of absolutely positioned
// elements. Pages are stacked at a running vertical offset; text boxes become positioned divs with
// their text, loose characters font-styled spans; outlines of pages, curves, lines of text, boxes
// and groups are drawn as bordered spans in the colours of two lookup tables; a footer links the
// pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/converter_output.h"
#include "core/layout/items.h"
#include "core/layout/params.h"
#include "core/utils/byte_sink.h"

namespace kestune::device {

// Colour by outline or text kind ("page", "curve", "textline", "textbox", "textgroup", "char").
using ColorTable = std::map<std::string, std::string, std::less<>>;

// Outlines of curves in black and pages in gray; character text in black.
ColorTable default_rect_colors();
ColorTable default_text_colors();
// The defaults plus figures, lines, boxes and groups outlined, and box numbers in blue.
ColorTable debug_rect_colors();
ColorTable debug_text_colors();

class HTMLConverter {
public:
    // Borrows `outfp` for its whole life and writes the document head. The bytes are UTF-8
    // whatever `codec` says (the head declares no charset when `codec` is empty). With `debug`
    // above 0 the debug colour tables are used.
    HTMLConverter(utils::ByteSink& outfp, std::string codec, int32_t pageno, std::optional<layout::LAParams> laparams,
                  int32_t debug = 0);

    // "exact" draws characters one by one where they stand; anything else is the normal mode.
    void set_layoutmode(std::string mode) { layoutmode = std::move(mode); }
    void set_scale(double v) { scale = v; }
    void set_fontscale(double v) { fontscale = v; }
    void set_showpageno(bool v) { showpageno = v; }
    // The gap after each page; before the first page it is also where the first page starts.
    void set_pagemargin(int32_t v);
    void set_rect_colors(ColorTable t) { rect_colors = std::move(t); }
    void set_text_colors(ColorTable t) { text_colors = std::move(t); }

    // Writes one page below the pages before it. The page is only read. Returns the first write
    // the sink refused (at this call or an earlier one): after a refused write nothing more is
    // written.
    Result<void> receive_layout(const layout::LTPage& ltpage);
    // Writes the footer: links to the pages 1 to pageno - 1, then the end of the document.
    Result<void> close();
    // Hands the buffered output to the sink and flushes it.
    Result<void> flush() { return out_.flush(); }
    // Success, or the first write the sink refused.
    Result<void> status() const { return out_.status(); }

    std::string codec;
    int32_t pageno;  // number of the next page in the footer's index
    std::optional<layout::LAParams> laparams;
    std::string layoutmode = "normal";
    double scale = 1.0;
    double fontscale = 1.0;
    bool showpageno = true;
    int32_t pagemargin = 50;
    // Unscaled distance from the document top to the next page's top edge; while a page is
    // written, to that page's line y = 0.
    double yoffset = 50.0;
    ColorTable rect_colors;
    ColorTable text_colors;

private:
    bool exact() const { return layoutmode == "exact"; }
    void render_leaf(const layout::LTItem& item);
    void show_group(const layout::LTTextGroup& group);
    void place_border(std::string_view kind, const layout::LTComponent& box);
    void place_rect(std::string_view kind, double x, double y, double w, double h);
    void place_text(std::string_view kind, std::string_view text, double x, double y, double size);
    void place_image(const layout::LTImage& image);
    void put_text(std::string_view text, std::string_view fontname, double size);
    void begin_div(std::string_view kind, double x, double y, double w, double h, std::string_view mode);
    void end_div() { out_.put("</div>"); }
    void write_text(std::string_view text) { out_.put_text(text, OutputBuffer::kKeepControls); }
    // "left:{}px; top:{}px;" of a point in user space.
    void put_position(double x, double y);

    OutputBuffer out_;
    bool started_ = false;  // a page has been written
};

}  // namespace kestune::device
