"""The module's text and page functions: extract_text, extract_text_from_path, extract_pages,
extract_pages_from_path, process_page and process_pages, with their signatures, argument errors,
passwords, damaged input, page selection and many threads at once."""
import inspect
import os
import re
import shutil
import subprocess
import threading

import pytest

import _kestune
from helpers import ROOT, corpus_files, corpus_missing, find_corpus, fixture_bytes, fixture_path

SAMPLE = fixture_path("layout", "sample.pdf")
FEATURES = fixture_path("layout", "features.pdf")
ENCRYPTED = fixture_path("python", "encrypted.pdf")
MANY = fixture_path("pages", "many_pages.pdf")


def page_texts(pages):
    out = []
    for page in pages:
        out.append("".join(item.get_text() for item in page if hasattr(item, "get_text")))
    return out


SIGNATURES = [
    ("extract_text", "(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)",
     "Extract text from PDF bytes."),
    ("extract_text_from_path", "(path, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)",
     "Extract text from a PDF file path using memory-mapped I/O."),
    ("extract_pages",
     "(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None, rotation=0)",
     "Extract pages (layout) from PDF bytes."),
    ("extract_pages_from_path",
     "(path, password='', page_numbers=None, maxpages=0, caching=True, laparams=None, rotation=0)",
     "Extract pages (layout) from a PDF file path using memory-mapped I/O."),
    ("process_page", "(doc, page, laparams=None, rotation=0)",
     "Process a PDF page and return its layout.\n\nArgs:\n    doc: PDFDocument instance\n"
     "    page: PDFPage to process\n    laparams: Layout analysis parameters\n\n"
     "Returns:\n    LTPage with layout analysis results"),
    ("process_pages", "(doc, laparams=None)",
     "Process all PDF pages and return their layouts.\n\nArgs:\n    doc: PDFDocument instance\n"
     "    laparams: Layout analysis parameters\nReturns:\n    List of LTPage objects"),
]


