// Ruling edges made from the things that can stand for a table rule: the sides of a rectangle, the
// segments of a polyline, and the rows and columns that words line up in.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/layout/table/objects.h"

namespace kestune::layout::table {

// Top, bottom, left and right side of the box, in that order, each a "rect_edge". The box is taken
// as given (not normalised).
std::array<EdgeObj, 4> rect_to_edges(const BBox& box);

// One edge per pair of consecutive points, appended to `out`: vertical when |dx| < 2^-52, else
// horizontal when |dy| < 2^-52, else without orientation.
void curve_to_edges(std::span<const TPoint> points, std::string_view object_type, std::vector<EdgeObj>& out);
std::vector<EdgeObj> curve_to_edges(std::span<const TPoint> points, std::string_view object_type);

// Rows of words: for each row (words whose tops cluster within 1.0) with at least `word_threshold`
// words, a horizontal "word_edge" along its top and one along its bottom, all as wide as the
// widest row. Words are given by their boxes.
std::vector<EdgeObj> words_to_edges_h(std::span<const BBox> words, uint64_t word_threshold);
std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, uint64_t word_threshold);

// Columns of words: left-aligned, right-aligned and centred clusters (within 1.0), largest first,
// with at least `word_threshold` words, each kept when it overlaps no column kept before; a
// vertical "word_edge" at each kept column's left side and one at the rightmost right side, all
// spanning the kept columns' full height.
std::vector<EdgeObj> words_to_edges_v(std::span<const BBox> words, uint64_t word_threshold);
std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, uint64_t word_threshold);

}  // namespace kestune::layout::table
