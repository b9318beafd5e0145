"""The table and word helpers: _extract_tables_for_page_indexed, _extract_tables_for_compat_page and
_extract_words_for_page_indexed, with the table-settings, text-settings, geometry and explicit-line
parsers they share, the compatibility object lists, many threads extracting at once, and the bounds
on one page's table work."""
import inspect
import math
import os
import threading

import pytest

import _kestune
from helpers import ROOT, fixture_bytes

tables_of_page = _kestune._extract_tables_for_page_indexed
compat_tables = _kestune._extract_tables_for_compat_page
words_of_page = _kestune._extract_words_for_page_indexed

LETTER = (0, 0, 612, 792)
PAGE = {"page_bbox": LETTER, "mediabox": LETTER}
CROP = {"page_bbox": LETTER, "mediabox": LETTER, "force_crop": True}

GRID = [["Name", "Qty", "Price"], ["apple", "3", "1.20"], ["pear", "10", "0.50"]]
LOWER_GRID = [["x", "y", "z"], ["1", "2", "3"], ["4", "5", "6"]]


def open_doc(name):
    return _kestune.PDFDocument(fixture_bytes("tables", name))


@pytest.fixture(scope="module")
def grid_doc():
    return open_doc("grid.pdf")


# --- plain object lists for the compatibility helper (top-left coordinates) ---

def hline(y, x0, x1):
    return {"x0": x0, "x1": x1, "top": y, "bottom": y}


def vline(x, top, bottom):
    return {"x0": x, "x1": x, "top": top, "bottom": bottom}


def grid_lines(xs, ys):
    return [vline(x, ys[0], ys[-1]) for x in xs] + [hline(y, xs[0], xs[-1]) for y in ys]


def char(text, x0, top, width=5, height=8, **extra):
    return dict({"text": text, "x0": x0, "x1": x0 + width, "top": top, "bottom": top + height}, **extra)


# A 2 x 2 grid from (100, 100) to (200, 140); "a" and "b" 4 pt apart in the first cell.
XS, YS = [100, 150, 200], [100, 120, 140]
CHARS = [char("a", 105, 105), char("b", 114, 105), char("c", 155, 105), char("d", 105, 125)]
CELLS = [["a b", "c"], ["d", ""]]


def float_error(value):
    """The interpreter's own text for a value that is no real number."""
    with pytest.raises(TypeError) as e:
        math.isnan(value)
    return str(e.value)


def compat(table_settings=None, chars=CHARS, lines=None, rects=(), curves=(), geometry=CROP):
    lines = grid_lines(XS, YS) if lines is None else lines
    return compat_tables(list(chars), list(lines), list(rects), list(curves), geometry, table_settings)


# --- registration ---

SIGNATURES = [
    ("_extract_tables_for_page_indexed",
     "(doc, page_index, geometry, table_settings=None, laparams=None, caching=True)",
     "Extract tables for a single indexed page."),
    ("_extract_tables_for_compat_page", "(chars, lines, rects, curves, geometry, table_settings=None)",
     "Extract tables for compatibility-only filtered or cropped page objects."),
    ("_extract_words_for_page_indexed",
     "(doc, page_index, geometry, text_settings=None, laparams=None, caching=True)",
     "Extract words for a single indexed page."),
]


@pytest.mark.parametrize("name,signature,doc", SIGNATURES)
def test_signatures_and_docs(name, signature, doc):
    fn = getattr(_kestune, name)
    assert str(inspect.signature(fn)) == signature
    assert fn.__doc__ == doc


def test_registration_order():
    stream_group = ["extract_pages_async", "_extract_words_for_page_indexed"]
    table_group = ["extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
                   "extract_pages_with_images", "extract_pages_with_images_from_path", "process_page",
                   "process_pages", "_extract_tables_for_page_indexed", "_extract_tables_for_compat_page",
                   "repair_pdf"]
    names = [n for n in vars(_kestune) if n in set(stream_group + table_group)]
    assert names == stream_group + table_group
    assert not hasattr(_kestune, "extract_tables_for_page_indexed")


# --- tables of a page of an open document ---

@pytest.mark.parametrize("name,page,expected", [
    ("grid.pdf", 0, [GRID]),
    ("grid.pdf", 1, [GRID, LOWER_GRID]),
    ("grid.pdf", 2, []),  # no ruling lines: the probe skips the page
    ("filled.pdf", 0, [GRID]),  # rules drawn as thin filled rectangles
    ("form.pdf", 0, [GRID]),
    ("rotated.pdf", 0, None),  # the page's own rotation applies: three rows of three
    ("merged.pdf", 0, [[["A", "B"], ["c", "merged"], ["d", None]]]),
    ("lines_only.pdf", 0, [[["", "", ""], ["", "", ""], ["", "", ""]]]),
    ("columns.pdf", 0, []),
])
def test_tables_of_fixture_pages(name, page, expected):
    tables = tables_of_page(open_doc(name), page, PAGE)
    if expected is None:
        assert len(tables) == 1 and len(tables[0]) == 3 and all(len(r) == 3 for r in tables[0])
    else:
        assert tables == expected


def test_merged_cell_comes_back_as_none():
    rows = tables_of_page(open_doc("merged.pdf"), 0, PAGE)[0]
    assert rows[2][1] is None  # the spanning cell owns that grid position
    assert all(isinstance(c, str) for r in rows[:2] for c in r)


def test_argument_forms_and_defaults(grid_doc):
    expected = [GRID]
    assert tables_of_page(grid_doc, 0, PAGE) == expected
    assert tables_of_page(doc=grid_doc, page_index=0, geometry=PAGE, table_settings=None, laparams=None,
                          caching=True) == expected
    assert tables_of_page(grid_doc, 0, [LETTER, LETTER, 0, False], {}) == expected
    assert tables_of_page(grid_doc, 0, PAGE, caching=False) == expected
    assert tables_of_page(grid_doc, 0, PAGE, laparams=_kestune.LAParams(char_margin=1.0)) == expected


