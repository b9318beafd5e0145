"""Argument errors read as Python's own, for every function, method and constructor of the module.

The callables are found by introspection, so functions and classes added later are covered too.
Each call below does not fit its callable's parameters (an unknown keyword, one positional argument
too many, required arguments missing, an argument given twice); its error must be the TypeError,
with the very text, that CPython gives for a Python function with the same parameters. And the
names of files and folders: every way open() takes a name (str, bytes, path objects, names that are
not UTF-8, pipes) names the same file or folder here, and one holding a NUL character is refused as
Python refuses it."""
import ast
import errno
import inspect
import os
import pathlib
import threading

import pytest

import _kestune
from helpers import fixture_bytes, fixture_path
from surface import bound_object, callables, instances

# The attribute-deletion slot of the layout classes: a C function of the interpreter's own kind,
# whose argument errors are those of the slot it stands for.
SLOTS = {"__delattr__"}


def _cases():
    """(id, callable) for every callable of the module but the slots."""
    found = [c for c in callables() if c.name not in SLOTS]
    return [(c.qualname + ("" if c.kind in ("function", "method") else " " + c.kind), c) for c in found]


CASES = _cases()


@pytest.fixture(scope="module")
def objects(tmp_path_factory):
    return instances(tmp_path_factory.mktemp("images"))


def _reference(qualname, text_signature):
    """A Python function with the parameters of the text signature (defaults replaced by None)."""
    tree = ast.parse("def f%s: pass" % text_signature.replace("$", ""))
    args = tree.body[0].args
    args.defaults = [ast.Constant(None) for _ in args.defaults]
    args.kw_defaults = [None if d is None else ast.Constant(None) for d in args.kw_defaults]
    namespace = {}
    exec(compile(ast.fix_missing_locations(tree), "<reference>", "exec"), namespace)
    func = namespace["f"]
    func.__qualname__ = qualname
    # Python 3.9 names a function by its code's name in some argument errors, where later versions
    # use the qualified name; the module gives the qualified name on every version.
    func.__code__ = func.__code__.replace(co_name=qualname)
    return func


def _misfits(func, implicit):
    """The calls that do not fit: (name, positional arguments, keyword arguments); `implicit`: how
    many leading parameters the call passes itself (the object a method is called on)."""
    params = list(inspect.signature(func).parameters.values())
    kinds = inspect.Parameter
    positional = [p for p in params if p.kind in (kinds.POSITIONAL_ONLY, kinds.POSITIONAL_OR_KEYWORD)]
    calls = []
    if not any(p.kind == kinds.VAR_KEYWORD for p in params):
        calls.append(("unknown keyword", (), {"no_such_argument": None}))
    if not any(p.kind == kinds.VAR_POSITIONAL for p in params):
        calls.append(("too many positional", (None,) * (len(positional) + 1 - implicit), {}))
    if any(p.name.startswith("_") for p in params):
        return calls  # the other texts name parameters
    if any(p.default is p.empty and p.kind not in (kinds.VAR_POSITIONAL, kinds.VAR_KEYWORD)
           for p in params[implicit:]):
        calls.append(("missing", (), {}))
    for index, p in enumerate(positional):
        if index >= implicit and p.kind == kinds.POSITIONAL_OR_KEYWORD and p.name != "self":
            calls.append(("given twice", (None,) * (index + 1 - implicit), {p.name: None}))
            break
    return calls


def _error(call, *args, **kwargs):
    with pytest.raises(TypeError) as info:
        call(*args, **kwargs)
    return str(info.value)


def test_every_callable_has_a_signature():
    missing = [qualname for qualname, c in CASES if c.obj.__text_signature__ is None]
    assert not missing, "callables without a text signature in their docstring: %s" % missing


@pytest.mark.parametrize("qualname, c", CASES, ids=[qualname for qualname, _ in CASES])
def test_argument_errors_are_pythons_own(qualname, c, objects):
    """Each misfit call, made as users make it (a constructor through its class, a method on an
    object of its class, a class method on its class), fails as the call of a Python function with
    the same parameters would."""
    reference = _reference(c.qualname, c.obj.__text_signature__)
    obj = bound_object(c, objects)
    if c.kind == "constructor":
        target, passed = c.cls, ()
    elif c.bound_first:
        if obj is None:
            return  # nothing is called on an object of the class
        target, passed = c.obj, (obj,)
    else:
        target, passed = c.obj, ()
    # The reference takes what the call passes itself too (a constructor's the new object).
    ref_passed = (object(),) if c.kind == "constructor" else passed
    misfits = _misfits(reference, 1 if c.bound_first else 0)
    assert misfits
    for what, args, kwargs in misfits:
        expected = _error(reference, *ref_passed, *args, **kwargs)
        assert _error(target, *passed, *args, **kwargs) == expected, what


