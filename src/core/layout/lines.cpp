/*
 * Walks the arena's characters once, in the order they were pushed, and cuts the sequence into
 * lines by testing each neighbouring pair for alignment. The arena accepts elements for its newest
 * line alone, so a line is completed, newline included, before the next is started. add_char keeps
 * the line's box and tracker current, and the tracker decides where a space goes.
 */
#include "core/layout/lines.h"

#include "core/utils/matrix.h"

namespace kestune::layout {

using utils::nan_max;
using utils::nan_min;

namespace {

// With line_overlap 0.5 and char_margin 2.0, two characters 5 wide and 10 high need a vertical
// overlap above 5 and a horizontal distance below 10. Both limits are strict.
bool halign(const LTComponent& a, const LTComponent& b, const LAParams& p) {
    return a.is_voverlap(b) && a.voverlap(b) > nan_min(a.height(), b.height()) * p.line_overlap &&
           a.hdistance(b) < nan_max(a.width(), b.width()) * p.char_margin;
}

bool valign(const LTComponent& a, const LTComponent& b, const LAParams& p) {
    return p.detect_vertical && a.is_hoverlap(b) && a.hoverlap(b) > nan_min(a.width(), b.width()) * p.line_overlap &&
           a.vdistance(b) < nan_max(a.height(), b.height()) * p.char_margin;
}

void add_char(LayoutArena& arena, LineId id, CharId c, double word_margin, bool vertical) {
    const LTComponent ch = arena.char_box(c);
    // For a character 5 by 10 and word_margin 0.1 the margin is 1. If the last x1 was 50, a space
    // goes in when x0 is above 51; a vertical line runs downwards, so there the last y0 is
    // compared with y1 plus the margin.
    const double margin = word_margin * nan_max(ch.width(), ch.height());
    ArenaTextLine& l = arena.line(id);
    const bool space = vertical ? (l.tracker != -kMaxFinite && l.tracker > ch.y1 + margin)
                                : (l.tracker != kMaxFinite && l.tracker < ch.x0 - margin);
    if (space) {
        arena.append_elem(id, ArenaElem::anno(arena.space_anno()));
    }
    ArenaTextLine& line = arena.line(id);
    line.tracker = vertical ? ch.y0 : ch.x1;
    line.component.extend(ch);
    arena.append_elem(id, ArenaElem::character(c));
}

}  // namespace

void add_char_to_horizontal_line_arena(LayoutArena& arena, LineId line, CharId char_idx, double word_margin) {
    add_char(arena, line, char_idx, word_margin, false);
}

void add_char_to_vertical_line_arena(LayoutArena& arena, LineId line, CharId char_idx, double word_margin) {
    add_char(arena, line, char_idx, word_margin, true);
}

void analyze_line(LayoutArena& arena, LineId line) {
    arena.append_elem(line, ArenaElem::anno(arena.newline_anno()));
}

std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena) {
    std::vector<LineId> result;
    const size_t n = arena.char_count();
    if (n == 0) return result;
    const double wm = laparams.word_margin;
    arena.reserve_elements(n + n / 4 + 16);  // every character, and a space or line end for some
    auto add = [&](LineId line, CharId c) {
        add_char(arena, line, c, wm, arena.line(line).vertical);
    };
    auto finish = [&](LineId line) {
        analyze_line(arena, line);
        result.push_back(line);
    };
    // Cannot clash with a real id, since the arena's ids stay below 2^31.
    constexpr LineId kNone = UINT32_MAX;
    LineId current = kNone;
    for (size_t k = 1; k < n; ++k) {
        const CharId c0 = static_cast<CharId>(k - 1), c1 = static_cast<CharId>(k);
        const LTComponent& a = arena.char_box(c0);
        const LTComponent& b = arena.char_box(c1);
        const bool h = halign(a, b, laparams);
        const bool v = valign(a, b, laparams);
        if (current != kNone) {
            // An open line tests its own orientation alone. On a mismatch c1 is not placed here:
            // it becomes c0 of the next pair, or the leftover after the loop.
            if (arena.line(current).vertical ? v : h) {
                add(current, c1);
            } else {
                finish(current);
                current = kNone;
            }
        } else if (v != h) {
            current = arena.start_line(v, wm);
            add(current, c0);
            add(current, c1);
        } else {
            // Aligned both ways or neither way, the pair gives no direction, so c0 gets a
            // horizontal line of its own.
            const LineId single = arena.start_line(false, wm);
            add(single, c0);
            finish(single);
        }
    }
    // An open line already holds the last character. Otherwise that character is still unplaced,
    // as it is when n is 1 and the loop never ran.
    if (current != kNone) {
        finish(current);
    } else {
        const LineId single = arena.start_line(false, wm);
        add(single, static_cast<CharId>(n - 1));
        finish(single);
    }
    return result;
}

}  // namespace kestune::layout
