/*
 * Turns text from stored order into display order with ICU. The get_text methods of lines and
 * boxes join element texts and pass them through a cheap byte scan. Only text that may hold
 * right-to-left characters goes on to be split at "\n", converted to UTF-16, reordered by
 * paragraph and, if Arabic presentation forms are present, normalized. An ICU or conversion
 * failure is not reported: the step concerned hands its input back unchanged.
 */
#include "core/layout/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>
#include <memory>
#include <vector>

#include "core/utils/utf8.h"

namespace kestune::layout {

namespace {

// Text without any code point from U+0590 on has no right-to-left character and no bidi control,
// so it is already in visual order. Lead bytes below 0xD6 start code points below U+0580.
bool may_need_bidi(std::string_view text) {
    // The scan may say yes needlessly but not miss a right-to-left character: a curly quote U+2019
    // (E2 80 99) returns true because E2 is above D6, which costs only a full bidi pass.
    const ByteView b = as_bytes(text);
    for (size_t p = 0; p < b.size(); ++p) {
        const uint8_t c = b[p];
        if (c < 0xD6 || c >= 0xF8 || (c & 0xC0) == 0x80) continue;
        if (c > 0xD6) return true;
        if (p + 1 < b.size() && b[p + 1] >= 0x90) return true;  // U+0590 .. U+05BF
    }
    return false;
}

struct BidiCloser {
    void operator()(UBiDi* b) const { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

// UTF-8 to UTF-16, invalid sequences replaced by U+FFFD. Empty on failure.
bool to_utf16(std::string_view s, std::vector<UChar>& out) {
    if (s.size() > static_cast<size_t>(INT32_MAX)) return false;
    // UTF-16 never needs more units than UTF-8 has bytes (1 byte gives 1 unit, 4 bytes give 2), so
    // this size is enough and leaves one for ICU's terminator.
    out.resize(s.size() + 1);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                         0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return false;
    out.resize(static_cast<size_t>(len));
    return true;
}

void append_utf16(std::string& out, const UChar* s, int32_t n) {
    for (int32_t i = 0; i < n;) {
        UChar32 cp;
        // U16_NEXT advances i by one or two units, hence no increment in the loop header. An
        // unpaired surrogate comes back as itself and is replaced below, since UTF-8 cannot encode
        // it.
        U16_NEXT(s, i, n, cp);
        utils::append_utf8(out, (cp >= 0xD800 && cp <= 0xDFFF) ? char32_t{0xFFFD} : static_cast<char32_t>(cp));
    }
}

}  // namespace

bool may_need_reorder(std::string_view text) { return may_need_bidi(text); }

bool contains_arabic_presentation_forms(std::string_view text) {
    // U+FB50..U+FDFF is EF AD 90 .. EF B7 BF; U+FE70..U+FEFF is EF B9 B0 .. EF BB BF.
    const ByteView b = as_bytes(text);
    for (size_t p = 0; p + 2 < b.size(); ++p) {
        if (b[p] != 0xEF) continue;
        // The lead byte EF supplies the F000 bits. For EF AD 90: 2D shifted by 6 is B40, plus 10
        // is B50, giving U+FB50.
        const char32_t cp = (char32_t{b[p + 1]} & 0x3F) << 6 | (char32_t{b[p + 2]} & 0x3F) | 0xF000;
        if ((cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF)) return true;
    }
    return false;
}

std::string reorder_single_line(std::string_view line) {
    std::string out;
    if (!may_need_bidi(line)) return std::string(line);
    std::vector<UChar> u16;
    if (!to_utf16(line, u16) || u16.empty()) return std::string(line);
    UErrorCode err = U_ZERO_ERROR;
    BidiPtr para(ubidi_openSized(static_cast<int32_t>(u16.size()), 0, &err));
    BidiPtr sub(ubidi_open());
    // para keeps a pointer to the text in u16 and sub refers to para, so u16 must stay unmodified
    // and outlive both. The declaration order ensures sub is closed first.
    if (U_FAILURE(err) || !para || !sub) return std::string(line);
    // Each paragraph takes its level from its first strong character, left to right when none.
    ubidi_setPara(para.get(), u16.data(), static_cast<int32_t>(u16.size()), UBIDI_DEFAULT_LTR, nullptr, &err);
    if (U_FAILURE(err)) return std::string(line);
    const int32_t count = ubidi_countParagraphs(para.get());
    if (count <= 0) return std::string(line);
    out.reserve(line.size());
    // Plain reordering keeps the number of units, so a buffer as long as the whole line fits any
    // of its paragraphs.
    std::vector<UChar> visual(u16.size());
    for (int32_t i = 0; i < count; ++i) {
        int32_t start = 0, limit = 0;
        ubidi_getParagraphByIndex(para.get(), i, &start, &limit, nullptr, &err);
        if (U_FAILURE(err)) return std::string(line);
        ubidi_setLine(para.get(), start, limit, sub.get(), &err);
        if (U_FAILURE(err)) return std::string(line);
        // No option: characters are only reordered, never mirrored.
        const int32_t n = ubidi_writeReordered(sub.get(), visual.data(), static_cast<int32_t>(visual.size()), 0, &err);
        if (U_FAILURE(err)) return std::string(line);
        append_utf16(out, visual.data(), n);
    }
    return out;
}

std::string reorder_text_per_line(std::string_view text) {
    if (!may_need_bidi(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        // A byte search is enough, as "\n" cannot occur inside a multi-byte UTF-8 sequence. For
        // "a\n" the loop ends with pos at the size, adding no extra line.
        const size_t nl = text.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        if (end > pos) out += reorder_single_line(text.substr(pos, end - pos));
        if (nl == std::string_view::npos) break;
        out.push_back('\n');
        pos = nl + 1;
    }
    return out;
}

std::string normalize_presentation_forms_for_output(std::string_view text) {
    if (!contains_arabic_presentation_forms(text)) return std::string(text);
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&err);
    std::vector<UChar> u16;
    if (U_FAILURE(err) || !to_utf16(text, u16)) return std::string(text);
    // NFKC grows text by at most a factor of 18 (U+FDFA); ask ICU for the size first.
    const int32_t need = unorm2_normalize(nfkc, u16.data(), static_cast<int32_t>(u16.size()), nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::string(text);
    // The sizing call normally ends in U_BUFFER_OVERFLOW_ERROR. ICU functions return at once when
    // entered with a failure code, so without this reset the second call would do nothing.
    err = U_ZERO_ERROR;
    std::vector<UChar> norm(static_cast<size_t>(need) + 1);
    const int32_t n = unorm2_normalize(nfkc, u16.data(), static_cast<int32_t>(u16.size()), norm.data(),
                                       static_cast<int32_t>(norm.size()), &err);
    if (U_FAILURE(err)) return std::string(text);
    std::string out;
    out.reserve(static_cast<size_t>(n) * 2);
    append_utf16(out, norm.data(), n);
    return out;
}

std::string reorder_text_for_output(std::string_view text) {
    // Reordering must come first. Normalizing splits the ligature U+FEFB into U+0644 U+0627, and a
    // later reordering would reverse that pair.
    std::string reordered = reorder_text_per_line(text);
    if (!contains_arabic_presentation_forms(reordered)) return reordered;
    return normalize_presentation_forms_for_output(reordered);
}

std::string collect_reordered_text(std::span<const TextLineElement> elements) {
    size_t total = 0;
    for (const auto& e : elements) total += element_text(e).size();
    std::string joined;
    joined.reserve(total);
    // Elements are joined before reordering so that a right-to-left run spanning several of them
    // is reversed as a whole.
    for (const auto& e : elements) joined += element_text(e);
    if (!may_need_bidi(joined)) return joined;
    return reorder_text_for_output(joined);
}

std::string LTTextLineHorizontal::get_text() const { return collect_reordered_text(elements); }
std::string LTTextLineVertical::get_text() const { return collect_reordered_text(elements); }

namespace {
template <class Box>
std::string box_text(const Box& b) {
    std::string out;
    // Each line is handled alone, so one line's presentation forms do not cause NFKC to rewrite,
    // say, U+FB01 as "fi" in its neighbours.
    for (const auto& l : b.lines) out += collect_reordered_text(l.elements);
    return out;
}
}  // namespace

std::string LTTextBoxHorizontal::get_text() const { return box_text(*this); }
std::string LTTextBoxVertical::get_text() const { return box_text(*this); }

}  // namespace kestune::layout
