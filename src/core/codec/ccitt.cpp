/*
 * Decodes CCITT Group 4 fax data into packed rows of pixels. The code tables become binary trees;
 * the parser walks the current tree one input bit at a time and hands each leaf to the handler for
 * its state, which edits the row being built and picks the tree for the next code. Rows are coded
 * relative to the row above, so a finished row becomes the reference for the next. Finished rows
 * go to a sink when one is set, otherwise into a list with a memory limit. The decoder installs
 * itself as the sink and packs the pixels eight to a byte.
 */
#include "core/codec/ccitt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

namespace kestune::codec {

namespace {

// A run length in pixels and its code, written as '0' and '1' characters with the first bit read
// first.
struct RunCode {
    int32_t run;
    const char* code;
};

// ITU-T T.4 terminating codes (runs 0 to 63) and make-up codes (64 to 1728).
constexpr RunCode kWhiteCodes[] = {
    {0, "00110101"},     {1, "000111"},       {2, "0111"},         {3, "1000"},
    {4, "1011"},         {5, "1100"},         {6, "1110"},         {7, "1111"},
    {8, "10011"},        {9, "10100"},        {10, "00111"},       {11, "01000"},
    {12, "001000"},      {13, "000011"},      {14, "110100"},      {15, "110101"},
    {16, "101010"},      {17, "101011"},      {18, "0100111"},     {19, "0001100"},
    {20, "0001000"},     {21, "0010111"},     {22, "0000011"},     {23, "0000100"},
    {24, "0101000"},     {25, "0101011"},     {26, "0010011"},     {27, "0100100"},
    {28, "0011000"},     {29, "00000010"},    {30, "00000011"},    {31, "00011010"},
    {32, "00011011"},    {33, "00010010"},    {34, "00010011"},    {35, "00010100"},
    {36, "00010101"},    {37, "00010110"},    {38, "00010111"},    {39, "00101000"},
    {40, "00101001"},    {41, "00101010"},    {42, "00101011"},    {43, "00101100"},
    {44, "00101101"},    {45, "00000100"},    {46, "00000101"},    {47, "00001010"},
    {48, "00001011"},    {49, "01010010"},    {50, "01010011"},    {51, "01010100"},
    {52, "01010101"},    {53, "00100100"},    {54, "00100101"},    {55, "01011000"},
    {56, "01011001"},    {57, "01011010"},    {58, "01011011"},    {59, "01001010"},
    {60, "01001011"},    {61, "00110010"},    {62, "00110011"},    {63, "00110100"},
    {64, "11011"},       {128, "10010"},      {192, "010111"},     {256, "0110111"},
    {320, "00110110"},   {384, "00110111"},   {448, "01100100"},   {512, "01100101"},
    {576, "01101000"},   {640, "01100111"},   {704, "011001100"},  {768, "011001101"},
    {832, "011010010"},  {896, "011010011"},  {960, "011010100"},  {1024, "011010101"},
    {1088, "011010110"}, {1152, "011010111"}, {1216, "011011000"}, {1280, "011011001"},
    {1344, "011011010"}, {1408, "011011011"}, {1472, "010011000"}, {1536, "010011001"},
    {1600, "010011010"}, {1664, "011000"},    {1728, "010011011"},
};

constexpr RunCode kBlackCodes[] = {
    {0, "0000110111"},      {1, "010"},             {2, "11"},              {3, "10"},
    {4, "011"},             {5, "0011"},            {6, "0010"},            {7, "00011"},
    {8, "000101"},          {9, "000100"},          {10, "0000100"},        {11, "0000101"},
    {12, "0000111"},        {13, "00000100"},       {14, "00000111"},       {15, "000011000"},
    {16, "0000010111"},     {17, "0000011000"},     {18, "0000001000"},     {19, "00001100111"},
    {20, "00001101000"},    {21, "00001101100"},    {22, "00000110111"},    {23, "00000101000"},
    {24, "00000010111"},    {25, "00000011000"},    {26, "000011001010"},   {27, "000011001011"},
    {28, "000011001100"},   {29, "000011001101"},   {30, "000001101000"},   {31, "000001101001"},
    {32, "000001101010"},   {33, "000001101011"},   {34, "000011010010"},   {35, "000011010011"},
    {36, "000011010100"},   {37, "000011010101"},   {38, "000011010110"},   {39, "000011010111"},
    {40, "000001101100"},   {41, "000001101101"},   {42, "000011011010"},   {43, "000011011011"},
    {44, "000001010100"},   {45, "000001010101"},   {46, "000001010110"},   {47, "000001010111"},
    {48, "000001100100"},   {49, "000001100101"},   {50, "000001010010"},   {51, "000001010011"},
    {52, "000000100100"},   {53, "000000110111"},   {54, "000000111000"},   {55, "000000100111"},
    {56, "000000101000"},   {57, "000001011000"},   {58, "000001011001"},   {59, "000000101011"},
    {60, "000000101100"},   {61, "000001011010"},   {62, "000001100110"},   {63, "000001100111"},
    {64, "0000001111"},     {128, "000011001000"},  {192, "000011001001"},  {256, "000001011011"},
    {320, "000000110011"},  {384, "000000110100"},  {448, "000000110101"},  {512, "0000001101100"},
    {576, "0000001101101"}, {640, "0000001001010"}, {704, "0000001001011"}, {768, "0000001001100"},
    {832, "0000001001101"}, {896, "0000001110010"}, {960, "0000001110011"}, {1024, "0000001110100"},
    {1088, "0000001110101"}, {1152, "0000001110110"}, {1216, "0000001110111"}, {1280, "0000001010010"},
    {1344, "0000001010011"}, {1408, "0000001010100"}, {1472, "0000001010101"}, {1536, "0000001011010"},
    {1600, "0000001011011"}, {1664, "0000001100100"}, {1728, "0000001100101"},
};

// Extended make-up codes (1792 to 2560), shared by both colours.
constexpr RunCode kExtendedMakeupCodes[] = {
    {1792, "00000001000"},  {1856, "00000001100"},  {1920, "00000001101"},  {1984, "000000010010"},
    {2048, "000000010011"}, {2112, "000000010100"}, {2176, "000000010101"}, {2240, "000000010110"},
    {2304, "000000010111"}, {2368, "000000011100"}, {2432, "000000011101"}, {2496, "000000011110"},
    {2560, "000000011111"},
};

// Both colours get the extended make-up codes. Terminating and make-up codes share one tree; the
// parser tells them apart by value, since only terminating runs are below 64.
HuffTree build_run_tree(std::span<const RunCode> codes) {
    HuffTree t;
    for (const auto& c : codes) t.add(c.code, HuffValue::of_run(c.run));
    for (const auto& c : kExtendedMakeupCodes) t.add(c.code, HuffValue::of_run(c.run));
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Code trees

void HuffTree::add(std::string_view code, HuffValue value) {
    if (code.empty()) return;
    if (nodes_.empty()) nodes_.emplace_back();  // the root becomes a branch
    size_t node = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const int bit = code[i] == '1' ? 1 : 0;
        const int32_t slot = nodes_[node].child[bit];
        // The last bit holds the leaf. Adding the same code again points the slot at the newer
        // value.
        if (i + 1 == code.size()) {
            values_.push_back(value);
            nodes_[node].child[bit] = HuffNode::leaf_slot(values_.size() - 1);
            return;
        }
        // A leaf before the last bit means an earlier code is a prefix of this one, as "01" is of
        // "011"; a walk would stop at the shorter code and never reach the longer.
        if (HuffNode::is_leaf(slot)) fatal_internal("Conflicting Huffman codes");
        if (HuffNode::is_branch(slot)) {
            node = static_cast<size_t>(slot);
        } else {
            // Growing nodes_ can move its elements, so the parent is reached again by index below
            // rather than through a reference kept from before.
            nodes_.emplace_back();
            const auto next = static_cast<int32_t>(nodes_.size() - 1);
            nodes_[node].child[bit] = next;
            node = static_cast<size_t>(next);
        }
    }
}

// Gives a value only when the code ends exactly on a leaf. In the mode tree "01" stops on a branch
// and "11" runs past the leaf of "1", so both give null. The pointer goes into values_ and does
// not outlive the tree.
const HuffValue* HuffTree::lookup(std::string_view code) const {
    if (nodes_.empty() || code.empty()) return nullptr;
    size_t node = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        const int32_t slot = nodes_[node].child[code[i] == '1' ? 1 : 0];
        if (HuffNode::is_leaf(slot)) return i + 1 == code.size() ? &values_[HuffNode::leaf_index(slot)] : nullptr;
        if (!HuffNode::is_branch(slot)) return nullptr;
        node = static_cast<size_t>(slot);
    }
    return nullptr;
}

// The number in a vertical mode is the distance from b1 to the new colour change: "011" puts it
// one pixel to the right, "010" one to the left. Extension codes share the prefix 0000001, and
// their number is the last three bits plus one; 111 in that place is uncompressed mode instead.
HuffTree build_mode_tree() {
    using K = Mode::Kind;
    auto vert = [](int32_t dx) { return HuffValue::of_mode({K::Vertical, dx, 0}); };
    auto ext = [](uint8_t n) { return HuffValue::of_mode({K::Extension, 0, n}); };
    HuffTree t;
    t.add("1", vert(0));
    t.add("011", vert(1));
    t.add("010", vert(-1));
    t.add("001", HuffValue::of_mode({K::Horizontal, 0, 0}));
    t.add("0001", HuffValue::of_mode({K::Pass, 0, 0}));
    t.add("000011", vert(2));
    t.add("000010", vert(-2));
    t.add("0000011", vert(3));
    t.add("0000010", vert(-3));
    t.add("0000001111", HuffValue::of_mode({K::Uncompressed, 0, 0}));
    t.add("0000001000", ext(1));
    t.add("0000001001", ext(2));
    t.add("0000001010", ext(3));
    t.add("0000001011", ext(4));
    t.add("0000001100", ext(5));
    t.add("0000001101", ext(6));
    t.add("0000001110", ext(7));
    // End of block is the twelve-bit end-of-line code twice, matched here as a single code of 24
    // bits.
    t.add("000000000001000000000001", HuffValue::of_mode({K::Eofb, 0, 0}));
    return t;
}

HuffTree build_white_tree() { return build_run_tree(kWhiteCodes); }
HuffTree build_black_tree() { return build_run_tree(kBlackCodes); }

// Each value is the text of pixels to write, one digit per pixel. A leading 'T' leaves
// uncompressed mode: the digit after it is the colour that coding resumes with, and the rest are
// pixels. So "T10" writes one 0 pixel and goes on in colour 1.
HuffTree build_uncompressed_tree() {
    HuffTree t;
    t.add("1", HuffValue::of_uncompressed("1"));
    t.add("01", HuffValue::of_uncompressed("01"));
    t.add("001", HuffValue::of_uncompressed("001"));
    t.add("0001", HuffValue::of_uncompressed("0001"));
    t.add("00001", HuffValue::of_uncompressed("00001"));
    t.add("000001", HuffValue::of_uncompressed("00000"));
    t.add("00000011", HuffValue::of_uncompressed("T00"));
    t.add("00000010", HuffValue::of_uncompressed("T10"));
    t.add("000000011", HuffValue::of_uncompressed("T000"));
    t.add("000000010", HuffValue::of_uncompressed("T100"));
    t.add("0000000011", HuffValue::of_uncompressed("T0000"));
    t.add("0000000010", HuffValue::of_uncompressed("T1000"));
    t.add("00000000011", HuffValue::of_uncompressed("T00000"));
    t.add("00000000010", HuffValue::of_uncompressed("T10000"));
    return t;
}

// The code trees are built once and never destroyed: a worker still decoding while the process
// exits (and destroys its static objects) reads them intact.
const HuffTree& mode_tree() {
    // Initialising a local static is thread-safe, so workers arriving together still share one
    // build.
    static const HuffTree& t = *new HuffTree(build_mode_tree());
    return t;
}
const HuffTree& white_tree() {
    static const HuffTree& t = *new HuffTree(build_white_tree());
    return t;
}
const HuffTree& black_tree() {
    static const HuffTree& t = *new HuffTree(build_black_tree());
    return t;
}
const HuffTree& uncompressed_tree() {
    static const HuffTree& t = *new HuffTree(build_uncompressed_tree());
    return t;
}

// ---------------------------------------------------------------------------------------------
// Parser

CCITTG4Parser::CCITTG4Parser(size_t width, bool bytealign)
    : width_(width), bytealign_(bytealign), curline_(width, 1), refline_(width, 1), tree_(&mode_tree()) {}

// The width is checked before anything is allocated, because each of the two rows takes one
// element per pixel. A failed allocation of the rows comes back as an error instead of an
// exception.
Result<CCITTG4Parser> CCITTG4Parser::create(size_t width, bool bytealign) {
    if (width > kMaxCcittColumns) {
        return fail(PdfError::decode_error("CCITTFaxDecode: Columns " + std::to_string(width) +
                                           " exceeds the supported maximum of " +
                                           std::to_string(kMaxCcittColumns)));
    }
    try {
        return CCITTG4Parser(width, bytealign);
    } catch (const std::bad_alloc&) {
        return fail(PdfError::out_of_memory("CCITTFaxDecode rows of " + std::to_string(width) + " pixels"));
    }
}

void CCITTG4Parser::reset() {
    y_ = 0;
    // One call would only move the old current row into the reference. The second moves the fresh
    // white row there, so the first row of the new data is coded against white.
    reset_line();
    reset_line();  // both rows all white
    state_ = ParseState::Mode;
    goto_tree(mode_tree());
    completed_lines_.clear();
    held_bytes_ = 0;
}

void CCITTG4Parser::reset_line() {
    // The finished row becomes the reference row; the old reference row's storage is reused.
    refline_.swap(curline_);
    // After the swap curline_ holds stale pixels from two rows back, so all of it is set to white,
    // which is 1.
    curline_.assign(width_, 1);
    // -1 means before the first pixel, which differs from 0: only from -1 can find_b1 report a
    // colour change at column 0.
    curpos_ = -1;
    color_ = 1;
}

void CCITTG4Parser::flush_line() {
    // Handlers call this after every move, and it does nothing until the position reaches the
    // width: in a row of 8, position 7 returns here and 8 finishes the row.
    if (curpos_ < 0 || static_cast<uint64_t>(curpos_) < width_) return;
    if (sink_ != nullptr) {
        // A refusal does not undo the row: the counters below still advance, and feedbytes stops
        // once the current code is handled.
        if (!sink_(sink_ctx_, y_, curline_)) halted_ = true;
    } else {
        const size_t cost = sizeof(CompletedLine) + curline_.size();
        // Comparing with the room left avoids a sum that could overflow, and the first test keeps
        // the subtraction from wrapping. With a limit of 100 and 90 held, a cost of 12 is refused.
        if (held_bytes_ > row_memory_limit_ || cost > row_memory_limit_ - held_bytes_) {
            overflow_ = true;  // the row is dropped and decoding stops
            halted_ = true;
        } else {
            completed_lines_.push_back(CompletedLine{curline_, y_});
            held_bytes_ += cost;
        }
    }
    ++y_;
    // Tells feedbytes that the code just handled ended a row, which is where byte alignment
    // applies.
    row_done_ = true;
    // Must come last: the sink and the list read curline_, which this replaces.
    reset_line();
}

// The pixels decided so far in the current row as text; empty at the start of a row.
std::string CCITTG4Parser::get_bits() const {
    std::string out;
    if (curpos_ <= 0) return out;
    const size_t n = std::min(static_cast<uint64_t>(curpos_), static_cast<uint64_t>(curline_.size()));
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const int v = curline_[i];
        if (v >= 0 && v <= 9) {
            out.push_back(static_cast<char>('0' + v));
        } else {
            // Only rows set from outside hold such values: render them in decimal.
            char tmp[8];
            auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
            out.append(tmp, r.ptr);
        }
    }
    return out;
}

