// The content-stream tokenizer: a page's decoded content streams, kept as separate shared
// buffers, read as one byte sequence and turned into positioned operands, operators and inline
// images for the page interpreter. It never fails: malformed bytes are skipped or absorbed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/parser/keyword.h"
#include "core/parser/token.h"
#include "core/utils/limits.h"

namespace kestune::interp {

using parser::Keyword;
using parser::KeywordKind;
using parser::PSDict;
using parser::PSToken;

// Several byte buffers read as one continuous sequence with absolute positions. Empty buffers are
// dropped; the cursor always stands on a byte of a segment, or past the last one at the end.
class SegmentedCursor {
public:
    SegmentedCursor() = default;
    explicit SegmentedCursor(std::vector<PdfBytes> segments);

    size_t tell() const { return seg_index_ < segments_.size() ? offsets_[seg_index_] + seg_pos_ : total_len_; }
    size_t total_len() const { return total_len_; }
    bool at_end() const { return seg_index_ >= segments_.size(); }
    // Moves to an absolute position, clamped to the total length.
    void set_pos(size_t pos);

    // The byte at the cursor, or -1 at the end.
    int peek() const { return at_end() ? -1 : segments_[seg_index_][seg_pos_]; }
    // The byte `n` ahead of the cursor, across segments, or -1 past the end.
    int peek_at(size_t n) const;
    // The byte at an absolute position, or -1 past the end.
    int byte_at(size_t pos) const;
    void advance(size_t n);
    // The byte at the cursor (or -1 at the end), then one step forward.
    int advance_one() {
        if (at_end()) return -1;
        int c = segments_[seg_index_][seg_pos_];
        if (++seg_pos_ >= segments_[seg_index_].size()) {
            ++seg_index_;
            seg_pos_ = 0;
        }
        return c;
    }
    // Moves `n` bytes ahead inside the current segment: `n` must be below current_slice().size().
    void advance_in_segment(size_t n) { seg_pos_ += n; }
    // The rest of the current segment (empty at the end).
    ByteView current_slice() const {
        return at_end() ? ByteView() : segments_[seg_index_].view().subspan(seg_pos_);
    }
    // Whether the bytes at the cursor equal the pattern (across segments).
    bool match_bytes(ByteView pattern) const;
    // Steps over the end of a segment (the cursor is kept normalized; kept for callers that set
    // the segment and offset by hand).
    void normalize();

    size_t segment_count() const { return segments_.size(); }
    size_t segment_index() const { return seg_index_; }
    const PdfBytes& segment(size_t i) const { return segments_[i]; }
    size_t segment_start(size_t i) const { return offsets_[i]; }
    bool in_last_segment() const { return seg_index_ + 1 >= segments_.size(); }

    // The bytes [from, to): a view sharing the segment when they lie inside one, else a copy.
    PdfBytes bytes_between(size_t from, size_t to) const;
    // Appends the bytes [from, to) to `out`.
    void copy_range(size_t from, size_t to, std::string& out) const;
    // Calls fn(absolute start, bytes) for each chunk of [from, to), in order, until fn returns false.
    template <class Fn>
    void for_each_chunk(size_t from, size_t to, Fn&& fn) const;

private:
    size_t segment_of(size_t pos) const;

    std::vector<PdfBytes> segments_;
    std::vector<size_t> offsets_;
    size_t seg_index_ = 0;
    size_t seg_pos_ = 0;
    size_t total_len_ = 0;
};

template <class Fn>
void SegmentedCursor::for_each_chunk(size_t from, size_t to, Fn&& fn) const {
    if (to > total_len_) to = total_len_;
    if (from >= to) return;
    for (size_t i = segment_of(from); i < segments_.size() && offsets_[i] < to; ++i) {
        size_t start = offsets_[i];
        size_t lo = from > start ? from - start : 0;
        size_t hi = std::min(segments_[i].size(), to - start);
        if (!fn(start + lo, segments_[i].view().subspan(lo, hi - lo))) return;
    }
}

// The lexer of content-stream syntax over a SegmentedCursor: one PSToken at a time.
class SegmentedContentLexer {
public:
    explicit SegmentedContentLexer(SegmentedCursor cursor) : cursor_(std::move(cursor)) {}

    // Skips whitespace and comments, then lexes one token; none at the end of the content.
    // Failures: UnexpectedEof for an unterminated string, TokenError "invalid number".
    Result<std::optional<PSToken>> next_token();
    // The absolute position of the first byte of the token last started (after whitespace and
    // comments); also the position of a failure.
    size_t token_start() const { return token_start_; }

