// PDFCIDFont: the one font type of the engine. Built once from a font dictionary (composite or
// simple), it turns shown bytes into CIDs and answers, per CID, the text, the width, the vertical
// displacement, plus the font's descent and name. Immutable after construction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/font/cmap.h"
#include "core/font/encoding.h"
#include "core/font/metrics.h"
#include "core/font/unicode_map.h"
#include "core/font/widths.h"
#include "core/model/objects.h"

namespace kestune::font {

// The displacement of one glyph.
struct HorizontalDisp {
    double width;  // text space per unit of font size
    bool operator==(const HorizontalDisp&) const = default;
};
struct VerticalDisp {
    std::optional<double> vx;  // glyph units
    double vy = 0.0;           // glyph units
    bool operator==(const VerticalDisp&) const = default;
};
using CharDisp = std::variant<HorizontalDisp, VerticalDisp>;

// The questions text extraction asks of a font.
class PDFFont {
public:
    virtual ~PDFFont() = default;
    virtual std::optional<std::string> to_unichr(uint32_t cid) const = 0;
    // Text space units per unit of font size.
    virtual double char_width(uint32_t cid) const = 0;
    // Glyph units.
    virtual double default_width() const = 0;
    virtual std::optional<std::string> fontname() const = 0;
    // The factor from glyph-space widths to text space: 0.001 unless a Type 3 font's FontMatrix
    // says otherwise.
    virtual double hscale() const { return 0.001; }
    virtual bool is_vertical() const = 0;
    virtual CharDisp char_disp(uint32_t cid) const = 0;
    // Bottom of a horizontal character box below the baseline, per unit of font size: zero or
    // negative (a Type 3 font's box may sit anywhere its FontBBox puts it).
    virtual double get_descent() const = 0;
    // Height of a horizontal character box per unit of font size: one em, except for Type 3 fonts,
    // whose boxes span their FontBBox.
    virtual double get_height() const { return 1.0; }
};

using SharedCodeToText = std::shared_ptr<const CodeToText>;

// What the caller prepared for a font beside its dictionary: decoded streams and choices that
// need the document.
struct FontInputs {
    // Decoded data of the ToUnicode stream.
    std::optional<ByteView> tounicode_data;
    // The embedded TrueType program (FontFile2).
    std::optional<ByteView> ttf_data;
    // Decoded data of an embedded CMap given as the `Encoding` stream of a composite font. When
    // absent, an unfiltered or already decoded `Encoding` stream of the dictionary is read.
    std::optional<ByteView> encoding_cmap_data;
    bool is_type0 = false;
    std::optional<std::string> fallback_fontname;
    // A code-to-text table built earlier for the same font object (shared, not copied).
    SharedCodeToText cid2unicode_override;
};

class PDFCIDFont final : public PDFFont {
public:
    // A simple-font reading of the dictionary with optional ToUnicode data.
    explicit PDFCIDFont(const PDFDict& spec, std::optional<ByteView> tounicode_data = std::nullopt);
    static PDFCIDFont new_with_ttf_and_cid2unicode(const PDFDict& spec, const FontInputs& inputs);

    // Shown bytes to CIDs: one byte per CID for simple fonts, else through the CMap.
    std::vector<uint32_t> decode(ByteView bytes) const;
    void decode_into(ByteView bytes, std::vector<uint32_t>& out) const;

    std::optional<std::string> to_unichr(uint32_t cid) const override;
    double char_width(uint32_t cid) const override;
    double default_width() const override { return default_width_; }
    std::optional<std::string> fontname() const override;
    bool is_vertical() const override { return vertical_; }
    CharDisp char_disp(uint32_t cid) const override;
    double get_descent() const override { return descent_; }
    double hscale() const override { return hscale_; }
    double get_height() const override { return height_; }

    // A Type 3 font: its glyph space maps to text space through its FontMatrix.
    bool is_type3() const { return type3_; }
    // The vertical factor from glyph space to text space (0.001 but for Type 3 fonts).
    double vscale() const { return vscale_; }
    const CidWidths& widths() const { return widths_; }
    const DynCMap& cmap() const { return cmap_; }
    const std::optional<DynUnicodeMap>& unicode_map() const { return unicode_map_; }
    const SharedCodeToText& cid2unicode() const { return cid2unicode_; }
    const std::optional<std::string>& basefont() const { return basefont_; }
    const std::optional<std::string>& cidcoding() const { return cidcoding_; }
    const VerticalDisp& default_disp() const { return default_disp_; }

private:
    PDFCIDFont() = default;
    void build(const PDFDict& spec, const FontInputs& inputs);
    // Scales, descent and box height of a Type 3 font from its FontMatrix and FontBBox.
    void build_type3_metrics(const PDFDict& spec, const PDFDict* descriptor);

    DynCMap cmap_;
    std::optional<DynUnicodeMap> unicode_map_;
    SharedCodeToText cid2unicode_;
    bool vertical_ = false;
    double default_width_ = 1000.0;
    CidWidths widths_;
    VerticalDisp default_disp_{std::nullopt, 0.0};
    double descent_ = -0.25;
    double height_ = 1.0;
    // Glyph space to text space. The Type 3 default width is scaled by default_scale_, which
    // stays 0.001 unless the dictionary gives a DW of its own glyph space.
    bool type3_ = false;
    double hscale_ = 0.001;
    double vscale_ = 0.001;
    double default_scale_ = 0.001;
    std::optional<std::string> basefont_;
    std::optional<std::string> fontname_;
    std::optional<std::string> cidcoding_;
    const FontMetrics* metrics_ = nullptr;  // standard-14 entry of basefont
};

// The minimal font behind the Python `PDFFont` class: widths from a table, text = the CID in
// decimal.
class MockPdfFont final : public PDFFont {
public:
    PDFDict descriptor;
    std::unordered_map<uint32_t, std::optional<double>> width_table;
    double dw = 0.0;

    std::optional<std::string> to_unichr(uint32_t cid) const override { return std::to_string(cid); }
    double char_width(uint32_t cid) const override;
    double default_width() const override { return dw; }
    std::optional<std::string> fontname() const override { return std::nullopt; }
    bool is_vertical() const override { return false; }
    CharDisp char_disp(uint32_t cid) const override { return HorizontalDisp{char_width(cid)}; }
    double get_descent() const override { return 0.0; }
};

// Pieces of construction, exposed for the Python layer and tests.
DynCMap get_cmap_from_spec(const PDFDict& spec, std::optional<ByteView> encoding_cmap_data = std::nullopt);
std::optional<std::string> get_cidcoding(const PDFDict& spec);
// The code-to-text table of a simple font from its `Encoding` entry; none for an `Encoding` of
// another kind (an embedded CMap, a string, a reference).
std::optional<CodeToText> build_cid2unicode(const PDFDict& spec);

// Text of a name-or-string entry: a name's text, a string's bytes when valid UTF-8.
std::optional<std::string> name_or_string_text(const PDFObject* o);

}  // namespace kestune::font
