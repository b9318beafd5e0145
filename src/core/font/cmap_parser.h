// Reading CMap programs embedded in a PDF: the code-to-CID CMap of a composite font's Encoding
// stream. (ToUnicode CMaps are read by parse_tounicode_cmap in unicode_map.h.)
#pragma once

#include "core/font/cmap.h"
#include "core/model/bytes.h"

namespace kestune::font {

// Builds a CMap from an embedded CMap program: its code space ranges, cidrange and cidchar
// entries, its CMapName and WMode, and `usecmap` of a predefined name whose decoder is built in
// (identity or two-byte CJK), whose codes come after the program's own ranges. Parsed by tokens;
// never fails (an unreadable program gives an empty map).
CMap parse_embedded_cmap(ByteView data);

}  // namespace kestune::font
