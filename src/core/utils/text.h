// Small pure text helpers: decoding PDF text strings, shortening for display, clean-up and
// HTML/XML escaping for the outputs, letter and roman numbering, and the fixed box format.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/bytes.h"
#include "core/utils/matrix.h"

namespace kestune::utils {

// A PDF text string as UTF-8: UTF-16BE after a FE FF byte-order mark (an unpaired surrogate
// becomes U+FFFD, a final odd byte is ignored), otherwise PDFDocEncoding, one character per byte.
std::string decode_text(ByteView bytes);

// The code point PDFDocEncoding gives to a byte (undefined codes as decode_text maps them).
char32_t pdfdoc_code_point(uint8_t b);

// The PDFDocEncoding bytes of UTF-8 text, one byte per character; none when the text is not valid
// UTF-8 or holds a character that PDFDocEncoding cannot write.
std::optional<std::string> encode_pdfdoc(std::string_view utf8);

// Shortens UTF-8 text to at most `size` characters (code points): up to 6, the first `size`
// characters; beyond that the first h and last h characters around " ... ", h = (size - 5) / 2.
std::string shorten_str(std::string_view s, size_t size);

// The text without U+0000 characters.
std::string make_compat_str(std::string_view s);

// Lower-case bijective base-26 letter numbering (1 a, 26 z, 27 aa); 0 fails.
std::expected<std::string, const char*> format_int_alpha(uint32_t value);

// Lower-case roman numeral for 1 to 3999; other values fail.
std::expected<std::string, const char*> format_int_roman(uint32_t value);

// The entity that enc writes for one of & < > " ' (&amp; &lt; &gt; &quot; &#x27;), or null.
constexpr const char* entity_of(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#x27;";
        default: return nullptr;
    }
}

// `s` escaped for HTML and XML (& < > " '). Returns `s` itself when nothing needs escaping (no
// copy, no allocation); otherwise the escaped text is built in `scratch` and a view of it returned.
std::string_view enc(std::string_view s, std::string& scratch);

// Appends `s`, escaped as by enc, to `out`.
void append_enc(std::string& out, std::string_view s);

// The bytes as text (invalid UTF-8 replaced by U+FFFD) in double quotes, as a debug rendering
// shows it: backslash, quote, TAB, CR, LF and NUL as backslash escapes, other control characters
// (C0, DEL, C1) as \u{hex}.
void append_debug_quoted(std::string& out, ByteView bytes);
inline std::string debug_quoted(ByteView bytes) {
    std::string out;
    append_debug_quoted(out, bytes);
    return out;
}

// "x0,y0,x1,y1", each coordinate with exactly three decimals ("NaN", "inf", "-inf" as such).
std::string bbox2str(const Rect& box);

// Appends `s` (UTF-8) in double quotes for object representations: `"` and `\` escaped with a
// backslash; tab, CR, LF and NUL as \t \r \n \0; controls, format, surrogate, private-use,
// unassigned and separator characters (the plain space excepted) and grapheme extenders as
// \u{hex}. Invalid UTF-8 reads as U+FFFD.
void append_quoted(std::string& out, std::string_view s);

// Appends the shortest decimal form that reads back as v ("NaN", "inf", "-inf" spelled out).
void append_shortest(std::string& out, double v);
// Appends `v` with exactly three decimals, as bbox2str writes each coordinate.
void append_fixed3(std::string& out, double v);

}  // namespace kestune::utils
