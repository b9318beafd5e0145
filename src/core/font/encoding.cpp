/*
 * Makes the 256-entry code-to-text table of a simple font. build_font_encoding reads the PDF
 * value, parse_differences flattens its Differences array, and get_encoding fills the base column
 * of the Latin table before laying the differences over it. Both steps turn glyph names into UTF-8
 * through name2unicode, and a name without text sets nothing in the table.
 */
#include "core/font/encoding.h"

#include "core/font/glyph_list.h"
#include "core/font/unicode_map.h"
#include "core/utils/ascii.h"

namespace kestune::font {

namespace {

// True for an empty string, so callers check the length first.
bool all_hex(std::string_view s) {
    for (char c : s)
        if (!is_hex_digit(static_cast<uint8_t>(c))) return false;
    return true;
}

// Callers pass four to six checked digits, so the value fits in 24 bits.
uint32_t hex_value(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) v = (v << 4) | static_cast<uint32_t>(hex_nibble(static_cast<uint8_t>(c)));
    return v;
}

Result<void> decode_component(std::string_view c, std::string& out) {
    // Groups of four digits after the prefix: "uni00410042" gives "AB". A name that does not fit,
    // such as "universal", goes on to the glyph list.
    if (ascii_istarts_with(c, "uni") && c.size() >= 7 && (c.size() - 3) % 4 == 0 && all_hex(c.substr(3))) {
        const size_t mark = out.size();
        for (size_t i = 3; i < c.size(); i += 4) {
            const uint32_t cp = hex_value(c.substr(i, 4));
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                // Takes back what earlier groups added: "uni0041D800" leaves no "A" behind.
                out.resize(mark);
                return fail(PdfError::invalid_unicode(cp));
            }
            append_utf8(out, cp);
        }
        return {};
    }
    // Four to six digits form one code point, so "u1F600" is U+1F600, while "uacute" is not all
    // hex and is looked up by name.
    if (ascii_istarts_with(c, "u") && !ascii_istarts_with(c, "uni") && c.size() >= 5 && c.size() <= 7 && all_hex(c.substr(1))) {
        const uint32_t cp = hex_value(c.substr(1));
        if (!is_unicode_scalar(cp)) return fail(PdfError::invalid_unicode(cp));
        append_utf8(out, cp);
        return {};
    }
    const GlyphMap& glyphs = glyphname2unicode();
    auto it = glyphs.find(std::string(c));
    if (it == glyphs.end()) return fail(PdfError::unknown_glyph(std::string(c)));
    append_utf8(out, it->second);
    return {};
}

}  // namespace

Result<std::string> name2unicode(std::string_view name) {
    // Drops a variant suffix: "A.sc" becomes "A", and ".notdef" becomes empty and fails below.
    const size_t dot = name.find('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty()) return fail(PdfError::unknown_glyph(""));
    if (name == "notdef") return fail(PdfError::unknown_glyph("notdef"));
    std::string out;
    while (true) {
        const size_t us = name.find('_');
        // One failing component fails the whole name. "f_i" gives "f", then "i", joined as "fi".
        if (auto r = decode_component(name.substr(0, us), out); !r) return fail(std::move(r).error());
        if (us == std::string_view::npos) break;
        name = name.substr(us + 1);
    }
    return out;
}

LatinColumn EncodingDB::column_for(std::string_view name) {
    if (name == "MacRomanEncoding") return LatinColumn::MacRoman;
    if (name == "WinAnsiEncoding") return LatinColumn::WinAnsi;
    if (name == "PDFDocEncoding") return LatinColumn::PDFDoc;
    return LatinColumn::Standard;
}

CodeToText EncodingDB::get_encoding(std::string_view name, std::span<const DiffEntry> differences) {
    CodeToText table;
    // The enumerator values are the indexes into `LatinRow::codes`, so the two orders must agree.
    const size_t col = static_cast<size_t>(column_for(name));
    for (const LatinRow& row : kLatinEncoding) {
        const int code = row.codes[col];
        if (code < 0) continue;
        if (auto text = name2unicode(row.name)) table.set(static_cast<uint8_t>(code), std::move(*text));
    }
    unsigned current = 0;
    bool active = false;
    for (const DiffEntry& e : differences) {
        if (auto* c = std::get_if<DiffCode>(&e)) {
            current = c->code;
            active = true;
            continue;
        }
        // A name before the first code has no position to go to.
        if (!active) continue;
        const auto& n = std::get<DiffName>(e).name;
        // The code advances even when the name has no text, so the names after it keep their
        // places.
        if (auto text = name2unicode(n.view())) table.set(static_cast<uint8_t>(current), std::move(*text));
        // Stops until the next explicit code; counting on to 256 would wrap to 0 in the cast
        // above.
        if (current == 255) {
            active = false;
        } else {
            ++current;
        }
    }
    return table;
}

std::vector<DiffEntry> parse_differences(const PDFArray& array) {
    std::vector<DiffEntry> out;
    out.reserve(array.size());
    for (const PDFObject& o : array) {
        if (o.is_int()) {
            const int64_t v = *o.as_int();
            if (v >= 0 && v <= 255) out.emplace_back(std::in_place_type<DiffCode>, DiffCode{static_cast<uint8_t>(v)});
        } else if (auto* n = o.name_if()) {
            out.emplace_back(std::in_place_type<DiffName>, DiffName{*n});
        }
    }
    return out;
}

std::optional<CodeToText> build_font_encoding(const PDFObject& encoding) {
    if (const Name* n = encoding.name_if()) return EncodingDB::get_encoding(n->view());
    if (const PDFDict* d = encoding.dict_if()) {
        std::string_view base = "StandardEncoding";
        // A base name that column_for does not know also ends up as StandardEncoding.
        if (const PDFObject* b = d->get("BaseEncoding"); b && b->name_if()) base = b->name_if()->view();
        std::vector<DiffEntry> diffs;
        if (const PDFObject* df = d->get("Differences"); df && df->array_if()) diffs = parse_differences(*df->array_if());
        return EncodingDB::get_encoding(base, diffs);
    }
    return std::nullopt;
}

}  // namespace kestune::font
