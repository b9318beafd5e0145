/*
 * Turns an error's kind and payload into the text users see, and ends the process with a message
 * when an internal invariant breaks.
 */
#include "core/error.h"

#include <cstdio>
#include <cstdlib>
#include <charconv>

namespace kestune {

std::string PdfError::message() const {
    switch (kind_) {
        case ErrorKind::TokenError: return "invalid token at position " + std::to_string(number_) + ": " + text_;
        case ErrorKind::UnexpectedEof: return "unexpected end of input";
        case ErrorKind::UnknownGlyph: return "unknown glyph name: " + text_;
        case ErrorKind::InvalidUnicode: {
            char buf[24];
            // to_chars writes no terminating NUL, so the string must stop at r.ptr. The buffer
            // cannot run out: a 64-bit number has at most 16 hex digits. Code point 0x1F600 prints
            // as "0x1f600".
            auto r = std::to_chars(buf, buf + sizeof buf, number_, 16);
            return "invalid unicode codepoint: 0x" + std::string(buf, r.ptr);
        }
        case ErrorKind::TypeError: return std::string("type error: expected ") + expected_ + ", got " + got_;
        case ErrorKind::KeyError: return "key not found: " + text_;
        // The system's error number is not printed; callers that need it read number().
        case ErrorKind::Io: return "io error: " + text_;
        case ErrorKind::ObjectNotFound: return "PDF object not found: " + std::to_string(number_);
        case ErrorKind::NoValidXRef: return "no valid xref table found";
        case ErrorKind::SyntaxError: return "PDF syntax error: " + text_;
        case ErrorKind::NoPageLabels: return "document has no page labels";
        case ErrorKind::NotInitialized: return "PDF document not initialized";
        case ErrorKind::DecodeError: return "decode error: " + text_;
        // The payload is the whole message here, with no prefix.
        case ErrorKind::NotImplemented: return text_;
        case ErrorKind::InvalidArgument: return "invalid argument: " + text_;
        case ErrorKind::SaslPrepError: return "SASLprep: " + text_;
        case ErrorKind::CMapNotFound: return "CMap not found: " + text_;
        case ErrorKind::DestinationNotFound: return "named destination not found: " + text_;
        case ErrorKind::EncryptionError: return "encryption error: " + text_;
        case ErrorKind::OutOfMemory: return "out of memory: " + text_;
    }
    // Reached only when kind_ holds none of the values above. Having no default label lets the
    // compiler warn about a new kind without a case.
    return text_;
}

void fatal_internal(const char* text) {
    std::fprintf(stderr, "kestune: internal error: %s\n", text);
    // abort need not flush open streams, so the text is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace kestune
