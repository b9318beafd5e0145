#!/usr/bin/env python3
"""Generates the font tables compiled into the core library.

    python3 tools/gen_font_tables.py [ADOBE_DATA_DIR]

ADOBE_DATA_DIR (default: ../shared/data/adobe beside the repository) holds glyphlist.txt
(Adobe Glyph List 2.0) and afm/ (the Adobe Core 14 AFM files).  Writes, under
src/core/font/generated/:

  glyph_list_text.cpp   the glyph list text, licence header included, as one string
  metrics_data.cpp      standard-14 widths, keyed by Unicode (ZapfDingbats: by N of glyph "aN"),
                        and the built-in encodings of Symbol and ZapfDingbats
  latin_encoding.cpp    glyph name -> Standard, MacRoman, WinAnsi, PDFDoc codes

The outputs are committed; the build never needs the data directory.  The table checks below
(row and column counts, uniqueness) fail the script loudly when the inputs change.
"""
import codecs
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(REPO, "src", "core", "font", "generated")


def read_glyph_list(path):
    text = open(path, "rb").read().decode("ascii")
    single = {}
    entries = 0
    multi = 0
    for line in text.split("\n"):
        line = line.rstrip("\r")
        if not line or line.startswith("#"):
            continue
        name, _, cps = line.partition(";")
        entries += 1
        parts = cps.split()
        if len(parts) != 1:
            multi += 1
            continue
        single[name] = int(parts[0], 16)
    assert entries == 4281, entries
    assert multi == 81, multi
    assert len(single) == 4200, len(single)
    return text, single


def read_afm(path):
    """Returns (ascender, descender, [(code, width, name)]) in file order."""
    asc = desc = None
    glyphs = []
    for line in open(path, encoding="latin-1"):
        line = line.strip()
        if line.startswith("Ascender "):
            asc = int(line.split()[1])
        elif line.startswith("Descender "):
            desc = int(line.split()[1])
        elif line.startswith("C "):
            fields = {}
            for item in line.split(";"):
                kv = item.split()
                if len(kv) >= 2:
                    fields[kv[0]] = kv[1]
            glyphs.append((int(fields["C"]), int(fields["WX"]), fields["N"]))
    return asc, desc, glyphs


LATIN_FONTS = ["Courier", "Helvetica", "Helvetica-Bold", "Times-Bold", "Times-BoldItalic",
               "Times-Italic", "Times-Roman"]

# PDFDocEncoding, computed here from its definition (the C++ code does not carry a copy).
PDFDOC_LOW = {0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB,
              0x1E: 0x02DA, 0x1F: 0x02DC}
PDFDOC_HIGH = [0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A,
               0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01,
               0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161,
               0x017E]


def pdfdoc_table():
    t = dict(PDFDOC_LOW)
    for c in range(0x20, 0x7F):
        t[c] = c
    for i, u in enumerate(PDFDOC_HIGH):
        t[0x80 + i] = u
    t[0xA0] = 0x20AC
    for c in range(0xA1, 0x100):
        if c != 0xAD:
            t[c] = c
    return t


# Mac OS Roman codes whose characters lie outside the Latin character set (mathematical signs,
# Greek capitals, the Apple logo); 0xDB is the currency sign of the original Mac OS Roman.
MAC_OUTSIDE = {0xAD, 0xB0, 0xB2, 0xB3, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBD, 0xC3, 0xC5, 0xC6, 0xD7,
               0xF0}


