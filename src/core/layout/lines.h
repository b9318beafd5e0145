// Grouping characters into text lines: each character is compared with the one drawn just before
// it, a line grows while consecutive characters stay aligned, word spaces are inserted where the
// gap is wide enough, and every finished line ends with a newline.
#pragma once

#include <vector>

#include "core/layout/layout_arena.h"
#include "core/layout/params.h"

namespace kestune::layout {

// Every line built over the arena's characters, in the order they were finished.
std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena);

// Appends character `char_idx` to a horizontal (vertical) line, with a word space before it when
// it starts more than word_margin * max(width, height) after (below) the previous character.
void add_char_to_horizontal_line_arena(LayoutArena& arena, LineId line, CharId char_idx, double word_margin);
void add_char_to_vertical_line_arena(LayoutArena& arena, LineId line, CharId char_idx, double word_margin);

// Finishes a line with its newline anno.
void analyze_line(LayoutArena& arena, LineId line);

}  // namespace kestune::layout
