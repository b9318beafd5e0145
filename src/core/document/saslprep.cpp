/*
 * Prepares password text in steps: characters of table B.1 are dropped and non-ASCII spaces become
 * U+0020, ICU normalises the result to NFKC, the ends of the text are tested for direction, and
 * then each character is tested against the prohibited tables. The tests run after normalisation,
 * so they judge what NFKC produced and not what was typed. The UTF-8 entry point decodes, calls
 * the UTF-32 one and encodes its result. The tables are constant, and no state is kept between
 * calls.
 */
#include "core/document/saslprep.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

#include "core/document/generated/saslprep_tables.h"
#include "core/utils/utf8.h"

namespace kestune::document {

namespace {

using generated::CodeRange;

// Binary search that needs the table sorted by `lo` with no overlapping ranges. upper_bound finds
// the first range starting after `c`, so the one before it is the only range that can hold `c`. In
// kB1, 0x200C stops at 0x2060 and the range before it, 0x200B to 0x200D, matches; 0x200E stops
// there too but lies past `hi`.
bool in_ranges(const CodeRange* table, size_t n, char32_t c) {
    const CodeRange* end = table + n;
    const CodeRange* it = std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
    return it != table && c <= (it - 1)->hi;
}

template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
    return in_ranges(table, N, c);
}

constexpr CodeRange kB1[] = {{0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x1806, 0x1806}, {0x180B, 0x180D},
                             {0x200B, 0x200D}, {0x2060, 0x2060}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}};
constexpr CodeRange kC12[] = {{0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
                              {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
constexpr CodeRange kC22[] = {{0x0080, 0x009F}, {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x180E, 0x180E},
                              {0x200C, 0x200D}, {0x2028, 0x2029}, {0x2060, 0x2063}, {0x206A, 0x206F},
                              {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFC}, {0x1D173, 0x1D17A}};
constexpr CodeRange kC8[] = {{0x0340, 0x0341}, {0x200E, 0x200F}, {0x202A, 0x202E}, {0x206A, 0x206F}};

bool in_table_c3(char32_t c) {
    return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) || (c >= 0x100000 && c <= 0x10FFFD);
}
// The mask ignores the plane and the lowest bit, so the last two code points of each plane match:
// 0x1FFFF & 0xFFFE is 0xFFFE.
bool in_table_c4(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }
bool in_table_c6(char32_t c) { return c >= 0xFFF9 && c <= 0xFFFD; }
bool in_table_c7(char32_t c) { return c >= 0x2FF0 && c <= 0x2FFB; }

PdfError bidi_failure() { return PdfError::saslprep("failed bidirectional check"); }
PdfError prohibited_failure() { return PdfError::saslprep("failed prohibited character check"); }

// NFKC through ICU (UTF-32 -> UTF-16 -> normalised UTF-16 -> UTF-32).
Result<std::u32string> nfkc(const std::u32string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* norm = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status)) return fail(PdfError::saslprep("NFKC normalisation unavailable"));

    const auto* src = reinterpret_cast<const UChar32*>(text.data());
    const int32_t src_len = static_cast<int32_t>(text.size());
    // A code point takes at most two UTF-16 units; the extra one leaves room for a terminator.
    std::vector<UChar> utf16(text.size() * 2 + 1);
    int32_t utf16_len = 0;
    u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_len, src, src_len, &status);
    // Surrogate code points fail the conversion here, which matters because is_prohibited tests no
    // table of them.
    if (U_FAILURE(status)) return fail(prohibited_failure());

    // NFKC expands a character to at most 18 code units; retry once with the exact size.
    std::vector<UChar> normalized(static_cast<size_t>(utf16_len) * 4 + 16);
    int32_t n = unorm2_normalize(norm, utf16.data(), utf16_len, normalized.data(),
                                 static_cast<int32_t>(normalized.size()), &status);
    // On overflow ICU still returns the length it needs. The status has to be cleared first, since
    // ICU functions do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        normalized.resize(static_cast<size_t>(n));
        n = unorm2_normalize(norm, utf16.data(), utf16_len, normalized.data(), n, &status);
    }
    if (U_FAILURE(status)) return fail(prohibited_failure());

    // UTF-32 never needs more units than UTF-16, so n is enough; surrogate pairs make the result
    // shorter, hence the cut to out_len.
    std::u32string out(static_cast<size_t>(n), U'\0');
    int32_t out_len = 0;
    u_strToUTF32(reinterpret_cast<UChar32*>(out.data()), n, &out_len, normalized.data(), n, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return fail(prohibited_failure());
    out.resize(static_cast<size_t>(out_len));
    return out;
}

}  // namespace

