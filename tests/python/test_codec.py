"""Codecs for Python: the byte decoders, Arcfour, and the CCITT Group 4 parser and decoder."""
import array
import base64
import inspect
import threading

import pytest

import _kestune
from helpers import ClaimsHugeLength, fixture_bytes

LZW_SAMPLE = bytes([0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01])  # "-----A---B"


def expect(exc, message, call):
    with pytest.raises(exc) as info:
        call()
    assert info.value.args == (message,)


@pytest.mark.parametrize(
    "fn, data, out",
    [
        ("rldecode", b"\x02abc\xfeX\x80ignored", b"abcXXX"),
        ("rldecode", b"", b""),
        ("rldecode", b"\x05\x01ab", b"ab"),  # a literal run past the end skips only its length byte
        ("ascii85decode", b"<~87cURDZ~>", b"Hello"),
        ("ascii85decode", b"87cUR\nDZ", b"Hello"),
        ("ascii85decode", b"z~>", b"\0\0\0\0"),
        ("asciihexdecode", b"48 65 6c6C 6f>rest", b"Hello"),
        ("asciihexdecode", b"4", b"\x40"),
        ("lzwdecode", LZW_SAMPLE, b"-----A---B"),
        ("lzwdecode", b"", b""),
        ("lzwdecode_with_earlychange", LZW_SAMPLE, b"-----A---B"),
    ],
)
def test_decoders(fn, data, out):
    f = getattr(_kestune, fn)
    assert f(data) == out
    for form in (bytearray(data), memoryview(data), array.array("B", data)):
        assert f(form) == out


def test_strided_and_changing_buffers_are_read_as_they_are():
    wide = bytearray(b"4x8x6x9x")
    assert _kestune.asciihexdecode(memoryview(wide)[::2]) == b"\x48\x69"
    text = base64.a85encode(b"payload" * 1000, adobe=True)
    assert _kestune.ascii85decode(bytearray(text)) == b"payload" * 1000


@pytest.mark.parametrize("fn", ["rldecode", "lzwdecode", "ascii85decode", "asciihexdecode",
                                "lzwdecode_with_earlychange"])
@pytest.mark.parametrize("bad", ["text", None, [1, 2], 5, array.array("b", b"ab"), array.array("H", [1])])
def test_decoders_need_bytes(fn, bad):
    expect(TypeError, fn + " expects a bytes-like object", lambda: getattr(_kestune, fn)(bad))


def test_lzw_early_change():
    data = _kestune.lzwdecode(LZW_SAMPLE)
    assert _kestune.lzwdecode_with_earlychange(LZW_SAMPLE) == data
    assert _kestune.lzwdecode_with_earlychange(LZW_SAMPLE, early_change=-5) == data
    assert _kestune.lzwdecode_with_earlychange(data=LZW_SAMPLE, early_change=0) == data
    with pytest.raises(OverflowError):
        _kestune.lzwdecode_with_earlychange(LZW_SAMPLE, 2**31)
    # early_change is converted before data.
    with pytest.raises(TypeError, match="argument 'early_change'"):
        _kestune.lzwdecode_with_earlychange("not bytes", "1")
    assert str(inspect.signature(_kestune.lzwdecode_with_earlychange)) == "(data, early_change=1)"
    assert str(inspect.signature(_kestune.rldecode)) == "(data)"


# --- Arcfour ------------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "key, plain, cipher",
    [
        (b"Key", b"Plaintext", "bbf316e8d940af0ad3"),
        (b"Wiki", b"pedia", "1021bf0420"),
        (b"Secret", b"Attack at dawn", "45a01f645fc35b383552544b9bf5"),
    ],
)
def test_arcfour_vectors(key, plain, cipher):
    assert _kestune.Arcfour(key).process(plain).hex() == cipher
    assert _kestune.Arcfour(bytearray(key)).process(bytes.fromhex(cipher)) == plain


def test_arcfour_stream_continues_across_calls():
    message = bytes(range(256)) * 3
    whole = _kestune.Arcfour(b"k" * 16).process(message)
    rc4 = _kestune.Arcfour(b"k" * 16)
    assert rc4.process(message[:100]) + rc4.process(memoryview(message)[100:]) == whole
    assert rc4.process(b"") == b""


