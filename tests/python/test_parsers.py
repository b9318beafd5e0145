"""The compatibility parsers PSBaseParser, PSStackParser and PDFParser, and how they read input."""
import inspect
import io
import pathlib

import pytest

import _kestune
import lumbrake.psexceptions
from helpers import fixture_path
from lumbrake.psexceptions import PSEOF, PSSyntaxError
from lumbrake.pdftypes import PDFObjRef

OBJECTS = fixture_path("python", "objects.pdf")
LIT, KWD = _kestune.LIT, _kestune.KWD


def tokens(parser, method="nexttoken"):
    out = []
    try:
        while True:
            out.append(getattr(parser, method)())
    except PSEOF as e:
        assert e.args == ("Unexpected EOF",)
    return out


def test_base_parser_tokens_and_offsets():
    parser = _kestune.PSBaseParser(b"/Name 12 (str) true")
    assert tokens(parser) == [(0, LIT("Name")), (6, 12), (9, b"str"), (15, True)]
    assert parser.nexttoken.__self__ is parser
    first = _kestune.PSBaseParser(b"/Name").nexttoken()[1]
    assert first is LIT("Name")  # interned: the very object LIT gives
    with pytest.raises(PSEOF):
        parser.nexttoken()  # the end stays the end


@pytest.mark.parametrize(
    "data, expected",
    [
        (b"1 -2.5 .5 +7", [(0, 1), (2, -2.5), (7, 0.5), (10, 7)]),
        (b"% comment\n<414243> (a\\)b)", [(10, b"ABC"), (19, b"a)b")]),
        (b"[ ] { } << >>", [(0, KWD("[")), (2, KWD("]")), (4, KWD("{")), (6, KWD("}")), (8, KWD("<<")),
                            (11, KWD(">>"))]),
        (b"BT /F1 Tf false", [(0, KWD("BT")), (3, LIT("F1")), (7, KWD("Tf")), (10, False)]),
        (b"/a#20b", [(0, LIT("a b"))]),
        (b"", []),
        (b"  \n\t% only a comment", []),
    ],
)
def test_base_parser_token_kinds(data, expected):
    assert tokens(_kestune.PSBaseParser(data)) == expected


def test_keyword_tokens_are_the_module_constants():
    kinds = [t for _, t in tokens(_kestune.PSBaseParser(b"{ } [ ] << >>"))]
    assert kinds == [_kestune.KEYWORD_PROC_BEGIN, _kestune.KEYWORD_PROC_END, _kestune.KEYWORD_ARRAY_BEGIN,
                     _kestune.KEYWORD_ARRAY_END, _kestune.KEYWORD_DICT_BEGIN, _kestune.KEYWORD_DICT_END]
    assert all(a is b for a, b in zip(kinds, [_kestune.KEYWORD_PROC_BEGIN, _kestune.KEYWORD_PROC_END]))


def test_seek_and_tell():
    parser = _kestune.PSBaseParser(b"/A /B /C")
    assert parser.tell() == 0
    parser.nexttoken()
    assert parser.tell() == 2
    parser.seek(6)
    assert parser.nexttoken() == (6, LIT("C"))
    parser.seek(0)
    assert parser.nexttoken() == (0, LIT("A"))
    parser.seek(1000)  # past the end: no bounds test
    assert parser.tell() == 1000
    with pytest.raises(PSEOF):
        parser.nexttoken()
    parser.seek(3)
    assert parser.tell() == 3 and parser.nexttoken() == (3, LIT("B"))


@pytest.mark.parametrize(
    "pos, exc",
    [(-1, OverflowError), (2**64, OverflowError), (1.0, TypeError), ("1", TypeError)],
)
def test_seek_needs_an_unsigned_integer(pos, exc):
    with pytest.raises(exc):
        _kestune.PSBaseParser(b"x").seek(pos)


