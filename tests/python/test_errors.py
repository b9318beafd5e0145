"""Errors at the Python boundary: argument conversion and core failures."""
import errno
import os
import pathlib
import pickle
import sys

import pytest

import _kestune
from helpers import ClaimsHugeLength, fixture_bytes, fixture_path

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
        (lambda: _kestune.PDFDocument.from_path(bytearray(b"/tmp/x.pdf")), TypeError,
         "argument 'path': 'bytearray' object cannot be converted to 'PyString'"),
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
        (-1, OverflowError, "argument 'objid': can't convert negative int to unsigned"),
        (2**32, OverflowError, "argument 'objid': out of range integral type conversion attempted"),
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


# Every function that opens a document from a path, given a name the system refuses.
PATH_OPENERS = [
    ("extract_text_from_path", lambda path, out: _kestune.extract_text_from_path(path)),
    ("extract_pages_from_path", lambda path, out: _kestune.extract_pages_from_path(path)),
    ("extract_pages_with_images_from_path", lambda path, out: _kestune.extract_pages_with_images_from_path(path, out)),
    ("PDFDocument.from_path", lambda path, out: _kestune.PDFDocument.from_path(path)),
]


def unreadable_file(tmp_path):
    """A file this user may not read: one without permissions, or for root (whom permissions do not
    stop) a file of sysfs that may only be written; None when there is none."""
    if os.geteuid() != 0:
        path = tmp_path / "unreadable.pdf"
        path.write_bytes(b"%PDF-1.4")
        path.chmod(0)
        return str(path)
    for path in ("/sys/bus/pci/rescan", "/sys/kernel/mm/ksm/run"):
        try:
            open(path, "rb").close()
        except PermissionError:
            return path
        except OSError:
            pass
    return None


# A name the system refuses: made in a temporary folder, the OSError subclass open() raises for
# it, the errno, and the text before the system's own words.
REFUSED_NAMES = [
    ("missing", lambda tmp: str(tmp / "missing.pdf"), FileNotFoundError, errno.ENOENT, "Failed to open PDF"),
    ("folder", lambda tmp: str(tmp), IsADirectoryError, errno.EISDIR, "Failed to mmap PDF"),
    ("unreadable", unreadable_file, PermissionError, errno.EACCES, "Failed to open PDF"),
]


@pytest.mark.parametrize("name, make, kind, code, context", REFUSED_NAMES, ids=[r[0] for r in REFUSED_NAMES])
@pytest.mark.parametrize("call", [c for _, c in PATH_OPENERS], ids=[n for n, _ in PATH_OPENERS])
def test_a_file_that_cannot_be_opened_is_named(tmp_path, call, name, make, kind, code, context):
    """Both what the functions have always raised (a ValueError whose text starts with what failed)
    and what open() raises (its OSError subclass, with errno, strerror and filename), naming the
    file: code written either way catches it."""
    path = make(tmp_path)
    if path is None:
        pytest.skip("no file here that this user cannot read")
    out = tmp_path / "out"
    with pytest.raises(kind) as info:
        call(path, str(out))
    with pytest.raises(kind) as python:
        open(path, "rb")
    error = info.value
    assert isinstance(error, ValueError) and isinstance(error, OSError)
    assert (error.errno, error.strerror, error.filename) == (code, os.strerror(code), path)
    assert (error.errno, error.strerror, error.filename) == (
        python.value.errno, python.value.strerror, python.value.filename)
    assert str(error) == f"{context}: {os.strerror(code)}: {path!r}"
    assert not out.exists()
    # Pickled (to another process), it is open()'s error alone, with the same fields.
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is kind and (copy.errno, copy.filename) == (code, path)


def test_a_name_in_another_form_is_named_as_given(tmp_path):
    # As open() names it: a path object by its str; bytes, or a path object that gives bytes, by
    # those bytes (here not UTF-8).
    with pytest.raises(FileNotFoundError) as info:
        _kestune.PDFDocument.from_path(pathlib.Path("/nonexistent") / "file.pdf")
    assert info.value.filename == "/nonexistent/file.pdf"
    assert str(info.value) == "Failed to open PDF: No such file or directory: '/nonexistent/file.pdf'"
    missing = os.fsencode(tmp_path) + b"/\xff.pdf"

    class BytesName:
        def __fspath__(self):
            return missing

    for given in (missing, BytesName()):
        with pytest.raises(ValueError) as info:
            _kestune.extract_text_from_path(given)
        assert info.value.filename == missing
        assert str(info.value) == f"Failed to open PDF: No such file or directory: {missing!r}"


# Every way to ask for images to be written into a folder, given a folder that cannot be made.
FOLDER_CALLS = [
    ("extract_pages_with_images", "Failed to extract pages: io error",
     lambda out: _kestune.extract_pages_with_images(fixture_bytes("python", "objects.pdf"), out)),
    ("extract_pages_with_images_from_path", "Failed to extract pages: io error",
     lambda out: _kestune.extract_pages_with_images_from_path(OBJECTS, out, page_numbers=[])),
    ("ImageWriter", "Failed to create ImageWriter: io error", lambda out: _kestune.ImageWriter(out)),
]


