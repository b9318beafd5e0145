"""The output classes writing into Python file objects: TextConverter, XMLConverter, HTMLConverter,
HOCRConverter and TagExtractor. Golden renderings of a script-made PDF, constructor arguments,
options, file objects that refuse writes, and every rendering of corpus documents (CJK, right to
left, damaged) read back by real XML and HTML parsers."""
import gc
import inspect
import io
import os
import re
import weakref
import xml.etree.ElementTree as ET

import html5lib
import pytest

import _kestune
from helpers import corpus_files, corpus_missing, find_corpus, fixture_bytes, fixture_path

MARKUP = fixture_path("converters", "markup.pdf")
FEATURES = fixture_path("layout", "features.pdf")
CONVERTERS = {"txt": _kestune.TextConverter, "xml": _kestune.XMLConverter, "html": _kestune.HTMLConverter,
              "hocr": _kestune.HOCRConverter}
UPDATE = os.environ.get("KESTUNE_UPDATE_GOLDEN") == "1"


def markup_pages():
    return _kestune.extract_pages_from_path(MARKUP)


def render(cls, pages, **kwargs):
    out = io.BytesIO()
    conv = cls(None, out, **kwargs)
    for page in pages:
        assert conv._receive_layout(page) is None
    assert conv.close() is None
    return out.getvalue()


def walk(items):
    """Every item of a page or container, depth first, characters of text lines included."""
    for item in items:
        yield item
        if type(item).__name__ in ("LTFigure", "LTTextBoxHorizontal", "LTTextBoxVertical", "LTTextLineHorizontal",
                                   "LTTextLineVertical"):
            yield from walk(item)


def check_golden(name, data):
    path = fixture_path("converters", name)
    if UPDATE:
        with open(path, "wb") as f:
            f.write(data)
    assert data == fixture_bytes("converters", name)


# ---------------------------------------------------------------- renderings


@pytest.mark.parametrize("ext", list(CONVERTERS))
def test_golden_renderings(ext):
    # Markup characters and a font name holding & and " escaped, a control character (U+FFFD in XML
    # and hOCR, as it stands in text and HTML), a Hebrew line with a ligature in visual order, a
    # figure named F<m, a rotated page with a negative origin.
    check_golden("markup." + ext, render(CONVERTERS[ext], markup_pages()))


def test_golden_renderings_with_stripcontrol():
    # The control character of the markup page is U+FFFD without stripcontrol, and gone with it.
    pages = markup_pages()
    for ext in ("xml", "hocr"):
        plain = render(CONVERTERS[ext], pages)
        stripped = render(CONVERTERS[ext], pages, stripcontrol=True)
        assert b"\x01" not in plain and plain.count("\ufffd".encode()) == 1
        assert stripped == plain.replace("\ufffd".encode(), b"")
        ET.fromstring(plain)
        ET.fromstring(stripped)
    assert b"x\x01y" in render(_kestune.HTMLConverter, pages)  # HTML writes it as it stands


# Every character XML 1.0 cannot carry (controls.pdf shows each of them between two letters).
XML_FORBIDDEN = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")


