"""LAParams from Python: construction, properties, deletion, repr forms and argument errors."""
import inspect
import math

import pytest

from _kestune import LAParams

DEFAULT_REPR = ("LAParams(line_overlap=0.5, char_margin=2, line_margin=0.5, word_margin=0.1, "
                "boxes_flow=Some(0.5), detect_vertical=false, all_texts=false)")
FIELDS = ("line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow", "detect_vertical", "all_texts")


def values(p):
    return tuple(getattr(p, f) for f in FIELDS)


def test_defaults():
    p = LAParams()
    assert values(p) == (0.5, 2.0, 0.5, 0.1, 0.5, False, False)
    assert repr(p) == DEFAULT_REPR
    assert all(type(getattr(p, f)) is float for f in FIELDS[:5])


def test_positional_and_keyword_arguments():
    assert values(LAParams(0.4, 1.5)) == (0.4, 1.5, 0.5, 0.1, 0.5, False, False)
    assert values(LAParams(1, 2, 3, 4, None, True, True)) == (1.0, 2.0, 3.0, 4.0, None, True, True)
    p = LAParams(char_margin=3, detect_vertical=True, all_texts=False, word_margin=0.25)
    assert values(p) == (0.5, 3.0, 0.5, 0.25, 0.5, True, False)
    assert type(p.char_margin) is float


def test_signature():
    assert str(inspect.signature(LAParams)) == (
        "(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=Ellipsis, "
        "detect_vertical=False, all_texts=False)")


REPRS = [
    # kwargs, expected fragment
    (dict(boxes_flow=None), "boxes_flow=None"),
    (dict(boxes_flow=1), "boxes_flow=Some(1.0)"),
    (dict(boxes_flow=-1), "boxes_flow=Some(-1.0)"),
    (dict(boxes_flow=1.5), "boxes_flow=Some(1.5)"),
    (dict(boxes_flow=0.00001), "boxes_flow=Some(1e-5)"),
    (dict(boxes_flow=0.0001), "boxes_flow=Some(0.0001)"),
    (dict(boxes_flow=1e16), "boxes_flow=Some(1e16)"),
    (dict(boxes_flow=-0.0), "boxes_flow=Some(-0.0)"),
    (dict(boxes_flow=math.nan), "boxes_flow=Some(NaN)"),
    (dict(boxes_flow=-math.inf), "boxes_flow=Some(-inf)"),
    (dict(char_margin=3), "char_margin=3,"),
    (dict(line_margin=1e-7), "line_margin=0.0000001,"),
    (dict(word_margin=1e20), "word_margin=100000000000000000000,"),
    (dict(line_overlap=math.nan), "line_overlap=NaN,"),
    (dict(line_overlap=math.inf), "line_overlap=inf,"),
    (dict(word_margin=-math.inf), "word_margin=-inf,"),
    (dict(line_overlap=0.1 + 0.2), "line_overlap=0.30000000000000004,"),
    (dict(detect_vertical=True, all_texts=True), "detect_vertical=true, all_texts=true)"),
]


@pytest.mark.parametrize("kwargs,fragment", REPRS)
def test_repr_forms(kwargs, fragment):
    assert fragment in repr(LAParams(**kwargs))


def test_properties_are_settable():
    p = LAParams()
    p.boxes_flow = None
    assert p.boxes_flow is None and "boxes_flow=None" in repr(p)
    p.boxes_flow = 0.2
    assert p.boxes_flow == 0.2
    p.boxes_flow = 7  # no range check before use
    assert p.boxes_flow == 7.0
    p.line_overlap, p.char_margin, p.line_margin, p.word_margin = 1, 2.5, True, 0.3
    p.detect_vertical, p.all_texts = True, True
    assert values(p) == (1.0, 2.5, 1.0, 0.3, 7.0, True, True)


class Floaty:
    def __float__(self):
        return 0.75


def test_objects_with_a_float_method_are_accepted():
    p = LAParams(line_overlap=Floaty(), boxes_flow=Floaty())
    assert (p.line_overlap, p.boxes_flow) == (0.75, 0.75)


@pytest.mark.parametrize("kwargs,exc,message", [
    (dict(detect_vertical=1), TypeError, "^argument 'detect_vertical': "),
    (dict(all_texts=None), TypeError, "^argument 'all_texts': "),
    (dict(char_margin="2"), TypeError, "^argument 'char_margin': "),
    (dict(boxes_flow="0.5"), TypeError, "^argument 'boxes_flow': "),
    (dict(line_overlap=None), TypeError, "^argument 'line_overlap': "),
    (dict(word_margin=10**400), OverflowError, None),
    (dict(unknown=1), TypeError, None),
])
def test_constructor_errors(kwargs, exc, message):
    with pytest.raises(exc, match=message):
        LAParams(**kwargs)


def test_first_failing_argument_is_named():
    with pytest.raises(TypeError, match="^argument 'line_margin': "):
        LAParams(line_margin="x", detect_vertical=1)


@pytest.mark.parametrize("field,value", [
    ("line_overlap", "x"), ("boxes_flow", []), ("detect_vertical", 0), ("all_texts", "yes"),
])
def test_failed_assignment_leaves_the_field(field, value):
    p = LAParams()
    before = values(p)
    with pytest.raises(TypeError, match="^argument '%s': " % field):
        setattr(p, field, value)
    assert values(p) == before


@pytest.mark.parametrize("field", FIELDS)
def test_properties_cannot_be_deleted(field):
    p = LAParams()
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        delattr(p, field)
    assert repr(p) == DEFAULT_REPR


def test_class_is_final_and_plain():
    with pytest.raises(TypeError):
        type("Sub", (LAParams,), {})
    a, b = LAParams(), LAParams()
    assert a != b and a == a  # identity equality
    with pytest.raises(AttributeError):
        a.other = 1
