// Test helper: table-side character lists made in code, their texts interned in a page arena.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/arena/page_arena.h"
#include "core/layout/table/objects.h"
#include "core/utils/utf8.h"

namespace kestune::testing {

struct TableChars {
    arena::PageArena arena;
    std::vector<layout::table::CharObj> chars;

    // One character with this box; its doctop is its top plus 1000.
    size_t add(std::string_view text, double x0, double top, double x1, double bottom, bool upright = true,
               double size = 10.0) {
        layout::table::CharObj c;
        c.text = arena.intern(text);
        c.x0 = x0;
        c.x1 = x1;
        c.top = top;
        c.bottom = bottom;
        c.width = x1 - x0;
        c.height = bottom - top;
        c.doctop = top + 1000.0;
        c.size = size;
        c.upright = upright;
        chars.push_back(c);
        return chars.size() - 1;
    }

    // The code points of `text` as upright characters `w` wide with `gap` between them, from x0 on
    // a line `h` high at `top`; returns the x after the last one.
    double word(std::string_view text, double x0, double top, double w = 5.0, double gap = 1.0, double h = 10.0) {
        const ByteView b = as_bytes(text);
        for (size_t p = 0; p < b.size();) {
            const auto [cp, len] = utils::decode_utf8(b, p);
            add(text.substr(p, len), x0, top, x0 + w, top + h);
            p += len;
            x0 += w + gap;
        }
        return x0;
    }

    std::vector<layout::table::CharId> all_ids() const {
        std::vector<layout::table::CharId> ids(chars.size());
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = i;
        return ids;
    }
};

}  // namespace kestune::testing
