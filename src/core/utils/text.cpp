/*
 * Converts strings between PDF text encodings and UTF-8, shortens them by character count, and
 * formats numbers, boxes and quoted or entity-escaped text. One 256-entry table, built at compile
 * time, serves both directions of the PDFDocEncoding conversion: decoding indexes it by byte,
 * encoding searches it for the code point. The `append_` functions write onto the end of a
 * caller's string and keep what it already holds, so that output can be built up piece by piece.
 * The quoting functions decode UTF-8 one code point at a time and put U+FFFD where decoding fails.
 */
#include "core/utils/text.h"

#include "core/utils/utf8.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>

namespace kestune::utils {

namespace {

// PDFDocEncoding (ISO 32000-1, Annex D). Undefined codes: controls 0x00-0x17 map to themselves
// except 0x16 -> U+0017; 0x7F, 0x9F and 0xAD map to U+0000.
constexpr std::array<char16_t, 256> kPdfDocEncoding = [] {
    std::array<char16_t, 256> t{};
    // The identity fill comes first because the lines below overwrite only the codes that differ
    // from it.
    for (int i = 0; i < 256; ++i) t[i] = static_cast<char16_t>(i);  // ASCII and Latin-1 ranges
    t[0x16] = 0x0017;
    constexpr char16_t k18[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    for (int i = 0; i < 8; ++i) t[0x18 + i] = k18[i];
    t[0x7F] = 0;
    constexpr char16_t k80[32] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
        0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 0x88
        0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
        0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000,  // 0x98
    };
    for (int i = 0; i < 32; ++i) t[0x80 + i] = k80[i];
    t[0xA0] = 0x20AC;
    t[0xAD] = 0;
    return t;
}();


// A byte that starts a character (not a UTF-8 continuation byte).
inline bool starts_char(char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }

// Byte offset just after the first n characters of s (s.size() when it has fewer).
size_t prefix_bytes(std::string_view s, size_t n) {
    size_t i = 0;
    for (; i < s.size(); ++i) {
        if (starts_char(s[i])) {
            // Stopping at the start of character n + 1, not at the start of character n, keeps the
            // continuation bytes of the last counted character: for "éa" and n = 1 the result is
            // 2.
            if (n == 0) return i;
            --n;
        }
    }
    return s.size();
}

// Byte offset where the last n characters of s begin (0 when it has fewer).
size_t suffix_start(std::string_view s, size_t n) {
    // Without this test `--n` below would wrap around and the whole string would count as the
    // suffix.
    if (n == 0) return s.size();
    for (size_t i = s.size(); i > 0; --i) {
        if (starts_char(s[i - 1]) && --n == 0) return i - 1;
    }
    return 0;
}

// Counts lead bytes, so a stray continuation byte adds nothing and malformed input is not
// reported.
size_t count_chars(std::string_view s) {
    size_t n = 0;
    for (char c : s) n += starts_char(c);
    return n;
}

// `entity_of` is called for exactly these characters, so one added here needs an entity there too.
constexpr std::string_view kSpecial = "&<>\"'";

}  // namespace

char32_t pdfdoc_code_point(uint8_t b) { return kPdfDocEncoding[b]; }

// Gives nullopt as a whole, with no partial result, when the input is malformed or a code point
// has no byte. U+00A0 is such a case: byte 0xA0 holds U+20AC and no other entry holds U+00A0.
std::optional<std::string> encode_pdfdoc(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const ByteView bytes = as_bytes(utf8);
    for (size_t p = 0; p < bytes.size();) {
        auto [cp, len] = decode_utf8(bytes, p);
        if (!cp) return std::nullopt;
        p += len;
        // A code point that is its own byte wins (U+0000 is byte 0, not an undefined code that
        // decodes to it; U+0017 is byte 0x17).
        int found = -1;
        if (*cp < 256 && kPdfDocEncoding[*cp] == *cp) {
            found = static_cast<int>(*cp);
        } else {
            // Reached by code points that sit at another byte: U+2022 is found at 0x80.
            for (int b = 0; b < 256 && found < 0; ++b) {
                if (kPdfDocEncoding[b] == *cp) found = b;
            }
        }
        if (found < 0) return std::nullopt;
        out.push_back(static_cast<char>(found));
    }
    return out;
}

// Chooses by the first two bytes: FE FF means UTF-16BE and is itself dropped; anything else, a
// UTF-8 byte order mark included, is read byte by byte through the table.
std::string decode_text(ByteView bytes) {
    std::string out;
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        append_utf16be(out, bytes.subspan(2), LoneSurrogate::Replace);
        return out;
    }
    out.reserve(bytes.size());
    for (uint8_t b : bytes) append_utf8(out, kPdfDocEncoding[b]);
    return out;
}

// Sizes count characters, not bytes. Up to 6 the text is simply cut, which also keeps `size - 5`
// below from wrapping.
std::string shorten_str(std::string_view s, size_t size) {
    if (size <= 6) return std::string(s.substr(0, prefix_bytes(s, size)));
    if (count_chars(s) > size) {
        // The " ... " takes 5 characters and the rest is halved, rounding down: size 10 gives h =
        // 2 and a result of 9 characters. Since the text has more than 2h + 5 characters here,
        // head and tail cannot overlap.
        const size_t h = (size - 5) / 2;
        const size_t head = prefix_bytes(s, h);
        const size_t tail = suffix_start(s, h);
        std::string out;
        out.reserve(head + 5 + (s.size() - tail));
        out.append(s.substr(0, head));
        out.append(" ... ");
        out.append(s.substr(tail));
        return out;
    }
    return std::string(s);
}

// Drops NUL bytes; working on bytes is enough because no multi-byte UTF-8 sequence contains one.
std::string make_compat_str(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\0') out.push_back(c);
    return out;
}