@pytest.mark.parametrize(
    "cls, data, message",
    [
        (_kestune.PSBaseParser, b"(unterminated", "unexpected end of input"),
        (_kestune.PSBaseParser, b"<41", "unexpected end of input"),
        (_kestune.PSStackParser, b"[" * 300, "invalid token at position 257: nesting too deep"),
        (_kestune.PDFParser, b"[" * 300, "invalid token at position 257: nesting too deep"),
        (_kestune.PDFParser, b"<< 1 2 >>", "invalid token at position 4: expected name as dict key"),
        (_kestune.PDFParser, b"]", "invalid token at position 1: unexpected keyword: ArrayEnd"),
        (_kestune.PDFParser, b"", "unexpected end of input"),  # the end is a syntax error here
        (_kestune.PDFParser, b"  % nothing", "unexpected end of input"),
    ],
)
def test_syntax_errors(cls, data, message):
    parser = cls(data)
    read = parser.nexttoken if cls is _kestune.PSBaseParser else parser.nextobject
    with pytest.raises(PSSyntaxError) as info:
        read()
    assert info.value.args == (message,)


def test_stack_parser_objects():
    parser = _kestune.PSStackParser(b"1 { 2 3 } [ /a [ (x) ] ] << /K /V /L [1] 7 8 >> ] >> /end")
    objs = tokens(parser, "nextobject")
    assert objs == [
        (0, 1),
        (2, [2, 3]),
        (10, [LIT("a"), [b"x"]]),
        (25, {"K": LIT("V"), "L": [1]}),  # keys are str; 7 in key position is dropped
        (53, LIT("end")),  # unbalanced closers are dropped
    ]


def test_stack_parser_drops_structures_still_open_at_the_end():
    assert tokens(_kestune.PSStackParser(b"/a [ 1 2"), "nextobject") == [(0, LIT("a"))]


def test_pdf_parser_objects():
    parser = _kestune.PDFParser(b"<< /Type /Page /Parent 5 0 R /Kids [1 2 R 3] /N null >> 12 0 R (s) 4.5 true")
    pos, d = parser.nextobject()
    assert pos == 0
    keys = list(d)
    assert keys[0] is LIT("Type") and d[LIT("Type")] is LIT("Page")
    parent = d[LIT("Parent")]
    assert isinstance(parent, PDFObjRef) and (parent.doc, parent.objid, parent.genno) == (None, 5, 0)
    kids = d[LIT("Kids")]
    assert kids[0] == PDFObjRef(None, 1, 2) and kids[1] == 3
    assert d[LIT("N")] is None
    rest = []
    with pytest.raises(PSSyntaxError):
        while True:
            rest.append(parser.nextobject())
    # Each position is the read position before the object: the end of the one before it.
    assert rest == [(55, PDFObjRef(None, 12, 0)), (62, b"s"), (66, 4.5), (70, True)]


def test_pdf_parser_skips_the_data_of_streams_inside_objects():
    parser = _kestune.PDFParser(b"[<< /Length 9 >>stream\n( >> ]\nendstream 5] << /Length 2 >>\nstream\nab\nendstream")
    assert parser.nextobject() == (0, [{LIT("Length"): 9}, 5])
    assert parser.nextobject() == (42, {LIT("Length"): 2})
    with pytest.raises(PSSyntaxError) as info:  # a top-level dictionary's stream is not its own
        parser.nextobject()
    assert info.value.args == ("invalid token at position 65: unexpected keyword: Stream",)
    with pytest.raises(PSSyntaxError) as info:  # no endstream
        _kestune.PDFParser(b"[<< >>stream\n( >> ]").nextobject()
    assert info.value.args == ("invalid token at position 12: unexpected keyword: Stream",)


def test_pdf_parser_data_and_path(tmp_path):
    data = b"1 0 R"
    parser = _kestune.PDFParser(data)
    assert parser.get_data() == data and parser.get_path() is None
    path = tmp_path / "objects.bin"
    path.write_bytes(data)
    from_path = _kestune.PDFParser(path)  # a path object, not a str
    assert from_path.get_path() == str(path)
    assert from_path.get_data() == data
    assert from_path.nextobject() == (0, PDFObjRef(None, 1, 0))


