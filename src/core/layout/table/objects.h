// The records of word and table extraction: characters, words and ruling edges of a page in
// top-left coordinates (x to the right, y downwards from the top of the page), the explicit lines
// a caller may give, and the page frame handed in with every page.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/arena/interner.h"

namespace kestune::layout::table {

// A box in top-left coordinates, stored as given (a box with x1 < x0 has a negative width). As a
// 4-tuple it is written (x0, top, x1, bottom).
struct BBox {
    double x0 = 0.0;
    double top = 0.0;
    double x1 = 0.0;
    double bottom = 0.0;

    double width() const { return x1 - x0; }
    double height() const { return bottom - top; }

    friend bool operator==(const BBox&, const BBox&) = default;
};

// The bit pattern of a coordinate: 0.0 and -0.0 differ, a NaN keys by its bits.
constexpr uint64_t key_f64(double v) { return std::bit_cast<uint64_t>(v); }

// A box by the bit patterns of (x0, top, x1, bottom): the exact identity of an edge.
struct BBoxKey {
    std::array<uint64_t, 4> words{};

    static constexpr BBoxKey of(const BBox& b) {
        return BBoxKey{{key_f64(b.x0), key_f64(b.top), key_f64(b.x1), key_f64(b.bottom)}};
    }
    friend constexpr bool operator==(const BBoxKey&, const BBoxKey&) = default;
    friend constexpr auto operator<=>(const BBoxKey&, const BBoxKey&) = default;
};

struct BBoxKeyHash {
    size_t operator()(const BBoxKey& k) const noexcept {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        for (uint64_t w : k.words) h = (h ^ w) * 0x100000001B3ull + (h >> 29);
        return static_cast<size_t>(h);
    }
};

// Index of a character in a page's character list.
using CharId = size_t;
// Index of a vertical / horizontal edge in the sorted edge lists of the intersection search.
using VEdgeId = size_t;
using HEdgeId = size_t;

// One character. Its text is a key of the page arena it was recorded in, so a character list is
// only meaningful with that arena's lookup.
struct CharObj {
    arena::Key text = 0;
    double x0 = 0.0;
    double x1 = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    double doctop = 0.0;  // top plus the page's offset in the document
    double width = 0.0;
    double height = 0.0;
    double size = 0.0;  // font size
    bool upright = true;
};

// A reading direction: of characters within a line, or of lines following each other.
enum class TextDir : uint8_t { Ttb = 0, Btt = 1, Ltr = 2, Rtl = 3 };

// "ttb", "btt", "ltr", "rtl".
std::string_view text_dir_name(TextDir d);

struct WordObj {
    std::string text;
    double x0 = 0.0;
    double x1 = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    double doctop = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool upright = true;
    TextDir direction = TextDir::Ltr;  // the character direction the word was read in
};

// Horizontal sorts before Vertical wherever orientations are ordered.
enum class Orientation : uint8_t { Horizontal = 0, Vertical = 1 };

// Where an edge came from.
namespace edge_type {
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kRectEdge = "rect_edge";
inline constexpr std::string_view kCurveEdge = "curve_edge";
inline constexpr std::string_view kWordEdge = "word_edge";
inline constexpr std::string_view kExplicitEdge = "explicit_edge";
}  // namespace edge_type

// Sets the box of a character, word or edge to `b`, with its width and height as b's extent.
template <class T>
void set_bbox(T& o, const BBox& b) {
    o.x0 = b.x0;
    o.x1 = b.x1;
    o.top = b.top;
    o.bottom = b.bottom;
    o.width = b.width();
    o.height = b.height();
}

// A ruling edge that may bound table cells. `width` and `height` are as stored when the edge was
// made or last resized.
struct EdgeObj {
    double x0 = 0.0;
    double x1 = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    double width = 0.0;
    double height = 0.0;
    std::optional<Orientation> orientation;  // none: a slanted segment
    std::string_view object_type = edge_type::kLine;  // one of the static texts of edge_type

    BBox bbox() const { return BBox{x0, top, x1, bottom}; }
};

// A point (x, y) in top-left coordinates.
struct TPoint {
    double x = 0.0;
    double y = 0.0;
};

// A table line given by the caller instead of being found on the page.
struct ExplicitLine {
    // An x (in the vertical list) or a y (in the horizontal list): one edge across the page box.
    struct Coord {
        double value = 0.0;
    };
    // A rectangle: its sides of the list's orientation.
    struct Rect {
        BBox box;
    };
    // A polyline: its segments of the list's orientation.
    struct Curve {
        std::vector<TPoint> points;
    };
    // A ready edge, used when its orientation matches the list.
    std::variant<Coord, EdgeObj, Rect, Curve> value;
};

enum class TableStrategy : uint8_t { Lines = 0, LinesStrict = 1, Text = 2, Explicit = 3 };

// How the edge probe's answer decides whether a page is worth table finding.
enum class TableProbePolicy : uint8_t { Auto = 0, Always = 1, Never = 2 };

// Word building and cell text.
struct TextSettings {
    double x_tolerance = 3.0;
    double y_tolerance = 3.0;
    // When set, word cutting uses the previous character's size times the ratio.
    std::optional<double> x_tolerance_ratio;
    std::optional<double> y_tolerance_ratio;
    bool keep_blank_chars = false;
    bool use_text_flow = false;
    bool vertical_ttb = true;
    bool horizontal_ltr = true;
    TextDir line_dir = TextDir::Ttb;
    TextDir char_dir = TextDir::Ltr;
    std::optional<TextDir> line_dir_rotated;
    std::optional<TextDir> char_dir_rotated;
    // A character whose text occurs in this string forms a word by itself; empty: none.
    std::string split_at_punctuation;
    bool expand_ligatures = true;
    bool layout = false;  // cell text laid out on a character grid
};

// Table finding.
struct TableSettings {
    TableProbePolicy probe_policy = TableProbePolicy::Auto;
    TableStrategy vertical_strategy = TableStrategy::Lines;
    TableStrategy horizontal_strategy = TableStrategy::Lines;
    std::vector<ExplicitLine> explicit_vertical_lines;
    std::vector<ExplicitLine> explicit_horizontal_lines;
    double snap_x_tolerance = 3.0;  // vertical edges
    double snap_y_tolerance = 3.0;  // horizontal edges
    double join_x_tolerance = 3.0;  // gaps along x: horizontal edges
    double join_y_tolerance = 3.0;  // gaps along y: vertical edges
    double edge_min_length = 3.0;
    double edge_min_length_prefilter = 1.0;
    uint64_t min_words_vertical = 3;
    uint64_t min_words_horizontal = 1;
    double intersection_x_tolerance = 3.0;
    double intersection_y_tolerance = 3.0;
    TextSettings text_settings;
};

// The frame of one page for a word or table request.
struct PageGeometry {
    // The region of interest (x0, top, x1, bottom) in top-left coordinates: the page unless cropped.
    BBox page_bbox;
    // The page's mediabox (x0, y0, x1, y1) in PDF coordinates.
    std::array<double, 4> mediabox{};
    double initial_doctop = 0.0;
    // The caller cropped the page: only tables overlapping page_bbox are kept.
    bool force_crop = false;
};

// The rows of one table: top row first, one entry per column; absent where the row has no cell
// at that column, empty for a cell without characters.
using TableCells = std::vector<std::vector<std::optional<std::string>>>;

}  // namespace kestune::layout::table