def latin_table(glyphs, std_afm):
    """Rows (name, std, mac, win, pdf) sorted by name."""
    latin_names = {}
    for _code, _w, name in std_afm:
        if name in glyphs:
            latin_names.setdefault(glyphs[name], name)
    # Unicode -> Latin glyph name must be one-to-one over the names the AFM holds.
    seen = {}
    for _code, _w, name in std_afm:
        u = glyphs.get(name)
        if u is not None:
            assert seen.setdefault(u, name) == name, (name, seen[u])

    def name_of(u):
        return latin_names[u]

    cols = [dict(), dict(), dict(), dict()]
    for code, _w, name in std_afm:
        if code >= 0:
            cols[0][code] = name
    for code in range(256):
        if code < 0x20 or code == 0x7F:
            continue
        if code in MAC_OUTSIDE:
            continue
        if code == 0xCA:
            cols[1][code] = "nbspace"
            continue
        if code == 0xDB:
            cols[1][code] = "currency"
            continue
        cols[1][code] = name_of(ord(bytes([code]).decode("mac_roman")))
    for code in range(256):
        if code < 0x20 or code == 0x7F or code == 0xAD:
            continue
        try:
            u = ord(bytes([code]).decode("cp1252"))
        except UnicodeDecodeError:
            continue
        cols[2][code] = "nbspace" if code == 0xA0 else name_of(u)
    for code, u in pdfdoc_table().items():
        cols[3][code] = name_of(u)

    rows = {}
    for i, col in enumerate(cols):
        for code, name in col.items():
            rows.setdefault(name, [None] * 4)
            assert rows[name][i] is None, (name, i)
            rows[name][i] = code
    assert [len(c) for c in cols] == [149, 208, 217, 229], [len(c) for c in cols]
    assert len(rows) == 230, len(rows)
    for i in range(4):
        codes = [r[i] for r in rows.values() if r[i] is not None]
        assert len(codes) == len(set(codes))
    expect = {
        "space": (32, 32, 32, 32), "quotesingle": (169, 39, 39, 39), "quoteright": (39, 213, 146, 144),
        "quoteleft": (96, 212, 145, 143), "grave": (193, 96, 96, 96), "bullet": (183, 165, 149, 128),
        "Euro": (None, None, 128, 160), "minus": (None, None, None, 138), "fi": (174, 222, None, 147),
        "dotlessi": (245, 245, None, 154), "Lslash": (232, None, None, 149),
        "trademark": (None, 170, 153, 146), "nbspace": (None, 202, 160, None),
    }
    for name, codes in expect.items():
        assert tuple(rows[name]) == codes, (name, rows[name])
    return sorted(((n, *c) for n, c in rows.items()), key=lambda r: r[0].encode())


def cpp_string_chunks(text, width=4000):
    # Raw string pieces; the delimiter never occurs in the glyph list.
    out = []
    for i in range(0, len(text), width):
        piece = text[i:i + width]
        assert ")AGL\"" not in piece
        out.append('R"AGL(' + piece + ')AGL"')
    return "\n".join(out)


HEADER = "// Generated by tools/gen_font_tables.py; do not edit.\n"