def test_text_strategy_finds_text_aligned_tables():
    tables = tables_of_page(open_doc("columns.pdf"), 0, PAGE,
                            {"vertical_strategy": "text", "horizontal_strategy": "text"})
    assert len(tables) == 1
    assert tables[0][0] == ["Region", "Sales", "Growth"]
    assert tables[0][-1] == ["West", "870", "2.2"]


def test_forced_cropping_drops_tables_outside_the_frame(grid_doc):
    top = {"page_bbox": (0, 0, 612, 396), "mediabox": LETTER, "force_crop": True}
    bottom = {"page_bbox": (0, 396, 612, 792), "mediabox": LETTER, "force_crop": True}
    assert tables_of_page(grid_doc, 1, top) == [GRID]
    assert tables_of_page(grid_doc, 1, bottom) == [LOWER_GRID]


@pytest.mark.parametrize("page_index,message", [
    (3, "Failed to extract tables: decode error: geometry count mismatch: expected 0, got 1"),
    (2 ** 40, "Failed to extract tables: decode error: geometry count mismatch: expected 0, got 1"),
])
def test_page_past_the_end(grid_doc, page_index, message):
    with pytest.raises(ValueError) as e:
        tables_of_page(grid_doc, page_index, PAGE)
    assert str(e.value) == message


def test_page_that_cannot_be_interpreted():
    doc = open_doc("broken.pdf")
    assert tables_of_page(doc, 0, PAGE) == [GRID]
    with pytest.raises(ValueError) as e:
        tables_of_page(doc, 1, PAGE)
    assert str(e.value) == "Failed to extract tables: PDF object not found: 9999"
    # The probe's error stands whatever the strategy.
    with pytest.raises(ValueError, match="^Failed to extract tables: PDF object not found: 9999$"):
        tables_of_page(doc, 1, PAGE, {"vertical_strategy": "text", "horizontal_strategy": "text"})
    assert tables_of_page(doc, 2, PAGE) == [GRID]


def test_bad_layout_parameters_are_refused_before_any_work(grid_doc):
    bad = _kestune.LAParams(boxes_flow=2)
    for fn in (tables_of_page, words_of_page):
        with pytest.raises(ValueError, match=r"^boxes_flow should be None, or a number between -1 and \+1$"):
            fn(grid_doc, 0, PAGE, None, bad)
        # Even for a page that does not exist: nothing reached the engine.
        with pytest.raises(ValueError, match=r"^boxes_flow should be None"):
            fn(grid_doc, 99, PAGE, None, bad)


@pytest.mark.parametrize("fn", [tables_of_page, words_of_page])
@pytest.mark.parametrize("args,kwargs", [
    ((b"not a document", 0, PAGE), {}),
    ((None, 0, PAGE), {}),
    (("DOC", "0", PAGE), {}),
    (("DOC", 0.0, PAGE), {}),
    (("DOC", 0, PAGE, None, "laparams"), {}),
    (("DOC", 0, PAGE), {"caching": 1}),
    (("DOC", 0, PAGE), {"caching": None}),
])
def test_wrong_argument_types(grid_doc, fn, args, kwargs):
    args = tuple(grid_doc if a == "DOC" else a for a in args)
    with pytest.raises(TypeError):
        fn(*args, **kwargs)


def test_negative_page_index(grid_doc):
    for fn in (tables_of_page, words_of_page):
        with pytest.raises(OverflowError):
            fn(grid_doc, -1, PAGE)


def test_settings_errors_come_before_geometry_errors(grid_doc):
    with pytest.raises(ValueError, match="^table_settings must be a dict when provided$"):
        tables_of_page(grid_doc, 0, "no geometry", [])
    with pytest.raises(ValueError, match="^text_settings must be a dict when provided$"):
        words_of_page(grid_doc, 0, "no geometry", [])
    with pytest.raises(ValueError, match="^table_settings must be a dict when provided$"):
        compat_tables([], [], [], [], "no geometry", [])


def test_many_threads_extract_tables_at_once():
    shared = open_doc("grid.pdf")
    expected = {0: [GRID], 1: [GRID, LOWER_GRID], 2: []}
    text_settings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
    columns = tables_of_page(open_doc("columns.pdf"), 0, PAGE, text_settings)
    errors = []
    barrier = threading.Barrier(12)

    def work(n):
        try:
            barrier.wait()
            own = open_doc("grid.pdf")
            for i in range(6):
                page = (n + i) % 3
                doc = shared if i % 2 else own
                if tables_of_page(doc, page, PAGE) != expected[page]:
                    errors.append(("grid", n, page))
                if compat() != [CELLS]:
                    errors.append(("compat", n))
                if page == 0 and words_of_page(doc, 0, PAGE)[0]["text"] != "Name":
                    errors.append(("words", n))
            if tables_of_page(open_doc("columns.pdf"), 0, PAGE, text_settings) != columns:
                errors.append(("columns", n))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=work, args=(n,)) for n in range(12)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# --- words of a page ---

WORD_KEYS = ["text", "x0", "x1", "top", "doctop", "bottom", "upright", "height", "width", "direction"]


def test_words_as_dicts(grid_doc):
    words = words_of_page(grid_doc, 0, PAGE)
    assert [w["text"] for w in words] == ["Name", "Qty", "Price", "apple", "3", "1.20", "pear", "10", "0.50"]
    for w in words:
        assert list(w) == WORD_KEYS
        assert all(type(w[k]) is float for k in ("x0", "x1", "top", "doctop", "bottom", "height", "width"))
        assert w["upright"] is True and w["direction"] == "ltr"
        assert w["doctop"] == w["top"]
        assert math.isclose(w["width"], w["x1"] - w["x0"]) and math.isclose(w["height"], w["bottom"] - w["top"])
    name = words[0]
    assert name["x0"] == 76.0
    assert math.isclose(name["top"], 792 - 686 - 7.93) and math.isclose(name["bottom"], 792 - 686 + 2.07)


def test_words_follow_the_geometry(grid_doc):
    plain = words_of_page(grid_doc, 0, PAGE)
    offset = words_of_page(grid_doc, 0, [LETTER, LETTER, 1000, False])
    assert [w["doctop"] for w in offset] == [w["top"] + 1000 for w in plain]
    # A frame that covers the top rows only clips the page's characters to it.
    cropped = words_of_page(grid_doc, 0, {"page_bbox": (0, 0, 612, 130), "mediabox": LETTER})
    assert [w["text"] for w in cropped] == ["Name", "Qty", "Price", "apple", "3", "1.20"]


