// PageArena: the per-worker scratch store a page is recorded into (bump memory for record lists,
// interned strings, the page's colour table), reset between pages while keeping its capacity.
// ArenaLookup is the read side table extraction uses; materialisation turns records into layout
// items.
#pragma once

#include <array>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/arena/bump.h"
#include "core/arena/id_index.h"
#include "core/arena/interner.h"
#include "core/arena/records.h"
#include "core/layout/items.h"

namespace kestune::arena {

// Reads strings and colours of a recorded page.
class ArenaLookup {
public:
    virtual std::string_view resolve(Key key) const = 0;
    virtual std::span<const double> color(ColorId id) const = 0;

protected:
    ~ArenaLookup() = default;
};

class PageArena final : public ArenaLookup {
public:
    PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    // Ready for the next page: every key, colour id and record list of the page before becomes
    // invalid; the memory, the colour table and the indexes keep their capacity.
    void reset();

    Key intern(std::string_view s) { return interner_.intern(s); }
    std::string_view resolve(Key key) const override { return interner_.resolve(key); }
    // The id of a colour, by the bit patterns of its components; new colours get the next id.
    ColorId intern_color(std::span<const double> components);
    std::span<const double> color(ColorId id) const override;
    size_t color_count() const { return colors_.size(); }

    std::pmr::memory_resource* bump() { return &bump_; }
    const BumpResource& bump_resource() const { return bump_; }
    class ArenaContext context();

private:
    template <class Same>
    ColorId find_or_add_color(std::span<const double> components, const Same& same);

    BumpResource bump_;
    Interner interner_;
    std::vector<double> color_values_;                  // every colour's components, one after another
    std::vector<std::pair<size_t, size_t>> colors_;     // id -> (first component, count)
    IdIndex color_index_;
    uint64_t color_seed_;
    // The two colours interned last (most recent first), tried before the index: characters
    // mostly repeat the non-stroking and stroking colours of the one before.
    static constexpr ColorId kNoColor = static_cast<ColorId>(-1);
    std::array<ColorId, 2> recent_colors_{kNoColor, kNoColor};
};

// A device's view of its worker's arena, borrowed for the device's life.
class ArenaContext final : public ArenaLookup {
public:
    explicit ArenaContext(PageArena& arena) : arena_(&arena) {}

    Key intern(std::string_view s) { return arena_->intern(s); }
    std::string_view resolve(Key key) const override { return arena_->resolve(key); }
    ColorId intern_color(std::span<const double> components) { return arena_->intern_color(components); }
    std::span<const double> color(ColorId id) const override { return arena_->color(id); }
    std::pmr::memory_resource* bump() { return arena_->bump(); }
    PageArena& arena() { return *arena_; }

private:
    PageArena* arena_;
};

inline ArenaContext PageArena::context() { return ArenaContext(*this); }

// Turns records into owned layout items. Strings and colours become shared values, made once per
// key or colour id and shared by every item that uses them.
class Materializer {
public:
    // `text_only`: characters get their box and text only (records made by text-only recording).
    explicit Materializer(const ArenaLookup& lookup, bool text_only = false) : lookup_(lookup), text_only_(text_only) {}

    // The owned item of one record. Nested figures are walked with an explicit stack.
    layout::LTItem item(const ArenaItem& record);
    // Every record of a list, in order, through `add`.
    template <class Add>
    void items(std::span<const ArenaItem> records, Add add) {
        for (const ArenaItem& r : records) add(item(r));
    }

    const layout::SharedStr& str(Key key);
    std::optional<layout::SharedStr> opt_str(Key key) {
        if (key == 0) return std::nullopt;
        return str(key);
    }
    const layout::SharedFloats& color(ColorId id);

private:
    // A record that is no figure, through the overload of its type (one per alternative of
    // ArenaItem; a figure here is a broken invariant).
    layout::LTItem leaf(const ArenaItem& record);
    layout::LTItem leaf_of(const ArenaChar& c);
    layout::LTItem leaf_of(const ArenaLine& l);
    layout::LTItem leaf_of(const ArenaRect& r);
    layout::LTItem leaf_of(const ArenaCurve& c);
    layout::LTItem leaf_of(const ArenaImage& im);
    [[noreturn]] layout::LTItem leaf_of(const ArenaFigure&);
    template <class Shape>
    Shape path_item(const ArenaPathStyle& s, auto geometry);

    const ArenaLookup& lookup_;
    bool text_only_ = false;
    std::vector<std::optional<layout::SharedStr>> strs_;     // key - 1
    std::vector<std::optional<layout::SharedFloats>> colors_;  // colour id
};

// The owned item of one record (Materializer::item without shared caches across calls).
layout::LTItem materialize_item(const ArenaItem& record, const ArenaLookup& lookup);

}  // namespace kestune::arena
