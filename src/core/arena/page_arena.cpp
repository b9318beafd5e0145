/*
 * Keeps a page's strings and colours once each under small ids, and turns the compact records that
 * refer to them into layout items. Records go through item(), which walks nested figures and
 * passes the rest to leaf(); the leaf_of overloads resolve keys and colour ids through the lookup.
 * A Materializer caches the shared strings and colours it has built. Keys and ids hold only until
 * reset(), so records must be materialized before it.
 */
#include "core/arena/page_arena.h"

#include <bit>
#include <cstring>
#include <limits>
#include <tuple>

#include "core/error.h"

namespace kestune::arena {

PageArena::PageArena() : interner_(&bump_), color_seed_(next_hash_seed()) {}

void PageArena::reset() {
    // The interner's strings live in the bump memory: forget them before it is reset.
    interner_.clear();
    bump_.reset();
    color_values_.clear();
    colors_.clear();
    color_index_.clear();
    // These ids would otherwise index the emptied colors_ on the next intern_color() call.
    recent_colors_ = {kNoColor, kNoColor};
}

// Tries the two most recently used colours before hashing. Swapping on a hit in the second slot
// keeps the latest first, so a page that alternates between two colours needs no hashing once both
// are in.
ColorId PageArena::intern_color(std::span<const double> components) {
    // Colours are the same exactly when their bit patterns are (0.0 and -0.0 differ).
    const auto same = [&](ColorId id) {
        const auto [first, count] = colors_[id];
        return count == components.size() &&
               (count == 0 || std::memcmp(color_values_.data() + first, components.data(), components.size_bytes()) == 0);
    };
    if (recent_colors_[0] != kNoColor && same(recent_colors_[0])) return recent_colors_[0];
    if (recent_colors_[1] != kNoColor && same(recent_colors_[1])) {
        std::swap(recent_colors_[0], recent_colors_[1]);
        return recent_colors_[0];
    }
    const ColorId id = find_or_add_color(components, same);
    recent_colors_[1] = recent_colors_[0];
    recent_colors_[0] = id;
    return id;
}

template <class Same>
ColorId PageArena::find_or_add_color(std::span<const double> components, const Same& same) {
    const uint32_t h = hash_bytes(components.data(), components.size_bytes(), color_seed_ ^ components.size());
    if (color_index_.size() != 0) {
        if (auto id = color_index_.find(h, same)) return *id;
    }
    if (colors_.size() >= std::numeric_limits<uint32_t>::max() - 1) fatal_internal("colour table full");
    const ColorId id = colors_.size();
    // The start is read before the components are appended. From empty, {0.0} is stored as (0, 1)
    // and then {1, 0, 0} as (1, 3).
    colors_.emplace_back(color_values_.size(), components.size());
    color_values_.insert(color_values_.end(), components.begin(), components.end());
    color_index_.insert(h, static_cast<uint32_t>(id));
    return id;
}

// The span points into color_values_, which adding a colour can move, so it must not be kept
// across intern_color() or reset().
std::span<const double> PageArena::color(ColorId id) const {
    if (id >= colors_.size()) fatal_internal("colour id out of range");
    const auto [first, count] = colors_[id];
    return std::span<const double>(color_values_.data() + first, count);
}

// ---- materialisation ----

const layout::SharedStr& Materializer::str(Key key) {
    // The key is the slot number, so key 5 needs six slots. A slot is filled on first use, and
    // later calls find it ready.
    if (key >= strs_.size()) strs_.resize(size_t{key} + 1);
    auto& slot = strs_[key];
    if (!slot) slot.emplace(lookup_.resolve(key));
    return *slot;
}

const layout::SharedFloats& Materializer::color(ColorId id) {
    if (id >= colors_.size()) {
        const std::span<const double> c = lookup_.color(id);  // fails on an unknown id first
        colors_.resize(id + 1);
        colors_[id].emplace(c);
        return *colors_[id];
    }
    auto& slot = colors_[id];
    if (!slot) slot.emplace(lookup_.color(id));
    return *slot;
}

namespace {

std::vector<layout::PathOp> owned_path(const std::pmr::vector<ArenaPathOp>& ops) {
    std::vector<layout::PathOp> out;
    out.reserve(ops.size());
    for (const ArenaPathOp& op : ops) out.emplace_back(op.op, std::vector<Point>(op.pts.begin(), op.pts.begin() + op.npts));
    return out;
}

}  // namespace

// `geometry` gives the shape's own constructor arguments (two ends, a box, or points) as a tuple.
template <class Shape>
Shape Materializer::path_item(const ArenaPathStyle& s, auto geometry) {
    std::optional<layout::SharedFloats> sc = color(s.stroking_color);
    std::optional<layout::SharedFloats> nc = color(s.non_stroking_color);
    Shape shape = std::apply(
        [&](auto&&... g) {
            // Either one alone is enough to take the longer call, with the other left as nullopt;
            // a plain shape skips both copies.
            if (s.original_path || s.dashing_style) {
                std::optional<std::vector<layout::PathOp>> path;
                if (s.original_path) path = owned_path(*s.original_path);
                std::optional<layout::DashingStyle> dash;
                if (s.dashing_style) {
                    dash.emplace(std::vector<double>(s.dashing_style->array.begin(), s.dashing_style->array.end()),
                                 s.dashing_style->phase);
                }
                return Shape::new_with_dashing(s.linewidth, std::move(g)..., s.stroke, s.fill, s.evenodd,
                                               std::move(sc), std::move(nc), std::move(path), std::move(dash));
            }
            return Shape(s.linewidth, std::move(g)..., s.stroke, s.fill, s.evenodd, std::move(sc), std::move(nc));
        },
        geometry());
    shape.set_marked_content(s.mcid, opt_str(s.tag));
    return shape;
}

layout::LTItem Materializer::leaf(const ArenaItem& record) {
    return std::visit([this](const auto& rec) -> layout::LTItem { return leaf_of(rec); }, record);
}

layout::LTItem Materializer::leaf_of(const ArenaChar& c) {
    // Built in place in the item: each field is set once, shared values straight from the caches.
    layout::LTItem out(std::in_place_type<layout::LTChar>);
    layout::LTChar& ch = std::get<layout::LTChar>(out);
    // Key 0 means none and leaves the optional field unset.
    const auto set_opt = [&](std::optional<layout::SharedStr>& field, Key key) {
        if (key != 0) field.emplace(str(key));
    };
    ch.component = layout::LTComponent::from_rect(c.bbox);
    ch.text = lookup_.resolve(c.text);
    // A text-only result has just the box and the text; the other fields keep their default
    // values.
    if (text_only_) return out;
    ch.fontname = str(c.fontname);
    ch.size = c.size;
    ch.upright = c.upright;
    ch.adv = c.adv;
    ch.matrix = c.matrix;
    ch.mcid = c.mcid;
    set_opt(ch.tag, c.tag);
    set_opt(ch.ncs, c.ncs_name);
    set_opt(ch.scs, c.scs_name);
    ch.non_stroking_color.emplace(color(c.ncolor));
    ch.stroking_color.emplace(color(c.scolor));
    return out;
}

layout::LTItem Materializer::leaf_of(const ArenaLine& l) {
    return path_item<layout::LTLine>(l.style, [&] { return std::tuple(l.p0, l.p1); });
}

layout::LTItem Materializer::leaf_of(const ArenaRect& r) {
    return path_item<layout::LTRect>(r.style, [&] { return std::tuple(r.bbox); });
}

layout::LTItem Materializer::leaf_of(const ArenaCurve& c) {
    return path_item<layout::LTCurve>(c.style,
                                      [&] { return std::tuple(std::vector<Point>(c.pts.begin(), c.pts.end())); });
}

layout::LTItem Materializer::leaf_of(const ArenaImage& im) {
    std::vector<std::string> spaces;
    spaces.reserve(im.colorspace.size());
    for (Key k : im.colorspace) spaces.emplace_back(lookup_.resolve(k));
    return layout::LTImage(lookup_.resolve(im.name), im.bbox, im.srcsize, im.imagemask, im.bits, std::move(spaces));
}

// std::visit needs an overload for every alternative of the record. item() takes figures out
// before calling leaf(), so reaching this means a figure was passed to leaf() directly.
layout::LTItem Materializer::leaf_of(const ArenaFigure&) { fatal_internal("figure record taken for a leaf"); }

// A figure is added to its parent only when its own children are done, which keeps the records'
// order. For a figure holding a, an inner figure with b, then c: a is added, the inner frame is
// pushed and gets b, the finished inner figure is moved into the outer one, and c follows.
layout::LTItem Materializer::item(const ArenaItem& record) {
    const auto* top = std::get_if<ArenaFigure>(&record);
    if (!top) return leaf(record);
    // Figures nest as deep as the forms that drew them: an explicit stack, no recursion.
    struct Frame {
        const ArenaFigure* rec;
        size_t next;
        layout::LTFigure out;
    };
    std::vector<Frame> stack;
    stack.push_back({top, 0, layout::LTFigure(lookup_.resolve(top->name), top->bbox, top->matrix)});
    for (;;) {
        Frame& f = stack.back();
        if (f.next < f.rec->items.size()) {
            // The position is advanced before the push below, since push_back can move the frames
            // and leave f dangling; the loop then takes back() afresh.
            const ArenaItem& child = f.rec->items[f.next++];
            if (const auto* fig = std::get_if<ArenaFigure>(&child)) {
                stack.push_back({fig, 0, layout::LTFigure(lookup_.resolve(fig->name), fig->bbox, fig->matrix)});
            } else {
                f.out.add(leaf(child));
            }
            continue;
        }
        // Moved out first because pop_back() destroys the frame f refers to.
        layout::LTFigure done = std::move(f.out);
        stack.pop_back();
        if (stack.empty()) return Box<layout::LTFigure>(std::move(done));
        stack.back().out.add(Box<layout::LTFigure>(std::move(done)));
    }
}

// Each call starts with empty caches, so nothing built for one record is reused for the next;
// calling item() on one Materializer for many records does reuse it.
layout::LTItem materialize_item(const ArenaItem& record, const ArenaLookup& lookup) {
    Materializer m(lookup);
    return m.item(record);
}

}  // namespace kestune::arena