def test_words_of_pages_without_text_and_past_the_end(grid_doc):
    assert words_of_page(open_doc("lines_only.pdf"), 0, PAGE) == []
    with pytest.raises(ValueError) as e:
        words_of_page(grid_doc, 3, PAGE)
    assert str(e.value) == "Failed to extract words: decode error: geometry count mismatch: expected 0, got 1"
    with pytest.raises(ValueError, match="^Failed to extract words: PDF object not found: 9999$"):
        words_of_page(open_doc("broken.pdf"), 1, PAGE)


def test_words_with_and_without_caching(grid_doc):
    for page in range(3):
        assert words_of_page(grid_doc, page, PAGE, caching=False) == words_of_page(grid_doc, page, PAGE)


@pytest.mark.parametrize("settings,texts", [
    (None, ["Name", "Qty", "Price"]),
    ({}, ["Name", "Qty", "Price"]),
    ({"x_tolerance": 200}, ["NameQtyPrice", "apple31.20"]),
    # `tolerance` never overrides an axis the same dict sets, whatever the order.
    ({"tolerance": 200, "y_tolerance": 3}, ["NameQtyPrice", "apple31.20"]),
    ({"y_tolerance": 3, "tolerance": 200}, ["NameQtyPrice", "apple31.20"]),
    ({"tolerance": 200, "x_tolerance": 3, "y_tolerance": 3}, ["Name", "Qty", "Price"]),
    ({"x_tolerance": 3, "y_tolerance": 3, "tolerance": 200}, ["Name", "Qty", "Price"]),
    ({"tolerance": 1, "y_tolerance": 5}, ["Name", "Qty", "Price"]),
    ({"tolerance": 200}, ["NappeapamlreeQ310tyP10..r25ic00e"]),  # one line, one word
    ({"x_tol": 200}, ["Name", "Qty", "Price"]),  # unknown keys are ignored
    ({"split_at_punctuation": False}, ["Name", "Qty", "Price"]),
    ({"keep_blank_chars": True, "use_text_flow": True, "expand_ligatures": False}, ["Name", "Qty", "Price"]),
    ({"x_tolerance_ratio": 0.1, "line_dir": "ttb", "char_dir": "ltr", "line_dir_rotated": "ltr",
      "char_dir_rotated": "btt", "vertical_ttb": False, "horizontal_ltr": True, "layout": False},
     ["Name", "Qty", "Price"]),
    ({"char_dir": "rtl"}, ["ecirP", "ytQ", "emaN"]),
])
def test_text_settings_reach_the_word_builder(grid_doc, settings, texts):
    words = words_of_page(grid_doc, 0, PAGE, settings)
    assert [w["text"] for w in words][:len(texts)] == texts


@pytest.mark.parametrize("value,texts", [
    (True, ["1", ".", "20"]),
    (False, ["1.20"]),
    (".,;", ["1", ".", "20"]),
    (",", ["1.20"]),
])
def test_split_at_punctuation(grid_doc, value, texts):
    words = [w["text"] for w in words_of_page(grid_doc, 0, PAGE, {"split_at_punctuation": value})]
    start = words.index("3") + 1
    assert words[start:start + len(texts)] == texts


@pytest.mark.parametrize("settings,exc,message", [
    ([], ValueError, "text_settings must be a dict when provided"),
    ("x", ValueError, "text_settings must be a dict when provided"),
    ({"split_at_punctuation": 1}, TypeError,
     "Text setting 'split_at_punctuation': 'int' object cannot be converted to 'PyString'"),
    ({"line_dir": "TTB"}, ValueError, "Invalid text direction: TTB"),
    ({"char_dir_rotated": "up"}, ValueError, "Invalid text direction: up"),
    ({"line_dir": 1}, TypeError, "Text setting 'line_dir': 'int' object cannot be converted to 'PyString'"),
    ({"keep_blank_chars": 1}, TypeError,
     "Text setting 'keep_blank_chars': 'int' object cannot be converted to 'PyBool'"),
    ({"layout": None}, TypeError, "Text setting 'layout': 'NoneType' object cannot be converted to 'PyBool'"),
    ({"x_tolerance": "3"}, TypeError, "Text setting 'x_tolerance': " + float_error("3")),
    ({"tolerance": None}, TypeError, "Text setting 'tolerance': " + float_error(None)),
    ({"y_tolerance_ratio": [1]}, TypeError, "Text setting 'y_tolerance_ratio': " + float_error([1])),
    ({1: 2}, TypeError, "'int' object cannot be converted to 'PyString'"),  # a key has no name to give
])
def test_text_settings_errors(grid_doc, settings, exc, message):
    # The same value given as the text settings of a table reads the same.
    for call in (lambda: words_of_page(grid_doc, 0, PAGE, settings), lambda: compat({"text_settings": settings})):
        with pytest.raises(exc) as e:
            call()
        assert str(e.value) == message


