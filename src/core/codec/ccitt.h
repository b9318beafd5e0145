// CCITT Group 4 (two-dimensional, K = -1) fax decoding for CCITTFaxDecode streams: the code
// trees, a bit-level parser that can also be driven one coding step at a time, a decoder that
// packs finished rows into bytes, and the filter entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/limits.h"
#include "core/error.h"
#include "core/model/bytes.h"
#include "core/utils/limits.h"

namespace kestune::codec {

// Widest row the decoder accepts, in pixels (the filter chains refuse a wider `Columns` too); a
// larger width is damaged or hostile data and fails instead of allocating huge rows.
using utils::limits::kMaxCcittColumns;

// ---------------------------------------------------------------------------------------------
// Code trees

// What a mode code means.
struct Mode {
    enum class Kind : uint8_t { Vertical, Horizontal, Pass, Uncompressed, Extension, Eofb };
    Kind kind = Kind::Vertical;
    int32_t dx = 0;         // Vertical: the offset from b1
    uint8_t extension = 0;  // Extension: 1 to 7
};

// The value at a leaf of a code tree.
struct HuffValue {
    enum class Kind : uint8_t { Int, Mode, Uncompressed };
    Kind kind = Kind::Int;
    int32_t run = 0;                // Int: a run length
    Mode mode{};                    // Mode
    std::string_view uncompressed;  // Uncompressed: pixel digits, optionally led by "T<colour>"
                                    // (static text of the code table)

    static HuffValue of_run(int32_t run) { return {Kind::Int, run, {}, {}}; }
    static HuffValue of_mode(Mode m) { return {Kind::Mode, 0, m, {}}; }
    static HuffValue of_uncompressed(std::string_view s) { return {Kind::Uncompressed, 0, {}, s}; }
};

// One branch of a code tree. Each child slot is Empty, a Branch (index of another node) or a
// Leaf (index of a value). Bit 0 (or the character '0') selects child[0], bit 1 child[1].
struct HuffNode {
    static constexpr int32_t kEmpty = -1;
    int32_t child[2] = {kEmpty, kEmpty};

    static bool is_branch(int32_t slot) { return slot >= 0; }
    static bool is_leaf(int32_t slot) { return slot <= -2; }
    static int32_t leaf_slot(size_t value_index) { return -2 - static_cast<int32_t>(value_index); }
    static size_t leaf_index(int32_t slot) { return static_cast<size_t>(-2 - slot); }
};

// A binary code tree held in flat arrays; node 0 is the root (once a code has been added).
class HuffTree {
public:
    // Adds `code` (a text of '0'/'1'). A code running into an existing leaf is a broken table:
    // fatal error "Conflicting Huffman codes". The last character's child becomes the leaf.
    void add(std::string_view code, HuffValue value);

    const std::vector<HuffNode>& nodes() const { return nodes_; }
    const std::vector<HuffValue>& values() const { return values_; }
    bool empty() const { return nodes_.empty(); }

    // Follows `code` from the root; the value of the leaf it ends on, or nullptr.
    const HuffValue* lookup(std::string_view code) const;

private:
    std::vector<HuffNode> nodes_;
    std::vector<HuffValue> values_;
};

HuffTree build_mode_tree();
HuffTree build_white_tree();
HuffTree build_black_tree();
HuffTree build_uncompressed_tree();

// The four process-wide trees, each built once on first use (thread-safe) and read-only after.
const HuffTree& mode_tree();
const HuffTree& white_tree();
const HuffTree& black_tree();
const HuffTree& uncompressed_tree();

// ---------------------------------------------------------------------------------------------
// Parser

enum class ParseState : uint8_t { Mode, Horiz1, Horiz2, Uncompressed };

struct CompletedLine {
    std::vector<int8_t> bits;  // one value per pixel: 1 white, 0 black
    size_t y = 0;
};

// Group 4 decoding state for rows of `width` pixels: walks the code trees bit by bit (most
// significant bit first) and applies the coding modes to the current row against the reference
// row. Pixel values: 1 is white, 0 is black. The step operations are public and each performs
// exactly one step; every read and write stays inside the rows whatever position, colour or row
// length was set from outside.
class CCITTG4Parser {
public:
    // Fails with DecodeError when `width` exceeds kMaxCcittColumns or its rows cannot be allocated.
    static Result<CCITTG4Parser> create(size_t width, bool bytealign = false);

    // Back to the initial state (y 0, all-white rows, position -1, colour white, state Mode,
    // completed rows dropped). n1, n2 and `bytealign` are kept.
    void reset();

    // Decodes the bits of `data`; the walk carries over between calls. The end-of-block code
    // ends this call (the rest of `data` is not read). With `bytealign`, the coding of every row
    // starts at a byte boundary: the bits left in the byte that finished a row are skipped.
    // Bad data is never an error; the call fails (DecodeError, decoding stops) only when the
    // finished rows not yet taken would pass the row memory limit.
    Result<void> feedbytes(ByteView data);

    void do_vertical(int32_t dx);
    void do_pass();
    void do_horizontal(size_t n1, size_t n2);
    // Writes pixel digits ('0'/'1') from the position on, finishing rows as they fill.
    void do_uncompressed(std::string_view bits);

    // The current row becomes the reference row; a new all-white row starts at position -1.
    void reset_line();
    // Finishes the current row when the position has reached `width`.
    void flush_line();

    // The current row up to the position, one decimal text per pixel ("0"/"1" for normal rows).
    std::string get_bits() const;

