// Words from characters: characters split by orientation, clustered into lines along the line
// direction, ordered along the character direction and cut into words by gaps, blanks and
// punctuation. Upright characters' words come first, then those of rotated characters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/cluster.h"
#include "core/layout/table/objects.h"

namespace kestune::layout::table {

// One built word: its box and attributes, its text as a range of the list's text buffer and its
// characters as a range of the list's character ids.
struct WordRec {
    double x0 = 0.0;
    double x1 = 0.0;
    double top = 0.0;
    double bottom = 0.0;
    double doctop = 0.0;
    bool upright = true;
    TextDir direction = TextDir::Ltr;
    size_t text_begin = 0;
    size_t text_end = 0;
    size_t chars_begin = 0;
    size_t chars_end = 0;

    BBox bbox() const { return BBox{x0, top, x1, bottom}; }
};

// The words of one call, in building order, sharing one text buffer and one id buffer.
struct WordList {
    std::vector<WordRec> words;
    std::string text;
    std::vector<CharId> chars;

    void clear() {
        words.clear();
        text.clear();
        chars.clear();
    }
    size_t size() const { return words.size(); }
    std::string_view text_of(size_t i) const {
        return std::string_view(text).substr(words[i].text_begin, words[i].text_end - words[i].text_begin);
    }
    std::span<const CharId> chars_of(size_t i) const {
        return std::span<const CharId>(chars).subspan(words[i].chars_begin, words[i].chars_end - words[i].chars_begin);
    }
    WordObj word(size_t i) const;
};

// Builds words, keeping its working buffers between calls (one builder serves a whole page).
class WordBuilder {
public:
    // The words of the characters `ids` of `chars` (in that order), replacing `out`'s content.
    void build(std::span<const CharObj> chars, std::span<const CharId> ids, const TextSettings& settings,
               const arena::ArenaLookup& arena, WordList& out);
    // The words of every character, in list order.
    void build_all(std::span<const CharObj> chars, const TextSettings& settings, const arena::ArenaLookup& arena,
                   WordList& out);

private:
    void build_group(std::span<const CharId> group, bool upright);
    void cut_line(std::span<const CharId> line, TextDir dir);
    void close_word();

    // Per call.
    std::span<const CharObj> chars_;
    const TextSettings* settings_ = nullptr;
    const arena::ArenaLookup* arena_ = nullptr;
    WordList* out_ = nullptr;
    TextDir word_dir_ = TextDir::Ltr;
    bool reorder_ = false;
    // Kept between calls.
    std::vector<CharId> all_;
    std::vector<CharId> group_;
    std::vector<CharId> line_;
    std::vector<CharId> current_;
    std::vector<double> keys_;
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> sort_keys_;
    Clustering clustering_;
};

// The words of every character (upright ones first), each with an owned text.
std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& settings,
                                   const arena::ArenaLookup& arena);

// A character text with ligatures U+FB00..U+FB06 spelled out (when `expand` is true and the text is
// exactly one such code point); any other text unchanged.
std::string_view expand_ligature(std::string_view text, bool expand);

// Whether the text is empty or every code point of it has the White_Space property.
bool is_blank_text(std::string_view text);

// The line and character directions of upright or rotated characters under the settings, and the
// direction a word of them is reported in.
TextDir line_dir_of(const TextSettings& s, bool upright);
TextDir char_dir_of(const TextSettings& s, bool upright);

// The key that orders lines in a line direction: top, -bottom, x0, -x1 for Ttb, Btt, Ltr, Rtl.
inline double line_key(TextDir d, double x0, double top, double x1, double bottom) {
    switch (d) {
        case TextDir::Ttb: return top;
        case TextDir::Btt: return -bottom;
        case TextDir::Ltr: return x0;
        case TextDir::Rtl: return -x1;
    }
    return top;
}

// The clustering tolerance of lines in a line direction: y_tolerance for Ttb and Btt, else x_tolerance.
inline double line_tolerance(TextDir d, const TextSettings& s) {
    return d == TextDir::Ttb || d == TextDir::Btt ? s.y_tolerance : s.x_tolerance;
}

}  // namespace kestune::layout::table
