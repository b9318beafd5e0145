/*
 * Turns a set of characters into one string, either as plain lines or drawn on a character grid.
 * Both paths have the scratch's WordBuilder fill `sc.words`, then cluster those words into lines
 * and sort them along the character direction. The plain path gathers the line strings in one
 * buffer and passes views of it to render_lines, which settles line order and side-by-side
 * columns. The grid path measures distances from the box's edges and pays for its filling from a
 * Budget. Scratch contents are overwritten by the next call that uses them.
 */
#include "core/layout/table/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/layout/bidi.h"
#include "core/utils/num.h"
#include "core/utils/utf8.h"

namespace kestune::layout::table {

using utils::numeric_order_key;

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Bytes that do not decode reach f as U+FFFD. The loop moves on by the length decode_utf8 reports,
// which therefore has to be at least 1 even for malformed input.
template <class F>
void for_each_code_point(std::string_view text, F f) {
    const ByteView b = as_bytes(text);
    for (size_t p = 0; p < b.size();) {
        const auto [cp, len] = utils::decode_utf8(b, p);
        f(cp.value_or(kReplacement));
        p += len;
    }
}

size_t code_point_count(std::string_view text) {
    size_t n = 0;
    for_each_code_point(text, [&](char32_t) { ++n; });
    return n;
}

// The ranges take in whole blocks, so Arabic-Indic digits (U+0660..U+0669) match too and a word
// made of them alone is classed Rtl.
bool is_rtl_code_point(char32_t c) {
    return (c >= 0x0590 && c <= 0x05FF) || (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0x0870 && c <= 0x089F) || (c >= 0x08A0 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10E60 && c <= 0x10E7F) || (c >= 0x1EE00 && c <= 0x1EEFF);
}

// Reorders `line` (word indices) in place when a word holds right-to-left script.
template <class TextOf>
void reorder_rtl_line(std::vector<uint32_t>& line, TextOf text_of, std::vector<uint8_t>& classes,
                      std::vector<uint32_t>& reordered) {
    bool any = false;
    for (uint32_t w : line) {
        if (contains_rtl_script(text_of(w))) {
            any = true;
            break;
        }
    }
    if (!any) return;
    classes.clear();
    for (uint32_t w : line) classes.push_back(static_cast<uint8_t>(word_bidi_class(text_of(w))));
    reordered.clear();
    // Runs from the last to the first; the words of a right-to-left run of two or more reversed.
    size_t end = line.size();
    // Example: positions 0..4 with classes Ltr Ltr Rtl Rtl Neutral. The runs are taken as {4},
    // {2,3}, {0,1} and only the Rtl one is turned round, which gives 4 3 2 0 1.
    while (end > 0) {
        size_t start = end - 1;
        while (start > 0 && classes[start - 1] == classes[end - 1]) --start;
        const bool reverse = classes[start] == static_cast<uint8_t>(WordBidiClass::Rtl) && end - start >= 2;
        if (reverse) {
            for (size_t k = end; k > start; --k) reordered.push_back(line[k - 1]);
        } else {
            for (size_t k = start; k < end; ++k) reordered.push_back(line[k]);
        }
        end = start;
    }
    line.swap(reordered);
}

// Reverses whole code points, since reversing bytes would break multi-byte UTF-8 sequences. `cps`
// is working space and loses its earlier content.
void append_reversed(std::string& out, std::string_view text, std::vector<char32_t>& cps) {
    cps.clear();
    for_each_code_point(text, [&](char32_t c) { cps.push_back(c); });
    for (size_t k = cps.size(); k > 0; --k) utils::append_utf8(out, cps[k - 1]);
}

std::string render_lines(std::span<const std::string_view> lines, const TextSettings& s, std::vector<char32_t>& cps) {
    const bool reverse_lines = s.line_dir == TextDir::Btt || s.line_dir == TextDir::Rtl;
    const bool reverse_chars = s.char_dir == TextDir::Rtl;
    const size_t count = lines.size();
    auto line_at = [&](size_t i) { return lines[reverse_lines ? count - 1 - i : i]; };
    auto joined = [&] {
        std::string out;
        size_t total = count;
        for (const auto& l : lines) total += l.size();
        out.reserve(total);
        for (size_t i = 0; i < count; ++i) {
            if (i > 0) out.push_back('\n');
            if (reverse_chars) append_reversed(out, line_at(i), cps);
            else out += line_at(i);
        }
        return out;
    };
    if (s.line_dir == TextDir::Ttb || s.line_dir == TextDir::Btt) return joined();

    // Columns side by side: row i holds the i-th character of every line, each line brought to the
    // longest line's length with spaces (before its text when characters run bottom to top).
    size_t n = 0;
    for (const auto& l : lines) n = std::max(n, code_point_count(l));
    if (n == 0) return std::string();
    // Dividing the limit, rather than multiplying n by count + 1, keeps the test free of overflow.
    // The fallback still honours the reversal of lines and characters.
    if (n > kMaxTextmapGrid / (count + 1)) return joined();
    cps.clear();
    // Line i occupies cps from starts[i] up to, not including, starts[i + 1]; the entry pushed
    // after the loop closes the last line.
    std::vector<size_t> starts;
    starts.reserve(count + 1);
    for (size_t i = 0; i < count; ++i) {
        starts.push_back(cps.size());
        const size_t begin = cps.size();
        for_each_code_point(line_at(i), [&](char32_t c) { cps.push_back(c); });
        if (reverse_chars) std::reverse(cps.begin() + static_cast<ptrdiff_t>(begin), cps.end());
    }
    starts.push_back(cps.size());
    const bool pad_before = s.char_dir == TextDir::Btt;
    std::string out;
    out.reserve(n * (count + 1));
    // Example with the lines "abc" and "d", so n is 3: padding after the text gives the rows "ad",
    // "b ", "c "; padding before it gives "a ", "b ", "cd". n is the longest length, so n - m
    // cannot wrap below zero.
    for (size_t row = 0; row < n; ++row) {
        if (row > 0) out.push_back('\n');
        for (size_t i = 0; i < count; ++i) {
            const size_t m = starts[i + 1] - starts[i];
            const size_t pad = n - m;
            if (pad_before) {
                if (row < pad) out.push_back(' ');
                else utils::append_utf8(out, cps[starts[i] + row - pad]);
            } else {
                if (row < m) utils::append_utf8(out, cps[starts[i] + row]);
                else out.push_back(' ');
            }
        }
    }
    return out;
}

// The line strings of the words in `sc.words`, then rendered.
std::string plain_text_of_words(const TextSettings& s, CellTextScratch& sc) {
    const WordList& words = sc.words;
    if (words.size() == 0) return std::string();
    sc.keys.clear();
    for (const WordRec& w : words.words) sc.keys.push_back(line_key(s.line_dir, w.x0, w.top, w.x1, w.bottom));
    sc.clustering.run(sc.keys, line_tolerance(s.line_dir, s));
    sc.lines_text.clear();
    // Starts with the bound 0 and gains one end offset per line, so line k is the text between
    // bounds k and k + 1.
    sc.line_bounds.assign(1, 0);
    auto text_of = [&](uint32_t w) { return words.text_of(w); };
    for (size_t k = 0; k < sc.clustering.size(); ++k) {
        sc.order.clear();
        for (uint32_t m : sc.clustering.cluster(k)) {
            const WordRec& w = words.words[m];
            // The middle member is constant, so words with equal keys fall back to their building
            // order m.
            sc.order.emplace_back(numeric_order_key(line_key(s.char_dir, w.x0, w.top, w.x1, w.bottom)), 0, m);
        }
        std::sort(sc.order.begin(), sc.order.end());
        sc.line.clear();
        for (const auto& o : sc.order) sc.line.push_back(std::get<2>(o));
        // Sorted left to right, a right-to-left phrase has its words in visual order and must be
        // put back in reading order. With char_dir Rtl the key is -x1, which already places the
        // rightmost word first.
        if (s.char_dir == TextDir::Ltr) reorder_rtl_line(sc.line, text_of, sc.classes, sc.reordered);
        for (size_t i = 0; i < sc.line.size(); ++i) {
            if (i > 0) sc.lines_text.push_back(' ');
            sc.lines_text += text_of(sc.line[i]);
        }
        sc.line_bounds.push_back(sc.lines_text.size());
    }
    // The views are taken only once `lines_text` is complete: appending may reallocate the buffer
    // and leave earlier views dangling.
    sc.line_views.clear();
    for (size_t k = 0; k + 1 < sc.line_bounds.size(); ++k) {
        sc.line_views.push_back(
            std::string_view(sc.lines_text).substr(sc.line_bounds[k], sc.line_bounds[k + 1] - sc.line_bounds[k]));
    }
    return render_lines(sc.line_views, s, sc.code_points);
}

// The integer nearest to v, halves away from zero, saturated; NaN gives 0.
int64_t nearest(double v) { return utils::to_i64(std::round(v)); }

int64_t clamp_grid(int64_t v, int64_t limit) { return std::clamp(v, -limit, limit); }

double origin_of(TextDir d, const BBox& b) {
    switch (d) {
        case TextDir::Ttb: return b.top;
        case TextDir::Btt: return b.bottom;
        case TextDir::Ltr: return b.x0;
        case TextDir::Rtl: return b.x1;
    }
    return b.top;
}

double position_of(TextDir d, const WordRec& w) {
    switch (d) {
        case TextDir::Ttb: return w.top;
        case TextDir::Btt: return w.bottom;
        case TextDir::Ltr: return w.x0;
        case TextDir::Rtl: return w.x1;
    }
    return w.top;
}

// Counts from the edge where d starts, positive into the box whichever way d points. For Rtl with
// box.x1 = 100 and w.x1 = 71 the raw difference -29 is returned as 29, which makes 29 / 7.25 = 4
// columns.
double distance(TextDir d, const WordRec& w, const BBox& box) {
    const double v = position_of(d, w) - origin_of(d, box);
    return d == TextDir::Ttb || d == TextDir::Ltr ? v : -v;
}

// The filling budget of layout-mode text: once spent, only minimal separators are placed.
class Budget {
public:
    // Takes n bytes of filling; false (taking nothing, and for good) when they are not left.
    bool take(int64_t n) {
        // A request for nothing cannot spend the budget, but it still reports the state: after a
        // refusal even take(0) is false, so callers go to their minimal-separator branch.
        if (n <= 0) return !degraded_;
        if (degraded_ || static_cast<uint64_t>(n) > left_) {
            degraded_ = true;
            return false;
        }
        left_ -= static_cast<size_t>(n);
        return true;
    }
    bool degraded() const { return degraded_; }

private:
    size_t left_ = kMaxLayoutPadding;
    bool degraded_ = false;
};

std::string layout_text_of_words(const TextSettings& s, const BBox& box, const std::span<const CharObj> chars,
                                 const arena::ArenaLookup& arena, CellTextScratch& sc) {
    const WordList& words = sc.words;
    if (words.size() == 0) return std::string();
    // Only the upper end is capped, so a tiny or inverted box gives zero or a negative count;
    // hence the tests for W >= 1 and H >= 1 before any filling.
    const int64_t W = std::min(nearest((box.x1 - box.x0) / kLayoutColumnWidth), kMaxLayoutColumns);
    const int64_t H = std::min(nearest((box.bottom - box.top) / kLayoutRowHeight), kMaxLayoutRows);

    sc.keys.clear();
    for (const WordRec& w : words.words) sc.keys.push_back(line_key(s.line_dir, w.x0, w.top, w.x1, w.bottom));
    sc.clustering.run(sc.keys, line_tolerance(s.line_dir, s));
    const auto cluster_of = sc.clustering.numbers();

    // The words in line order, and where each line starts: by cluster, then by line key; or, with
    // text flow, in building order, a line being a run of words of one cluster.
    sc.line.clear();
    sc.line_bounds.assign(1, 0);
    if (!s.use_text_flow) {
        sc.order.clear();
        for (uint32_t m = 0; m < words.size(); ++m) sc.order.emplace_back(cluster_of[m], numeric_order_key(sc.keys[m]), m);
        std::sort(sc.order.begin(), sc.order.end());
        for (size_t k = 0; k < sc.order.size(); ++k) {
            if (k > 0 && std::get<0>(sc.order[k]) != std::get<0>(sc.order[k - 1])) sc.line_bounds.push_back(k);
            sc.line.push_back(std::get<2>(sc.order[k]));
        }
    } else {
        // A cluster that returns after another one opens a new line: cluster numbers 0 0 1 0 give,
        // once the end is pushed, the bounds 0, 2, 3, 4, that is three lines.
        for (uint32_t m = 0; m < words.size(); ++m) {
            if (m > 0 && cluster_of[m] != cluster_of[m - 1]) sc.line_bounds.push_back(m);
            sc.line.push_back(m);
        }
    }
    sc.line_bounds.push_back(sc.line.size());

    std::string out;
    Budget budget;
    int64_t rows = 0;
    for (size_t i = 0; i + 1 < sc.line_bounds.size(); ++i) {
        const size_t first = sc.line_bounds[i], last = sc.line_bounds[i + 1];
        // Line breaks down to the line's row, at least one after the first line; a break that ends
        // a row holding nothing fills it with W spaces first.
        const int64_t target = clamp_grid(
            nearest(distance(s.line_dir, words.words[sc.line[first]], box) / kLayoutRowHeight), kMaxLayoutRows);
        // A line whose row is already passed still gets one break, so two lines do not share a
        // row: with rows = 5 and target = 4, breaks is max(-1, 1) = 1.
        const int64_t minimum = i > 0 ? 1 : 0;
        const int64_t breaks = std::max(target - rows, minimum);
        const bool first_empty = out.empty() || out.back() == '\n';
        // Predicts the rows the loop below fills, so the budget is charged for what is written.
        // With text on the current row, 3 breaks leave 2 empty rows and cost 3 + 2W bytes; at the
        // very start they leave 3 and cost 3 + 3W.
        const int64_t empty_rows = breaks == 0 ? 0 : breaks - 1 + (first_empty ? 1 : 0);
        if (budget.take(breaks + (W >= 1 ? empty_rows * W : 0))) {
            for (int64_t b = 0; b < breaks; ++b) {
                if (W >= 1 && (out.empty() || out.back() == '\n')) out.append(static_cast<size_t>(W), ' ');
                out.push_back('\n');
            }
            rows += breaks;
        } else if (minimum > 0) {
            out.push_back('\n');
            rows += 1;
        }
        // The words along the row: each at its column, at least one space after the word before.
        sc.order.clear();
        for (size_t k = first; k < last; ++k) {
            const uint32_t m = sc.line[k];
            const WordRec& w = words.words[m];
            const uint64_t key =
                s.use_text_flow ? 0 : numeric_order_key(line_key(s.char_dir, w.x0, w.top, w.x1, w.bottom));
            sc.order.emplace_back(key, k, m);
        }
        std::sort(sc.order.begin(), sc.order.end());
        int64_t cols = 0;
        for (const auto& entry : sc.order) {
            const uint32_t wi = std::get<2>(entry);
            const int64_t col = clamp_grid(nearest(distance(s.char_dir, words.words[wi], box) / kLayoutColumnWidth),
                                           kMaxLayoutColumns);
            // `cols` is the width already written and can be ahead of the word's own column. With
            // cols = 5 and col = 3 the difference is -2, yet one space is placed, so the word is
            // pushed further along the row. At cols = 0 no space is forced.
            const int64_t spaces = std::max(col - cols, int64_t{cols > 0 ? 1 : 0});
            if (budget.take(spaces)) {
                out.append(static_cast<size_t>(std::max<int64_t>(spaces, 0)), ' ');
                cols += std::max<int64_t>(spaces, 0);
            } else if (cols > 0) {
                out.push_back(' ');
                cols += 1;
            }
            // The text is taken from the characters, not from text_of, which close_word may
            // already have reordered; the finished output is reordered as a whole at the end, and
            // doing both would reorder it twice.
            for (CharId c : words.chars_of(wi)) {
                const std::string_view t = expand_ligature(arena.resolve(chars[c].text), s.expand_ligatures);
                out += t;
                // Counted in code points after expansion, so an expanded U+FB03 advances three
                // columns.
                cols += static_cast<int64_t>(code_point_count(t));
            }
        }
        if (W >= 1 && W - cols >= 1 && budget.take(W - cols)) out.append(static_cast<size_t>(W - cols), ' ');
    }
    if (H >= 1) {
        // `rows` counts line ends, so the text already stands on rows + 1 rows.
        const int64_t rest = H - rows - 1;
        if (rest >= 1 && W >= 1) {
            // One line end closes the last text row, then rest - 1 rows of W spaces follow, each
            // with a line end: W = 10 and rest = 3 cost 1 + 2 * 11 = 23 bytes. A refusal leaves
            // out the filling below the text.
            if (budget.take(1 + (rest - 1) * (W + 1))) {
                out.push_back('\n');
                for (int64_t r = 1; r < rest; ++r) {
                    out.append(static_cast<size_t>(W), ' ');
                    out.push_back('\n');
                }
            }
        } else if (rest >= 1 && budget.take(rest)) {
            out.append(static_cast<size_t>(rest), '\n');
        }
        if (!out.empty() && out.back() == '\n') out.pop_back();
    }
    // These are the settings behind `reorder_` in WordBuilder::build; the two conditions have to
    // stay in step, because this path bypasses the text reordered there.
    if (s.char_dir == TextDir::Ltr && s.line_dir == TextDir::Ttb && s.horizontal_ltr && may_need_reorder(out)) {
        return reorder_text_for_output(out);
    }
    return out;
}

}  // namespace