# The number settings of words; each refuses NaN and the infinities (a NaN x_tolerance joined no
# character to another, an infinite one every character on a line).
TEXT_NUMBER_KEYS = ["x_tolerance", "y_tolerance", "tolerance", "x_tolerance_ratio", "y_tolerance_ratio"]
NOT_FINITE = [math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("key", TEXT_NUMBER_KEYS)
@pytest.mark.parametrize("value", NOT_FINITE, ids=repr)
def test_text_settings_refuse_numbers_that_are_not_finite(grid_doc, key, value):
    for call, name in [
        (lambda: words_of_page(grid_doc, 0, PAGE, {key: value}), "Text setting '%s'" % key),
        (lambda: tables_of_page(grid_doc, 0, PAGE, {"text_settings": {key: value}}), "Text setting '%s'" % key),
        (lambda: compat({"text_" + key: value}), "Table setting 'text_%s'" % key),
    ]:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == name + " must be finite"
    assert words_of_page(grid_doc, 0, PAGE, {key: 3.0})  # a finite value is taken


# --- geometry ---

@pytest.mark.parametrize("geometry", [
    {"page_bbox": LETTER, "mediabox": LETTER},
    {"page_bbox": LETTER, "mediabox": LETTER, "initial_doctop": 0, "force_crop": False, "other": object()},
    [LETTER, LETTER, 0, False],
    (list(LETTER), list(LETTER), 0.0, False),
    (tuple(float(v) for v in LETTER), LETTER, False, False),
])
def test_geometry_forms_without_cropping(geometry):
    # The compatibility helper refuses exactly the geometries that are not cropped.
    with pytest.raises(ValueError, match="^compat table helper requires cropped or filtered geometry$"):
        compat_tables([], [], [], [], geometry)


@pytest.mark.parametrize("geometry,exc,message", [
    ({"mediabox": LETTER}, ValueError, "geometry missing page_bbox"),
    ({"page_bbox": LETTER}, ValueError, "geometry missing mediabox"),
    ({"page_bbox": LETTER, "mediabox": LETTER, "initial_doctop": "0"}, TypeError,
     "Geometry 'initial_doctop': " + float_error("0")),
    ({"page_bbox": LETTER, "mediabox": LETTER, "force_crop": 1}, TypeError,
     "Geometry 'force_crop': 'int' object cannot be converted to 'PyBool'"),
    ({"page_bbox": "0000", "mediabox": LETTER}, ValueError, "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": LETTER, "mediabox": (0, 0, 612)}, ValueError, "mediabox must be a 4-tuple/list of floats"),
    ({"page_bbox": [0, 0, 612, 792, 1], "mediabox": LETTER}, ValueError,
     "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": (0, 0, "a", 1), "mediabox": LETTER}, ValueError, "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": 5, "mediabox": LETTER}, ValueError, "page_bbox must be a 4-tuple/list of floats"),
    ({"page_bbox": {0: 1}, "mediabox": LETTER}, ValueError, "page_bbox must be a 4-tuple/list of floats"),
    (5, ValueError, "geometry must be a dict or 4-item sequence"),
    (None, ValueError, "geometry must be a dict or 4-item sequence"),
    ({1, 2, 3, 4}, ValueError, "geometry must be a dict or 4-item sequence"),
    ([LETTER, LETTER, 0], ValueError, "geometry must be a 4-item sequence"),
    ([LETTER, LETTER, 0, True, 1], ValueError, "geometry must be a 4-item sequence"),
    ("abcd", TypeError, "Geometry 'initial_doctop': " + float_error("c")),  # a 4-item sequence
    ([LETTER, LETTER, 0, 1], TypeError, "Geometry 'force_crop': 'int' object cannot be converted to 'PyBool'"),
    ([LETTER, "0000", 0, True], ValueError, "mediabox must be a 4-tuple/list of floats"),
])
def test_geometry_errors(grid_doc, geometry, exc, message):
    for call in (lambda: tables_of_page(grid_doc, 0, geometry), lambda: words_of_page(grid_doc, 0, geometry),
                 lambda: compat_tables([], [], [], [], geometry)):
        with pytest.raises(exc) as e:
            call()
        if message is not None:
            assert str(e.value) == message


@pytest.mark.parametrize("value", NOT_FINITE, ids=repr)
@pytest.mark.parametrize("key", ["page_bbox", "mediabox", "initial_doctop"])
def test_geometry_refuses_numbers_that_are_not_finite(grid_doc, key, value):
    # Each number of a box in turn, as a dict and as a 4-item sequence.
    givens = [value] if key == "initial_doctop" else [
        tuple(value if i == index else v for i, v in enumerate(LETTER)) for index in range(4)]
    for given in givens:
        as_dict = dict(CROP, **{key: given})
        as_list = [as_dict["page_bbox"], as_dict["mediabox"], as_dict.get("initial_doctop", 0), True]
        for geometry in (as_dict, as_list):
            for call in (lambda: tables_of_page(grid_doc, 0, geometry), lambda: words_of_page(grid_doc, 0, geometry),
                         lambda: compat_tables([], [], [], [], geometry)):
                with pytest.raises(ValueError) as e:
                    call()
                assert str(e.value) == "Geometry '%s' must be finite" % key


def test_cropped_geometry_with_empty_lists():
    assert compat_tables([], [], [], [], CROP) == []
    assert compat_tables((), (), (), (), [LETTER, LETTER, 0, True]) == []


# --- table settings ---

# Vertical rules at 100, 150 and 205, horizontal ones from 100 to 200: the right column needs an
# x tolerance of 5 to meet them. Horizontal rules at 100, 120 and 145, vertical ones from 100 to
# 140: the lower row needs a y tolerance of 5.
X_GAP = [vline(100, 100, 140), vline(150, 100, 140), vline(205, 100, 140)] + [hline(y, 100, 200) for y in YS]
Y_GAP = [vline(x, 100, 140) for x in XS] + [hline(100, 100, 200), hline(120, 100, 200), hline(145, 100, 200)]


@pytest.mark.parametrize("settings,x_wide,y_wide", [
    (None, False, False),
    ({}, False, False),
    ({"intersection_tolerance": 5}, True, True),
    ({"intersection_x_tolerance": 5}, True, False),
    ({"intersection_y_tolerance": 5}, False, True),
    # A later key overrides what an earlier one set.
    ({"intersection_x_tolerance": 1, "intersection_tolerance": 5}, True, True),
    ({"intersection_tolerance": 5, "intersection_x_tolerance": 1}, False, True),
    ({"intersection_tolerance": 5, "intersection_y_tolerance": 1}, True, False),
    ({"intersection_tolerance": 5.0, "intersection_x_tolerance": True}, False, True),
])
def test_tolerance_keys_and_their_order(settings, x_wide, y_wide):
    x = compat(settings, lines=X_GAP)
    y = compat(settings, lines=Y_GAP)
    assert x == ([CELLS] if x_wide else [[["a b"], ["d"]]])
    assert y == ([CELLS] if y_wide else [[["a b", "c"]]])


