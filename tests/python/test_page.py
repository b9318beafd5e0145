"""Pages from Python: the document's page members and PDFPage with its boxes, rotation, label,
lazily built attrs, annots and resources, errors, docstrings and garbage collection."""
import gc
import inspect
import os
import threading
import weakref
import zlib

import pytest

import _kestune
from helpers import corpus_files, corpus_missing, find_corpus, fixture_bytes, fixture_path

OBJECTS = fixture_path("python", "objects.pdf")
PAGES = fixture_path("python", "pages.pdf")
DEEP = fixture_path("python", "deep.pdf")


def test_document_page_members():
    doc = _kestune.PDFDocument.from_path(OBJECTS)
    assert doc.page_count() == 2
    assert doc.get_page_labels() == ["i", "ii"]
    assert doc.page_mediaboxes() == [(0.0, 0.0, 612.0, 792.0), (0.0, 0.0, 100.5, 200.0)]
    assert all(type(v) is float for box in doc.page_mediaboxes() for v in box)
    pages = doc.get_pages()
    assert [(p.pageid, p.label, p.rotate) for p in pages] == [(3, "i", 0), (4, "ii", 90)]


def test_stated_count_and_labels_differ_from_the_pages_found():
    doc = _kestune.PDFDocument.from_path(PAGES)
    assert doc.page_count() == 5  # the tree's Count, not the three pages it holds
    assert len(doc.get_pages()) == 3
    assert len(doc.page_mediaboxes()) == 3
    assert doc.get_page_labels() == ["1", "2", "App-C", "App-D", "App-E"]
    assert [doc.get_page(i).label for i in range(3)] == ["1", "2", "App-C"]


BOXES = [
    # index, pageid, mediabox, cropbox, bleedbox, trimbox, artbox, rotate
    (0, 3, (0.0, 0.0, 612.0, 792.0), (10.0, 10.0, 600.0, 780.0), (5.0, 5.0, 607.0, 787.0),
     (8.0, 8.0, 604.0, 784.0), (20.0, 20.0, 590.5, 770.25), 0),
    # media box and rotation inherited from the tree; the crop box defaults to the media box
    (1, 4, (0.0, 0.0, 300.0, 400.0), (0.0, 0.0, 300.0, 400.0), None, None, None, 180),
    (2, 5, (-1e-5, 0.0, 100.25, 1e16), (-1e-5, 0.0, 100.25, 1e16), None, None, None, 270),
]


@pytest.mark.parametrize("index,pageid,media,crop,bleed,trim,art,rotate", BOXES)
def test_boxes_and_rotation(index, pageid, media, crop, bleed, trim, art, rotate):
    doc = _kestune.PDFDocument.from_path(PAGES)
    for page in (doc.get_page(index), doc.get_pages()[index]):
        assert (page.pageid, page.mediabox, page.cropbox, page.bleedbox, page.trimbox, page.artbox,
                page.rotate) == (pageid, media, crop, bleed, trim, art, rotate)
    assert doc.page_mediaboxes()[index] == media


def test_repr():
    doc = _kestune.PDFDocument.from_path(PAGES)
    assert repr(doc.get_page(0)) == "PDFPage(pageid=3, mediabox=Some((0.0, 0.0, 612.0, 792.0)), rotate=0)"
    assert repr(doc.get_page(2)) == "PDFPage(pageid=5, mediabox=Some((-1e-5, 0.0, 100.25, 1e16)), rotate=270)"


def test_annots_forms():
    doc = _kestune.PDFDocument.from_path(PAGES)
    dict_annots, missing_ref, array = (doc.get_page(i) for i in range(3))
    assert dict_annots.annots == []
    assert missing_ref.annots == []
    annots = array.annots
    assert len(annots) == 1  # the unresolvable reference and the null are left out
    assert annots[0]["Subtype"] == "Text" and annots[0]["Contents"] == b"note"
    stream = annots[0]["AP"]["N"]
    assert isinstance(stream, _kestune.PDFStream)
    assert stream.get_data() == zlib.compress(b"0 0 1 1 re f")  # not bound to a document: raw bytes


