// PSStackParser: reads PostScript-syntax input as complete values: plain tokens, and arrays,
// dictionaries and procedures assembled from their brackets. Unbalanced brackets and all other
// keywords are dropped; only lexer errors (and nesting deeper than kMaxNesting) fail.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/parser/lexer.h"
#include "core/parser/token.h"

namespace kestune::parser {

class PSStackParser {
public:
    // Over a private copy of the bytes.
    static PSStackParser from_bytes(ByteView data);
    // Over a shared buffer, no copy.
    static PSStackParser new_shared(PdfBytes data);

    // The next complete top-level value with the offset of its first byte; none at the end of
    // input (values inside brackets still open there are never handed out).
    Result<std::optional<PositionedToken>> next_object();

    size_t tell() const { return base_.tell(); }

private:
    enum class ContextKind : uint8_t { Array, Dict, Proc };
    struct Context {
        size_t pos;
        ContextKind kind;
        std::vector<PositionedToken> saved;  // the enclosing level's values
    };

    explicit PSStackParser(PSBaseParser base) : base_(std::move(base)) {}
    Result<void> start_context(size_t pos, ContextKind kind);
    void end_context(ContextKind kind);
    static PSDict build_dict(std::vector<PositionedToken>& items);

    PSBaseParser base_;
    std::vector<PositionedToken> stack_;
    std::vector<Context> context_;
    std::vector<PositionedToken> results_;
    size_t results_head_ = 0;  // results before it were handed out
};

}  // namespace kestune::parser