def test_input_from_a_file_object_keeps_its_position():
    raw = bytes(100) + b"/Start 1"
    f = io.BytesIO(raw)
    f.seek(100)
    parser = _kestune.PSBaseParser(f)
    assert f.tell() == 100
    assert tokens(parser) == [(0, LIT("Start")), (7, 1)]


def test_file_object_with_a_name_gives_the_path():
    with open(OBJECTS, "rb") as f:
        parser = _kestune.PDFParser(f)
        assert f.tell() == 0
    assert parser.get_path() == OBJECTS
    assert parser.get_data()[:5] == b"%PDF-"


class Reader:
    """A file-like object whose parts can be made to fail."""

    def __init__(self, data, tell=None, name=None, seek_fails=False):
        self.data = data
        self._tell = tell
        self.seeks = []
        self.seek_fails = seek_fails
        if name is not None:
            self.name = name

    def read(self):
        if isinstance(self.data, Exception):
            raise self.data
        return self.data

    def tell(self):
        if isinstance(self._tell, Exception):
            raise self._tell
        return self._tell

    def seek(self, pos):
        self.seeks.append(pos)
        if self.seek_fails:
            raise OSError("no seek")


@pytest.mark.parametrize(
    "reader, data, path, seeks",
    [
        (Reader(b"/x", tell=4), b"/x", None, [4]),
        (Reader(bytearray(b"/x"), tell=RuntimeError("no tell")), b"/x", None, []),
        (Reader(memoryview(b"/x"), tell=-3), b"/x", None, []),  # not an unsigned position
        (Reader(b"/x", tell=0, seek_fails=True), b"/x", None, [0]),
        (Reader(b"/x", name=OBJECTS), b"/x", OBJECTS, []),
        (Reader(b"/x", name="/nonexistent/file"), b"/x", None, []),
        (Reader(b"/x", name=OBJECTS + "\0x"), b"/x", None, []),  # names no file: the system would cut it
        (Reader(b"/x", name=b"/etc/hostname"), b"/x", None, []),
    ],
)
def test_file_like_readers(reader, data, path, seeks):
    parser = _kestune.PDFParser(reader)
    assert parser.get_data() == data and parser.get_path() == path
    assert reader.seeks == seeks


@pytest.mark.parametrize(
    "fp, exc, message",
    [
        ([47, 120], TypeError, "expected bytes-like object, file-like object, or path-like"),
        (None, TypeError, "expected bytes-like object, file-like object, or path-like"),
        ("/proc/self/mem", ValueError, "failed to read /proc/self/mem: Input/output error"),
        (Reader(ValueError("read failed")), ValueError, "read failed"),
        (Reader("text"), TypeError, "argument 'fp': read() returned 'str', expected a bytes-like object"),
        (Reader(42), TypeError, "argument 'fp': read() returned 'int', expected a bytes-like object"),
    ],
)
def test_unusable_input(fp, exc, message):
    for cls in (_kestune.PSBaseParser, _kestune.PSStackParser, _kestune.PDFParser):
        with pytest.raises(exc) as info:
            cls(fp)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "fp, exc",
    [
        ("not-a-file-name", FileNotFoundError),
        (pathlib.Path("/nonexistent/x.pdf"), FileNotFoundError),
        ("/", IsADirectoryError),
        (pathlib.Path("/etc"), IsADirectoryError),
        (OBJECTS + "/x", NotADirectoryError),
    ],
)
def test_names_of_no_readable_file_raise_what_open_raises(fp, exc):
    """A str or path object names a file: when it names none (or a folder), the error is open()'s,
    with the errno and the name, not that of unusable input."""
    with pytest.raises(exc) as python:
        open(fp, "rb")
    for cls in (_kestune.PSBaseParser, _kestune.PSStackParser, _kestune.PDFParser, _kestune.repair_pdf):
        with pytest.raises(exc) as info:
            cls(fp)
        assert (info.value.errno, info.value.filename, str(info.value)) == (
            python.value.errno, python.value.filename, str(python.value))