// Finds b1, the first change right of the current position where the reference row leaves the
// current colour. With reference 1 1 0 0 1 1, colour 1 at the row start gives 2; then colour 0 at
// position 2 gives 4. Without such a change the result is the row length, as if the change lay
// just past the end.
size_t CCITTG4Parser::find_b1() const {
    const size_t n = refline_.size();
    const int8_t c = color_;
    // The search starts right of a0 (at 0 while a0 is before the row).
    size_t x;
    if (curpos_ < 0) {
        x = 0;
    } else if (static_cast<uint64_t>(curpos_) >= n) {
        return n;
    } else {
        x = static_cast<size_t>(curpos_) + 1;
    }
    const int8_t* r = refline_.data();
    if (x == 0 && n > 0) {
        // Pixel 0 has no left neighbour, so it is compared with an assumed white one. The loop
        // below then starts at 1 and can always read r[x - 1].
        if (c == 1 && r[0] != 1) return 0;  // change from the imaginary white pixel
        x = 1;
    }
    for (; x < n; ++x) {
        if (r[x - 1] == c && r[x] != c) return x;
    }
    return n;
}

// Finds b2, the next change after b1, where the reference returns to the current colour. For 1 1 0
// 0 1 1 with colour 1, b1 is 2 and b2 is 4. If b1 is already the row length, so is b2.
size_t CCITTG4Parser::find_b2(size_t b1) const {
    const size_t n = refline_.size();
    const int8_t c = color_;
    const int8_t* r = refline_.data();
    // Starting at 1 or later keeps r[x - 1] inside the row when b1 is 0.
    for (size_t x = std::max<size_t>(b1, 1); x < n; ++x) {
        if (r[x - 1] != c && r[x] == c) return x;
    }
    return n;
}

