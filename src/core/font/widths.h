// Per-CID advance widths of a font: single entries plus spans of CIDs sharing one width, kept as
// spans (a `W` entry may name up to 2^32 CIDs). A later entry for a CID replaces an earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/model/objects.h"

namespace kestune::font {

class CidWidths {
public:
    struct Span {
        uint32_t first;
        uint32_t last;
        double width;
    };

    // Building: entries in the order they appear; call finish() before the first lookup.
    void add(uint32_t cid, double width);
    void add_span(uint32_t first, uint32_t last, double width);
    void finish();

    // The width of a CID in glyph units, if an entry covers it.
    std::optional<double> lookup(uint32_t cid) const;
    bool empty() const { return singles_.empty() && spans_.empty(); }
    // Entries after finish(): single CIDs no later span overrides, and disjoint spans sorted by
    // their first CID.
    const std::unordered_map<uint32_t, double>& singles() const { return singles_; }
    const std::vector<Span>& spans() const { return spans_; }

private:
    struct Op {
        uint32_t first;
        uint32_t last;
        double width;
        bool single;
    };
    std::vector<Op> ops_;
    std::unordered_map<uint32_t, double> singles_;
    std::vector<Span> spans_;
};

// Resolves an indirect reference met at the top level of a `W` array; none when it cannot.
using RefResolver = std::function<std::optional<PDFObject>(const PDFObjRef&)>;

// Reads a CIDFont `W` array: "c [w1 w2 ...]" gives consecutive CIDs from c their widths, and
// "c1 c2 w" gives every CID from c1 to c2 the width w. Malformed elements are skipped.
CidWidths get_widths(const PDFArray& array, const RefResolver& resolver = nullptr);

}  // namespace kestune::font
