/*
 * Adapts the PostScript lexer to the few token kinds the CMap parsers tell apart. Each call pulls
 * one lexer token, resets the caller's `CMapToken` and fills in its kind with the text or value
 * that kind carries. Bytes the lexer rejects are stepped over inside the loop, so callers see only
 * a token or the end of the data.
 */
#include "core/font/cmap_tokens.h"

#include <algorithm>

#include "core/parser/lexer.h"

namespace kestune::font::detail {

struct CMapTokenizer::Impl {
    explicit Impl(ByteView data) : lexer(parser::PSBaseParser::borrowed(data)) {}
    parser::PSBaseParser lexer;

    bool next(CMapToken& tok) {
        for (;;) {
            auto r = lexer.next_token();
            // At least one byte past the failed token's start, or the same error could repeat
            // forever. A failure on a token at 10 that leaves the lexer at 10 resumes at 11.
            if (!r) {
                // Unreadable input: go on one byte further.
                lexer.set_pos(std::max(lexer.tell(), lexer.token_pos() + 1));
                if (lexer.tell() >= lexer.data().size()) return false;
                continue;
            }
            // A successful read without a token is the end of the data.
            if (!*r) return false;
            parser::PSToken& t = (*r)->second;
            tok.text.clear();
            tok.value = 0;
            // Each case returns; one that did not would drop its token and read the next.
            switch (t.kind()) {
                case parser::PSToken::Kind::String:
                    tok.kind = CMapToken::Kind::String;
                    // The token is local to this pass, so its bytes can be moved out.
                    tok.text = std::move(std::get<PdfString>(t.variant()).bytes);
                    return true;
                case parser::PSToken::Kind::Int:
                    tok.kind = CMapToken::Kind::Int;
                    tok.value = *t.int_if();
                    return true;
                // The number itself is not passed on: `value` stays 0, and callers must go by the
                // kind.
                case parser::PSToken::Kind::Real:
                    tok.kind = CMapToken::Kind::Real;
                    return true;
                case parser::PSToken::Kind::Literal:
                    tok.kind = CMapToken::Kind::Name;
                    tok.text = t.literal_if()->str();
                    return true;
                case parser::PSToken::Kind::Keyword: {
                    const parser::Keyword& k = *t.keyword_if();
                    if (k.is(parser::KeywordKind::ArrayStart)) {
                        tok.kind = CMapToken::Kind::ArrayOpen;
                    } else if (k.is(parser::KeywordKind::ArrayEnd)) {
                        tok.kind = CMapToken::Kind::ArrayClose;
                    } else if (k.is(parser::KeywordKind::DictStart) || k.is(parser::KeywordKind::DictEnd) ||
                               k.is(parser::KeywordKind::BraceOpen) || k.is(parser::KeywordKind::BraceClose) ||
                               k.as_bytes() == ")" || k.as_bytes() == ">") {
                        // Punctuation, not a word: it neither opens nor closes a block.
                        tok.kind = CMapToken::Kind::Other;
                    } else {
                        // Unknown words pass through too, since parse_embedded_cmap relies on them
                        // to close a block.
                        tok.kind = CMapToken::Kind::Keyword;
                        tok.text.assign(k.as_bytes());
                    }
                    return true;
                }
                // Reported instead of skipped, so that a stray value between operands makes
                // parse_embedded_cmap drop an incomplete entry.
                case parser::PSToken::Kind::Bool:
                case parser::PSToken::Kind::Array:
                case parser::PSToken::Kind::Dict:
                    tok.kind = CMapToken::Kind::Other;
                    return true;
            }
        }
    }
};

CMapTokenizer::CMapTokenizer(ByteView data) : impl_(new Impl(data)) {}
// `impl_` is owned through a raw pointer, which is why the class deletes its copy operations.
CMapTokenizer::~CMapTokenizer() { delete impl_; }
bool CMapTokenizer::next(CMapToken& tok) { return impl_->next(tok); }

}  // namespace kestune::font::detail
