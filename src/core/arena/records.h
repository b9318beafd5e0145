// Arena records: a page as the layout devices record it, before layout analysis. Strings are
// interned keys, colours ids into the page's colour table, and every list lives in the arena's
// bump memory; all of it is valid until the arena's next reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/arena/interner.h"
#include "core/utils/matrix.h"

namespace kestune::arena {

using utils::Matrix;
using utils::Point;
using utils::Rect;

// An index into the page's colour table.
using ColorId = size_t;

// One operation of a path as drawn: its letter and its operands two at a time, mapped to device
// space (m, l: one point; c: three; h: none).
struct ArenaPathOp {
    char op = 'h';
    uint8_t npts = 0;
    std::array<Point, 3> pts{};
};

struct ArenaDash {
    std::pmr::vector<double> array;
    double phase = 0.0;
};

struct ArenaChar {
    Rect bbox{};
    Key text = 0;
    Key fontname = 0;
    double size = 0.0;
    bool upright = false;
    double adv = 0.0;
    Matrix matrix = utils::kIdentityMatrix;
    std::optional<int32_t> mcid;
    Key tag = 0;       // 0: none
    Key ncs_name = 0;  // 0: none
    Key scs_name = 0;  // 0: none
    ColorId ncolor = 0;
    ColorId scolor = 0;
};

// What every painted path carries.
struct ArenaPathStyle {
    double linewidth = 0.0;
    bool stroke = false;
    bool fill = false;
    bool evenodd = false;
    ColorId stroking_color = 0;
    ColorId non_stroking_color = 0;
    std::optional<std::pmr::vector<ArenaPathOp>> original_path;
    std::optional<ArenaDash> dashing_style;
    std::optional<int32_t> mcid;
    Key tag = 0;  // 0: none
};

struct ArenaLine {
    ArenaPathStyle style;
    Point p0{};
    Point p1{};
};

struct ArenaRect {
    ArenaPathStyle style;
    Rect bbox{};  // as classified: first corner then third corner, not normalised
};

struct ArenaCurve {
    ArenaPathStyle style;
    std::pmr::vector<Point> pts;
};

using SrcSize = std::pair<std::optional<int32_t>, std::optional<int32_t>>;

struct ArenaImage {
    Key name = 0;
    Rect bbox{};
    SrcSize srcsize;
    bool imagemask = false;
    int32_t bits = 1;
    std::pmr::vector<Key> colorspace;
};

struct ArenaItem;

struct ArenaFigure {
    Key name = 0;
    Rect bbox{};  // (x, y, width, height), from the corners given to begin_figure
    Matrix matrix = utils::kIdentityMatrix;
    std::pmr::vector<ArenaItem> items;
};

struct ArenaItem : std::variant<ArenaChar, ArenaLine, ArenaRect, ArenaCurve, ArenaImage, ArenaFigure> {
    using variant::variant;
};

struct ArenaPage {
    std::pmr::vector<ArenaItem> items;
    Rect bbox{};
    double rotate = 0.0;
    int32_t pageid = 0;
};

}  // namespace kestune::arena