bool contains_rtl_script(std::string_view text) {
    bool found = false;
    for_each_code_point(text, [&](char32_t c) { found = found || is_rtl_code_point(c); });
    return found;
}

// Right-to-left script wins over the alphabetic test, so a word mixing Hebrew and Latin letters is
// Rtl. Digits and punctuation are not alphabetic, hence "12.5" is Neutral, and so is an empty
// word.
WordBidiClass word_bidi_class(std::string_view text) {
    if (contains_rtl_script(text)) return WordBidiClass::Rtl;
    bool alpha = false;
    for_each_code_point(text, [&](char32_t c) {
        alpha = alpha || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
    });
    return alpha ? WordBidiClass::Ltr : WordBidiClass::Neutral;
}

// The returned views still point at the caller's text, which has to outlive them.
std::vector<std::string_view> reorder_visual_words_for_rtl_line(std::vector<std::string_view> words) {
    std::vector<uint32_t> line(words.size());
    for (size_t i = 0; i < words.size(); ++i) line[i] = static_cast<uint32_t>(i);
    std::vector<uint8_t> classes;
    std::vector<uint32_t> reordered;
    reorder_rtl_line(line, [&](uint32_t w) { return words[w]; }, classes, reordered);
    std::vector<std::string_view> out;
    out.reserve(words.size());
    for (uint32_t w : line) out.push_back(words[w]);
    return out;
}

