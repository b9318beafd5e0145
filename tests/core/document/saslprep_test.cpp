// SASLprep: the examples of RFC 4013 section 3, the mapping, normalisation and refusal rules,
// and spot checks of the generated stringprep tables.
#include "core/document/saslprep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kestune;
using namespace kestune::document;

namespace {

// Checks that preparing a string gives either the expected text or an error carrying one of the
// two messages below, on code points and through the UTF-8 entry point, and probes the character
// tables directly. Whole messages are compared, which also pins the order of the checks: when an
// input breaks two rules, the message shows which rule was tested first.
constexpr const char* kBidi = "SASLprep: failed bidirectional check";
constexpr const char* kProhibited = "SASLprep: failed prohibited character check";

}  // namespace

TEST(SaslPrep, PreparesOrRefuses) {
    struct Case {
        const char* name;
        std::u32string input;
        // Matters for U+0221 in these rows: refused when true, returned unchanged when false.
        bool prohibit_unassigned;
        std::optional<std::u32string> output;  // none: refused with `message`
        // A character of the wrong direction is reported as prohibited, not as a failed frame.
        // U+0061 U+0627 does not begin right-to-left, so its Arabic letter is refused with
        // kProhibited, while U+0627 U+0031 begins right-to-left but ends in a digit and gets
        // kBidi.
        const char* message;
    } cases[] = {
        // RFC 4013, section 3.
        {"soft hyphen mapped to nothing", U"I\u00ADX", true, U"IX", nullptr},
        {"no transformation", U"user", true, U"user", nullptr},
        {"case preserved", U"USER", true, U"USER", nullptr},
        {"output is NFKC", U"\u00AA", true, U"a", nullptr},
        {"output is NFKC (Roman nine)", U"\u2168", true, U"IX", nullptr},
        {"prohibited control", U"\u0007", true, std::nullopt, kProhibited},
        {"bidi frame", U"\u0627\u0031", true, std::nullopt, kBidi},
        // Mapping and normalisation.
        {"empty", U"", true, U"", nullptr},
        {"only mapped-away characters", U"\u00AD\u200B\uFEFF", true, U"", nullptr},
        {"no-break space becomes a space", U"a\u00A0b", true, U"a b", nullptr},
        {"line separator becomes a space", U"a\u2028b", true, U"a b", nullptr},
        {"ideographic space", U"x\u3000y", true, U"x y", nullptr},
        {"fi ligature", U"\uFB01", true, U"fi", nullptr},
        {"composed by NFKC", U"e\u0301", true, U"\u00E9", nullptr},
        {"mapped before the test", U"S\u00AASL\u00ADprep", true, U"SaSLprep", nullptr},
        // Refusals.
        {"control inside", U"ab\u0007c", true, std::nullopt, kProhibited},
        {"private use", U"\uE000", true, std::nullopt, kProhibited},
        {"non-character", U"a\uFFFE", true, std::nullopt, kProhibited},
        {"supplementary non-character", U"a\U0001FFFF", true, std::nullopt, kProhibited},
        {"ideographic description", U"\u2FF0", true, std::nullopt, kProhibited},
        {"tagging", U"a\U000E0041", true, std::nullopt, kProhibited},
        {"display-changing", U"a\u200Eb", true, std::nullopt, kProhibited},
        {"DEL", U"a\u007F", true, std::nullopt, kProhibited},
        {"C1 control", U"a\u0085", true, std::nullopt, kProhibited},
        // Bidirectional layout.
        {"Arabic alone", U"\u0627", true, U"\u0627", nullptr},
        {"Arabic frame with digit inside", U"\u0627\u0031\u0628", true, U"\u0627\u0031\u0628", nullptr},
        {"RandAL after L", U"a\u0627", true, std::nullopt, kProhibited},
        {"L inside RandAL frame", U"\u0627a\u0627", true, std::nullopt, kProhibited},
        {"frame test before prohibited test", U"\u05D0\u0007", true, std::nullopt, kBidi},
        // Unassigned code points.
        {"unassigned refused", U"\u0221", true, std::nullopt, kProhibited},
        {"unassigned allowed", U"\u0221", false, U"\u0221", nullptr},
    };
    for (const auto& c : cases) {
        auto r = saslprep(c.input, c.prohibit_unassigned);
        if (c.output) {
            // A failed assertion leaves the test here, so the dereference below is reached only
            // with a value; the remaining rows are then not run.
            ASSERT_TRUE(r) << c.name << ": " << r.error().message();
            EXPECT_EQ(*r, *c.output) << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            // Both refusals share this kind, so only the message tells them apart.
            EXPECT_EQ(r.error().kind(), ErrorKind::SaslPrepError) << c.name;
            EXPECT_EQ(r.error().message(), c.message) << c.name;
        }
    }
}

TEST(SaslPrep, Utf8Form) {
    EXPECT_EQ(*saslprep_utf8("I\xc2\xadX", true), "IX");
    EXPECT_EQ(*saslprep_utf8("\xef\xac\x81", true), "fi");
    // Three two-byte letters that are already composed come back byte for byte.
    EXPECT_EQ(*saslprep_utf8("\xc3\xa6\xc3\xb8\xc3\xa5", true), "\xc3\xa6\xc3\xb8\xc3\xa5");
    // The byte 0xFF cannot occur in UTF-8, and the failed decoding is reported with the same
    // message as a prohibited character.
    EXPECT_EQ(saslprep_utf8("a\xff", true).error().message(), kProhibited);  // not UTF-8
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the 1
    // would join \xa7. The bytes are U+0627 and the digit 1, the broken frame of the first test.
    EXPECT_EQ(saslprep_utf8("\xd8\xa7" "1", true).error().message(), kBidi);
}

TEST(SaslPrep, Tables) {
    struct Case {
        const char* name;
        bool (*test)(char32_t);
        // One member and one non-member of the table. Several pairs are neighbours, such as 0x1F
        // and 0x20 for C.2.1, so a range off by one at that edge fails.
        char32_t in, out;
    } cases[] = {
        {"A.1", in_table_a1, 0x0221, 0x0220},        {"A.1 plane 14", in_table_a1, 0xE0000, 0xE0001},
        {"B.1", in_table_b1, 0x180C, 0x180F},        {"C.1.2", in_table_c12, 0x2029, 0x200B},
        {"C.2.1", in_table_c21, 0x001F, 0x0020},     {"C.2.2", in_table_c22, 0x1D17A, 0x1D17B},
        {"C.8", in_table_c8, 0x206F, 0x2070},        {"C.9", in_table_c9, 0xE007F, 0xE0002},
        {"D.1 Hebrew", in_table_d1, 0x05D0, 0x0031}, {"D.1 Arabic", in_table_d1, 0xFEFC, 0x0041},
        {"D.2 Latin", in_table_d2, 0x0041, 0x0031},  {"D.2 CJK", in_table_d2, 0x4E00, 0x05D0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.test(c.in)) << c.name;
        EXPECT_FALSE(c.test(c.out)) << c.name;
    }
    // The first flag refuses right-to-left characters such as U+05D0, and the second leaves them
    // alone.
    EXPECT_TRUE(is_prohibited(0x05D0, true, false, false));
    EXPECT_FALSE(is_prohibited(0x05D0, false, true, false));
    // The last flag alone decides about unassigned code points; private use below is refused with
    // every flag off.
    EXPECT_TRUE(is_prohibited(0x0221, false, false, true));
    EXPECT_FALSE(is_prohibited(0x0221, false, false, false));
    EXPECT_TRUE(is_prohibited(0x10FFFD, false, false, false));  // private use, plane 16
}
