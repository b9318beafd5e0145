/*
 * Exercises Group 4 fax decoding from the bottom up: Huffman trees, single parser steps on given
 * rows, bit streams, row packing and limits, and then whole images. The parser keeps a reference
 * row and a current row of one int8_t per pixel, 1 white and 0 black, and hands finished rows out
 * through take_completed_lines. CCITTFaxDecoder packs such rows into bytes, and ccittfaxdecode
 * does the whole job in one call. The local encoder takes its codes from the trees under test, so
 * a wrong code could cancel out in its round trips; the sample codes and the stored images are the
 * independent check.
 */
#include "core/codec/ccitt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace kestune;
using namespace kestune::codec;

namespace {

// Packs a text of '0'/'1' into bytes, most significant bit first, padding with 0 bits.
std::vector<uint8_t> bits_to_bytes(std::string_view bits) {
    // Nine bits take two bytes, and the parser reads the 0 bits of the padding as well. At most
    // seven zeros are added, which in the mode tree end on a branch, so padding after a finished
    // mode code adds no row.
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

// EXPECT is used because ASSERT only works in functions returning void.
CCITTG4Parser make_parser(size_t width, bool bytealign = false) {
    auto p = CCITTG4Parser::create(width, bytealign);
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

std::vector<int8_t> row_of(std::string_view digits) {
    std::vector<int8_t> r;
    for (char c : digits) r.push_back(static_cast<int8_t>(c - '0'));
    return r;
}

// One character per pixel holds for values 0 to 9 only; the rows compared through this function
// stay in that range.
std::string row_text(const std::vector<int8_t>& r) {
    std::string s;
    for (int8_t v : r) s.push_back(static_cast<char>('0' + v));
    return s;
}

// Every code of a tree, by walking it: (code text, value).
void collect_codes(const HuffTree& t, size_t node, std::string& prefix,
                   std::vector<std::pair<std::string, HuffValue>>& out) {
    // Goes depth first, bit 0 before bit 1. The prefix string is shared by the whole recursion, so
    // each push needs its pop, or later codes would carry leftover bits.
    for (int bit = 0; bit < 2; ++bit) {
        const int32_t slot = t.nodes()[node].child[bit];
        prefix.push_back(static_cast<char>('0' + bit));
        // A slot can be a leaf, which leads to an index into values(), a branch, which is itself
        // the index of the next node, or neither. Slots of the third kind are skipped.
        if (HuffNode::is_leaf(slot)) {
            out.emplace_back(prefix, t.values()[HuffNode::leaf_index(slot)]);
        } else if (HuffNode::is_branch(slot)) {
            collect_codes(t, static_cast<size_t>(slot), prefix, out);
        }
        prefix.pop_back();
    }
}

std::vector<std::pair<std::string, HuffValue>> codes_of(const HuffTree& t) {
    std::vector<std::pair<std::string, HuffValue>> out;
    std::string prefix;
    // The walk starts by reading node 0, so an empty tree is kept out.
    if (!t.empty()) collect_codes(t, 0, prefix, out);
    return out;
}

// ---- a minimal Group 4 encoder, used to make byte-aligned data -------------------------------

class BitWriter {
public:
    // A zero byte is appended just before its first bit is written, so bytes_.back() is the byte
    // that bit nbits_ belongs to.
    void put(std::string_view code) {
        for (char c : code) {
            if (nbits_ % 8 == 0) bytes_.push_back(0);
            if (c == '1') bytes_.back() |= static_cast<uint8_t>(0x80 >> (nbits_ % 8));
            ++nbits_;
        }
    }
    // Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays. No byte is appended here: the
    // skipped bits are already 0 in the last one, and the next put starts a new byte.
    void align() { nbits_ = (nbits_ + 7) / 8 * 8; }
    std::vector<uint8_t> bytes() const { return bytes_; }

private:
    // Holds nbits_ / 8 bytes, rounded up, both between codes and after align.
    std::vector<uint8_t> bytes_;
    size_t nbits_ = 0;
};

// The decoder's trees turned round, from run length or mode to code text, so that the encoder
// needs no tables of its own.
struct G4Codes {
    std::map<int32_t, std::string> white, black, vertical;
    std::string pass, horizontal, eofb;
    G4Codes() {
        for (auto& [code, v] : codes_of(white_tree())) white[v.run] = code;
        for (auto& [code, v] : codes_of(black_tree())) black[v.run] = code;
        // Only the modes that g4_encode writes are kept; extension codes fall through to the
        // default.
        for (auto& [code, v] : codes_of(mode_tree())) {
            switch (v.mode.kind) {
                case Mode::Kind::Vertical: vertical[v.mode.dx] = code; break;
                case Mode::Kind::Pass: pass = code; break;
                case Mode::Kind::Horizontal: horizontal = code; break;
                case Mode::Kind::Eofb: eofb = code; break;
                default: break;
            }
        }
    }
    // Writes a run as make-up codes followed by one terminating code. 2700 becomes 2560, 128 and
    // 12.
    void run(BitWriter& w, bool white_run, size_t n) const {
        const auto& t = white_run ? white : black;
        while (n >= 2560) {
            w.put(t.at(2560));
            n -= 2560;
        }
        if (n >= 64) {
            w.put(t.at(static_cast<int32_t>(n / 64 * 64)));
            n %= 64;
        }
        // Sent even when nothing is left, as in 64 = 64 + 0, because the decoder goes on reading
        // codes of the same colour until it gets a run below 64.
        w.put(t.at(static_cast<int32_t>(n)));
    }
};

// Encodes rows of pixel values (1 white, 0 black) in Group 4; with `align`, each row's coding
// starts on a byte boundary. Ends with the end-of-block code.
std::vector<uint8_t> g4_encode(const std::vector<std::vector<int8_t>>& rows, size_t width, bool align) {
    // Built on the first call and reused, since walking the trees gives the same codes each time.
    static const G4Codes codes;
    BitWriter w;
    // The first row has no row above it and is coded against an all-white one.
    std::vector<int8_t> ref(width, 1);
    for (const auto& cur : rows) {
        if (align) w.align();
        const int64_t n = static_cast<int64_t>(width);
        // The pixel left of column 0 counts as white, so a reference row starting in black has a
        // change at column 0.
        auto prev = [&](const std::vector<int8_t>& r, int64_t x) { return x == 0 ? int8_t{1} : r[x - 1]; };
        // Starting one before the row lets the scans from a0 + 1 include column 0.
        int64_t a0 = -1;
        int8_t c = 1;
        // Each pass writes one mode and moves a0 right until it reaches the width. For row
        // 11100111 under a white row, a1 = 3, a2 = 5 and b1 = 8; the distance of -5 is too far for
        // a vertical code, so a horizontal pair of 3 white and 2 black is written. From a0 = 5, a1
        // and b1 are both 8, and vertical 0 ends the row.
        while (a0 < n) {
            // a1 is where the current colour c stops, and a2 is where the run after it stops. Both
            // become n if the row ends first.
            int64_t a1 = a0 + 1;
            while (a1 < n && cur[a1] == c) ++a1;
            int64_t a2 = a1 + 1;
            while (a2 < n && cur[a2] != c) ++a2;
            if (a2 > n) a2 = n;
            // b1 is the first change in the reference row, right of a0, from colour c to the other
            // one, and b2 is the next change back. Without such a change both are n.
            int64_t b1 = a0 + 1;
            while (b1 < n && !(prev(ref, b1) == c && ref[b1] != c)) ++b1;
            int64_t b2 = b1 + 1;
            while (b2 < n && !(prev(ref, b2) != c && ref[b2] == c)) ++b2;
            if (b1 >= n) b2 = n;
            if (b2 > n) b2 = n;
            // The reference run b1 to b2 ends before the current run does, so a0 skips past it and
            // the colour stays the same.
            if (b2 < a1) {
                w.put(codes.pass);
                a0 = b2;
            } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
                // The map holds offsets -3 to 3, which the condition above guarantees; at() would
                // throw for others.
                w.put(codes.vertical.at(static_cast<int32_t>(a1 - b1)));
                a0 = a1;
                c = static_cast<int8_t>(1 - c);
            } else {
                w.put(codes.horizontal);
                // At the start of a row a0 is -1, and without the max the first run would come out
                // one pixel too long.
                codes.run(w, c == 1, static_cast<size_t>(a1 - std::max<int64_t>(a0, 0)));
                codes.run(w, c != 1, static_cast<size_t>(a2 - a1));
                // Two runs have been written, so the colour at a2 is c again and needs no flip.
                a0 = a2;
            }
        }
        ref = cur;
    }
    // The end-of-block code starts on a byte boundary too, like a row.
    if (align) w.align();
    w.put(codes.eofb);
    return w.bytes();
}

// ---- fixtures -------------------------------------------------------------------------------

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that can't be opened is reported here, and the test goes on with an empty vector.
    EXPECT_TRUE(f.good()) << path;
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The packed form and the unpacked form have opposite polarity: black is 1 in packed and 0 in
// rows().
struct Bitmap {
    size_t width = 0, height = 0;
    std::vector<uint8_t> packed;  // 1 bits are black, rows padded to whole bytes
    std::vector<std::vector<int8_t>> rows() const {  // 1 white, 0 black
        std::vector<std::vector<int8_t>> out;
        const size_t stride = (width + 7) / 8;
        for (size_t y = 0; y < height; ++y) {
            std::vector<int8_t> r(width);
            // Bit 7 of a byte is its leftmost pixel. Padding bits are not visited, as x stops at
            // the width.
            for (size_t x = 0; x < width; ++x)
                r[x] = (packed[y * stride + x / 8] & (0x80 >> (x % 8))) ? 0 : 1;
            out.push_back(std::move(r));
        }
        return out;
    }
};

Bitmap read_pbm(const std::string& path) {
    auto data = read_file(path);
    std::string_view s(reinterpret_cast<const char*>(data.data()), data.size());
    Bitmap bm;
    // "P4\n<w> <h>\n" as the fixture script writes it
    size_t p = 3;
    size_t sp = s.find(' ', p), nl = s.find('\n', p);
    bm.width = std::stoul(std::string(s.substr(p, sp - p)));
    bm.height = std::stoul(std::string(s.substr(sp + 1, nl - sp - 1)));
    // Pixel data may contain any byte value, newlines included, so everything after the header is
    // taken without further searching.
    bm.packed.assign(data.begin() + static_cast<std::ptrdiff_t>(nl + 1), data.end());
    EXPECT_EQ(bm.packed.size(), (bm.width + 7) / 8 * bm.height) << path;
    return bm;
}

// The packed bitmap with white as the 1 bit (padding bits stay 0).
std::vector<uint8_t> white_is_1(const Bitmap& bm) {
    std::vector<uint8_t> out = bm.packed;
    const size_t stride = (bm.width + 7) / 8;
    const unsigned tail = bm.width % 8;
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>(~out[i]);
        // Inverting also turns the padding bits to 1, while the decoder leaves them 0. For width
        // 10 the tail is 2 and the mask 0xC0, which keeps just the two real pixels in the last
        // byte of a row.
        if (tail != 0 && i % stride == stride - 1) out[i] &= static_cast<uint8_t>(0xFF << (8 - tail));
    }
    return out;
}

// Each name stands for a pair of files: .g4 with the coded data and .pbm with the expected pixels.
const char* const kFixtures[] = {"text", "stripes", "black", "white", "noise", "narrow", "longruns"};

std::string fixture(const std::string& name, const char* ext) {
    return std::string(KESTUNE_SOURCE_DIR) + "/tests/fixtures/ccitt/" + name + ext;
}

}  // namespace

