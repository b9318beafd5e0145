/*
 * Writes laid-out pages as hOCR markup: the constructor emits the document head, each received
 * page becomes one div, and closing adds the tail, so it must come last. Characters are not
 * written as they arrive but gathered into one pending word, held in the `working_` fields while
 * `within_chars_` is set. A blank, a change of font, size or vertical position, or the end of a
 * line, block or page writes that word out.
 */
#include "core/device/hocr_converter.h"

#include <cmath>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/layout/bidi.h"
#include "core/utils/utf8.h"
#include "core/utils/variant.h"

namespace kestune::device {

using namespace layout;

namespace {

constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
constexpr std::string_view kViewerScript = "https://unpkg.com/hocrjs";

bool is_blank(std::string_view s) {
    bool seen = false;
    return all_white_space(s, seen);
}

}  // namespace

HOCRConverter::HOCRConverter(utils::ByteSink& outfp, std::string codec_, int32_t pageno_,
                             std::optional<LAParams> laparams_, bool stripcontrol_)
    : codec(std::move(codec_)), pageno(pageno_), laparams(std::move(laparams_)), stripcontrol(stripcontrol_),
      out_(outfp) {
    // A constructor cannot return a failed write; the buffer keeps the error, and the commit in
    // the first later call returns it.
    out_.put("<html xmlns='");
    out_.put(kXhtmlNamespace);
    out_.put("' xml:lang='en' lang='en'");
    if (!codec.empty()) {
        out_.put(" charset='");
        out_.put_text(declared_charset(codec), OutputBuffer::kStripControls);
        out_.put("'");
    }
    out_.put(">\n<head>\n<title></title>\n"
             "<meta http-equiv='Content-Type' content='text/html;charset=utf-8' />\n"
             "<meta name='ocr-system' content='kestune' />\n"
             "  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n"
             "</head>\n<body>\n");
    (void)out_.commit();
}

Result<void> HOCRConverter::receive_layout(const LTPage& ltpage) {
    // Must be set before any box is written, because `put_bbox_repr` measures y from this page's
    // top edge.
    page_bbox_ = ltpage.container.component;
    out_.put("<div class='ocr_page' id='");
    out_.put_int(ltpage.pageid);
    out_.put("' title='");
    put_bbox_repr(page_bbox_);
    out_.put("'>\n");
    walk_items(
        ltpage.container.items,
        [this](const LTItem& item) -> const std::vector<LTItem>* {
            // The items inside a figure are still walked and land directly in the page's div.
            if (const std::vector<LTItem>* inner = child_items(item)) return inner;  // no element of their own
            render_leaf(item);
            out_.maybe_commit();
            return nullptr;
        },
        [](const LTItem&) {});
    // Characters placed directly on the page or in a figure can leave a word open. It has to be
    // written before the div closes and before the next page replaces `page_bbox_`.
    if (within_chars_) write_word();
    out_.put("</div>\n");
    // Stops at the maximum, since signed overflow is undefined.
    if (pageno < INT32_MAX) ++pageno;
    return out_.commit();
}

Result<void> HOCRConverter::close() {
    if (within_chars_) write_word();
    out_.put("<!-- comment in the following line to debug -->\n<!--script src='");
    out_.put(kViewerScript);
    out_.put("'></script--></body></html>\n");
    return out_.commit();
}

// Layout y grows upwards and hOCR y downwards, so y1 gives the top and y0 the bottom. On a page
// with y1 = 792, a box from (72, 700) to (100.9, 712) becomes "bbox 72 80 100 92", fractions being
// cut off.
void HOCRConverter::put_bbox_repr(const LTComponent& box) {
    out_.put("bbox ");
    out_.put_i32(box.x0);
    out_.put(' ');
    out_.put_i32(page_bbox_.y1 - box.y1);
    out_.put(' ');
    out_.put_i32(box.x1);
    out_.put(' ');
    out_.put_i32(page_bbox_.y1 - box.y0);
}

void HOCRConverter::render_leaf(const LTItem& item) {
    std::visit(
        [this](const auto& leaf) {
            using T = std::decay_t<decltype(leaf)>;
            if constexpr (std::is_same_v<T, LTChar>) {
                process_char(leaf);
            } else if constexpr (std::is_same_v<T, LTAnno>) {
                // The pending word goes first, so the annotation's text follows its span instead
                // of falling inside it.
                if (within_chars_) write_word();
                write_text(leaf.text);
            } else if constexpr (std::is_same_v<T, TextLineType>) {
                std::visit([this](const auto& line) { render_textline(line); }, leaf);
            } else if constexpr (std::is_same_v<T, TextBoxType>) {
                if (within_chars_) write_word();  // a word never runs into the block after it
                out_.put("<div class='ocr_block' id='");
                out_.put_int(box_index(leaf));
                out_.put("' title='");
                put_bbox_repr(box_component(leaf));
                out_.put("'>\n");
                std::visit(
                    [this](const auto& b) {
                        for (const auto& line : b.lines) render_textline(line);
                    },
                    leaf);
                out_.put("</div>\n");
            } else {
                // Curves, lines, rectangles and images leave no trace; figures and pages are walked.
                static_assert(utils::is_one_of<T, LTCurve, LTLine, LTRect, LTImage, Box<LTFigure>, Box<LTPage>>);
            }
        },
        item);
}

// Shared by lines standing alone on the page and lines inside a text box, whatever their concrete
// line type.
template <class Line>
void HOCRConverter::render_textline(const Line& line) {
    if (within_chars_) write_word();  // a word never runs into the line after it
    out_.put("<span class='ocr_line' title='");
    put_bbox_repr(line.component);
    out_.put("'>");
    for (const TextLineElement& e : line.elements) render_textline_element(e);
    if (within_chars_) write_word();  // the line's last word stays inside the line
    out_.put("</span>\n");
    out_.maybe_commit();
}

void HOCRConverter::render_textline_element(const TextLineElement& element) {
    if (const auto* c = std::get_if<LTChar>(&element)) {
        process_char(*c);
        return;
    }
    if (within_chars_) write_word();
    write_text(std::get<LTAnno>(element).text);
}

// Font, size and box come from the word's first character; characters joined later change only the
// text and the right edge.
void HOCRConverter::start_word(const LTChar& c) {
    within_chars_ = true;
    working_text_.assign(c.text);
    working_bbox_ = c.component;
    working_font_ = c.fontname;
    working_size_ = c.size;
}

void HOCRConverter::process_char(const LTChar& c) {
    if (!within_chars_) {
        start_word(c);
    } else if (is_blank(c.text)) {
        write_word();
        write_text(c.text);
    } else if (c.fontname.view() == working_font_.view() && std::fabs(working_bbox_.y0 - c.component.y0) <= 0.001 &&
               std::fabs(working_size_ - c.size) <= 0.001) {
        working_text_ += c.text;
        working_bbox_.x1 = c.component.x1;
    } else {
        // One span carries a single font, size and box, so a character that differs by more than
        // the tolerance opens a new one: y0 700 followed by 700.0005 joins, 700 followed by 703
        // splits.
        write_word();
        start_word(c);
    }
}

void HOCRConverter::write_word() {
    // Cleared before the empty test so that both ways out leave no word open. `working_text_`
    // keeps its old content until `start_word` overwrites it, which is why callers check
    // `within_chars_` first: an unguarded call would write the last word again.
    within_chars_ = false;
    if (working_text_.empty()) return;
    const std::string_view font = working_font_.view();
    out_.put("<span style='font:\"");
    // Both quote characters become entities here, so a font name holding one cannot end the
    // attribute early.
    out_.put_text(font, xml_text_controls(stripcontrol));
    out_.put("\"; font-size:");
    out_.put_plain(working_size_);
    out_.put("; ");
    // Style is judged from the font name alone, case-sensitively: "Arial-BoldItalic" gets both
    // declarations, "arial-bold" neither.
    if (font.find("Italic") != std::string_view::npos) out_.put("font-style: italic; ");
    if (font.find("Bold") != std::string_view::npos) out_.put("font-weight: bold; ");
    out_.put("' class='ocrx_word' title='");
    put_bbox_repr(working_bbox_);
    out_.put("; x_font ");
    out_.put_text(font, xml_text_controls(stripcontrol));
    out_.put("; x_fsize ");
    out_.put_plain(working_size_);
    out_.put("'>");
    // Trimming and reordering come before escaping, so they work on the word's characters and not
    // on entities.
    out_.put_text(reorder_text_for_output(utils::trim_white_space(working_text_)), xml_text_controls(stripcontrol));
    out_.put("</span>");
}

}  // namespace kestune::device