@pytest.mark.parametrize("ext", ["xml", "hocr"])
def test_characters_xml_cannot_carry(ext):
    pages = _kestune.extract_pages_from_path(fixture_path("converters", "controls.pdf"))
    chars = [i for i in walk(pages[0]) if type(i).__name__ == "LTChar"]
    forbidden = sum(len(XML_FORBIDDEN.findall(c.get_text())) for c in chars)
    assert forbidden == 33  # 31 on the page, 2 in the figure (the surrogates never reach a text)
    plain = render(CONVERTERS[ext], pages)
    stripped = render(CONVERTERS[ext], pages, stripcontrol=True)
    assert not XML_FORBIDDEN.search(plain.decode()) and not XML_FORBIDDEN.search(stripped.decode())
    plain_root, stripped_root = ET.fromstring(plain), ET.fromstring(stripped)
    if ext == "xml":
        # One U+FFFD per character in every text, font name and figure name; stripping removes them.
        def texts(root):
            return [(el.text or "", el.get("font")) for el in root.iter("text") if el.get("font") is not None]

        assert texts(plain_root) == [(XML_FORBIDDEN.sub("\ufffd", c.get_text()), "Odd\ufffdFont\ufffd")
                                     for c in chars]
        assert texts(stripped_root) == [(XML_FORBIDDEN.sub("", c.get_text()), "OddFont") for c in chars]
        assert [f.get("name") for f in plain_root.iter("figure")] == ["F\ufffdm"]
        assert [f.get("name") for f in stripped_root.iter("figure")] == ["Fm"]
    else:
        body_text = "".join(plain_root.itertext())
        assert body_text.count("\ufffd") == forbidden
        assert body_text.replace("\ufffd", "") == "".join(stripped_root.itertext())
    assert plain.replace("\ufffd".encode(), b"") == stripped


def test_golden_tag_dump():
    doc = _kestune.PDFDocument(fixture_bytes("converters", "markup.pdf"))
    out = io.BytesIO()
    tags = _kestune.TagExtractor(None, out)
    for page in doc.get_pages():
        tags._process_page(doc, page)
    tags.close()
    check_golden("markup.tags", out.getvalue())


def test_words_of_a_figure_stay_on_their_page():
    # The last word of page 1 comes from a figure; it is written before the page's div closes,
    # measured against page 1's box, not carried over to page 2.
    hocr = render(_kestune.HOCRConverter, markup_pages()).decode()
    first, second = hocr.split("<div class='ocr_page' id='2'")
    assert first.rstrip().endswith("&lt;form&gt;</span></div>")
    assert "form" not in second


def test_rendering_reads_the_page_as_analysed():
    page = _kestune.extract_pages_from_path(FEATURES)[0]
    before = render(_kestune.XMLConverter, [page])
    for item in page:
        if type(item).__name__ in ("LTLine", "LTRect", "LTCurve"):
            item.original_path = None
            item.dashing_style = ([1.0], 0.0)
        item.extra = 1
    assert render(_kestune.XMLConverter, [page]) == before
    assert len(page) == len(list(page))


# ---------------------------------------------------------------- construction and options

SIGNATURES = {
    "TextConverter": "(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, showpageno=False, imagewriter=None)",
    "XMLConverter": "(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, imagewriter=None)",
    "HOCRConverter": "(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, stripcontrol=False, imagewriter=None)",
    "HTMLConverter": "(rsrcmgr, outfp, codec='utf-8', pageno=1, laparams=None, scale=1.0, fontscale=1.0, "
                     "layoutmode='normal', showpageno=True, pagemargin=50, imagewriter=None, debug=0, "
                     "rect_colors=None, text_colors=None)",
    "TagExtractor": "(rsrcmgr, outfp, codec='utf-8')",
}


@pytest.mark.parametrize("name", list(SIGNATURES))
def test_signatures_and_registration(name):
    cls = getattr(_kestune, name)
    assert str(inspect.signature(cls)) == SIGNATURES[name]
    with pytest.raises(TypeError):
        class Sub(cls):  # noqa: F841 - the classes are final
            pass


def test_registration_order():
    names = [n for n in vars(_kestune) if n.startswith("LT") or n.endswith("Converter") or n == "TagExtractor"]
    assert names[-5:] == ["TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter", "TagExtractor"]
    assert names.index("LTAnno") == names.index("TextConverter") - 1


