// Page layout analysis: characters into lines, lines into boxes, boxes into reading order (a plain
// position sort, or the hierarchy of text groups), and the orderings inside boxes and groups.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/layout/boxes.h"
#include "core/layout/group.h"
#include "core/layout/items.h"
#include "core/layout/layout_arena.h"
#include "core/layout/lines.h"
#include "core/layout/params.h"
#include "core/utils/num.h"

namespace kestune::layout {

namespace {

// Stable sort of `v` descending by key(e); equal values (0.0 and -0.0 included) keep their order,
// and NaN keys go last.
template <class T, class Key>
void stable_sort_descending(std::vector<T>& v, Key key) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) {
        const double ka = key(a), kb = key(b);
        // Negated, NaN stays NaN and sorts after every number.
        return utils::numeric_order_key(-ka) < utils::numeric_order_key(-kb);
    });
}

// Flow key of a group member: columns right to left for vertical groups, rows top to bottom for
// the others, weighed by boxes_flow.
double flow_key(const LTComponent& c, bool vertical, double bf) {
    if (vertical) return std::fma(-(1.0 + bf), c.x0 + c.x1, -(1.0 - bf) * c.y1);
    return std::fma(1.0 - bf, c.x0, -(1.0 + bf) * (c.y0 + c.y1));
}

void analyze_box(TextBoxType& b) {
    std::visit([](auto& box) { box.analyze(); }, b);
}

}  // namespace

void LTTextBoxHorizontal::analyze() {
    stable_sort_descending(lines, [](const LTTextLineHorizontal& l) { return l.component.y1; });
}

void LTTextBoxVertical::analyze() {
    stable_sort_descending(lines, [](const LTTextLineVertical& l) { return l.component.x1; });
}

void LTTextGroup::analyze(const LAParams& laparams) {
    const double bf = laparams.boxes_flow.value_or(0.5);
    // Every group of the tree is ordered on its own, so the walk order does not matter.
    std::vector<LTTextGroup*> stack{this};
    std::vector<std::pair<uint64_t, size_t>> keys;
    std::vector<TextGroupElement> sorted;
    while (!stack.empty()) {
        LTTextGroup* g = stack.back();
        stack.pop_back();
        keys.clear();
        for (size_t i = 0; i < g->elements.size(); ++i) {
            TextGroupElement& e = g->elements[i];
            if (auto* b = e.box()) {
                analyze_box(*b);
            } else {
                stack.push_back(e.group());
            }
            keys.emplace_back(utils::numeric_order_key(flow_key(e.component(), g->vertical, bf)), i);
        }
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        sorted.clear();
        sorted.reserve(keys.size());
        for (const auto& k : keys) sorted.push_back(std::move(g->elements[k.second]));
        g->elements.swap(sorted);
    }
}

void IndexAssigner::run(LTTextGroup& group) {
    // Depth first, members in order: a stack of (group, next member position).
    std::vector<std::pair<LTTextGroup*, size_t>> stack{{&group, 0}};
    while (!stack.empty()) {
        auto& [g, pos] = stack.back();
        if (pos == g->elements.size()) {
            stack.pop_back();
            continue;
        }
        TextGroupElement& e = g->elements[pos++];
        if (auto* b = e.box()) {
            set_box_index(*b, index);
            ++index;
        } else {
            stack.emplace_back(e.group(), 0);
        }
    }
}

namespace {

// Every box of the tree, depth first in member order, through `take(box)`.
template <class Group, class Take>
void each_textbox(Group& root, Take take) {
    std::vector<std::pair<Group*, size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        auto& [g, pos] = stack.back();
        if (pos == g->elements.size()) {
            stack.pop_back();
            continue;
        }
        auto& e = g->elements[pos++];
        if (auto* b = e.box()) {
            take(*b);
        } else {
            stack.emplace_back(e.group(), 0);
        }
    }
}

}  // namespace

std::vector<TextBoxType> LTTextGroup::collect_textboxes() const {
    std::vector<TextBoxType> out;
    each_textbox(*this, [&](const TextBoxType& b) { out.push_back(b); });
    return out;
}

std::vector<TextBoxType> LTTextGroup::take_textboxes() {
    std::vector<TextBoxType> out;
    each_textbox(*this, [&](TextBoxType& b) { out.push_back(std::move(b)); });
    return out;
}

