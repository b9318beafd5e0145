#include "core/interp/content.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/parser/lexer.h"
#include "core/utils/ascii.h"
#include "core/utils/decimal.h"
#include "core/utils/num.h"

namespace kestune::interp {
namespace {

// The longest byte form of a named keyword: a longer run can never be one.
constexpr size_t kLongestKeyword = [] {
    size_t n = 0;
#define KESTUNE_KEYWORD_LEN(kind, form) n = std::max(n, sizeof(form) - 1);
    KESTUNE_KEYWORDS(KESTUNE_KEYWORD_LEN)
#undef KESTUNE_KEYWORD_LEN
    return n;
}();

// Digits accumulated per part of a number; later digits are read but do not enter the value.
constexpr unsigned kMaxNumberDigits = 18;

size_t find_delimiter(ByteView s) {
    size_t i = 0;
    while (i < s.size() && !is_pdf_delimiter(s[i])) ++i;
    return i;
}

bool is_hex_or_space(uint8_t c) { return is_hex_digit(c) || is_pdf_whitespace(c); }

// A word that counts as known when a keyword run is joined across a stream boundary.
bool is_known_word(ByteView w) {
    std::string_view s = as_chars(w);
    return s == "true" || s == "false" || Keyword::lookup(w).has_value();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SegmentedCursor

SegmentedCursor::SegmentedCursor(std::vector<PdfBytes> segments) {
    segments_.reserve(segments.size());
    for (auto& s : segments)
        if (!s.empty()) segments_.push_back(std::move(s));
    offsets_.reserve(segments_.size());
    for (const auto& s : segments_) {
        offsets_.push_back(total_len_);
        total_len_ = utils::saturating_add(total_len_, s.size());
    }
}

size_t SegmentedCursor::segment_of(size_t pos) const {
    // The last segment whose start is at or before pos.
    auto it = std::upper_bound(offsets_.begin(), offsets_.end(), pos);
    return it == offsets_.begin() ? 0 : static_cast<size_t>(it - offsets_.begin()) - 1;
}

void SegmentedCursor::set_pos(size_t pos) {
    if (pos >= total_len_) {
        seg_index_ = segments_.size();
        seg_pos_ = 0;
        return;
    }
    seg_index_ = segment_of(pos);
    seg_pos_ = pos - offsets_[seg_index_];
    normalize();
}

void SegmentedCursor::normalize() {
    while (seg_index_ < segments_.size() && seg_pos_ >= segments_[seg_index_].size()) {
        seg_pos_ -= segments_[seg_index_].size();
        ++seg_index_;
    }
    if (seg_index_ >= segments_.size()) seg_pos_ = 0;
}

int SegmentedCursor::peek_at(size_t n) const {
    size_t i = seg_index_;
    size_t p = utils::saturating_add(seg_pos_, n);
    while (i < segments_.size() && p >= segments_[i].size()) {
        p -= segments_[i].size();
        ++i;
    }
    return i < segments_.size() ? segments_[i][p] : -1;
}

int SegmentedCursor::byte_at(size_t pos) const {
    if (pos >= total_len_) return -1;
    size_t i = segment_of(pos);
    return segments_[i][pos - offsets_[i]];
}

void SegmentedCursor::advance(size_t n) {
    while (n > 0 && seg_index_ < segments_.size()) {
        size_t rest = segments_[seg_index_].size() - seg_pos_;
        if (n < rest) {
            seg_pos_ += n;
            return;
        }
        n -= rest;
        ++seg_index_;
        seg_pos_ = 0;
    }
}

bool SegmentedCursor::match_bytes(ByteView pattern) const {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (peek_at(i) != pattern[i]) return false;
    return true;
}

PdfBytes SegmentedCursor::bytes_between(size_t from, size_t to) const {
    if (to > total_len_) to = total_len_;
    if (from >= to) return {};
    size_t i = segment_of(from);
    size_t start = offsets_[i];
    if (to - start <= segments_[i].size()) return segments_[i].slice(from - start, to - from);
    std::vector<uint8_t> copy;
    copy.reserve(to - from);
    for_each_chunk(from, to, [&](size_t, ByteView chunk) {
        copy.insert(copy.end(), chunk.begin(), chunk.end());
        return true;
    });
    return PdfBytes::from_vector(std::move(copy));
}

void SegmentedCursor::copy_range(size_t from, size_t to, std::string& out) const {
    for_each_chunk(from, to, [&](size_t, ByteView chunk) {
        out.append(as_chars(chunk));
        return true;
    });
}

// ---------------------------------------------------------------------------------------------
// SegmentedContentLexer

void SegmentedContentLexer::skip_whitespace() {
    for (;;) {
        ByteView s = cursor_.current_slice();
        if (s.empty()) return;
        size_t i = 0;
        while (i < s.size() && is_pdf_whitespace(s[i])) ++i;
        if (i == s.size()) {
            cursor_.advance(i);  // the rest of this segment is whitespace
            continue;
        }
        if (s[i] != '%') {
            cursor_.advance(i);
            return;
        }
        // A comment runs to the end of its line, or to the end of its stream.
        size_t j = i + 1;
        while (j < s.size() && s[j] != '\r' && s[j] != '\n') ++j;
        cursor_.advance(j < s.size() ? j + 1 : j);
    }
}

Result<std::optional<PSToken>> SegmentedContentLexer::next_token() {
    skip_whitespace();
    token_start_ = cursor_.tell();
    const int c = cursor_.peek();
    if (c < 0) return std::nullopt;
    auto kw = [&](KeywordKind k, size_t len) -> Result<std::optional<PSToken>> {
        cursor_.advance(len);
        return PSToken::keyword(k);
    };
    switch (c) {
        case '(': return parse_string();
        case '/': return parse_literal();
        case '<':
            if (cursor_.peek_at(1) == '<') return kw(KeywordKind::DictStart, 2);
            return parse_hex_string();
        case '>':
            if (cursor_.peek_at(1) == '>') return kw(KeywordKind::DictEnd, 2);
            cursor_.advance(1);
            return PSToken::keyword(Keyword::from_bytes(std::string_view(">")));
        case '[': return kw(KeywordKind::ArrayStart, 1);
        case ']': return kw(KeywordKind::ArrayEnd, 1);
        case '{': return kw(KeywordKind::BraceOpen, 1);
        case '}': return kw(KeywordKind::BraceClose, 1);
        default: break;
    }
    bool number = is_digit(static_cast<uint8_t>(c));
    if (c == '+' || c == '-') {
        int n = cursor_.peek_at(1);
        number = n >= 0 && (is_digit(static_cast<uint8_t>(n)) || n == '.');
    } else if (c == '.') {
        int n = cursor_.peek_at(1);
        number = n >= 0 && is_digit(static_cast<uint8_t>(n));
    }
    if (number) return parse_number(token_start_);
    return parse_keyword();
}

SegmentedContentLexer::SimpleToken SegmentedContentLexer::scan_simple() {
    ByteView s = cursor_.current_slice();
    size_t lead = 0;
    while (lead < s.size() && is_pdf_whitespace(s[lead])) ++lead;
    if (lead < s.size() && s[lead] != '%') {
        cursor_.advance_in_segment(lead);
        s = s.subspan(lead);
    } else {
        skip_whitespace();  // comments, or whitespace up to the end of the segment
        s = cursor_.current_slice();
    }
    token_start_ = cursor_.tell();
    SimpleToken out;
    const size_t n = s.size();
    if (n == 0) return out;
    // Whitespace and comments are skipped: a delimiter here starts a string, a name or a bracket.
    if (is_pdf_delimiter(s[0])) {
        out.kind = SimpleToken::Kind::Delimiter;
        out.first = s[0];
        return out;
    }
    const uint8_t c = s[0];
    // The same decision as next_token, which may look into the next segment: then not here.
    bool number = is_digit(c);
    if (c == '+' || c == '-' || c == '.') {
        if (n < 2) return out;
        number = is_digit(s[1]) || (c != '.' && s[1] == '.');
    }
    if (!number) {
        size_t j = 1;
        while (j < n && !is_pdf_delimiter(s[j])) ++j;
        if (j == n) return out;  // the word may join the next segment's bytes
        out.kind = SimpleToken::Kind::Word;
        out.word = s.first(j);
        return out;
    }
    // The digit loops of parse_number over this segment's bytes.
    size_t i = 0;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        i = 1;
    }
    int64_t int_part = 0;
    unsigned int_digits = 0;
    bool any_digit = false;
    for (; i < n && is_digit(s[i]); ++i) {
        any_digit = true;
        if (int_digits >= kMaxNumberDigits) return out;  // past the limit: parse_number's slow form
        const int d = s[i] - '0';
        if (int_part != 0 || d != 0) {
            int_part = int_part * 10 + d;
            ++int_digits;
        }
    }
    if (i == n) return out;  // the number may go on in the next segment
    const bool point = s[i] == '.';
    int64_t frac_part = 0;
    unsigned frac_significant = 0;
    size_t frac_digits = 0;
    if (point) {
        for (++i; i < n && is_digit(s[i]); ++i) {
            any_digit = true;
            if (frac_significant < kMaxNumberDigits) {
                const int d = s[i] - '0';
                if (frac_part != 0 || d != 0) ++frac_significant;
                frac_part = frac_part * 10 + d;
                ++frac_digits;
            }
        }
        if (i == n) return out;
    }
    if (!any_digit) return out;  // an error for the general path to report
    cursor_.advance_in_segment(i);
    if (point) {
        out.kind = SimpleToken::Kind::Real;
        out.real_value = parser::real_from_parts(int_part, frac_part, frac_digits, negative);
    } else {
        out.kind = SimpleToken::Kind::Int;
        out.int_value = negative ? -int_part : int_part;
    }
    return out;
}

std::optional<ByteView> SegmentedContentLexer::scan_plain_string() {
    // After an unterminated string, the memo of parse_string decides.
    if (memo_active_) return std::nullopt;
    const ByteView s = cursor_.current_slice();
    size_t j = 1;
    while (j < s.size() && s[j] != ')' && s[j] != '(' && s[j] != '\\') ++j;
    if (j == s.size() || s[j] != ')') return std::nullopt;
    step(j + 1);
    return s.subspan(1, j - 1);
}

std::optional<std::string> SegmentedContentLexer::scan_hex_string() {
    const ByteView s = cursor_.current_slice();
    if (s.size() < 2 || s[1] == '<') return std::nullopt;
    auto r = parser::decode_hex_string(s, 0);
    if (!r) return std::nullopt;
    step(r->second);
    return std::move(r->first);
}

std::optional<Name> SegmentedContentLexer::scan_name() {
    const ByteView s = cursor_.current_slice();
    if (s.size() < 2 || find_delimiter(s.subspan(1)) == s.size() - 1) return std::nullopt;
    std::string text;
    const size_t end = parser::decode_name(s.subspan(1), 0, text);
    step(1 + end);
    return Name(std::move(text));
}

Result<PSToken> SegmentedContentLexer::parse_number(size_t start_pos) {
    bool negative = false;
    int c = cursor_.peek();
    if (c == '-' || c == '+') {
        negative = c == '-';
        cursor_.advance_one();
    }
    auto digit = [&]() -> int {
        int d = cursor_.peek();
        return d >= 0 && is_digit(static_cast<uint8_t>(d)) ? d - '0' : -1;
    };
    // Leading zeros do not count toward the digit limit: they do not change the value.
    int64_t int_part = 0;
    unsigned int_digits = 0;
    size_t int_extra = 0;  // significant integer digits beyond the limit
    bool any_digit = false;
    for (int d; (d = digit()) >= 0; cursor_.advance_one()) {
        any_digit = true;
        if (int_digits < kMaxNumberDigits) {
            if (int_part != 0 || d != 0) {
                int_part = int_part * 10 + d;
                ++int_digits;
            }
        } else {
            ++int_extra;
        }
    }
    const bool point = cursor_.peek() == '.';
    int64_t frac_part = 0;
    unsigned frac_significant = 0;
    size_t frac_digits = 0;  // digits that entered frac_part, leading zeros included
    if (point) {
        cursor_.advance_one();
        for (int d; (d = digit()) >= 0; cursor_.advance_one()) {
            any_digit = true;
            if (frac_significant < kMaxNumberDigits) {
                if (frac_part != 0 || d != 0) ++frac_significant;
                frac_part = frac_part * 10 + d;
                ++frac_digits;
            }
        }
    }
    if (!any_digit) return fail(PdfError::token_error(start_pos, "invalid number"));
    if (int_extra == 0) {
        parser::NumberScan s;
        s.int_part = int_part;
        s.frac_part = frac_part;
        s.frac_digits = frac_digits;
        s.negative = negative;
        s.has_point = point;
        s.has_digits = true;
        return parser::number_from_scan(s);
    }
    // An integer part too long for 64 bits: the nearest double of its first digits scaled by the
    // rest (a fraction cannot change a value of that size by a whole unit).
    // At most 1 + 18 + 1 + 20 characters.
    std::array<char, 48> text{};
    char* const last = text.data() + text.size();
    char* p = text.data();
    if (negative) *p++ = '-';
    p = std::to_chars(p, last, int_part).ptr;
    if (p < last) *p++ = 'e';
    p = std::to_chars(p, last, int_extra).ptr;
    auto v = utils::decimal_to_double(std::string_view(text.data(), static_cast<size_t>(p - text.data())));
    return PSToken::real(v ? *v : 0.0);
}

PSToken SegmentedContentLexer::parse_keyword() {
    ByteView s = cursor_.current_slice();
    size_t end = 0;
    PSToken first = parser::parse_keyword(s, end);
    cursor_.advance(end);
    if (end < s.size() || cursor_.at_end() || end > kLongestKeyword) return first;

    // The word reaches the end of its stream. It joins the next streams' characters only when
    // the joined run is a known word (d|0 is d0, T|j is Tj); otherwise the boundary ends it
    // (Q|q is Q then q), since valid files split streams between tokens.
    std::array<uint8_t, kLongestKeyword> buf;
    std::memcpy(buf.data(), s.data(), end);
    size_t len = end;
    size_t best_len = end;
    size_t best_pos = cursor_.tell();
    for (size_t i = cursor_.segment_index(); i < cursor_.segment_count(); ++i) {
        ByteView t = cursor_.segment(i).view();
        size_t k = find_delimiter(t);
        if (k == 0 || len + k > kLongestKeyword) break;
        std::memcpy(buf.data() + len, t.data(), k);
        len += k;
        if (is_known_word(ByteView(buf.data(), len))) {
            best_len = len;
            best_pos = cursor_.segment_start(i) + k;
        }
        if (k < t.size()) break;
    }
    if (best_len == end) return first;
    cursor_.set_pos(best_pos);
    size_t q = 0;
    return parser::parse_keyword(ByteView(buf.data(), best_len), q);
}

std::optional<size_t> SegmentedContentLexer::literal_string_end(size_t open) {
    unclosed_.clear();
    unclosed_.push_back(open);
    bool escaped = false;
    std::optional<size_t> end;
    cursor_.for_each_chunk(open + 1, cursor_.total_len(), [&](size_t at, ByteView chunk) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            uint8_t b = chunk[i];
            if (escaped) {
                escaped = false;  // escape digits and line ends are neither brackets nor backslashes
            } else if (b == '\\') {
                escaped = true;
            } else if (b == '(') {
                unclosed_.push_back(at + i);
            } else if (b == ')') {
                unclosed_.pop_back();
                if (unclosed_.empty()) {
                    end = at + i + 1;
                    return false;
                }
            }
        }
        return true;
    });
    return end;
}