def test_what_construction_writes():
    heads = {
        "txt": b"",
        "xml": b'<?xml version="1.0" encoding="utf-8" ?>\n<pages>\n',
        "html": b'<html><head>\n<meta http-equiv="Content-Type" content="text/html; charset=utf-8">\n</head><body>\n',
    }
    for ext, head in heads.items():
        out = io.BytesIO()
        CONVERTERS[ext](None, out)
        assert out.getvalue() == head
    out = io.BytesIO()
    _kestune.HOCRConverter("anything", out, "", 7, _kestune.LAParams(), True, object())
    assert out.getvalue().startswith(b"<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'>\n")
    out = io.BytesIO()
    _kestune.XMLConverter(None, out, codec="")
    assert out.getvalue() == b'<?xml version="1.0" ?>\n<pages>\n'
    # The bytes are UTF-8 whatever the codec: the head never claims another encoding.
    out = io.BytesIO()
    _kestune.XMLConverter(None, out, codec="latin-1")
    assert out.getvalue().startswith(b'<?xml version="1.0" encoding="utf-8" ?>')
    out = io.BytesIO()
    _kestune.TagExtractor(None, out, codec="ascii")
    assert out.getvalue() == b""


def test_close_writes_the_end_each_time_and_pages_may_follow():
    page = markup_pages()[1]
    out = io.BytesIO()
    conv = _kestune.XMLConverter(None, out)
    conv.close()
    conv._receive_layout(page)
    conv.close()
    text = out.getvalue().decode()
    assert text.count("</pages>\n") == 2 and text.endswith("</page>\n</pages>\n")


def test_text_converter_options():
    pages = markup_pages()
    text = render(_kestune.TextConverter, pages, showpageno=True, codec="latin-1", pageno=5).decode()
    assert text.startswith("Page 1\na < b & \"c\" 'd' > e\n")
    assert "\fPage 2\n" in text and text.endswith("\f") and text.count("\f") == 2
    assert "\u05d4\u05d3 \u05d2\u05d1\u05d0" in text  # the Hebrew line in visual order, as UTF-8


def test_html_options():
    pages = markup_pages()[:1]
    default = render(_kestune.HTMLConverter, pages).decode()
    assert "border: gray" in default and "border: black" in default and "magenta" not in default
    debug = render(_kestune.HTMLConverter, pages, debug=1, scale=2.0).decode()
    assert "border: cyan" in debug and "color:blue" in debug and "border: red" in debug
    assert "width:1224px; height:1584px" in debug  # scaled page outline
    blue = render(_kestune.HTMLConverter, pages, rect_colors={"page": "blue"}).decode()
    assert "border: blue" in blue and "border: black" not in blue and "border: gray" not in blue
    exact = render(_kestune.HTMLConverter, pages, layoutmode="exact", showpageno=False, text_colors={}).decode()
    assert "border: textbox" not in exact and "font-family" not in exact  # no box divs, no character spans
    assert "border: figure" in exact
    assert "Page 1" not in exact
    # The first page starts at the page margin.
    tight = render(_kestune.HTMLConverter, pages, pagemargin=0, showpageno=False).decode()
    assert "left:0px; top:0px; width:612px; height:792px;" in tight


BAD_ARGUMENTS = [
    (_kestune.XMLConverter, {"pageno": 2 ** 31}, OverflowError, None),
    (_kestune.HTMLConverter, {"pagemargin": -2 ** 31 - 1}, OverflowError, None),
    (_kestune.XMLConverter, {"stripcontrol": 1}, TypeError, "argument 'stripcontrol'"),
    (_kestune.TextConverter, {"showpageno": None}, TypeError, "argument 'showpageno'"),
    (_kestune.HOCRConverter, {"codec": b"utf-8"}, TypeError, "argument 'codec'"),
    (_kestune.HTMLConverter, {"rect_colors": ["page", "blue"]}, TypeError, "argument 'rect_colors'"),
    (_kestune.HTMLConverter, {"text_colors": {"char": 1}}, TypeError, "argument 'text_colors'"),
    (_kestune.HTMLConverter, {"scale": "2"}, TypeError, "argument 'scale'"),
    (_kestune.XMLConverter, {"laparams": {}}, TypeError, "argument 'laparams'"),
    (_kestune.XMLConverter, {"laparams": _kestune.LAParams(boxes_flow=2.0)}, ValueError,
     "boxes_flow should be None, or a number between -1 and +1"),
]