    // Each scan is called with the cursor on the token's first byte.
    Result<PSToken> parse_number(size_t start_pos);
    PSToken parse_keyword();
    Result<PSToken> parse_string();
    Result<PSToken> parse_hex_string();
    PSToken parse_literal();
    // The content parser's fast path. Skips whitespace and comments, then reads the token there
    // when it is a number or a bare word that ends inside the current segment: a number is
    // consumed (Int or Real, the values next_token gives), a word is only found (Word; consume()
    // takes it). Anything else, and a number past the digit limit, is Other with nothing consumed.
    // At a delimiter (strings, names, brackets) the token is Delimiter with its first byte, and
    // nothing is consumed either.
    struct SimpleToken {
        enum class Kind : uint8_t { Other, Int, Real, Word, Delimiter };
        Kind kind = Kind::Other;
        uint8_t first = 0;
        int64_t int_value = 0;
        double real_value = 0.0;
        ByteView word;
    };
    SimpleToken scan_simple();
    // Takes `n` bytes of the token found, at most the rest of the current segment.
    void consume(size_t n) { step(n); }
    // The fast path's forms of parse_string, parse_hex_string and parse_literal, for the token at
    // the cursor when it ends inside the current segment (and, for a literal string, holds no
    // parenthesis or backslash); none, with nothing consumed, for anything else. A literal
    // string comes as the bytes between its parentheses, a view of the segment.
    std::optional<ByteView> scan_plain_string();
    std::optional<std::string> scan_hex_string();
    std::optional<Name> scan_name();

    // Inline image bytes from the cursor (just after the ID keyword) up to the two-byte end marker
    // ("EI" or "~>"); the cursor ends after the marker and one whitespace byte after it.
    PdfBytes read_inline_data(std::string_view marker);

    size_t tell() const { return cursor_.tell(); }
    void set_pos(size_t pos) { cursor_.set_pos(pos); }
    size_t total_len() const { return cursor_.total_len(); }
    const SegmentedCursor& cursor() const { return cursor_; }

private:
    void skip_whitespace();
    // Moves `n` bytes ahead, `n` at most the rest of the current segment.
    void step(size_t n) {
        if (n < cursor_.current_slice().size()) {
            cursor_.advance_in_segment(n);
        } else {
            cursor_.advance(n);
        }
    }
    // The position after the closing parenthesis of the literal string whose '(' is at `open`,
    // or none when the content ends inside it; then unclosed_ holds the '(' left open.
    std::optional<size_t> literal_string_end(size_t open);
    // Whether the literal string at `open` is known to run to the end of the content.
    bool known_unterminated(size_t open);

    SegmentedCursor cursor_;
    size_t token_start_ = 0;
    std::string gather_;  // bytes of a token that crosses segments

    // After a literal string ran to the end of the content, the positions of the parentheses left
    // open then; a later string start is decided from them without scanning to the end again.
    std::vector<size_t> unclosed_;
    bool memo_active_ = false;
    size_t memo_origin_ = 0;
    size_t shadow_pos_ = 0;     // bytes before it are accounted in shadow_depth_
    size_t shadow_depth_ = 0;   // open parentheses of the failed scan at shadow_pos_
    bool shadow_escaped_ = false;
    size_t shadow_unclosed_ = 0;  // entries of unclosed_ before shadow_pos_
};

// An inline image: its data (a view of the content where it lies inside one stream) and its
// dictionary with the keys as written.
struct InlineImage {
    PdfBytes data;
    PSDict dict;
};

// What the tokenizer hands to the interpreter: an operand, an operator, or an inline image.
class ContentToken {
public:
    static ContentToken operand(PSToken t) { return ContentToken(Variant(std::in_place_type<PSToken>, std::move(t))); }
    static ContentToken keyword(Keyword k) { return ContentToken(Variant(std::in_place_type<Keyword>, std::move(k))); }
    static ContentToken inline_image(InlineImage img) {
        return ContentToken(Variant(std::in_place_type<InlineImage>, std::move(img)));
    }

    const PSToken* operand_if() const { return std::get_if<PSToken>(&v_); }
    const Keyword* keyword_if() const { return std::get_if<Keyword>(&v_); }
    const InlineImage* inline_image_if() const { return std::get_if<InlineImage>(&v_); }
    PSToken* operand_if() { return std::get_if<PSToken>(&v_); }
    InlineImage* inline_image_if() { return std::get_if<InlineImage>(&v_); }

