/*
 * Cuts PDF and PostScript bytes into tokens: next_token skips whitespace and comments, then picks
 * a decoder from the first byte that remains. The decoders are stateless free functions that take
 * an offset and report where their token ends, and next_token stores that end in pos_ for the
 * following call. Numbers go through scan_number first and are converted from its accumulators, or
 * from their text when a 64-bit accumulator overflowed. The parser keeps no lookahead, so pos_
 * alone decides what is read next. Failures differ in where they leave pos_, which matters to a
 * caller that carries on after an error.
 */
#include "core/parser/lexer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/utils/ascii.h"
#include "core/utils/decimal.h"
#include "core/utils/utf8.h"

namespace kestune::parser {
namespace {

// Byte classes inside a hexadecimal string: 0-15 a digit's value, then these.
constexpr uint8_t kHexSpace = 16;
constexpr uint8_t kHexEnd = 17;
constexpr uint8_t kHexOther = 18;
// Lets decode_hex_string classify a byte with one lookup: 'A' gives 10, a space 16, '>' 17 and 'g'
// 18. Entries below 16 are used directly as the nibble, so the markers must stay at 16 or above.
constexpr std::array<uint8_t, 256> kHexClass = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<uint8_t>(i);
        int v = hex_nibble(c);
        t[i] = v >= 0 ? static_cast<uint8_t>(v) : is_pdf_whitespace(c) ? kHexSpace : c == '>' ? kHexEnd : kHexOther;
    }
    return t;
}();

// Literal-string bytes that need attention: ( ) backslash.
constexpr std::array<bool, 256> kStringSpecial = [] {
    std::array<bool, 256> t{};
    t['('] = t[')'] = t['\\'] = true;
    return t;
}();

// A byte as the character U+0000..U+00FF.
inline void append_latin1(std::string& out, uint8_t b) { utils::append_utf8(out, b); }

}  // namespace

// Never fails by itself: callers check has_digits and overflow before using the parts. "-12.50"
// gives negative, int_part 12, frac_part 50 and frac_digits 2.
NumberScan scan_number(ByteView data, size_t start) {
    NumberScan s;
    const size_t n = data.size();
    size_t p = start;
    if (p < n && (data[p] == '+' || data[p] == '-')) {
        s.negative = data[p] == '-';
        ++p;
    }
    for (; p < n && is_digit(data[p]); ++p) {
        s.has_digits = true;
        int64_t v;
        if (!s.overflow) {
            // The result goes to v first, so int_part changes only when both steps fit. The sign
            // is kept apart, so the magnitude 9223372036854775808 overflows even after a minus,
            // where the value would fit; parse_number handles that case.
            if (__builtin_mul_overflow(s.int_part, int64_t{10}, &v) ||
                __builtin_add_overflow(v, int64_t{data[p] - '0'}, &v)) {
                s.overflow = true;
            } else {
                s.int_part = v;
            }
        }
    }
    if (p < n && data[p] == '.') {
        s.has_point = true;
        ++p;
        for (; p < n && is_digit(data[p]); ++p) {
            s.has_digits = true;
            // Leading zeros count too, which is what places the digits: "0.05" has frac_part 5 and
            // frac_digits 2, giving 5 / 100.
            ++s.frac_digits;
            int64_t v;
            if (!s.overflow) {
                if (__builtin_mul_overflow(s.frac_part, int64_t{10}, &v) ||
                    __builtin_add_overflow(v, int64_t{data[p] - '0'}, &v)) {
                    s.overflow = true;
                } else {
                    s.frac_part = v;
                }
            }
        }
    }
    s.end = p;
    return s;
}

namespace {

// 10^n by repeated multiplication while it is finite (the next product is infinite, and so are
// all after it).
constexpr size_t kFinitePowersOfTen = 309;
constexpr std::array<double, kFinitePowersOfTen> kPow10 = [] {
    std::array<double, kFinitePowersOfTen> t{};
    double scale = 1.0;
    for (size_t i = 0; i < kFinitePowersOfTen; ++i) {
        t[i] = scale;
        // The guard skips the product past the last entry, 1e308, which would overflow to
        // infinity.
        if (i + 1 < kFinitePowersOfTen) scale *= 10.0;
    }
    return t;
}();

}  // namespace