@pytest.mark.parametrize("name,signature,doc", SIGNATURES)
def test_signatures_and_docs(name, signature, doc):
    fn = getattr(_kestune, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ == doc


def test_registration_order_of_the_extraction_functions():
    names = [n for n in vars(_kestune) if n in {s[0] for s in SIGNATURES}]
    assert names == [s[0] for s in SIGNATURES]


def test_text_of_the_sample():
    text = _kestune.extract_text(fixture_bytes("layout", "sample.pdf"))
    assert "A sample document" in text
    assert "Kestune reads PDF files and extracts their text." in text
    assert text.count("\f") == 2
    assert text.index("The last paragraph") > text.index("\f")
    assert _kestune.extract_text_from_path(SAMPLE) == text


INPUTS = [bytes, bytearray, memoryview, lambda b: memoryview(bytearray(b))]


@pytest.mark.parametrize("make", INPUTS)
def test_any_buffer_is_accepted(make):
    data = fixture_bytes("layout", "sample.pdf")
    assert _kestune.extract_text(make(data)) == _kestune.extract_text(data)


def test_a_bytearray_is_copied_when_opened():
    data = bytearray(fixture_bytes("layout", "sample.pdf"))
    pages = _kestune.extract_pages(data)
    data[:] = b"x" * len(data)
    assert len(pages) == 2 and "A sample document" in page_texts(pages)[0]


SELECTIONS = [
    # page_numbers, maxpages, expected page ids (1-based)
    (None, 0, [1, 2]),
    ([1], 0, [2]),
    ([1, 0, 0], 0, [1, 2]),
    ([5, 1], 0, [2]),
    ([], 0, []),
    (None, 1, [1]),
    ((1, 0), 1, [1]),
]


@pytest.mark.parametrize("page_numbers,maxpages,expected", SELECTIONS)
def test_page_selection(page_numbers, maxpages, expected):
    pages = _kestune.extract_pages(fixture_bytes("layout", "sample.pdf"), page_numbers=page_numbers,
                                   maxpages=maxpages)
    assert [p.pageid for p in pages] == expected
    text = _kestune.extract_text_from_path(SAMPLE, page_numbers=page_numbers, maxpages=maxpages)
    assert text.count("\f") == len(expected)


def test_selection_order_and_repeats_on_a_long_document():
    pages = _kestune.extract_pages_from_path(MANY, page_numbers=[5, 2, 2])
    assert [p.pageid for p in pages] == sorted({p.pageid for p in pages}) and len(pages) == 2
    all_pages = _kestune.extract_pages_from_path(MANY)
    assert [p.pageid for p in pages] == [all_pages[2].pageid, all_pages[5].pageid]


BAD_ARGUMENTS = [
    # function, args, kwargs, exception, message part
    ("extract_text", (42,), {}, TypeError, "data must be a bytes-like object"),
    ("extract_text", ("text",), {}, TypeError, "data must be a bytes-like object"),
    ("extract_text", (b"",), {"page_numbers": "01"}, TypeError, "argument 'page_numbers'"),
    ("extract_text", (b"",), {"page_numbers": {0, 1}}, TypeError, "argument 'page_numbers'"),
    ("extract_text", (b"",), {"page_numbers": [-1]}, OverflowError, ""),
    ("extract_text", (b"",), {"maxpages": -1}, OverflowError, ""),
    ("extract_text", (b"",), {"maxpages": 1.0}, TypeError, "argument 'maxpages'"),
    ("extract_text", (b"",), {"caching": 1}, TypeError, "argument 'caching'"),
    ("extract_text", (b"",), {"password": b"x"}, TypeError, "argument 'password'"),
    ("extract_text", (b"",), {"laparams": {}}, TypeError, "argument 'laparams'"),
    ("extract_pages", (b"",), {"rotation": 2 ** 63}, OverflowError, ""),
    ("extract_pages", (b"",), {"rotation": "90"}, TypeError, "argument 'rotation'"),
    ("extract_text_from_path", (bytearray(b"/tmp/x.pdf"),), {}, TypeError, "argument 'path'"),
    ("process_pages", (object(),), {}, TypeError, "argument 'doc'"),
]


@pytest.mark.parametrize("name,args,kwargs,exc,message", BAD_ARGUMENTS)
def test_argument_errors(name, args, kwargs, exc, message):
    with pytest.raises(exc) as info:
        getattr(_kestune, name)(*args, **kwargs)
    assert message in str(info.value)


def test_options_are_built_before_bytes_are_opened_and_after_a_path_is():
    bad = _kestune.LAParams(boxes_flow=2.0)
    message = re.escape("boxes_flow should be None, or a number between -1 and +1")
    with pytest.raises(ValueError, match=message):
        _kestune.extract_text(b"not a pdf", laparams=bad)
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _kestune.extract_text_from_path("/nonexistent/file.pdf", laparams=bad)
    with pytest.raises(ValueError, match=message):
        _kestune.extract_pages_from_path(SAMPLE, laparams=bad)


def test_passwords():
    data = fixture_bytes("python", "encrypted.pdf")
    assert "Hello" in _kestune.extract_text(data, password="user")
    assert "Hello" in _kestune.extract_text_from_path(ENCRYPTED, password="owner")
    for call in (lambda: _kestune.extract_text(data, password="wrong"),
                 lambda: _kestune.extract_pages_from_path(ENCRYPTED, password="wrong")):
        with pytest.raises(ValueError, match="^Failed to parse PDF: "):
            call()


DAMAGED = [
    b"",
    b"%PDF-1.7\n",
    b"not a pdf at all",
]


@pytest.mark.parametrize("data", DAMAGED)
def test_damaged_input_raises_a_parse_error(data):
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _kestune.extract_text(data)
    with pytest.raises(ValueError, match="^Failed to parse PDF: "):
        _kestune.extract_pages(data)


def test_truncated_file_still_reads_or_fails_cleanly():
    data = fixture_bytes("layout", "sample.pdf")
    for cut in (len(data) // 2, len(data) - 40):
        try:
            text = _kestune.extract_text(data[:cut])
        except ValueError as e:
            assert str(e).startswith(("Failed to parse PDF: ", "Failed to extract text: "))
        else:
            assert isinstance(text, str)


def test_missing_file():
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _kestune.extract_text_from_path("/nonexistent/file.pdf")
    with pytest.raises(ValueError, match="^Failed to open PDF: "):
        _kestune.extract_pages_from_path("/nonexistent/file.pdf")


def test_process_page_without_laparams_runs_no_layout_analysis():
    doc = _kestune.PDFDocument.from_path(SAMPLE)
    page = doc.get_page(0)
    raw = _kestune.process_page(doc, page)
    kinds = {type(item).__name__ for item in raw}
    assert "LTChar" in kinds and not kinds & {"LTTextBoxHorizontal", "LTTextLineHorizontal"}
    analysed = _kestune.process_page(doc, page, _kestune.LAParams())
    assert {type(item).__name__ for item in analysed} == {"LTTextBoxHorizontal"}
    assert analysed.pageid == 1


def test_process_page_rotation():
    doc = _kestune.PDFDocument.from_path(SAMPLE)
    page = _kestune.process_page(doc, doc.get_page(0), None, 90)
    assert page.rotate == 0.0  # layout pages always report 0; the box shows the turn
    assert (page.width, page.height) == (792.0, 612.0)


def test_process_page_with_a_page_of_another_document():
    a = _kestune.PDFDocument.from_path(SAMPLE)
    b = _kestune.PDFDocument.from_path(FEATURES)
    with pytest.raises(ValueError, match="^Failed to process page: .*different document"):
        _kestune.process_page(b, a.get_page(1))
    with pytest.raises(TypeError, match="argument 'page'"):
        _kestune.process_page(a, a)
    with pytest.raises(TypeError, match="argument 'doc'"):
        _kestune.process_page(a.get_page(0), a.get_page(0))


def test_process_page_out_of_range():
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "pages.pdf"))
    pages = doc.get_pages()
    assert len(pages) == 3
    for page in pages:
        assert _kestune.process_page(doc, page).pageid >= 1


