// Byte classes of PDF syntax and small ASCII helpers shared by every lexer and codec.
#pragma once

#include <cstdint>

namespace kestune {

// NUL, TAB, LF, FF, CR, SP: the whitespace of PDF syntax (VT is not whitespace).
constexpr bool is_pdf_whitespace(uint8_t c) {
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Whitespace and % ( ) / < > [ ] { }: the bytes that end a name or keyword.
constexpr bool is_pdf_delimiter(uint8_t c) {
    switch (c) {
        case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
            return true;
        default:
            return is_pdf_whitespace(c);
    }
}

constexpr bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Value of a hex digit (either case), or -1.
constexpr int hex_nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace kestune
