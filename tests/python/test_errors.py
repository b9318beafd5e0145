"""Errors at the Python boundary: argument conversion and core failures."""
import pytest

import _kestune
from helpers import fixture_bytes, fixture_path

OBJECTS = fixture_path("python", "objects.pdf")


@pytest.fixture(scope="module")
def doc():
    return _kestune.PDFDocument.from_path(OBJECTS)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: _kestune.PDFDocument(b"", password=1), TypeError,
         "argument 'password': 'int' object cannot be converted to 'PyString'"),
        (lambda: _kestune.PDFDocument(b"", caching=1), TypeError,
         "argument 'caching': 'int' object cannot be converted to 'PyBool'"),
        (lambda: _kestune.PDFDocument(b"", fallback=None), TypeError,
         "argument 'fallback': 'NoneType' object cannot be converted to 'PyBool'"),
        (lambda: _kestune.PDFDocument.from_path(b"/tmp/x.pdf"), TypeError,
         "argument 'path': 'bytes' object cannot be converted to 'PyString'"),
        (lambda: _kestune.PDFDocument("file.pdf"), TypeError, "data must be a bytes-like object"),
        (lambda: _kestune.PDFDocument([37, 80]), TypeError, "data must be a bytes-like object"),
        (lambda: _kestune.decode_text("abc"), TypeError, "decode_text expects bytes-like object"),
        (lambda: _kestune.PDFStream({}, bytearray(b"x")), TypeError, "rawdata must be bytes or str"),
        (lambda: _kestune.PDFStream([], b"x"), TypeError,
         "argument 'attrs': 'list' object cannot be converted to 'PyDict'"),
    ],
)
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "objid, exc, message",
    [
        (-1, OverflowError, "can't convert negative int to unsigned"),
        (2**32, OverflowError, "out of range integral type conversion attempted"),
        (1.0, TypeError, "argument 'objid': 'float' object cannot be interpreted as an integer"),
        ("1", TypeError, "argument 'objid': 'str' object cannot be interpreted as an integer"),
        (999, ValueError, "Failed to resolve object: PDF object not found: 999"),
    ],
)
def test_getobj_errors(doc, objid, exc, message):
    with pytest.raises(exc) as info:
        doc.getobj(objid)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "Failed to parse PDF: no valid xref table found"),
        (b"not a pdf at all", "Failed to parse PDF: no valid xref table found"),
        (fixture_bytes("document", "garbage.pdf"), "Failed to parse PDF: "),
    ],
)
def test_damaged_input(data, message):
    with pytest.raises(ValueError) as info:
        _kestune.PDFDocument(data)
    assert str(info.value).startswith(message)


def test_damaged_file_without_fallback():
    data = fixture_bytes("document", "no_startxref.pdf")
    _kestune.PDFDocument(data)  # the scan for object headers rebuilds it
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _kestune.PDFDocument(data, fallback=False)


@pytest.mark.parametrize(
    "path, message",
    [
        ("/nonexistent/file.pdf", "Failed to open PDF: No such file or directory"),
        ("/", "Failed to mmap PDF: Is a directory"),
    ],
)
def test_path_errors(path, message):
    with pytest.raises(ValueError) as info:
        _kestune.PDFDocument.from_path(path)
    assert str(info.value) == message


def test_wrong_password():
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _kestune.PDFDocument.from_path(fixture_path("python", "encrypted.pdf"), password="wrong")


def test_deep_reference_chain_raises_recursion_error():
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "deep.pdf"))
    with pytest.raises(RecursionError):
        doc.info
    # The document stays usable.
    assert doc.catalog["Type"].name == b"Catalog"


def test_self_containing_python_value_raises_recursion_error():
    value = []
    value.append(value)
    with pytest.raises(RecursionError):
        _kestune.PDFStream({"Loop": value}, b"")


def test_unsupported_python_values():
    with pytest.raises(TypeError, match="^unsupported PDF object type$"):
        _kestune.PDFStream({"X": object()}, b"")
    with pytest.raises(TypeError):
        _kestune.PDFStream({1: 2}, b"")
