"""The Python PDFDocument: input forms, members, docstrings, garbage collection, threads."""
import array
import gc
import inspect
import os
import subprocess
import sys
import threading
import weakref

import pytest

import _kestune
from helpers import corpus_files, corpus_missing, find_corpus, fixture_bytes, fixture_path

sys.path.insert(0, fixture_path())
from pdfwriter import Pdf  # noqa: E402

OBJECTS = fixture_path("python", "objects.pdf")
CORPUS = find_corpus()


def test_input_forms_open_alike():
    data = fixture_bytes("python", "objects.pdf")
    strided = bytearray(len(data) * 2)
    strided[::2] = data
    for source in (data, memoryview(data), memoryview(memoryview(data)), bytearray(data),
                   memoryview(bytearray(data)).toreadonly(), memoryview(strided)[::2],
                   array.array("B", data)):
        doc = _kestune.PDFDocument(source)
        assert doc.getobj(9) == b"indirect author"
        assert doc.catalog["Type"].name == b"Catalog"


def test_copied_input_is_independent_of_its_owner():
    data = bytearray(fixture_bytes("python", "objects.pdf"))
    doc = _kestune.PDFDocument(memoryview(data).toreadonly())
    data[:] = b"\0" * len(data)
    assert doc.getobj(9) == b"indirect author"


def test_signed_or_wide_buffers_are_refused():
    for source in (array.array("b", b"%PDF"), array.array("i", [1, 2])):
        with pytest.raises(TypeError, match="^data must be a bytes-like object$"):
            _kestune.PDFDocument(source)


def test_from_path_and_keywords():
    doc = _kestune.PDFDocument.from_path(path=OBJECTS, password="", caching=False, fallback=True)
    assert doc.xref_objids == [list(range(1, 14)) + [20]]
    assert doc.xref_fallbacks == [False]
    assert (doc.is_printable, doc.is_modifiable, doc.is_extractable) == (True, True, True)


def test_from_path_is_a_class_method():
    D = _kestune.PDFDocument
    assert type(D.__dict__["from_path"]).__name__ == "classmethod_descriptor"
    assert D.from_path.__self__ is D
    assert D.from_path.__text_signature__ == "($cls, path, password='', caching=True, fallback=True)"
    assert D.from_path.__doc__.startswith("Create a new PDFDocument from a file path using memory-mapped I/O.")
    doc = D.from_path(OBJECTS)
    assert str(inspect.signature(doc.from_path)) == "(path, password='', caching=True, fallback=True)"
    other = doc.from_path(OBJECTS, "", False)  # reached through an instance it is still the class's
    assert type(other) is D and other is not doc
    with pytest.raises(TypeError):
        D.from_path()
    with pytest.raises(TypeError):
        D.from_path(OBJECTS, unknown=1)
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        D.from_path(path="/nonexistent/file.pdf")


def test_fallback_sections_are_reported():
    doc = _kestune.PDFDocument(fixture_bytes("document", "no_startxref.pdf"))
    assert True in doc.xref_fallbacks


def test_info_of_a_file_without_info_is_empty():
    data = fixture_bytes("python", "objects.pdf").replace(b"/Info 8 0 R", b"/Info 0 0 R")
    assert _kestune.PDFDocument(data).info == []


def test_signatures_and_docstrings():
    assert str(inspect.signature(_kestune.PDFDocument)) == "(data, password='', caching=True, fallback=True)"
    assert str(inspect.signature(_kestune.PDFDocument.from_path)) == \
        "(path, password='', caching=True, fallback=True)"
    assert str(inspect.signature(_kestune.decode_text)) == "(data)"
    assert str(inspect.signature(_kestune.isnumber)) == "(obj)"
    assert _kestune.PDFDocument.__doc__ == (
        "PDF Document - main entry point for PDF parsing.\n\n"
        "Creates a document from PDF bytes and provides access to pages.")
    assert _kestune.PDFDocument.getobj.__doc__.endswith("Resolve an indirect object by ID.")
    assert _kestune.PDFDocument.catalog.__doc__ == "Get document catalog dictionary."
    assert _kestune.PDFDocument.is_extractable.__doc__ == "Whether text extraction is allowed."
    assert _kestune.decode_text.__doc__.endswith("Decode text using kestune_core utilities.")
    assert _kestune.PDFStream.__doc__ == "PDF Stream - dictionary attributes + binary data."


def test_classes_are_final_and_pages_cannot_be_made():
    for cls in (_kestune.PDFDocument, _kestune.PDFPage, _kestune.PDFStream, _kestune.PSLiteral):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        _kestune.PDFPage()


