// Byte classes of PDF syntax and small ASCII helpers shared by every lexer, parser and codec.
// Each class is a bit of one constexpr 256-entry table, so a test is one load; none depends on
// the C locale (unlike <cctype>), and bytes from 0x80 up belong to no ASCII class.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestune {

namespace ascii_detail {

enum : uint8_t {
    kPdfWhite = 1 << 0,  // NUL TAB LF FF CR SP
    kPdfDelim = 1 << 1,  // the above and % ( ) / < > [ ] { }
    kDigit = 1 << 2,     // 0-9
    kHex = 1 << 3,       // 0-9 a-f A-F
    kAlpha = 1 << 4,     // a-z A-Z
    kSpace = 1 << 5,     // TAB LF VT FF CR SP: the ASCII white space of C and of regular expressions
};

constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> t{};
    for (uint8_t c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kPdfWhite | kPdfDelim;
    for (char c : std::string_view("%()/<>[]{}")) t[static_cast<uint8_t>(c)] |= kPdfDelim;
    for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
    for (int c = 'a'; c <= 'z'; ++c) t[c] |= kAlpha;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kAlpha;
    for (int c = 0x09; c <= 0x0D; ++c) t[c] |= kSpace;
    t[0x20] |= kSpace;
    return t;
}();

constexpr std::array<int8_t, 256> kHexValue = [] {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<int8_t>(c - 'A' + 10);
    return t;
}();

}  // namespace ascii_detail

// NUL, TAB, LF, FF, CR, SP: the whitespace of PDF syntax (VT is not whitespace).
constexpr bool is_pdf_whitespace(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kPdfWhite; }

// Whitespace and % ( ) / < > [ ] { }: the bytes that end a name or keyword. Every other byte,
// VT and all bytes from 0x7E up included, is a regular character.
constexpr bool is_pdf_delimiter(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kPdfDelim; }

constexpr bool is_digit(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kDigit; }
constexpr bool is_octal_digit(uint8_t c) { return c >= '0' && c <= '7'; }
constexpr bool is_hex_digit(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kHex; }

// Value of a hex digit (either case), or -1.
constexpr int hex_nibble(uint8_t c) { return ascii_detail::kHexValue[c]; }

constexpr bool is_ascii_alpha(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kAlpha; }
constexpr bool is_ascii_alnum(uint8_t c) {
    return ascii_detail::kByteClass[c] & (ascii_detail::kAlpha | ascii_detail::kDigit);
}
// A letter, digit or underscore: a byte of a word, as a regular expression's \w reads ASCII.
constexpr bool is_word_byte(uint8_t c) { return is_ascii_alnum(c) || c == '_'; }

// TAB, LF, VT, FF, CR and SP: the ASCII white space of C's isspace in the "C" locale and of a
// regular expression's \s (unlike PDF whitespace: VT counts, NUL does not).
constexpr bool is_ascii_space(uint8_t c) { return ascii_detail::kByteClass[c] & ascii_detail::kSpace; }

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal but for the case of ASCII letters (other bytes compare exactly).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
    }
    return true;
}

constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace kestune