bool SegmentedContentLexer::known_unterminated(size_t open) {
    // The scan from a later '(' moves in step with the failed scan from the byte after it on
    // (a '(' is never inside an escape longer than two bytes), so it fails exactly when the
    // innermost parenthesis open there was never closed: when every parenthesis open there is
    // among those left open at the end.
    if (!memo_active_ || open <= memo_origin_ || open + 1 < shadow_pos_) return false;
    cursor_.for_each_chunk(shadow_pos_, open + 1, [&](size_t, ByteView chunk) {
        for (uint8_t b : chunk) {
            if (shadow_escaped_) {
                shadow_escaped_ = false;
            } else if (b == '\\') {
                shadow_escaped_ = true;
            } else if (b == '(') {
                ++shadow_depth_;
            } else if (b == ')') {
                if (shadow_depth_ > 1) --shadow_depth_;  // the failed scan never closed its string
            }
        }
        return true;
    });
    shadow_pos_ = open + 1;
    while (shadow_unclosed_ < unclosed_.size() && unclosed_[shadow_unclosed_] <= open) ++shadow_unclosed_;
    return shadow_unclosed_ == shadow_depth_;
}

Result<PSToken> SegmentedContentLexer::parse_string() {
    const size_t open = cursor_.tell();
    auto unterminated = [&]() -> Result<PSToken> {
        cursor_.set_pos(cursor_.total_len());
        return fail(PdfError::unexpected_eof());
    };
    if (known_unterminated(open)) return unterminated();

    std::string out;
    out.reserve(32);
    ByteView s = cursor_.current_slice();
    if (auto end = parser::decode_literal_string(s, 0, out)) {
        cursor_.advance(*end);
        return PSToken::string(std::move(out));
    }
    auto end = literal_string_end(open);
    if (!end) {
        memo_active_ = true;
        memo_origin_ = open;
        shadow_pos_ = open + 1;
        shadow_depth_ = 1;
        shadow_escaped_ = false;
        shadow_unclosed_ = 0;
        return unterminated();
    }
    // The string crosses a stream boundary: decode a gathered copy of it.
    gather_.clear();
    cursor_.copy_range(open, *end, gather_);
    out.clear();
    parser::decode_literal_string(as_bytes(gather_), 0, out);
    cursor_.set_pos(*end);
    return PSToken::string(std::move(out));
}