@pytest.mark.parametrize("size, ok", [(0, False), (1, True), (256, True), (257, False)])
def test_arcfour_key_length(size, ok):
    if ok:
        assert len(_kestune.Arcfour(b"\x01" * size).process(b"abc")) == 3
    else:
        expect(ValueError, "RC4 key must be 1-256 bytes", lambda: _kestune.Arcfour(b"\x01" * size))


def test_arcfour_argument_errors():
    expect(TypeError, "Arcfour expects a bytes-like object", lambda: _kestune.Arcfour("key"))
    expect(TypeError, "Arcfour.process expects a bytes-like object", lambda: _kestune.Arcfour(b"k").process("x"))
    with pytest.raises(TypeError):
        type("Sub", (_kestune.Arcfour,), {})


def test_arcfour_from_threads():
    # Each thread has its own cipher; process runs without the GIL.
    data = bytes(range(256)) * 4096
    expected = _kestune.Arcfour(b"key").process(data)
    results = []

    def work():
        results.append(_kestune.Arcfour(b"key").process(data))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [expected] * 4


# --- CCITT ------------------------------------------------------------------------------------

def read_pbm(name):
    data = fixture_bytes("ccitt", name + ".pbm")
    magic, size, rest = data.split(b"\n", 2)
    w, h = map(int, size.split())
    assert magic == b"P4"
    return w, h, rest


@pytest.mark.parametrize("name", ["text", "stripes", "white", "black", "noise", "narrow", "longruns"])
def test_decoder_matches_reference_bitmaps(name):
    w, h, bitmap = read_pbm(name)
    g4 = fixture_bytes("ccitt", name + ".g4")
    dec = _kestune.CCITTFaxDecoder(w, reversed=True)  # PBM: 1 is black
    dec.feedbytes(g4)
    assert dec.close() == bitmap
    # Fed in pieces, the output is the same.
    pieces = _kestune.CCITTFaxDecoder(w, reversed=True)
    for i in range(0, len(g4), 7):
        pieces.feedbytes(memoryview(g4)[i:i + 7])
    assert pieces.close() == bitmap
    if w % 8 == 0:  # without padding bits, the normal output is the inverse
        normal = _kestune.CCITTFaxDecoder(w)
        normal.feedbytes(g4)
        assert normal.close() == bytes(b ^ 0xFF for b in bitmap)


def test_decoder_output_line():
    dec = _kestune.CCITTFaxDecoder(8)
    dec.output_line(0, [0, 2, -1])
    assert dec.close() == b"\x60"
    dec.output_line(2**63, b"\x00\x05" + b"\x01" * 7)
    dec.output_line(1, (1,) * 8 + (0, 2**100))
    assert dec.close() == b"\x60\x7f\x80\xff\x40"
    assert dec.close() == b"\x60\x7f\x80\xff\x40"  # close copies; the decoder stays usable
    rev = _kestune.CCITTFaxDecoder(8, reversed=True)
    rev.output_line(0, [1, 0, 1, 1])
    rev.output_line(0, [])
    assert rev.close() == b"\x40"
    for bad in ("0101", 1.5, None, [1, "x"], [1.0], {1: 1}):
        expect(TypeError, "bits must be bytes-like or a sequence of ints", lambda: dec.output_line(0, bad))
    with pytest.raises(OverflowError):
        dec.output_line(-1, [1])
    with pytest.raises(IndexError):  # the claimed length is never reserved
        dec.output_line(0, ClaimsHugeLength())


def test_decoder_all_white_rows():
    dec = _kestune.CCITTFaxDecoder(8)
    dec.feedbytes(b"\xff")  # eight V0 codes: eight white rows
    assert dec.close() == b"\xff" * 8
    rev = _kestune.CCITTFaxDecoder(width=8, bytealign=False, reversed=True)
    rev.feedbytes(bytearray(b"\xff"))
    assert rev.close() == b"\x00" * 8
    expect(TypeError, "CCITTFaxDecoder.feedbytes expects a bytes-like object", lambda: dec.feedbytes("x"))


