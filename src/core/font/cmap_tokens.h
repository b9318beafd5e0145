// The tokens of a CMap program as the font parsers need them: strings (hex or literal), numbers,
// names, keywords and array brackets. Internal to the font module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/bytes.h"

namespace kestune::font::detail {

struct CMapToken {
    enum class Kind : uint8_t { String, Int, Real, Name, Keyword, ArrayOpen, ArrayClose, Other };
    Kind kind = Kind::Other;
    std::string text;  // String: bytes; Name: text; Keyword: its bytes
    int64_t value = 0; // Int
};

// Cuts a buffer into CMap tokens with the PostScript lexer; input the lexer cannot read is
// skipped.
class CMapTokenizer {
public:
    explicit CMapTokenizer(ByteView data);
    ~CMapTokenizer();
    CMapTokenizer(const CMapTokenizer&) = delete;
    CMapTokenizer& operator=(const CMapTokenizer&) = delete;

    // The next token; none at the end of the data. Reuses `tok`'s storage.
    bool next(CMapToken& tok);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace kestune::font::detail