def test_process_pages_applies_the_default_parameters():
    doc = _kestune.PDFDocument.from_path(SAMPLE)
    pages = _kestune.process_pages(doc)
    assert [p.pageid for p in pages] == [1, 2]
    assert page_texts(pages) == page_texts(_kestune.extract_pages_from_path(SAMPLE))
    assert {type(i).__name__ for i in pages[0]} == {"LTTextBoxHorizontal"}
    none_flow = _kestune.process_pages(doc, _kestune.LAParams(boxes_flow=None))
    assert len(none_flow) == 2


def test_rotation_of_extract_pages():
    # Any signed 64-bit rotation is taken modulo 360, the ends too (2**63 - 1 is 7, -2**63 is 352).
    for rotation, size in ((0, (612.0, 792.0)), (90, (792.0, 612.0)), (-90, (792.0, 612.0)), (180, (612.0, 792.0)),
                           (2**63 - 1, (612.0, 792.0)), (2**63 - 278, (792.0, 612.0)), (-2**63, (612.0, 792.0)),
                           (-2**63 + 98, (792.0, 612.0))):
        page = _kestune.extract_pages_from_path(SAMPLE, page_numbers=[0], rotation=rotation)[0]
        assert (page.width, page.height) == size
        assert page.rotate == 0.0


def test_many_threads_at_once():
    data = fixture_bytes("layout", "sample.pdf")
    expected = _kestune.extract_text(data)
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(_kestune.extract_text(data) == expected)
                results.append(len(_kestune.extract_pages_from_path(SAMPLE)) == 2)
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert len(results) == 160 and all(results)