// Paints the half-open range [from, to), clipped to the row; an empty or reversed range paints
// nothing.
void CCITTG4Parser::fill(size_t from, size_t to, int8_t c) {
    to = std::min(to, curline_.size());
    if (from < to) std::fill(curline_.begin() + static_cast<std::ptrdiff_t>(from),
                             curline_.begin() + static_cast<std::ptrdiff_t>(to), c);
}

// Ends the current run at b1 + dx and switches colour. At position 2 in colour 0 with b1 = 4 and
// dx = -1, only pixel 2 is painted, the position becomes 3 and the colour 1.
void CCITTG4Parser::do_vertical(int32_t dx) {
    const size_t b1 = find_b1();
    // b1 is bounded by a row length, so the sum cannot overflow; a target left of the row start
    // (damaged data) is taken as 0.
    int64_t target = static_cast<int64_t>(std::min<uint64_t>(b1, INT64_MAX / 2)) + dx;
    if (target < 0) target = 0;
    const size_t x1 = std::min(static_cast<uint64_t>(target), static_cast<uint64_t>(width_));
    const size_t x0 = start_pos();
    // A negative dx can put the target left of the current position; the pixels between are then
    // repainted and the position moves back.
    if (x1 < x0) {
        fill(x1, x0, color_);
    } else {
        fill(x0, x1, color_);
    }
    curpos_ = static_cast<int64_t>(x1);
    color_ = static_cast<int8_t>(1 - color_);
}

