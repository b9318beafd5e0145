// Page-box repair on raw bytes.
#include "core/document/page_repair.h"

#include <algorithm>
#include <array>
#include <functional>

#include "core/utils/decimal.h"

namespace kestune::document::repair {

namespace {

// The white space of box arrays: NUL and VT do not count.
constexpr bool is_box_space(uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

}  // namespace

// The results are views into `content` and must not outlive it. Each token has the white space
// before it at the same index, so writing the pairs in turn and then `trailing` gives back the
// input byte for byte. Empty input gives no tokens.
BoxTokens parse_tokens(ByteView content) {
    BoxTokens out;
    size_t i = 0;
    const size_t n = content.size();
    while (true) {
        const size_t space_start = i;
        while (i < n && is_box_space(content[i])) ++i;
        ByteView space = content.subspan(space_start, i - space_start);
        if (i >= n) {
            out.trailing = space;
            return out;
        }
        const size_t token_start = i;
        while (i < n && !is_box_space(content[i])) ++i;
        out.space_before.push_back(space);
        out.tokens.push_back(content.subspan(token_start, i - token_start));
    }
}

std::optional<std::vector<uint8_t>> reorder_box_content(ByteView content) {
    BoxTokens t = parse_tokens(content);
    // Anything but four plain numbers is left alone: "0 0 612 8 0 R" has six tokens.
    if (t.tokens.size() != 4) return std::nullopt;
    std::array<double, 4> v{};
    for (size_t i = 0; i < 4; ++i) {
        auto n = utils::float_text_to_double(as_chars(t.tokens[i]));
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    std::array<size_t, 4> order{0, 1, 2, 3};
    // The x pair and the y pair are ordered separately, by swapping token positions. For "612 792
    // 0 0" both swap, order becomes 2, 3, 0, 1 and the text becomes "0 0 612 792". Numbers keep
    // their spelling, and the spaces stay in place, so the length never changes.
    if (v[0] > v[2]) std::swap(order[0], order[2]);
    if (v[1] > v[3]) std::swap(order[1], order[3]);
    std::vector<uint8_t> out;
    out.reserve(content.size());
    for (size_t i = 0; i < 4; ++i) {
        out.insert(out.end(), t.space_before[i].begin(), t.space_before[i].end());
        const ByteView tok = t.tokens[order[i]];
        out.insert(out.end(), tok.begin(), tok.end());
    }
    out.insert(out.end(), t.trailing.begin(), t.trailing.end());
    return out;
}

void fix_box(std::vector<uint8_t>& buffer, std::string_view key) {
    // An empty key would match at every position, and the search could stay on one spot forever.
    if (key.empty()) return;
    const auto key_bytes = as_bytes(key);
    const std::boyer_moore_horspool_searcher searcher(key_bytes.begin(), key_bytes.end());
    size_t pos = 0;
    while (true) {
        auto it = std::search(buffer.begin() + static_cast<ptrdiff_t>(pos), buffer.end(), searcher);
        if (it == buffer.end()) return;
        size_t i = static_cast<size_t>(it - buffer.begin()) + key.size();
        while (i < buffer.size() && is_box_space(buffer[i])) ++i;
        // The key is followed by something other than an array, such as a reference or the rest of
        // a longer name. The search goes on from there, already past the key.
        if (i >= buffer.size() || buffer[i] != '[') {
            pos = i;
            continue;
        }
        const size_t open = i;
        auto close_it = std::find(buffer.begin() + static_cast<ptrdiff_t>(open + 1), buffer.end(), uint8_t{']'});
        if (close_it == buffer.end()) return;  // an unclosed array ends the repair of this key
        const size_t close = static_cast<size_t>(close_it - buffer.begin());
        ByteView content(buffer.data() + open + 1, close - open - 1);
        if (auto replacement = reorder_box_content(content)) {
            if (!std::equal(replacement->begin(), replacement->end(), content.begin())) {
                // The replacement is a separate buffer of equal length, so it can be written over
                // the old text. No byte after it moves, and file offsets stay true.
                std::copy(replacement->begin(), replacement->end(), buffer.begin() + static_cast<ptrdiff_t>(open + 1));
            }
        }
        pos = close + 1;
    }
}

Result<std::vector<uint8_t>> repair_bytes(ByteView data) {
    // The repair works on a copy of the same size; the input is not touched.
    std::vector<uint8_t> out(data.begin(), data.end());
    fix_box(out, "/MediaBox");
    fix_box(out, "/CropBox");
    return out;
}

}  // namespace kestune::document::repair
