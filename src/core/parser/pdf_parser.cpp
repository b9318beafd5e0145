/*
 * Turns the lexer's tokens into PDF objects by recursive descent. parse_object reads one token and
 * token_to_object decides by its kind: scalars convert directly, an integer may grow into a
 * reference, and an opening bracket hands over to parse_array or parse_dict, which call back for
 * each element. Every read in that descent goes through next_token, which empties lookahead_
 * before it asks the lexer, so tokens given back are seen again in order. The depth passed down
 * limits the recursion and tells a dictionary inside another object from a top-level one.
 */
#include "core/parser/pdf_parser.h"

#include <algorithm>
#include <string_view>

#include "core/utils/limits.h"

namespace kestune::parser {

// lookahead_ is a stack: its back is the next token. Tokens from the lexer lose their offset here,
// so errors report base_.tell(), which lies past the token at fault.
Result<std::optional<PSToken>> PDFParser::next_token() {
    if (!lookahead_.empty()) {
        PSToken t = std::move(lookahead_.back());
        lookahead_.pop_back();
        return t;
    }
    auto next = KESTUNE_TRY(base_.next_token());
    if (!next) return std::nullopt;
    return std::move(next->second);
}

Result<PDFObject> PDFParser::parse_object() { return parse_object_at(0); }

Result<PDFObject> PDFParser::parse_object_at(size_t depth) {
    auto t = KESTUNE_TRY(next_token());
    if (!t) return fail(PdfError::unexpected_eof());
    return token_to_object(std::move(*t), depth);
}

// `n` alone, or the reference `n m R`; tokens read ahead are given back in order.
Result<PDFObject> PDFParser::integer_or_ref(int64_t n) {
    // In `[1 2 3]` the 1 reads 2 and 3, finds no `R` and gives both back; the 2 then takes 3 from
    // lookahead_ and `]` from the lexer.
    auto t2 = next_token();
    if (!t2 || !*t2) return PDFObject(n);  // a lexer failure here is met again by the next read
    if (!(*t2)->int_if()) {
        push_back(std::move(**t2));
        return PDFObject(n);
    }
    auto t3 = next_token();
    if (!t3 || !*t3) {
        push_back(std::move(**t2));
        return PDFObject(n);
    }
    if ((*t3)->is_keyword(KeywordKind::R)) {
        int64_t m = *(*t2)->int_if();
        // Object and generation numbers keep their low 32 bits (modular conversion).
        return PDFObject(PDFObjRef{static_cast<uint32_t>(n), static_cast<uint32_t>(m)});
    }
    // The third token goes back first, because the last one pushed is the first one read.
    push_back(std::move(**t3));
    push_back(std::move(**t2));
    return PDFObject(n);
}

// `depth` is the number of arrays and dictionaries around this token; one opened here is parsed at
// depth + 1.
Result<PDFObject> PDFParser::token_to_object(PSToken token, size_t depth) {
    auto& v = token.variant();
    switch (token.kind()) {
        case PSToken::Kind::Int: return integer_or_ref(std::get<int64_t>(v));
        case PSToken::Kind::Real: return PDFObject(std::get<double>(v));
        case PSToken::Kind::Bool: return PDFObject(std::get<bool>(v));
        case PSToken::Kind::Literal: return PDFObject(std::move(std::get<Name>(v)));
        case PSToken::Kind::String: return PDFObject(std::move(std::get<PdfString>(v)));
        case PSToken::Kind::Array:
        case PSToken::Kind::Dict:
            // push_back takes any token, so an assembled one can arrive here; it is refused, not
            // converted.
            return fail(PdfError::token_error(base_.tell(), "unexpected compound token"));
        case PSToken::Kind::Keyword: break;
    }
    const Keyword& kw = std::get<Keyword>(v);
    switch (kw.kind()) {
        case KeywordKind::ArrayStart: return parse_array(depth + 1);
        case KeywordKind::DictStart: {
            PDFObject dict = KESTUNE_TRY(parse_dict(depth + 1));
            // At depth 0 the look ahead would move the lexer past `stream`, and remaining() would
            // no longer start before it.
            if (depth > 0) skip_direct_stream();
            return dict;
        }
        case KeywordKind::True: return PDFObject(true);
        case KeywordKind::False: return PDFObject(false);
        case KeywordKind::Null: return PDFObject();
        // A word the lexer does not know becomes a name with the same bytes, not an error.
        case KeywordKind::Unknown: return PDFObject(Name(name_from_bytes(::kestune::as_bytes(kw.as_bytes()))));
        default:
            return fail(PdfError::token_error(base_.tell(), std::string("unexpected keyword: ") + kw.kind_name()));
    }
}

Result<PDFObject> PDFParser::parse_array(size_t depth) {
    if (depth > kMaxNesting) return fail(PdfError::token_error(base_.tell(), "nesting too deep"));
    PDFArray items;
    for (;;) {
        auto t = KESTUNE_TRY(next_token());
        if (!t) return fail(PdfError::unexpected_eof());
        // Tested before the conversion, where a closing bracket counts as an unexpected keyword.
        if (t->is_keyword(KeywordKind::ArrayEnd)) return PDFObject(std::move(items));
        items.push_back(KESTUNE_TRY(token_to_object(std::move(*t), depth)));
    }
}

Result<PDFObject> PDFParser::parse_dict(size_t depth) {
    if (depth > kMaxNesting) return fail(PdfError::token_error(base_.tell(), "nesting too deep"));
    PDFDict dict;
    for (;;) {
        auto t = KESTUNE_TRY(next_token());
        if (!t) return fail(PdfError::unexpected_eof());
        if (t->is_keyword(KeywordKind::DictEnd)) return PDFObject(std::move(dict));
        const Name* key = t->literal_if();
        if (!key) return fail(PdfError::token_error(base_.tell(), "expected name as dict key"));
        Name k = std::move(std::get<Name>(t->variant()));
        // The value is read without a test for `>>`, so `<< /A >>` fails on the closing keyword.
        PDFObject value = KESTUNE_TRY(parse_object_at(depth));
        dict.set(std::move(k), std::move(value));
    }
}

void PDFParser::skip_direct_stream() {
    // Right after `>>` nothing is held back (a token given back before it was read first), so
    // the lexer stands just past the dictionary.
    if (!lookahead_.empty()) return;
    const size_t before = base_.tell();
    auto next = base_.next_token();
    if (!next) {
        base_.set_pos(before);  // the failure is met again by the next read
        return;
    }
    if (!*next) return;
    PSToken token = std::move((*next)->second);
    if (token.is_keyword(KeywordKind::Stream)) {
        if (auto end = direct_stream_end()) {
            base_.set_pos(*end);
            return;
        }
    }
    // A `stream` without an end in reach goes back too, and the enclosing array or dictionary then
    // fails on it.
    push_back(std::move(token));
}

std::optional<size_t> PDFParser::direct_stream_end() const {
    static constexpr std::string_view kEnd = "endstream";
    const ByteView data = base_.data();
    const size_t start = stream_data_start(data, base_.tell());
    // The window has room for the keyword after the largest data allowed, so data of exactly
    // kMaxDirectStreamBytes are still accepted.
    const size_t window = std::min(data.size() - start, utils::limits::kMaxDirectStreamBytes + kEnd.size());
    size_t at = 0;
    if (ends_) {
        auto found = ends_->next(ends_at_ + start);
        if (!found) return std::nullopt;
        // The index counts from the start of its buffer, `at` from the start of the data. With
        // ends_at_ 100, start 20 and a keyword found at 150, `at` is 30 and the result 20 + 30 + 9
        // = 59.
        at = *found - ends_at_ - start;
    } else {
        at = as_chars(data.subspan(start, window)).find(kEnd);
        if (at == std::string_view::npos) return std::nullopt;
    }
    // The index searches its whole buffer, so its answer can lie past the window or even past this
    // parser's input; the direct search cannot leave the window.
    if (at + kEnd.size() > window) return std::nullopt;
    return start + at + kEnd.size();
}

}  // namespace kestune::parser