@pytest.mark.parametrize("call, text", [
    (lambda: _kestune.extract_text(b"", foo=1), "extract_text() got an unexpected keyword argument 'foo'"),
    (lambda: _kestune.extract_text(*range(7)),
     "extract_text() takes from 1 to 6 positional arguments but 7 were given"),
    (lambda: _kestune.extract_text(), "extract_text() missing 1 required positional argument: 'data'"),
    (lambda: _kestune.extract_text(b"", data=b""), "extract_text() got multiple values for argument 'data'"),
    (lambda: _kestune.process_page(), "process_page() missing 2 required positional arguments: 'doc' and 'page'"),
    (lambda: _kestune.LAParams(boxes=1), "LAParams.__init__() got an unexpected keyword argument 'boxes'"),
    (lambda: _kestune.LAParams(*range(8)),
     "LAParams.__init__() takes from 1 to 8 positional arguments but 9 were given"),
    (lambda: _kestune.PDFDocument.from_path(), "PDFDocument.from_path() missing 1 required positional argument: 'path'"),
    (lambda: _kestune.PDFDocument(fixture_bytes("python", "objects.pdf")).getobj(1, 2),
     "PDFDocument.getobj() takes 2 positional arguments but 3 were given"),
    (lambda: _kestune.PDFDocument(fixture_bytes("python", "objects.pdf")).get_pages(x=1),
     "PDFDocument.get_pages() got an unexpected keyword argument 'x'"),
])
def test_known_texts(call, text):
    assert _error(call) == text


@pytest.mark.parametrize("call, text", [
    (lambda: _kestune.PDFDocument.getobj(5, 1),
     "descriptor 'getobj' for '_kestune.PDFDocument' objects doesn't apply to a 'int' object"),
    (lambda: _kestune.LTPage.__len__("x"),
     "descriptor '__len__' for '_kestune.LTPage' objects doesn't apply to a 'str' object"),
    (lambda: _kestune.LAParams.line_overlap.fget(5),
     "descriptor 'line_overlap' for '_kestune.LAParams' objects doesn't apply to a 'int' object"),
    (lambda: _kestune.LTChar.fontname.fget("x"),
     "descriptor 'fontname' for '_kestune.LTChar' objects doesn't apply to a 'str' object"),
    (lambda: _kestune.PDFDocument.getobj(), "unbound method PDFDocument.getobj() needs an argument"),
])
def test_method_called_on_another_type(call, text):
    assert _error(call) == text


def test_errors_of_the_arguments_values_keep_their_own_texts():
    assert _error(_kestune.extract_text, b"", password=5) == "argument 'password': 'int' object cannot be converted to 'PyString'"
    with pytest.raises(TypeError, match="^argument 'laparams': "):
        _kestune.extract_text(b"", laparams=object())


# --- names of files and folders ---

# The parameters that take the name of a file or folder; every callable with one must be in
# NUL_PATH_CALLS. `repair_pdf`'s `data` takes a path too (besides bytes and file objects).
PATH_PARAMETERS = {"path", "output_dir", "fp"}


def _pdf():
    return fixture_bytes("python", "objects.pdf")


# (qualified name, parameter) -> (how the parameter is given a value, whether it takes a str or a
# path object: "str", or is read by the input reader that takes bytes as content and str and path
# objects as paths: "reader").
NUL_PATH_CALLS = {
    ("extract_text_from_path", "path"): (lambda p, out: _kestune.extract_text_from_path(p), "str"),
    ("extract_pages_from_path", "path"): (lambda p, out: _kestune.extract_pages_from_path(p), "str"),
    ("extract_pages_with_images", "output_dir"): (lambda p, out: _kestune.extract_pages_with_images(_pdf(), p),
                                                  "str"),
    ("extract_pages_with_images_from_path", "path"):
        (lambda p, out: _kestune.extract_pages_with_images_from_path(p, out), "str"),
    ("extract_pages_with_images_from_path", "output_dir"):
        (lambda p, out: _kestune.extract_pages_with_images_from_path(fixture_path("python", "objects.pdf"), p),
         "str"),
    ("PDFDocument.from_path", "path"): (lambda p, out: _kestune.PDFDocument.from_path(p), "str"),
    ("ImageWriter.__init__", "output_dir"): (lambda p, out: _kestune.ImageWriter(p), "str"),
    ("PSBaseParser.__init__", "fp"): (lambda p, out: _kestune.PSBaseParser(p), "reader"),
    ("PSStackParser.__init__", "fp"): (lambda p, out: _kestune.PSStackParser(p), "reader"),
    ("PDFParser.__init__", "fp"): (lambda p, out: _kestune.PDFParser(p), "reader"),
    ("repair_pdf", "data"): (lambda p, out: _kestune.repair_pdf(p), "reader"),
}


