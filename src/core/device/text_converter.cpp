#include "core/device/text_converter.h"

#include <utility>
#include <variant>
#include <vector>

namespace kestune::device {

using namespace layout;

namespace {

const std::vector<LTItem>& children(const LTItem& item) {
    if (const auto* fig = std::get_if<Box<LTFigure>>(&item)) return (*fig)->container.items;
    return std::get<Box<LTPage>>(item)->container.items;
}

}  // namespace

void TextConverter::receive_layout(LTPage ltpage) {
    if (showpageno) write_text("Page " + std::to_string(ltpage.pageid) + "\n");
    render_items(ltpage.container.items);
    write_text("\f");
}

void TextConverter::render_item(const LTItem& item) {
    if (!render_leaf(item)) render_items(children(item));
}

void TextConverter::write_text(std::string_view text) { (void)outfp.write(as_bytes(text)); }

void TextConverter::flush() { (void)outfp.flush(); }

bool TextConverter::render_leaf(const LTItem& item) {
    switch (item.index()) {
        case 0: write_text(std::get<LTChar>(item).text); return true;
        case 1: write_text(std::get<LTAnno>(item).text); return true;
        case 6:
            write_text(std::visit([](const auto& line) { return line.get_text(); }, std::get<TextLineType>(item)));
            return true;
        case 7: {
            // A box is written in one piece: its lines' texts, then its own line end.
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

// Depth first over nested figures with a stack of its own: the nesting depth comes from the file.
void TextConverter::render_items(const std::vector<LTItem>& items) {
    struct Frame {
        const std::vector<LTItem>* items;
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
        const LTItem& item = (*top.items)[top.next++];
        if (!render_leaf(item)) stack.push_back({&children(item), 0});
    }
}

}  // namespace kestune::device
