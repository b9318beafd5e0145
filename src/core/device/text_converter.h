// TextConverter: writes finished page layouts as plain UTF-8 text to a byte sink. Each text box
// gives its text and a line end, characters outside boxes give their text as they come, and every
// page ends with a form feed. It renders LTPage trees only; it never sees content streams.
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

class TextConverter {
public:
    // Borrows `outfp` for its whole life; nothing is written at construction. `codec`, `pageno`
    // and `laparams` are kept for callers that read them back: the output is UTF-8 whatever
    // `codec` says, and the pages arrive already analysed.
    TextConverter(utils::ByteSink& outfp, std::string codec, int32_t pageno, std::optional<layout::LAParams> laparams,
                  bool showpageno)
        : outfp(outfp), codec(std::move(codec)), pageno(pageno), laparams(std::move(laparams)),
          showpageno(showpageno), out_(outfp) {}

    // Renders one page ("Page {pageid}" first when showpageno is set), then a form feed. The page
    // is only read. Returns the first write the sink refused (at this call or an earlier one):
    // after a refused write nothing more is written.
    Result<void> receive_layout(const layout::LTPage& ltpage);
    // Renders one item and, for figures and pages, everything inside them, into the buffer; the
    // next receive_layout or flush hands it to the sink.
    void render_item(const layout::LTItem& item);
    // Adds UTF-8 text to the output.
    void write_text(std::string_view text) { out_.put(text); }
    // Hands the buffered output to the sink and flushes it.
    Result<void> flush() { return out_.flush(); }
    // Success, or the first write the sink refused.
    Result<void> status() const { return out_.status(); }

    utils::ByteSink& outfp;
    std::string codec;
    int32_t pageno;
    std::optional<layout::LAParams> laparams;
    bool showpageno;

private:
    // Writes an item that holds no other items.
    void render_leaf(const layout::LTItem& item);
    void render_items(const std::vector<layout::LTItem>& items);

    OutputBuffer out_;
};

}  // namespace kestune::device