def test_every_path_parameter_is_in_the_nul_table():
    found = {(c.qualname, name) for c in callables() if c.kind in ("function", "method", "classmethod", "constructor")
             for name in inspect.signature(c.obj).parameters if name in PATH_PARAMETERS}
    assert found == set(NUL_PATH_CALLS) - {("repair_pdf", "data")}


@pytest.mark.parametrize("qualname, parameter", sorted(NUL_PATH_CALLS), ids=["%s-%s" % k for k in sorted(NUL_PATH_CALLS)])
def test_a_name_holding_a_nul_character_is_refused(qualname, parameter, tmp_path):
    """The system reads a name up to its first NUL: "one.pdf\\0x" would open one.pdf, and the folder
    "images\\0-x" would be made as "images". Such a str or path object is refused as Python's own
    file functions refuse it; bytes keep the meaning they have."""
    call, kind = NUL_PATH_CALLS[(qualname, parameter)]
    (tmp_path / "one.pdf").write_bytes(_pdf())
    out = str(tmp_path / "out")
    folder = parameter == "output_dir"
    name = str(tmp_path / ("images\0-x" if folder else "one.pdf\0x"))
    with pytest.raises(ValueError) as python:
        open(name, "rb")
    with pytest.raises(ValueError) as ours:
        call(name, out)
    assert str(ours.value) == str(python.value) == "embedded null byte"
    # A path object names what its str names: refused alike.
    with pytest.raises(ValueError, match="^embedded null byte$"):
        call(pathlib.Path(name), out)
    # bytes: content for the reader (never a file name), a name elsewhere, refused alike.
    raw = os.fsencode(name)
    if kind == "reader":
        try:
            result = call(raw, out)
        except ValueError as e:
            assert str(e).startswith("repair failed: ")  # the bytes are no PDF
        else:
            assert getattr(result, "get_path", lambda: None)() is None
    else:
        with pytest.raises(ValueError, match="^embedded null byte$"):
            call(raw, out)
    # Nothing was made or read under the name cut at the NUL.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["one.pdf"]


class PathLike:
    """A path object of one's own (os.PathLike), giving a str or bytes as __fspath__."""

    def __init__(self, name):
        self.name = name

    def __fspath__(self):
        return self.name


IMAGES = fixture_path("images", "images.pdf")


def _pages(pages):
    return [(page.pageid, page.bbox, len(page)) for page in pages]


def _first_image_stream():
    doc = _kestune.PDFDocument.from_path(IMAGES)
    return doc.get_page(0).attrs["Resources"]["XObject"]["Jpeg"]


# A name that is not UTF-8 (Latin-1 "café"), as os.listdir gives it: the byte 0xE9 as its
# surrogate escape.
NOT_UTF8 = os.fsdecode(b"caf\xe9")


class Place:
    """Where a call reads and writes: a folder `name` in `root` holding the document `content`
    (images.pdf's bytes, or none) as the file `pdf` (kind "file"), a FIFO that a thread writes it
    into ("fifo"), or a pipe /dev/fd/N that a thread writes it into ("pipe"); and `out`, the name
    of a folder to write images into."""

    def __init__(self, root, name, kind="file", content=None):
        folder = os.path.join(root, name)
        try:
            os.mkdir(folder)
        except OSError as e:  # a file system that takes only UTF-8 names
            pytest.skip("the file system refuses the name %r: %s" % (name, e))
        self.out = os.path.join(folder, name + "-out")
        data = open(IMAGES, "rb").read() if content is None else content
        self._fds = []
        self._writer = None
        if kind == "file":
            self.pdf = os.path.join(folder, name + ".pdf")
            with open(self.pdf, "wb") as f:
                f.write(data)
            return
        if kind == "fifo":
            self.pdf = os.path.join(folder, name + ".pdf")
            os.mkfifo(self.pdf)
            into = lambda: open(self.pdf, "wb")  # noqa: E731 - waits for the reader, as a FIFO does
        else:
            read, write = os.pipe()
            self._fds.append(read)
            self.pdf = "/dev/fd/%d" % read
            into = lambda: open(write, "wb")  # noqa: E731
        self._writer = threading.Thread(target=self._write, args=(into, data), daemon=True)
        self._writer.start()

    @staticmethod
    def _write(into, data):
        try:
            with into() as f:
                f.write(data)
        except BrokenPipeError:  # the call did not read it all
            pass

    def close(self):
        """Lets a writer that nobody read from end (a FIFO's waits for a reader to come)."""
        for fd in self._fds:
            os.close(fd)
        if self._writer and self._writer.is_alive() and not self._fds:
            os.close(os.open(self.pdf, os.O_RDONLY | os.O_NONBLOCK))
        if self._writer:
            self._writer.join(5)