def test_other_threads_run_while_extracting():
    data = fixture_bytes("pages", "many_pages.pdf")
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(1)
            stop.wait(0.0005)

    t = threading.Thread(target=ticker)
    t.start()
    try:
        for _ in range(5):
            _kestune.extract_text(data)
    finally:
        stop.set()
        t.join()
    assert ticks


@pytest.mark.skipif(not corpus_files(1), reason=corpus_missing())
def test_corpus_smoke():
    import os

    corpus = find_corpus()
    checked = 0
    for row in corpus_files(400):
        path = os.path.join(corpus, row[0])
        if not os.path.exists(path) or os.path.getsize(path) > 2_000_000:
            continue
        password = row[5] if len(row) > 5 else ""
        try:
            text = _kestune.extract_text_from_path(path, password=password, maxpages=3)
        except ValueError as e:
            assert str(e).startswith(("Failed to parse PDF: ", "Failed to extract text: ")), str(e)
            continue
        except Exception as e:  # lumbrake's not-implemented error is the only other exception
            assert type(e).__name__ == "PDFNotImplementedError", (row[0], e)
            continue
        assert isinstance(text, str)
        checked += 1
        if checked >= 40:
            break
    assert checked


TYPE3 = fixture_path("layout", "type3_glyph_space.pdf")
FORM_TEXT = fixture_path("layout", "form_text.pdf")


def test_type3_glyph_space_gives_whole_words_on_whole_lines():
    # Widths of 30 to 55 glyph units under a unit FontMatrix, shown at size 0.12, with kerns and
    # word spaces as TJ numbers: every word whole, every line whole.
    assert _kestune.extract_text_from_path(TYPE3) == (
        "the technical knowl-\nedge of bitmap fonts\ncomes out whole\n\n\f")
    (page,) = _kestune.extract_pages_from_path(TYPE3)
    (box,) = [item for item in page if type(item).__name__ == "LTTextBoxHorizontal"]
    chars = [c for line in box for c in line if type(c).__name__ == "LTChar"]
    # The FontBBox spans 70 units above the baseline and 20 below, turned over by the y flip.
    assert chars[0].get_text() == "t"
    assert chars[0].y0 == pytest.approx(700 - 20 * 0.12)
    assert chars[0].y1 == pytest.approx(700 + 70 * 0.12)
    assert chars[0].width == pytest.approx(38 * 0.12)  # 38 glyph units wide


FORM_TEXT_AS_DRAWN = "FirstparagraphgoesonSecondoneendshereNested form texton two lines\f"
FORM_TEXT_ANALYSED = "First paragraph\ngoes on\n\nSecond one\nends here\n\nNested form text\non two lines\n\n\f"


@pytest.mark.parametrize("laparams,expected", [
    (None, FORM_TEXT_AS_DRAWN),
    (dict(), FORM_TEXT_AS_DRAWN),
    (dict(all_texts=False, boxes_flow=None), FORM_TEXT_AS_DRAWN),
    (dict(all_texts=True), FORM_TEXT_ANALYSED),
    (dict(all_texts=True, boxes_flow=None), FORM_TEXT_ANALYSED),
])
def test_all_texts_on_a_page_whose_text_is_all_inside_a_form(laparams, expected):
    la = None if laparams is None else _kestune.LAParams(**laparams)
    assert _kestune.extract_text_from_path(FORM_TEXT, laparams=la) == expected
    assert _kestune.extract_text(fixture_bytes("layout", "form_text.pdf"), laparams=la) == expected