@pytest.mark.parametrize("cls, kwargs, error, message", BAD_ARGUMENTS)
def test_argument_errors_write_nothing(cls, kwargs, error, message):
    out = io.BytesIO()
    with pytest.raises(error) as info:
        cls(None, out, **kwargs)
    if message:
        assert message in str(info.value)
    assert out.getvalue() == b""


def test_receive_layout_takes_only_pages():
    out = io.BytesIO()
    conv = _kestune.XMLConverter(None, out)
    head = out.getvalue()
    for bad in (None, markup_pages, list(markup_pages()[0])[0]):
        with pytest.raises(TypeError, match="argument 'ltpage'"):
            conv._receive_layout(bad)
    assert out.getvalue() == head
    with pytest.raises(TypeError):
        _kestune.XMLConverter(None)


def test_imagewriter_and_rsrcmgr_are_ignored(tmp_path):
    writer = _kestune.ImageWriter(str(tmp_path)) if hasattr(_kestune, "ImageWriter") else object()
    render(_kestune.HTMLConverter, [_kestune.extract_pages_from_path(FEATURES)[0]], imagewriter=writer)
    assert list(tmp_path.iterdir()) == []


# ---------------------------------------------------------------- file objects


class Recorder:
    """A file object that records its calls; `fail` maps a call number to an exception to raise."""

    def __init__(self, fail=None, result=None):
        self.data = bytearray()
        self.calls = 0
        self.fail = fail or {}
        self.result = result

    def write(self, b):
        n = self.calls
        self.calls += 1
        if n in self.fail:
            raise self.fail[n]
        assert type(b) is bytes
        self.data += b
        return self.result


@pytest.mark.parametrize("ext", ["xml", "html", "hocr"])
def test_text_mode_file_refuses_at_construction(ext, tmp_path):
    with open(tmp_path / "out.txt", "w") as f:
        with pytest.raises(TypeError):
            CONVERTERS[ext](None, f)
    assert (tmp_path / "out.txt").read_bytes() == b""


def test_failed_write_raises_and_output_stays_failed():
    page = markup_pages()[0]
    sink = Recorder(fail={1: OSError(28, "No space left on device")})
    conv = _kestune.TextConverter(None, sink)
    conv._receive_layout(page)
    good = bytes(sink.data)
    with pytest.raises(OSError, match="No space left"):
        conv._receive_layout(page)
    # Nothing is written after the refused write, and every later call says why.
    with pytest.raises(ValueError, match=r"^Failed to write output: io error: OSError: \[Errno 28\] No space left"):
        conv._receive_layout(page)
    with pytest.raises(ValueError, match="Failed to write output"):
        conv.close()
    assert sink.calls == 2 and bytes(sink.data) == good


def test_text_mode_file_raises_from_the_first_page(tmp_path):
    with open(tmp_path / "out.txt", "w") as f:
        conv = _kestune.TextConverter(None, f)
        with pytest.raises(TypeError):
            conv._receive_layout(markup_pages()[0])


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3), MemoryError()])
def test_interrupts_propagate(exc):
    page = markup_pages()[0]
    for cls in CONVERTERS.values():
        sink = Recorder()
        conv = cls(None, sink)
        sink.fail = {sink.calls: exc}
        with pytest.raises(type(exc)):
            conv._receive_layout(page)


def test_exception_keeps_its_traceback():
    def write(b):
        raise LookupError("deep")

    sink = Recorder()
    sink.write = write
    with pytest.raises(LookupError) as info:
        _kestune.XMLConverter(None, sink)
    assert info.traceback[-1].name == "write"


