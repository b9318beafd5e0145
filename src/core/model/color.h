// Colour values of the graphics state (gray, RGB, CMYK, coloured and uncoloured patterns) and
// colour-space records, with the read-only table of the predefined colour spaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/objects.h"  // Box: owning pointer with deep-copy semantics
#include "core/utils/variant.h"

namespace kestune {

class Color {
public:
    enum class Kind : uint8_t { Gray, Rgb, Cmyk, PatternColored, PatternUncolored };

    struct Gray {
        double g = 0;
    };
    struct Rgb {
        double r = 0, g = 0, b = 0;
    };
    struct Cmyk {
        double c = 0, m = 0, y = 0, k = 0;
    };
    struct PatternColored {
        std::string name;  // the pattern's resource name
    };
    // An uncoloured pattern owns its base colour (itself any kind); copies are deep.
    struct PatternUncolored {
        Box<Color> base;
        std::string name;
    };
    using Variant = std::variant<Gray, Rgb, Cmyk, PatternColored, PatternUncolored>;

    Color() : v_(Gray{}) {}
    Color(Gray c) : v_(c) {}
    Color(Rgb c) : v_(c) {}
    Color(Cmyk c) : v_(c) {}
    Color(PatternColored c) : v_(std::move(c)) {}
    Color(PatternUncolored c) : v_(std::move(c)) {}

    static Color gray(double g) { return Color(Gray{g}); }
    static Color rgb(double r, double g, double b) { return Color(Rgb{r, g, b}); }
    static Color cmyk(double c, double m, double y, double k) { return Color(Cmyk{c, m, y, k}); }
    static Color pattern_colored(std::string name) { return Color(PatternColored{std::move(name)}); }
    static Color pattern_uncolored(Color base, std::string name) {
        return Color(PatternUncolored{Box<Color>(std::move(base)), std::move(name)});
    }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Variant& variant() const { return v_; }
    Variant& variant() { return v_; }

    // Up to four components held inline, so hot paths can read a colour without allocating.
    struct Components {
        std::array<double, 4> v{};
        uint8_t n = 0;
        std::span<const double> span() const { return {v.data(), n}; }
    };

    // The components: [g], [r, g, b], [c, m, y, k]; a coloured pattern has none; an uncoloured
    // pattern has those of its base colour, followed through nested bases.
    Components components() const;
    std::vector<double> to_vec() const {
        const Components c = components();
        return std::vector<double>(c.v.begin(), c.v.begin() + c.n);
    }

    // Same kind and equal payload (numbers compared with ==, so a NaN component is never equal).
    bool operator==(const Color& o) const;

private:
    Variant v_;
};

// kind() is the variant's index: each kind names its alternative, and there is one kind per alternative.
static_assert(utils::names_alternative<Color::Variant, Color::Kind::Gray, Color::Gray>);
static_assert(utils::names_alternative<Color::Variant, Color::Kind::Rgb, Color::Rgb>);
static_assert(utils::names_alternative<Color::Variant, Color::Kind::Cmyk, Color::Cmyk>);
static_assert(utils::names_alternative<Color::Variant, Color::Kind::PatternColored, Color::PatternColored>);
static_assert(utils::names_alternative<Color::Variant, Color::Kind::PatternUncolored, Color::PatternUncolored>);
static_assert(std::variant_size_v<Color::Variant> == static_cast<size_t>(Color::Kind::PatternUncolored) + 1);

struct PDFColorSpace {
    std::string name;
    size_t ncomponents = 0;

    PDFColorSpace() = default;
    PDFColorSpace(std::string n, size_t count) : name(std::move(n)), ncomponents(count) {}
    bool operator==(const PDFColorSpace&) const = default;
};

// The predefined colour space of that name (DeviceGray, CalRGB, CalGray, Lab, DeviceRGB, DeviceCMYK,
// Separation, Indexed, Pattern), or null. The table is built once, on first use, and only read after.
const PDFColorSpace* predefined_colorspace(std::string_view name);

// All nine entries, in table order.
const std::vector<PDFColorSpace>& predefined_colorspaces();

}  // namespace kestune
