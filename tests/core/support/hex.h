// Test helper: bytes from a hex text ("00ff10" -> {0x00, 0xff, 0x10}); spaces are skipped.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/utils/ascii.h"

namespace kestune::testing {

inline std::vector<uint8_t> from_hex(std::string_view h) {
    std::vector<uint8_t> b;
    int hi = -1;
    for (char ch : h) {
        int v = hex_nibble(static_cast<uint8_t>(ch));
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            b.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return b;
}

}  // namespace kestune::testing