def test_document_with_references_is_collected():
    doc = _kestune.PDFDocument.from_path(OBJECTS)
    ref = weakref.ref(doc)
    page = doc.getobj(3)  # holds a PDFObjRef back to the document: a cycle through the cache
    assert page["Parent"].doc is doc
    stream = doc.getobj(20)
    assert stream.get_data()
    del doc, page, stream
    gc.collect()
    assert ref() is None


def test_stream_keeps_its_document_alive():
    doc = _kestune.PDFDocument.from_path(OBJECTS, caching=False)
    ref = weakref.ref(doc)
    stream = doc.getobj(20)
    del doc
    gc.collect()
    assert ref() is not None
    assert stream.get_data().startswith(b"BT")
    del stream
    gc.collect()
    assert ref() is None


# Opens the document named by argv[1] from its path, says so, waits until the parent has cut the
# file short, then gets the text of every page; prints whether it is the whole text.
CUT_CHILD = r"""
import sys
import _kestune

def text(doc):
    return "".join(box.get_text() for page in _kestune.process_pages(doc) for box in page
                   if isinstance(box, _kestune.LTTextBoxHorizontal))

with open(sys.argv[1], "rb") as f:
    expected = text(_kestune.PDFDocument(f.read()))
assert "Page 99, line 19" in expected
try:
    doc = _kestune.PDFDocument.from_path(sys.argv[1])
    print("opened", flush=True)
    sys.stdin.readline()
    print("whole" if text(doc) == expected else "partial", flush=True)
except ValueError as e:
    print("error", e, flush=True)
"""


def test_a_file_cut_short_under_an_open_document(tmp_path):
    """Another program cuts the file short (a download restarted, a file rewritten in place) after
    it was opened by its path and before its pages are read: the process is not killed by a
    signal, and the document still gives the whole text, read before the cut."""
    pdf = Pdf()
    pages = 100
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792]"
               b" /Resources << /Font << /F1 3 0 R >> >> >>"
               % (b" ".join(b"%d 0 R" % (10 + 2 * i) for i in range(pages)), pages))
    pdf.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(pages):
        pdf.obj(10 + 2 * i, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (11 + 2 * i))
        pdf.stream(11 + 2 * i, b"", b"".join(b"BT /F1 10 Tf 72 %d Td (Page %d, line %d of the file) Tj ET\n"
                                             % (720 - 14 * k, i, k) for k in range(20)))
    pdf.finish()
    pdf.write(str(tmp_path), "cut.pdf")
    path = tmp_path / "cut.pdf"
    assert path.stat().st_size > 64 * 1024
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", CUT_CHILD, str(path)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "opened\n"
        os.truncate(path, 1024)
        out, err = child.communicate("cut\n", timeout=60)
    finally:
        child.kill()
        child.wait()
    assert child.returncode >= 0, "killed by signal %d" % -child.returncode
    assert (child.returncode, out) == (0, "whole\n"), err[-2000:]


def test_many_threads_open_documents_at_once():
    data = fixture_bytes("python", "objects.pdf")
    errors, results = [], []
    start = threading.Barrier(16)

    def work(i):
        try:
            start.wait()
            for _ in range(20):
                doc = _kestune.PDFDocument(data) if i % 2 else _kestune.PDFDocument.from_path(OBJECTS)
                results.append((doc.getobj(9), doc.info[0]["Title"]))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == [(b"indirect author", b"objects")] * 320


@pytest.mark.parametrize("row", corpus_files(400) or [None])
def test_corpus_documents_open_or_fail_cleanly(row):
    if row is None:
        pytest.skip(corpus_missing())
    path = os.path.join(CORPUS, row[0])
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    password = row[5] if len(row) > 5 else ""
    try:
        doc = _kestune.PDFDocument.from_path(path, password=password)
    except ValueError as e:
        assert str(e).startswith("Failed to parse PDF: ")
        return
    doc.catalog
    doc.xrefs
    for section in doc.xref_objids:
        for objid in section[:50]:
            try:
                doc.getobj(objid)
            except ValueError as e:
                assert str(e).startswith("Failed to resolve object: ")
            except RecursionError:
                pass
    try:
        doc.info
    except RecursionError:
        pass


def test_encrypted_document_with_its_password():
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "encrypted.pdf"), password="user")
    assert (doc.is_printable, doc.is_modifiable, doc.is_extractable) == (False, False, True)
    assert doc.info[0]["Title"] == b"objects"  # strings are decrypted
