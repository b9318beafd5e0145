// PDFObject: the value type of all PDF data (null, bool, int, real, name, string,
// array, dictionary, stream, reference), with typed accessors.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/model/bytes.h"
#include "core/model/name.h"
#include "core/model/name_map.h"
#include "core/utils/variant.h"

namespace kestune {

// A PDF string: raw bytes, escapes already decoded, no text decoding.
struct PdfString {
    std::string bytes;
    ByteView view() const { return as_bytes(bytes); }
};

struct PDFObjRef {
    uint32_t objid = 0;
    uint32_t genno = 0;
    bool operator==(const PDFObjRef&) const = default;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class PDFObject;
struct PDFStream;
using PDFArray = std::vector<PDFObject>;

// The dictionary of PDF syntax (also a stream's attributes): insertion-ordered, unique keys.
using PDFDict = NameMap<PDFObject>;

// Owning pointer with deep-copy semantics.
template <class T>
class Box {
public:
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept;
    ~Box();
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept;
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    T* get() { return p_.get(); }
    const T* get() const { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

// Defined apart so that the pointee need only be complete where a box is moved or destroyed
// (defaulted in the class they would be constexpr, and some compilers instantiate those where
// first named, before the pointee is complete).
template <class T>
Box<T>::Box(Box&&) noexcept = default;
template <class T>
Box<T>::~Box() = default;
template <class T>
Box<T>& Box<T>::operator=(Box&&) noexcept = default;

class PDFObject {
public:
    using Variant = std::variant<Null, bool, int64_t, double, Name, PdfString, PDFArray, PDFDict,
                                 Box<PDFStream>, PDFObjRef>;
    enum class Kind : uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Stream, Ref };

    PDFObject() : v_(Null{}) {}
    PDFObject(Null) : v_(Null{}) {}
    PDFObject(bool b) : v_(b) {}
    PDFObject(int64_t i) : v_(i) {}
    PDFObject(int i) : v_(int64_t{i}) {}
    PDFObject(double d) : v_(d) {}
    PDFObject(Name n) : v_(std::move(n)) {}
    PDFObject(PdfString s) : v_(std::move(s)) {}
    PDFObject(PDFArray a) : v_(std::move(a)) {}
    PDFObject(PDFDict d) : v_(std::move(d)) {}
    PDFObject(PDFStream s);
    PDFObject(PDFObjRef r) : v_(r) {}

    static PDFObject name(std::string_view s) { return PDFObject(Name(s)); }
    static PDFObject string(std::string bytes) { return PDFObject(PdfString{std::move(bytes)}); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    // "null", "bool", "int", "real", "name", "string", "array", "dict", "stream", "ref".
    const char* type_name() const;
    static const char* kind_name(Kind k);

    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_real() const { return kind() == Kind::Real; }
    bool is_number() const { return is_int() || is_real(); }
    bool is_name() const { return kind() == Kind::Name; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_dict() const { return kind() == Kind::Dict; }
    bool is_stream() const { return kind() == Kind::Stream; }
    bool is_ref() const { return kind() == Kind::Ref; }

    // Checked accessors: the payload, or TypeError("expected X, got <type_name>").
    Result<bool> as_bool() const;
    Result<int64_t> as_int() const;
    Result<double> as_num() const;
    Result<std::string_view> as_name() const;
    Result<std::string_view> as_string() const;
    Result<const PDFArray*> as_array() const;
    Result<const PDFDict*> as_dict() const;
    Result<const PDFStream*> as_stream() const;
    Result<PDFObjRef> as_ref() const;

    // Unchecked views: the payload when the kind matches, else null.
    const PDFArray* array_if() const { return std::get_if<PDFArray>(&v_); }
    PDFArray* array_if() { return std::get_if<PDFArray>(&v_); }
    const PDFDict* dict_if() const { return std::get_if<PDFDict>(&v_); }
    PDFDict* dict_if() { return std::get_if<PDFDict>(&v_); }
    const PDFStream* stream_if() const;
    PDFStream* stream_if();
    const Name* name_if() const { return std::get_if<Name>(&v_); }
    const PdfString* string_if() const { return std::get_if<PdfString>(&v_); }
    const PDFObjRef* ref_if() const { return std::get_if<PDFObjRef>(&v_); }
    std::optional<double> number_if() const;
    // A whole number as written: an integer, or a real with no fraction that fits 64 bits (9.0
    // is 9); none for anything else (9.5, a name, NaN).
    std::optional<int64_t> whole_number_if() const;

    // Deep copy; stream raw bytes are shared.
    PDFObject clone() const { return *this; }

    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

private:
    Variant v_;
};

// kind() is the variant's index: each kind names its alternative, and there is one kind per alternative.
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Null, Null>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Bool, bool>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Int, int64_t>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Real, double>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Name, Name>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::String, PdfString>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Array, PDFArray>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Dict, PDFDict>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Stream, Box<PDFStream>>);
static_assert(utils::names_alternative<PDFObject::Variant, PDFObject::Kind::Ref, PDFObjRef>);
static_assert(std::variant_size_v<PDFObject::Variant> == static_cast<size_t>(PDFObject::Kind::Ref) + 1);

struct PDFStream {
    PDFDict attrs;
    PdfBytes rawdata;
    bool rawdata_decrypted = false;
    std::optional<std::vector<uint8_t>> data;
    std::optional<uint32_t> objid;
    std::optional<uint32_t> genno;

    PDFStream() = default;
    PDFStream(PDFDict a, PdfBytes raw) : attrs(std::move(a)), rawdata(std::move(raw)) {}
    PDFStream(PDFDict a, std::vector<uint8_t> raw)
        : attrs(std::move(a)), rawdata(PdfBytes::from_vector(std::move(raw))) {}

    const PDFObject* get(std::string_view key) const { return attrs.get(key); }
    const PDFObject* get_any(std::initializer_list<std::string_view> keys) const {
        return attrs.get_any(keys);
    }
    void set_objid(uint32_t id, uint32_t gen) {
        objid = id;
        genno = gen;
    }
    void set_rawdata_decrypted(std::vector<uint8_t> bytes) {
        rawdata = PdfBytes::from_vector(std::move(bytes));
        rawdata_decrypted = true;
        data.reset();
    }
};

inline PDFObject::PDFObject(PDFStream s) : v_(Box<PDFStream>(std::move(s))) {}
inline const PDFStream* PDFObject::stream_if() const {
    auto* b = std::get_if<Box<PDFStream>>(&v_);
    return b ? b->get() : nullptr;
}
inline PDFStream* PDFObject::stream_if() {
    auto* b = std::get_if<Box<PDFStream>>(&v_);
    return b ? b->get() : nullptr;
}

}  // namespace kestune
