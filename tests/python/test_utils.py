"""The geometry and text helpers: matrices, numbering, shortening, AES unpadding and bidi reordering."""
import inspect
import math
import random
import struct
from fractions import Fraction

import pytest

import _kestune

NAN = float("nan")
IDENTITY = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


def fused(x, y, z, w):
    """x*y + z*w with z*w rounded first and one rounding of the sum (a fused multiply-add)."""
    return float(Fraction(x) * Fraction(y) + Fraction(z * w))


def ref_mult(m1, m0):
    a1, b1, c1, d1, e1, f1 = m1
    a0, b0, c0, d0, e0, f0 = m0
    return (fused(a1, a0, b1, c0), fused(a1, b0, b1, d0), fused(c1, a0, d1, c0), fused(c1, b0, d1, d0),
            fused(e1, a0, f1, c0) + e0, fused(e1, b0, f1, d0) + f0)


def ref_pt(m, v):
    a, b, c, d, e, f = m
    x, y = v
    return (fused(a, x, c, y) + e, fused(b, x, d, y) + f)


def bits(values):
    return [struct.pack("<d", v) for v in values]


def random_matrices(seed, n):
    rng = random.Random(seed)
    return [tuple(rng.uniform(-1000, 1000) for _ in range(6)) for _ in range(n)]


def test_matrix_functions_round_like_fused_multiply_add():
    ms = random_matrices(7, 200)
    naive_differs = False
    for m1, m0 in zip(ms, ms[1:]):
        got = _kestune.mult_matrix(m1, m0)
        assert bits(got) == bits(ref_mult(m1, m0))
        v = m0[:2]
        assert bits(_kestune.apply_matrix_pt(m1, v)) == bits(ref_pt(m1, v))
        assert bits(_kestune.translate_matrix(m1, v)) == bits(m1[:4] + ref_pt(m1, v))
        a1, b1, c1, d1, _, _ = m1
        a0, _, c0, _, _, _ = m0
        naive_differs |= got[0] != a1 * a0 + b1 * c0
    assert naive_differs  # the cases above do tell the two roundings apart


@pytest.mark.parametrize("m", [(2.0, 0.5, -1.0, 3.0, 10.0, -4.0), (0, 1, -1, 0, 0, 0), IDENTITY])
def test_identity_is_neutral(m):
    assert _kestune.mult_matrix(IDENTITY, m) == tuple(map(float, m))
    assert _kestune.mult_matrix(m, IDENTITY) == tuple(map(float, m))


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: _kestune.mult_matrix((1, 0, 0, 1, 5, 6), (2, 0, 0, 2, 1, 1)), (2.0, 0.0, 0.0, 2.0, 11.0, 13.0)),
        (lambda: _kestune.translate_matrix((2, 0, 0, 3, 1, 1), (10, 10)), (2.0, 0.0, 0.0, 3.0, 21.0, 31.0)),
        (lambda: _kestune.apply_matrix_pt((0, 1, -1, 0, 0, 0), (1, 0)), (0.0, 1.0)),
        (lambda: _kestune.apply_matrix_rect((0, 1, -1, 0, 0, 0), (0, 0, 2, 1)), (-1.0, 0.0, 0.0, 2.0)),
        (lambda: _kestune.apply_matrix_rect(IDENTITY, (5, 6, 1, 2)), (1.0, 2.0, 5.0, 6.0)),
        # NaN coordinates lose against numbers.
        (lambda: _kestune.apply_matrix_rect(IDENTITY, (NAN, 0, 1, 1)), (1.0, 0.0, 1.0, 1.0)),
        (lambda: _kestune.apply_matrix_rect(IDENTITY, (math.inf, 0, 1, 1)), (1.0, 0.0, math.inf, 1.0)),
    ],
)
def test_matrix_results(call, expected):
    assert call() == expected