def test_all_texts_puts_text_boxes_inside_figures():
    def tree(item):
        kind = type(item).__name__
        if kind == "LTFigure":
            return (kind, [tree(child) for child in item])
        return kind

    as_drawn = [tree(item) for item in _kestune.extract_pages_from_path(FORM_TEXT)[0]]
    analysed = [tree(item) for item in
                _kestune.extract_pages_from_path(FORM_TEXT, laparams=_kestune.LAParams(all_texts=True))[0]]
    (outer,) = as_drawn
    assert set(outer[1][:-1]) == {"LTChar"} and outer[1][-1] == ("LTFigure", ["LTChar"] * 28)
    assert analysed == [("LTFigure", ["LTTextBoxHorizontal", "LTTextBoxHorizontal",
                                      ("LTFigure", ["LTTextBoxHorizontal"])])]
    # The text of the page's own characters does not depend on the setting.
    for path in (SAMPLE, FEATURES):
        outside = [item for item in _kestune.extract_pages_from_path(path)[0] if type(item).__name__ != "LTFigure"]
        with_all = [item for item in _kestune.extract_pages_from_path(path, laparams=_kestune.LAParams(all_texts=True))[0]
                    if type(item).__name__ != "LTFigure"]
        assert [i.get_text() for i in outside if hasattr(i, "get_text")] == \
            [i.get_text() for i in with_all if hasattr(i, "get_text")]


# Pages turned by /Rotate whose text is drawn upright before the turn: the page's rotation, and the
# text settings that say which way its text runs on the page as shown (as the guide gives them).
TURNED = fixture_path("layout", "turned_text.pdf")
READING = {
    0: None,
    90: {"char_dir_rotated": "ttb", "line_dir_rotated": "rtl"},
    180: {"char_dir": "rtl", "line_dir": "btt"},
    270: {"char_dir_rotated": "btt", "line_dir_rotated": "ltr"},
}


def turned_documents():
    """(path, the lines of each of the first four pages as drawn): the fixture and, when the corpus is
    there, the file it stands for (one line a page)."""
    yield TURNED, [[f"Original page {n}", "with a second line"] for n in range(1, 5)]
    corpus = os.path.join(find_corpus(), "qpdf", "rotated.pdf")
    if os.path.exists(corpus):
        yield corpus, [[f"Original page {n}"] for n in range(1, 5)]


def whole_page(page):
    x0, y0, x1, y1 = page.mediabox
    box = (y0, x0, y1, x1) if page.rotate in (90, 270) else (x0, y0, x1, y1)
    return {"page_bbox": box, "mediabox": box}


def pdftotext_page(path, index):
    if shutil.which("pdftotext") is None:
        return None
    n = str(index + 1)
    return subprocess.run(["pdftotext", "-f", n, "-l", n, path, "-"], capture_output=True, text=True,
                          check=True).stdout


@pytest.mark.parametrize("index,rotate", [(0, 0), (1, 180), (2, 270), (3, 90)])
def test_text_on_turned_pages_and_its_remedies(index, rotate):
    """What the README and the guide say of pages turned by /Rotate over text drawn upright: one
    letter a line at 90 and 270, made whole by detect_vertical; lines last first at 180 (and with
    detect_vertical at 270); words backwards at 180 and 270 until the text settings say which way
    the text runs; every line in order with the turn undone."""
    for path, drawn in turned_documents():
        lines = drawn[index]
        doc = _kestune.PDFDocument.from_path(path)
        page = doc.get_page(index)
        assert page.rotate == rotate
        shown = lines[::-1] if rotate in (180, 270) else lines  # the order of the lines as shown

        text = _kestune.extract_text_from_path(path, page_numbers=[index])
        if rotate in (90, 270):
            assert all(len(line.strip()) <= 1 for line in text.split("\n")), text
        else:
            assert text == "\n".join(shown) + "\n\n\f"
        vertical = _kestune.LAParams(detect_vertical=True)
        assert _kestune.extract_text_from_path(path, page_numbers=[index], laparams=vertical) == \
            "\n".join(shown) + "\n\n\f"

        (undone,) = _kestune.extract_pages_from_path(path, page_numbers=[index], rotation=-rotate)
        assert "".join(box.get_text() for box in undone if isinstance(box, _kestune.LTTextBoxHorizontal)) == \
            "\n".join(lines) + "\n"

        words = [w["text"] for w in _kestune._extract_words_for_page_indexed(doc, index, whole_page(page))]
        in_order = " ".join(lines).split()
        if rotate in (180, 270):  # every word backwards
            assert sorted(words) == sorted(w[::-1] for w in in_order)
        else:
            assert sorted(words) == sorted(in_order)
        remedied = _kestune._extract_words_for_page_indexed(doc, index, whole_page(page), READING[rotate])
        assert [w["text"] for w in remedied] == in_order
        peer = pdftotext_page(path, index)
        if peer is not None:
            assert peer.split() == in_order