def test_snap_and_join_tolerances():
    # Double rules 2.5 apart: snapped together they are one rule.
    double = grid_lines(XS, YS) + [vline(152.5, 100, 140), hline(122.5, 100, 200)]
    assert compat({"snap_tolerance": 0}, lines=double) == [[["a b", "", "c"], ["", "", ""], ["d", "", ""]]]
    assert compat(None, lines=double) == [CELLS]
    assert compat({"snap_x_tolerance": 0}, lines=double) == [[["a b", "", "c"], ["d", "", ""]]]
    assert compat({"snap_y_tolerance": 0}, lines=double) == [[["a b", "c"], ["", ""], ["d", ""]]]
    # Horizontal rules broken by a 12 pt gap around the middle rule join with a join tolerance of 12.
    broken = [vline(x, 100, 140) for x in XS] + [hline(y, 100, 144) for y in YS] + [hline(y, 156, 200) for y in YS]
    assert compat(None, lines=broken) != [CELLS]
    assert compat({"join_tolerance": 12}, lines=broken) == [CELLS]
    assert compat({"join_x_tolerance": 12}, lines=broken) == [CELLS]
    assert compat({"join_y_tolerance": 12}, lines=broken) != [CELLS]


def test_edge_min_length_and_strategies():
    assert compat({"edge_min_length": 41}) == []  # the 40 pt vertical rules are too short
    assert compat({"edge_min_length": 40}) == [CELLS]
    assert compat({"edge_min_length_prefilter": 41}) == []
    rect_cells = [{"x0": x0, "x1": x0 + 50, "top": t, "bottom": t + 20} for x0 in (100, 150) for t in (100, 120)]
    assert compat(None, lines=[], rects=rect_cells) == [CELLS]
    assert compat({"vertical_strategy": "lines_strict", "horizontal_strategy": "lines_strict"},
                  lines=[], rects=rect_cells) == []
    assert compat({"vertical_strategy": "lines_strict"}) == [CELLS]


def test_explicit_lines():
    explicit = {"vertical_strategy": "explicit", "horizontal_strategy": "explicit",
                "explicit_vertical_lines": [100, 150.0, 200], "explicit_horizontal_lines": (100, 120, 140)}
    assert compat(explicit, lines=[]) == [CELLS]
    mixed = dict(explicit, explicit_vertical_lines=[
        {"object_type": "rect", "x0": 100, "x1": 200, "top": 100, "bottom": 140},  # its two sides
        {"x0": 150, "x1": 150, "top": 100, "bottom": 140},  # a vertical edge
        {"x0": 150, "x1": 150, "top": 100},  # no bottom: skipped
        "abc", None, [1, 2],  # skipped
    ])
    assert compat(mixed, lines=[]) == [CELLS]
    curves = dict(explicit, explicit_horizontal_lines=[{"pts": [(100, 100), (200, 100)]},
                                                       {"pts": ((100, 120), (200, 120))},
                                                       {"x0": 100, "x1": 200, "top": 140, "bottom": 140,
                                                        "orientation": "h", "object_type": "line"}])
    assert compat(curves, lines=[]) == [CELLS]
    # Explicit lines add to the lines found on the page.
    assert compat({"explicit_vertical_lines": [112]}) == [[["a", "b", "c"], ["d", "", ""]]]
    # An explicit edge given with the other orientation is not used for this one.
    wrong = dict(explicit, explicit_vertical_lines=[100, 200, {"x0": 150, "x1": 150, "top": 100, "bottom": 140,
                                                               "orientation": "h"}])
    assert compat(wrong, lines=[]) == [[["a b c"], ["d"]]]


def test_explicit_edge_orientation_within_a_billionth():
    # Bottom 5e-10 below the top: horizontal. The rule at y 140 is such an edge.
    near = {"x0": 100, "x1": 200, "top": 140, "bottom": 140 + 5e-10}
    explicit = {"vertical_strategy": "explicit", "horizontal_strategy": "explicit",
                "explicit_vertical_lines": [100, 150, 200], "explicit_horizontal_lines": [100, 120, near]}
    assert compat(explicit, lines=[]) == [CELLS]


@pytest.mark.parametrize("settings,exc,message", [
    ([], ValueError, "table_settings must be a dict when provided"),
    ("lines", ValueError, "table_settings must be a dict when provided"),
    ({1: "lines"}, TypeError, None),
    ({"vertical_strategy": "Lines"}, ValueError, "vertical_strategy must be one of{lines,lines_strict,text,explicit}"),
    ({"horizontal_strategy": "line"}, ValueError,
     "horizontal_strategy must be one of{lines,lines_strict,text,explicit}"),
    ({"vertical_strategy": 1}, TypeError,
     "Table setting 'vertical_strategy': 'int' object cannot be converted to 'PyString'"),
    ({"vertical_strategy": "explicit", "explicit_vertical_lines": [10]}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified as a list/tuple of two or "
     "more floats/ints."),
    ({"vertical_strategy": "explicit"}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified as a list/tuple of two or "
     "more floats/ints."),
    ({"horizontal_strategy": "explicit", "explicit_horizontal_lines": None}, ValueError,
     "If horizontal_strategy == 'explicit', explicit_horizontal_lines must be specified as a list/tuple of two or "
     "more floats/ints."),
    # Both short: the vertical axis is reported first.
    ({"horizontal_strategy": "explicit", "vertical_strategy": "explicit"}, ValueError,
     "If vertical_strategy == 'explicit', explicit_vertical_lines must be specified as a list/tuple of two or "
     "more floats/ints."),
    ({"explicit_vertical_lines": 5}, ValueError, "explicit lines must be a list/tuple"),
    ({"explicit_horizontal_lines": {"a": 1}}, ValueError, "explicit lines must be a list/tuple"),
    ({"explicit_vertical_lines": [{"pts": "abcd"}]}, TypeError, None),
    ({"explicit_vertical_lines": [{"pts": [[0, 0], [1, 1]]}]}, TypeError, None),
    ({"edge_min_length": -1}, ValueError, "Table setting 'edge_min_length' cannot be negative"),
    ({"snap_tolerance": -0.5}, ValueError, "Table setting 'snap_tolerance' cannot be negative"),
    ({"intersection_y_tolerance": -1e-9}, ValueError, "Table setting 'intersection_y_tolerance' cannot be negative"),
    ({"min_words_vertical": -1}, ValueError, "Table setting 'min_words_vertical' cannot be negative"),
    ({"min_words_vertical": 2.0}, TypeError,
     "Table setting 'min_words_vertical': 'float' object cannot be interpreted as an integer"),
    ({"min_words_horizontal": "1"}, TypeError,
     "Table setting 'min_words_horizontal': 'str' object cannot be interpreted as an integer"),
    ({"min_words_horizontal": 2 ** 70}, OverflowError, None),
    ({"join_tolerance": "3"}, TypeError, "Table setting 'join_tolerance': " + float_error("3")),
    ({"join_tolerance": None}, TypeError, "Table setting 'join_tolerance': " + float_error(None)),
    ({"edge_min_length": 2 ** 1024}, OverflowError, None),
    ({"text_settings": 5}, ValueError, "text_settings must be a dict when provided"),
    ({"text_settings": {"line_dir": "up"}}, ValueError, "Invalid text direction: up"),
    ({"text_line_dir": "up"}, ValueError, "Invalid text direction: up"),
    ({"text_layout": 1}, TypeError, "Table setting 'text_layout': 'int' object cannot be converted to 'PyBool'"),
    ({"text_x_tolerance": "wide"}, TypeError, "Table setting 'text_x_tolerance': " + float_error("wide")),
    ({"text_keep_blank_chars": 0}, TypeError,
     "Table setting 'text_keep_blank_chars': 'int' object cannot be converted to 'PyBool'"),
    ({"text_settings": {"x_tolerance": "3"}}, TypeError, "Text setting 'x_tolerance': " + float_error("3")),
])
def test_table_settings_errors(grid_doc, settings, exc, message):
    for call in (lambda: compat(settings), lambda: tables_of_page(grid_doc, 0, PAGE, settings)):
        with pytest.raises(exc) as e:
            call()
        if message is not None:
            assert str(e.value) == message


