/*
 * Keeps the characters, annos, lines and boxes of one layout run in append-only lists, where an id
 * is simply the position in its list. A flag fixed at construction decides whether full characters
 * or only text views are kept beside the character boxes. Analysis code pushes characters, builds
 * one line at a time and then groups line ids into boxes. Owned results come last, through
 * make_line and make_box: the materialize functions copy and leave the arena as it was, while
 * take_result moves characters out of a full arena.
 */
#include "core/layout/layout_arena.h"


namespace kestune::layout {

CharId LayoutArena::push_char(LTChar c) {
    if (text_only_) fatal_internal("a character pushed whole into a text-only layout arena");
    const CharId id = next_id(char_boxes_.size());
    // The box is copied before c is moved from. Both lists grow together, so one id is valid in
    // each.
    char_boxes_.push_back(c.component);
    chars_.push_back(std::move(c));
    return id;
}

CharId LayoutArena::push_char(const LTComponent& box, std::string_view text) {
    if (!text_only_) fatal_internal("a character pushed by its text into a full layout arena");
    const CharId id = next_id(char_boxes_.size());
    char_boxes_.push_back(box);
    texts_.push_back(text);
    return id;
}

AnnoId LayoutArena::push_anno(LTAnno a) {
    const AnnoId id = next_id(annos_.size());
    annos_.push_back(std::move(a));
    return id;
}

// The starting tracker is a marker for "no character yet", which add_char in lines.cpp tests so
// that a line does not open with a space. The empty range sits at the tail of elems_, and
// append_elem accepts the line only while its end is still that tail.
LineId LayoutArena::start_line(bool vertical, double word_margin) {
    const LineId id = next_id(lines_.size());
    ArenaTextLine l;
    l.vertical = vertical;
    l.word_margin = word_margin;
    l.tracker = vertical ? -kMaxFinite : kMaxFinite;
    l.begin = l.end = next_id(elems_.size());
    lines_.push_back(l);
    return id;
}

BoxId LayoutArena::push_box(bool vertical, std::span<const LineId> ids) {
    const BoxId id = next_id(boxes_.size());
    // Taken before the insert, so that it marks the first new entry: with 5 ids stored and 3
    // given, the box gets the range [5, 8).
    const uint32_t begin = next_id(box_lines_.size());
    box_lines_.insert(box_lines_.end(), ids.begin(), ids.end());
    boxes_.push_back(ArenaTextBox{vertical, begin, next_id(box_lines_.size())});
    return id;
}

// The span points into elems_, so it must not be held across an append, which may reallocate the
// list.
std::span<const ArenaElem> LayoutArena::elements(LineId id) const {
    const ArenaTextLine& l = line(id);
    return std::span<const ArenaElem>(elems_).subspan(l.begin, l.end - l.begin);
}

std::span<const LineId> LayoutArena::box_lines(BoxId id) const {
    const ArenaTextBox& b = boxes_.at(id);
    return std::span<const LineId>(box_lines_).subspan(b.begin, b.end - b.begin);
}

bool LayoutArena::line_is_empty(LineId id) const {
    const ArenaTextLine& l = line(id);
    // Annos do not extend the box, so this measures the characters alone. A NaN size fails both
    // comparisons and leaves the decision to the text.
    if (l.component.width() <= 0 || l.component.height() <= 0) return true;
    bool any = false;
    for (const ArenaElem e : elements(id)) {
        const std::string_view t = e.is_anno() ? std::string_view(anno_at(e.id()).text) : char_text(e.id());
        if (!all_white_space(t, any)) return false;
    }
    return any;
}

TextLineType LayoutArena::materialize_line(LineId id) const {
    // Without use counts nothing is moved: the arena is only read.
    return const_cast<LayoutArena*>(this)->make_line(id, nullptr);
}

// When given, uses is indexed by character id and must already count each visit still to come. The
// text-only branch ignores it.
TextLineType LayoutArena::make_line(LineId id, std::vector<uint32_t>* uses) {
    const ArenaTextLine& l = line(id);
    std::vector<TextLineElement> elements;
    if (text_only_) {
        // The line's text in one piece: what its characters and annos give, joined (a line's
        // text is the join of its elements' texts, whatever they are).
        size_t total = 0;
        // The sizes are summed first so that the joined text needs a single allocation.
        for (const ArenaElem e : this->elements(id)) {
            total += e.is_anno() ? anno_at(e.id()).text.size() : texts_[e.id()].size();
        }
        std::string text;
        text.reserve(total);
        for (const ArenaElem e : this->elements(id)) text += e.is_anno() ? std::string_view(anno_at(e.id()).text) : texts_[e.id()];
        elements.emplace_back(std::in_place_type<LTAnno>, std::move(text));
    } else {
        elements.reserve(l.end - l.begin);
        for (const ArenaElem e : this->elements(id)) {
            if (e.is_anno()) {
                elements.emplace_back(std::in_place_type<LTAnno>, anno_at(e.id()));
            } else if (uses && --(*uses)[e.id()] == 0) {
                elements.emplace_back(std::in_place_type<LTChar>, std::move(chars_.at(e.id())));
            } else {
                elements.emplace_back(std::in_place_type<LTChar>, char_at(e.id()));
            }
        }
    }
    if (l.vertical) {
        return LTTextLineVertical{l.component, l.word_margin, l.tracker, std::move(elements)};
    }
    return LTTextLineHorizontal{l.component, l.word_margin, l.tracker, std::move(elements)};
}

std::vector<TextLineType> LayoutArena::materialize_lines(std::span<const LineId> ids) const {
    std::vector<TextLineType> out;
    out.reserve(ids.size());
    for (const LineId id : ids) out.push_back(materialize_line(id));
    return out;
}

TextBoxType LayoutArena::materialize_box(BoxId id) const {
    return const_cast<LayoutArena*>(this)->make_box(id, nullptr);
}

// One generic lambda serves both orientations, taking the line type from the box it is handed. The
// front() call sits inside decltype and is not run, so the empty list is no problem. make_line
// runs before the type test, so a dropped line still consumes its counted uses.
TextBoxType LayoutArena::make_box(BoxId id, std::vector<uint32_t>* uses) {
    const auto ids = box_lines(id);
    auto fill = [&](auto box) -> TextBoxType {
        using LineT = std::remove_cvref_t<decltype(box.lines.front())>;
        box.lines.reserve(ids.size());
        for (const LineId lid : ids) {
            TextLineType l = make_line(lid, uses);
            // A line of the other orientation never belongs here; it is dropped.
            if (auto* typed = std::get_if<LineT>(&l)) box.add(std::move(*typed));
        }
        return box;
    };
    if (box_is_vertical(id)) return fill(LTTextBoxVertical{});
    return fill(LTTextBoxHorizontal{});
}

std::pair<std::vector<TextBoxType>, std::vector<TextLineType>> LayoutArena::take_result(
    std::span<const BoxId> box_ids, std::span<const LineId> line_ids) {
    if (text_only_) {
        // Nothing is moved out of a text-only arena: its lines are made of text.
        std::pair<std::vector<TextBoxType>, std::vector<TextLineType>> out;
        out.first = materialize_boxes(box_ids);
        out.second = materialize_lines(line_ids);
        return out;
    }
    // The counting below must visit the same boxes and lines as the making loops, and finish
    // before the first of them. A line listed both in a box and in line_ids counts twice, so its
    // characters survive until the second copy is made.
    std::vector<uint32_t> uses(chars_.size(), 0);
    const auto count = [&](LineId id) {
        for (const ArenaElem e : elements(id)) {
            if (!e.is_anno()) ++uses.at(e.id());
        }
    };
    for (const BoxId b : box_ids) {
        for (const LineId l : box_lines(b)) count(l);
    }
    for (const LineId l : line_ids) count(l);

    std::pair<std::vector<TextBoxType>, std::vector<TextLineType>> out;
    out.first.reserve(box_ids.size());
    for (const BoxId b : box_ids) out.first.push_back(make_box(b, &uses));
    out.second.reserve(line_ids.size());
    for (const LineId l : line_ids) out.second.push_back(make_line(l, &uses));
    return out;
}

std::vector<TextBoxType> LayoutArena::materialize_boxes(std::span<const BoxId> ids) const {
    std::vector<TextBoxType> out;
    out.reserve(ids.size());
    for (const BoxId id : ids) out.push_back(materialize_box(id));
    return out;
}

}  // namespace kestune::layout