std::expected<std::string, const char*> format_int_alpha(uint32_t value) {
    if (value == 0) return std::unexpected("value must be positive");
    char buf[8];  // 26^7 > 2^32
    size_t pos = sizeof buf;
    uint32_t v = value;
    while (v > 0) {
        // The letters have no zero digit, so each round shifts 1..26 to 0..25 first. For 28: 27 %
        // 26 = 1 writes 'b', then 27 / 26 = 1 becomes 0 and writes 'a', giving "ab".
        --v;
        buf[--pos] = static_cast<char>('a' + v % 26);
        v /= 26;
    }
    return std::string(buf + pos, sizeof buf - pos);
}

std::expected<std::string, const char*> format_int_roman(uint32_t value) {
    // The upper bound also protects the tables: a thousands digit of 4 would read `kFive[3]`, past
    // its end.
    if (value == 0 || value >= 4000) return std::unexpected("value must be in range 1..4000");
    static constexpr char kOne[4] = {'i', 'x', 'c', 'm'};
    static constexpr char kFive[3] = {'v', 'l', 'd'};
    char buf[16];  // 3888 = mmmdccclxxxviii, 15 letters
    size_t pos = sizeof buf;
    uint32_t v = value;
    // Goes from the units digit upwards: 1994 writes "iv", "xc", "cm" and "m" from the right,
    // giving "mcmxciv". A zero digit writes nothing.
    for (int p = 0; v > 0; ++p, v /= 10) {
        const uint32_t d = v % 10;
        // Letters of this position, written back to front.
        if (d == 9) {
            buf[--pos] = kOne[p + 1];
            buf[--pos] = kOne[p];
        } else if (d == 4) {
            buf[--pos] = kFive[p];
            buf[--pos] = kOne[p];
        } else {
            for (uint32_t i = 0; i < d % 5; ++i) buf[--pos] = kOne[p];
            if (d >= 5) buf[--pos] = kFive[p];
        }
    }
    return std::string(buf + pos, sizeof buf - pos);
}

void append_enc(std::string& out, std::string_view s) {
    size_t start = 0;
    for (size_t i = s.find_first_of(kSpecial); i != std::string_view::npos; i = s.find_first_of(kSpecial, i + 1)) {
        out.append(s.substr(start, i - start));
        out.append(entity_of(s[i]));
        start = i + 1;
    }
    // When the last character was special, `start` equals the size and this appends an empty
    // piece.
    out.append(s.substr(start));
}

// Returns `s` itself when nothing needs escaping, leaving `scratch` untouched; otherwise a view of
// `scratch`, valid until that string changes. `s` must not point into `scratch`, which is cleared
// before `s` is copied.
std::string_view enc(std::string_view s, std::string& scratch) {
    const size_t first = s.find_first_of(kSpecial);
    if (first == std::string_view::npos) return s;
    scratch.clear();
    scratch.reserve(s.size() + 16);
    scratch.append(s.substr(0, first));
    scratch.append(entity_of(s[first]));
    append_enc(scratch, s.substr(first + 1));
    return scratch;
}

namespace {

// Writes NaN and the infinities by name; false for a finite value, which the caller writes.
bool append_nonfinite(std::string& out, double v) {
    if (std::isnan(v)) {
        out.append("NaN");
        return true;
    }
    if (std::isinf(v)) {
        out.append(v < 0 ? "-inf" : "inf");
        return true;
    }
    return false;
}

}  // namespace

void append_debug_quoted(std::string& out, ByteView bytes) {
    out.push_back('"');
    size_t p = 0;
    while (p < bytes.size()) {
        auto [cp, len] = decode_utf8(bytes, p);
        p += len;
        const char32_t c = cp.value_or(0xFFFD);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    char buf[8];
                    int n = 0;
                    // Digits come out lowest first and are then written in reverse. Zero would
                    // yield no digits, but it has its own case above.
                    for (char32_t v = c; v; v >>= 4) buf[n++] = kHex[v & 0xF];
                    out += "\\u{";
                    while (n) out.push_back(buf[--n]);
                    out.push_back('}');
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
}

void append_shortest(std::string& out, double v) {
    if (append_nonfinite(out, v)) return;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Small negative values keep their sign: -0.0001 gives "-0.000".
void append_fixed3(std::string& out, double v) {
    if (append_nonfinite(out, v)) return;
    char buf[330];  // the largest finite double has 309 integer digits
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    out.append(buf, r.ptr);
}

std::string bbox2str(const Rect& box) {
    std::string out;
    out.reserve(48);
    for (size_t i = 0; i < 4; ++i) {
        if (i) out.push_back(',');
        append_fixed3(out, box[i]);
    }
    return out;
}

namespace {

// The answer follows the Unicode data of the ICU library in use. Spaces other than U+0020 are
// escaped since they look alike, and grapheme extenders such as U+0301 because they would attach
// to the character before them.
bool needs_unicode_escape(char32_t c) {
    const UChar32 u = static_cast<UChar32>(c);
    switch (u_charType(u)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != U' ';
        default:
            return u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
    const ByteView bytes = as_bytes(s);
    out.push_back('"');
    size_t p = 0;
    while (p < bytes.size()) {
        auto [cp, len] = decode_utf8(bytes, p);
        p += len;
        const char32_t c = cp.value_or(U'\uFFFD');
        switch (c) {
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            case U'\0': out += "\\0"; break;
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            default:
                if (needs_unicode_escape(c)) {
                    char buf[8];
                    // Eight bytes suffice, as the largest code point, 10FFFF, has six hex digits.
                    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out.push_back('}');
                } else {
                    append_utf8(out, c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace kestune::utils
