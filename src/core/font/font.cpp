#include "core/font/font.h"

#include <array>
#include <cmath>

#include "core/font/cmap_parser.h"
#include "core/font/truetype_cmap.h"
#include "core/utils/utf8.h"

namespace kestune::font {

namespace {

using utils::is_valid_utf8;
using utils::single_code_point;
using utils::trim_white_space;
using utils::utf8_lossy;

std::optional<double> dw2_element(const PDFDict& spec, size_t i) {
    const PDFObject* dw2 = spec.get("DW2");
    if (!dw2) return std::nullopt;
    const PDFArray* a = dw2->array_if();
    if (!a || a->size() < 2) return std::nullopt;
    return (*a)[i].number_if();
}

// The `n` numbers of an array entry, each finite; none when the entry is missing, is no array of
// exactly `n` elements, or holds anything else (a reference included).
template <size_t N>
std::optional<std::array<double, N>> finite_numbers(const PDFObject* entry) {
    const PDFArray* a = entry ? entry->array_if() : nullptr;
    if (!a || a->size() != N) return std::nullopt;
    std::array<double, N> out{};
    for (size_t i = 0; i < N; ++i) {
        std::optional<double> v = (*a)[i].number_if();
        if (!v || !std::isfinite(*v)) return std::nullopt;
        out[i] = *v;
    }
    return out;
}

// A glyph-to-text scale that can be used: finite and not zero.
bool usable_scale(double v) { return std::isfinite(v) && v != 0.0; }

// The data of an inline stream that needs no decoding: its decoded cache, or raw bytes when it
// has no filter.
std::optional<ByteView> plain_stream_data(const PDFStream& s) {
    if (s.data) return ByteView(*s.data);
    const PDFObject* f = s.get("Filter");
    if (!f || f->is_null() || (f->array_if() && f->array_if()->empty())) return s.rawdata.view();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> name_or_string_text(const PDFObject* o) {
    if (!o) return std::nullopt;
    if (auto* n = o->name_if()) return n->str();
    if (auto* s = o->string_if()) {
        if (is_valid_utf8(s->bytes)) return s->bytes;
    }
    return std::nullopt;
}

DynCMap get_cmap_from_spec(const PDFDict& spec, std::optional<ByteView> encoding_cmap_data) {
    const PDFObject* enc = spec.get("Encoding");
    std::optional<std::string> name;
    const PDFStream* stream = nullptr;
    if (enc) {
        if ((stream = enc->stream_if())) {
            name = name_or_string_text(stream->get("CMapName"));
        } else if (auto* n = enc->name_if()) {
            name = n->str();
        }
    }
    if (stream && !(name && (CMapDB::is_identity_cmap(*name) || CMapDB::is_identity_cmap_byte(*name)))) {
        // An embedded CMap: read its program; when it yields no code, fall back to the name.
        std::optional<ByteView> data = encoding_cmap_data;
        if (!data) data = plain_stream_data(*stream);
        if (data) {
            CMap m = parse_embedded_cmap(*data);
            if (!m.empty()) {
                if (name) m.attrs["CMapName"] = *name;
                if (!m.attrs.contains("WMode") && name) m.vertical = CMapDB::is_vertical(*name);
                if (const PDFObject* wm = stream->get("WMode"); wm && wm->is_int()) m.vertical = *wm->as_int() == 1;
                return m;
            }
        }
    }
    if (!name) return CMap{};
    return CMapDB::for_name(*name);
}

std::optional<std::string> get_cidcoding(const PDFDict& spec) {
    const PDFObject* info = spec.get("CIDSystemInfo");
    if (!info) return std::nullopt;
    const PDFDict* d = info->dict_if();
    if (!d || d->empty()) return std::nullopt;
    const PDFObject* reg = d->get("Registry");
    const PDFObject* ord = d->get("Ordering");
    if (!reg || !ord || !reg->string_if() || !ord->string_if()) return std::nullopt;
    std::string out(trim_white_space(utf8_lossy(reg->string_if()->bytes)));
    out.push_back('-');
    out.append(trim_white_space(utf8_lossy(ord->string_if()->bytes)));
    return out;
}

std::optional<CodeToText> build_cid2unicode(const PDFDict& spec) {
    const PDFObject* enc = spec.get("Encoding");
    if (!enc) return EncodingDB::get_encoding("StandardEncoding");
    return build_font_encoding(*enc);
}

PDFCIDFont::PDFCIDFont(const PDFDict& spec, std::optional<ByteView> tounicode_data) {
    FontInputs in;
    in.tounicode_data = tounicode_data;
    build(spec, in);
}

PDFCIDFont PDFCIDFont::new_with_ttf_and_cid2unicode(const PDFDict& spec, const FontInputs& inputs) {
    PDFCIDFont f;
    f.build(spec, inputs);
    return f;
}

void PDFCIDFont::build(const PDFDict& spec, const FontInputs& in) {
    // 1-2. Decoder and writing mode.
    cmap_ = get_cmap_from_spec(spec, in.encoding_cmap_data);
    vertical_ = dyn_cmap_is_vertical(cmap_);

    // 3. CID coding.
    cidcoding_ = get_cidcoding(spec);

    // 4. Unicode map: ToUnicode data, an Identity ToUnicode name, the TrueType cmap, JIS.
    if (in.tounicode_data && !in.tounicode_data->empty()) {
        UnicodeMap m = parse_tounicode_cmap(*in.tounicode_data);
        if (!m.empty()) unicode_map_ = std::move(m);
    }
    if (!unicode_map_) {
        const PDFObject* tu = spec.get("ToUnicode");
        if (tu && tu->name_if() && tu->name_if()->view().find("Identity") != std::string_view::npos)
            unicode_map_ = IdentityUnicodeMap{};
    }
    if (!unicode_map_ && cidcoding_ && (*cidcoding_ == "Adobe-Identity" || *cidcoding_ == "Adobe-UCS") && in.ttf_data) {
        if (auto m = create_unicode_map_from_ttf(*in.ttf_data)) unicode_map_ = std::move(*m);
    }
    if (!unicode_map_ && cidcoding_ && *cidcoding_ == "Adobe-Japan1") unicode_map_ = create_jis_unicode_map();

    // 5. Code-to-text table of simple fonts.
    if (!in.is_type0) {
        if (in.cid2unicode_override) {
            cid2unicode_ = in.cid2unicode_override;
        } else if (auto t = build_cid2unicode(spec)) {
            cid2unicode_ = std::make_shared<const CodeToText>(std::move(*t));
        }
    }

    // 6. Base font.
    basefont_ = name_or_string_text(spec.get("BaseFont"));
    if (basefont_) metrics_ = get_font_metrics(*basefont_);

    // 7. Widths: `W`, else `FirstChar` / `Widths`.
    if (const PDFObject* w = spec.get("W"); w && w->array_if()) widths_ = get_widths(*w->array_if());
    if (widths_.empty()) {
        if (const PDFObject* ws = spec.get("Widths"); ws && ws->array_if()) {
            uint32_t first = 0;
            if (const PDFObject* fc = spec.get("FirstChar"); fc && fc->is_int())
                first = static_cast<uint32_t>(static_cast<uint64_t>(*fc->as_int()));
            const PDFArray& arr = *ws->array_if();
            for (size_t i = 0; i < arr.size(); ++i) {
                if (auto v = arr[i].number_if()) widths_.add(first + static_cast<uint32_t>(i), *v);
            }
            widths_.finish();
        }
    }

    // 8-9. Default width and displacement.
    if (vertical_) {
        default_width_ = dw2_element(spec, 1).value_or(-1000.0);
        default_disp_ = VerticalDisp{std::nullopt, dw2_element(spec, 0).value_or(880.0)};
    } else {
        const PDFObject* dw = spec.get("DW");
        default_width_ = dw && dw->number_if() ? *dw->number_if() : 1000.0;
        default_disp_ = VerticalDisp{std::nullopt, 0.0};
    }

    // 10. Descent.
    const PDFObject* fd = spec.get("FontDescriptor");
    const PDFDict* desc = fd ? fd->dict_if() : nullptr;
    std::optional<double> d;
    if (desc && !desc->empty()) {
        if (const PDFObject* de = desc->get("Descent")) d = de->number_if();
    }
    if (d) descent_ = -(std::fabs(*d) / 1000.0);
    else if (metrics_) descent_ = metrics_->descent / 1000.0;
    else descent_ = -0.25;

    // 11. Font name.
    if (desc) fontname_ = name_or_string_text(desc->get("FontName"));
    if (!fontname_) fontname_ = basefont_;
    if (!fontname_) fontname_ = in.fallback_fontname;

    const PDFObject* subtype = spec.get("Subtype");
    if (!in.is_type0 && subtype && subtype->name_if() && *subtype->name_if() == "Type3") build_type3_metrics(spec, desc);
}

// A Type 3 font defines its own glyph space: its FontMatrix maps glyph units to text space, so a
// width of 42 under [1 0 0 -1 0 0] advances 42 units of text space per unit of font size, where
// 0.001 would advance a thousandth of that. The horizontal scale is the matrix applied to the
// glyph-space vector (1, 1) read across (a + c), the vertical scale read down (b + d); each falls
// back to 0.001 when the matrix is missing or gives no finite, non-zero scale. Character boxes span
// the FontBBox's vertical extent mapped the same way (a y flip turns it over); without a usable
// box they keep one em above the descriptor's Descent, mapped through the vertical scale.
void PDFCIDFont::build_type3_metrics(const PDFDict& spec, const PDFDict* descriptor) {
    type3_ = true;
    if (auto m = finite_numbers<6>(spec.get("FontMatrix"))) {
        const double h = (*m)[0] + (*m)[2];
        const double v = (*m)[1] + (*m)[3];
        if (usable_scale(h)) hscale_ = h;
        if (usable_scale(v)) vscale_ = v;
    }
    // Widths in glyph space go through the matrix; the engine's own default of 1000 is one em
    // whatever the glyph space, and only a DW the dictionary gives is in glyph units.
    if (const PDFObject* dw = spec.get("DW"); dw && dw->number_if()) default_scale_ = hscale_;

    std::optional<std::array<double, 4>> bbox = finite_numbers<4>(spec.get("FontBBox"));
    if (!bbox && descriptor) bbox = finite_numbers<4>(descriptor->get("FontBBox"));
    if (bbox) {
        const double y0 = (*bbox)[1] * vscale_;
        const double y1 = (*bbox)[3] * vscale_;
        const double lo = std::min(y0, y1), hi = std::max(y0, y1);
        if (std::isfinite(hi - lo) && hi > lo) {
            descent_ = lo;
            height_ = hi - lo;
            return;
        }
    }
    // The descent read with the usual thousandth stands unless the matrix scales otherwise.
    if (vscale_ == 0.001 || !descriptor || descriptor->empty()) return;
    const PDFObject* de = descriptor->get("Descent");
    const std::optional<double> d = de ? de->number_if() : std::nullopt;
    if (d && std::isfinite(*d * vscale_)) descent_ = -std::fabs(*d * vscale_);
}

void PDFCIDFont::decode_into(ByteView bytes, std::vector<uint32_t>& out) const {
    if (cid2unicode_) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    dyn_cmap_decode_into(cmap_, bytes, out);
}

std::vector<uint32_t> PDFCIDFont::decode(ByteView bytes) const {
    std::vector<uint32_t> out;
    decode_into(bytes, out);
    return out;
}

std::optional<std::string> PDFCIDFont::to_unichr(uint32_t cid) const {
    if (unicode_map_) {
        if (auto t = dyn_get_unichr(*unicode_map_, cid)) return t;
    }
    if (cid < 256 && cid2unicode_) {
        if (const std::string* t = cid2unicode_->get(static_cast<uint8_t>(cid))) return *t;
    }
    return std::nullopt;
}

double PDFCIDFont::char_width(uint32_t cid) const {
    if (auto w = widths_.lookup(cid)) return *w * hscale_;
    if (metrics_) {
        const bool simple_code = cid2unicode_ && cid < 256;
        if (simple_code) {
            // The glyph the code selects: through the built-in encoding of Symbol and
            // ZapfDingbats, else through the font's own code-to-text table.
            if (metrics_->builtin_encoding) {
                if (uint32_t key = metrics_->builtin_encoding[cid]) {
                    if (auto w = metrics_->width(key)) return *w * 0.001;
                }
            } else if (const std::string* t = cid2unicode_->get(static_cast<uint8_t>(cid))) {
                if (auto cp = single_code_point(*t)) {
                    if (auto w = metrics_->width(*cp)) return *w * 0.001;
                }
            }
        }
        if (!(simple_code && metrics_->builtin_encoding) && is_unicode_scalar(cid)) {
            if (auto w = metrics_->width(cid)) return *w * 0.001;
        }
    }
    return default_width_ * default_scale_;
}

std::optional<std::string> PDFCIDFont::fontname() const {
    if (fontname_) return fontname_;
    return basefont_;
}

CharDisp PDFCIDFont::char_disp(uint32_t cid) const {
    if (!vertical_) return HorizontalDisp{char_width(cid)};
    return default_disp_;
}

double MockPdfFont::char_width(uint32_t cid) const {
    auto it = width_table.find(cid);
    if (it != width_table.end() && it->second) return *it->second * 0.001;
    return dw * 0.001;
}

}  // namespace kestune::font
