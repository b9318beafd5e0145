/*
 * Gives tokens their kind names, their equality and their diagnostic text. Equality and text both
 * visit the variant and descend into arrays and dictionaries, so their cost grows with the whole
 * nested value.
 */
#include "core/parser/token.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "core/utils/text.h"

namespace kestune::parser {

const char* PSToken::kind_name(Kind k) {
    switch (k) {
        case Kind::Int: return "Int";
        case Kind::Real: return "Real";
        case Kind::Bool: return "Bool";
        case Kind::Literal: return "Literal";
        case Kind::Keyword: return "Keyword";
        case Kind::String: return "String";
        case Kind::Array: return "Array";
        case Kind::Dict: return "Dict";
    }
    // Reached only with a value outside the enumerators.
    return "Int";
}

namespace {

// Appends to the caller's string; the array and dictionary cases call it again for each element,
// so nested values are written in place.
void append_debug(std::string& out, const PSToken& t) {
    struct Visitor {
        std::string& out;
        void operator()(int64_t v) { out += "Int(" + std::to_string(v) + ")"; }
        void operator()(double v) {
            out += "Real(";
            utils::append_shortest(out, v);
            out += ")";
        }
        void operator()(bool v) { out += v ? "Bool(true)" : "Bool(false)"; }
        void operator()(const Name& n) { out += "Literal(" + n.str() + ")"; }
        void operator()(const Keyword& k) { out += "Keyword(" + k.debug_text() + ")"; }
        void operator()(const PdfString& s) {
            out += "String([";
            for (size_t i = 0; i < s.bytes.size(); ++i) {
                if (i) out += ", ";
                // The step through uint8_t keeps bytes from 0x80 up positive where char is signed:
                // 0xFF prints as 255. The two bytes of "AB" print as String([65, 66]).
                out += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(s.bytes[i])));
            }
            out += "])";
        }
        void operator()(const PSArray& a) {
            out += "Array[";
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ", ";
                append_debug(out, a[i]);
            }
            out += "]";
        }
        void operator()(const PSDict& d) {
            out += "Dict{";
            bool first = true;
            // Entries come in the map's own order, so two dictionaries that compare equal can
            // print differently.
            for (const auto& [k, v] : d) {
                if (!first) out += ", ";
                first = false;
                out += k.str() + ": ";
                append_debug(out, v);
            }
            out += "}";
        }
    };
    std::visit(Visitor{out}, t.variant());
}

}  // namespace

bool operator==(const PSDict& a, const PSDict& b) { return a.same_entries(b); }

bool PSToken::operator==(const PSToken& o) const {
    // Must come first: std::get below throws when the other token holds a different alternative.
    // It also makes Int 1 and Real 1.0 unequal.
    if (v_.index() != o.v_.index()) return false;
    return std::visit(
        [&](const auto& a) -> bool {
            using T = std::decay_t<decltype(a)>;
            const T& b = std::get<T>(o.v_);
            if constexpr (std::is_same_v<T, PdfString>) {
                // Strings are equal when their bytes are; nothing else in PdfString is compared.
                return a.bytes == b.bytes;
            } else {
                // Reals follow floating-point rules: 0.0 equals -0.0, and a token holding NaN, or
                // an array containing one, does not equal itself.
                return a == b;
            }
        },
        v_);
}

std::string PSToken::debug_text() const {
    std::string s;
    append_debug(s, *this);
    return s;
}

}  // namespace kestune::parser