Result<PSToken> SegmentedContentLexer::parse_hex_string() {
    const size_t lt = cursor_.tell();
    ByteView s = cursor_.current_slice();
    if (auto r = parser::decode_hex_string(s, 0)) {
        cursor_.advance(r->second);
        return PSToken::string(std::move(r->first));
    }
    // Find the byte that ends the string in the following streams, then decode a gathered copy
    // that includes it.
    size_t stop = cursor_.total_len();
    cursor_.for_each_chunk(lt + 1, cursor_.total_len(), [&](size_t at, ByteView chunk) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            if (!is_hex_or_space(chunk[i])) {
                stop = at + i;
                return false;
            }
        }
        return true;
    });
    if (stop >= cursor_.total_len()) {
        cursor_.set_pos(cursor_.total_len());
        return fail(PdfError::unexpected_eof());
    }
    gather_.clear();
    cursor_.copy_range(lt, stop + 1, gather_);
    auto r = parser::decode_hex_string(as_bytes(gather_), 0);
    if (!r) return fail(std::move(r).error());  // not reached: the gathered copy holds its end
    cursor_.set_pos(lt + r->second);
    return PSToken::string(std::move(r->first));
}

PSToken SegmentedContentLexer::parse_literal() {
    cursor_.advance_one();  // the slash
    std::string text;
    ByteView s = cursor_.current_slice();
    size_t k = find_delimiter(s);
    if (k < s.size() || cursor_.in_last_segment()) {
        size_t end = parser::decode_name(s, 0, text);
        cursor_.advance(end);
        return PSToken::literal(Name(std::move(text)));
    }
    // The name crosses a stream boundary: gather its raw bytes first.
    gather_.clear();
    for (;;) {
        ByteView t = cursor_.current_slice();
        if (t.empty()) break;
        size_t j = find_delimiter(t);
        gather_.append(as_chars(t.first(j)));
        cursor_.advance(j);
        if (j < t.size()) break;
    }
    parser::decode_name(as_bytes(gather_), 0, text);
    return PSToken::literal(Name(std::move(text)));
}