def test_annots_behind_a_reference_to_an_array():
    page = _kestune.PDFDocument.from_path(OBJECTS).get_page(0)
    assert [a["Subtype"] for a in page.annots] == ["Link"]
    assert page.annots[0]["Rect"] == [0, 0, 10, 10]
    assert _kestune.PDFDocument.from_path(OBJECTS).get_page(1).annots == []  # no /Annots


@pytest.mark.parametrize("name", ["annots_direct_stream.pdf", "annots_direct_stream_objstm.pdf",
                                  "annots_direct_stream_scan.pdf"])
def test_streams_inside_the_annots_array_read_as_their_dictionaries(name):
    annots = _kestune.PDFDocument.from_path(fixture_path("pages", name)).get_page(0).annots
    forms = [a["AP"]["N"] for a in annots]
    assert [type(f) for f in forms] == [dict, dict]  # the data are skipped
    assert forms[0] == {"Type": "XObject", "Subtype": "Form", "BBox": [0, 0, 142, 43], "Length": 3}
    assert forms[1] == {"Subtype": "Form", "BBox": [0, 0, 10, 10]}
    assert annots[1]["T"] == b"after"


def test_containers_are_built_once_and_kept():
    doc = _kestune.PDFDocument.from_path(PAGES)
    page = doc.get_page(2)
    for name in ("attrs", "annots", "resources"):
        assert getattr(page, name) is getattr(page, name)
    empty = doc.get_page(0).annots
    page0 = doc.get_page(0)
    assert page0.annots is page0.annots and empty is not page0.annots
    page.attrs["Added"] = 1
    assert page.attrs["Added"] == 1
    assert "Added" not in doc.get_page(2).attrs  # another PDFPage has slots of its own


def held_containers(page):
    return [r for r in gc.get_referents(page) if isinstance(r, (dict, list))]


def test_containers_are_built_on_first_access():
    page = _kestune.PDFDocument.from_path(PAGES).get_page(2)
    assert held_containers(page) == []
    page.mediabox, page.label, page.rotate, repr(page)  # plain values build nothing
    assert held_containers(page) == []
    attrs = page.attrs
    assert [c is attrs for c in held_containers(page)] == [True]
    page.annots, page.resources
    assert len(held_containers(page)) == 3


def test_resources_keep_references_and_attrs_resolve_them():
    doc = _kestune.PDFDocument.from_path(PAGES)
    page = doc.get_page(2)
    ref = page.resources["XObject"]["X1"]
    assert type(ref).__name__ == "PDFObjRef" and ref.objid == 7 and ref.doc is doc
    assert ref.resolve().get_data() == b"0 0 m 10 10 l S"
    assert page.resources["ProcSet"] == ["PDF", "Text"]  # names as str
    form = page.attrs["Resources"]["XObject"]["X1"]
    assert isinstance(form, _kestune.PDFStream)
    assert form.get_data() == b"0 0 m 10 10 l S"
    assert page.attrs["Type"] == "Page" and page.attrs["Rotate"] == -90


@pytest.mark.parametrize("call,exc,message", [
    (lambda d: d.get_page(3), ValueError, "^Failed to get page 3: invalid argument: page index out of range$"),
    (lambda d: d.get_page(2**40), ValueError, "^Failed to get page 1099511627776: "),
    (lambda d: d.get_page(-1), OverflowError, None),
    (lambda d: d.get_page(2**64), OverflowError, None),
    (lambda d: d.get_page("1"), TypeError, "^argument 'index': "),
    (lambda d: d.get_page(1.0), TypeError, "^argument 'index': "),
    (lambda d: d.get_page(), TypeError, None),
    (lambda d: d.page_count(1), TypeError, None),
])
def test_errors(call, exc, message):
    with pytest.raises(exc, match=message):
        call(_kestune.PDFDocument.from_path(PAGES))


def test_document_without_pages_or_labels():
    doc = _kestune.PDFDocument.from_path(DEEP)
    assert (doc.page_count(), doc.get_pages(), doc.page_mediaboxes()) == (0, [], [])
    with pytest.raises(ValueError, match="^Failed to get page labels: document has no page labels$"):
        doc.get_page_labels()
    with pytest.raises(ValueError, match="^Failed to get page 0: "):
        doc.get_page(0)


def test_page_properties_are_read_only():
    page = _kestune.PDFDocument.from_path(PAGES).get_page(0)
    for name in ("pageid", "mediabox", "cropbox", "rotate", "label", "attrs", "annots", "resources"):
        with pytest.raises(AttributeError):
            setattr(page, name, None)


