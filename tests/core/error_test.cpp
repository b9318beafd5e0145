/*
 * Pins down the exact text of the errors and the way they travel through calls. A table compares
 * the message of each constructed error with a literal, the I/O case checks the kind and the
 * system's own description, and two small functions show an error passing through KESTUNE_TRY
 * unchanged.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace kestune;

// Code points are printed in lowercase hexadecimal (0xD800 gives 0xd800) but object numbers in
// decimal. A not_implemented error is its text alone, without a prefix.
TEST(PdfError, MessagesHaveTheirFixedFormats) {
    struct Case {
        PdfError err;
        const char* text;
    } cases[] = {
        {PdfError::token_error(12, "invalid number"), "invalid token at position 12: invalid number"},
        {PdfError::unexpected_eof(), "unexpected end of input"},
        {PdfError::unknown_glyph("foo"), "unknown glyph name: foo"},
        {PdfError::invalid_unicode(0x110000), "invalid unicode codepoint: 0x110000"},
        {PdfError::invalid_unicode(0xD800), "invalid unicode codepoint: 0xd800"},
        {PdfError::type_error("int", "real"), "type error: expected int, got real"},
        {PdfError::key_error("Type"), "key not found: Type"},
        {PdfError::object_not_found(42), "PDF object not found: 42"},
        {PdfError::no_valid_xref(), "no valid xref table found"},
        {PdfError::syntax_error("bad"), "PDF syntax error: bad"},
        {PdfError::no_page_labels(), "document has no page labels"},
        {PdfError::not_initialized(), "PDF document not initialized"},
        {PdfError::decode_error("x"), "decode error: x"},
        {PdfError::not_implemented("Unsupported filter"), "Unsupported filter"},
        {PdfError::invalid_argument("y"), "invalid argument: y"},
        {PdfError::saslprep("z"), "SASLprep: z"},
        {PdfError::cmap_not_found("UniJIS"), "CMap not found: UniJIS"},
        {PdfError::destination_not_found("d"), "named destination not found: d"},
        {PdfError::encryption_error("e"), "encryption error: e"},
        {PdfError::out_of_memory("page 3"), "out of memory: page 3"},
    };
    for (auto& c : cases) EXPECT_EQ(c.err.message(), c.text);
}

TEST(PdfError, IoCarriesTheSystemDescription) {
    auto e = PdfError::io(std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    // The expected text is taken from the same error code, because the wording for ENOENT depends
    // on the platform.
    EXPECT_EQ(e.message(), "io error: " + std::error_code(ENOENT, std::generic_category()).message());
}

static Result<int> half(int v) {
    if (v % 2) return fail(PdfError::invalid_argument("odd"));
    return v / 2;
}
static Result<int> quarter(int v) {
    // On failure the macro returns the error from quarter, so h is only ever a valid half.
    int h = KESTUNE_TRY(half(v));
    return KESTUNE_TRY(half(h));
}

TEST(PdfError, TryPropagates) {
    // 8 gives 4 and then 2. 6 gives 3, which is odd, so the second call fails.
    EXPECT_EQ(*quarter(8), 2);
    EXPECT_EQ(quarter(6).error().message(), "invalid argument: odd");
}