PdfBytes SegmentedContentLexer::read_inline_data(std::string_view marker) {
    // Exactly one end of line or whitespace byte separates ID from the data.
    int c = cursor_.peek();
    if (c == '\r') {
        cursor_.advance_one();
        if (cursor_.peek() == '\n') cursor_.advance_one();
    } else if (c >= 0 && is_pdf_whitespace(static_cast<uint8_t>(c))) {
        cursor_.advance_one();
    }
    const size_t begin = cursor_.tell();
    const auto m0 = static_cast<uint8_t>(marker[0]);
    const auto m1 = static_cast<uint8_t>(marker[1]);
    // EI may occur inside binary data, so it ends the data only before whitespace or the end;
    // "~>" cannot occur inside ASCII85 data.
    const bool needs_space = marker == "EI";
    size_t end = cursor_.total_len();
    for (;;) {
        ByteView s = cursor_.current_slice();
        if (s.empty()) break;
        const void* hit = std::memchr(s.data(), m0, s.size());
        if (!hit) {
            cursor_.advance(s.size());
            continue;
        }
        cursor_.advance(static_cast<size_t>(static_cast<const uint8_t*>(hit) - s.data()));
        if (cursor_.peek_at(1) == m1) {
            int after = cursor_.peek_at(2);
            if (!needs_space || after < 0 || is_pdf_whitespace(static_cast<uint8_t>(after))) {
                end = cursor_.tell();
                cursor_.advance(2);
                if (after >= 0 && is_pdf_whitespace(static_cast<uint8_t>(after))) cursor_.advance(1);
                // The one end of line before the marker is not part of the data.
                if (end > begin && cursor_.byte_at(end - 1) == '\n') --end;
                if (end > begin && cursor_.byte_at(end - 1) == '\r') --end;
                break;
            }
        }
        cursor_.advance_one();
    }
    return cursor_.bytes_between(begin, end);
}

