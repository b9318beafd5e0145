// PSBaseParser: cuts a buffer in PDF/PostScript syntax into tokens (numbers, booleans, names,
// literal and hexadecimal strings, keywords), each with the byte offset where it starts.
// The token-level helpers below are free functions so that the content-stream lexer can share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/parser/keyword.h"
#include "core/parser/token.h"
#include "core/utils/limits.h"

namespace kestune::parser {

// Deepest nesting of arrays, dictionaries and procedures the parsers accept; deeper input fails
// with TokenError "nesting too deep".
using utils::limits::kMaxNesting;

// A token and the offset of its first byte.
using PositionedToken = std::pair<size_t, PSToken>;

// The digit loop of a number token: an optional sign, integer digits, and an optional point with
// fraction digits, each part accumulated in a signed 64-bit integer (overflow is recorded, the
// accumulator keeps its last value and the digits are still read).
struct NumberScan {
    size_t end = 0;            // offset of the first byte after the number
    int64_t int_part = 0;
    int64_t frac_part = 0;
    size_t frac_digits = 0;
    bool negative = false;
    bool has_point = false;
    bool has_digits = false;   // at least one integer or fraction digit
    bool overflow = false;
};
NumberScan scan_number(ByteView data, size_t start);

// The value of a scanned number whose digits did not overflow: Int without a point, else
// int_part + frac_part / 10^frac_digits (10^n by repeated multiplication), negated for a minus.
PSToken number_from_scan(const NumberScan& scan);
// The Real part of number_from_scan: int_part + frac_part / 10^frac_digits, negated for a minus.
double real_from_parts(int64_t int_part, int64_t frac_part, size_t frac_digits, bool negative);

// A number token starting at `pos` (its sign, point or first digit). On success `pos` is just
// after the number. A sign and point without digits fail with TokenError "invalid number" and
// leave `pos` unchanged. An integer beyond 64 bits becomes the correctly rounded Real.
Result<PSToken> parse_number(ByteView data, size_t& pos);

// A bare word starting at `pos`, up to the next delimiter (not consumed): Bool for "true" and
// "false", else a Keyword (named or Unknown). `pos` ends at the delimiter.
PSToken parse_keyword(ByteView data, size_t& pos);

// A hexadecimal string whose `<` is at `lt_pos`: the bytes and the offset after the string.
// Whitespace is skipped, `>` ends and is consumed, any other non-hex byte ends without being
// consumed; an unpaired final digit is the high nibble of a last byte (<4> is 0x40).
// The end of input before the string ends fails with UnexpectedEof.
Result<std::pair<std::string, size_t>> decode_hex_string(ByteView data, size_t lt_pos);

// A literal string whose `(` is at `open_pos`: appends the decoded bytes to `out` and returns the
// offset after the closing parenthesis, or none when the input ends inside the string.
std::optional<size_t> decode_literal_string(ByteView data, size_t open_pos, std::string& out);

// Name bytes to name text: each byte is the character U+0000..U+00FF, stored as UTF-8 (ASCII
// bytes are unchanged).
std::string name_from_bytes(ByteView bytes);

// A name whose first byte after the slash is at `pos`: appends its text (#xx escapes decoded,
// then as name_from_bytes) to `out` and returns the offset of the delimiter that ends it.
size_t decode_name(ByteView data, size_t pos, std::string& out);

class PSBaseParser {
public:
    // Over a shared buffer, no copy.
    static PSBaseParser new_shared(PdfBytes data);
    // Over a private copy of the bytes.
    static PSBaseParser from_bytes(ByteView data);
    // Over the caller's bytes, no copy; the caller keeps them alive as long as the lexer.
    static PSBaseParser borrowed(ByteView data);

    // The next token with its offset; none at the end of input.
    Result<std::optional<PositionedToken>> next_token();

    size_t tell() const { return pos_; }
    // Moves both the read position and the token position; offsets past the end are clamped to it.
    void set_pos(size_t pos);
    // The bytes from the read position to the end.
    ByteView remaining() const { return pos_ < data_.size() ? data_.subspan(pos_) : ByteView(); }
    // The offset of the first byte of the last token started.
    size_t token_pos() const { return token_pos_; }
    ByteView data() const { return data_; }

private:
    PSBaseParser(PdfBytes shared, ByteView data) : shared_(std::move(shared)), data_(data) {}

    PdfBytes shared_;  // keeps shared data alive; empty for borrowed data
    ByteView data_;
    size_t pos_ = 0;
    size_t token_pos_ = 0;
};

}  // namespace kestune::parser