def main():
    if len(sys.argv) > 1:
        data = sys.argv[1]
    else:
        # ../shared/data/adobe beside the repository (one level further up for a worktree).
        data = os.path.join(REPO, "..", "shared", "data", "adobe")
        if not os.path.isdir(data):
            data = os.path.join(REPO, "..", "..", "shared", "data", "adobe")
    text, glyphs = read_glyph_list(os.path.join(data, "glyphlist.txt"))
    os.makedirs(OUT, exist_ok=True)

    with open(os.path.join(OUT, "glyph_list_text.cpp"), "w") as f:
        f.write(HEADER)
        f.write('#include "core/font/glyph_list.h"\n\nnamespace kestune::font {\n\n')
        f.write("// The Adobe Glyph List, version 2.0, with its licence header.\n")
        f.write("const std::string_view kGlyphListText =\n")
        f.write(cpp_string_chunks(text))
        f.write(";\n\n}  // namespace kestune::font\n")

    afm = {}
    for fn in sorted(os.listdir(os.path.join(data, "afm"))):
        if fn.endswith(".afm"):
            afm[fn[:-4]] = read_afm(os.path.join(data, "afm", fn))

    arrays = {}
    for font in LATIN_FONTS:
        _a, _d, gl = afm[font]
        pairs = {}
        for _code, w, name in gl:
            if name == "commaaccent":
                continue
            u = glyphs[name]
            assert u not in pairs, (font, name)
            pairs[u] = w
        assert len(pairs) == 314, (font, len(pairs))
        arrays[font] = sorted(pairs.items())
    _a, _d, gl = afm["Symbol"]
    pairs = {}
    symbol_enc = {}
    for code, w, name in gl:
        u = glyphs[name]
        assert u not in pairs, name
        pairs[u] = w
        if code >= 0:
            symbol_enc[code] = u
    assert len(pairs) == 190, len(pairs)
    arrays["Symbol"] = sorted(pairs.items())
    _a, _d, gl = afm["ZapfDingbats"]
    pairs = {}
    zapf_enc = {}
    for code, w, name in gl:
        if name.startswith("a") and name[1:].isdigit():
            n = int(name[1:])
            assert n not in pairs
            pairs[n] = w
            if code >= 0:
                zapf_enc[code] = n
    assert len(pairs) == 201, len(pairs)
    assert 80 not in pairs and all(k not in pairs for k in (113, 114, 115, 116))
    assert (pairs[1], pairs[2], pairs[3], pairs[32], pairs[65], pairs[206]) == (974, 961, 980, 790, 689, 410)
    arrays["ZapfDingbats"] = sorted(pairs.items())
    assert sum(len(v) for v in arrays.values()) == 2589
    assert dict(arrays["Helvetica"])[0x41] == 667 and dict(arrays["Helvetica"])[0xFB01] == 500
    assert dict(arrays["Times-Roman"])[0x41] == 722 and dict(arrays["Symbol"])[0x3B1] == 631

    with open(os.path.join(OUT, "metrics_data.cpp"), "w") as f:
        f.write(HEADER)
        f.write('#include "core/font/generated/metrics_data.h"\n\nnamespace kestune::font::generated {\n\n')
        for font, pairs in arrays.items():
            ident = "k" + font.replace("-", "") + "Widths"
            f.write("// %s: %d (key, width) pairs, sorted by key.\n" % (font, len(pairs)))
            f.write("const WidthPair %s[%d] = {\n" % (ident, len(pairs)))
            for i in range(0, len(pairs), 6):
                f.write("    " + " ".join("{0x%04X, %d}," % p for p in pairs[i:i + 6]) + "\n")
            f.write("};\n\n")
        for ident, enc in (("kSymbolBuiltinEncoding", symbol_enc), ("kZapfDingbatsBuiltinEncoding", zapf_enc)):
            f.write("const uint32_t %s[256] = {\n" % ident)
            vals = [enc.get(c, 0) for c in range(256)]
            for i in range(0, 256, 8):
                f.write("    " + " ".join("0x%04X," % v for v in vals[i:i + 8]) + "\n")
            f.write("};\n\n")
        f.write("}  // namespace kestune::font::generated\n")

    rows = latin_table(glyphs, afm["Helvetica"][2])
    with open(os.path.join(OUT, "latin_encoding.cpp"), "w") as f:
        f.write(HEADER)
        f.write('#include "core/font/encoding.h"\n\nnamespace kestune::font {\n\n')
        f.write("// Glyph name and its codes in StandardEncoding, MacRomanEncoding, WinAnsiEncoding and\n")
        f.write("// PDFDocEncoding (-1: none), in byte order of the name.\n")
        f.write("const LatinRow kLatinEncoding[%d] = {\n" % len(rows))
        for name, *codes in rows:
            f.write('    {"%s", {%s}},\n' % (name, ", ".join("-1" if c is None else str(c) for c in codes)))
        f.write("};\n\n}  // namespace kestune::font\n")
    print("wrote", OUT)


if __name__ == "__main__":
    main()