// ---------------------------------------------------------------------------------------------
// ContentToken

std::string ContentToken::debug_text() const {
    if (auto* t = operand_if()) return "Operand(" + t->debug_text() + ")";
    if (auto* k = keyword_if()) return "Keyword(" + k->debug_text() + ")";
    const InlineImage& img = *inline_image_if();
    std::string out = "InlineImage([";
    for (size_t i = 0; i < img.data.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(static_cast<unsigned>(img.data[i]));
    }
    out += "], " + PSToken::dict(img.dict).debug_text() + ")";
    return out;
}

// ---------------------------------------------------------------------------------------------
// PDFContentParser

namespace {

// Dictionary entries from tokens read in pairs: a name key and the token after it; a token in
// key position that is not a name is skipped, a key without a value is dropped, a repeated key
// keeps the later value.
template <class Seq, class Get>
PSDict build_dict(Seq& seq, Get get) {
    PSDict dict;
    const size_t n = seq.size();
    for (size_t i = 0; i < n;) {
        PSToken& key = get(seq[i]);
        const Name* name = key.literal_if();
        if (!name) {
            ++i;
            continue;
        }
        if (i + 1 >= n) break;
        dict.set(*name, std::move(get(seq[i + 1])));
        i += 2;
    }
    return dict;
}

// The two-byte marker that ends inline image data: "~>" when the first filter is ASCII85.
std::string_view inline_end_marker(const PSDict& dict) {
    const PSToken* f = dict.get("F");
    if (!f) f = dict.get("Filter");
    if (!f) return "EI";
    const Name* name = f->literal_if();
    if (!name) {
        if (auto* arr = f->array_if(); arr && !arr->empty()) name = arr->front().literal_if();
    }
    if (name && (*name == "A85" || *name == "ASCII85Decode")) return "~>";
    return "EI";
}

}  // namespace

