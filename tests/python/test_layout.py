"""Layout pages and items from Python: LTPage with its lazily converted items, the item classes
with their properties, attribute dictionaries, text, containers, reprs and registration."""
import gc
import threading

import pytest

import _kestune
from helpers import fixture_path

SAMPLE = fixture_path("layout", "sample.pdf")
FEATURES = fixture_path("layout", "features.pdf")

LAYOUT_CLASSES = ["LTPage", "LTChar", "LTTextLineHorizontal", "LTTextLineVertical", "LTTextBoxHorizontal",
                  "LTTextBoxVertical", "LTImage", "LTFigure", "LTRect", "LTLine", "LTCurve", "LTAnno"]


def features_page(laparams=None):
    return _kestune.extract_pages_from_path(FEATURES, laparams=laparams)[0]


def walk(items):
    for item in items:
        yield item
        if type(item).__name__ in ("LTFigure", "LTTextBoxHorizontal", "LTTextBoxVertical",
                                   "LTTextLineHorizontal", "LTTextLineVertical"):
            yield from walk(item)


def of_type(items, name):
    return [i for i in walk(items) if type(i).__name__ == name]


def test_registration_order_and_hidden_iterator():
    names = [n for n in vars(_kestune) if n.startswith("LT")]
    assert names == LAYOUT_CLASSES
    assert not hasattr(_kestune, "PyLTPageIter")
    page = features_page()
    it = iter(page)
    assert type(it).__name__ == "PyLTPageIter"
    assert type(it).__doc__ == "Iterator over LTPage items"
    assert iter(it) is it
    with pytest.raises(AttributeError):
        it.anything = 1


@pytest.mark.parametrize("name", ["LTPage", "LTChar", "LTTextLineHorizontal", "LTTextBoxVertical", "LTImage",
                                  "LTFigure"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError):
        getattr(_kestune, name)()


def test_page_properties_and_repr():
    page = features_page()
    assert page.pageid == 1
    assert page.rotate == 0.0
    assert page.bbox == (0.0, 0.0, 612.0, 792.0)
    assert (page.x0, page.y0, page.x1, page.y1, page.width, page.height) == (0.0, 0.0, 612.0, 792.0, 612.0, 792.0)
    assert repr(page) == "LTPage(pageid=1, bbox=(0.0, 0.0, 612.0, 792.0))"
    assert _kestune.LTPage.bbox.__doc__ == "Get bounding box as (x0, y0, x1, y1)"
    assert _kestune.LTPage.pageid.__doc__ == "Page identifier (1-based page number)"
    page.note = "mine"
    assert page.note == "mine"


def test_length_does_not_convert_and_iteration_is_stable():
    page = features_page()
    n = len(page)
    assert n > 0
    first = list(page)
    second = list(page)
    assert len(first) == len(second) == n == len(page)
    assert all(a is not b for a, b in zip(first, second))
    assert [type(a) for a in first] == [type(b) for b in second]
    assert [a.bbox for a in first] == [b.bbox for b in second]


def test_exhausted_iterator_keeps_stopping():
    page = features_page()
    it = iter(page)
    for _ in it:
        pass
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)


def test_iterator_outlives_its_page():
    page = features_page()
    it = iter(page)
    del page
    gc.collect()
    assert len(list(it)) > 0


def test_empty_page():
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "objects.pdf"))
    page = _kestune.process_page(doc, doc.get_page(1), _kestune.LAParams())
    assert len(page) == 0
    assert list(page) == []
    assert len(page) == 0


def test_kinds_on_the_features_page():
    page = features_page()
    top = [type(i).__name__ for i in page]
    assert "LTTextBoxHorizontal" in top
    for name in ("LTLine", "LTRect", "LTCurve", "LTFigure"):
        assert name in top, name
    assert of_type(page, "LTImage")


CHAR_KEYS = ["x0", "y0", "x1", "y1", "width", "height", "bbox", "adv", "size", "fontname", "matrix", "upright",
             "mcid", "tag", "text", "non_stroking_color", "stroking_color"]


