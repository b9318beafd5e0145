/*
 * Assembles nested values with an explicit stack instead of recursion. stack_ collects the values
 * of the innermost open bracket; start_context puts the enclosing level's values aside in
 * context_, and end_context brings them back with the finished value appended. When no bracket is
 * open, next_object moves what stack_ holds to results_ and hands it out from there.
 */
#include "core/parser/stack_parser.h"

namespace kestune::parser {

PSStackParser PSStackParser::from_bytes(ByteView data) { return PSStackParser(PSBaseParser::from_bytes(data)); }

PSStackParser PSStackParser::new_shared(PdfBytes data) {
    return PSStackParser(PSBaseParser::new_shared(std::move(data)));
}

Result<void> PSStackParser::start_context(size_t pos, ContextKind kind) {
    // Tested before the push, so at most kMaxNesting brackets are open at once.
    if (context_.size() >= kMaxNesting) return fail(PdfError::token_error(base_.tell(), "nesting too deep"));
    context_.push_back(Context{pos, kind, std::move(stack_)});
    stack_.clear();
    return {};
}

// Pairs each name with whatever follows it, even another name: `/A /B 1` gives A the value /B and
// drops the 1, while `/A 1 2 /B 3` drops the 2 and keeps both pairs. A repeated key keeps its last
// value.
PSDict PSStackParser::build_dict(std::vector<PositionedToken>& items) {
    PSDict d;
    for (size_t i = 0; i < items.size();) {
        if (auto* key = items[i].second.literal_if()) {
            if (i + 1 >= items.size()) break;  // a key without a value is dropped
            Name k = *key;
            d.set(std::move(k), std::move(items[i + 1].second));
            i += 2;
        } else {
            ++i;  // a non-name in key position is dropped on its own
        }
    }
    return d;
}

void PSStackParser::end_context(ContextKind kind) {
    // A closing bracket of the wrong kind leaves the open level as it is: `[ 1 >> 2 ]` still gives
    // the array of 1 and 2.
    if (context_.empty() || context_.back().kind != kind) return;  // unbalanced: dropped
    Context ctx = std::move(context_.back());
    context_.pop_back();
    std::vector<PositionedToken> items = std::move(stack_);
    // The current values must be taken out first, since this overwrites them with the enclosing
    // level's.
    stack_ = std::move(ctx.saved);
    if (kind == ContextKind::Dict) {
        stack_.emplace_back(ctx.pos, PSToken::dict(build_dict(items)));
        return;
    }
    // Arrays and procedures both end here, so `{1 2}` gives the same kind of token as `[1 2]`,
    // placed at its opening bracket.
    PSArray a;
    a.reserve(items.size());
    for (auto& it : items) a.push_back(std::move(it.second));
    stack_.emplace_back(ctx.pos, PSToken::array(std::move(a)));
}

Result<std::optional<PositionedToken>> PSStackParser::next_object() {
    for (;;) {
        if (results_head_ < results_.size()) {
            PositionedToken r = std::move(results_[results_head_++]);
            // The head index spares moving the remaining results at each call; once all are handed
            // out, the list is emptied and the index starts again at 0.
            if (results_head_ == results_.size()) {
                results_.clear();
                results_head_ = 0;
            }
            return r;
        }
        auto next = KESTUNE_TRY(base_.next_token());
        if (!next) return std::nullopt;
        auto& [pos, tok] = *next;
        if (const Keyword* kw = tok.keyword_if()) {
            Result<void> opened;
            switch (kw->kind()) {
                case KeywordKind::ArrayStart: opened = start_context(pos, ContextKind::Array); break;
                case KeywordKind::DictStart: opened = start_context(pos, ContextKind::Dict); break;
                case KeywordKind::BraceOpen: opened = start_context(pos, ContextKind::Proc); break;
                case KeywordKind::ArrayEnd: end_context(ContextKind::Array); break;
                case KeywordKind::DictEnd: end_context(ContextKind::Dict); break;
                case KeywordKind::BraceClose: end_context(ContextKind::Proc); break;
                default: break;  // other keywords are dropped
            }
            if (!opened) return fail(std::move(opened).error());
        } else {
            stack_.emplace_back(pos, std::move(tok));
        }
        // With `[1 [2]]` the inner `]` leaves one level open, so nothing is released until the
        // outer `]` has built the whole value.
        if (context_.empty() && !stack_.empty()) {
            for (auto& e : stack_) results_.push_back(std::move(e));
            stack_.clear();
        }
    }
}

}  // namespace kestune::parser