@pytest.mark.parametrize("key,suggestion", [
    ("snap_tolerence", "snap_tolerance"),
    ("snap_xtolerance", "snap_tolerance"),  # 1 away from two keys: the shorter one
    ("snap_z_tolerance", "snap_x_tolerance"),  # 1 away from two keys of one length: the earlier one
    ("intersection_tolerence_x", "intersection_tolerance"),  # 3 away, within 4 for a 22-byte key
    ("textsettings", "text_settings"),
    ("vertical_stratgy", "vertical_strategy"),
    ("min_word_vertical", "min_words_vertical"),
    ("snap_x_tol", None),
    ("strategy", None),
    ("ßnap_tolerance", "snap_tolerance"),  # distance in code points, not bytes
])
def test_unknown_keys_get_suggestions(key, suggestion):
    with pytest.raises(TypeError) as e:
        compat({key: 1})
    expected = "TableSettings.__init__() got an unexpected keyword argument '%s'" % key
    if suggestion:
        expected += ". Did you mean '%s'?" % suggestion
    assert str(e.value) == expected


@pytest.mark.parametrize("settings,cell", [
    ({"text_x_tolerance": 5}, "ab"),
    ({"text_tolerance": 5}, "ab"),
    ({"text_settings": {"x_tolerance": 5}}, "ab"),
    ({"text_settings": {"tolerance": 5, "x_tolerance": 1}}, "a b"),
    ({"text_x_tolerance": 1, "text_tolerance": 5}, "ab"),  # each text_ key is applied on its own
    ({"text_tolerance": 5, "text_x_tolerance": 1}, "a b"),
    ({"text_settings": None}, "a b"),
    ({"text_layout": None}, "a b"),
    ({"text_foo": 1, "text_": 2}, "a b"),  # unknown text keys change nothing
    ({"text_settings": {"x_tolerance": 5}, "text_x_tolerance": 1}, "a b"),
])
def test_text_keys_inside_table_settings(settings, cell):
    assert compat(settings)[0][0][0] == cell


def test_text_layout_lays_out_cell_text():
    plain = compat({"text_layout": False})
    laid_out = compat({"text_layout": True})
    assert plain == [CELLS]
    assert laid_out != plain
    assert laid_out[0][0][0].strip().startswith("a")


# The number settings of tables. NaN and the infinities are refused: an intersection tolerance of
# either found no table at all, a NaN snap tolerance snapped nothing.
TABLE_NUMBER_KEYS = ["snap_tolerance", "snap_x_tolerance", "snap_y_tolerance", "join_tolerance", "join_x_tolerance",
                     "join_y_tolerance", "edge_min_length", "edge_min_length_prefilter", "intersection_tolerance",
                     "intersection_x_tolerance", "intersection_y_tolerance"]


@pytest.mark.parametrize("key", TABLE_NUMBER_KEYS)
@pytest.mark.parametrize("value", NOT_FINITE, ids=repr)
def test_table_settings_refuse_numbers_that_are_not_finite(grid_doc, key, value):
    # -inf is negative first.
    message = "Table setting '%s' %s" % (key, "cannot be negative" if value < 0 else "must be finite")
    for call in (lambda: compat({key: value}), lambda: tables_of_page(grid_doc, 0, PAGE, {key: value})):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    assert compat({key: 1e300}) is not None  # large but finite: taken


EXPLICIT_EDGE = {"x0": 150, "x1": 150, "top": 100, "bottom": 140}


@pytest.mark.parametrize("lines", [
    [100, math.nan, 200],
    [100, 200, math.inf],
    [-math.inf, 100, 200],
    [100, 200, dict(EXPLICIT_EDGE, x0=math.nan)],
    [100, 200, dict(EXPLICIT_EDGE, bottom=math.inf)],
    [100, 200, dict(EXPLICIT_EDGE, object_type="rect", top=-math.inf)],
    [100, 200, dict(EXPLICIT_EDGE, width=math.nan)],
    [100, 200, dict(EXPLICIT_EDGE, height=math.inf)],
    [100, 200, {"pts": [(150, 100), (150, math.nan)]}],
    [100, 200, {"pts": [(math.inf, 100), (150, 140)]}],
], ids=repr)
@pytest.mark.parametrize("axis", ["vertical", "horizontal"])
def test_explicit_lines_refuse_numbers_that_are_not_finite(grid_doc, lines, axis):
    key = "explicit_%s_lines" % axis
    for call in (lambda: compat({key: lines}), lambda: tables_of_page(grid_doc, 0, PAGE, {key: lines})):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "Table setting '%s' must be finite" % key
    # Items passed over stay passed over: a dict without a usable coordinate is no line.
    assert compat({key: [dict(EXPLICIT_EDGE, x0="wide", bottom=math.nan)]}) == [CELLS]


