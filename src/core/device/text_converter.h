// TextConverter: writes finished page layouts as plain UTF-8 text to a byte sink. Each text box
// gives its text and a line end, characters outside boxes give their text as they come, and every
// page ends with a form feed. It renders LTPage trees only; it never sees content streams.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/device/sink.h"
#include "core/layout/items.h"
#include "core/layout/params.h"

namespace kestune::device {

template <ByteSink Sink>
class TextConverter {
public:
    // Nothing is written at construction. `codec`, `pageno` and `laparams` are kept for callers
    // that read them back; the output is UTF-8 whatever `codec` says.
    TextConverter(Sink outfp, std::string codec, int32_t pageno, std::optional<layout::LAParams> laparams,
                  bool showpageno)
        : outfp(std::move(outfp)), codec(std::move(codec)), pageno(pageno), laparams(std::move(laparams)),
          showpageno(showpageno) {}

    // Renders one page, then a form feed.
    void receive_layout(layout::LTPage ltpage) {
        if (showpageno) {
            std::string header = "Page ";
            header += std::to_string(ltpage.pageid);
            header += '\n';
            write_text(header);
        }
        render_items(ltpage.container.items);
        write_text("\f");
    }

    // Renders one item and, for figures and pages, everything inside them.
    void render_item(const layout::LTItem& item) {
        if (render_leaf(item)) return;
        render_items(children(item));
    }

    // Writes the bytes of UTF-8 text; a refused write is dropped.
    void write_text(std::string_view text) { (void)outfp.write_all(text); }

    void flush() { (void)outfp.flush(); }

    Sink outfp;
    std::string codec;
    int32_t pageno;
    std::optional<layout::LAParams> laparams;
    bool showpageno;

private:
    // Writes a non-container item; false for figures and pages.
    bool render_leaf(const layout::LTItem& item) {
        using namespace layout;
        switch (item.index()) {
            case 0: write_text(std::get<LTChar>(item).text); return true;
            case 1: write_text(std::get<LTAnno>(item).text); return true;
            case 6:
                std::visit([&](const auto& line) { write_text(line.get_text()); }, std::get<TextLineType>(item));
                return true;
            case 7: {
                std::string text = std::visit([](const auto& box) { return box.get_text(); }, std::get<TextBoxType>(item));
                text += '\n';
                write_text(text);
                return true;
            }
            case 8:
            case 9: return false;
            default: return true;  // curves, lines, rectangles and images have no text
        }
    }

    static const std::vector<layout::LTItem>& children(const layout::LTItem& item) {
        if (const auto* fig = std::get_if<Box<layout::LTFigure>>(&item)) return (*fig)->container.items;
        return std::get<Box<layout::LTPage>>(item)->container.items;
    }

    // Depth-first over nested figures with an explicit stack: nesting depth comes from the file.
    void render_items(const std::vector<layout::LTItem>& items) {
        struct Frame {
            const std::vector<layout::LTItem>* items;
            size_t next;
        };
        std::vector<Frame> stack;
        stack.push_back({&items, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.items->size()) {
                stack.pop_back();
                continue;
            }
            const layout::LTItem& item = (*top.items)[top.next++];
            if (!render_leaf(item)) stack.push_back({&children(item), 0});
        }
    }
};

// The converter of whole-document text: writes into a string it borrows.
using StringTextConverter = TextConverter<StringSink>;

}  // namespace kestune::device