PDFContentParser::PDFContentParser(std::vector<PdfBytes> segments)
    : lexer_(SegmentedCursor(std::move(segments))) {
    total_len_ = lexer_.total_len();
}

void PDFContentParser::push_to_context(std::vector<Context>& contexts, PSToken token) {
    contexts.back().tokens.push_back(std::move(token));
}

std::optional<PositionedContentToken> PDFContentParser::pop_pending() {
    if (pending_head_ >= pending_.size()) return std::nullopt;
    PositionedContentToken t = std::move(pending_[pending_head_++]);
    if (pending_head_ == pending_.size()) {
        pending_.clear();  // keeps its capacity for the next operator
        pending_head_ = 0;
    }
    return t;
}

void PDFContentParser::flush_operands() {
    if (direct_) {
        for (auto& entry : operand_stack_) direct_->push_back(std::move(entry.second));
    } else {
        for (auto& [pos, tok] : operand_stack_) pending_.emplace_back(pos, ContentToken::operand(std::move(tok)));
    }
    operand_stack_.clear();
}

std::vector<PSToken>* PDFContentParser::fast_target() {
    if (dropped_depth_ > 0 || in_inline_dict_) return nullptr;
    return context_stack_.empty() ? direct_ : &context_stack_.back().tokens;
}

std::optional<ContentToken> PDFContentParser::next_command(std::vector<PSToken>& operands) {
    std::optional<InlineImage> image;
    const Command c = next_op(operands, image);
    switch (c.type) {
        case Command::Type::End: return std::nullopt;
        case Command::Type::InlineImage: return ContentToken::inline_image(std::move(*image));
        case Command::Type::Operator: break;
    }
    return ContentToken::keyword(c.op == KeywordKind::Unknown ? Keyword::from_bytes(std::string_view(unknown_word_))
                                                              : Keyword::named(c.op));
}