// ---- code trees -----------------------------------------------------------------------------

TEST(CcittTrees, HoldExactlyTheirCodes) {
    // The 104 codes of a run tree are 64 for runs 0 to 63, 27 for 64 to 1728 and 13 for 1792 to
    // 2560.
    struct Case {
        const char* name;
        const HuffTree& tree;
        size_t count;
    } cases[] = {
        {"mode", mode_tree(), 18},
        {"white", white_tree(), 104},
        {"black", black_tree(), 104},
        {"uncompressed", uncompressed_tree(), 14},
    };
    for (auto& c : cases) {
        // Every value added is reachable (no code replaced another), so the table is prefix-free.
        EXPECT_EQ(codes_of(c.tree).size(), c.count) << c.name;
        EXPECT_EQ(c.tree.values().size(), c.count) << c.name;
    }
    // Run trees: runs 0-63, 64-1728 step 64 and 1792-2560 step 64, once each.
    for (const HuffTree* t : {&white_tree(), &black_tree()}) {
        std::map<int32_t, int> seen;
        for (auto& [code, v] : codes_of(*t)) {
            ASSERT_EQ(v.kind, HuffValue::Kind::Int);
            seen[v.run]++;
        }
        // 64 short runs and 40 multiples of 64 make 104 different lengths. With the code count
        // checked above, no length can have two codes.
        for (int32_t r = 0; r <= 2560; ++r) {
            const bool expected = r < 64 || r % 64 == 0;
            EXPECT_EQ(seen.count(r), expected ? 1u : 0u) << r;
        }
    }
}