def test_char_attributes():
    chars = of_type(features_page(), "LTChar")
    h = chars[0]
    assert list(h.__dict__) == CHAR_KEYS
    assert h.text == h.get_text() == "H"
    assert h.fontname == "Helvetica"
    assert h.size == pytest.approx(12.0)
    assert h.upright is True
    assert isinstance(h.adv, float)
    assert len(h.matrix) == 6 and all(type(v) is float for v in h.matrix)
    assert h.bbox == (h.x0, h.y0, h.x1, h.y1)
    assert h.width == h.x1 - h.x0 and h.height == h.y1 - h.y0
    assert h.mcid == 7 and h.tag == "P"
    assert h.non_stroking_color == [0.0, 0.0, 1.0]
    assert h.stroking_color == [1.0, 0.0, 0.0]
    gs = h.graphicstate
    assert gs.ncolor == (0.0, 0.0, 1.0) and gs.scolor == (1.0, 0.0, 0.0)
    assert repr(h) == 'LTChar("H", fontname="Helvetica")'
    for key in CHAR_KEYS:
        if key != "text":
            assert getattr(h, key) == h.__dict__[key], key
    assert _kestune.LTChar.get_text.__doc__ == "Get the character text"


def test_char_without_colour_space_names():
    second = [c for c in of_type(features_page(), "LTChar") if c.mcid is None][0]
    assert second.tag is None
    assert second.ncs is None or type(second.ncs).__name__ == "PSLiteral"
    gs = second.graphicstate
    if second.stroking_color is None:
        assert gs.scolor == 0
    if second.scs is None:
        assert not hasattr(gs, "scs")


def test_text_lines_and_boxes():
    page = features_page()
    box = of_type(page, "LTTextBoxHorizontal")[0]
    lines = list(box)
    assert len(box) == len(lines) >= 1
    assert all(type(line).__name__ == "LTTextLineHorizontal" for line in lines)
    assert box.get_text() == "".join(line.get_text() for line in lines)
    line = lines[0]
    assert line.get_text() == "Hello world\n"
    kinds = [type(i).__name__ for i in line]
    assert set(kinds) == {"LTChar", "LTAnno"}
    assert len(line) == len(kinds)
    assert "".join(i.get_text() for i in line) == line.get_text()
    assert list(line.__dict__) == ["x0", "y0", "x1", "y1", "width", "height", "bbox"]
    anno = [i for i in line if type(i).__name__ == "LTAnno"][-1]
    assert anno.text == "\n"
    assert list(anno.__dict__) == ["text"]
    assert repr(anno) == 'LTAnno("\\n")'
    assert not hasattr(anno, "bbox")
    assert [a is b for a, b in zip(line, line)] == [False] * len(line)


def test_paths():
    page = features_page()
    line = of_type(page, "LTLine")[0]
    assert line.p0 == (72.0, 650.0) and line.p1 == (300.0, 650.0)
    assert line.pts == [line.p0, line.p1] == line.__dict__["pts"]
    assert line.linewidth == 2.0 and line.stroke is True and line.fill is False
    assert line.dashing_style == ([3.0, 1.0], 0.0)
    assert repr(line) == "LTLine(p0=(72.0, 650.0), p1=(300.0, 650.0))"
    assert list(line.__dict__) == ["x0", "y0", "x1", "y1", "width", "height", "bbox", "pts", "linewidth", "stroke",
                                   "fill", "non_stroking_color", "stroking_color"]
    assert line.original_path == [("m", (72.0, 650.0)), ("l", (300.0, 650.0))]

    rect = of_type(page, "LTRect")[0]
    assert rect.bbox == (72.0, 560.0, 172.0, 610.0)
    assert rect.fill is True and rect.non_stroking_color == [0.0, 1.0, 0.0]
    assert repr(rect) == "LTRect(bbox=(72.0, 560.0, 172.0, 610.0), linewidth=0.5)"
    assert "pts" not in rect.__dict__ and not hasattr(rect, "evenodd")

    curve = of_type(page, "LTCurve")[0]
    assert curve.evenodd is False
    assert all(isinstance(p, tuple) and len(p) == 2 for p in curve.pts)
    assert repr(curve) == f"LTCurve(pts={len(curve.pts)})"
    assert curve.__dict__["evenodd"] is False
    assert curve.original_path[0][0] == "m" and curve.original_path[-1] == ("h",)