// Carries the current run on beneath b2. The colour is kept, unlike in do_vertical, because the
// run has not ended yet.
void CCITTG4Parser::do_pass() {
    const size_t b1 = find_b1();
    const size_t b2 = find_b2(b1);
    fill(start_pos(), b2, color_);
    curpos_ = static_cast<int64_t>(std::min<uint64_t>(b2, INT64_MAX));
}

// Paints n1 pixels in the current colour, then n2 in the other. Both are clipped to the row: in a
// row of 8 at position 5, lengths 4 and 2 paint 3 and 0 pixels. color_ itself is left unchanged,
// so the caller must have set it to the colour of the first run.
void CCITTG4Parser::do_horizontal(size_t n1, size_t n2) {
    const size_t len = curline_.size();
    size_t x = start_pos();
    const size_t r1 = x < len ? std::min(n1, len - x) : 0;
    fill(x, x + r1, color_);
    x += r1;
    const size_t r2 = x < len ? std::min(n2, len - x) : 0;
    fill(x, x + r2, static_cast<int8_t>(1 - color_));
    x += r2;
    curpos_ = static_cast<int64_t>(std::min<uint64_t>(x, INT64_MAX));
}

void CCITTG4Parser::do_uncompressed(std::string_view bits) {
    for (char ch : bits) {
        const size_t x = start_pos();
        if (x >= curline_.size()) continue;  // beyond the row: dropped
        curline_[x] = static_cast<int8_t>(ch - '0');
        curpos_ = static_cast<int64_t>(x) + 1;
        // Checked after each pixel because one text can run over the end of a row; the remaining
        // digits then go into the next one.
        flush_line();
    }
}

