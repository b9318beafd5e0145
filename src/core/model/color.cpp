/*
 * Reads and compares colour values, and holds the shared table of predefined colour spaces. Both
 * colour methods walk nested uncoloured patterns in a loop instead of recursing, so the depth of
 * nesting costs no stack here. Lookup by name scans the shared table and hands out pointers into
 * it, which stay valid until the process ends.
 */
#include "core/model/color.h"

namespace kestune {

Color::Components Color::components() const {
    const Color* c = this;
    // Follow nested uncoloured-pattern bases iteratively.
    while (auto* p = std::get_if<PatternUncolored>(&c->v_)) c = p->base.get();
    switch (c->kind()) {
        // Unused slots are zero; the count after them says how many are real, and span() exposes
        // just those.
        case Kind::Gray: return {{std::get<Gray>(c->v_).g, 0, 0, 0}, 1};
        case Kind::Rgb: {
            const auto& v = std::get<Rgb>(c->v_);
            return {{v.r, v.g, v.b, 0}, 3};
        }
        case Kind::Cmyk: {
            const auto& v = std::get<Cmyk>(c->v_);
            return {{v.c, v.m, v.y, v.k}, 4};
        }
        case Kind::PatternColored:  // a coloured pattern has no components
        case Kind::PatternUncolored:  // not reached: the bases were followed above
            return {};
    }
    return {};
}

// Kinds are compared first, so gray 0 and RGB 0, 0, 0 differ although both are black.
bool Color::operator==(const Color& o) const {
    const Color* a = this;
    const Color* b = &o;
    for (;;) {
        if (a->kind() != b->kind()) return false;
        switch (a->kind()) {
            case Kind::Gray: return std::get<Gray>(a->v_).g == std::get<Gray>(b->v_).g;
            case Kind::Rgb: {
                const auto& x = std::get<Rgb>(a->v_);
                const auto& y = std::get<Rgb>(b->v_);
                return x.r == y.r && x.g == y.g && x.b == y.b;
            }
            case Kind::Cmyk: {
                const auto& x = std::get<Cmyk>(a->v_);
                const auto& y = std::get<Cmyk>(b->v_);
                return x.c == y.c && x.m == y.m && x.y == y.y && x.k == y.k;
            }
            case Kind::PatternColored:
                return std::get<PatternColored>(a->v_).name == std::get<PatternColored>(b->v_).name;
            case Kind::PatternUncolored: {
                const auto& x = std::get<PatternUncolored>(a->v_);
                const auto& y = std::get<PatternUncolored>(b->v_);
                // The names must match at this level before the loop moves to the two bases, whose
                // comparison then decides the result.
                if (x.name != y.name) return false;
                a = x.base.get();
                b = y.base.get();
                break;
            }
        }
    }
}

const std::vector<PDFColorSpace>& predefined_colorspaces() {
    // Built once, thread-safely, then only read; never destroyed, so that a worker still running
    // while the process exits (and destroys its static objects) reads it intact.
    static const std::vector<PDFColorSpace>& table = *new std::vector<PDFColorSpace>{
        {"DeviceGray", 1}, {"CalRGB", 3},     {"CalGray", 1},    {"Lab", 3},     {"DeviceRGB", 3},
        {"DeviceCMYK", 4}, {"Separation", 1}, {"Indexed", 1},    {"Pattern", 1},
    };
    return table;
}

// The match is exact and case-sensitive: "DeviceRGB" gives the entry with 3 components,
// "devicergb" gives null.
const PDFColorSpace* predefined_colorspace(std::string_view name) {
    for (const auto& cs : predefined_colorspaces())
        if (cs.name == name) return &cs;
    return nullptr;
}

}  // namespace kestune
