// PdfError: the one error type of the core. Every fallible operation returns
// Result<T> (a value or a PdfError); nothing in the core throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestune {

enum class ErrorKind : uint8_t {
    TokenError = 0,
    UnexpectedEof,
    UnknownGlyph,
    InvalidUnicode,
    TypeError,
    KeyError,
    Io,
    ObjectNotFound,
    NoValidXRef,
    SyntaxError,
    NoPageLabels,
    NotInitialized,
    DecodeError,
    NotImplemented,
    InvalidArgument,
    SaslPrepError,
    CMapNotFound,
    DestinationNotFound,
    EncryptionError,
    // An allocation failed (the system is out of memory); never caused by the file alone.
    OutOfMemory,
};

class PdfError {
public:
    // Constructors, one per kind. Payload texts are owned by the error.
    static PdfError token_error(size_t pos, std::string msg) { return PdfError(ErrorKind::TokenError, std::move(msg), pos); }
    static PdfError unexpected_eof() { return PdfError(ErrorKind::UnexpectedEof); }
    static PdfError unknown_glyph(std::string name) { return PdfError(ErrorKind::UnknownGlyph, std::move(name)); }
    static PdfError invalid_unicode(uint32_t cp) { return PdfError(ErrorKind::InvalidUnicode, {}, cp); }
    // `expected` and `got` must be static texts (kind names or an operation's own word).
    static PdfError type_error(const char* expected, const char* got) {
        PdfError e(ErrorKind::TypeError);
        e.expected_ = expected;
        e.got_ = got;
        return e;
    }
    static PdfError key_error(std::string key) { return PdfError(ErrorKind::KeyError, std::move(key)); }
    static PdfError io(std::error_code ec) {
        PdfError e(ErrorKind::Io, ec.message(), static_cast<uint64_t>(ec.value()));
        return e;
    }
    static PdfError io_message(std::string what) { return PdfError(ErrorKind::Io, std::move(what)); }
    static PdfError object_not_found(uint32_t objid) { return PdfError(ErrorKind::ObjectNotFound, {}, objid); }
    static PdfError no_valid_xref() { return PdfError(ErrorKind::NoValidXRef); }
    static PdfError syntax_error(std::string msg) { return PdfError(ErrorKind::SyntaxError, std::move(msg)); }
    static PdfError no_page_labels() { return PdfError(ErrorKind::NoPageLabels); }
    static PdfError not_initialized() { return PdfError(ErrorKind::NotInitialized); }
    static PdfError decode_error(std::string msg) { return PdfError(ErrorKind::DecodeError, std::move(msg)); }
    // A DecodeError of a decoder whose output would pass the limit it was given.
    static PdfError decode_limit(std::string msg) {
        PdfError e(ErrorKind::DecodeError, std::move(msg));
        e.over_limit_ = true;
        return e;
    }
    // The caller asked the work to stop ("interrupted by the caller").
    static PdfError interrupted() { return decode_error("interrupted by the caller"); }
    static PdfError not_implemented(std::string msg) { return PdfError(ErrorKind::NotImplemented, std::move(msg)); }
    static PdfError invalid_argument(std::string msg) { return PdfError(ErrorKind::InvalidArgument, std::move(msg)); }
    static PdfError saslprep(std::string msg) { return PdfError(ErrorKind::SaslPrepError, std::move(msg)); }
    static PdfError cmap_not_found(std::string name) { return PdfError(ErrorKind::CMapNotFound, std::move(name)); }
    static PdfError destination_not_found(std::string name) { return PdfError(ErrorKind::DestinationNotFound, std::move(name)); }
    static PdfError encryption_error(std::string msg) { return PdfError(ErrorKind::EncryptionError, std::move(msg)); }
    // `what`: the work that could not get its memory ("page 3").
    static PdfError out_of_memory(std::string what) { return PdfError(ErrorKind::OutOfMemory, std::move(what)); }

    ErrorKind kind() const { return kind_; }
    // The text payload (message, key, glyph or CMap name); empty for kinds without one.
    const std::string& text() const { return text_; }
    // TokenError: byte offset. InvalidUnicode: code point. ObjectNotFound: object number. Io: errno.
    uint64_t number() const { return number_; }
    size_t pos() const { return static_cast<size_t>(number_); }
    const char* expected() const { return expected_; }
    const char* got() const { return got_; }
    // Whether a decoder stopped at its output limit (the data themselves may be sound).
    bool is_over_limit() const { return over_limit_; }

    // The message of the kind, exactly as users see it.
    std::string message() const;

private:
    explicit PdfError(ErrorKind kind, std::string text = {}, uint64_t number = 0)
        : kind_(kind), text_(std::move(text)), number_(number) {}

    ErrorKind kind_;
    std::string text_;
    uint64_t number_ = 0;
    const char* expected_ = "";
    const char* got_ = "";
    bool over_limit_ = false;
};

template <class T>
using Result = std::expected<T, PdfError>;

using Unexpected = std::unexpected<PdfError>;

inline Unexpected fail(PdfError e) { return Unexpected(std::move(e)); }

// A broken internal invariant: prints the fixed text and aborts.
[[noreturn]] void fatal_internal(const char* text);

}  // namespace kestune

// Propagates the error of a Result-returning expression; evaluates to its value.
#define KESTUNE_TRY(expr)                                            \
    ({                                                               \
        auto&& kestune_try_r_ = (expr);                              \
        if (!kestune_try_r_) return ::kestune::Unexpected(std::move(kestune_try_r_).error()); \
        std::move(*kestune_try_r_);                                  \
    })