def test_all_nan_rectangle_stays_nan():
    assert all(math.isnan(v) for v in _kestune.apply_matrix_rect(IDENTITY, (NAN, NAN, NAN, NAN)))


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: _kestune.mult_matrix([1, 0, 0, 1, 0, 0], IDENTITY), TypeError,
         "argument 'm1': 'list' object cannot be converted to 'PyTuple'"),
        (lambda: _kestune.mult_matrix(IDENTITY, (1, 0, 0, 1, 0)), TypeError,
         "argument 'm0': expected tuple of length 6, but got tuple of length 5"),
        (lambda: _kestune.apply_matrix_pt(IDENTITY, (1, "2")), TypeError,
         "argument 'v': must be real number, not str"),
        (lambda: _kestune.apply_matrix_rect(IDENTITY, (0, 0, 1)), TypeError,
         "argument 'rect': expected tuple of length 4, but got tuple of length 3"),
        (lambda: _kestune.translate_matrix(IDENTITY, (1, 2, 3)), TypeError,
         "argument 'v': expected tuple of length 2, but got tuple of length 3"),
        (lambda: _kestune.apply_matrix_pt(IDENTITY, (10**400, 0)), OverflowError,
         "argument 'v': int too large to convert to float"),
    ],
)
def test_matrix_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


def alpha(n):
    out = ""
    while n > 0:
        n -= 1
        out = chr(ord("a") + n % 26) + out
        n //= 26
    return out


@pytest.mark.parametrize(
    "value, text",
    [(1, "a"), (26, "z"), (27, "aa"), (28, "ab"), (52, "az"), (53, "ba"), (702, "zz"), (703, "aaa"),
     (2**32 - 1, alpha(2**32 - 1))],
)
def test_format_int_alpha(value, text):
    assert _kestune.format_int_alpha(value) == text


@pytest.mark.parametrize(
    "value, text",
    [(1, "i"), (4, "iv"), (9, "ix"), (14, "xiv"), (40, "xl"), (90, "xc"), (400, "cd"), (900, "cm"),
     (1994, "mcmxciv"), (3888, "mmmdccclxxxviii"), (3999, "mmmcmxcix")],
)
def test_format_int_roman(value, text):
    assert _kestune.format_int_roman(value) == text


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: _kestune.format_int_alpha(0), ValueError, "value must be positive"),
        (lambda: _kestune.format_int_roman(0), ValueError, "value must be in range 1..4000"),
        (lambda: _kestune.format_int_roman(4000), ValueError, "value must be in range 1..4000"),
        (lambda: _kestune.format_int_roman(2**32 - 1), ValueError, "value must be in range 1..4000"),
        (lambda: _kestune.format_int_alpha(2**32), OverflowError,
         "argument 'value': out of range integral type conversion attempted"),
        (lambda: _kestune.format_int_roman(-1), OverflowError, "argument 'value': can't convert negative int to unsigned"),
        (lambda: _kestune.format_int_alpha(1.0), TypeError,
         "argument 'value': 'float' object cannot be interpreted as an integer"),
    ],
)
def test_numbering_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


TWENTY = "abcdefghijklmnopqrst"
TWO_BYTE = "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6\u00fb"  # 10 characters, 20 UTF-8 bytes


@pytest.mark.parametrize(
    "s, size, expected",
    [
        (TWENTY, 11, "abc ... rst"),
        (TWENTY, 12, "abc ... rst"),
        (TWENTY, 13, "abcd ... qrst"),
        (TWENTY, 6, "abcdef"),
        (TWENTY, 0, ""),
        (TWENTY, 7, "a ... t"),
        (TWENTY, 20, TWENTY),
        (TWENTY, 2**64 - 1, TWENTY),
        ("abc", 6, "abc"),
        ("", 10, ""),
        (TWO_BYTE, 15, TWO_BYTE),  # characters are counted, not bytes
        (TWO_BYTE, 9, TWO_BYTE[:2] + " ... " + TWO_BYTE[-2:]),
        ("\U0001F600" * 10, 3, "\U0001F600" * 3),
    ],
)
def test_shorten_str(s, size, expected):
    assert _kestune.shorten_str(s, size) == expected


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: _kestune.shorten_str("abc", -1), OverflowError),
        (lambda: _kestune.shorten_str(b"abc", 2), TypeError),
        (lambda: _kestune.shorten_str("\udcff", 2), UnicodeEncodeError),
    ],
)
def test_shorten_str_errors(call, exc):
    with pytest.raises(exc):
        call()


BLOCK = bytes(range(12))