def test_signatures_and_docstrings():
    D, P = _kestune.PDFDocument, _kestune.PDFPage
    doc = D.from_path(PAGES)
    assert str(inspect.signature(D.get_page)) == "(self, /, index)"  # $self: the object it is called on
    assert str(inspect.signature(doc.get_page)) == "(index)"
    assert str(inspect.signature(D.get_pages)) == "(self, /)"
    assert str(inspect.signature(doc.get_pages)) == "()"
    docs = [
        (D.get_pages, "Get an iterator over pages in the document.\n\nReturns:\n    List of PDFPage objects"),
        (D.page_count, "Get the total number of pages in the document."),
        (D.page_mediaboxes, "Get mediaboxes for all pages in the document."),
        (D.get_page_labels, "Get page labels for the document (as a list)."),
        (D.get_page, "Get a single page by index."),
    ]
    for member, text in docs:
        assert member.__doc__ == text  # the signature block is taken off by the interpreter
    assert P.mediabox.__doc__ == "Media box (physical page size) as (x0, y0, x1, y1)"
    assert P.attrs.__doc__ == "Get page attributes dict (resolved)"
    assert P.annots.__doc__ == "Get page annotations as list of dicts"
    assert P.label.__doc__ == "Page label (logical page number)"


def test_new_page_objects_on_every_call():
    doc = _kestune.PDFDocument.from_path(PAGES)
    assert doc.get_page(1) is not doc.get_page(1)
    first, second = doc.get_pages(), doc.get_pages()
    assert all(a is not b and a.pageid == b.pageid for a, b in zip(first, second))


def test_pages_keep_their_document_and_cycles_are_collected():
    doc = _kestune.PDFDocument.from_path(PAGES)
    ref = weakref.ref(doc)
    pages = doc.get_pages()
    del doc
    gc.collect()
    assert ref() is not None
    assert pages[2].attrs["Resources"]["XObject"]["X1"].get_data() == b"0 0 m 10 10 l S"
    page_ref = weakref.ref(pages[0])
    pages[0].attrs["self"] = pages[0]  # a cycle through the page's own container
    del pages
    gc.collect()
    assert ref() is None and page_ref() is None


def test_encrypted_document_pages():
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "encrypted.pdf"), password="user")
    assert doc.get_page_labels() == ["i", "ii"]
    assert [p.mediabox for p in doc.get_pages()] == [(0.0, 0.0, 612.0, 792.0), (0.0, 0.0, 100.5, 200.0)]
    assert doc.get_page(0).resources["Font"]["F1"].resolve()["BaseFont"].name == b"Helvetica"


def test_many_threads_read_pages_of_one_document():
    doc = _kestune.PDFDocument(fixture_bytes("python", "pages.pdf"), caching=False)
    errors, results = [], []
    start = threading.Barrier(8)

    def work():
        try:
            start.wait()
            for i in range(60):
                page = doc.get_page(i % 3)
                results.append((page.pageid, len(page.attrs), len(page.annots), doc.get_page_labels()[i % 3]))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sorted(set(results)) == [(3, 10, 0, "1"), (4, 6, 0, "2"), (5, 6, 1, "App-C")]


@pytest.mark.parametrize("row", corpus_files(120) or [None])
def test_corpus_pages_agree_with_the_page_index(row):
    if row is None:
        pytest.skip(corpus_missing())
    path = os.path.join(find_corpus(), row[0])
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    password = row[5] if len(row) > 5 else ""
    try:
        doc = _kestune.PDFDocument.from_path(path, password=password)
    except ValueError:
        return
    try:
        boxes = doc.page_mediaboxes()
    except ValueError as e:
        assert str(e).startswith("Failed to get mediaboxes: ")
        return
    pages = doc.get_pages()
    assert len(pages) == len(boxes)
    for i, page in enumerate(pages[:20]):
        assert page.mediabox == boxes[i]
        indexed = doc.get_page(i)
        assert (indexed.pageid, indexed.label, indexed.rotate) == (page.pageid, page.label, page.rotate)
        try:
            page.attrs, page.annots, page.resources
        except RecursionError:
            pass