PDFContentParser::Command PDFContentParser::next_op(std::vector<PSToken>& operands, std::optional<InlineImage>& image) {
    using Type = Command::Type;
    // A keyword or inline image of the general path, as a command.
    const auto command = [&](ContentToken& t) -> Command {
        if (const Keyword* k = t.keyword_if()) {
            if (k->is_unknown()) unknown_word_.assign(k->as_bytes());
            return {Type::Operator, k->kind()};
        }
        image = std::move(*t.inline_image_if());
        return {Type::InlineImage, KeywordKind::Unknown};
    };
    // Tokens left pending by next_with_pos come first, operands among them to `operands`.
    while (pending_head_ < pending_.size()) {
        std::optional<PositionedContentToken> t = pop_pending();
        if (PSToken* op = t->second.operand_if()) {
            operands.push_back(std::move(*op));
            continue;
        }
        return command(t->second);
    }
    direct_ = &operands;
    direct_base_ = operands.size();
    using Simple = SegmentedContentLexer::SimpleToken::Kind;
    for (;;) {
        // Numbers and operators, the bulk of content, go straight where they belong; everything
        // else takes the general path, which gives the same tokens.
        if (std::vector<PSToken>* target = fast_target()) {
            const SegmentedContentLexer::SimpleToken t = lexer_.scan_simple();
            if (t.kind == Simple::Int) {
                target->push_back(PSToken::integer(t.int_value));
                continue;
            }
            if (t.kind == Simple::Real) {
                target->push_back(PSToken::real(t.real_value));
                continue;
            }
            if (t.kind == Simple::Delimiter) {
                if (fast_delimiter(t.first)) continue;
            } else if (t.kind == Simple::Word) {
                const std::string_view w = as_chars(t.word);
                if (w == "true" || w == "false") {
                    lexer_.consume(t.word.size());
                    target->push_back(PSToken::boolean(w == "true"));
                    continue;
                }
                const std::optional<KeywordKind> k = Keyword::lookup(t.word);
                const bool special = k && (*k == KeywordKind::BI || *k == KeywordKind::ID || *k == KeywordKind::EI);
                if (!special && context_stack_.empty()) {
                    if (!k) unknown_word_.assign(w);
                    lexer_.consume(t.word.size());
                    direct_ = nullptr;
                    return {Type::Operator, k.value_or(KeywordKind::Unknown)};
                }
            }
        }
        std::optional<PositionedContentToken> out;
        const bool more = general_step(out);
        if (out || !more) {
            direct_ = nullptr;
            if (!out) return {};
            return command(out->second);
        }
    }
}

bool PDFContentParser::fast_delimiter(uint8_t first) {
    switch (first) {
        case '(':
            if (const std::optional<ByteView> str = lexer_.scan_plain_string()) {
                fast_target()->emplace_back(std::in_place_type<PdfString>, PdfString{std::string(as_chars(*str))});
                return true;
            }
            return false;
        case '<':
            if (auto str = lexer_.scan_hex_string()) {
                fast_target()->push_back(PSToken::string(std::move(*str)));
                return true;
            }
            return false;
        case '/':
            if (auto name = lexer_.scan_name()) {
                fast_target()->push_back(PSToken::literal(std::move(*name)));
                return true;
            }
            return false;
        case '[':
            if (context_stack_.size() >= kMaxNesting) return false;
            context_stack_.push_back(Context{ContextKind::Array, lexer_.token_start(), {}});
            context_stack_.back().tokens.reserve(array_reserve_);
            lexer_.consume(1);
            return true;
        case ']': {
            if (context_stack_.empty() || context_stack_.back().kind != ContextKind::Array) return false;
            note_array_size(context_stack_.back().tokens.size());
            PSToken value = PSToken::array(std::move(context_stack_.back().tokens));
            context_stack_.pop_back();
            lexer_.consume(1);
            fast_target()->push_back(std::move(value));
            return true;
        }
        default: return false;
    }
}

void PDFContentParser::push_value(size_t pos, PSToken&& token) {
    if (dropped_depth_ > 0) return;
    if (context_stack_.size() > context_base()) {
        push_to_context(context_stack_, std::move(token));
    } else if (direct_ && !in_inline_dict_) {
        direct_->push_back(std::move(token));  // an operand: no position needed
    } else {
        operand_stack_.emplace_back(pos, std::move(token));
    }
}

bool PDFContentParser::general_step(std::optional<PositionedContentToken>& out) {
    auto r = lexer_.next_token();
    if (!r) {
        // Restart one byte after the failing token's first byte.
        pos_ = std::min(utils::saturating_add(lexer_.token_start(), size_t{1}), total_len_);
        lexer_.set_pos(pos_);
        return true;
    }
    if (!*r) {
        flush_operands();
        context_stack_.clear();  // open contexts swallow what they collected
        dropped_depth_ = 0;
        out = pop_pending();
        return false;
    }
    const size_t start = lexer_.token_start();
    size_t now = lexer_.tell();
    if (now <= start && start < total_len_) {
        now = start + 1;  // a token that consumed nothing (a stray ')')
        lexer_.set_pos(now);
    }
    pos_ = now;
    PSToken& tok = **r;
    if (tok.kind() == PSToken::Kind::Keyword) {
        Keyword kw = std::move(std::get<Keyword>(tok.variant()));
        out = on_keyword(start, std::move(kw));
        return true;
    }
    push_value(start, std::move(tok));
    return true;
}

