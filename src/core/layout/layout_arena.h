// LayoutArena: the scratch store of one layout analysis. Characters are moved in once; text lines
// and text boxes refer to them by small ids in flat lists, and owned lines and boxes are made only
// for the final result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <span>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/layout/items.h"

namespace kestune::layout {

using CharId = uint32_t;
using AnnoId = uint32_t;
using LineId = uint32_t;
using BoxId = uint32_t;

// One element of an arena line: a character or an inserted anno, by id.
struct ArenaElem {
    uint32_t raw = 0;

    static ArenaElem character(CharId id) { return {id}; }
    static ArenaElem anno(AnnoId id) { return {id | kAnnoBit}; }
    bool is_anno() const { return (raw & kAnnoBit) != 0; }
    uint32_t id() const { return raw & ~kAnnoBit; }

    static constexpr uint32_t kAnnoBit = 0x80000000u;
};

// A text line: its elements are the range [begin, end) of the arena's element list (lines are built
// one at a time, so each line's elements are contiguous).
struct ArenaTextLine {
    bool vertical = false;
    LTComponent component = LTComponent::empty_box();
    double word_margin = 0.0;
    double tracker = 0.0;  // x1 of the last character (horizontal) or its y0 (vertical)
    uint32_t begin = 0;
    uint32_t end = 0;
};

// A text box: its line ids are the range [begin, end) of the arena's box-line list.
struct ArenaTextBox {
    bool vertical = false;
    uint32_t begin = 0;
    uint32_t end = 0;
};

class LayoutArena {
public:
    LayoutArena() = default;
    // `text_only`: characters are given as a box and a text only (push_char(box, text)), and the
    // lines of the result hold their text as one anno, not characters: all text output reads.
    explicit LayoutArena(bool text_only) : text_only_(text_only) {}
    // The same with the per-character and per-line lists in `memory` (which must outlive the
    // arena), such as a worker's page memory that is reused page after page.
    LayoutArena(bool text_only, std::pmr::memory_resource* memory)
        : text_only_(text_only), char_boxes_(memory), texts_(memory), lines_(memory), elems_(memory) {}

    CharId push_char(LTChar c);
    // A character of a text-only arena. The text is not copied: it must outlive the arena.
    CharId push_char(const LTComponent& box, std::string_view text);
    AnnoId push_anno(LTAnno a);
    // The anno " " (a word space) or "\n" (a line end), made once per arena and shared by every
    // line that inserts it.
    AnnoId space_anno() { return shared_anno(space_anno_, " "); }
    AnnoId newline_anno() { return shared_anno(newline_anno_, "\n"); }
    // Starts a new, empty line; the elements it gets must be appended before another line starts.
    LineId start_line(bool vertical, double word_margin);
    // Appends an element to the line started last.
    void append_elem(LineId id, ArenaElem e) {
        ArenaTextLine& l = line(id);
        if (l.end != elems_.size()) fatal_internal("layout arena line is not the open line");
        elems_.push_back(e);
        l.end = next_id(elems_.size());
    }
    // Appends a box over the given lines.
    BoxId push_box(bool vertical, std::span<const LineId> lines);

    ArenaTextLine& line(LineId id) { return lines_.at(id); }
    const ArenaTextLine& line(LineId id) const { return lines_.at(id); }
    // The character itself (not in a text-only arena).
    const LTChar& char_at(CharId id) const { return chars_.at(id); }
    const LTComponent& char_box(CharId id) const { return char_boxes_[id]; }
    std::string_view char_text(CharId id) const { return text_only_ ? texts_.at(id) : std::string_view(chars_.at(id).text); }
    const LTAnno& anno_at(AnnoId id) const { return annos_.at(id); }
    size_t char_count() const { return char_boxes_.size(); }
    bool text_only() const { return text_only_; }
    size_t line_count() const { return lines_.size(); }
    std::span<const ArenaElem> elements(LineId id) const;
    std::span<const LineId> box_lines(BoxId id) const;
    bool box_is_vertical(BoxId id) const { return boxes_.at(id).vertical; }

    Rect line_bbox(LineId id) const { return line(id).component.bbox(); }
    bool line_is_vertical(LineId id) const { return line(id).vertical; }
    // No width, no height, or a non-empty text of White_Space characters only.
    bool line_is_empty(LineId id) const;

    TextLineType materialize_line(LineId id) const;
    std::vector<TextLineType> materialize_lines(std::span<const LineId> ids) const;
    TextBoxType materialize_box(BoxId id) const;
    std::vector<TextBoxType> materialize_boxes(std::span<const BoxId> ids) const;
    // The owned boxes and lines of an analysis result, made by taking the characters out of the
    // arena: a character is moved at its last use (copied before that). The arena's characters
    // are spent afterwards.
    std::pair<std::vector<TextBoxType>, std::vector<TextLineType>> take_result(std::span<const BoxId> box_ids,
                                                                               std::span<const LineId> line_ids);

    // Room for `n` line elements (characters and the annos between them).
    void reserve_elements(size_t n) { elems_.reserve(n); }
    void reserve_chars(size_t n) {
        (text_only_ ? texts_.reserve(n) : chars_.reserve(n));
        char_boxes_.reserve(n);
    }

private:
    // Ids are 31-bit (the top bit of an element marks an anno); a list this long cannot fit in memory.
    static uint32_t next_id(size_t size) {
        if (size >= ArenaElem::kAnnoBit) fatal_internal("layout arena full");
        return static_cast<uint32_t>(size);
    }
    AnnoId shared_anno(std::optional<AnnoId>& slot, std::string_view text) {
        if (!slot) slot = push_anno(LTAnno(text));
        return *slot;
    }
    // `uses` counts the remaining uses of each character; null: copy every character.
    TextLineType make_line(LineId id, std::vector<uint32_t>* uses);
    TextBoxType make_box(BoxId id, std::vector<uint32_t>* uses);

    bool text_only_ = false;
    std::vector<LTChar> chars_;             // the characters (none in a text-only arena)
    std::pmr::vector<LTComponent> char_boxes_;  // every character's box, read by the analysis
    std::pmr::vector<std::string_view> texts_;  // a text-only arena's character texts
    std::vector<LTAnno> annos_;
    std::optional<AnnoId> space_anno_;
    std::optional<AnnoId> newline_anno_;
    std::pmr::vector<ArenaTextLine> lines_;
    std::pmr::vector<ArenaElem> elems_;
    std::vector<ArenaTextBox> boxes_;
    std::vector<LineId> box_lines_;
};

}  // namespace kestune::layout
