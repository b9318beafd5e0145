// UTF-8 encoding and lenient decoding, shared by every place that turns bytes into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/bytes.h"

namespace kestune::utils {

// Appends the UTF-8 form of a code point (the caller passes a valid scalar value).
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

// Decodes one UTF-8 sequence at `p` (p < b.size()). Returns the code point and its length, or
// (none, n) where n >= 1 is the length of the maximal invalid prefix, to be replaced by one U+FFFD.
inline std::pair<std::optional<char32_t>, size_t> decode_utf8(ByteView b, size_t p) {
    const uint8_t c = b[p];
    if (c < 0x80) return {c, 1};
    size_t need;
    char32_t cp;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {std::nullopt, 1};
    }
    for (size_t i = 1; i <= need; ++i) {
        if (p + i >= b.size()) return {std::nullopt, i};
        const uint8_t d = b[p + i];
        const uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (d < l || d > h) return {std::nullopt, i};
        cp = (cp << 6) | (d & 0x3F);
    }
    return {cp, need + 1};
}

// Where the first ill-formed sequence starts and the length of its maximal invalid prefix; none
// when the bytes are well-formed UTF-8.
struct Utf8Fault {
    size_t pos;
    size_t len;
};
inline std::optional<Utf8Fault> first_invalid_utf8(ByteView b) {
    for (size_t p = 0; p < b.size();) {
        auto [cp, len] = decode_utf8(b, p);
        if (!cp) return Utf8Fault{p, len};
        p += len;
    }
    return std::nullopt;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_valid_utf8(ByteView b) { return !first_invalid_utf8(b); }
inline bool is_valid_utf8(std::string_view s) { return is_valid_utf8(as_bytes(s)); }

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

enum class LoneSurrogate { Replace, Drop };

// Appends big-endian UTF-16 code units (a final odd byte is ignored) as UTF-8; surrogate pairs
// become their supplementary character, an unpaired surrogate is replaced by U+FFFD or dropped.
inline void append_utf16be(std::string& out, ByteView bytes, LoneSurrogate lone) {
    const size_t n = bytes.size() / 2;
    out.reserve(out.size() + n + n / 2);
    for (size_t i = 0; i < n; ++i) {
        const char32_t u = (char32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            const char32_t lo = (char32_t{bytes[2 * i + 2]} << 8) | bytes[2 * i + 3];
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (lone == LoneSurrogate::Replace) append_utf8(out, 0xFFFD);
            continue;
        }
        append_utf8(out, u);
    }
}

// The bytes as UTF-8 text, each ill-formed sequence (its maximal invalid prefix, as decode_utf8
// measures it) replaced by one U+FFFD: E2 82 41 gives U+FFFD then "A".
inline std::string utf8_lossy(ByteView b) {
    std::string out;
    out.reserve(b.size());
    for (size_t p = 0; p < b.size();) {
        auto [cp, len] = decode_utf8(b, p);
        p += len;
        append_utf8(out, cp.value_or(char32_t{0xFFFD}));
    }
    return out;
}
inline std::string utf8_lossy(std::string_view s) { return utf8_lossy(as_bytes(s)); }

// The single code point of UTF-8 text that holds exactly one well-formed character, else none.
inline std::optional<char32_t> single_code_point(std::string_view s) {
    if (s.empty()) return std::nullopt;
    const auto [cp, len] = decode_utf8(as_bytes(s), 0);
    if (!cp || len != s.size()) return std::nullopt;
    return cp;
}

// `s` without White_Space characters at both ends (an ill-formed sequence is not white space).
inline std::string_view trim_white_space(std::string_view s) {
    const ByteView b = as_bytes(s);
    size_t start = b.size(), end = 0;
    for (size_t p = 0; p < b.size();) {
        const auto [cp, len] = decode_utf8(b, p);
        if (!cp || !is_white_space(*cp)) {
            if (start == b.size()) start = p;
            end = p + len;
        }
        p += len;
    }
    return start < end ? s.substr(start, end - start) : std::string_view();
}

}  // namespace kestune::utils
