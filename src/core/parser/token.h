// PSToken: a token or assembled value of PDF/PostScript syntax (number, boolean, name, keyword,
// string, array, dictionary), shared by the lexers, the parsers and the content interpreter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/objects.h"
#include "core/parser/keyword.h"
#include "core/utils/variant.h"

namespace kestune::parser {

// A name held as a value of its own (marked-content tags, the Python PSLiteral class).
struct PSLiteral {
    Name name;

    PSLiteral() = default;
    explicit PSLiteral(std::string_view text) : name(text) {}
    explicit PSLiteral(const char* text) : name(text) {}
    explicit PSLiteral(Name n) : name(std::move(n)) {}
    bool operator==(const PSLiteral&) const = default;
};

class PSToken;
using PSArray = std::vector<PSToken>;

// Name -> token map with unique keys in insertion order; a later set of a key replaces its value.
using PSDict = NameMap<PSToken>;
// Dictionaries compare as maps: the same keys with equal values, in any order.
bool operator==(const PSDict& a, const PSDict& b);

class PSToken {
public:
    enum class Kind : uint8_t { Int, Real, Bool, Literal, Keyword, String, Array, Dict };
    using Variant = std::variant<int64_t, double, bool, Name, parser::Keyword, PdfString, PSArray, PSDict>;

    static PSToken integer(int64_t v) { return PSToken(std::in_place_type<int64_t>, v); }
    static PSToken real(double v) { return PSToken(std::in_place_type<double>, v); }
    static PSToken boolean(bool v) { return PSToken(std::in_place_type<bool>, v); }
    static PSToken literal(Name n) { return PSToken(std::in_place_type<Name>, std::move(n)); }
    static PSToken keyword(parser::Keyword k) { return PSToken(std::in_place_type<parser::Keyword>, std::move(k)); }
    static PSToken keyword(KeywordKind k) { return keyword(parser::Keyword::named(k)); }
    static PSToken string(std::string bytes) {
        return PSToken(std::in_place_type<PdfString>, PdfString{std::move(bytes)});
    }
    static PSToken array(PSArray a) { return PSToken(std::in_place_type<PSArray>, std::move(a)); }
    static PSToken dict(PSDict d) { return PSToken(std::in_place_type<PSDict>, std::move(d)); }

    // The value of type T made in place from `args` (for emplace_back into token lists).
    template <class T, class... Args>
    explicit PSToken(std::in_place_type_t<T> t, Args&&... args) : v_(t, std::forward<Args>(args)...) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    // "Int", "Real", "Bool", "Literal", "Keyword", "String", "Array", "Dict".
    static const char* kind_name(Kind k);

    const int64_t* int_if() const { return std::get_if<int64_t>(&v_); }
    const double* real_if() const { return std::get_if<double>(&v_); }
    const bool* bool_if() const { return std::get_if<bool>(&v_); }
    const Name* literal_if() const { return std::get_if<Name>(&v_); }
    const parser::Keyword* keyword_if() const { return std::get_if<parser::Keyword>(&v_); }
    const PdfString* string_if() const { return std::get_if<PdfString>(&v_); }
    const PSArray* array_if() const { return std::get_if<PSArray>(&v_); }
    const PSDict* dict_if() const { return std::get_if<PSDict>(&v_); }
    // True for a keyword token of that kind.
    bool is_keyword(KeywordKind k) const {
        auto* kw = keyword_if();
        return kw && kw->is(k);
    }

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    // Structural equality: same kind and equal payload (reals as floats, dictionaries as maps).
    bool operator==(const PSToken& o) const;

    // A readable rendering for diagnostics and test failures, e.g. Array[Int(1), Literal(A)].
    std::string debug_text() const;

private:
    Variant v_;
};

// kind() is the variant's index: each kind names its alternative, and there is one kind per alternative.
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Int, int64_t>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Real, double>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Bool, bool>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Literal, Name>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Keyword, parser::Keyword>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::String, PdfString>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Array, PSArray>);
static_assert(utils::names_alternative<PSToken::Variant, PSToken::Kind::Dict, PSDict>);
static_assert(std::variant_size_v<PSToken::Variant> == static_cast<size_t>(PSToken::Kind::Dict) + 1);

}  // namespace kestune::parser
