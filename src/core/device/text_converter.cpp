/*
 * Turns a page's item tree into text in an output buffer, which is then handed to the sink.
 * receive_layout starts a walk over the page's items: the walk goes into items that have children
 * and sends the others to render_leaf, where the item's type decides what text it gives. The text
 * therefore follows the order of the tree.
 */
#include "core/device/text_converter.h"

#include <type_traits>
#include <variant>
#include <vector>

#include "core/utils/variant.h"

namespace kestune::device {

using namespace layout;

Result<void> TextConverter::receive_layout(const LTPage& ltpage) {
    if (showpageno) {
        out_.put("Page ");
        out_.put_int(ltpage.pageid);
        out_.put('\n');
    }
    render_items(ltpage.container.items);
    // Written even for a page with no items, so form feeds still count pages.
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
    std::visit(
        [this](const auto& leaf) {
            using T = std::decay_t<decltype(leaf)>;
            // The branches cover the alternatives of LTItem between them, so a new item type stops
            // the build at the static_assert below until its text is decided.
            if constexpr (utils::is_one_of<T, LTChar, LTAnno>) {
                out_.put(leaf.text);
            } else if constexpr (std::is_same_v<T, TextLineType>) {
                out_.put(std::visit([](const auto& line) { return line.get_text(); }, leaf));
            } else if constexpr (std::is_same_v<T, TextBoxType>) {
                // A box gives its lines' texts (what its get_text joins), then its own line end.
                std::visit(
                    [this](const auto& box) {
                        for (const auto& line : box.lines) out_.put(line.get_text());
                    },
                    leaf);
                out_.put('\n');
            } else {
                // Curves, lines, rectangles and images have no text; figures and pages are walked.
                static_assert(utils::is_one_of<T, LTCurve, LTLine, LTRect, LTImage, Box<LTFigure>, Box<LTPage>>);
            }
        },
        item);
}

void TextConverter::render_items(const std::vector<LTItem>& items) {
    walk_items(
        items,
        [this](const LTItem& item) -> const std::vector<LTItem>* {
            if (const std::vector<LTItem>* inner = child_items(item)) return inner;
            render_leaf(item);
            // Checked after each leaf, so that a large page need not wait in the buffer until its
            // end.
            out_.maybe_commit();
            return nullptr;
        },
        [](const LTItem&) {});
}

}  // namespace kestune::device
