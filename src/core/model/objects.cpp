/*
 * Implements the readers that take a typed payload out of a PDF value. Each one tests which
 * alternative the variant holds: the as_ accessors turn a mismatch into a type error naming the
 * expected and the actual kind, while the optional number readers return nothing. Names, strings,
 * arrays, dictionaries and streams come back as views or pointers into the object, so they must
 * not outlive it or a change of its value.
 */
#include "core/model/objects.h"

#include <cmath>

namespace kestune {

const char* PDFObject::kind_name(Kind k) {
    switch (k) {
        case Kind::Null: return "null";
        case Kind::Bool: return "bool";
        case Kind::Int: return "int";
        case Kind::Real: return "real";
        case Kind::Name: return "name";
        case Kind::String: return "string";
        case Kind::Array: return "array";
        case Kind::Dict: return "dict";
        case Kind::Stream: return "stream";
        case Kind::Ref: return "ref";
    }
    return "null";
}

const char* PDFObject::type_name() const { return kind_name(kind()); }

Result<bool> PDFObject::as_bool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    return fail(PdfError::type_error("bool", type_name()));
}
// Strict: a real is refused even when whole, so 9.0 fails here while whole_number_if gives 9.
Result<int64_t> PDFObject::as_int() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    return fail(PdfError::type_error("int", type_name()));
}
// Integers are widened to double, so magnitudes above 2^53 may be rounded.
Result<double> PDFObject::as_num() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return fail(PdfError::type_error("number", type_name()));
}
std::optional<double> PDFObject::number_if() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    return std::nullopt;
}
std::optional<int64_t> PDFObject::whole_number_if() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    // -2^63 and 2^63 are exact doubles: every whole value in [-2^63, 2^63) converts exactly.
    constexpr double lo = -9223372036854775808.0;
    // The range test must come before the cast, which is undefined for values outside int64_t. NaN
    // fails the comparisons, and 9.5 fails because its truncation is 9.
    if (auto* d = std::get_if<double>(&v_); d && *d >= lo && *d < -lo && std::trunc(*d) == *d) {
        return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}
Result<std::string_view> PDFObject::as_name() const {
    if (auto* n = std::get_if<Name>(&v_)) return n->view();
    return fail(PdfError::type_error("name", type_name()));
}
Result<std::string_view> PDFObject::as_string() const {
    if (auto* s = std::get_if<PdfString>(&v_)) return std::string_view(s->bytes);
    return fail(PdfError::type_error("string", type_name()));
}
Result<const PDFArray*> PDFObject::as_array() const {
    if (auto* a = std::get_if<PDFArray>(&v_)) return a;
    return fail(PdfError::type_error("array", type_name()));
}
// A stream is refused, although it carries a dictionary of attributes; those are reached through
// as_stream.
Result<const PDFDict*> PDFObject::as_dict() const {
    if (auto* d = std::get_if<PDFDict>(&v_)) return d;
    return fail(PdfError::type_error("dict", type_name()));
}
Result<const PDFStream*> PDFObject::as_stream() const {
    if (auto* s = stream_if()) return s;
    return fail(PdfError::type_error("stream", type_name()));
}
Result<PDFObjRef> PDFObject::as_ref() const {
    if (auto* r = std::get_if<PDFObjRef>(&v_)) return *r;
    return fail(PdfError::type_error("ref", type_name()));
}

}  // namespace kestune