def corpus_path(rel):
    import os

    path = os.path.join(find_corpus(), rel)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    return path


def test_corpus_type3_fonts_through_their_font_matrix():
    # FontMatrix [.011 0 0 .011 0 0]: the 28 accented letters are set with a word space between them.
    (line, rest) = _kestune.extract_text_from_path(corpus_path("pdfjs/french_diacritics.pdf")).split("\n", 1)
    assert len(line.split(" ")) == 28 and "  " not in line
    # An emoji font at 2048 units to the em with a y flip: the words around each emoji stay apart.
    text = _kestune.extract_text_from_path(corpus_path("py-pdf-sample-files/google-doc-document.pdf"))
    assert "Indonesia \U000f03d9 Germany \U000f03b2 Austria \U000f0388 France\n" in text
    # Thousandth matrices read as before.
    assert _kestune.extract_text_from_path(corpus_path("pdfjs/simpletype3font.pdf")) == "ababab\n\n\f"


# Forms drawn inside forms under the name the outer one was drawn by: each form names its XObjects
# in its own resources, so the name stands for another form at each level and every level runs.
SAME_NAMES = fixture_path("xobjects", "same_names.pdf")


@pytest.mark.parametrize("laparams,expected", [
    # Characters inside figures come out as drawn, one after the other; all_texts analyses them.
    (None, "Page\n\nOuterInner\fFirstSecond\f"),
    (dict(all_texts=True), "Page\n\nOuter\n\nInner\n\n\fFirst\n\nSecond\n\n\f"),
])
def test_forms_under_one_name_give_the_text_of_every_level(laparams, expected):
    la = None if laparams is None else _kestune.LAParams(**laparams)
    assert _kestune.extract_text_from_path(SAME_NAMES, laparams=la) == expected


@pytest.mark.skipif(shutil.which("pdftotext") is None, reason="pdftotext is not installed")
@pytest.mark.parametrize("rel", ["qpdf/nested-form-xobjects.pdf", "qpdf/nested-form-xobjects-inline-images.pdf"])
def test_corpus_forms_under_one_name_give_the_words_of_pdftotext(rel):
    path = corpus_path(rel)
    peer = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True, check=True).stdout
    assert _kestune.extract_text_from_path(path) == "Page\n\nFX1FX2\f"
    analysed = _kestune.extract_text_from_path(path, laparams=_kestune.LAParams(all_texts=True))
    assert analysed.split() == peer.split() == ["Page", "FX1", "FX2"]


@pytest.mark.parametrize("rel,pages,first", [
    ("qpdf/append-xref-loop.pdf", 30, "Potato 0 new\n\n\f"),
    ("qpdf/recover-xref-stream.pdf", 1, "Potato\n\n\f"),
    ("pdfjs/GHOSTSCRIPT-698804-1-fuzzed.pdf", 1, "\f"),
])
def test_damaged_corpus_files_read_as_peers_read_them(rel, pages, first):
    path = corpus_path(rel)
    text = _kestune.extract_text_from_path(path)
    assert text.count("\f") == pages
    assert text.startswith(first)
    assert len(_kestune.extract_pages_from_path(path)) == pages
    assert _kestune.PDFDocument.from_path(path).page_count() >= 0


