// Text of lines and boxes in visual order: the Unicode Bidirectional Algorithm per line and per
// paragraph (no mirroring), then NFKC when Arabic presentation forms are present.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/layout/items.h"

namespace kestune::layout {

// False when the text is certainly in visual order already: it has no code point from U+0590 on
// (no right-to-left character, no bidi control, no Arabic presentation form).
bool may_need_reorder(std::string_view text);

// Whether the text holds a code point of U+FB50..U+FDFF or U+FE70..U+FEFF.
bool contains_arabic_presentation_forms(std::string_view text);

// The text in visual order, each "\n"-terminated line reordered by itself; the "\n"s stay in place.
std::string reorder_text_per_line(std::string_view text);

// One line (no "\n") in visual order: each paragraph of the bidi algorithm reordered by itself.
std::string reorder_single_line(std::string_view line);

// NFKC of the whole text when it holds an Arabic presentation form, else a copy.
std::string normalize_presentation_forms_for_output(std::string_view text);

// normalize_presentation_forms_for_output(reorder_text_per_line(text)).
std::string reorder_text_for_output(std::string_view text);

// The element texts joined in order, then reorder_text_for_output.
std::string collect_reordered_text(std::span<const TextLineElement> elements);

}  // namespace kestune::layout