TEST(CcittTrees, LookupOfSampleCodes) {
    struct Case {
        const HuffTree& tree;
        const char* code;
        int32_t run;  // for run trees
    } runs[] = {
        {white_tree(), "00110101", 0}, {white_tree(), "1111", 7},     {white_tree(), "010011011", 1728},
        {black_tree(), "0000110111", 0}, {black_tree(), "10", 3},     {black_tree(), "0000001100101", 1728},
        {white_tree(), "000000011111", 2560}, {black_tree(), "00000001000", 1792},
    };
    for (auto& c : runs) {
        const HuffValue* v = c.tree.lookup(c.code);
        ASSERT_NE(v, nullptr) << c.code;
        EXPECT_EQ(v->run, c.run) << c.code;
    }
    // End of block is stored as one 24-bit code, the 12-bit pattern 000000000001 twice, so the
    // parser meets it as a single mode.
    const HuffValue* eofb = mode_tree().lookup("000000000001000000000001");
    ASSERT_NE(eofb, nullptr);
    EXPECT_EQ(eofb->mode.kind, Mode::Kind::Eofb);
    const HuffValue* ext = mode_tree().lookup("0000001110");
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->mode.kind, Mode::Kind::Extension);
    // The extension number is one more than the last three bits, which are 110, or 6.
    EXPECT_EQ(ext->mode.extension, 7);
    const HuffValue* exit = uncompressed_tree().lookup("0000000010");
    ASSERT_NE(exit, nullptr);
    // After the T, the first digit is the colour to continue with and the other digits are pixels.
    // The feed test with this code shows it: three black pixels are added to the row.
    EXPECT_EQ(exit->uncompressed, "T1000");
    EXPECT_EQ(mode_tree().lookup("0000000"), nullptr);  // a branch, not a code
}