def _image_folder(call, name, at):
    """What a call that writes images into the folder `name(at.out)` gives, and the folder."""
    result = call(name(at.out))
    return result, sorted(os.listdir(at.out))


def _parser(parser, at):
    return parser.get_data(), parser.get_path() == at.pdf


# Every parameter that names a file or folder (the keys of NUL_PATH_CALLS) -> a call that names the
# document or folder of the Place `at` by `name(str)`, and what the call gives, in a form that
# compares equal when the same document was read or the same images written.
PATH_CALLS = {
    ("extract_text_from_path", "path"): lambda name, at: _kestune.extract_text_from_path(name(at.pdf)),
    ("extract_pages_from_path", "path"): lambda name, at: _pages(_kestune.extract_pages_from_path(name(at.pdf))),
    ("extract_pages_with_images", "output_dir"): lambda name, at: _image_folder(
        lambda out: _pages(_kestune.extract_pages_with_images(fixture_bytes("images", "images.pdf"), out)), name, at),
    ("extract_pages_with_images_from_path", "path"): lambda name, at: (
        _pages(_kestune.extract_pages_with_images_from_path(name(at.pdf), at.out)), sorted(os.listdir(at.out))),
    ("extract_pages_with_images_from_path", "output_dir"): lambda name, at: _image_folder(
        lambda out: _pages(_kestune.extract_pages_with_images_from_path(IMAGES, out)), name, at),
    ("PDFDocument.from_path", "path"): lambda name, at: (
        lambda doc: (doc.page_count(), sorted(doc.catalog), doc.xref_objids))(_kestune.PDFDocument.from_path(name(at.pdf))),
    ("ImageWriter.__init__", "output_dir"): lambda name, at: _image_folder(
        lambda out: _kestune.ImageWriter(out).export_image("Jpeg", _first_image_stream()), name, at),
    ("PSBaseParser.__init__", "fp"): lambda name, at: [_kestune.PSBaseParser(name(at.pdf)).nexttoken()],
    ("PSStackParser.__init__", "fp"): lambda name, at: [_kestune.PSStackParser(name(at.pdf)).nextobject()],
    ("PDFParser.__init__", "fp"): lambda name, at: _parser(_kestune.PDFParser(name(at.pdf)), at),
    ("repair_pdf", "data"): lambda name, at: _kestune.repair_pdf(name(at.pdf)),
}
# Those that read a document (the others name a folder to write into).
READ_CALLS = sorted(k for k in PATH_CALLS if k[1] != "output_dir")

# The ways to name a file or folder: a str (what the others must match), bytes (where a name is all
# the argument can be: the reader takes bytes as the document itself), pathlib.Path, and path
# objects of one's own that give a str or the bytes of the name.
NAMINGS = {
    "str": str,
    "bytes": os.fsencode,
    "pathlib.Path": pathlib.Path,
    "PathLike-str": PathLike,
    "PathLike-bytes": lambda name: PathLike(os.fsencode(name)),
}


def _namings(key):
    return sorted(n for n in NAMINGS if not (n == "bytes" and NUL_PATH_CALLS[key][1] == "reader"))


def _ids(keys):
    return ["%s-%s" % k for k in keys]


@pytest.fixture
def places(tmp_path):
    """Makes Places in tmp_path (Place's arguments after the root), closed at the end."""
    made = []

    def make(*args, **kwargs):
        made.append(Place(str(tmp_path), *args, **kwargs))
        return made[-1]

    yield make
    for place in made:
        place.close()


def test_every_path_parameter_is_in_the_path_table():
    assert set(PATH_CALLS) == set(NUL_PATH_CALLS)