    // e.g. Operand(Int(1)), Keyword(Cm), InlineImage([57, 106], Dict{W: Int(1)}).
    std::string debug_text() const;

private:
    using Variant = std::variant<PSToken, Keyword, InlineImage>;
    explicit ContentToken(Variant v) : v_(std::move(v)) {}
    Variant v_;
};

using PositionedContentToken = std::pair<size_t, ContentToken>;

// The token source of the page interpreter: operands are collected until an operator arrives and
// handed out just before it; arrays, dictionaries and procedures are assembled; inline images are
// cut out whole; lexing failures are skipped. Iteration ends only at the end of the content.
class PDFContentParser {
public:
    // Deepest nesting of brackets kept; brackets beyond it are dropped with what they hold. The
    // same bound as the object parsers' (a name for it here, not a value of its own).
    static constexpr size_t kMaxNesting = utils::limits::kMaxNesting;

    explicit PDFContentParser(std::vector<PdfBytes> segments);

    // The next token with its absolute position; none at the end, and on every later call.
    std::optional<PositionedContentToken> next_with_pos();
    std::optional<ContentToken> next() {
        auto t = next_with_pos();
        if (!t) return std::nullopt;
        return std::move(t->second);
    }
    // The interpreter's form of iteration: the next operator or inline image, with the operands
    // before it moved onto the end of `operands` (in order) instead of being handed out one by
    // one; none at the end of the content, after the operands left there are moved onto
    // `operands`. The same tokens in the same order as next_with_pos, without positions.
    std::optional<ContentToken> next_command(std::vector<PSToken>& operands);

    // What next_op read: an operator (its kind, Unknown for any other word), an inline image, or
    // the end of the content.
    struct Command {
        enum class Type : uint8_t { End, Operator, InlineImage };
        Type type = Type::End;
        KeywordKind op = KeywordKind::Unknown;
    };
    // next_command without token objects: the operator's kind only (the bytes of an Unknown word
    // are kept until the next call, see unknown_word), an inline image moved into `image`.
    Command next_op(std::vector<PSToken>& operands, std::optional<InlineImage>& image);
    // The bytes of the Unknown word next_op gave last.
    std::string_view unknown_word() const { return unknown_word_; }

    enum class ContextKind : uint8_t { Array, Dict, Proc };
    struct Context {
        ContextKind kind;
        size_t pos;  // of the opening bracket
        std::vector<PSToken> tokens;
    };
    // Appends the token to the innermost context (the stack must not be empty).
    static void push_to_context(std::vector<Context>& contexts, PSToken token);

private:
    // One token of the general path: false at the end of the content (operands flushed, open
    // contexts dropped); `out` receives what is handed out now, if anything.
    bool general_step(std::optional<PositionedContentToken>& out);
    // Where a value goes in the fast path: the innermost context, or the caller's operands (none:
    // the general path must take it).
    std::vector<PSToken>* fast_target();
    // The fast path at a delimiter: a string, name or array bracket taken whole; false (nothing
    // consumed) when the general path must read it.
    bool fast_delimiter(uint8_t first);
    std::optional<PositionedContentToken> pop_pending();
    void flush_operands();
    // Handles a keyword; returns a token to hand out at once, if any.
    std::optional<PositionedContentToken> on_keyword(size_t start, Keyword kw);
    void push_value(size_t pos, PSToken&& token);
    size_t context_base() const { return in_inline_dict_ ? inline_base_ : 0; }
    PositionedContentToken read_inline_image(size_t id_pos);

    size_t pos_ = 0;
    size_t total_len_ = 0;
    std::vector<PositionedContentToken> pending_;
    size_t pending_head_ = 0;
    std::vector<PSToken>* direct_ = nullptr;  // while next_command runs: where operands go
    size_t direct_base_ = 0;                  // the size of *direct_ when next_command started
    std::string unknown_word_;
    // Room a new array starts with: the largest array closed so far, within bounds (the arrays of
    // one content, TJ operands mostly, tend to be alike), so that filling one rarely regrows.
    size_t array_reserve_ = 16;
    void note_array_size(size_t n) { array_reserve_ = std::clamp<size_t>(n, array_reserve_, 1024); }
    std::vector<std::pair<size_t, PSToken>> operand_stack_;
    std::vector<Context> context_stack_;
    size_t dropped_depth_ = 0;   // open brackets beyond kMaxNesting
    bool in_inline_dict_ = false;
    size_t inline_base_ = 0;     // contexts open before BI; the inline dictionary does not touch them
    SegmentedContentLexer lexer_;
};

}  // namespace kestune::interp