TEST(CcittTreesDeathTest, ConflictingCodeIsFatal) {
    // The threadsafe style runs the test again in a fresh process, so the abort doesn't depend on
    // threads already running here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // "01" is a prefix of "011", so the second add would have to go on below a node that is
    // already a leaf.
    EXPECT_DEATH(
        {
            HuffTree t;
            t.add("01", HuffValue::of_run(1));
            t.add("011", HuffValue::of_run(2));
        },
        "Conflicting Huffman codes");
}

// ---- single steps ---------------------------------------------------------------------------

TEST(CcittParser, NewAndResetLineGiveEmptyBits) {
    auto p = make_parser(5);
    EXPECT_EQ(p.get_bits(), "");
    EXPECT_EQ(p.curpos(), -1);
    EXPECT_EQ(p.color(), 1);
    EXPECT_EQ(row_text(p.curline()), "11111");
    // Two white pixels and one black one move the position to 3, and get_bits shows only the
    // pixels before the position.
    p.do_horizontal(2, 1);
    EXPECT_EQ(p.get_bits(), "110");
    // The current row becomes the reference, with its unwritten pixels still white, and a fresh
    // white row takes its place.
    p.reset_line();
    EXPECT_EQ(p.get_bits(), "");
    EXPECT_EQ(row_text(p.refline()), "11011");
    EXPECT_EQ(row_text(p.curline()), "11111");
}

TEST(CcittParser, VerticalThenPassOnBlackReference) {
    auto p = make_parser(5);
    // Setting the current row and then calling reset_line is how the tests install a reference
    // row.
    p.set_curline(row_of("00000"));
    p.reset_line();  // reference row: five black pixels
    // The reference is black from column 0, so the change lies at 0: the colour flips there and no
    // pixel is painted.
    p.do_vertical(0);
    EXPECT_EQ(p.curpos(), 0);
    EXPECT_EQ(p.color(), 0);
    EXPECT_EQ(row_text(p.curline()), "11111");
    // The colour is now black and the reference has no change back to white, so the pass runs to
    // the row's end and paints all five pixels.
    p.do_pass();
    EXPECT_EQ(p.curpos(), 5);
    EXPECT_EQ(p.get_bits(), "00000");
    EXPECT_TRUE(p.take_completed_lines().empty());  // steps never finish rows themselves
}

TEST(CcittParser, StepsOnGivenRows) {
    // Each case: reference row, starting position and colour, one step, expected row and position.
    enum Step { V, P, H };
    // Position -1 means before the first pixel. In the fourth row, black at 4 finds the reference
    // change to white at 5; adding 1 gives 6, so pixels 4 and 5 turn black. In the fifth, white at
    // 7 finds no change and uses 8; 8 - 3 = 5 lies behind the position, so pixels 5 and 6 are
    // painted white.
    struct Case {
        const char* ref;
        const char* cur;  // the current row before the step
        int64_t pos;
        int8_t color;
        Step step;
        int32_t a, b;  // dx, or n1 and n2
        const char* row;
        int64_t end;
        int8_t end_color;
    } cases[] = {
        {"11111111", "11111111", -1, 1, V, 0, 0, "11111111", 8, 0},   // b1 is the row's end
        {"11100111", "11111111", -1, 1, V, 0, 0, "11111111", 3, 0},   // b1 = 3
        {"11100111", "11111111", -1, 1, V, -2, 0, "11111111", 1, 0},  // b1 + dx
        {"11100111", "11111111", 4, 0, V, 1, 0, "11110011", 6, 1},    // black from a0 to b1 + 1
        {"11100111", "11100000", 7, 1, V, -3, 0, "11100110", 5, 0},   // x1 < x0: filled backwards
        {"11100111", "11111111", 5, 1, V, 3, 0, "11111111", 8, 0},    // clamped to the width
        {"00011111", "11111111", -1, 1, V, -2, 0, "11111111", 0, 0},  // b1 = 0: a target below 0 is 0
        {"11100111", "11111111", -1, 1, P, 0, 0, "11111111", 5, 1},   // b1 = 3, b2 = 5
        {"11100111", "11111111", 5, 0, P, 0, 0, "11111000", 8, 0},    // no change left: b1 = b2 = end
        {"10101010", "11111111", -1, 0, V, 0, 0, "00111111", 2, 1},   // black at the start: no imaginary change, b1 = 2
        {"11111111", "11111111", -1, 1, H, 3, 2, "11100111", 5, 1},
        {"11111111", "11111111", 2, 0, H, 3, 9, "11000111", 8, 0},    // second run stops at the end
        {"11111111", "11111111", 7, 1, H, 5, 5, "11111111", 8, 1},
    };
    for (auto& c : cases) {
        auto p = make_parser(8);
        // The reference goes in first, because reset_line replaces the current row and clears the
        // position. Setting row, position and colour earlier would lose them.
        p.set_curline(row_of(c.ref));
        p.reset_line();
        p.set_curline(row_of(c.cur));
        p.set_curpos(c.pos);
        p.set_color(c.color);
        switch (c.step) {
            case V: p.do_vertical(c.a); break;
            case P: p.do_pass(); break;
            case H: p.do_horizontal(static_cast<size_t>(c.a), static_cast<size_t>(c.b)); break;
        }
        const std::string what = std::string(c.ref) + " step " + std::to_string(c.step) + " " + std::to_string(c.a);
        EXPECT_EQ(row_text(p.curline()), c.row) << what;
        EXPECT_EQ(p.curpos(), c.end) << what;
        EXPECT_EQ(p.color(), c.end_color) << what;
    }
}