@pytest.mark.parametrize("inside", [False, True], ids=["the folder a file", "under a file"])
@pytest.mark.parametrize("name, context, call", FOLDER_CALLS, ids=[c[0] for c in FOLDER_CALLS])
def test_a_folder_that_cannot_be_made_is_named(tmp_path, name, context, call, inside):
    blocker = tmp_path / "file"
    blocker.write_bytes(b"x")
    out = str(blocker / "images" if inside else blocker)
    with pytest.raises(NotADirectoryError) as info:
        call(out)
    error = info.value
    assert isinstance(error, ValueError)
    assert (error.errno, error.filename) == (errno.ENOTDIR, out)
    assert str(error) == f"{context}: {os.strerror(errno.ENOTDIR)}: {out!r}"
    assert blocker.read_bytes() == b"x"


def test_the_folder_is_made_before_any_page_is_read(tmp_path):
    # Made even when no page is selected: the same folder whatever the pages hold.
    out = tmp_path / "new" / "images"
    assert _kestune.extract_pages_with_images_from_path(OBJECTS, str(out), page_numbers=[]) == []
    assert out.is_dir() and list(out.iterdir()) == []


# Negative and too large numbers name their argument, as wrong types do; they stay OverflowError.
NEGATIVE = "can't convert negative int to unsigned"
NUMBER_ERRORS = [
    (lambda doc: doc.get_page(-1), "index", NEGATIVE),
    (lambda doc: doc.get_page(2**64), "index", "int too big to convert"),
    (lambda doc: doc.getobj(-1), "objid", NEGATIVE),
    (lambda doc: doc.getobj(2**32), "objid", "out of range integral type conversion attempted"),
    (lambda doc: _kestune.extract_text_from_path(OBJECTS, page_numbers=[0, -1]), "page_numbers", NEGATIVE),
    (lambda doc: _kestune.extract_text_from_path(OBJECTS, maxpages=-1), "maxpages", NEGATIVE),
    (lambda doc: _kestune.extract_pages_from_path(OBJECTS, page_numbers=[-1]), "page_numbers", NEGATIVE),
    (lambda doc: _kestune.extract_pages(fixture_bytes("python", "objects.pdf"), maxpages=-1), "maxpages", NEGATIVE),
    (lambda doc: _kestune.extract_pages_with_images_from_path(OBJECTS, "never", page_numbers=[-1]), "page_numbers",
     NEGATIVE),
    (lambda doc: _kestune.extract_pages_async(b"", maxpages=-1), "maxpages", NEGATIVE),
    (lambda doc: _kestune.extract_pages_from_path(OBJECTS, rotation=2**63), "rotation", "int too big to convert"),
    (lambda doc: _kestune.process_page(doc, doc.get_page(0), rotation=-2**63 - 1), "rotation",
     "int too big to convert"),
    (lambda doc: _kestune._extract_words_for_page_indexed(doc, -1, {}), "page_index", NEGATIVE),
]


