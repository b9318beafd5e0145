// HOCRConverter: writes finished page layouts in the hOCR format, an XHTML document whose pages,
// text boxes, text lines and words are elements of the classes ocr_page, ocr_block, ocr_line and
// ocrx_word, each with its box measured from the top-left corner of the page. Words are cut from
// the characters as they pass: a word grows while its characters share font, baseline and size,
// and ends at whitespace, at an inserted space or line end, and at the end of its line or page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/converter_output.h"
#include "core/layout/items.h"
#include "core/layout/params.h"
#include "core/utils/byte_sink.h"

namespace kestune::device {

class HOCRConverter {
public:
    // Borrows `outfp` for its whole life and writes the document head. The bytes are UTF-8
    // whatever `codec` says (the html element names no charset when `codec` is empty).
    // `stripcontrol` removes the characters no XML document may hold (the control characters
    // U+0000-U+001F but tab, line feed and carriage return, and U+FFFE and U+FFFF) from all the
    // text written; without it each of them is written as U+FFFD, so the output always parses.
    HOCRConverter(utils::ByteSink& outfp, std::string codec, int32_t pageno, std::optional<layout::LAParams> laparams,
                  bool stripcontrol = false);

    // Writes one page. A word still being built when a text line, a text box or the page ends is
    // written there, inside the element it belongs to. The page is only read. Returns the first
    // write the sink refused (at this call or an earlier one): after a refused write nothing more
    // is written.
    Result<void> receive_layout(const layout::LTPage& ltpage);
    // Writes a word still being built, then the end of the document.
    Result<void> close();
    // Hands the buffered output to the sink and flushes it.
    Result<void> flush() { return out_.flush(); }
    // Success, or the first write the sink refused.
    Result<void> status() const { return out_.status(); }

    std::string codec;
    int32_t pageno;  // plus one after every page; not written
    std::optional<layout::LAParams> laparams;
    bool stripcontrol;

private:
    void render_leaf(const layout::LTItem& item);
    template <class Line>
    void render_textline(const Line& line);
    void render_textline_element(const layout::TextLineElement& element);
    void process_char(const layout::LTChar& c);
    void start_word(const layout::LTChar& c);
    void write_word();
    void write_text(std::string_view text) { out_.put_text(text, xml_text_controls(stripcontrol)); }
    // "bbox x0 top x1 bottom" against the current page box.
    void put_bbox_repr(const layout::LTComponent& box);

    OutputBuffer out_;
    layout::LTComponent page_bbox_{};
    // The word being built.
    bool within_chars_ = false;
    std::string working_text_;
    layout::LTComponent working_bbox_{};
    layout::SharedStr working_font_;
    double working_size_ = 0.0;
};

}  // namespace kestune::device
