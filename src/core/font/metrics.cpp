/*
 * Serves built-in font metrics by font name from constant tables. get_font_metrics picks an entry
 * from kTable, and FontMetrics::width then searches that entry's sorted width array by key. The
 * data is constant with static storage, so returned pointers and spans stay valid for the whole
 * run and need no locking.
 */
#include "core/font/metrics.h"

#include <algorithm>

namespace kestune::font {

using namespace generated;

// Binary search, which relies on widths being sorted by key. lower_bound stops at the first key
// not below the wanted one, so with keys 32, 33 and 35 a search for 34 lands on 35 and the
// equality test turns that into no width.
std::optional<uint32_t> FontMetrics::width(uint32_t key) const {
    auto it = std::lower_bound(widths.begin(), widths.end(), key,
                               [](const WidthPair& p, uint32_t k) { return p.key < k; });
    if (it == widths.end() || it->key != key) return std::nullopt;
    return it->width;
}

namespace {

constexpr FontMetrics kCourier{627, -194, kCourierWidths, nullptr};
constexpr FontMetrics kHelvetica{718, -207, kHelveticaWidths, nullptr};
constexpr FontMetrics kHelveticaBold{718, -207, kHelveticaBoldWidths, nullptr};
constexpr FontMetrics kSymbol{0, 0, kSymbolWidths, kSymbolBuiltinEncoding};
constexpr FontMetrics kTimesBold{683, -217, kTimesBoldWidths, nullptr};
constexpr FontMetrics kTimesBoldItalic{683, -217, kTimesBoldItalicWidths, nullptr};
constexpr FontMetrics kTimesItalic{683, -217, kTimesItalicWidths, nullptr};
constexpr FontMetrics kTimesRoman{683, -217, kTimesRomanWidths, nullptr};
constexpr FontMetrics kZapfDingbats{0, 0, kZapfDingbatsWidths, kZapfDingbatsBuiltinEncoding};

// Several names share one metrics value: slanted Helvetica takes the upright widths, and every
// Courier style takes kCourier.
constexpr NamedFontMetrics kTable[] = {
    {"Courier", kCourier},
    {"Courier-Bold", kCourier},
    {"Courier-BoldOblique", kCourier},
    {"Courier-Oblique", kCourier},
    {"Helvetica", kHelvetica},
    {"Helvetica-Oblique", kHelvetica},
    {"Helvetica-Bold", kHelveticaBold},
    {"Helvetica-BoldOblique", kHelveticaBold},
    {"Symbol", kSymbol},
    {"Times-Bold", kTimesBold},
    {"Times-BoldItalic", kTimesBoldItalic},
    {"Times-Italic", kTimesItalic},
    {"Times-Roman", kTimesRoman},
    {"ZapfDingbats", kZapfDingbats},
    {"Arial", kHelvetica},
    {"Arial,Italic", kHelvetica},
    {"Arial,Bold", kHelveticaBold},
    {"Arial,BoldItalic", kHelveticaBold},
    {"CourierNew", kCourier},
    {"CourierNew,Italic", kCourier},
    {"CourierNew,Bold", kCourier},
    {"CourierNew,BoldItalic", kCourier},
    {"TimesNewRoman", kTimesRoman},
    {"TimesNewRoman,Italic", kTimesItalic},
    {"TimesNewRoman,Bold", kTimesBold},
    {"TimesNewRoman,BoldItalic", kTimesBoldItalic},
};

}  // namespace

std::span<const NamedFontMetrics> font_metrics_table() { return kTable; }

// A linear scan over the few entries; the comparison is exact, so "arial" finds nothing.
const FontMetrics* get_font_metrics(std::string_view name) {
    for (const NamedFontMetrics& e : kTable)
        if (e.name == name) return &e.metrics;
    return nullptr;
}

}  // namespace kestune::font
