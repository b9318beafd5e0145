// XMLConverter: writes finished page layouts as an XML document: one page element per page, every
// layout item as an element with its box, the characters of each text line in visual order, and
// the hierarchy of text groups in a layout element when layout analysis built one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/device/converter_output.h"
#include "core/layout/items.h"
#include "core/layout/params.h"
#include "core/utils/byte_sink.h"

namespace kestune::device {

class XMLConverter {
public:
    // Borrows `outfp` for its whole life and writes the XML declaration and "<pages>". The bytes
    // are UTF-8 whatever `codec` says: the declaration names no encoding when `codec` is empty,
    // and UTF-8 otherwise (under the caller's spelling when `codec` is one).
    XMLConverter(utils::ByteSink& outfp, std::string codec, int32_t pageno, std::optional<layout::LAParams> laparams);

    // Removes the characters no XML document may hold (the control characters U+0000-U+001F but
    // tab, line feed and carriage return, and U+FFFE and U+FFFF) from every text and name written
    // from now on. Without it each of them is written as U+FFFD, so the output always parses.
    void set_stripcontrol(bool flag) { stripcontrol = flag; }

    // Writes one page element. The page is only read. Returns the first write the sink refused
    // (at this call or an earlier one): after a refused write nothing more is written.
    Result<void> receive_layout(const layout::LTPage& ltpage);
    // Writes "</pages>" (again at every call).
    Result<void> close();
    // Hands the buffered output to the sink and flushes it.
    Result<void> flush() { return out_.flush(); }
    // Success, or the first write the sink refused.
    Result<void> status() const { return out_.status(); }

    std::string codec;
    int32_t pageno;
    std::optional<layout::LAParams> laparams;
    bool stripcontrol = false;

private:
    void render_leaf(const layout::LTItem& item);
    void show_group(const layout::LTTextGroup& group);
    template <class Line>
    void render_textline(const Line& line);
    void render_textline_element(const layout::TextLineElement& element);
    void render_char(const layout::LTChar& c);
    void render_anno(const layout::LTAnno& a);
    // A character's or an annotation's text, Arabic presentation forms normalised.
    void write_element_text(std::string_view text);
    // The elements of one text line in visual order.
    void render_textline_elements_with_bidi(const std::vector<layout::TextLineElement>& elements);
    void write_text(std::string_view text);

    OutputBuffer out_;
    // Scratch of the bidi ordering, reused line after line.
    std::string logical_;
    std::string reversed_;
    std::vector<std::pair<char32_t, uint32_t>> by_char_;  // (character, core position), sorted
    std::vector<uint32_t> taken_;                          // per run of by_char_: elements used
    std::vector<uint32_t> order_;                          // core positions in visual order
    std::string normalized_;
};

}  // namespace kestune::device