def test_a_file_that_cannot_be_opened_raises_what_open_raises(tmp_path):
    locked = tmp_path / "locked.pdf"
    locked.write_bytes(b"%PDF-1.4")
    locked.chmod(0)
    try:
        try:
            open(locked, "rb").close()
        except PermissionError as e:
            python = e
        else:
            pytest.skip("this user reads files whatever their mode (root)")
        for cls in (_kestune.PSBaseParser, _kestune.PDFParser, _kestune.repair_pdf):
            with pytest.raises(PermissionError) as info:
                cls(locked)
            assert (info.value.errno, info.value.filename) == (python.errno, python.filename)
    finally:
        locked.chmod(0o600)


def test_attribute_errors_other_than_missing_propagate():
    class Hostile:
        def __getattr__(self, name):
            raise RuntimeError("attribute " + name)

    with pytest.raises(RuntimeError, match="attribute read"):
        _kestune.PSBaseParser(Hostile())


def test_input_is_copied():
    data = bytearray(b"/A")
    parser = _kestune.PSBaseParser(data)
    data[1:2] = b"B"
    assert parser.nexttoken() == (0, LIT("A"))


def test_missing_companion_exceptions_fall_back_to_value_error(monkeypatch):
    monkeypatch.delattr(lumbrake.psexceptions, "PSSyntaxError")
    with pytest.raises(ValueError) as info:
        _kestune.PDFParser(b"").nextobject()
    assert type(info.value) is ValueError and info.value.args == ("unexpected end of input",)
    monkeypatch.delattr(lumbrake.psexceptions, "PSEOF")
    with pytest.raises(ValueError) as info:
        _kestune.PSBaseParser(b"").nexttoken()
    assert type(info.value) is ValueError and info.value.args == ("Unexpected EOF",)


def test_subclassing():
    class Tokens(_kestune.PSBaseParser):
        def all(self):
            return tokens(self)

    class Objects(_kestune.PSStackParser):
        pass

    assert Tokens(b"1 2").all() == [(0, 1), (2, 2)]
    assert isinstance(Objects(b"x"), _kestune.PSStackParser)
    with pytest.raises(TypeError):
        type("Sub", (_kestune.PDFParser,), {})


def test_docstrings_and_signatures():
    assert _kestune.PSBaseParser.__doc__ == "PostScript base parser."
    assert _kestune.PSStackParser.__doc__ == "PostScript stack parser."
    assert _kestune.PDFParser.__doc__ == "PDF object parser."
    for cls in (_kestune.PSBaseParser, _kestune.PSStackParser, _kestune.PDFParser):
        assert str(inspect.signature(cls)) == "(fp)"
    assert str(inspect.signature(_kestune.PSBaseParser.seek)) == "(self, /, pos)"
    assert str(inspect.signature(_kestune.PSBaseParser.nexttoken)) == "(self, /)"
    assert str(inspect.signature(_kestune.PDFParser.get_path)) == "(self, /)"
    base = _kestune.PSBaseParser(io.BytesIO(b""))
    assert str(inspect.signature(base.seek)) == "(pos)"
    assert str(inspect.signature(base.nexttoken)) == "()"
    assert str(inspect.signature(_kestune.PDFParser(io.BytesIO(b"")).get_path)) == "()"


def test_registration_order_of_the_document_group():
    order = ["PDFResourceManager", "PSLiteral", "PSKeyword", "PSBaseParser", "PSStackParser", "PDFParser",
             "PDFDocument", "PDFStream", "PDFPage", "NumberTree", "LIT", "KWD", "decode_text", "isnumber",
             "PDFDocEncoding", "INF", "MATRIX_IDENTITY", "KEYWORD_PROC_BEGIN", "KEYWORD_PROC_END",
             "KEYWORD_ARRAY_BEGIN", "KEYWORD_ARRAY_END", "KEYWORD_DICT_BEGIN", "KEYWORD_DICT_END"]
    names = [n for n in vars(_kestune) if n in order]
    assert names == order
