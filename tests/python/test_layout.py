"""Layout pages and items from Python: LTPage with its lazily converted items, the item classes
with their properties, attribute dictionaries, text, containers, reprs and registration."""
import gc
import threading

import pytest

import _kestune
from helpers import ClaimsHugeLength, fixture_path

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


# ---- lines, rectangles, curves and annotations built in Python

def test_path_objects_built_in_python():
    line = _kestune.LTLine(1.0, [(0, 0), (10, 5), (20, 20)])
    assert (line.p0, line.p1, line.bbox) == ((0.0, 0.0), (10.0, 5.0), (0.0, 0.0, 10.0, 5.0))
    assert repr(line) == "LTLine(p0=(0.0, 0.0), p1=(10.0, 5.0))"
    assert line.__dict__ == {} and line.original_path is None and line.mcid is None and line.tag is None
    one = _kestune.LTLine(1, [(3, -4)])
    assert one.p0 == one.p1 == (3.0, -4.0) and one.bbox == (3.0, -4.0, 3.0, -4.0)
    empty = _kestune.LTLine(1, [])
    assert empty.p0 == empty.p1 == (0.0, 0.0) and empty.bbox == (0.0, 0.0, 0.0, 0.0)

    rect = _kestune.LTRect(2, [(5, 5), (1, 3)], True, fill=True, evenodd=False)
    assert rect.bbox == (1.0, 3.0, 5.0, 5.0) and rect.linewidth == 2.0 and rect.stroke and rect.fill
    assert repr(rect) == "LTRect(bbox=(1.0, 3.0, 5.0, 5.0), linewidth=2)"
    assert _kestune.LTRect(0.5, []).bbox == (0.0, 0.0, 0.0, 0.0)

    curve = _kestune.LTCurve(1, [(0, 0), (-2, 7), (4, 1)], evenodd=True)
    assert curve.pts == [(0.0, 0.0), (-2.0, 7.0), (4.0, 1.0)] and curve.bbox == (-2.0, 0.0, 4.0, 7.0)
    assert curve.evenodd is True and repr(curve) == "LTCurve(pts=3)"
    empty = _kestune.LTCurve(1, [])
    assert empty.pts == [] and empty.bbox == (0.0, 0.0, 0.0, 0.0)
    assert (empty.width, empty.height) == (0.0, 0.0)


@pytest.mark.parametrize("value, expected", [(0.5, [0.5]), ("red", None), ((1, 0, 0), [1.0, 0.0, 0.0]),
                                             ([0.2], [0.2]), (True, [1.0]), (None, None), (object(), None),
                                             ((1, "x"), None), (b"\x01", None), (ClaimsHugeLength(), None)])
def test_path_colours(value, expected):
    line = _kestune.LTLine(1, [], stroking_color=value, non_stroking_color=value)
    assert line.stroking_color == expected and line.non_stroking_color == expected


@pytest.mark.parametrize("value, expected", [(([3, 1], 0), ([3.0, 1.0], 0.0)), ([[3, 1], 0], None),
                                             (([3, 1], 0, 1), None), (("31", 0), None), (([3, "x"], 0), None),
                                             (None, None)])
def test_path_dashing(value, expected):
    curve = _kestune.LTCurve(1, [(0, 0)], dashing=value)
    assert curve.dashing_style == expected


CONSTRUCTOR_ERRORS = [
    (("1", [(0, 0)]), {}, "argument 'linewidth'"),
    ((1, [[0, 0]]), {}, "argument 'pts'"),
    ((1, [(0, 0, 0)]), {}, "argument 'pts'"),
    ((1, "ab"), {}, "argument 'pts'"),
    ((1, []), {"stroke": 1}, "argument 'stroke'"),
    ((1, []), {"fill": None}, "argument 'fill'"),
    ((1, []), {"evenodd": "yes"}, "argument 'evenodd'"),
]


