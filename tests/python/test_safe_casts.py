"""The safe casts: loose Python values to ints, floats and numeric tuples, None instead of errors."""
import inspect
import math

import pytest

import _kestune

NAN = float("nan")


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __float__(self):
        return 2.5


class BadIndex:
    def __index__(self):
        raise RuntimeError("no index")


class LyingSequence:
    """Claims a length no memory could hold, and has no items."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        raise IndexError(i)


def self_containing_list():
    value = [0, 0, 1, 1]
    value.append(value)
    return value


def deeply_nested(depth):
    value = 0
    for _ in range(depth):
        value = [value]
    return value


def same(a, b):
    """Equality that treats NaN as equal to NaN and keeps types."""
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and math.isnan(a):
        return isinstance(b, float) and math.isnan(b)
    return type(a) is type(b) and a == b


@pytest.mark.parametrize(
    "value, expected",
    [
        (5, 5),
        (-2**63, -2**63),
        (2**63 - 1, 2**63 - 1),
        (2**63, None),
        (2**70, None),
        (True, None),
        (False, None),
        (5.0, None),
        ("5", None),
        (b"5", None),
        (None, None),
        (Index(7), 7),
        (BadIndex(), None),
        ([5], None),
    ],
)
def test_safe_int(value, expected):
    assert same(_kestune.safe_int(value), expected)


@pytest.mark.parametrize(
    "value, expected",
    [
        ("1.5", 1.5),
        (b"1.5", 1.5),
        (" 1.5", None),
        ("1.5 ", None),
        ("1.5x", None),
        ("", None),
        (".", None),
        ("-.5", -0.5),
        ("+3.", 3.0),
        ("1e5", 100000.0),
        ("2E-2", 0.02),
        ("1e", None),
        ("1e999", None),  # overflows to infinity: refused
        ("inf", None),
        ("-Infinity", None),
        ("nan", NAN),
        ("NaN", NAN),
        ("\u0661", None),  # an Arabic-Indic digit is no decimal digit here
        ("\udcff", None),  # no UTF-8 form
        (b"\xff", None),
        (math.inf, math.inf),
        (-math.inf, -math.inf),
        (NAN, NAN),
        (True, None),
        (2, 2.0),
        (2**70, float(2**70)),
        (10**400, None),  # beyond the double range
        (Floaty(), 2.5),
        (None, None),
        ([1.0], None),
        ({"a": 1}, None),
    ],
)
def test_safe_float(value, expected):
    assert same(_kestune.safe_float(value), expected)


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: _kestune.safe_rgb(1, "0.5", 0.25), (1.0, 0.5, 0.25)),
        (lambda: _kestune.safe_rgb(1, None, 0.25), None),
        (lambda: _kestune.safe_rgb(r=0, g=b"1", b=2), (0.0, 1.0, 2.0)),
        (lambda: _kestune.safe_cmyk(2, -1, 0.5, "3"), (2.0, -1.0, 0.5, 3.0)),  # no clipping
        (lambda: _kestune.safe_cmyk(0, 0, 0, "k"), None),
        (lambda: _kestune.safe_rect(10, 0, 0, 10), (10.0, 0.0, 0.0, 10.0)),  # not normalised
        (lambda: _kestune.safe_rect(0, 0, NAN, 1), (0.0, 0.0, NAN, 1.0)),
        (lambda: _kestune.safe_matrix(1, 0, 0, 1, 0, 0), (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)),
        (lambda: _kestune.safe_matrix(1, 0, 0, 1, 0, True), None),
        (lambda: _kestune.safe_rect_list([0, 0, "612", 792.5, "x"]), (0.0, 0.0, 612.0, 792.5)),
        (lambda: _kestune.safe_rect_list((0, 0, "612", 792.5)), (0.0, 0.0, 612.0, 792.5)),
        (lambda: _kestune.safe_rect_list([0, 0, 612]), None),
        (lambda: _kestune.safe_rect_list([0, 0, 1, 1, object()]), None),  # the whole list must convert
        (lambda: _kestune.safe_rect_list([0, 0, 1, 1, {1: 2}]), None),  # dict keys must be str
        (lambda: _kestune.safe_rect_list([0, 0, 1, 1, {"k": [None, b"x"]}]), (0.0, 0.0, 1.0, 1.0)),
        (lambda: _kestune.safe_rect_list({"a": 1}), None),
        (lambda: _kestune.safe_rect_list("0000"), None),  # text is a string, not an array
        (lambda: _kestune.safe_rect_list(b"\x00\x00\x00\x00"), None),
        (lambda: _kestune.safe_rect_list(bytearray(b"\x01\x02\x03\x04")), (1.0, 2.0, 3.0, 4.0)),
        (lambda: _kestune.safe_rect_list(range(4)), (0.0, 1.0, 2.0, 3.0)),
        (lambda: _kestune.safe_rect_list([0, 0, 1, None]), None),
        (lambda: _kestune.safe_rect_list(self_containing_list()), None),
        (lambda: _kestune.safe_rect_list([0, 0, 1, 1, deeply_nested(100)]), (0.0, 0.0, 1.0, 1.0)),
        (lambda: _kestune.safe_rect_list([0, 0, 1, 1, deeply_nested(100000)]), None),
        (lambda: _kestune.safe_rect_list(LyingSequence()), None),
    ],
)
def test_tuple_casts(call, expected):
    assert same(call(), expected)


def test_signatures_and_registration_order():
    assert str(inspect.signature(_kestune.safe_int)) == "(obj)"
    assert str(inspect.signature(_kestune.safe_matrix)) == "(a, b, c, d, e, f)"
    assert str(inspect.signature(_kestune.safe_cmyk)) == "(c, m, y, k)"
    order = ["safe_int", "safe_float", "safe_matrix", "safe_rgb", "safe_cmyk", "safe_rect", "safe_rect_list"]
    names = list(vars(_kestune))
    assert [n for n in names if n in order] == order
    # The casting group comes right after LAParams, before the document group.
    assert names.index("LAParams") < names.index("safe_int") and names.index("safe_rect_list") < names.index(
        "PDFResourceManager")


@pytest.mark.parametrize(
    "call",
    [
        lambda: _kestune.safe_int(),
        lambda: _kestune.safe_rgb(1, 2),
        lambda: _kestune.safe_rect(1, 2, 3, 4, 5),
        lambda: _kestune.safe_float(value=1),
    ],
)
def test_only_argument_errors_raise(call):
    with pytest.raises(TypeError):
        call()
