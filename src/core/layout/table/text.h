// Text of a set of characters (a table cell): words grouped into lines along the line direction,
// right-to-left runs put in reading order, words joined by spaces and lines by line ends; or, in
// layout mode, the words drawn on a character grid of 7.25 x 13 pt cells filling the cell's box.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/cluster.h"
#include "core/layout/table/objects.h"
#include "core/layout/table/words.h"
#include "core/utils/limits.h"

namespace kestune::layout::table {

// Working memory of cell texts, reused for every cell of a page.
class CellTextScratch {
public:
    WordBuilder builder;
    WordList words;
    Clustering clustering;
    std::vector<double> keys;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> order;
    std::vector<uint32_t> line;
    std::vector<uint32_t> reordered;
    std::vector<uint8_t> classes;
    std::vector<std::string_view> line_views;
    std::string lines_text;
    std::vector<size_t> line_bounds;
    std::vector<char32_t> code_points;
    // Table::extract.
    std::vector<std::tuple<uint64_t, uint8_t, uint32_t>> events;
    std::vector<std::pair<uint32_t, uint32_t>> members;  // (cell, character)
    std::vector<CharId> ids;
};

// The text of the characters `ids` of `chars` (the empty text for none); ids must be valid.
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const arena::ArenaLookup& arena);
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const arena::ArenaLookup& arena,
                                       CellTextScratch& scratch);

// Layout-mode text: each line on a row of the grid by its distance from the box's edge, each word
// on a column likewise, rows filled with spaces to the box's width and the box's height filled
// with blank rows. Bounded: at most kMaxLayoutColumns columns and kMaxLayoutRows rows are filled
// or skipped to, and once kMaxLayoutPadding bytes of filling are placed, words and lines are
// separated by one space and one line end only.
std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                              const TextSettings& settings, const BBox& layout_bbox,
                                              const arena::ArenaLookup& arena);
std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                              const TextSettings& settings, const BBox& layout_bbox,
                                              const arena::ArenaLookup& arena, CellTextScratch& scratch);

inline constexpr double kLayoutColumnWidth = 7.25;
inline constexpr double kLayoutRowHeight = 13.0;
using utils::limits::kMaxLayoutColumns;
using utils::limits::kMaxLayoutPadding;
using utils::limits::kMaxLayoutRows;
// Line strings laid side by side (vertical line directions) make a grid of the longest line's
// length times the number of lines; past kMaxTextmapGrid code points the lines are joined by line
// ends instead.
using utils::limits::kMaxTextmapGrid;

// Whether the text has a code point of a Hebrew or Arabic block (or the Rumi numerals and Arabic
// mathematical symbols).
bool contains_rtl_script(std::string_view text);

enum class WordBidiClass : uint8_t { Rtl = 0, Ltr = 1, Neutral = 2 };
// Rtl with right-to-left script, else Ltr with an alphabetic code point, else Neutral.
WordBidiClass word_bidi_class(std::string_view text);

// A line's words in reading order when one of them holds right-to-left script: runs of words of
// one class, the words of each right-to-left run of two or more reversed, then the runs reversed.
// Other lines come back unchanged.
std::vector<std::string_view> reorder_visual_words_for_rtl_line(std::vector<std::string_view> words);

// The line strings as one text: lines read top to bottom or left to right; with vertical line
// directions each line is a column and the columns are laid side by side.
std::string textmap_to_string(std::span<const std::string_view> lines, const TextSettings& settings);

}  // namespace kestune::layout::table