std::optional<PositionedContentToken> PDFContentParser::next_with_pos() {
    if (auto t = pop_pending()) return t;
    for (;;) {
        std::optional<PositionedContentToken> out;
        const bool more = general_step(out);
        if (out || !more) return out;
    }
}

std::optional<PositionedContentToken> PDFContentParser::on_keyword(size_t start, Keyword kw) {
    const KeywordKind k = kw.kind();
    const bool opens = k == KeywordKind::ArrayStart || k == KeywordKind::DictStart || k == KeywordKind::BraceOpen;
    const bool closes = k == KeywordKind::ArrayEnd || k == KeywordKind::DictEnd || k == KeywordKind::BraceClose;
    if (dropped_depth_ > 0) {
        // Inside brackets nested too deep: everything is dropped until they close.
        if (opens) ++dropped_depth_;
        if (closes) --dropped_depth_;
        return std::nullopt;
    }
    if (opens) {
        if (context_stack_.size() >= kMaxNesting) {
            dropped_depth_ = 1;
            return std::nullopt;
        }
        ContextKind ck = k == KeywordKind::ArrayStart ? ContextKind::Array
                         : k == KeywordKind::DictStart ? ContextKind::Dict
                                                       : ContextKind::Proc;
        context_stack_.push_back(Context{ck, start, {}});
        context_stack_.back().tokens.reserve(ck == ContextKind::Array ? array_reserve_ : 16);
        return std::nullopt;
    }
    if (closes) {
        if (context_stack_.size() <= context_base()) return std::nullopt;
        Context ctx = std::move(context_stack_.back());
        context_stack_.pop_back();
        ContextKind want = k == KeywordKind::ArrayEnd ? ContextKind::Array
                           : k == KeywordKind::DictEnd ? ContextKind::Dict
                                                       : ContextKind::Proc;
        if (ctx.kind != want) return std::nullopt;  // mismatched: the context is lost
        if (ctx.kind == ContextKind::Array) note_array_size(ctx.tokens.size());
        PSToken value = ctx.kind == ContextKind::Dict
                            ? PSToken::dict(build_dict(ctx.tokens, [](PSToken& t) -> PSToken& { return t; }))
                            : PSToken::array(std::move(ctx.tokens));
        push_value(ctx.pos, std::move(value));
        return std::nullopt;
    }
    switch (k) {
        case KeywordKind::BI:
            if (in_inline_dict_) context_stack_.resize(inline_base_);
            in_inline_dict_ = true;
            inline_base_ = context_stack_.size();
            operand_stack_.clear();
            // Operands sent straight to the caller are dropped the same way.
            if (direct_) direct_->erase(direct_->begin() + static_cast<std::ptrdiff_t>(direct_base_), direct_->end());
            return std::nullopt;
        case KeywordKind::ID:
            if (in_inline_dict_) return read_inline_image(start);
            break;
        case KeywordKind::EI:
            return std::nullopt;
        default:
            break;
    }
    if (in_inline_dict_ || context_stack_.size() > 0) {
        push_value(start, PSToken::keyword(std::move(kw)));
        return std::nullopt;
    }
    flush_operands();
    if (direct_) return PositionedContentToken(start, ContentToken::keyword(std::move(kw)));
    pending_.emplace_back(start, ContentToken::keyword(std::move(kw)));
    return pop_pending();
}

PositionedContentToken PDFContentParser::read_inline_image(size_t id_pos) {
    in_inline_dict_ = false;
    context_stack_.resize(inline_base_);  // brackets left open inside the dictionary are lost
    PSDict dict = build_dict(operand_stack_, [](std::pair<size_t, PSToken>& e) -> PSToken& { return e.second; });
    operand_stack_.clear();
    PdfBytes data = lexer_.read_inline_data(inline_end_marker(dict));
    pos_ = lexer_.tell();
    return {id_pos, ContentToken::inline_image(InlineImage{std::move(data), std::move(dict)})};
}

}  // namespace kestune::interp