// Returns false only for end of block, which makes feedbytes stop.
bool CCITTG4Parser::parse_mode(const HuffValue& v) {
    if (v.kind != HuffValue::Kind::Mode) return true;  // not a mode code: ignored
    switch (v.mode.kind) {
        case Mode::Kind::Vertical:
            do_vertical(v.mode.dx);
            // The flush follows the move and the colour switch, since a finished row sets the
            // position and colour afresh for the next; switching afterwards would start that row
            // in black.
            flush_line();
            goto_tree(mode_tree());
            break;
        case Mode::Kind::Pass:
            do_pass();
            flush_line();
            goto_tree(mode_tree());
            break;
        case Mode::Kind::Horizontal:
            // Cleared here and not in parse_horiz1, which runs once per code and adds up make-up
            // codes.
            n1_ = 0;
            state_ = ParseState::Horiz1;
            goto_tree(run_tree());
            break;
        case Mode::Kind::Uncompressed:
            state_ = ParseState::Uncompressed;
            goto_tree(uncompressed_tree());
            break;
        case Mode::Kind::Extension:
            break;  // ignored: the walk stays on the extension codes' branch
        case Mode::Kind::Eofb:
            return false;
    }
    return true;
}

void CCITTG4Parser::parse_horiz1(const HuffValue& v) {
    if (v.kind != HuffValue::Kind::Int) return;
    n1_ += static_cast<size_t>(std::max(v.run, 0));
    // A run of 64 or more is a make-up code and more codes follow; a shorter one closes the run.
    // White 100 arrives as 64 and then 36, leaving n1_ at 100. A closing code is needed even when
    // it adds 0.
    if (v.run < 64) {
        n2_ = 0;
        // Switched for the second run, and switched back in parse_horiz2 before drawing.
        color_ = static_cast<int8_t>(1 - color_);
        state_ = ParseState::Horiz2;
    }
    goto_tree(run_tree());
}