@pytest.mark.parametrize("result", [None, 0, -1, "x", object()])
def test_whatever_write_returns(result):
    sink = Recorder(result=result)
    render_into = _kestune.HOCRConverter(None, sink)
    render_into._receive_layout(markup_pages()[0])
    render_into.close()
    assert bytes(sink.data).endswith(b"</body></html>\n")


def test_flush():
    class NoFlush(Recorder):
        pass

    class BadFlushAttribute(Recorder):
        @property
        def flush(self):
            raise ValueError("no flush here")

    class FlushFails(Recorder):
        def flush(self):
            raise OSError("flush failed")

    class FlushInterrupted(Recorder):
        def flush(self):
            raise KeyboardInterrupt

    class Counting(Recorder):
        flushes = 0

        def flush(self):
            Counting.flushes += 1

    for cls in (NoFlush, BadFlushAttribute):
        _kestune.XMLConverter(None, cls()).close()
    with pytest.raises(OSError, match="flush failed"):
        _kestune.XMLConverter(None, FlushFails()).close()
    with pytest.raises(KeyboardInterrupt):
        _kestune.TagExtractor(None, FlushInterrupted()).close()
    sink = Counting()
    for cls in CONVERTERS.values():
        cls(None, sink).close()
    _kestune.TagExtractor(None, sink).close()
    assert Counting.flushes == 5


def test_object_without_write():
    # Nothing to write makes no call at all; the first real write fails with the missing method.
    tags = _kestune.TagExtractor(None, object())
    tags.write("")
    with pytest.raises(AttributeError):
        tags.write("x")
    conv = _kestune.TextConverter(None, None)
    with pytest.raises(AttributeError):
        conv._receive_layout(markup_pages()[0])


# Every converter writes a page; all but the text converter write something at close too.
REENTRANT = [(ext, "_receive_layout") for ext in CONVERTERS] + [(ext, "close") for ext in ("xml", "html", "hocr")]


@pytest.mark.parametrize("ext, during", REENTRANT)
def test_call_from_inside_write_is_refused(ext, during):
    # A write that closes the converter it writes for: the inner close is refused, so no document
    # end lands in the middle of a page (or of the end being written).
    page = markup_pages()[0]
    seen = []

    class Reentrant(Recorder):
        armed = False

        def write(self, b):
            if self.armed:
                self.armed = False
                try:
                    conv.close()
                except RuntimeError as e:
                    seen.append(str(e))
                    raise
            return super().write(b)

    sink = Reentrant()
    conv = CONVERTERS[ext](None, sink)
    head = bytes(sink.data)
    if during == "close":
        conv._receive_layout(page)
        head = bytes(sink.data)
    sink.armed = True
    with pytest.raises(RuntimeError, match="Already borrowed"):
        getattr(conv, during)(*([page] if during == "_receive_layout" else []))
    assert seen == ["Already borrowed"]
    assert bytes(sink.data) == head


def test_cycles_through_the_file_object_are_collected():
    class Sink(io.BytesIO):
        pass

    for cls in list(CONVERTERS.values()) + [_kestune.TagExtractor]:
        sink = Sink()
        sink.conv = cls(None, sink)
        ref = weakref.ref(sink)
        del sink
        gc.collect()
        assert ref() is None, cls.__name__


# ---------------------------------------------------------------- tag extractor


def tag_extractor():
    out = io.BytesIO()
    return _kestune.TagExtractor(None, out), out


def test_tag_extractor_pages_and_numbers():
    doc = _kestune.PDFDocument(fixture_bytes("converters", "markup.pdf"))
    pages = list(doc.get_pages())
    tags, out = tag_extractor()
    assert tags.pageno() == 0
    tags._process_page(doc, pages[0])
    tags._process_page(doc, pages[1], None, False)
    assert tags.pageno() == 2
    text = out.getvalue().decode()
    assert '<page id="1" bbox="-100.000,-50.000,200.000,250.000" rotate="90">' in text
    tags.increment_pageno()
    assert tags.pageno() == 3 and out.getvalue().decode() == text


