// The operand stack of the page interpreter: content tokens kept as the tokenizer made them,
// taken off the top in the shapes the operators need. A pop that finds too few tokens removes
// nothing; otherwise every token it examines is removed, also one of the wrong kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/interp/types.h"
#include "core/model/color.h"
#include "core/parser/token.h"
#include "core/utils/matrix.h"

namespace kestune::interp {

class OperandStack {
public:
    void push(parser::PSToken t) { tokens_.push_back(std::move(t)); }
    // Empties the stack and keeps its storage.
    void clear() { tokens_.clear(); }
    size_t size() const { return tokens_.size(); }
    bool empty() const { return tokens_.empty(); }
    const parser::PSToken* top() const { return tokens_.empty() ? nullptr : &tokens_.back(); }
    const std::vector<parser::PSToken>& tokens() const { return tokens_; }
    // The tokens, bottom first, for the tokenizer to append operands to directly.
    std::vector<parser::PSToken>& storage() { return tokens_; }

    // Removes the top token, whatever it is (none on an empty stack).
    std::optional<parser::PSToken> pop_any();
    // An integer (nearest double) or a real (as is, NaN and infinities included).
    std::optional<double> pop_number();
    // The number, or `fallback` when the top token is not one; the token is removed either way.
    // Used by the operators that take a default instead of being skipped (the caller has checked
    // that enough operands are present).
    double pop_number_or(double fallback) { return pop_number().value_or(fallback); }
    // The top N operands as numbers in stream order, each one that is not a number as 0; none (and
    // nothing removed) when fewer than N are present.
    template <size_t N>
    std::optional<std::array<double, N>> pop_counted() {
        if (tokens_.size() < N) return std::nullopt;
        std::array<double, N> v{};
        for (size_t i = N; i-- > 0;) v[i] = pop_number_or(0.0);
        return v;
    }
    // An integer's low 32 bits as a signed value (wrapping), or a real truncated and saturated
    // (NaN gives 0).
    std::optional<int32_t> pop_int();
    // A string's bytes (moved out of the token).
    std::optional<std::string> pop_string();
    // A name, or the text of a keyword when it is valid UTF-8.
    std::optional<kestune::Name> pop_name();
    // Two numbers (x below y); y alone is removed when it is not a number.
    std::optional<utils::Point> pop_point();
    // Six numbers a b c d e f, taken from f down; stops at the first token that is not a number.
    std::optional<utils::Matrix> pop_matrix();
    // The numbers of an array, other elements skipped.
    std::optional<std::vector<double>> pop_array();
    // The strings and numbers of an array as text items (strings moved), other elements dropped;
    // `out` is replaced. False (and `out` untouched) when the top token is not an array.
    bool pop_text_seq(std::vector<PDFTextSeqItem>& out);

private:
    std::vector<parser::PSToken> tokens_;
};

// The number of a token: an integer converted to double, a real as is; none for other kinds.
std::optional<double> token_number(const parser::PSToken& t);

// A colour from the numbers among `tokens` (bottom to top, other kinds ignored): one number is a
// grey, three an RGB, four a CMYK colour; any other count gives none.
std::optional<Color> parse_color_components(std::span<const parser::PSToken> tokens);

}  // namespace kestune::interp