void CCITTG4Parser::parse_horiz2(const HuffValue& v) {
    if (v.kind != HuffValue::Kind::Int) return;
    n2_ += static_cast<size_t>(std::max(v.run, 0));
    if (v.run >= 64) {
        goto_tree(run_tree());
        return;
    }
    // Back to the colour of the first run, which do_horizontal expects and which also applies
    // after the pair. This must precede the flush, which may reset the colour for a new row.
    color_ = static_cast<int8_t>(1 - color_);
    state_ = ParseState::Mode;
    do_horizontal(n1_, n2_);
    flush_line();
    goto_tree(mode_tree());
}

void CCITTG4Parser::parse_uncompressed(const HuffValue& v) {
    if (v.kind != HuffValue::Kind::Uncompressed) return;
    const std::string_view text = v.uncompressed;
    if (!text.empty() && text[0] == 'T') {
        state_ = ParseState::Mode;
        // Set before the pixels are written: if they complete a row, the white start of the next
        // row must win over this colour.
        if (text.size() >= 2) color_ = static_cast<int8_t>(text[1] - '0');
        do_uncompressed(text.size() > 2 ? text.substr(2) : std::string_view{});
        goto_tree(mode_tree());
    } else {
        do_uncompressed(text);
        goto_tree(uncompressed_tree());
    }
}