double real_from_parts(int64_t int_part, int64_t frac_part, size_t frac_digits, bool negative) {
    // Beyond the table the divisor is infinite, so the fraction becomes 0. Without overflow, that
    // many digits means nearly all of them are leading zeros.
    const double scale =
        frac_digits < kFinitePowersOfTen ? kPow10[frac_digits] : std::numeric_limits<double>::infinity();
    const double v = static_cast<double>(int_part) + static_cast<double>(frac_part) / scale;
    // The sign is applied to the sum, so "-0.5" keeps its minus although its integer part is 0.
    return negative ? -v : v;
}

PSToken number_from_scan(const NumberScan& s) {
    // The negation cannot overflow because scan_number leaves int_part at zero or above.
    if (!s.has_point) return PSToken::integer(s.negative ? -s.int_part : s.int_part);
    return PSToken::real(real_from_parts(s.int_part, s.frac_part, s.frac_digits, s.negative));
}

Result<PSToken> parse_number(ByteView data, size_t& pos) {
    const size_t start = pos;
    NumberScan s = scan_number(data, start);
    if (!s.has_digits) return fail(PdfError::token_error(start, "invalid number"));
    // Moved before the conversions below, so "invalid int" and "invalid real" leave pos after the
    // number, unlike "invalid number".
    pos = s.end;
    if (!s.overflow) return number_from_scan(s);

    std::string_view text = as_chars(data.subspan(start, s.end - start));
    if (!s.has_point) {
        // Only the smallest 64-bit value is an integer among overflowing digit runs; any other
        // integer too large for 64 bits is kept as the nearest real rather than lost.
        if (text[0] == '-') {
            // from_chars reads the minus and the digits together, so -9223372036854775808 converts
            // exactly. One lower is out of range and falls through to the real.
            int64_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return PSToken::integer(v);
        }
        if (auto d = utils::decimal_to_double(text)) return PSToken::real(*d);
        return fail(PdfError::token_error(start, "invalid int: " + std::string(text)));
    }
    // Either part may have set the flag, as the fraction of 0.12345678901234567890 does, so the
    // whole text is converted instead of the incomplete accumulators.
    if (auto d = utils::decimal_to_double(text)) return PSToken::real(*d);
    return fail(PdfError::token_error(start, "invalid real: " + std::string(text)));
}

// A delimiter at pos gives an empty word and no progress, so next_token deals with those bytes
// before it calls this.
PSToken parse_keyword(ByteView data, size_t& pos) {
    const size_t n = data.size();
    size_t p = pos;
    while (p < n && !is_pdf_delimiter(data[p])) ++p;
    ByteView word = data.subspan(pos, p - pos);
    pos = p;
    std::string_view w = as_chars(word);
    // Tested before the keyword lookup, so KeywordKind::True and False do not come out of here;
    // "null" does stay a keyword.
    if (w == "true") return PSToken::boolean(true);
    if (w == "false") return PSToken::boolean(false);
    return PSToken::keyword(Keyword::from_bytes(word));
}

Result<std::pair<std::string, size_t>> decode_hex_string(ByteView data, size_t lt_pos) {
    const size_t n = data.size();
    size_t p = lt_pos + 1;
    std::string out;
    // The pending high nibble, or -1 when none is held. Whitespace leaves it alone, so <4 8> is
    // the single byte 0x48.
    int high = -1;
    auto finish = [&](size_t end) {
        if (high >= 0) out.push_back(static_cast<char>(high << 4));
        return std::pair<std::string, size_t>(std::move(out), end);
    };
    while (p < n) {
        uint8_t cls = kHexClass[data[p]];
        if (cls < 16) {
            if (high < 0) {
                high = cls;
            } else {
                out.push_back(static_cast<char>((high << 4) | cls));
                high = -1;
            }
            ++p;
        } else if (cls == kHexSpace) {
            ++p;
        } else if (cls == kHexEnd) {
            return finish(p + 1);
        } else {
            return finish(p);
        }
    }
    return fail(PdfError::unexpected_eof());
}

