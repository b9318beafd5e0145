// Page-box repair on raw file bytes: MediaBox and CropBox arrays written with their corners in
// the wrong order are put right in place. Every byte keeps its offset, so cross-reference
// offsets and stream lengths of the file stay valid.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"

namespace kestune::document::repair {

// A copy of `data` with inverted /MediaBox and /CropBox arrays reordered. Never fails.
Result<std::vector<uint8_t>> repair_bytes(ByteView data);

// Reorders every inverted `[x0 y0 x1 y1]` that follows `key` (e.g. "/MediaBox") in `buffer`.
void fix_box(std::vector<uint8_t>& buffer, std::string_view key);

// The four numbers between the brackets with x and y put in ascending order (tokens moved as
// written, white space kept in place), the same length as `content`; none when the content is
// not four numbers.
std::optional<std::vector<uint8_t>> reorder_box_content(ByteView content);

struct BoxTokens {
    std::vector<ByteView> tokens;
    std::vector<ByteView> space_before;  // the white space before each token (possibly empty)
    ByteView trailing;                   // the white space after the last token
};
// Splits at runs of white space (bytes 9, 10, 12, 13 and 32).
BoxTokens parse_tokens(ByteView content);

}  // namespace kestune::document::repair