TEST(CcittParser, UncompressedDigitsFinishRows) {
    auto p = make_parser(2);
    // Digits are written pixel by pixel, and unlike the vertical, pass and horizontal steps this
    // one completes rows itself. At width 2, five digits give two rows and one pixel of a third.
    p.do_uncompressed("00001");
    auto lines = p.take_completed_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(row_text(lines[0].bits), "00");
    EXPECT_EQ(lines[0].y, 0u);
    EXPECT_EQ(row_text(lines[1].bits), "00");
    EXPECT_EQ(lines[1].y, 1u);
    EXPECT_EQ(p.curpos(), 1);
    EXPECT_EQ(p.get_bits(), "1");
    EXPECT_EQ(p.y(), 2u);
}

TEST(CcittParser, GetBitsRendersOddValuesInDecimal) {
    auto p = make_parser(4);
    const int8_t row[] = {1, 0, -3, 12};
    p.set_curline(row);
    // A position beyond the row is cut to its four values, which are printed one after another
    // without a separator.
    p.set_curpos(100);
    EXPECT_EQ(p.get_bits(), "10-312");
    p.set_curpos(2);
    EXPECT_EQ(p.get_bits(), "10");
}

TEST(CcittParser, ResetRestoresTheInitialState) {
    auto p = make_parser(3);
    // The first bit completes a row. After the horizontal code, the four padding bits are the
    // start of a white run code, so reset has a half-read code to discard as well.
    auto data = bits_to_bytes("1" "001");  // one row, then a horizontal code
    EXPECT_TRUE(p.feedbytes(data).has_value());
    ASSERT_EQ(p.y(), 1u);
    ASSERT_EQ(p.state(), ParseState::Horiz1);
    p.reset();
    EXPECT_EQ(p.y(), 0u);
    EXPECT_EQ(p.state(), ParseState::Mode);
    EXPECT_EQ(p.curpos(), -1);
    EXPECT_EQ(row_text(p.refline()), "111");
    // The row finished before the reset was not taken, and it is gone too.
    EXPECT_TRUE(p.take_completed_lines().empty());
    EXPECT_TRUE(p.feedbytes(bits_to_bytes("1")).has_value());
    EXPECT_EQ(p.take_completed_lines().size(), 1u);
}

// Positions, colours and row lengths set from outside never lead outside the rows.
TEST(CcittParser, StepsStayInsideForeignRowsAndPositions) {
    // Covers positions before, inside, at and beyond width 8. With the extreme values, adding an
    // offset to the position would overflow if it were not bounded first.
    const int64_t positions[] = {-1, -1000, 0, 3, 7, 8, 9, 1000, INT64_MAX, INT64_MIN};
    // Rows shorter and longer than the parser's width of 8, including an empty one.
    const size_t lengths[] = {0, 3, 8, 20};
    const int8_t colours[] = {1, 0, 5, -128};
    for (size_t len : lengths) {
        for (int64_t pos : positions) {
            for (int8_t col : colours) {
                for (int step = 0; step < 5; ++step) {
                    // Each of the 800 combinations gets its own parser, so one odd state can't
                    // hide another.
                    auto p = make_parser(8);
                    p.set_curline(std::vector<int8_t>(len, 0));
                    p.reset_line();  // reference row of `len` pixels
                    p.set_curline(std::vector<int8_t>(len, 1));
                    p.set_curpos(pos);
                    p.set_color(col);
                    switch (step) {
                        case 0: p.do_vertical(3); break;
                        // Extreme offsets and run lengths must be cut to the row, as ordinary ones
                        // are.
                        case 1: p.do_vertical(INT32_MIN); break;
                        case 2: p.do_pass(); break;
                        case 3: p.do_horizontal(SIZE_MAX, SIZE_MAX); break;
                        case 4: p.do_uncompressed("0101T1"); break;
                    }
                    p.flush_line();
                    (void)p.get_bits();
                    // After the odd step, ordinary codes still have to decode: vertical 0,
                    // vertical 1, pass, then a horizontal pair of 2 white and 2 black.
                    EXPECT_TRUE(p.feedbytes(bits_to_bytes("1" "011" "0001" "001" "0111" "11")).has_value());
                    // A row longer than the width may stay as long as it was given, but no step
                    // may make it grow.
                    EXPECT_LE(p.curline().size(), std::max<size_t>(len, 8));
                }
            }
        }
    }
}