def test_settings_none_and_omitted_are_the_same(grid_doc):
    assert compat() == compat(None) == compat({}) == [CELLS]
    assert compat_tables(CHARS, grid_lines(XS, YS), [], [], CROP) == [CELLS]
    assert tables_of_page(grid_doc, 1, PAGE) == tables_of_page(grid_doc, 1, PAGE, None)


# --- compatibility object lists ---

def test_characters_are_lenient():
    chars = [
        char("a", 105, 105),
        {"text": "x", "x0": 160, "x1": 165, "bottom": 113},  # no top: passed over
        char("y", 165, 105, x1="wide"),  # no usable x1: passed over
        char(7, 170, 105),  # text neither str nor bytes: passed over
        char(b"\xff", 105, 125),  # bytes: UTF-8 with replacement
        char("c", 155, 105, upright=0),  # not a bool: upright
        "not a dict", None, 5, [1, 2],
        dict(char("b", 114, 105), doctop="ignored", width=None, size="big"),  # bad optional keys: defaults
    ]
    assert compat(chars=chars) == [[["a b", "c"], ["\ufffd", ""]]]


def test_upright_false_characters_are_read_as_rotated():
    chars = [char("a", 105, 105, upright=False), char("b", 114, 105, upright=False)]
    cell = compat(chars=chars)[0][0][0]
    assert sorted(cell.replace(" ", "").replace("\n", "")) == ["a", "b"]


def test_lines_rects_and_curves():
    # A line with equal top and bottom is horizontal; a sloping one counts as vertical.
    lines = [vline(x, 100, 140) for x in XS] + [hline(y, 100, 200) for y in YS]
    assert compat(lines=lines) == [CELLS]
    sloped = lines + [{"x0": 100, "x1": 105, "top": 100, "bottom": 107}]
    assert compat(lines=sloped) == [CELLS]
    # Rectangles give their four sides whatever their width and height say.
    rects = [{"x0": x0, "x1": x0 + 50, "top": t, "bottom": t + 20, "width": 0, "height": -3}
             for x0 in (100, 150) for t in (100, 120)]
    assert compat(lines=[], rects=rects) == [CELLS]
    # Curves: "pts" points, or "path" elements whose point tuples are all taken.
    curves = [
        {"pts": [(x, 100), (x, 140)]} for x in XS
    ] + [
        {"pts": [(0, 0)], "path": [("m", (100, y)), ("l", (200, y))]} for y in (100, 120)
    ] + [
        {"path": [("m", (100, 140)), ("l", (150, 140)), ("l", (200, 140))]},
        {"pts": "not points"}, {"path": [[100, 140], [200, 140]]},  # nothing usable
        {"pts": [(0, 0), (3, 4)]},  # a slanted segment: an edge without orientation
    ]
    assert compat(lines=[], curves=curves) == [CELLS]


def test_list_arguments_must_be_sequences():
    class Lines:
        """A sequence whose length cannot be had: counts as empty."""
        def __len__(self):
            raise RuntimeError("no length")

        def __getitem__(self, i):
            raise IndexError(i)

    import collections.abc
    collections.abc.Sequence.register(Lines)
    assert compat_tables(CHARS, Lines(), [], [], CROP) == []
    for position, kind in enumerate(["char", "line", "rect", "curve"]):
        args = [[], [], [], []]
        args[position] = {"a": 1}
        with pytest.raises(ValueError) as e:
            compat_tables(*args, CROP)
        assert str(e.value) == "%s objects must be a list/tuple" % kind
    with pytest.raises(ValueError, match="^rect objects must be a list/tuple$"):
        compat_tables([], [], 5, [], CROP)
    # A str is a sequence, of one-character strings: it adds nothing.
    assert compat_tables("abc", "", "xyz", "", CROP) == []


def test_lists_are_read_in_order_and_item_errors_propagate():
    seen = []

    class Recording(list):
        def __getitem__(self, i):
            seen.append((self.name, i))
            return list.__getitem__(self, i)

    class Failing(list):
        def __getitem__(self, i):
            raise KeyError("item %d" % i)

    chars = Recording(CHARS)
    chars.name = "chars"
    with pytest.raises(ValueError, match="^rect objects must be a list/tuple$"):
        compat_tables(chars, grid_lines(XS, YS), {}, [], CROP)
    assert seen == [("chars", i) for i in range(len(CHARS))]
    with pytest.raises(KeyError, match="item 0"):
        compat_tables(CHARS, Failing([1]), [], [], CROP)


def test_tables_outside_or_touching_the_frame_are_dropped():
    inside = {"page_bbox": (0, 0, 612, 792), "mediabox": LETTER, "force_crop": True}
    assert compat(geometry=inside) == [CELLS]
    for box in [(300, 300, 400, 400), (0, 0, 100, 792), (200, 0, 612, 792), (0, 140, 612, 792)]:
        geometry = {"page_bbox": box, "mediabox": LETTER, "force_crop": True}
        assert compat(geometry=geometry) == [], box
    overlapping = {"page_bbox": (0, 0, 101, 101), "mediabox": LETTER, "force_crop": True}
    assert compat(geometry=overlapping) == [CELLS]


