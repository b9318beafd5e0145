"""Fonts and encodings for Python: PDFFont, PDFCIDFont, EncodingDB and the glyph-list, standard-font
and width helpers, and the registration of the font group."""
import collections.abc
import inspect
import types

import pytest

import _kestune
from _kestune import EncodingDB, PDFCIDFont, PDFFont


def expect(exc, message, call):
    with pytest.raises(exc) as info:
        call()
    assert info.value.args == (message,)


# --- PDFFont -------------------------------------------------------------------------------------

def test_pdffont_widths():
    f = PDFFont(None, {65: 500, "66": None, "+67": 300.5, 68: True}, 250)
    assert f.char_width(65) == 0.5
    assert f.char_width(66) == 0.25  # stored None
    assert f.char_width(67) == pytest.approx(0.3005)
    assert f.char_width(68) == 0.001
    assert f.char_width(69) == 0.25  # absent
    assert f.to_unichr(65) == "65" and f.to_unichr(0) == "0" and f.to_unichr(2**32 - 1) == "4294967295"


@pytest.mark.parametrize(
    "widths",
    [
        {-1: 500}, {1.5: 500}, {"x": 500}, {"": 500}, {"-1": 500}, {"4294967296": 500}, {2**32: 500},
        {2**70: 500}, {(1,): 500}, {None: 500}, {65: "500"}, {65: [500]}, {65: object()}, {"6 5": 500},
    ],
)
def test_pdffont_skips_unusable_entries(widths):
    f = PDFFont({}, widths, default_width=100)
    assert [f.char_width(c) for c in (0, 1, 65, 2**32 - 1)] == [0.1] * 4


def test_pdffont_later_entry_for_a_cid_wins():
    assert PDFFont({}, {"65": 100, 65: 200}).char_width(65) == 0.2
    assert PDFFont({}, {65: 200, "+065": None}, 7).char_width(65) == 0.007


def test_pdffont_argument_errors():
    expect(TypeError, "widths must be a dict", lambda: PDFFont({}, [(65, 500)]))
    expect(TypeError, "widths must be a dict", lambda: PDFFont({}, None))
    # default_width is converted before widths is looked at.
    with pytest.raises(TypeError, match="argument 'default_width'"):
        PDFFont({}, None, default_width="wide")
    with pytest.raises(OverflowError):
        PDFFont({}, {}).char_width(-1)
    with pytest.raises(OverflowError):
        PDFFont({}, {}).to_unichr(2**32)
    with pytest.raises(TypeError):
        PDFFont({}, {}).char_width(1.0)
    assert PDFFont(descriptor=object(), widths={}, default_width=2**40).char_width(0) == 2**40 * 0.001


def test_pdffont_subclasses():
    class Mine(PDFFont):
        def label(self):
            return "mine"

    f = Mine({}, {65: 500}, 250)
    f.extra = 1
    assert (f.char_width(65), f.char_width(66), f.to_unichr(7), f.label(), f.extra) == (0.5, 0.25, "7", "mine", 1)

    class WithInit(PDFFont):
        def __init__(self, width):
            super().__init__({}, {}, width)

    assert WithInit(1000).char_width(3) == 1.0
    assert str(inspect.signature(PDFFont)) == "(descriptor, widths, default_width=0.0)"


# --- PDFCIDFont ----------------------------------------------------------------------------------

EMBEDDED_CMAP = b"""/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Test-H def
1 begincodespacerange <00> <ff> endcodespacerange
2 begincidrange
<20> <22> 100
<8140> <8142> 500
endcidrange
2 begincidchar
<41> 7
<0102> 9
endcidchar
endcmap CMapName currentdict /CMap defineresource pop end end"""


def test_pdfcidfont_spec_forms():
    expect(TypeError, "spec must be a dict", lambda: PDFCIDFont(None, [("Encoding", "Identity-H")]))
    expect(TypeError, "'int' object cannot be converted to 'PyString'", lambda: PDFCIDFont(None, {1: "x"}))
    expect(TypeError, "unsupported PDF object type", lambda: PDFCIDFont(None, {"W": object()}))
    expect(TypeError, "unsupported PDF object type", lambda: PDFCIDFont(None, {"W": [1, [object()]]}))
    with pytest.raises(TypeError, match="argument 'strict'"):
        PDFCIDFont(None, [], strict=1)  # strict is converted before spec is looked at
    f = PDFCIDFont(rsrcmgr=object(), spec={}, strict=True)
    assert type(f.cmap) is _kestune.CMap and repr(f.cmap) == "<CMap: ?>"
    assert str(inspect.signature(PDFCIDFont)) == "(rsrcmgr, spec, strict=False)"
    with pytest.raises(TypeError):
        type("Sub", (PDFCIDFont,), {})


def test_pdfcidfont_simple_font():
    f = PDFCIDFont(None, {"Type": "Font", "Subtype": "Type1", "BaseFont": "Helvetica"})
    assert (f.to_unichr(65), f.char_width(65)) == ("A", 0.667)
    assert f.to_unichr(300) is None
    g = PDFCIDFont(None, {"Subtype": "Type1", "FirstChar": 65, "Widths": [100, 200], "BaseFont": "Helvetica"})
    assert (g.char_width(65), g.char_width(66)) == (0.1, 0.2)
    with pytest.raises(OverflowError):
        f.char_width(-1)
    with pytest.raises(TypeError):
        f.to_unichr("A")


