/*
 * Turns the end of a token vector into typed operands. The single-token pops read or move the
 * value out of the last token first and remove that token afterwards, while the point and matrix
 * pops are built on pop_number. One rule for what counts as a number, token_number, also serves
 * arrays, text sequences and colours. An empty result can mean too few operands or a wrong kind,
 * so a caller that must tell these apart checks the size first.
 */
#include "core/interp/operands.h"

#include "core/utils/num.h"
#include "core/utils/utf8.h"

namespace kestune::interp {

using parser::PSToken;

std::optional<double> token_number(const PSToken& t) {
    if (const int64_t* i = t.int_if()) return static_cast<double>(*i);
    if (const double* r = t.real_if()) return *r;
    return std::nullopt;
}

std::optional<PSToken> OperandStack::pop_any() {
    if (tokens_.empty()) return std::nullopt;
    PSToken t = std::move(tokens_.back());
    tokens_.pop_back();
    return t;
}

std::optional<double> OperandStack::pop_number() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<double> v = token_number(tokens_.back());
    tokens_.pop_back();
    return v;
}

std::optional<int32_t> OperandStack::pop_int() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<int32_t> v;
    // A reference into the vector, so the token is removed only after its last use.
    const PSToken& t = tokens_.back();
    if (const int64_t* i = t.int_if()) {
        // The unsigned step drops the high bits: 4294967295 gives -1 and 4294967301 gives 5.
        v = static_cast<int32_t>(static_cast<uint32_t>(*i));
    } else if (const double* r = t.real_if()) {
        v = utils::to_i32(*r);
    }
    tokens_.pop_back();
    return v;
}

std::optional<std::string> OperandStack::pop_string() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<std::string> v;
    if (auto* s = std::get_if<PdfString>(&tokens_.back().variant())) v = std::move(s->bytes);
    tokens_.pop_back();
    return v;
}

std::optional<kestune::Name> OperandStack::pop_name() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<kestune::Name> v;
    const PSToken& t = tokens_.back();
    if (const kestune::Name* n = t.literal_if()) {
        v = *n;
    } else if (const parser::Keyword* k = t.keyword_if()) {
        if (utils::is_valid_utf8(k->as_bytes())) v = kestune::Name(k->as_bytes());
    }
    tokens_.pop_back();
    return v;
}

std::optional<utils::Point> OperandStack::pop_point() {
    if (tokens_.size() < 2) return std::nullopt;
    // The last operand written is on top: for 10 20, y takes 20 and then x takes 10. If x turns
    // out not to be a number, both tokens are already gone.
    std::optional<double> y = pop_number();
    if (!y) return std::nullopt;
    std::optional<double> x = pop_number();
    if (!x) return std::nullopt;
    return utils::Point{*x, *y};
}

std::optional<utils::Matrix> OperandStack::pop_matrix() {
    if (tokens_.size() < 6) return std::nullopt;
    utils::Matrix m{};
    // The test compares before it decrements, so the body sees 5 down to 0. A wrong kind met at
    // index 3 leaves the three lowest operands on the stack.
    for (size_t i = 6; i-- > 0;) {
        std::optional<double> v = pop_number();
        if (!v) return std::nullopt;
        m[i] = *v;
    }
    return m;
}

std::optional<std::vector<double>> OperandStack::pop_array() {
    if (tokens_.empty()) return std::nullopt;
    std::optional<std::vector<double>> v;
    if (const parser::PSArray* a = tokens_.back().array_if()) {
        // Set before the loop, so an array without numbers gives an empty vector, not an empty
        // optional.
        v.emplace();
        v->reserve(a->size());
        for (const PSToken& e : *a) {
            if (auto n = token_number(e)) v->push_back(*n);
        }
    }
    tokens_.pop_back();
    return v;
}

bool OperandStack::pop_text_seq(std::vector<PDFTextSeqItem>& out) {
    if (tokens_.empty()) return false;
    auto* a = std::get_if<parser::PSArray>(&tokens_.back().variant());
    // Kept before the pop, which destroys the array that `a` points to.
    const bool is_array = a != nullptr;
    if (is_array) {
        out.clear();
        out.reserve(a->size());
        for (PSToken& e : *a) {
            if (auto* s = std::get_if<PdfString>(&e.variant())) {
                out.emplace_back(std::in_place_type<std::string>, std::move(s->bytes));
            } else if (auto n = token_number(e)) {
                out.emplace_back(std::in_place_type<double>, *n);
            }
        }
    }
    tokens_.pop_back();
    return is_array;
}

std::optional<Color> parse_color_components(std::span<const PSToken> tokens) {
    double v[4];
    size_t n = 0;
    for (const PSToken& t : tokens) {
        auto x = token_number(t);
        if (!x) continue;
        // Tested before the write, which keeps `n` within the four slots of `v`.
        if (n == 4) return std::nullopt;  // five or more
        v[n++] = *x;
    }
    switch (n) {
        case 1:
            return Color::gray(v[0]);
        case 3:
            return Color::rgb(v[0], v[1], v[2]);
        case 4:
            return Color::cmyk(v[0], v[1], v[2], v[3]);
        default:
            return std::nullopt;
    }
}

}  // namespace kestune::interp