@pytest.mark.parametrize("rel,message", [
    ("qpdf/issue-146.pdf", "No /Root object! - Is this really a PDF?"),
    ("pdfjs/poppler-85140-0.pdf", "no page found in the damaged file"),
])
def test_damaged_corpus_files_without_pages_raise(rel, message):
    path = corpus_path(rel)
    with pytest.raises(ValueError, match="^Failed to extract text: .*" + re.escape(message)):
        _kestune.extract_text_from_path(path)
    with pytest.raises(ValueError, match=re.escape(message)):
        _kestune.extract_pages_from_path(path)


@pytest.mark.parametrize("name,text,stated", [
    ("recover_prev_loop.pdf", "second version\n\n\f", 1),
    ("recover_root_remapped.pdf", "Potato\n\n\f", 1),
    ("recover_xref_stream.pdf", "Potato\n\n\f", 1),
    ("no_trailer.pdf", "", 0),
    ("damaged_no_page.pdf", "PDF syntax error: no page found in the damaged file", 0),
    # Page trees that name pages none of which can be read: the first one's error.
    ("unreadable_kids_missing_first.pdf", "PDF object not found: 3", 3),
    ("unreadable_kids_not_dicts.pdf", "PDF syntax error: Page object missing dict", 3),
    ("unreadable_kids_one_page.pdf", "Readable\n\n\f", 3),
])
def test_damaged_fixtures_give_their_text_or_an_error(name, text, stated):
    data = fixture_bytes("document", name)
    doc = _kestune.PDFDocument(data)  # the document itself opens
    assert doc.page_count() == stated
    if "\f" in text or not text:
        assert _kestune.extract_text(data) == text
        assert len(_kestune.extract_pages(data)) == text.count("\f") == len(doc.get_pages())
    else:
        with pytest.raises(ValueError, match="^Failed to extract text: %s$" % re.escape(text)):
            _kestune.extract_text(data)
        with pytest.raises(ValueError, match="^Failed to extract pages: %s$" % re.escape(text)):
            _kestune.extract_pages(data)
        with pytest.raises(ValueError, match="^Failed to process pages: %s$" % re.escape(text)):
            _kestune.process_pages(doc)
        assert doc.get_pages() == []


def test_stated_pages_none_of_which_can_be_read_are_no_empty_success():
    # A page tree of 64 kids, all in an object stream that inflates past the decoder's limit.
    path = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", "hang-objstm-over-limit-redecoded.pdf")
    doc = _kestune.PDFDocument.from_path(path)
    assert doc.page_count() == 64
    assert doc.get_pages() == []
    with pytest.raises(ValueError, match="^Failed to extract text: PDF object not found: 10$"):
        _kestune.extract_text_from_path(path)
    with pytest.raises(ValueError, match="^Failed to process pages: PDF object not found: 10$"):
        _kestune.process_pages(doc)


def test_a_page_of_30000_content_streams_reads_whole():
    # One page listing 30,000 small content streams after the one that shows its text: each
    # stream is found among those the page decoded by a lookup, not a search (the core's
    # PageBudget.APageOfManyContentStreamsTakesTimeLinearInThem measures how the time grows).
    path = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", "slow-page-30000-content-streams.pdf")
    assert _kestune.extract_text_from_path(path).split() == ["MarkA1", "first", "MarkA2", "second"]
    assert page_texts(_kestune.extract_pages_from_path(path))[0].split() == ["MarkA1", "first", "MarkA2", "second"]


def test_a_page_of_2000_forms_without_resources_draws_each_with_the_page_resources():
    # One page whose resources list 2,000 forms without resources of their own, each drawn once:
    # each runs with the page's resources, loaded once for the page (every Do loaded the whole
    # dictionary again before, 11 s). The page's text, and one figure per form in the order drawn.
    path = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", "slow-page-2000-distinct-forms-drawn-once.pdf")
    assert _kestune.extract_text_from_path(path) == "MarkA1 first\n\nMarkA2 last\n\n\f"
    (page,) = _kestune.extract_pages_from_path(path)
    assert page_texts([page]) == ["MarkA1 first\nMarkA2 last\n"]
    assert [item.name for item in page if isinstance(item, _kestune.LTFigure)] == ["F%d" % i for i in range(2000)]
    if shutil.which("pdftotext"):
        peer = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
        assert peer.split() == ["MarkA1", "first", "MarkA2", "last"]