@pytest.mark.parametrize("rotate, shown", [(None, "0"), (0, "0"), (450, "90"), (-90, "270"), (180, "180"),
                                           (-720, "0")])
def test_tag_extractor_rotation(rotate, shown):
    doc = _kestune.PDFDocument(fixture_bytes("converters", "markup.pdf"))
    page = next(iter(doc.get_pages()))
    tags, out = tag_extractor()
    tags._process_page(doc, page, rotate=rotate)
    assert out.getvalue().decode().startswith('<page id="0" bbox="0.000,0.000,612.000,792.000" rotate="%s">' % shown)
    assert page.rotate == 0


def test_tag_extractor_tags_and_text():
    tags, out = tag_extractor()
    tags.begin_tag("P", None)
    tags.end_tag()
    tags.end_tag()  # nothing open: nothing written
    tags.begin_tag(_kestune.LIT("Outer"), None)
    tags.do_tag("Q&A", {"MCID": 3})
    tags.write("<raw> & text")
    tags.end_tag()
    tags.close()
    tags.begin_tag("Open", None)
    tags.close()
    assert out.getvalue() == b"<P></P><Outer><Q&amp;A><raw> & text</Outer><Open>"
    with pytest.raises(TypeError):
        tags.begin_tag(1, None)
    with pytest.raises(TypeError):
        tags.do_tag(None, None)
    with pytest.raises(TypeError, match="argument 'text'"):
        tags.write(b"x")
    assert out.getvalue().endswith(b"<Open>")


def test_tag_extractor_argument_errors():
    doc = _kestune.PDFDocument(fixture_bytes("converters", "markup.pdf"))
    page = next(iter(doc.get_pages()))
    tags, out = tag_extractor()
    for args, name in (((None, page), "doc"), ((doc, doc), "page"), ((doc, page, "90"), "rotate"),
                       ((doc, page, None, 1), "caching")):
        with pytest.raises(TypeError, match="argument '%s'" % name):
            tags._process_page(*args)
    with pytest.raises(OverflowError):
        tags._process_page(doc, page, 2 ** 70)
    assert out.getvalue() == b"" and tags.pageno() == 0


def test_tag_extractor_page_of_another_document():
    # A page's references are object numbers of its own document: read in another they name other
    # objects, and the page came out as an empty <page> with no error. It is refused as
    # process_page refuses it, before anything is written.
    data = fixture_bytes("converters", "markup.pdf")
    doc = _kestune.PDFDocument(data)
    for other in (_kestune.PDFDocument.from_path(FEATURES), _kestune.PDFDocument(data)):
        page = other.get_page(0)
        tags, out = tag_extractor()
        for call in (lambda: tags._process_page(doc, page), lambda: _kestune.process_page(doc, page)):
            with pytest.raises(ValueError) as e:
                call()
            assert str(e.value) == "Failed to process page: the page belongs to a different document"
        assert out.getvalue() == b"" and tags.pageno() == 0
        tags._process_page(other, page)  # with its own document
        assert out.getvalue().startswith(b'<page id="0"') and tags.pageno() == 1


def test_tag_extractor_failed_write():
    doc = _kestune.PDFDocument(fixture_bytes("converters", "markup.pdf"))
    page = next(iter(doc.get_pages()))
    sink = Recorder(fail={2: KeyboardInterrupt()})
    tags = _kestune.TagExtractor(None, sink)
    with pytest.raises(KeyboardInterrupt):
        tags._process_page(doc, page)
    assert sink.calls == 3  # nothing after the refused write
    with pytest.raises(ValueError, match="Failed to write output"):
        tags.write("more")


# ---------------------------------------------------------------- corpus read back by parsers

