#include "core/device/text_converter.h"

#include <variant>
#include <vector>

namespace kestune::device {

using namespace layout;

Result<void> TextConverter::receive_layout(const LTPage& ltpage) {
    if (showpageno) {
        out_.put("Page ");
        out_.put_int(ltpage.pageid);
        out_.put('\n');
    }
    render_items(ltpage.container.items);
    out_.put('\f');
    return out_.commit();
}

void TextConverter::render_item(const LTItem& item) {
    if (const std::vector<LTItem>* inner = child_items(item)) {
        render_items(*inner);
    } else {
        render_leaf(item);
    }
}

void TextConverter::render_leaf(const LTItem& item) {
    switch (item.index()) {
        case 0: out_.put(std::get<LTChar>(item).text); break;
        case 1: out_.put(std::get<LTAnno>(item).text); break;
        case 6: out_.put(std::visit([](const auto& line) { return line.get_text(); }, std::get<TextLineType>(item))); break;
        case 7:
            // A box is written in one piece: its lines' texts, then its own line end.
            out_.put(std::visit([](const auto& box) { return box.get_text(); }, std::get<TextBoxType>(item)));
            out_.put('\n');
            break;
        default: break;  // curves, lines, rectangles and images have no text
    }
}

void TextConverter::render_items(const std::vector<LTItem>& items) {
    walk_items(
        items,
        [this](const LTItem& item) -> const std::vector<LTItem>* {
            if (const std::vector<LTItem>* inner = child_items(item)) return inner;
            render_leaf(item);
            out_.maybe_commit();
            return nullptr;
        },
        [](const LTItem&) {});
}

}  // namespace kestune::device