bool in_table_a1(char32_t c) { return in_ranges(generated::kTableA1, generated::kTableA1Size, c); }
bool in_table_b1(char32_t c) { return in_ranges(kB1, c); }
bool in_table_c12(char32_t c) { return in_ranges(kC12, c); }
bool in_table_c21(char32_t c) { return c <= 0x1F || c == 0x7F; }
bool in_table_c22(char32_t c) { return in_ranges(kC22, c); }
bool in_table_c8(char32_t c) { return in_ranges(kC8, c); }
bool in_table_c9(char32_t c) { return c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F); }
bool in_table_d1(char32_t c) { return in_ranges(generated::kTableD1, generated::kTableD1Size, c); }
bool in_table_d2(char32_t c) { return in_ranges(generated::kTableD2, generated::kTableD2Size, c); }

bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1) {
    return in_table_c12(c) || in_table_c21(c) || in_table_c22(c) || in_table_c3(c) || in_table_c4(c) ||
           in_table_c6(c) || in_table_c7(c) || in_table_c8(c) || in_table_c9(c) || (check_d1 && in_table_d1(c)) ||
           (check_d2 && in_table_d2(c)) || (check_a1 && in_table_a1(c));
}

Result<std::u32string> saslprep(std::u32string_view data, bool prohibit_unassigned_code_points) {
    if (data.empty()) return std::u32string();
    std::u32string mapped;
    mapped.reserve(data.size());
    for (char32_t c : data) {
        if (in_table_b1(c)) continue;
        mapped.push_back(in_table_c12(c) ? U' ' : c);
    }
    // A text of soft hyphens (U+00AD) alone is empty by now and succeeds as such.
    if (mapped.empty()) return mapped;
    std::u32string text = KESTUNE_TRY(nfkc(mapped));
    if (text.empty()) return text;

    // The first character sets the direction. Text starting in D.1 must also end there and hold no
    // D.2 character; other text may hold no D.1 character. U+0627 followed by '1' fails the bidi
    // test, while 'a' followed by U+0627 gets the prohibited-character error, because that rule is
    // enforced through is_prohibited.
    const bool rtl = in_table_d1(text.front());
    if (rtl && !in_table_d1(text.back())) return fail(bidi_failure());
    for (char32_t c : text) {
        if (is_prohibited(c, !rtl, rtl, prohibit_unassigned_code_points)) return fail(prohibited_failure());
    }
    return text;
}

Result<std::string> saslprep_utf8(std::string_view data, bool prohibit_unassigned_code_points) {
    std::u32string text;
    text.reserve(data.size());
    const ByteView bytes = as_bytes(data);
    for (size_t p = 0; p < bytes.size();) {
        auto [cp, len] = utils::decode_utf8(bytes, p);
        if (!cp) return fail(prohibited_failure());
        text.push_back(*cp);
        p += len;
    }
    std::u32string prepared = KESTUNE_TRY(saslprep(text, prohibit_unassigned_code_points));
    std::string out;
    out.reserve(prepared.size());
    for (char32_t c : prepared) utils::append_utf8(out, c);
    return out;
}

}  // namespace kestune::document