std::optional<size_t> decode_literal_string(ByteView data, size_t open_pos, std::string& out) {
    const size_t n = data.size();
    const uint8_t* d = data.data();
    size_t p = open_pos + 1;
    // Counts open parentheses, the outer one included. Balanced inner pairs are part of the text:
    // (a(b)c) decodes to a(b)c.
    size_t depth = 1;
    while (p < n) {
        size_t run = p;
        while (run < n && !kStringSpecial[d[run]]) ++run;
        out.append(reinterpret_cast<const char*>(d + p), run - p);
        p = run;
        if (p >= n) break;
        uint8_t c = d[p++];
        if (c == '(') {
            ++depth;
            out.push_back('(');
            continue;
        }
        if (c == ')') {
            // p is already past the parenthesis, so it is the offset to return.
            if (depth == 1) return p;
            --depth;
            out.push_back(')');
            continue;
        }
        // Backslash escape.
        if (p >= n) return std::nullopt;
        c = d[p++];
        switch (c) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case '\n': break;  // line continuation
            case '\r':
                // A CR LF pair after the backslash is one line end, so both bytes are dropped.
                if (p < n && d[p] == '\n') ++p;
                break;
            default:
                if (is_octal_digit(c)) {
                    unsigned v = c - '0';
                    // Takes up to two more digits, so \053 is 43, '+', and \0053 is byte 5
                    // followed by '3'. Three digits can exceed a byte; the mask below keeps the
                    // low eight bits, so \400 becomes 0.
                    for (int k = 0; k < 2 && p < n && is_octal_digit(d[p]); ++k) v = v * 8 + (d[p++] - '0');
                    out.push_back(static_cast<char>(static_cast<uint8_t>(v & 0xFF)));
                } else {
                    out.push_back(static_cast<char>(c));  // ( ) \ and any other byte stand for themselves
                }
        }
    }
    return std::nullopt;
}

std::string name_from_bytes(ByteView bytes) {
    size_t high = 0;
    for (uint8_t b : bytes) high += b >> 7;
    std::string out;
    if (high == 0) {
        out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return out;
    }
    // Each byte from 0x80 up takes two bytes in UTF-8, so this is the exact final size.
    out.reserve(bytes.size() + high);
    for (uint8_t b : bytes) append_latin1(out, b);
    return out;
}