// Hands a decoded value to the handler of the current state. Only a mode code can end the data, so
// the other states always go on.
bool CCITTG4Parser::accept(const HuffValue& v) {
    switch (state_) {
        case ParseState::Mode:
            return parse_mode(v);
        case ParseState::Horiz1:
            parse_horiz1(v);
            return true;
        case ParseState::Horiz2:
            parse_horiz2(v);
            return true;
        case ParseState::Uncompressed:
            parse_uncompressed(v);
            return true;
    }
    return true;
}

// Decodes as much of `data` as it can. The tree, the node reached and the state live in members,
// so a code may be split between two calls. End of block returns success and ignores the rest of
// the input.
Result<void> CCITTG4Parser::feedbytes(ByteView data) {
    halted_ = false;
    overflow_ = false;
    const HuffNode* nodes = tree_->nodes().data();
    for (const uint8_t byte : data) {
        // Bits are read from the highest to the lowest.
        for (int shift = 7; shift >= 0; --shift) {
            const int bit = (byte >> shift) & 1;
            const int32_t slot = nodes[node_].child[bit];
            if (HuffNode::is_branch(slot)) {
                node_ = slot;
                continue;
            }
            // The node is kept, so the next bit is tried from the same place.
            if (!HuffNode::is_leaf(slot)) continue;  // no code continues this way: bit dropped
            // Cleared just before the value is handled, so that afterwards it tells whether this
            // very code finished a row.
            row_done_ = false;
            const bool go_on = accept(tree_->values()[HuffNode::leaf_index(slot)]);
            // The handler may have switched trees, so the cached node pointer is fetched again.
            nodes = tree_->nodes().data();
            if (!go_on) return {};  // end of block
            // Set by flush_line when the sink refused a row or the list was full; only the full
            // list is reported as an error here.
            if (halted_) {
                if (overflow_) {
                    return fail(PdfError::decode_error("CCITTFaxDecode: decoded rows exceed the limit of " +
                                                       std::to_string(row_memory_limit_) + " bytes"));
                }
                return {};
            }
            // Byte-aligned rows: the next row's coding starts with the next byte.
            if (row_done_ && bytealign_) break;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Decoder

Result<CCITTFaxDecoder> CCITTFaxDecoder::create(size_t width, bool bytealign, bool reversed, size_t limit) {
    auto parser = KESTUNE_TRY(CCITTG4Parser::create(width, bytealign));
    return CCITTFaxDecoder(std::move(parser), reversed, limit);
}

// Adapts output_line to the parser's plain callback, with the decoder passed as `ctx`. A callback
// can only say yes or no, so the error is reduced to a flag and feedbytes builds it again.
bool CCITTFaxDecoder::sink(void* ctx, size_t y, std::span<const int8_t> row) {
    auto* self = static_cast<CCITTFaxDecoder*>(ctx);
    if (!self->output_line(y, row)) {
        self->over_limit_ = true;
        return false;
    }
    return true;
}

Result<void> CCITTFaxDecoder::feedbytes(ByteView data) {
    // Rows the parser finishes go straight into the output, without a copy per row.
    over_limit_ = false;
    // Set for each call and cleared right after, before any return, so the parser never keeps a
    // pointer to a decoder that has since been moved.
    parser_.sink_ = &CCITTFaxDecoder::sink;
    parser_.sink_ctx_ = this;
    auto fed = parser_.feedbytes(data);
    parser_.sink_ = nullptr;
    parser_.sink_ctx_ = nullptr;
    if (!fed) return fed;
    // While a sink is set the parser adds nothing to its list, so this only picks up rows that
    // were there before.
    for (auto& line : parser_.take_completed_lines()) {
        if (auto r = output_line(line.y, line.bits); !r) return r;
    }
    if (over_limit_) {
        return fail(PdfError::decode_limit("CCITTFaxDecode output exceeds the limit of " +
                                           std::to_string(limit_) + " bytes"));
    }
    return {};
}

// Packs one row into the output, starting on a new byte. The limit is the only way it can fail.
Result<void> CCITTFaxDecoder::output_line(size_t /*y*/, std::span<const int8_t> bits) {
    // Rounds up to whole bytes: 10 pixels take 2.
    const size_t nbytes = bits.size() / 8 + (bits.size() % 8 != 0 ? 1 : 0);
    // Checked before the buffer grows, so a refused row leaves the earlier output as it was.
    if (nbytes > limit_ || buf_.size() > limit_ - nbytes) {
        return fail(PdfError::decode_limit("CCITTFaxDecode output exceeds the limit of " +
                                           std::to_string(limit_) + " bytes"));
    }
    const size_t start = buf_.size();
    buf_.resize(start + nbytes);
    uint8_t* out = buf_.data() + start;
    // A pixel is a 1 bit when its value is nonzero, or, reversed, when 1 - value is nonzero.
    const int8_t zero = reversed_ ? 1 : 0;
    const size_t n = bits.size();
    const int8_t* p = bits.data();
    size_t i = 0;
    for (; i + 8 <= n; i += 8, ++out) {
        unsigned b = 0;
        // The first pixel ends up in the highest bit: 1 0 1 1 0 0 1 0 gives 0xB2 when not
        // reversed.
        for (int k = 0; k < 8; ++k) b = (b << 1) | (p[i + k] != zero ? 1u : 0u);
        *out = static_cast<uint8_t>(b);
    }
    // The last pixels are moved to the high end and the unused low bits stay 0: a remainder of 1 0
    // 1 gives 0xA0 when not reversed.
    if (i < n) {
        unsigned b = 0;
        int k = 0;
        for (; i < n; ++i, ++k) b = (b << 1) | (p[i] != zero ? 1u : 0u);
        *out = static_cast<uint8_t>(b << (8 - k));
    }
    return {};
}

Result<codec::Bytes> ccittfaxdecode(ByteView data, const CcittParams& params, size_t limit, AtLimit at_limit) {
    // Only pure two-dimensional coding is decoded, and only when given as exactly -1.
    if (params.k != -1) {
        return fail(PdfError::decode_error("Unsupported K value: " + std::to_string(params.k)));
    }
    // Rows hold white as 1, so asking for black as 1 means reversing the pixels.
    auto decoder = KESTUNE_TRY(CCITTFaxDecoder::create(params.columns, params.encoded_byte_align,
                                                       params.black_is_1, limit));
    if (auto r = decoder.feedbytes(data); !r) {
        // Unless the caller asked to fail at the limit, running into it keeps the rows that
        // fitted. Every other error is still returned.
        if (at_limit == AtLimit::Fail || !r.error().is_over_limit()) return fail(std::move(r).error());
    }
    // Data may end without an end-of-block code; a last row that was never completed is not part
    // of the output.
    return decoder.take_output();
}

}  // namespace kestune::codec