std::string textmap_to_string(std::span<const std::string_view> lines, const TextSettings& settings) {
    std::vector<char32_t> cps;
    return render_lines(lines, settings, cps);
}

// build replaces the content of scratch.words, so one scratch can serve many calls in turn but not
// two at once.
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const arena::ArenaLookup& arena,
                                       CellTextScratch& scratch) {
    if (ids.empty()) return std::string();
    scratch.builder.build(chars, ids, settings, arena, scratch.words);
    return plain_text_of_words(settings, scratch);
}

std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const CharId> ids,
                                       const TextSettings& settings, const arena::ArenaLookup& arena) {
    CellTextScratch scratch;
    return extract_text_from_char_ids(chars, ids, settings, arena, scratch);
}

std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                              const TextSettings& settings, const BBox& layout_bbox,
                                              const arena::ArenaLookup& arena, CellTextScratch& scratch) {
    // No characters means an empty string, not a blank grid of the box's size.
    if (ids.empty()) return std::string();
    scratch.builder.build(chars, ids, settings, arena, scratch.words);
    return layout_text_of_words(settings, layout_bbox, chars, arena, scratch);
}

std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const CharId> ids,
                                              const TextSettings& settings, const BBox& layout_bbox,
                                              const arena::ArenaLookup& arena) {
    CellTextScratch scratch;
    return extract_text_from_char_ids_layout(chars, ids, settings, layout_bbox, arena, scratch);
}

}  // namespace kestune::layout::table