CORPUS = find_corpus()
CORPUS_DOCS = [
    "pdfjs/issue6387.pdf",  # vertical CJK
    "pdfjs/noembed-eucjp.pdf",  # Japanese, predefined CMap
    "pdfbox/BidiSample.pdf",  # Arabic and Hebrew mixed with Latin
    "pdfbox/PDFBOX-4531-bidi-ligature-1.pdf",  # right to left with ligatures
    "qpdf/issue-117.pdf",  # truncated, damaged
    "pdfjs/helloworld-bad.pdf",  # broken minimal file
    "qpdf/tokens.pdf",  # control characters in shown text
    "pdfjs/arial_unicode_ab_cidfont.pdf",  # control characters from a CID font's ToUnicode
]
HTML_TOLERATED = {"expected-doctype-but-got-start-tag", "invalid-codepoint"}


def parse_html(data):
    parser = html5lib.HTMLParser(namespaceHTMLElements=False)
    tree = parser.parse(data)
    errors = {e[1] for e in parser.errors}
    assert errors <= HTML_TOLERATED, errors
    return tree


@pytest.mark.parametrize("name", CORPUS_DOCS)
def test_corpus_renderings_parse(name):
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip(corpus_missing(path))
    pages = _kestune.extract_pages_from_path(path)
    assert pages
    items = [list(walk(page)) for page in pages]
    lines = [[i for i in page if type(i).__name__.startswith("LTTextLine")] for page in items]
    boxes = [[i for i in page if type(i).__name__.startswith("LTTextBox")] for page in items]

    # XML: strict parse with and without stripcontrol; one page element per page, one text
    # element per line element.
    ET.fromstring(render(_kestune.XMLConverter, pages, stripcontrol=True))
    root = ET.fromstring(render(_kestune.XMLConverter, pages))
    assert [int(p.get("id")) for p in root.findall("page")] == [p.pageid for p in pages]
    for page_el, page_lines in zip(root.findall("page"), lines):
        line_els = page_el.iter("textline")
        assert [len(el.findall("text")) for el in line_els] == [len(line) for line in page_lines]

    # HTML: every text box div holds the box's text, so no markup character went unescaped.
    tree = parse_html(render(_kestune.HTMLConverter, pages))
    divs = [d for d in tree.iter("div") if "border: textbox" in d.get("style", "")]
    assert ["".join(d.itertext()) for d in divs] == [b.get_text() for page in boxes for b in page]

    # hOCR: XHTML, strict XML with and without stripcontrol, and HTML without errors.
    ET.fromstring(render(_kestune.HOCRConverter, pages, stripcontrol=True))
    hocr = render(_kestune.HOCRConverter, pages)
    xroot = ET.fromstring(hocr)
    ns = "{http://www.w3.org/1999/xhtml}"
    divs = [d for d in xroot.iter(ns + "div") if d.get("class") == "ocr_page"]
    assert len(divs) == len(pages)
    spans = [s for s in xroot.iter(ns + "span") if s.get("class") == "ocr_line"]
    assert len(spans) == sum(len(page) for page in lines)
    parse_html(hocr)


@pytest.mark.skipif(not corpus_files(1), reason=corpus_missing())
def test_corpus_xml_and_hocr_are_well_formed():
    # The first pages of every corpus file up to 2 MB, both markups with and without stripcontrol.
    failures, checked = [], 0
    for row in corpus_files(10000):
        path = os.path.join(CORPUS, row[0])
        if not os.path.exists(path) or os.path.getsize(path) > 2_000_000:
            continue
        try:
            pages = _kestune.extract_pages_from_path(path, password=row[5] if len(row) > 5 else "", maxpages=3)
        except Exception:  # files that do not open are not this test's business
            continue
        checked += 1
        for ext in ("xml", "hocr"):
            for strip in (False, True):
                try:
                    ET.fromstring(render(CONVERTERS[ext], pages, stripcontrol=strip))
                except ET.ParseError as e:
                    failures.append((row[0], ext, strip, str(e)))
    assert checked and not failures
