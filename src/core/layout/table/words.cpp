/*
 * Cuts characters into words and stores them in a caller's WordList, whose records are ranges into
 * shared text and id buffers. build sends first the upright, then the rotated characters through
 * build_group, which clusters them into lines and sorts them unless text flow is on; cut_line
 * finds the word breaks and close_word writes the finished word. The private methods share the
 * builder's members, with current_ holding the word being gathered, so they work only during a
 * build. extract_words wraps this for callers that want owned texts.
 */
#include "core/layout/table/words.h"

#include <algorithm>
#include <limits>

#include "core/layout/bidi.h"
#include "core/layout/items.h"
#include "core/utils/matrix.h"
#include "core/utils/num.h"

namespace kestune::layout::table {

using utils::nan_max;
using utils::nan_min;
using utils::numeric_order_key;

std::string_view text_dir_name(TextDir d) {
    switch (d) {
        case TextDir::Ttb: return "ttb";
        case TextDir::Btt: return "btt";
        case TextDir::Ltr: return "ltr";
        case TextDir::Rtl: return "rtl";
    }
    return "ltr";
}

WordObj WordList::word(size_t i) const {
    const WordRec& r = words[i];
    WordObj w;
    w.text = std::string(text_of(i));
    set_bbox(w, r.bbox());
    w.doctop = r.doctop;
    w.upright = r.upright;
    w.direction = r.direction;
    return w;
}

// The result views either the argument or a static literal, so nothing is allocated. The bytes EF
// AC 83 give index 0x83 - 0x80 = 3, hence "ffi".
std::string_view expand_ligature(std::string_view text, bool expand) {
    // U+FB00..U+FB06 are EF AC 80..86 in UTF-8.
    static constexpr std::string_view kExpanded[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    if (!expand || text.size() != 3 || static_cast<uint8_t>(text[0]) != 0xEF || static_cast<uint8_t>(text[1]) != 0xAC)
        return text;
    const uint8_t last = static_cast<uint8_t>(text[2]);
    if (last < 0x80 || last > 0x86) return text;
    return kExpanded[last - 0x80];
}

bool is_blank_text(std::string_view text) {
    bool seen = false;
    return all_white_space(text, seen);
}

TextDir line_dir_of(const TextSettings& s, bool upright) {
    if (upright) return s.line_dir;
    return s.line_dir_rotated.value_or(s.char_dir);
}

// vertical_ttb = false outranks char_dir_rotated, as horizontal_ltr = false outranks char_dir.
// Without such settings rotated characters swap the axes: line_dir Ttb with char_dir Ltr becomes
// lines along Ltr and characters along Ttb.
TextDir char_dir_of(const TextSettings& s, bool upright) {
    if (upright) return s.horizontal_ltr ? s.char_dir : TextDir::Rtl;
    if (!s.vertical_ttb) return TextDir::Btt;
    return s.char_dir_rotated.value_or(s.line_dir);
}

namespace {

// The order of characters along a line: a pair of keys compared first member first.
std::pair<double, double> char_sort_key(TextDir d, const CharObj& c) {
    // Keys are negated for Btt and Rtl so that one ascending sort serves the four directions.
    switch (d) {
        case TextDir::Ttb: return {c.top, c.bottom};
        case TextDir::Btt: return {-(c.top + c.height), -c.top};
        case TextDir::Ltr: return {c.x0, 0.0};
        case TextDir::Rtl: return {-c.x1, -c.x0};
    }
    return {c.x0, 0.0};
}

// Whether `c` starts a new word after `p`, the last character of the current word.
bool begins_new_word(const CharObj& p, const CharObj& c, TextDir d, double xt, double yt) {
    // Three tests per direction: a step backwards, a gap beyond the tolerance, a drift across the
    // line. With Ltr, p.x1 = 16 and xt = 3, a character at x0 = 19 can still join and one at 19.5
    // cannot. The backward test matters for text flow, where characters are not sorted first.
    switch (d) {
        case TextDir::Ttb: return c.top < p.top || c.top > p.bottom + yt || std::fabs(c.x0 - p.x0) > xt;
        case TextDir::Btt: return c.bottom > p.bottom || c.bottom < p.top - yt || std::fabs(c.x0 - p.x0) > xt;
        case TextDir::Ltr: return c.x0 < p.x0 || c.x0 > p.x1 + xt || std::fabs(c.top - p.top) > yt;
        case TextDir::Rtl: return c.x1 > p.x1 || c.x1 < p.x0 - xt || std::fabs(c.top - p.top) > yt;
    }
    return false;
}

}  // namespace

void WordBuilder::build_all(std::span<const CharObj> chars, const TextSettings& settings,
                            const arena::ArenaLookup& arena, WordList& out) {
    all_.resize(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) all_[i] = i;
    build(chars, all_, settings, arena, out);
}

void WordBuilder::build(std::span<const CharObj> chars, std::span<const CharId> ids, const TextSettings& settings,
                        const arena::ArenaLookup& arena, WordList& out) {
    out.clear();
    chars_ = chars;
    settings_ = &settings;
    arena_ = &arena;
    out_ = &out;
    reorder_ = settings.horizontal_ltr && settings.line_dir == TextDir::Ttb && settings.char_dir == TextDir::Ltr;
    // Upright characters first, then rotated ones; each group keeps the input order.
    for (const bool upright : {true, false}) {
        group_.clear();
        for (CharId id : ids) {
            if (chars[id].upright == upright) group_.push_back(id);
        }
        if (!group_.empty()) build_group(group_, upright);
    }
    out_ = nullptr;
}

void WordBuilder::build_group(std::span<const CharId> group, bool upright) {
    const TextSettings& s = *settings_;
    const TextDir line_dir = line_dir_of(s, upright);
    const TextDir char_dir = char_dir_of(s, upright);
    word_dir_ = char_dir;
    if (s.use_text_flow) {
        // Text flow keeps the input order and skips clustering. The gap tests follow the plain
        // char_dir setting, while words are still reported in the orientation's own direction
        // through word_dir_.
        cut_line(group, s.char_dir);
        return;
    }
    keys_.clear();
    for (CharId id : group) {
        const CharObj& c = chars_[id];
        keys_.push_back(line_key(line_dir, c.x0, c.top, c.x1, c.bottom));
    }
    clustering_.run(keys_, line_tolerance(line_dir, s));
    for (size_t k = 0; k < clustering_.size(); ++k) {
        const auto members = clustering_.cluster(k);
        sort_keys_.clear();
        for (uint32_t m : members) {
            const auto [a, b] = char_sort_key(char_dir, chars_[group[m]]);
            // m is a position in `group`, not a character id; as the last member it keeps
            // characters with equal keys in input order.
            sort_keys_.emplace_back(numeric_order_key(a), numeric_order_key(b), m);
        }
        std::sort(sort_keys_.begin(), sort_keys_.end());
        line_.clear();
        for (const auto& key : sort_keys_) line_.push_back(group[std::get<2>(key)]);
        cut_line(line_, char_dir);
    }
}

void WordBuilder::cut_line(std::span<const CharId> line, TextDir dir) {
    const TextSettings& s = *settings_;
    current_.clear();
    for (CharId id : line) {
        const CharObj& c = chars_[id];
        const std::string_view t = arena_->resolve(c.text);
        if (!s.keep_blank_chars && is_blank_text(t)) {
            close_word();
            continue;
        }
        // An empty text gets here only with keep_blank_chars set, since is_blank_text is true for
        // it, and forms a word of its own. find looks for the character's entire text as a
        // substring of the punctuation setting.
        if (t.empty() || s.split_at_punctuation.find(t) != std::string::npos) {
            close_word();
            current_.push_back(id);
            close_word();
            continue;
        }
        if (!current_.empty()) {
            // The neighbour is the last character gathered, so a ratio tolerance follows the local
            // size: size 10 with a ratio of 0.15 allows 1.5.
            const CharObj& p = chars_[current_.back()];
            const double xt = s.x_tolerance_ratio ? p.size * *s.x_tolerance_ratio : s.x_tolerance;
            const double yt = s.y_tolerance_ratio ? p.size * *s.y_tolerance_ratio : s.y_tolerance;
            if (begins_new_word(p, c, dir, xt, yt)) close_word();
        }
        current_.push_back(id);
    }
    close_word();
}

void WordBuilder::close_word() {
    // Lets cut_line close without checking, for instance at two blanks in a row.
    if (current_.empty()) return;
    WordList& out = *out_;
    const CharObj& first = chars_[current_.front()];
    WordRec w;
    w.x0 = w.top = std::numeric_limits<double>::infinity();
    w.x1 = w.bottom = -std::numeric_limits<double>::infinity();
    w.text_begin = out.text.size();
    w.chars_begin = out.chars.size();
    for (CharId id : current_) {
        const CharObj& c = chars_[id];
        w.x0 = nan_min(w.x0, c.x0);
        w.top = nan_min(w.top, c.top);
        w.x1 = nan_max(w.x1, c.x1);
        w.bottom = nan_max(w.bottom, c.bottom);
        out.text += expand_ligature(arena_->resolve(c.text), settings_->expand_ligatures);
        out.chars.push_back(id);
    }
    // Carries the first character's offset between doctop and top over to the word: doctop 810 at
    // top 10, with the word's top at 8, gives 808.
    w.doctop = first.doctop - first.top + w.top;
    w.upright = first.upright;
    w.direction = word_dir_;
    if (reorder_) {
        const std::string_view text = std::string_view(out.text).substr(w.text_begin);
        if (may_need_reorder(text)) {
            // The result is held in its own string before the buffer is cut, because `text` views
            // that buffer. The ids in out.chars keep their order, and text_end is read only
            // afterwards since the length may differ.
            const std::string visual = reorder_text_for_output(text);
            out.text.resize(w.text_begin);
            out.text += visual;
        }
    }
    w.text_end = out.text.size();
    w.chars_end = out.chars.size();
    out.words.push_back(w);
    current_.clear();
}

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const arena::ArenaLookup& arena) {
    std::vector<WordObj> out;
    if (chars.empty()) return out;
    WordBuilder builder;
    WordList list;
    builder.build_all(chars, settings, arena, list);
    out.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) out.push_back(list.word(i));
    return out;
}

}  // namespace kestune::layout::table