@pytest.mark.parametrize("cls", [_kestune.CCITTG4Parser, _kestune.CCITTFaxDecoder])
def test_widths_too_large_or_negative(cls):
    for width in (2**24 + 1, 2**40, 2**64 - 1):
        with pytest.raises(ValueError, match="Columns"):
            cls(width)
    with pytest.raises(OverflowError):
        cls(-1)
    with pytest.raises(OverflowError):
        cls(2**64)
    with pytest.raises(TypeError, match="argument 'bytealign'"):
        cls(8, bytealign=1)
    assert cls(0) is not None


def test_parser_steps():
    p = _kestune.CCITTG4Parser(10)
    assert (p._get_bits(), p._curpos, p._color, p._curline) == ("", -1, 1, [1] * 10)
    p._do_horizontal(3, 2)
    assert (p._get_bits(), p._curpos, p._color) == ("11100", 5, 1)
    p._color = 0
    p._do_horizontal(2, 100)  # the second run stops at the row's end
    assert (p._get_bits(), p._curpos) == ("1110000111", 10)
    p._reset_line()
    assert (p._curline, p._curpos) == ([1] * 10, -1)
    p._curline = [0, 1, 0]
    p._curpos = 3
    assert p._get_bits() == "010"
    p._do_vertical(0)
    p._do_pass()
    assert p._curline[:3] == [0, 1, 0]


def test_parser_feedbytes():
    p = _kestune.CCITTG4Parser(8)
    p.feedbytes(b"\x80")  # one V0 code finishes an all-white row
    assert p._curline == [1] * 8
    for _ in range(1000):
        p.feedbytes(b"\xff" * 64)
    expect(TypeError, "CCITTG4Parser.feedbytes expects a bytes-like object", lambda: p.feedbytes(None))


@pytest.mark.parametrize(
    "curline, curpos",
    [([], 0), ([1] * 3, 100), ([0] * 50, 40), ([1] * 10, 2**63 - 1), ([1] * 10, -2**63), ([], -1)],
)
def test_parser_state_from_outside_stays_inside_the_rows(curline, curpos):
    p = _kestune.CCITTG4Parser(10)
    p._curline = curline
    p._curpos = curpos
    p._do_pass()
    p._do_vertical(3)
    p._do_vertical(-2**31)
    p._do_vertical(2**31 - 1)
    p._do_horizontal(2**63, 2**64 - 1)
    p._get_bits()
    p.feedbytes(bytes(range(256)))
    p._reset_line()
    p._do_horizontal(5, 5)
    assert len(p._curline) == 10


def test_parser_property_errors():
    p = _kestune.CCITTG4Parser(4)
    for name in ("_color", "_curpos", "_curline"):
        expect(AttributeError, "can't delete attribute", lambda: delattr(p, name))
    with pytest.raises(OverflowError):
        p._color = 128
    with pytest.raises(OverflowError):
        p._curline = [1, 200]
    with pytest.raises(OverflowError):
        p._curpos = 2**63
    with pytest.raises(TypeError):
        p._curline = "0101"
    with pytest.raises(TypeError):
        p._color = "1"
    with pytest.raises(OverflowError):
        p._do_vertical(2**31)
    with pytest.raises(OverflowError):
        p._do_horizontal(-1, 0)
    p._color = -128
    p._curline = (0, 1)
    assert (p._color, p._curline) == (-128, [0, 1])


def test_registration_order():
    group = ["Arcfour", "CCITTG4Parser", "CCITTFaxDecoder", "ascii85decode", "asciihexdecode", "lzwdecode",
             "lzwdecode_with_earlychange", "rldecode"]
    order = list(vars(_kestune))
    assert [n for n in order if n in group] == group
    assert order.index("rldecode") < order.index("PDFDocument")
    assert str(inspect.signature(_kestune.CCITTFaxDecoder)) == "(width, bytealign=False, reversed=False)"
    assert str(inspect.signature(_kestune.CCITTG4Parser)) == "(width, bytealign=False)"