@pytest.mark.parametrize("cls", ["LTLine", "LTRect", "LTCurve"])
@pytest.mark.parametrize("args, kwargs, message", CONSTRUCTOR_ERRORS)
def test_path_constructor_errors(cls, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        getattr(_kestune, cls)(*args, **kwargs)


def test_path_constructor_signatures_and_missing_arguments():
    import inspect
    for name in ("LTLine", "LTRect", "LTCurve"):
        cls = getattr(_kestune, name)
        assert str(inspect.signature(cls)) == ("(linewidth, pts, stroke=False, fill=False, evenodd=False, "
                                               "stroking_color=None, non_stroking_color=None, dashing=None)")
        with pytest.raises(TypeError):
            cls(1.0)
        with pytest.raises(TypeError):
            cls(1.0, [], unknown=1)
    assert str(inspect.signature(_kestune.LTAnno)) == "(text)"


def test_numpy_bools_are_flags():
    np = pytest.importorskip("numpy")
    rect = _kestune.LTRect(1, [], np.bool_(True), np.bool_(False))
    assert rect.stroke is True and rect.fill is False


def test_built_objects_take_setters_and_attributes():
    curve = _kestune.LTCurve(1, [(0, 0), (1, 1)])
    curve.original_path = [("m", (0, 0)), ("l", (1, 1)), ("h",)]
    assert curve.original_path == [("m", (0.0, 0.0)), ("l", (1.0, 1.0)), ("h",)]
    curve.dashing_style = ([2], 1)
    assert curve.dashing_style == ([2.0], 1.0)
    with pytest.raises(TypeError, match="dashing_style"):
        curve.dashing_style = [[2], 1]
    assert curve.dashing_style == ([2.0], 1.0)
    curve.note = "mine"
    assert curve.__dict__ == {"note": "mine"}


def test_anno_built_in_python():
    anno = _kestune.LTAnno(" ")
    assert anno.get_text() == " " and anno.text == " " and repr(anno) == 'LTAnno(" ")'
    assert anno.__dict__ == {}
    with pytest.raises(TypeError, match="argument 'text'"):
        _kestune.LTAnno(1)
    with pytest.raises(TypeError):
        _kestune.LTAnno()


# ---------------------------------------------------------------- attribute dictionaries, however reached

KEYS_OF = {
    "LTChar": CHAR_KEYS,
    "LTAnno": ["text"],
    "LTLine": ["x0", "y0", "x1", "y1", "width", "height", "bbox", "pts", "linewidth", "stroke", "fill",
               "non_stroking_color", "stroking_color"],
    "LTRect": ["x0", "y0", "x1", "y1", "width", "height", "bbox", "linewidth", "stroke", "fill",
               "non_stroking_color", "stroking_color"],
    "LTCurve": ["x0", "y0", "x1", "y1", "width", "height", "bbox", "pts", "linewidth", "stroke", "fill", "evenodd",
                "non_stroking_color", "stroking_color"],
    "LTImage": ["x0", "y0", "x1", "y1", "width", "height", "bbox", "name", "srcsize", "imagemask", "bits",
                "colorspace"],
    "LTFigure": ["x0", "y0", "x1", "y1", "width", "height", "bbox", "name", "matrix"],
    "LTTextLineHorizontal": ["x0", "y0", "x1", "y1", "width", "height", "bbox"],
    "LTTextBoxHorizontal": ["x0", "y0", "x1", "y1", "width", "height", "bbox"],
}


def first_of_each_kind():
    seen = {}
    for item in walk(features_page()):
        seen.setdefault(type(item).__name__, item)
    assert set(seen) == set(KEYS_OF)
    return seen


FIRST_TOUCH = [
    ("setattr", lambda item: setattr(item, "mine", 1), ["mine"]),
    ("object.__setattr__", lambda item: object.__setattr__(item, "mine", 1), ["mine"]),
    ("getattr of an unknown name", lambda item: getattr(item, "missing", None), []),
    ("hasattr text", lambda item: hasattr(item, "text"), []),
    ("get_text", lambda item: getattr(item, "get_text", lambda: None)(), []),
    ("bbox", lambda item: getattr(item, "bbox", None), []),
    ("repr", repr, []),
    ("dir", dir, []),
]


@pytest.mark.parametrize("name,touch,extra", FIRST_TOUCH, ids=[t[0] for t in FIRST_TOUCH])
def test_dictionary_whatever_comes_first(name, touch, extra):
    for kind, item in first_of_each_kind().items():
        touch(item)
        assert list(vars(item)) == KEYS_OF[kind] + extra, (name, kind)
        assert vars(item) is item.__dict__ is item.__dict__


def test_dictionary_entries_are_plain_attributes():
    items = first_of_each_kind()
    ch = items["LTChar"]
    assert ch.text == ch.get_text() == ch.__dict__["text"] == "H"
    assert "text" in dir(items["LTChar"]) and hasattr(ch, "text")
    import inspect
    assert inspect.getattr_static(of_type(features_page(), "LTChar")[0], "text") == "H"
    ch.__dict__["text"] = "Z"
    assert ch.text == "Z" and ch.get_text() == "H"
    fresh = of_type(features_page(), "LTChar")[0]
    del fresh.text
    assert "text" not in vars(fresh) and not hasattr(fresh, "text")
    assert list(vars(fresh)) == [k for k in CHAR_KEYS if k != "text"]
    with pytest.raises(AttributeError):
        del fresh.text
    with pytest.raises(AttributeError):
        of_type(features_page(), "LTChar")[0].bbox = (0, 0, 0, 0)


def test_replacing_the_dictionary():
    ch = of_type(features_page(), "LTChar")[0]
    ch.__dict__ = {"a": 1}
    assert vars(ch) == {"a": 1} and not hasattr(ch, "text")
    assert ch.bbox == (72.0, 717.516, 80.664, 729.516)
    ch = of_type(features_page(), "LTChar")[0]
    with pytest.raises(TypeError):
        ch.__dict__ = 5
    with pytest.raises(TypeError, match="cannot delete __dict__"):
        del ch.__dict__
    assert list(vars(ch)) == CHAR_KEYS


def test_dictionaries_take_part_in_garbage_collection():
    import weakref
    items = first_of_each_kind()
    for kind in list(items):
        item = items.pop(kind)
        item.me = item
        ref = weakref.ref(item)
        del item
        gc.collect()
        assert ref() is None
    ch = of_type(features_page(), "LTChar")[0]
    ch2 = of_type(features_page(), "LTChar")[0]
    ch.other, ch2.other = ch2, ch
    refs = [weakref.ref(ch), weakref.ref(ch2)]
    del ch, ch2
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_items_do_not_pickle():
    import copy
    import pickle
    ch = of_type(features_page(), "LTChar")[0]
    for action in (copy.copy, copy.deepcopy, pickle.dumps):
        with pytest.raises(TypeError, match="cannot pickle"):
            action(ch)
    assert list(vars(ch)) == CHAR_KEYS


@pytest.mark.parametrize("name", LAYOUT_CLASSES + ["PyLTPageIter"])
def test_new_alone_makes_no_object(name):
    # An object made by __new__ without its constructor would hold no record for its methods to read.
    cls = type(iter(features_page())) if name == "PyLTPageIter" else getattr(_kestune, name)
    for new in (cls.__new__, object.__new__):
        with pytest.raises(TypeError):
            new(cls)
    if name not in ("LTLine", "LTRect", "LTCurve", "LTAnno"):
        with pytest.raises(TypeError, match=f"_kestune.{name}: No constructor defined!"):
            cls()


def test_property_getters_check_their_object():
    page = features_page()
    ch = of_type(page, "LTChar")[0]
    line = of_type(page, "LTLine")[0]
    assert _kestune.LTChar.bbox.fget(ch) == ch.bbox
    assert _kestune.LTLine.p0.fget(line) == line.p0
    for wrong in (42, line, None):
        with pytest.raises(TypeError):
            _kestune.LTChar.bbox.fget(wrong)


def test_iter_and_the_iter_method_agree():
    import layout_dump
    page = features_page()
    containers = [page] + [i for i in walk(page) if hasattr(type(i), "__iter__")]
    assert len(containers) > 5
    for container in containers:
        by_iter = [layout_dump.describe(i, "dict") for i in iter(container)]
        by_method = [layout_dump.describe(i, "dict") for i in container.__iter__()]
        assert by_iter == by_method and len(by_iter) == len(container)
        assert type(iter(container)) is type(container.__iter__())


def test_setting_an_entry_before_the_dictionary_is_read():
    ch = of_type(features_page(), "LTChar")[0]
    ch.text = "Z"
    assert ch.text == "Z" and ch.get_text() == "H"
    assert list(vars(ch)) == CHAR_KEYS and vars(ch)["text"] == "Z"
    ch = of_type(features_page(), "LTChar")[0]
    object.__setattr__(ch, "text", "Y")
    assert list(vars(ch)) == CHAR_KEYS and ch.text == "Y"


def test_yielded_objects_are_released():
    import weakref
    page = features_page()
    for _ in range(3):
        items = list(walk(page))
        refs = [weakref.ref(i) for i in items]
        its = [weakref.ref(iter(i)) for i in items if hasattr(type(i), "__iter__")]
        del items
        gc.collect()
        assert all(r() is None for r in refs + its)


def test_text_read_before_and_after_the_dictionary():
    chars = of_type(features_page(), "LTChar")
    assert [c.text for c in chars] == [c.get_text() for c in chars]
    assert [list(vars(c)) for c in chars] == [CHAR_KEYS] * len(chars)
    assert [c.text for c in chars] == [vars(c)["text"] for c in chars]
    ch = of_type(features_page(), "LTChar")[0]
    assert getattr(ch, "".join(["te", "xt"])) == "H"  # a name that is not interned
    ch.mine = 1
    assert ch.text == "H" and list(vars(ch)) == CHAR_KEYS + ["mine"]
    with pytest.raises(TypeError):
        _kestune.LTChar.get_text(42)
    with pytest.raises(TypeError):
        ch.get_text(1)