def test_setters_change_only_their_object():
    page = features_page()
    line = of_type(page, "LTLine")[0]
    original = line.original_path
    line.original_path = None
    assert line.original_path is None
    line.dashing_style = ([1, 2], 0.5)
    assert line.dashing_style == ([1.0, 2.0], 0.5)
    again = of_type(page, "LTLine")[0]
    assert again.original_path == original
    assert again.dashing_style == ([3.0, 1.0], 0.0)
    line.original_path = [("m", (0, 0)), ("l", [(1, 1), (2, 2)]), ("c", (1, 1), (2, 2), (3, 3)), ("h",)]
    assert line.original_path == [("m", (0.0, 0.0)), ("l", (1.0, 1.0), (2.0, 2.0)),
                                  ("c", (1.0, 1.0), (2.0, 2.0), (3.0, 3.0)), ("h",)]


SETTER_ERRORS = [
    ("original_path", [()], "original_path segment must contain at least a command"),
    ("original_path", [("", (0, 0))], "original_path command cannot be empty"),
    ("original_path", [("mm", (0, 0))], "original_path command must be a single character"),
    ("original_path", "m", "not a sequence"),
    ("original_path", [("m", [0, 0])], "point"),
    ("dashing_style", [[3, 1], 0], "dashing_style"),
    ("dashing_style", ("3", 0), "dashing_style"),
]


@pytest.mark.parametrize("name,value,message", SETTER_ERRORS)
def test_setter_errors_leave_the_value(name, value, message):
    line = of_type(features_page(), "LTLine")[0]
    before = getattr(line, name)
    with pytest.raises(TypeError, match=message):
        setattr(line, name, value)
    assert getattr(line, name) == before


@pytest.mark.parametrize("cls", ["LTLine", "LTRect", "LTCurve"])
def test_settable_properties_refuse_deletion(cls):
    item = of_type(features_page(), cls)[0]
    for name in ("original_path", "dashing_style"):
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(item, name)
    with pytest.raises(AttributeError):
        item.linewidth = 3.0


def test_figures_and_images():
    page = features_page()
    figures = of_type(page, "LTFigure")
    form = [f for f in figures if f.name == "Fm1"][0]
    assert form.matrix == (1.0, 0.0, 0.0, 1.0, 72.0, 400.0)
    assert form.bbox == (72.0, 400.0, 172.0, 440.0)
    assert list(form.__dict__)[-2:] == ["name", "matrix"]
    inside = [type(i).__name__ for i in form]
    assert len(form) == len(inside)
    assert "LTChar" in inside
    assert "".join(c.get_text() for c in form if type(c).__name__ == "LTChar") == "In form"
    image = of_type(page, "LTImage")[0]
    assert image.srcsize in ((2, 2), (1, 1))
    assert isinstance(image.bits, int) and isinstance(image.imagemask, bool)
    assert isinstance(image.colorspace, list)
    assert list(image.__dict__)[-5:] == ["name", "srcsize", "imagemask", "bits", "colorspace"]


def test_attributes_of_ones_own():
    page = features_page()
    for item in walk(page):
        item.mine = 1
        assert item.mine == 1


def test_concurrent_first_iterations_agree():
    page = features_page()
    results = []

    def work():
        results.append([(type(i).__name__, i.bbox if hasattr(i, "bbox") else None) for i in page])

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 8 and all(r == results[0] for r in results)


def test_items_keep_the_page_data_alive():
    items = list(walk(features_page()))
    gc.collect()
    assert sum(1 for i in items if type(i).__name__ == "LTChar") > 10
    assert all(i.get_text() for i in items if type(i).__name__ == "LTChar")


def test_box_flow_none_and_vertical_detection_still_yield_boxes():
    page = _kestune.extract_pages_from_path(SAMPLE, laparams=_kestune.LAParams(boxes_flow=None,
                                                                              detect_vertical=True))[0]
    assert len(page) > 0
    assert "A sample document" in "".join(i.get_text() for i in page if hasattr(i, "get_text"))