@pytest.mark.parametrize(
    "data, expected",
    [
        (BLOCK + b"\x04\x04\x04\x04", BLOCK),
        (BLOCK + b"\x04\x04\x03\x04", BLOCK + b"\x04\x04\x03\x04"),
        (b"", b""),
        (b"\x10" * 16, b""),
        (b"\x11" * 17, b"\x11" * 17),  # beyond one block
        (b"abc\x00", b"abc\x00"),
        (b"\x05\x05", b"\x05\x05"),  # longer than the data
        (b"\x01", b""),
        (bytearray(BLOCK + b"\x02\x02"), BLOCK),
        (memoryview(BLOCK + b"\x01"), BLOCK),
        (memoryview(b"a_b_\x02_\x02_")[::2], b"ab"),  # a strided view is read in order
    ],
)
def test_unpad_aes(data, expected):
    out = _kestune.unpad_aes(data)
    assert type(out) is bytes and out == expected


@pytest.mark.parametrize("data", ["text", [1, 2], None, memoryview(b"ab").cast("B", (1, 2)).cast("b")])
def test_unpad_aes_needs_bytes(data):
    with pytest.raises(TypeError) as info:
        _kestune.unpad_aes(data)
    assert str(info.value) == "expected bytes-like object"


@pytest.mark.parametrize(
    "text, expected",
    [
        ("", ""),
        ("abc", "abc"),
        ("\u05e9\u05dc\u05d5\u05dd", "\u05dd\u05d5\u05dc\u05e9"),  # Hebrew in visual order
        ("\u05d0\u05d1\n\u05d2\u05d3", "\u05d1\u05d0\n\u05d3\u05d2"),  # each line on its own
        ("\ufefb", "\u0644\u0627"),  # a presentation form is normalised
    ],
)
def test_reorder_text_for_output(text, expected):
    assert _kestune.reorder_text_for_output(text) == expected


def test_signatures_and_registration_order():
    sigs = {
        "mult_matrix": "(m1, m0)", "translate_matrix": "(m, v)", "apply_matrix_pt": "(m, v)",
        "apply_matrix_rect": "(m, rect)", "format_int_alpha": "(value)", "format_int_roman": "(value)",
        "shorten_str": "(s, size)", "reorder_text_for_output": "(text)", "unpad_aes": "(data)",
    }
    for name, sig in sigs.items():
        assert str(inspect.signature(getattr(_kestune, name))) == sig
    order = ["Plane", "mult_matrix", "translate_matrix", "apply_matrix_pt", "apply_matrix_rect", "format_int_alpha",
             "format_int_roman", "shorten_str", "reorder_text_for_output", "unpad_aes"]
    names = list(vars(_kestune))
    assert [n for n in names if n in order] == order
    # The utilities are the last group.
    assert names.index("process_pages") < names.index("Plane")


# --- the sequence test when collections.abc.Sequence's own check fails ---

class _RefusingCheck(type):
    def __instancecheck__(cls, obj):
        raise RuntimeError("no test")


@pytest.mark.parametrize("name, call, outcome", [
    # Font readers raise the failure: a Differences array or a widths array that cannot be tested.
    ("get_widths", lambda o: _kestune.get_widths(o), RuntimeError),
    ("EncodingDB", lambda o: _kestune.EncodingDB.get_encoding("WinAnsiEncoding", o), RuntimeError),
    # The safe casts never raise: the object is no sequence.
    ("safe_rect_list", lambda o: _kestune.safe_rect_list(o), None),
    # Table settings: not a list, the settings' own error.
    ("explicit lines", lambda o: _kestune._extract_tables_for_compat_page(
        [], [], [], [], {"page_bbox": (0, 0, 1, 1), "mediabox": (0, 0, 1, 1), "force_crop": True},
        {"vertical_strategy": "explicit", "explicit_vertical_lines": o}), ValueError),
    # Plane.extend reports it as unraisable and refuses the argument.
    ("Plane.extend", lambda o: _kestune.Plane((0, 0, 1, 1)).extend(o), TypeError),
])
def test_failing_sequence_check(monkeypatch, name, call, outcome):
    import collections.abc

    class Odd(metaclass=_RefusingCheck):
        pass

    seen = []
    monkeypatch.setattr("sys.unraisablehook", lambda u: seen.append(u.exc_type))
    monkeypatch.setattr(collections.abc, "Sequence", Odd)
    if outcome is None:
        assert call(object()) is None
    else:
        with pytest.raises(outcome):
            call(object())
    assert seen == ([RuntimeError] if name == "Plane.extend" else [])
