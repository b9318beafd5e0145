// SASLprep (RFC 4013 over the stringprep tables of RFC 3454): the preparation of revision-6
// passwords. Maps, normalises to NFKC and refuses prohibited characters and bad bidi layouts.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kestune::document {

// The prepared text, or a SaslPrepError "failed bidirectional check" / "failed prohibited
// character check". `prohibit_unassigned_code_points` refuses code points unassigned in Unicode 3.2.
Result<std::u32string> saslprep(std::u32string_view data, bool prohibit_unassigned_code_points);

// The same over UTF-8 text; text that is not valid UTF-8 is refused like a prohibited character.
Result<std::string> saslprep_utf8(std::string_view data, bool prohibit_unassigned_code_points);

// True when `c` may not occur in the prepared text (the C tables, and D.1, D.2, A.1 on request).
bool is_prohibited(char32_t c, bool check_d1, bool check_d2, bool check_a1);

// Membership in the stringprep tables, as SASLprep tests them.
bool in_table_a1(char32_t c);   // unassigned in Unicode 3.2
bool in_table_b1(char32_t c);   // commonly mapped to nothing
bool in_table_c12(char32_t c);  // non-ASCII spaces (with U+2028 and U+2029, without U+200B)
bool in_table_c21(char32_t c);  // ASCII controls
bool in_table_c22(char32_t c);  // non-ASCII controls
bool in_table_c8(char32_t c);   // display-changing and deprecated
bool in_table_c9(char32_t c);   // tagging characters
bool in_table_d1(char32_t c);   // bidirectional R or AL
bool in_table_d2(char32_t c);   // bidirectional L

}  // namespace kestune::document