size_t decode_name(ByteView data, size_t pos, std::string& out) {
    const size_t n = data.size();
    size_t end = pos;
    bool plain = true;
    // Finds the end on the raw bytes before decoding anything, so an escaped delimiter such as #20
    // stays inside the name. Names without escapes or high bytes are then copied whole.
    while (end < n && !is_pdf_delimiter(data[end])) {
        if (data[end] == '#' || data[end] >= 0x80) plain = false;
        ++end;
    }
    if (plain) {
        out.append(reinterpret_cast<const char*>(data.data() + pos), end - pos);
        return end;
    }
    out.reserve(out.size() + (end - pos));
    for (size_t p = pos; p < end;) {
        uint8_t c = data[p];
        if (c == '#') {
            // The two hex digits are regular bytes, so they lie before `end` when present.
            int hi = p + 2 < end ? hex_nibble(data[p + 1]) : -1;
            int lo = p + 2 < end ? hex_nibble(data[p + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                append_latin1(out, static_cast<uint8_t>((hi << 4) | lo));
                p += 3;
            } else {
                // Only the '#' goes; the bytes after it are read as ordinary characters, so "A#4"
                // becomes "A4".
                ++p;  // a stray '#' is dropped
            }
            continue;
        }
        append_latin1(out, c);
        ++p;
    }
    return end;
}

PSBaseParser PSBaseParser::new_shared(PdfBytes data) {
    // Taken before data is moved from; the parser then holds both the owner and the view into it.
    ByteView v = data.view();
    return PSBaseParser(std::move(data), v);
}

PSBaseParser PSBaseParser::from_bytes(ByteView data) { return new_shared(PdfBytes::copy_of(data)); }

PSBaseParser PSBaseParser::borrowed(ByteView data) { return PSBaseParser(PdfBytes(), data); }

void PSBaseParser::set_pos(size_t pos) {
    if (pos > data_.size()) pos = data_.size();
    pos_ = pos;
    token_pos_ = pos;
}

Result<std::optional<PositionedToken>> PSBaseParser::next_token() {
    const uint8_t* d = data_.data();
    const size_t n = data_.size();
    size_t p = pos_ < n ? pos_ : n;
    for (;;) {
        while (p < n && is_pdf_whitespace(d[p])) ++p;
        if (p < n && d[p] == '%') {
            while (p < n && d[p] != '\r' && d[p] != '\n') ++p;
            // One line-end byte is enough: the LF of a CR LF pair is skipped as whitespace on the
            // next round.
            if (p < n) ++p;
            continue;
        }
        break;
    }
    // Stored even when no token follows, so tell() then reports the end of the data while
    // token_pos_ still marks the last token.
    pos_ = p;
    if (p >= n) return std::nullopt;
    token_pos_ = p;
    const size_t start = p;
    auto token = [&](PSToken t, size_t end) -> Result<std::optional<PositionedToken>> {
        pos_ = end;
        return PositionedToken(start, std::move(t));
    };
    auto kw = [&](KeywordKind k, size_t len) { return token(PSToken::keyword(k), start + len); };
    auto next_is = [&](auto pred) { return p + 1 < n && pred(d[p + 1]); };

    const uint8_t c = d[p];
    switch (c) {
        case '(': {
            std::string s;
            auto end = decode_literal_string(data_, p, s);
            if (!end) {
                // An unclosed string uses up the rest of the input, so the next call returns none
                // instead of the same error.
                pos_ = n;
                return fail(PdfError::unexpected_eof());
            }
            return token(PSToken::string(std::move(s)), *end);
        }
        case '/': {
            std::string s;
            size_t end = decode_name(data_, p + 1, s);
            return token(PSToken::literal(Name(std::move(s))), end);
        }
        case '<': {
            if (p + 1 < n && d[p + 1] == '<') return kw(KeywordKind::DictStart, 2);
            auto r = decode_hex_string(data_, p);
            if (!r) return fail(std::move(r).error());  // pos stays at the '<'
            return token(PSToken::string(std::move(r->first)), r->second);
        }
        case '>':
            if (p + 1 < n && d[p + 1] == '>') return kw(KeywordKind::DictEnd, 2);
            // A lone '>' or ')' becomes an Unknown keyword of that byte, so stray closers do not
            // stop the reading.
            return token(PSToken::keyword(Keyword::from_bytes(std::string_view(">"))), start + 1);
        case ')':
            return token(PSToken::keyword(Keyword::from_bytes(std::string_view(")"))), start + 1);
        case '[': return kw(KeywordKind::ArrayStart, 1);
        case ']': return kw(KeywordKind::ArrayEnd, 1);
        case '{': return kw(KeywordKind::BraceOpen, 1);
        case '}': return kw(KeywordKind::BraceClose, 1);
        default: break;
    }
    // A sign counts as a number only before a digit or a point, and a point only before a digit:
    // "-.5" and ".5" are numbers, "-" and "." are keywords. "-." passes this test and then fails
    // in parse_number. The number ends at the first byte that does not fit, so "12abc" gives 12
    // and then the keyword abc.
    bool number = is_digit(c) ||
                  ((c == '+' || c == '-') && next_is([](uint8_t b) { return is_digit(b) || b == '.'; })) ||
                  (c == '.' && next_is([](uint8_t b) { return is_digit(b); }));
    if (number) {
        size_t q = p;
        auto t = parse_number(data_, q);
        pos_ = q;  // unchanged for "invalid number", after the token otherwise
        if (!t) return fail(std::move(t).error());
        return PositionedToken(start, std::move(*t));
    }
    size_t q = p;
    PSToken t = parse_keyword(data_, q);
    return token(std::move(t), q);
}

}  // namespace kestune::parser
