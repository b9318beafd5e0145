/*
 * Converts parsed tokens into stack values and prints stack values as text in two forms. All three
 * jobs recurse through arrays and dictionaries. Conversion stops at a nesting limit, which also
 * bounds how deep the printers go for values made here; the printers have no limit of their own.
 */
#include "core/interp/types.h"

#include "core/interp/content.h"
#include "core/utils/float_format.h"
#include "core/utils/text.h"

#include <charconv>

namespace kestune::interp {

namespace {

// The plain form: names and string bytes are copied as they are, without quotes or escapes. An
// array of 1 and the name A gives Array[Int(1), Name(A)].
void append_value(std::string& out, const PDFStackValue& v) {
    struct Visitor {
        std::string& out;
        void operator()(int64_t i) { out += "Int(" + std::to_string(i) + ")"; }
        void operator()(double r) {
            out += "Real(";
            utils::append_shortest(out, r);
            out += ")";
        }
        void operator()(bool b) { out += b ? "Bool(true)" : "Bool(false)"; }
        void operator()(const kestune::Name& n) { out += "Name(" + n.str() + ")"; }
        void operator()(const PdfString& s) { out += "String(" + s.bytes + ")"; }
        void operator()(const PDFStackArray& a) {
            out += "Array[";
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ", ";
                append_value(out, a[i]);
            }
            out += "]";
        }
        void operator()(const PDFStackDict& d) {
            out += "Dict{";
            bool first = true;
            for (const auto& [k, e] : d) {
                if (!first) out += ", ";
                first = false;
                out += k.str() + ": ";
                append_value(out, e);
            }
            out += "}";
        }
    };
    // A new alternative in the variant needs an overload in both visitors; one that converts
    // implicitly could otherwise be taken by an existing overload without an error.
    std::visit(Visitor{out}, v.variant());
}

// The form behind append_repr, which the tag dump uses for property values. Names are quoted and
// strings are listed as byte numbers, so the string Hi gives String([72, 105]) and unprintable
// bytes remain readable.
void append_repr_value(std::string& out, const PDFStackValue& v) {
    struct Visitor {
        std::string& out;
        void operator()(int64_t i) {
            // The longest value, the lowest int64_t, takes 20 characters with its sign.
            char buf[24];
            out += "Int(";
            out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
            out += ")";
        }
        void operator()(double r) {
            out += "Real(";
            utils::append_float_repr(out, r);
            out += ")";
        }
        void operator()(bool b) { out += b ? "Bool(true)" : "Bool(false)"; }
        void operator()(const kestune::Name& n) {
            out += "Name(";
            utils::append_debug_quoted(out, as_bytes(n.view()));
            out += ")";
        }
        void operator()(const PdfString& s) {
            out += "String([";
            char buf[4];
            for (size_t i = 0; i < s.bytes.size(); ++i) {
                if (i) out += ", ";
                // The cast makes byte 0xE9 print as 233 and not as a negative number; three digits
                // at most, so `buf` suffices.
                out.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<uint8_t>(s.bytes[i])).ptr);
            }
            out += "])";
        }
        void operator()(const PDFStackArray& a) {
            out += "Array([";
            for (size_t i = 0; i < a.size(); ++i) {
                if (i) out += ", ";
                append_repr_value(out, a[i]);
            }
            out += "])";
        }
        void operator()(const PDFStackDict& d) {
            out += "Dict({";
            bool first = true;
            for (const auto& [k, e] : d) {
                if (!first) out += ", ";
                first = false;
                utils::append_debug_quoted(out, as_bytes(k.view()));
                out += ": ";
                append_repr_value(out, e);
            }
            out += "})";
        }
    };
    std::visit(Visitor{out}, v.variant());
}

// Gives nothing for a keyword or for a container nested too deep. Inside a container such an
// element is dropped without failing the whole, so later elements move up: an array of 1, a
// keyword and 2 becomes [1, 2].
std::optional<PDFStackValue> convert_token(const parser::PSToken& token, size_t depth) {
    using Kind = parser::PSToken::Kind;
    switch (token.kind()) {
        case Kind::Int:
            // The kind selects the accessor, so its pointer can be dereferenced without a test.
            return PDFStackValue(*token.int_if());
        case Kind::Real:
            return PDFStackValue(*token.real_if());
        case Kind::Bool:
            return PDFStackValue(*token.bool_if());
        case Kind::Literal:
            return PDFStackValue(*token.literal_if());
        case Kind::String:
            return PDFStackValue(*token.string_if());
        case Kind::Keyword:
            return std::nullopt;
        case Kind::Array: {
            // Depth is 0 for the outermost token. At the limit a container is refused outright,
            // not returned empty, while numbers, names and strings at the same depth are still
            // converted. This keeps hostile or broken nesting from exhausting the call stack.
            if (depth >= PDFContentParser::kMaxNesting) return std::nullopt;
            PDFStackArray out;
            // An upper bound, since elements may be dropped.
            out.reserve(token.array_if()->size());
            for (const auto& e : *token.array_if()) {
                if (auto v = convert_token(e, depth + 1)) out.push_back(std::move(*v));
            }
            return PDFStackValue(std::move(out));
        }
        case Kind::Dict: {
            if (depth >= PDFContentParser::kMaxNesting) return std::nullopt;
            PDFStackDict out;
            for (const auto& [k, e] : *token.dict_if()) {
                // A key whose value does not convert is left out together with it.
                if (auto v = convert_token(e, depth + 1)) out.set(k, std::move(*v));
            }
            return PDFStackValue(std::move(out));
        }
    }
    // The switch has no default, so that compilers can warn when a Kind is not handled; a value
    // outside the enumeration ends here.
    return std::nullopt;
}

}  // namespace

std::string PDFStackValue::debug_text() const {
    std::string s;
    append_value(s, *this);
    return s;
}

void PDFStackValue::append_repr(std::string& out) const { append_repr_value(out, *this); }

// Empty when the token itself is a keyword; problems further down just shorten the result.
std::optional<PDFStackValue> pstoken_to_stackvalue(const parser::PSToken& token) { return convert_token(token, 0); }

}  // namespace kestune::interp
