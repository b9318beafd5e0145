#include "core/device/converter_output.h"

#include <charconv>

#include "core/utils/ascii.h"
#include "core/utils/num.h"
#include "core/utils/text.h"
#include "core/utils/float_format.h"
#include "core/utils/utf8.h"

namespace kestune::device {

void OutputBuffer::put_int(int64_t v) {
    char buf[24];
    buf_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void OutputBuffer::put_i32(double v) { put_int(utils::to_i32(v)); }

void OutputBuffer::put_fixed3(double v) { utils::append_fixed3(buf_, v); }

void OutputBuffer::put_bbox(double x0, double y0, double x1, double y1) {
    utils::append_fixed3(buf_, x0);
    buf_.push_back(',');
    utils::append_fixed3(buf_, y0);
    buf_.push_back(',');
    utils::append_fixed3(buf_, x1);
    buf_.push_back(',');
    utils::append_fixed3(buf_, y1);
}

void OutputBuffer::put_plain(double v) { utils::append_float_plain(buf_, v); }

namespace {

constexpr bool is_stripped_control(uint8_t c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Plain ASCII that is written as it stands.
constexpr bool is_plain(uint8_t c) {
    return c >= 0x20 && c < 0x80 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
}

// A surrogate code point in UTF-8 form (ED A0..BF 80..BF): ill-formed, but one character.
bool is_encoded_surrogate(ByteView b, size_t p) {
    return b[p] == 0xED && p + 2 < b.size() && b[p + 1] >= 0xA0 && b[p + 1] <= 0xBF && (b[p + 2] & 0xC0) == 0x80;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void OutputBuffer::put_text(std::string_view s, Controls controls) {
    const ByteView b = as_bytes(s);
    const bool xml_safe = controls == kStripControls || controls == kReplaceControls;
    size_t run = 0;  // start of the bytes not yet appended that are copied as they stand
    size_t p = 0;
    // Appends the run before `p`, then `with` in place of the `len` bytes at `p`.
    auto substitute = [&](std::string_view with, size_t len) {
        buf_.append(s.substr(run, p - run));
        buf_.append(with);
        p += len;
        run = p;
    };
    while (p < b.size()) {
        const uint8_t c = b[p];
        if (is_plain(c)) {
            ++p;
            continue;
        }
        if (c < 0x80) {
            if (const char* e = utils::entity_of(static_cast<char>(c))) {
                substitute(e, 1);
            } else if ((controls == kStripControls && is_stripped_control(c)) || (controls == kStripNul && c == 0)) {
                substitute({}, 1);
            } else if (controls == kReplaceControls && is_stripped_control(c)) {
                substitute(kReplacement, 1);
            } else {
                ++p;  // a control character that stays
            }
            continue;
        }
        const auto [cp, len] = utils::decode_utf8(b, p);
        if (cp && !(xml_safe && (*cp == 0xFFFE || *cp == 0xFFFF))) {
            p += len;
        } else if (cp) {  // a noncharacter that no XML document may hold
            substitute(controls == kStripControls ? std::string_view{} : kReplacement, len);
        } else if (controls == kReplaceControls && is_encoded_surrogate(b, p)) {
            substitute(kReplacement, 3);
        } else {
            substitute(kReplacement, len);  // the ill-formed sequence
        }
    }
    buf_.append(s.substr(run));
}

std::string_view declared_charset(std::string_view codec) {
    // UTF-8 under any of its spellings (utf-8, UTF8, utf_8) is declared as the caller wrote it.
    char folded[8];
    size_t n = 0;
    for (char c : codec) {
        if (c == '-' || c == '_') continue;
        if (n == sizeof folded) return "utf-8";
        folded[n++] = to_ascii_lower(c);
    }
    if (std::string_view(folded, n) == "utf8") return codec;
    return "utf-8";
}

Result<void> OutputBuffer::commit() {
    if (error_) {
        buf_.clear();
        return fail(*error_);
    }
    if (buf_.empty()) return {};
    auto r = sink_.write(as_bytes(buf_));
    buf_.clear();
    if (!r) error_ = r.error();
    return r;
}

Result<void> OutputBuffer::flush() {
    if (auto r = commit(); !r) return r;
    auto r = sink_.flush();
    if (!r) error_ = r.error();
    return r;
}

Result<void> OutputBuffer::status() const {
    if (error_) return fail(*error_);
    return {};
}

}  // namespace kestune::device