// ---- bit streams ----------------------------------------------------------------------------

TEST(CcittFeed, CodeSequences) {
    // In the extension case, the code 0000001110 leaves the walk one bit short of its end. The
    // next 1 therefore completes 0000001111, which starts uncompressed mode, and 01 gives the two
    // pixels. A dropped bit likewise leaves the walk where it was, so the 11 after the surplus
    // zeros still completes a code.
    struct Case {
        const char* name;
        size_t width;
        std::string bits;
        std::vector<std::string> rows;  // finished rows
        const char* partial;            // get_bits() afterwards
    } cases[] = {
        {"vertical 0 on a white reference finishes a white row", 10, "1", {"1111111111"}, ""},
        {"make-up white 64 + terminating 0, black 3", 67, "001" "11011" "00110101" "10",
         {std::string(64, '1') + "000"}, ""},
        {"horizontal pair then vertical 0", 6, "001" "0111" "11" "1", {"110011"}, ""},
        {"black make-up keeps reading black codes", 70, "001" "00110101" "0000001111" "11" "1",
         {std::string(66, '0') + "1111"}, ""},
        {"a bit no code continues with is dropped", 4, "0000001111" "0000000000" "0" "11", {"0000"}, ""},
        {"uncompressed code 1 at the start of a row", 4, "0000001111" "1", {}, "1"},
        {"uncompressed exit with colour and pixels", 4, "0000001111" "1" "0000000010", {"1000"}, ""},
        {"extension leaves the walk on its branch", 4, "0000001110" "1" "01", {}, "01"},
        {"end of block stops the call", 3, "1" "000000000001000000000001" "1" "1", {"111"}, ""},
        {"width 0: every mode step finishes an empty row", 0, "1" "1" "0001", {"", "", ""}, ""},
        {"unfinished row is not emitted", 10, "010", {}, "111111111"},
        {"data ending inside a horizontal pair", 10, "001" "1000", {}, ""},
    };
    for (auto& c : cases) {
        auto p = make_parser(c.width);
        EXPECT_TRUE(p.feedbytes(bits_to_bytes(c.bits)).has_value());
        auto lines = p.take_completed_lines();
        std::vector<std::string> got;
        for (size_t i = 0; i < lines.size(); ++i) {
            got.push_back(row_text(lines[i].bits));
            // Row numbers count finished rows from 0.
            EXPECT_EQ(lines[i].y, i) << c.name;
        }
        EXPECT_EQ(got, c.rows) << c.name;
        EXPECT_EQ(p.get_bits(), c.partial) << c.name;
    }
}

TEST(CcittFeed, WalkContinuesAcrossCalls) {
    // The horizontal code and its runs split at every bit.
    const std::string bits = std::string("001") + "11011" + "00110101" + "10" + "1";
    // The row of 64 white and 3 black pixels ends with the horizontal pair. The last 1 starts a
    // second row and stops at column 64, where the reference turns black, so only one row is
    // finished.
    auto whole = make_parser(67);
    EXPECT_TRUE(whole.feedbytes(bits_to_bytes(bits)).has_value());
    auto expect = whole.take_completed_lines();
    ASSERT_EQ(expect.size(), 1u);
    // Feed one byte at a time.
    auto bytes = bits_to_bytes(bits);
    auto split = make_parser(67);
    // The first byte ends after the make-up code for 64 and the second after its terminating code.
    // The white total and the place within the horizontal pair must therefore outlast the call.
    for (uint8_t b : bytes) EXPECT_TRUE(split.feedbytes(ByteView(&b, 1)).has_value());
    auto got = split.take_completed_lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bits, expect[0].bits);
}

TEST(CcittFeed, EndOfBlockStopsOnlyTheCurrentCall) {
    auto p = make_parser(2);
    // Each of the seven 1 bits behind the end-of-block code would finish a row if it were read, so
    // a count of 1 shows that the rest was ignored.
    EXPECT_TRUE(p.feedbytes(bits_to_bytes("1" "000000000001000000000001" "1111111")).has_value());
    EXPECT_EQ(p.take_completed_lines().size(), 1u);
    // The walk stays below the end-of-block code: another call reads again, and a reset
    // brings the parser back to decoding rows.
    EXPECT_TRUE(p.feedbytes(bits_to_bytes("0")).has_value());
    EXPECT_EQ(p.take_completed_lines().size(), 0u);
    p.reset();
    EXPECT_TRUE(p.feedbytes(bits_to_bytes("11")).has_value());
    EXPECT_EQ(p.take_completed_lines().size(), 2u);
}

