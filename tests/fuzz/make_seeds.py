#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

Seeds are small, valid-looking inputs for each target's own input format (see the comment at the
top of each fuzz_<target>.cpp): objects, content streams, CMaps, and encoded data behind the
eight-byte header of the filter target. The whole-document target takes the fixture PDFs of the
tests directly (tests/fixtures). The saved inputs that once made the engine fail, in
tests/fuzz/corpus/crashers, are kept as found, not written here; the whole-document and object
parser targets replay them.

Run from anywhere: python3 tests/fuzz/make_seeds.py
"""

import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
FIXTURES = os.path.join(HERE, "..", "fixtures")


def write(target, name, data):
    d = os.path.join(CORPUS, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("latin-1")
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def tiny_pdf(content):
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /Font << /F1 4 0 R >> >> "
        b"/Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out


def object_parser_seeds():
    seeds = {
        "dict": "<< /Type /Page /Kids [1 0 R 2 0 R] /Count 2 /Rotate -90 /Big 99999999999999999999 >>",
        "nested": "[[[<< /A [1 2.5 -.5 true false null] >>]]] (paren (nested) \\) \\053 \\\n) <4142 43>",
        "names": "/A#20B /#41 /   /Ünicode 1 0 obj 42 endobj 3 0 R R obj",
        "stream": "7 0 obj\n<< /Length 5 /Filter /FlateDecode >>\nstream\nabcde\nendstream\nendobj\n",
        "unbalanced": "<< /A [1 2 << /B (x >> ] >> ] ) >>",
        "tiny_pdf": tiny_pdf(b"BT /F1 12 Tf 10 10 Td (Hi) Tj ET"),
    }
    for name, data in seeds.items():
        write("object_parser", name, data)


def content_seeds():
    seeds = {
        "text": "BT /F1 12 Tf 72 700 Td (Hello, world) Tj 0 -14 TD [(Kern) -120 (ed)] TJ T* (next) ' 1 2 (x) \" ET",
        "paths": "q 1 0 0 1 10 10 cm 0.5 g 0 0 m 10 0 l 10 10 20 20 30 30 c h S 5 5 20 20 re f* Q 1 w [3] 0 d",
        "form_and_image": "q 2 0 0 2 0 0 cm /Fm Do /Im Do Q /Fm Do",
        "inline_image": "BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\xff\x00\xff EI Q",
        "marked": "/P <</MCID 3>> BDC BT /F1 9 Tf (tagged) Tj ET EMC /Span BMC EMC /X MP /Y <<>> DP",
        "colors": "/DeviceRGB cs 1 0 0 sc 0 1 0 RG 0 0 0 1 k /Pattern cs /P1 scn 0.2 G",
        "broken": "BT ( unterminated [ 1 2 << /A >> ] } { (x) Tj ET ET ET Q Q",
    }
    for name, text in seeds.items():
        # Three cut points (see fuzz_content.cpp), then the content.
        write("content", name, b"\x40\x80\xc0" + text.encode("latin-1"))


def cmap_seeds():
    tounicode = """/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def
/CMapName /Adobe-Identity-UCS def /CMapType 2 def
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 beginbfchar <0003> <0020> <0024> <0041> endbfchar
2 beginbfrange <0025> <0030> <0042> <0040> <0042> [<0061> <00660069> <D83DDE00>] endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end
"""
    embedded = """%!PS-Adobe-3.0 Resource-CMap
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Test-H def /WMode 1 def
2 begincodespacerange <00> <80> <8140> <FFFF> endcodespacerange
1 begincidrange <8140> <817E> 633 endcidrange
2 begincidchar <20> 1 <41> 34 endcidchar
/UniJIS-UCS2-H usecmap
endcmap CMapName currentdict /CMap defineresource pop end end
"""
    write("cmap", "tounicode", tounicode)
    write("cmap", "embedded", embedded)


def lzw_encode(data, early=1):
    # Variable-width LZW as PDF writes it (clear code first, EOD last).
    dictionary = {bytes([i]): i for i in range(256)}
    next_code, width = 258, 9
    bits, nbits, out = 0, 0, bytearray()

    def emit(code):
        nonlocal bits, nbits
        bits = (bits << width) | code
        nbits += width
        while nbits >= 8:
            nbits -= 8
            out.append((bits >> nbits) & 0xFF)

    emit(256)
    w = b""
    for c in data:
        wc = w + bytes([c])
        if wc in dictionary:
            w = wc
            continue
        emit(dictionary[w])
        dictionary[wc] = next_code
        next_code += 1
        if next_code + early > (1 << width) and width < 12:
            width += 1
        w = bytes([c])
    if w:
        emit(dictionary[w])
    emit(257)
    if nbits:
        out.append((bits << (8 - nbits)) & 0xFF)
    return bytes(out)


def runlength_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        run = 1
        while i + run < len(data) and run < 128 and data[i + run] == data[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, data[i]])
            i += run
        else:
            j = i
            while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j + 1] != data[j]):
                j += 1
            out += bytes([j - i - 1]) + data[i:j]
            i = j
    return out + b"\x80"


def png_rows(data, columns, tag):
    return b"".join(bytes([tag]) + data[i:i + columns] for i in range(0, len(data), columns))


def filter_seeds():
    # Header (fuzz_filters.cpp): filter, second filter, predictor, colors, bits, columns (2), flags.
    text = b"BT /F1 12 Tf 72 700 Td (The quick brown fox) Tj ET\n" * 8
    def header(filt, predictor=0, colors=1, bits=3, columns=16 + 16, flags=1, second=0):
        return bytes([filt, second, predictor, colors, bits, columns >> 8, columns & 0xFF, flags])
    write("filters", "flate", header(0) + zlib.compress(text))
    write("filters", "flate_png_up", header(0, predictor=4, columns=16 + 20) + zlib.compress(png_rows(text, 20, 2)))
    write("filters", "flate_tiff", header(0, predictor=1, colors=3, columns=16 + 8) + zlib.compress(text))
    write("filters", "flate_raw_damaged", header(6) + zlib.compress(text)[2:-9])
    write("filters", "lzw", header(1) + lzw_encode(text))
    write("filters", "lzw_early0", header(1, flags=0) + lzw_encode(text, early=0))
    write("filters", "ascii85", header(2) + b"<~" + base64.a85encode(text) + b"~>")
    write("filters", "asciihex", header(3) + text.hex().encode() + b">")
    write("filters", "runlength", header(4) + runlength_encode(text + b"\x00" * 300))
    write("filters", "hex_then_flate", header(0, second=3 * 3 + 2) + zlib.compress(text).hex().encode() + b">")
    ccitt = os.path.join(FIXTURES, "ccitt")
    for name in ("text", "stripes", "noise"):
        with open(os.path.join(ccitt, name + ".pbm"), "rb") as f:
            width = int(f.read().split(b"\n")[1].split()[0])
        with open(os.path.join(ccitt, name + ".g4"), "rb") as f:
            g4 = f.read()
        # K = -1 (Group 4) sits in the flags' top five bits.
        write("filters", "ccitt_" + name, header(5, columns=width + 16, flags=0xF8) + g4)


if __name__ == "__main__":
    object_parser_seeds()
    content_seeds()
    cmap_seeds()
    filter_seeds()