void LTLayoutContainer::analyze(const LAParams& laparams, bool keep_groups) {
    if (laparams.all_texts) {
        // Every figure, nested ones included, is analysed on its own with the same parameters.
        // The figures are gathered first with a stack of their own (their nesting comes from the
        // file); a figure's container does not move when its parent's items are regrouped.
        std::vector<LTLayoutContainer*> figures;
        std::vector<LTLayoutContainer*> stack{this};
        while (!stack.empty()) {
            LTLayoutContainer* c = stack.back();
            stack.pop_back();
            for (LTItem& it : c->items) {
                if (auto* fig = std::get_if<Box<LTFigure>>(&it)) {
                    figures.push_back(&(*fig)->container);
                    stack.push_back(&(*fig)->container);
                }
            }
        }
        for (LTLayoutContainer* c : figures) c->analyze_own(laparams, keep_groups);
    }
    analyze_own(laparams, keep_groups);
}

void LTLayoutContainer::analyze_own(const LAParams& laparams, bool keep_groups) {
    LayoutArena arena;
    size_t nchars = 0;
    for (const auto& it : items) nchars += std::holds_alternative<LTChar>(it) ? 1 : 0;
    arena.reserve_chars(nchars);
    // The characters go to the arena and the other items close up in place, in their order: a page
    // of many figures or paths is not copied into a second list.
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (auto* c = std::get_if<LTChar>(&items[i])) {
            arena.push_char(std::move(*c));
        } else {
            if (kept != i) items[kept] = std::move(items[i]);
            ++kept;
        }
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
    analyze_with_chars(laparams, keep_groups, std::move(arena));
}

void LTLayoutContainer::analyze_with_chars(const LAParams& laparams, bool keep_groups, LayoutArena&& chars) {
    LayoutArena arena = std::move(chars);
    if (arena.char_count() == 0) return;
    std::vector<LTItem> others = std::move(items);
    items.clear();

    const std::vector<LineId> line_ids = group_objects_arena(laparams, arena);
    std::vector<LineId> empty_ids, full_ids;
    for (const LineId id : line_ids) (arena.line_is_empty(id) ? empty_ids : full_ids).push_back(id);

    const std::vector<BoxId> box_ids = group_textlines_arena(laparams, arena, full_ids);
    auto [boxes, empty_lines] = arena.take_result(box_ids, empty_ids);

    // The page's items come out as the boxes, then the other items, then the empty lines, in a
    // list the finished page keeps for as long as its caller does. Where the other items fill most
    // of their own list (a page of hundreds of thousands of figures), they close up within it,
    // which analyze_own leaves with room for the characters it held: a second list as large would
    // double the page. Elsewhere (an ordinary page, whose list is mostly the room its characters
    // took) the items go into a list of their own size, so that the page does not keep that room.
    const size_t total = boxes.size() + others.size() + empty_lines.size();
    const bool close_up = others.capacity() >= total && others.capacity() - total <= total;
    const size_t box_room = close_up ? boxes.size() : total;

    // Text-box grouping past its bound (pages of many thousands of isolated boxes) gives way to
    // the plain order, as without boxes_flow.
    std::optional<std::vector<LTTextGroup>> grouped;
    if (laparams.boxes_flow) grouped = group_textboxes_bounded(boxes, kMaxGroupingEntries);
    if (!grouped) {
        for (auto& b : boxes) analyze_box(b);
        std::vector<std::tuple<int, int64_t, int64_t>> keys;
        keys.reserve(boxes.size());
        for (const auto& b : boxes) {
            const LTComponent& c = box_component(b);
            if (box_is_vertical(b)) {
                keys.emplace_back(0, utils::to_i64(-1000.0 * c.x1), utils::to_i64(-1000.0 * c.y0));
            } else {
                keys.emplace_back(1, utils::to_i64(-1000.0 * c.y0), utils::to_i64(1000.0 * c.x0));
            }
        }
        std::vector<size_t> order(boxes.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        items.reserve(box_room);
        for (const size_t i : order) items.emplace_back(std::move(boxes[i]));
    } else {
        std::vector<LTTextGroup>& top = *grouped;
        IndexAssigner assigner;
        for (auto& g : top) {
            g.analyze(laparams);
            assigner.run(g);
        }
        std::vector<TextBoxType> collected;
        for (auto& g : top) {
            std::vector<TextBoxType> part = keep_groups ? g.collect_textboxes() : g.take_textboxes();
            collected.insert(collected.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        }
        if (keep_groups) groups = std::move(top);
        std::stable_sort(collected.begin(), collected.end(),
                         [](const TextBoxType& a, const TextBoxType& b) { return box_index(a) < box_index(b); });
        items.reserve(box_room);
        for (auto& b : collected) items.emplace_back(std::move(b));
    }
    if (close_up) {
        others.insert(others.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        for (auto& l : empty_lines) others.emplace_back(std::move(l));
        items = std::move(others);
        return;
    }
    for (auto& o : others) items.push_back(std::move(o));
    for (auto& l : empty_lines) items.emplace_back(std::move(l));
}

}  // namespace kestune::layout