TEST(CcittFeed, HeldRowsAreBounded) {
    // Every 1 bit finishes a row; the rows not taken may not grow without bound.
    auto p = make_parser(1000);
    // A held row is charged its pixels plus the size of its CompletedLine, so this leaves room for
    // exactly ten rows.
    p.set_row_memory_limit(10 * (1000 + sizeof(CompletedLine)));
    const std::vector<uint8_t> ones(4, 0xFF);  // 32 rows
    auto r = p.feedbytes(ones);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
    // The eleventh row causes the error, and the ten finished before it can still be fetched.
    EXPECT_EQ(p.take_completed_lines().size(), 10u);
    // Taking the rows frees the room again.
    EXPECT_TRUE(p.feedbytes(bits_to_bytes("11")).has_value());
    EXPECT_EQ(p.take_completed_lines().size(), 2u);
}

// ---- decoder and filter ---------------------------------------------------------------------

TEST(CcittDecoder, OutputLinePacking) {
    // A pixel sets its bit if v is nonzero, or if 1 - v is nonzero when reversed, so 2 and -1 set
    // it both ways. Ten pixels fill one byte and two bits of the next, and the padding stays 0 in
    // both polarities. Rows longer than the decoder's width of 8 are packed in full.
    struct Case {
        std::vector<int8_t> bits;
        bool reversed;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {std::vector<int8_t>(10, 1), false, {0xFF, 0xC0}},
        {std::vector<int8_t>(10, 1), true, {0x00, 0x00}},
        {{}, false, {}},
        {{}, true, {}},
        {{0, 1, 0, 1, 0, 1, 0, 1}, false, {0x55}},
        {{0, 1, 0, 1, 0, 1, 0, 1}, true, {0xAA}},
        {{0, 2, -1}, false, {0x60}},
        {{0, 2, -1}, true, {0xE0}},  // 1 - v nonzero
        {std::vector<int8_t>(17, 0), true, {0xFF, 0xFF, 0x80}},
    };
    for (auto& c : cases) {
        auto d = CCITTFaxDecoder::create(8, false, c.reversed);
        ASSERT_TRUE(d.has_value());
        ASSERT_TRUE(d->output_line(0, c.bits).has_value());
        EXPECT_EQ(d->close(), c.bytes);
        EXPECT_EQ(d->close(), c.bytes);  // close leaves the output in place
    }
}