@pytest.mark.parametrize("key, naming, name", [
    (key, naming, name) for key in sorted(PATH_CALLS) for naming in _namings(key) for name in ("plain", NOT_UTF8)
    if (naming, name) != ("str", "plain")
], ids=lambda v: "not-UTF-8" if v == NOT_UTF8 else v if isinstance(v, str) else "%s-%s" % v)
def test_every_naming_names_the_same_file_or_folder(key, naming, name, places):
    """Every argument that names a file or folder takes a name as open() takes it: a str, bytes
    (where the argument is only ever a name), any os.PathLike, and a name that is not UTF-8 (a str
    from os.listdir, its path object, its bytes): the same document is read, the same images
    written."""
    call = PATH_CALLS[key]
    expected = call(str, places("plain-str"))
    assert expected  # the call read or wrote something
    at = places(name)
    assert name in os.listdir(os.path.dirname(os.path.dirname(at.out)))  # the name os.listdir gives
    assert call(NAMINGS[naming], at) == expected


def _outcome(call):
    try:
        return call()
    except Exception as e:  # noqa: BLE001 - the errors are compared
        return type(e), str(e)


@pytest.mark.parametrize("content", ["images.pdf", "empty"])
@pytest.mark.parametrize("kind", ["pipe", "fifo"])
@pytest.mark.parametrize("key", READ_CALLS, ids=_ids(READ_CALLS))
def test_a_pipe_reads_as_the_file(key, kind, content, places):
    """A name of no regular file that can be read (a pipe such as a shell's /dev/fd/63, a FIFO) is
    read to its end, as open() reads it: the same result as the same bytes in a file, and an empty
    read the same error as an empty file."""
    data = None if content == "images.pdf" else b""
    call = PATH_CALLS[key]
    expected = _outcome(lambda: call(str, places("file", content=data)))
    assert _outcome(lambda: call(str, places(kind, kind, content=data))) == expected


class FspathFails:
    def __fspath__(self):
        raise RuntimeError("no name today")


class FspathGivesInt:
    def __fspath__(self):
        return 3


@pytest.mark.parametrize("qualname, parameter", sorted(NUL_PATH_CALLS), ids=["%s-%s" % k for k in sorted(NUL_PATH_CALLS)])
def test_a_path_object_that_gives_no_name(qualname, parameter, tmp_path):
    """A __fspath__ that raises or gives neither str nor bytes: its error comes through where a name
    is required (as open() lets it through); the input reader, which takes file objects too, goes on
    to them and refuses the object as unusable input."""
    call, kind = NUL_PATH_CALLS[(qualname, parameter)]
    out = str(tmp_path / "out")
    if kind == "reader":
        for bad in (FspathFails(), FspathGivesInt()):
            with pytest.raises(TypeError, match="^expected bytes-like object, file-like object, or path-like$"):
                call(bad, out)
    else:
        with pytest.raises(RuntimeError, match="^no name today$"):
            call(FspathFails(), out)
        with pytest.raises(TypeError, match="__fspath__"):
            call(FspathGivesInt(), out)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("qualname, parameter, naming", [k + (n,) for k in READ_CALLS for n in _namings(k)],
                         ids=["%s-%s-%s" % (k + (n,)) for k in READ_CALLS for n in _namings(k)])
def test_a_name_that_names_no_file(qualname, parameter, naming, tmp_path):
    """The input reader (the parsers, repair_pdf) raises what open() raises: FileNotFoundError with
    the name, not "expected bytes-like object ..."; the document openers raise an error that is
    both their ValueError "Failed to open PDF: ..." and a FileNotFoundError, naming the file."""
    call, kind = NUL_PATH_CALLS[(qualname, parameter)]
    missing = str(tmp_path / "missing.pdf")
    given = NAMINGS[naming](missing)
    if kind == "reader":
        with pytest.raises(FileNotFoundError) as info:
            call(given, str(tmp_path / "out"))
        with pytest.raises(FileNotFoundError) as python:
            open(given, "rb")
        assert (info.value.errno, info.value.filename, str(info.value)) == (
            python.value.errno, python.value.filename, str(python.value))
        assert missing in str(info.value)
    else:
        with pytest.raises(ValueError, match="^Failed to open PDF: ") as info:
            call(given, str(tmp_path / "out"))
        assert isinstance(info.value, FileNotFoundError)
        # Named as the caller gave it, as open() names it: the str or bytes of os.fspath.
        assert (info.value.errno, info.value.filename) == (errno.ENOENT, os.fspath(given))
        assert str(info.value).endswith(f": {os.fspath(given)!r}")
    assert list(tmp_path.iterdir()) == []
