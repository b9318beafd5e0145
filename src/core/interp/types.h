// The values the page interpreter hands to its device beside the graphics and text state: the
// segments of a painted path, the items of a text-showing operator, and marked-content
// property values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/name_map.h"
#include "core/model/objects.h"
#include "core/parser/token.h"

namespace kestune::interp {

// One element of a path, in the user space in force when its operator ran (never transformed).
struct PathSegment {
    enum class Kind : uint8_t { MoveTo, LineTo, CurveTo, ClosePath };

    Kind kind = Kind::ClosePath;
    // MoveTo/LineTo: x, y. CurveTo: x1, y1, x2, y2, x3, y3. ClosePath: unused (zeros).
    std::array<double, 6> pts{};

    static PathSegment move_to(double x, double y) { return {Kind::MoveTo, {x, y, 0, 0, 0, 0}}; }
    static PathSegment line_to(double x, double y) { return {Kind::LineTo, {x, y, 0, 0, 0, 0}}; }
    static PathSegment curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
        return {Kind::CurveTo, {x1, y1, x2, y2, x3, y3}};
    }
    static PathSegment close_path() { return {Kind::ClosePath, {}}; }

    // The number of coordinates the kind uses (2, 2, 6, 0).
    size_t coord_count() const {
        switch (kind) {
            case Kind::MoveTo:
            case Kind::LineTo:
                return 2;
            case Kind::CurveTo:
                return 6;
            case Kind::ClosePath:
                return 0;
        }
        return 0;
    }
    bool operator==(const PathSegment&) const = default;
};

// One item of a text-showing operator: a TJ adjustment as written, or bytes still in the font's
// encoding.
class PDFTextSeqItem {
public:
    static PDFTextSeqItem number(double v) { return PDFTextSeqItem(std::in_place_type<double>, v); }
    static PDFTextSeqItem bytes(std::string b) { return PDFTextSeqItem(std::in_place_type<std::string>, std::move(b)); }

    // The number (T = double) or bytes (T = std::string) made in place from `args`.
    template <class T, class... Args>
    explicit PDFTextSeqItem(std::in_place_type_t<T> t, Args&&... args) : v_(t, std::forward<Args>(args)...) {}

    const double* number_if() const { return std::get_if<double>(&v_); }
    const std::string* bytes_if() const { return std::get_if<std::string>(&v_); }
    bool operator==(const PDFTextSeqItem&) const = default;

private:
    using Variant = std::variant<double, std::string>;
    Variant v_;
};

class PDFStackValue;
using PDFStackArray = std::vector<PDFStackValue>;
// Marked-content properties: name -> value, in the order they were written.
using PDFStackDict = NameMap<PDFStackValue>;

// A marked-content property value. There is no null: an absent value is an empty optional.
class PDFStackValue {
public:
    using Variant = std::variant<int64_t, double, bool, kestune::Name, PdfString, PDFStackArray, PDFStackDict>;

    PDFStackValue(int64_t v) : v_(std::in_place_type<int64_t>, v) {}
    PDFStackValue(double v) : v_(std::in_place_type<double>, v) {}
    PDFStackValue(bool v) : v_(std::in_place_type<bool>, v) {}
    PDFStackValue(kestune::Name v) : v_(std::in_place_type<kestune::Name>, std::move(v)) {}
    PDFStackValue(PdfString v) : v_(std::in_place_type<PdfString>, std::move(v)) {}
    PDFStackValue(PDFStackArray v) : v_(std::in_place_type<PDFStackArray>, std::move(v)) {}
    PDFStackValue(PDFStackDict v) : v_(std::in_place_type<PDFStackDict>, std::move(v)) {}

    const int64_t* int_if() const { return std::get_if<int64_t>(&v_); }
    const double* real_if() const { return std::get_if<double>(&v_); }
    const bool* bool_if() const { return std::get_if<bool>(&v_); }
    const kestune::Name* name_if() const { return std::get_if<kestune::Name>(&v_); }
    const PdfString* string_if() const { return std::get_if<PdfString>(&v_); }
    const PDFStackArray* array_if() const { return std::get_if<PDFStackArray>(&v_); }
    const PDFStackDict* dict_if() const { return std::get_if<PDFStackDict>(&v_); }
    PDFStackDict* dict_if() { return std::get_if<PDFStackDict>(&v_); }

    const Variant& variant() const { return v_; }

    // A readable rendering for diagnostics and tests, e.g. Dict{MCID: Int(3)}.
    std::string debug_text() const;
    // The rendering of the tag dump: the kind and its payload, e.g. Int(3), Real(0.5),
    // Name("P"), String([65, 66]), Array([Int(1)]), Dict({"MCID": Int(3)}).
    void append_repr(std::string& out) const;

private:
    Variant v_;
};

// A content operand as a property value: numbers, booleans, names and strings as such, arrays and
// dictionaries element by element with the elements that give nothing left out; a keyword gives
// nothing. Nesting deeper than the content parser keeps gives nothing at the cut.
std::optional<PDFStackValue> pstoken_to_stackvalue(const parser::PSToken& token);

}  // namespace kestune::interp