TEST(CcittDecoder, KValues) {
    struct Case {
        // Only -1 is accepted; other negative values are refused like 0 and the positive ones,
        // even with no data to decode.
        int32_t k;
        const char* error;  // nullptr: success
    } cases[] = {
        {-1, nullptr},
        {0, "Unsupported K value: 0"},
        {1, "Unsupported K value: 1"},
        {-2, "Unsupported K value: -2"},
        {INT32_MIN, "Unsupported K value: -2147483648"},
    };
    for (auto& c : cases) {
        CcittParams params;
        params.k = c.k;
        auto r = ccittfaxdecode({}, params);
        if (c.error == nullptr) {
            ASSERT_TRUE(r.has_value()) << c.k;
            EXPECT_TRUE(r->empty());
        } else {
            ASSERT_FALSE(r.has_value()) << c.k;
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

TEST(CcittDecoder, ColumnsBeyondTheLimitFail) {
    // For the largest value, rounding up to whole bytes would wrap, since SIZE_MAX + 7 is 6. The
    // width therefore has to be refused before any size is computed from it, at all three entry
    // points.
    const size_t widths[] = {kMaxCcittColumns + 1, SIZE_MAX / 2, SIZE_MAX};
    for (size_t w : widths) {
        CcittParams params;
        params.k = -1;
        params.columns = w;
        auto r = ccittfaxdecode(bits_to_bytes("1"), params);
        ASSERT_FALSE(r.has_value()) << w;
        EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
        EXPECT_FALSE(CCITTG4Parser::create(w).has_value());
        EXPECT_FALSE(CCITTFaxDecoder::create(w).has_value());
    }
}

TEST(CcittDecoder, WidthZeroGivesEmptyOutput) {
    CcittParams params;
    params.k = -1;
    params.columns = 0;
    // Each 1 bit finishes a row, but a row of width 0 packs to no bytes, so the output stays empty
    // however many there are.
    std::vector<uint8_t> data(4096, 0xFF);  // 32768 empty rows
    auto r = ccittfaxdecode(data, params);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
}

TEST(CcittDecoder, OutputLimit) {
    const auto data = read_file(fixture("white", ".g4"));  // 5 rows of 216 bytes
    // Rows are kept whole: a limit of 1079 has room for four rows of 216 bytes, or 864, and 500
    // for two, or 432.
    struct Case {
        size_t limit;
        bool ok;
        size_t kept;  // bytes in the decoder's output afterwards
    } cases[] = {{1080, true, 1080}, {1079, false, 864}, {500, false, 432}, {0, false, 0}};
    for (auto& c : cases) {
        // The column count stays at its default, which has to match the 1728 given to the decoder
        // below for rows of 216 bytes.
        CcittParams params;
        params.k = -1;
        auto r = ccittfaxdecode(data, params, c.limit);
        EXPECT_EQ(r.has_value(), c.ok) << c.limit;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
        }
        // Stopping at the limit instead: the whole rows before it.
        auto cut = ccittfaxdecode(data, params, c.limit, AtLimit::Stop);
        ASSERT_TRUE(cut) << c.limit;
        EXPECT_EQ(cut->size(), c.kept) << c.limit;

        auto d = CCITTFaxDecoder::create(1728, false, false, c.limit);
        ASSERT_TRUE(d.has_value());
        // The call fails when a row doesn't fit, yet close still returns the rows written before
        // it.
        EXPECT_EQ(d->feedbytes(data).has_value(), c.ok) << c.limit;
        EXPECT_EQ(d->close().size(), c.kept) << c.limit;
    }
}

// ---- whole images ---------------------------------------------------------------------------

TEST(CcittImages, DecodeLibtiffStripsBitExactly) {
    for (const char* name : kFixtures) {
        const auto g4 = read_file(fixture(name, ".g4"));
        const Bitmap bm = read_pbm(fixture(name, ".pbm"));
        CcittParams params;
        params.k = -1;
        params.columns = bm.width;
        params.black_is_1 = true;
        // With black as 1 the output has the polarity of the stored bitmap and can be compared
        // directly; the other polarity goes through white_is_1.
        auto black1 = ccittfaxdecode(g4, params);
        ASSERT_TRUE(black1.has_value()) << name;
        EXPECT_EQ(*black1, bm.packed) << name;

        params.black_is_1 = false;
        auto white1 = ccittfaxdecode(g4, params);
        ASSERT_TRUE(white1.has_value()) << name;
        EXPECT_EQ(*white1, white_is_1(bm)) << name;

        // The same through the decoder fed in small pieces.
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}}) {
            // The last argument is the reversed flag, which gives the same polarity as black_is_1
            // in the parameters.
            auto d = CCITTFaxDecoder::create(bm.width, false, true);
            ASSERT_TRUE(d.has_value());
            for (size_t i = 0; i < g4.size(); i += chunk) {
                // The last piece may be shorter than the chunk size.
                const size_t n = std::min(chunk, g4.size() - i);
                ASSERT_TRUE(d->feedbytes(ByteView(g4.data() + i, n)).has_value());
            }
            EXPECT_EQ(d->close(), bm.packed) << name << " chunk " << chunk;
        }
    }
}

TEST(CcittImages, TruncatedStripKeepsFinishedRowsOnly) {
    const auto g4 = read_file(fixture("text", ".g4"));
    const Bitmap bm = read_pbm(fixture("text", ".pbm"));
    const size_t stride = (bm.width + 7) / 8;
    CcittParams params;
    params.k = -1;
    params.columns = bm.width;
    params.black_is_1 = true;
    // The cut may fall anywhere in a row. The unfinished row is left out without an error, so the
    // output is a whole number of strides and matches the start of the full image.
    auto r = ccittfaxdecode(ByteView(g4.data(), g4.size() / 2), params);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size() % stride, 0u);
    EXPECT_LT(r->size(), bm.packed.size());
    EXPECT_TRUE(std::equal(r->begin(), r->end(), bm.packed.begin()));
}

TEST(CcittImages, EncodedByteAlign) {
    for (const char* name : kFixtures) {
        const Bitmap bm = read_pbm(fixture(name, ".pbm"));
        const auto rows = bm.rows();
        for (bool align : {false, true}) {
            // The stored images are encoded again from their pixels, which gives aligned data for
            // the same bitmaps.
            const auto data = g4_encode(rows, bm.width, align);
            CcittParams params;
            params.k = -1;
            params.columns = bm.width;
            params.black_is_1 = true;
            params.encoded_byte_align = align;
            auto r = ccittfaxdecode(data, params);
            ASSERT_TRUE(r.has_value()) << name;
            EXPECT_EQ(*r, bm.packed) << name << " aligned " << align;
        }
    }
    // Ignoring the alignment corrupts such data.
    const Bitmap bm = read_pbm(fixture("text", ".pbm"));
    CcittParams params;
    params.k = -1;
    params.columns = bm.width;
    params.black_is_1 = true;
    // The decoder is not told that the rows are aligned, so it reads the filler bits before a row
    // as code bits and loses its place.
    auto r = ccittfaxdecode(g4_encode(bm.rows(), bm.width, true), params);
    // Decoding still succeeds, so wrong parameters show up in the pixels and not as an error.
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(*r, bm.packed);
}