def test_user_objects_that_change_the_lists_under_us():
    """__float__ and __getitem__ of user objects run while we convert: they may empty the very list
    or dict being read. Nothing may crash, and what was read before stays valid."""
    chars = [char("a", 105, 105), char("b", 114, 105)]
    lines = grid_lines(XS, YS)

    class Clearing:
        def __init__(self, value, *victims):
            self.value, self.victims = value, victims

        def __float__(self):
            for v in self.victims:
                v.clear()
            return float(self.value)

    first = chars[0]
    first["x1"] = Clearing(110, chars, first)
    # The list was two items long when it was measured: fetching the second one now fails.
    with pytest.raises(IndexError):
        compat_tables(chars, lines, [], [], CROP)
    assert chars == [] and first == {}
    single = [char("a", 105, 105)]
    single[0]["x1"] = Clearing(110, single, single[0])
    # Its dict lost "top" and "bottom" before they were read: the character is passed over.
    assert compat_tables(single, grid_lines(XS, YS), [], [], CROP) == [[["", ""], ["", ""]]]

    lines = grid_lines(XS, YS)
    lines[-1]["top"] = Clearing(140, lines, lines[-1])  # the last rule: no item is fetched after it
    assert compat_tables(CHARS, lines, [], [], CROP) == [[["a b", "c"]]]

    settings = {"snap_tolerance": None, "join_tolerance": 3}
    settings["snap_tolerance"] = Clearing(3, settings)
    assert compat(settings) == [CELLS]

    text = {"x_tolerance": None, "y_tolerance": 3}
    text["x_tolerance"] = Clearing(5, text)
    assert compat({"text_settings": text}) == [[["ab", "c"], ["d", ""]]]

    geometry = [LETTER, LETTER, None, True]
    geometry[2] = Clearing(0, geometry)
    with pytest.raises(IndexError):  # the last item is fetched after the doctop is read
        compat(geometry=geometry)

    box = [0, 0, 612, 792]
    box[0] = Clearing(0, box)
    with pytest.raises(ValueError, match="^page_bbox must be a 4-tuple/list of floats$"):
        compat(geometry={"page_bbox": box, "mediabox": LETTER, "force_crop": True})

    explicit = [100, 150, 200]
    explicit[0] = Clearing(100, explicit)
    with pytest.raises(IndexError):
        compat({"vertical_strategy": "explicit", "explicit_vertical_lines": explicit}, lines=[])

    class Shrinking(list):
        def __getitem__(self, i):
            item = list.__getitem__(self, i)
            self.clear()
            return item

    with pytest.raises(IndexError):
        compat_tables(Shrinking(CHARS), grid_lines(XS, YS), [], [], CROP)
    # A point that cannot be fetched is passed over.
    curves = [{"pts": [(x, 100), (x, 140)]} for x in XS] + [{"pts": Shrinking([(100, y), (200, y)])} for y in YS]
    assert compat(lines=[], curves=curves) == []


def test_points_must_be_tuples():
    # A point written as a two-item list adds nothing.
    curves = [{"pts": [[x, 100], [x, 140]]} for x in XS] + [{"pts": [(100, y), (200, y)]} for y in YS]
    assert compat(lines=[], curves=curves) == []


# --- bounds on one page's table work ---

def crasher(name):
    return os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers", name)


def frame_of(doc, index=0):
    box = tuple(list(doc.get_pages())[index].mediabox)
    return {"page_bbox": box, "mediabox": box}


@pytest.mark.parametrize("name,side", [
    ("tables-grid-1000-rules-15s.pdf", 1000),  # 1001 rules each way, a million crossings
    ("tables-grid-1414-rules-47s.pdf", 1414),  # 1415 rules each way, just within the crossing bound
])
def test_rule_grids_give_their_whole_table(name, side):
    with open(crasher(name), "rb") as f:
        doc = _kestune.PDFDocument(f.read())
    tables = tables_of_page(doc, 0, frame_of(doc))
    assert len(tables) == 1
    assert len(tables[0]) == side
    assert all(row == [""] * side for row in tables[0])


def test_rules_past_the_crossing_bound_fail_the_page():
    # 1449 x 1449 rules cross 2,099,601 times.
    doc = open_doc("rules_1449.pdf")
    with pytest.raises(ValueError, match=r"^Failed to extract tables: decode error: page tables exceed the limit of "
                                         r"2097152 rule crossings$"):
        tables_of_page(doc, 0, frame_of(doc))


def staircase(k):
    """k cells 4 pt square along a diagonal, each in a row and a column of its own, touching at
    corners: one table of k x k slots."""
    lines = []
    for i in range(k + 1):
        p = 4.0 * i
        lines.append(vline(p, max(p - 4, 0), min(p + 4, 4.0 * k)))
        lines.append(hline(p, max(p - 4, 0), min(p + 4, 4.0 * k)))
    return lines


@pytest.mark.parametrize("k,refused", [(1448, False), (1449, True)])  # 1448^2 <= 2^21 < 1449^2
def test_table_cells_bound(k, refused):
    size = 4.0 * k + 10
    geometry = {"page_bbox": (0, 0, size, size), "mediabox": (0, 0, size, size), "force_crop": True}
    if refused:
        with pytest.raises(ValueError, match=r"^Failed to extract tables: decode error: page tables exceed the limit "
                                             r"of 2097152 table cells \(rows x columns\)$"):
            compat(chars=[], lines=staircase(k), geometry=geometry)
    else:
        tables = compat(chars=[], lines=staircase(k), geometry=geometry)
        assert len(tables) == 1 and len(tables[0]) == k and all(len(row) == k for row in tables[0])


@pytest.mark.parametrize("count,refused", [(8192, False), (8193, True)])  # 16384 cells a character: 2^27 at 8192
def test_character_tests_bound(count, refused):
    columns = 16384
    width = 4.0 * columns
    lines = [vline(4.0 * k, 0, 20) for k in range(columns + 1)] + [hline(0, 0, width), hline(20, 0, width)]
    chars = [char("a", (k * 7.0) % (width - 2), 5, width=1) for k in range(count)]
    geometry = {"page_bbox": (0, 0, width, 30), "mediabox": (0, 0, width, 30), "force_crop": True}
    if refused:
        with pytest.raises(ValueError, match=r"^Failed to extract tables: decode error: page tables exceed the limit "
                                             r"of 134217728 character tests$"):
            compat(chars=chars, lines=lines, geometry=geometry)
    else:
        tables = compat(chars=chars, lines=lines, geometry=geometry)
        assert len(tables) == 1 and len(tables[0]) == 1 and len(tables[0][0]) == columns
        assert sum(cell.count("a") for cell in tables[0][0]) == count