@pytest.mark.parametrize(
    "encoding, cls, data, cids",
    [
        ("Identity-H", _kestune.IdentityCMap, b"\x01\x02\x03", (0x102,)),
        ("Identity-V", _kestune.IdentityCMap, b"\x00\x41", (0x41,)),
        ("OneByteIdentityH", _kestune.IdentityCMapByte, b"\x01\x02", (1, 2)),
        ("90ms-RKSJ-V", _kestune.CMap, b"\x81\x40", (0x8140,)),
    ],
)
def test_pdfcidfont_cmap(encoding, cls, data, cids):
    f = PDFCIDFont(None, {"Subtype": "Type0", "Encoding": encoding})
    c = f.cmap
    assert type(c) is cls and c.decode(data) == cids
    assert f.cmap is not c
    spec_cmap = f.get_cmap_from_spec({"Encoding": "ignored"})
    assert type(spec_cmap) is cls and spec_cmap.decode(data) == cids
    assert f.get_cmap_from_spec(None, strict=True).decode(data) == cids
    with pytest.raises(TypeError, match="argument 'strict'"):
        f.get_cmap_from_spec(None, strict=None)


def test_cmap_views_of_ranges():
    f = PDFCIDFont(None, {"Subtype": "Type0", "Encoding": _kestune.PDFStream({}, EMBEDDED_CMAP)})
    c = f.cmap
    assert repr(c) == "<CMap: Test-H>" and c.attrs == {"CMapName": "Test-H"}
    assert c.code2cid == {65: 7, 1: {2: 9}, 32: 100, 33: 101, 34: 102, 129: {64: 500, 65: 501, 66: 502}}
    assert c.decode(b"\x20\x41\x81\x41\x01\x02") == (100, 7, 501, 9)
    # A whole two-byte range becomes 256 dicts of 256 codes.
    cjk = PDFCIDFont(None, {"Encoding": "UniJIS-UCS2-H"}).cmap.code2cid
    assert len(cjk) == 256 and all(len(v) == 256 for v in cjk.values())
    assert cjk[0x30][0x42] == 0x3042


# --- EncodingDB ----------------------------------------------------------------------------------

LIT = _kestune.LIT


def winansi():
    return EncodingDB.get_encoding("WinAnsiEncoding")


def test_base_encodings():
    w = winansi()
    assert (len(w), w[65], w[128], w[160]) == (217, "A", "\u20ac", "\xa0")
    assert len(EncodingDB.get_encoding("MacRomanEncoding")) == 208
    assert len(EncodingDB.get_encoding("PDFDocEncoding")) == 229
    standard = EncodingDB.get_encoding("StandardEncoding")
    assert len(standard) == 149
    for other in ("Unknown", "", "winansiencoding", "Identity-H"):
        assert EncodingDB.get_encoding(other) == standard
    assert EncodingDB.get_encoding("WinAnsiEncoding") is not w
    assert str(inspect.signature(EncodingDB.get_encoding)) == "(name, diff=None)"
    with pytest.raises(TypeError):
        EncodingDB()
    with pytest.raises(TypeError, match="argument 'name'"):
        EncodingDB.get_encoding(None)


class Named:
    def __init__(self, name):
        self.name = name