@pytest.mark.parametrize("call, name, reason", NUMBER_ERRORS)
def test_numbers_out_of_range_name_their_argument(doc, call, name, reason, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(OverflowError) as info:
        call(doc)
    assert str(info.value) == f"argument '{name}': {reason}"
    assert list(tmp_path.iterdir()) == []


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
    with pytest.raises(IndexError):  # the claimed length is never reserved
        _kestune.PDFStream({"X": ClaimsHugeLength()}, b"")


# --- one core failure, every entry point ---
#
# Each page below fails the same way wherever it is read: its content stream is a missing object
# (an ordinary core error, "PDF object not found: 9999"), or a stream whose filter nothing decodes
# (the kind NotImplemented, "Unsupported filter: /'Foo'"). Every entry point reports it through the
# one conversion: ValueError "{context}: {message}", except that NotImplemented becomes lumbrake's
# PDFNotImplementedError with the bare message where the entry point maps core errors (a
# ValueError with the message when lumbrake cannot supply the class); the entry points that word
# every kind alike keep it a ValueError with their context.

MISSING = fixture_path("python", "missing_contents.pdf")
UNSUPPORTED = fixture_path("python", "unsupported_filter.pdf")
ORDINARY = "PDF object not found: 9999"
NOT_IMPLEMENTED = "Unsupported filter: /'Foo'"
GEOMETRY = {"page_bbox": (0, 0, 200, 200), "mediabox": (0, 0, 200, 200)}


def _async_pages(path):
    async def collect():
        return [page async for page in _kestune.extract_pages_async(fixture_bytes(path))]

    import asyncio
    return asyncio.run(collect())


def _open(path):
    return _kestune.PDFDocument.from_path(path)


def _first_page(path):
    doc = _open(path)
    return _kestune.process_page(doc, doc.get_page(0))


def _tag_page(path):
    import io
    doc = _open(path)
    _kestune.TagExtractor(None, io.BytesIO())._process_page(doc, doc.get_page(0))


# (entry point, context, whether NotImplemented is mapped to lumbrake's class, call of a path)
ENTRY_POINTS = [
    ("extract_text", "Failed to extract text", True, lambda p, tmp: _kestune.extract_text(fixture_bytes(p))),
    ("extract_text_from_path", "Failed to extract text", True, lambda p, tmp: _kestune.extract_text_from_path(p)),
    ("extract_pages", "Failed to extract pages", True, lambda p, tmp: _kestune.extract_pages(fixture_bytes(p))),
    ("extract_pages_from_path", "Failed to extract pages", True,
     lambda p, tmp: _kestune.extract_pages_from_path(p)),
    ("extract_pages_with_images", "Failed to extract pages", True,
     lambda p, tmp: _kestune.extract_pages_with_images(fixture_bytes(p), str(tmp))),
    ("extract_pages_with_images_from_path", "Failed to extract pages", True,
     lambda p, tmp: _kestune.extract_pages_with_images_from_path(p, str(tmp))),
    ("extract_pages_async", "Failed to extract pages", True, lambda p, tmp: _async_pages(p)),
    ("process_page", "Failed to process page", True, lambda p, tmp: _first_page(p)),
    ("process_pages", "Failed to process pages", True, lambda p, tmp: _kestune.process_pages(_open(p))),
    ("TagExtractor._process_page", "Failed to process page", True, lambda p, tmp: _tag_page(p)),
    ("_extract_words_for_page_indexed", "Failed to extract words", True,
     lambda p, tmp: _kestune._extract_words_for_page_indexed(_open(p), 0, GEOMETRY)),
    ("_extract_tables_for_page_indexed", "Failed to extract tables", False,
     lambda p, tmp: _kestune._extract_tables_for_page_indexed(_open(p), 0, GEOMETRY)),
]


@pytest.mark.parametrize("name, context, mapped, call", ENTRY_POINTS, ids=[e[0] for e in ENTRY_POINTS])
@pytest.mark.parametrize("kind", ["ordinary", "not implemented", "not implemented without lumbrake"])
def test_one_failure_through_every_entry_point(monkeypatch, tmp_path, name, context, mapped, call, kind):
    if kind == "ordinary":
        path, exc, message = MISSING, ValueError, context + ": " + ORDINARY
    elif not mapped:
        path, exc, message = UNSUPPORTED, ValueError, context + ": " + NOT_IMPLEMENTED
    elif kind == "not implemented":
        from lumbrake.pdfexceptions import PDFNotImplementedError
        path, exc, message = UNSUPPORTED, PDFNotImplementedError, NOT_IMPLEMENTED
    else:
        # An import that fails: the class cannot be had, the message stays.
        monkeypatch.setitem(sys.modules, "lumbrake.pdfexceptions", None)
        path, exc, message = UNSUPPORTED, ValueError, NOT_IMPLEMENTED
    with pytest.raises(Exception) as info:
        call(path, tmp_path)
    assert type(info.value) is exc, (name, info.value)
    assert info.value.args == (message,)


# The entry points that word every kind alike, with the failure each can meet (a ValueError; for a
# file the system refuses, one that is open()'s OSError too).
DOCUMENT_ERRORS = [
    (lambda: _kestune.PDFDocument(b"%PDF-1.7\n"), "Failed to parse PDF: no valid xref table found"),
    (lambda: _kestune.PDFDocument.from_path("/nonexistent/file.pdf"),
     "Failed to open PDF: No such file or directory: '/nonexistent/file.pdf'"),
    (lambda: _kestune.PDFDocument.from_path("/"), "Failed to mmap PDF: Is a directory: '/'"),
    (lambda: _open(MISSING).getobj(9999), "Failed to resolve object: " + ORDINARY),
    (lambda: _open(MISSING).get_page(1), "Failed to get page 1: invalid argument: page index out of range"),
    (lambda: _open(MISSING).get_page_labels(), "Failed to get page labels: document has no page labels"),
    (lambda: _open(UNSUPPORTED).getobj(5).get_data(), "decode failed: " + NOT_IMPLEMENTED),
    (lambda: _kestune.Arcfour(b""), "RC4 key must be 1-256 bytes"),
    (lambda: _kestune.extract_text(b"", laparams=_kestune.LAParams(boxes_flow=2)),
     "boxes_flow should be None, or a number between -1 and +1"),
]


@pytest.mark.parametrize("call, message", DOCUMENT_ERRORS)
@pytest.mark.parametrize("lumbrake", [True, False])
def test_value_error_entry_points(monkeypatch, call, message, lumbrake):
    if not lumbrake:
        monkeypatch.setitem(sys.modules, "lumbrake.pdfexceptions", None)
    with pytest.raises(Exception) as info:
        call()
    if isinstance(info.value, OSError):
        assert type(info.value).__bases__ == (type(info.value).__base__, ValueError)
    else:
        assert type(info.value) is ValueError
    assert info.value.args == (message,)
