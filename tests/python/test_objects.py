"""PDF objects to and from Python: names, references, streams, cycles, interning."""
import math
import sys

import pytest

import _kestune
from helpers import fixture_path
from lumbrake.pdftypes import PDFObjRef
from lumbrake.psparser import PSLiteral as CompanionLiteral


@pytest.fixture(scope="module")
def doc():
    return _kestune.PDFDocument.from_path(fixture_path("python", "objects.pdf"))


def test_getobj_names_are_companion_literals_and_refs_stay_refs(doc):
    page = doc.getobj(3)
    assert isinstance(page["Type"], CompanionLiteral) and page["Type"].name == b"Page"
    parent = page["Parent"]
    assert isinstance(parent, PDFObjRef)
    assert (parent.doc, parent.objid, parent.genno) == (doc, 2, 0)
    assert parent.resolve()["Count"] == 2
    assert list(page) == ["Type", "Parent", "Resources", "Contents", "Annots"]


def test_getobj_value_kinds(doc):
    obj = doc.getobj(12)
    assert obj["Real"] == 1.5 and isinstance(obj["Real"], float)
    assert obj["Str"] == b"s("
    assert obj["Null"] is None
    assert obj["Self"] == PDFObjRef(doc, 12)
    assert doc.getobj(6) == [PDFObjRef(None, 7), PDFObjRef(None, 999), None]
    assert doc.getobj(9) == b"indirect author"


def test_getobj_is_cached_per_document(doc):
    first = doc.getobj(10)
    assert doc.getobj(10) is first
    first["Added"] = 1
    assert doc.getobj(10)["Added"] == 1
    other = _kestune.PDFDocument.from_path(fixture_path("python", "objects.pdf"), caching=False)
    assert other.getobj(10) is other.getobj(10)
    assert "Added" not in other.getobj(10)


def test_resolved_conversion_converts_shared_objects_once_and_cuts_cycles(doc):
    (info,) = doc.info
    assert info["Author"] == b"indirect author"
    assert info["Pair"] == [{"Shared": True, "Value": 42}, {"Shared": True, "Value": 42}]
    assert info["Pair"][0] is info["Pair"][1]
    cycle = info["Cycle"]
    assert cycle["Self"] is None
    assert cycle["Next"] == {"Back": None}
    assert isinstance(info["Kind"], CompanionLiteral) and info["Kind"].name == b"Sample"


def test_catalog_and_xrefs_keep_references(doc):
    catalog = doc.catalog
    assert catalog["Type"].name == b"Catalog"
    assert catalog["Pages"] == PDFObjRef(doc, 2)
    assert catalog["PageLabels"]["Nums"][1]["S"].name == b"r"
    (trailer,) = doc.xrefs
    assert trailer["Root"].objid == 1 and trailer["Info"].objid == 8
    assert trailer["Size"] == 21
    assert doc.catalog is not catalog  # built anew on every access


def test_document_stream(doc):
    stream = doc.getobj(20)
    assert isinstance(stream, _kestune.PDFStream)
    assert stream.attrs["Filter"].name == b"FlateDecode"
    assert stream.get_data() == b"BT /F1 12 Tf 72 720 Td (Hello) Tj ET"
    assert stream.get_rawdata() == stream.rawdata != stream.get_data()
    assert stream.decipher is None
    assert repr(stream) == "PDFStream(%d bytes)" % len(stream.rawdata)


def test_python_stream():
    attrs = {"Filter": _kestune.LIT("FlateDecode"), "Length": 3}
    stream = _kestune.PDFStream(attrs, "abc")
    assert stream.attrs is attrs
    assert stream.get_data() == b"abc"  # no document: raw bytes
    assert repr(_kestune.PDFStream({}, b"0123456789")) == "PDFStream(10 bytes)"
    stream_with_bad_doc = _kestune.PDFStream({}, b"x", doc=object())
    with pytest.raises(Exception):
        stream_with_bad_doc.get_data()


def test_stream_bound_to_something_else_than_a_document():
    stream = _kestune.PDFStream({}, b"x", doc="not a document")
    with pytest.raises(TypeError) as info:
        stream.get_data()
    assert str(info.value) == "'str' object cannot be converted to 'PDFDocument'"
    assert stream.get_rawdata() == b"x"


@pytest.mark.parametrize(
    "value",
    [None, True, 5, -2**63, 2**70, 2.5, math.inf, b"abc", "Name", [1, [2.0, b"x"]], {"K": {"L": None}},
     (1, 2), _kestune.LIT("Lit"), _kestune.KWD("Kw"), CompanionLiteral(b"Comp")],
)
def test_python_values_are_accepted_in_stream_dictionaries(value):
    _kestune.PDFStream({"V": value}, b"")


def test_stream_object_is_accepted_as_a_value():
    inner = _kestune.PDFStream({}, b"data")
    _kestune.PDFStream({"Inner": inner}, b"")


def test_literals_and_keywords_are_interned():
    assert _kestune.LIT("x") is _kestune.LIT(b"x") is _kestune.LIT(bytearray(b"x")) is _kestune.LIT([120])
    assert _kestune.PSLiteral("x") is not _kestune.LIT("x")
    assert _kestune.PSLiteral("x") != _kestune.LIT("x")
    assert _kestune.KWD("{") is _kestune.KEYWORD_PROC_BEGIN
    assert _kestune.KWD("}") is _kestune.KEYWORD_PROC_END
    assert _kestune.KWD("[") is _kestune.KEYWORD_ARRAY_BEGIN
    assert _kestune.KWD("]") is _kestune.KEYWORD_ARRAY_END
    assert _kestune.KWD("<<") is _kestune.KEYWORD_DICT_BEGIN
    assert _kestune.KWD(">>") is _kestune.KEYWORD_DICT_END
    assert _kestune.LIT("BT") is not _kestune.KWD("BT")
    assert repr(_kestune.KWD("BT")) == "/BT"
    assert repr(_kestune.LIT(b"a\xffb")) == "/a\ufffdb"
    assert _kestune.LIT("Type").name == b"Type"
    with pytest.raises(TypeError):
        _kestune.LIT(5)


def test_module_constants():
    assert len(_kestune.PDFDocEncoding) == 256
    assert _kestune.PDFDocEncoding[0] == "\x00"
    assert _kestune.PDFDocEncoding[0x41] == "A"
    assert _kestune.PDFDocEncoding[0xFE] == _kestune.decode_text(b"\xfe")
    assert _kestune.INF == 2147483647
    assert _kestune.MATRIX_IDENTITY == (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


@pytest.mark.parametrize(
    "data, text",
    [(b"\xfe\xff\x00A", "A"), (b"", ""), (b"abc", "abc"), (memoryview(b"xyz"), "xyz"), (bytearray(b"q"), "q")],
)
def test_decode_text(data, text):
    assert _kestune.decode_text(data) == text


@pytest.mark.parametrize(
    "value, expected",
    [(True, True), (3.5, True), (7, True), (2**70, True), ("3", False), (None, False), ([], False)],
)
def test_isnumber(value, expected):
    assert _kestune.isnumber(value) is expected