class IntLike:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class MySequence(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


@pytest.mark.parametrize(
    "diff, changes",
    [
        ([65, LIT("B")], {65: "B"}),
        ((65, LIT("B"), LIT("C")), {65: "B", 66: "C"}),
        ([65, Named("B"), Named(b"C"), types.SimpleNamespace(name="D")], {65: "B", 66: "C", 67: "D"}),
        ([65, _kestune.KWD(b"B")], {65: "B"}),
        (MySequence([65, LIT("B")]), {65: "B"}),
        ([LIT("B"), 65], {}),                       # a name before the first code
        ([255, LIT("B"), LIT("C")], {255: "B"}),    # nothing after code 255
        ([255, LIT("B"), LIT("C"), 65, LIT("D")], {255: "B", 65: "D"}),
        ([True, LIT("B")], {1: "B"}),               # bools are ints
        ([IntLike(66), LIT("C")], {66: "C"}),       # so is anything with __index__
        ([65, LIT("nonexistent"), LIT("C")], {66: "C"}),  # an unknown name keeps the code as it was
        ([65, LIT("uni0416")], {65: "\u0416"}),
        ([300, LIT("B")], {}),                      # an int above 255 is dropped
        ([-1, LIT("B")], {}),
        ([2**70, LIT("B")], {}),
        ([65.0, LIT("B")], {}),
        ([65, "B"], {}),                            # a plain str is not a name
        ([65, None, LIT("B")], {65: "B"}),
        ([], {}),
        (None, {}),
        ({65: LIT("B")}, {}),                       # not a sequence: ignored
        (LIT("B"), {}),
        (5, {}),
        ("AB", {}),                                 # a str is a sequence of one-character strs
        (b"\x41", {}),                              # bytes: a code and nothing else
    ],
)
def test_differences(diff, changes):
    expected = winansi()
    expected.update(changes)
    assert EncodingDB.get_encoding("WinAnsiEncoding", diff) == expected


def test_differences_reading_errors_are_raised():
    class Broken(collections.abc.Sequence):
        def __len__(self):
            return 2

        def __getitem__(self, i):
            raise RuntimeError("item %d" % i)

    with pytest.raises(RuntimeError, match="item 0"):
        EncodingDB.get_encoding("WinAnsiEncoding", Broken())


# --- module functions ------------------------------------------------------------------------

def test_get_widths():
    assert _kestune.get_widths([]) == {}
    assert _kestune.get_widths([1, [500, 600.5]]) == {1: 500.0, 2: 600.5}
    assert _kestune.get_widths((10, 12, 300)) == {10: 300.0, 11: 300.0, 12: 300.0}
    assert _kestune.get_widths(MySequence([5, [7]])) == {5: 7.0}
    assert _kestune.get_widths("abc") == {}
    assert _kestune.get_widths([0, 65535, 1])[65535] == 1.0

    class Ref:
        def __init__(self, value):
            self.value = value

        def resolve(self):
            return self.value

    class Broken(list):
        def resolve(self):
            raise RuntimeError

    assert _kestune.get_widths([Ref(3), Ref([400])]) == {3: 400.0}
    assert _kestune.get_widths([4, Broken([500])]) == {4: 500.0}  # the item itself when resolve() fails
    for bad in (5, None, {1: [2]}, LIT("W")):
        expect(TypeError, "get_widths expects a sequence", lambda: _kestune.get_widths(bad))
    expect(TypeError, "unsupported PDF object type", lambda: _kestune.get_widths([object()]))


def test_get_widths_refuses_arrays_naming_the_whole_cid_space():
    with pytest.raises(ValueError, match="4294967296 CIDs"):
        _kestune.get_widths([0, 2**32 - 1, 500])


@pytest.mark.parametrize(
    "name, text",
    [("A", "A"), ("uni0041", "A"), ("uni00410042", "AB"), ("u1F600", "\U0001F600"), ("A.sc", "A"),
     ("a_b", "ab"), ("Euro", "\u20ac"), ("space", " ")],
)
def test_name2unicode(name, text):
    assert _kestune.name2unicode(name) == text


@pytest.mark.parametrize("name", ["nonexistentglyph", "", "uniD800", "u110000", "uni004"])
def test_name2unicode_failures(name):
    expect(KeyError, 'Could not convert unicode name "%s" to character' % name, lambda: _kestune.name2unicode(name))


def test_glyph_list():
    g = _kestune.glyphname2unicode()
    assert len(g) == 4200
    assert (g["A"], g["Euro"], g["afii10017"]) == ("A", "\u20ac", "\u0410")
    assert all(len(v) == 1 for v in g.values())
    assert _kestune.glyphname2unicode() is not g


def test_latin_encoding():
    rows = _kestune.latin_encoding()
    assert len(rows) == 230
    assert rows[0] == ("A", 65, 65, 65, 65) and rows[-1][0] == "zero"
    for row in [("Euro", None, None, 128, 160), ("bullet", 183, 165, 149, 128), ("quotesingle", 169, 39, 39, 39),
                ("nbspace", None, 202, 160, None), ("minus", None, None, None, 138)]:
        assert row in rows
    assert [sum(r[i] is not None for r in rows) for i in range(1, 5)] == [149, 208, 217, 229]
    names = [r[0].encode() for r in rows]
    assert names == sorted(names)


def test_font_metrics():
    m = _kestune.font_metrics()
    assert len(m) == 26
    descriptor, widths = m["Helvetica"]
    assert descriptor == {"FontName": "Helvetica", "Ascent": 718.0, "Descent": -207.0}
    assert widths["A"] == 667 and widths[" "] == 278
    assert m["Arial,Bold"][1] == m["Helvetica-Bold"][1]
    assert m["Courier"][1]["i"] == 600
    assert all(len(k) == 1 for _, w in m.values() for k in w)
    assert m["Symbol"][0]["Ascent"] == 0.0
    assert _kestune.font_metrics() is not m


def test_registration_order():
    names = [n for n in vars(_kestune) if n in FONT_GROUP]
    assert names == FONT_GROUP
    order = list(vars(_kestune))
    assert order.index("PDFDocument") < order.index("CMap")


FONT_GROUP = ["CMap", "IdentityCMap", "IdentityCMapByte", "UnicodeMap", "CMapDB", "EncodingDB", "PDFFont",
              "PDFCIDFont", "name2unicode", "glyphname2unicode", "latin_encoding", "font_metrics", "get_widths"]


@pytest.mark.parametrize(
    "fn, signature",
    [("get_widths", "(seq)"), ("font_metrics", "()"), ("name2unicode", "(name)"), ("glyphname2unicode", "()"),
     ("latin_encoding", "()")],
)
def test_function_signatures(fn, signature):
    assert str(inspect.signature(getattr(_kestune, fn))) == signature