@pytest.mark.parametrize("name,glyph,glyphs,figures", [
    # 12,000 distinct forms drawn once each, each with resources of its own, each showing a "w"
    # but the last, which shows MarkMid.
    ("forms-distinct-once-12000-own-resources.pdf", "w", 11999, 12000),
    # One symbol (a stroke and an "s") drawn 50,000 times, as a map draws its markers, then a form
    # showing MarkMid; "first" and "last" hold an "s" each.
    ("forms-one-symbol-drawn-50000-times.pdf", "s", 50002, 50001),
])
def test_pages_of_many_form_runs_read_whole(name, glyph, glyphs, figures):
    # Every form past a page's 10,000th form run was skipped without an error, and MarkMid lost.
    # Every form now runs: the text holds every glyph the forms show, the layout a figure per run,
    # the last holding MarkMid.
    path = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", name)
    text = _kestune.extract_text_from_path(path)
    for word in ("MarkA1", "MarkA2", "MarkMid"):
        assert word in text
    assert text.count(glyph) == glyphs
    (page,) = _kestune.extract_pages_from_path(path)
    assert page_texts([page]) == ["MarkA1 first\nMarkA2 last\n"]
    drawn = [item for item in page if isinstance(item, _kestune.LTFigure)]
    assert len(drawn) == figures
    assert "".join(item.get_text() for item in drawn[-1]) == "MarkMid form"
    # pdftotext shows the same glyphs, however it cuts the lines. (Where forms draw glyphs over
    # others, as the symbols do over MarkMid, it drops some: "MarkM d".)
    if glyph == "w" and shutil.which("pdftotext"):
        peer = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
        assert sorted("".join(peer.split())) == sorted("".join(text.split()))


def test_a_form_bomb_fails_its_page_at_the_bound_on_form_runs():
    # Form k draws form k+1 twice, 40 levels deep: 2^40 runs. The page was read in silence with its
    # text cut short at 10,000 runs (pdftotext and mutool run for minutes); now it fails, at once,
    # with the error of the bound.
    path = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", "forms-bomb-depth-40.pdf")
    error = "decode error: page content exceeds the limit of 262144 form runs"
    with pytest.raises(ValueError, match="^Failed to extract text: %s$" % re.escape(error)):
        _kestune.extract_text_from_path(path)
    with pytest.raises(ValueError, match="^Failed to extract pages: %s$" % re.escape(error)):
        _kestune.extract_pages_from_path(path)


@pytest.mark.parametrize("path,text,peer_reads_it", [
    (fixture_path("pages", "annots_direct_stream.pdf"), "Text beside two inline appearances", True),
    (fixture_path("pages", "annots_direct_stream_objstm.pdf"), "Text beside two inline appearances", False),
    (fixture_path("pages", "annots_direct_stream_scan.pdf"), "Text beside two inline appearances", True),
    (os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", "direct-stream-in-page-annots.pdf"),
     "Text beside a broken annotation", True),
])
def test_streams_inside_the_annots_array_keep_the_page(path, text, peer_reads_it):
    # Appearance streams written inside the page's Annots array: the page is read, with its text.
    assert _kestune.extract_text_from_path(path) == text + "\n\n\f"
    assert page_texts(_kestune.extract_pages_from_path(path)) == [text + "\n"]
    # pdftotext reads the same words (it does not read the page out of an object stream).
    if peer_reads_it and shutil.which("pdftotext"):
        peer = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
        assert peer.split() == text.split()