    void set_curline(std::span<const int8_t> bits) { curline_.assign(bits.begin(), bits.end()); }
    void set_curpos(int64_t pos) { curpos_ = pos; }
    void set_color(int8_t c) { color_ = c; }
    int64_t curpos() const { return curpos_; }
    int8_t color() const { return color_; }
    const std::vector<int8_t>& curline() const { return curline_; }
    const std::vector<int8_t>& refline() const { return refline_; }
    size_t width() const { return width_; }
    bool bytealign() const { return bytealign_; }
    size_t y() const { return y_; }
    ParseState state() const { return state_; }

    // The most memory the finished rows not yet taken may hold (default kMaxDecodedBytes).
    void set_row_memory_limit(size_t bytes) { row_memory_limit_ = bytes; }

    // Removes and returns the finished rows, in order.
    std::vector<CompletedLine> take_completed_lines() {
        held_bytes_ = 0;
        return std::exchange(completed_lines_, {});
    }

private:
    friend class CCITTFaxDecoder;
    // Receives each finished row instead of the completed-row list; false stops `feedbytes`.
    using RowSink = bool (*)(void* ctx, size_t y, std::span<const int8_t> row);

    CCITTG4Parser(size_t width, bool bytealign);

    void goto_tree(const HuffTree& t) {
        tree_ = &t;
        node_ = 0;
    }
    // Handles a complete code; false when decoding of this call must stop.
    bool accept(const HuffValue& v);
    bool parse_mode(const HuffValue& v);
    void parse_horiz1(const HuffValue& v);
    void parse_horiz2(const HuffValue& v);
    void parse_uncompressed(const HuffValue& v);
    const HuffTree& run_tree() const { return color_ == 1 ? white_tree() : black_tree(); }
    // b1 and b2 on the reference row for the current colour. The search runs from a0 on and every
    // mode step moves a0 to about where it stopped, so a whole row costs linear time.
    size_t find_b1() const;
    size_t find_b2(size_t b1) const;
    // Sets positions [from, to) of the current row to `c`, skipping those beyond the row.
    void fill(size_t from, size_t to, int8_t c);
    size_t start_pos() const { return curpos_ < 0 ? 0 : static_cast<size_t>(curpos_); }

    size_t width_ = 0;
    bool bytealign_ = false;
    std::vector<int8_t> curline_;
    std::vector<int8_t> refline_;
    int64_t curpos_ = -1;
    int8_t color_ = 1;
    size_t y_ = 0;
    ParseState state_ = ParseState::Mode;
    const HuffTree* tree_ = nullptr;  // the tree and branch at which the bit walk stands
    int32_t node_ = 0;
    size_t n1_ = 0;
    size_t n2_ = 0;
    std::vector<CompletedLine> completed_lines_;

    size_t held_bytes_ = 0;  // memory held by completed_lines_
    size_t row_memory_limit_ = kMaxDecodedBytes;
    RowSink sink_ = nullptr;
    void* sink_ctx_ = nullptr;
    bool halted_ = false;    // a row was refused: the current feedbytes call stops
    bool overflow_ = false;  // the completed-row list was full
    bool row_done_ = false;  // a row was finished since the flag was last cleared
};

// ---------------------------------------------------------------------------------------------
// Decoder

// A Group 4 parser whose finished rows are packed eight pixels a byte, most significant bit
// first, each row padded to a whole byte. A white pixel is a 1 bit unless `reversed`.
// The packed output is limited to `limit` bytes; a row that would pass it fails with DecodeError.
class CCITTFaxDecoder {
public:
    static Result<CCITTFaxDecoder> create(size_t width, bool bytealign = false, bool reversed = false,
                                          size_t limit = kMaxDecodedBytes);

    // Decodes `data` and appends every finished row to the output. Fails only when the output
    // would pass the limit; the rows appended before stay in the output.
    Result<void> feedbytes(ByteView data);
    // Packs one row (each value nonzero -> 1 bit, after 1 - v when `reversed`) and appends it;
    // `y` is not used.
    Result<void> output_line(size_t y, std::span<const int8_t> bits);
    // A copy of the output so far; the decoder stays usable.
    codec::Bytes close() const { return buf_; }
    // Moves the output out, leaving the decoder with an empty buffer.
    codec::Bytes take_output() { return std::exchange(buf_, {}); }

    const CCITTG4Parser& parser() const { return parser_; }
    bool reversed() const { return reversed_; }

private:
    CCITTFaxDecoder(CCITTG4Parser parser, bool reversed, size_t limit)
        : parser_(std::move(parser)), reversed_(reversed), limit_(limit) {}
    static bool sink(void* ctx, size_t y, std::span<const int8_t> row);

    CCITTG4Parser parser_;
    codec::Bytes buf_;
    bool reversed_ = false;
    size_t limit_ = kMaxDecodedBytes;
    bool over_limit_ = false;
};

// The decode parameters of a CCITTFaxDecode stream.
struct CcittParams {
    size_t columns = 1728;
    int32_t k = 0;
    bool encoded_byte_align = false;
    bool black_is_1 = false;
};

// Decodes a whole CCITTFaxDecode stream. Only Group 4 (K = -1) is supported; any other K fails
// with DecodeError "Unsupported K value: {K}". A row left unfinished at the end is dropped. A row
// that would take the output past `limit` fails the decode, or with AtLimit::Stop ends it with the
// rows before it.
Result<codec::Bytes> ccittfaxdecode(ByteView data, const CcittParams& params, size_t limit = kMaxDecodedBytes,
                                    AtLimit at_limit = AtLimit::Fail);

}  // namespace kestune::codec
