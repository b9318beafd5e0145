"""Every public callable of the module tells the truth about itself: `inspect.signature` gives its
parameters, unbound and bound, as the signature line of its docstring states them and as a call
accepts them; `__qualname__`, repr and `help()` name it with its class; and `dir()` of the
classes shows no member of the binding's own. The callables are found by introspection
(surface.py), so those added later are covered too."""
import inspect
import pydoc
import re
import sys

import pytest

import _kestune
from surface import MODULE, bound_object, callables, classes, instances

CALLABLES = callables()
IDS = [c.qualname + ("" if c.kind in ("function", "method") else " " + c.kind) for c in CALLABLES]

# The texts of calls whose arguments do not fit the parameters (the interpreter's own and the
# binding's); any other failure means the arguments were taken.
SHAPE_ERROR = re.compile(r"unexpected keyword argument|multiple values for argument|missing \d+ required|"
                         r"takes (from )?\d+ positional|positional-only arguments passed as keyword|"
                         r"incompatible function arguments|needs an argument|takes no keyword arguments")


@pytest.fixture(scope="module")
def objects(tmp_path_factory):
    return instances(tmp_path_factory.mktemp("images"))


def declaration(lines):
    """The declaration that starts `lines` of a help text, on one line: from Python 3.13 a long one
    is written one parameter a line, "name(" to ")"."""
    first = lines[0]
    if not first.endswith("("):
        return first
    params = []
    for line in lines[1:]:
        text = line.strip()
        if text.startswith(")"):
            return first + ", ".join(params) + text
        params.append(text.rstrip(","))
    return first


def help_line(obj):
    """The line of help(obj) that declares it."""
    return declaration(pydoc.render_doc(obj, renderer=pydoc.plaintext).splitlines()[2:])


# From Python 3.13 help() says what an unbound method or a class method belongs to.
HELP_LINES_313 = {
    "_kestune.PDFDocument.get_page": "get_page(self, /, index) unbound _kestune.PDFDocument method",
    "_kestune.PDFDocument.from_path":
        "from_path(path, password='', caching=True, fallback=True) class method of _kestune.PDFDocument",
    "_kestune.LAParams.line_overlap.fget": "line_overlap(self, /) unbound _kestune.LAParams method",
    "_kestune.LAParams.line_overlap.fset": "line_overlap(self, arg0, /) unbound _kestune.LAParams method",
    "_kestune.LTChar.fontname.fget": "fontname(self, /) unbound _kestune.LTChar method",
}


def parsed(text_signature):
    """The signature the interpreter reads from a text signature."""
    namespace = {}
    exec("def f%s: pass" % text_signature.replace("$", ""), namespace)
    return inspect.signature(namespace["f"])


def unbound_signature(c):
    return inspect.signature(c.obj)


def without_first(sig):
    return sig.replace(parameters=list(sig.parameters.values())[1:])


def bound(c, obj):
    """The callable bound as a call on `obj` (or on the class) sees it."""
    if c.kind == "classmethod":
        return getattr(c.cls, c.name)
    return c.obj.__get__(obj, type(obj))


@pytest.mark.parametrize("expr, signature, line", [
    ("doc.get_page", "(index)", "get_page(index) method of _kestune.PDFDocument instance"),
    ("_kestune.PDFDocument.get_page", "(self, /, index)", "get_page(self, /, index)"),
    ("doc.getobj", "(objid)", "getobj(objid) method of _kestune.PDFDocument instance"),
    ("doc.get_pages", "()", "get_pages() method of _kestune.PDFDocument instance"),
    ("writer.export_image", "(name, stream, srcsize=None, bits=8, colorspace=None)",
     "export_image(name, stream, srcsize=None, bits=8, colorspace=None) method of _kestune.ImageWriter instance"),
    ("_kestune.PDFDocument.from_path", "(path, password='', caching=True, fallback=True)",
     "from_path(path, password='', caching=True, fallback=True) method of pybind11_builtins.pybind11_type instance"),
    ("_kestune.extract_text", "(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)",
     "extract_text(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)"),
    ("_kestune.LAParams.line_overlap.fget", "(self, /)", "line_overlap(self, /)"),
    ("_kestune.LAParams.line_overlap.fset", "(self, arg0, /)", "line_overlap(self, arg0, /)"),
    ("_kestune.LTChar.fontname.fget", "(self, /)", "fontname(self, /)"),
    ("char.get_text", "()", "get_text() method of _kestune.LTChar instance"),
    ("plane.__len__", "()", "__len__() method of _kestune.Plane instance"),
])
def test_known_signatures(objects, expr, signature, line):
    names = {"_kestune": _kestune, "doc": objects["PDFDocument"], "writer": objects["ImageWriter"],
             "char": objects["LTChar"], "plane": objects["Plane"]}
    func = eval(expr, names)
    assert str(inspect.signature(func)) == signature
    if sys.version_info >= (3, 13):
        line = HELP_LINES_313.get(expr, line)
    assert help_line(func) == line


@pytest.mark.parametrize("c", CALLABLES, ids=IDS)
def test_unbound(c):
    text = c.obj.__text_signature__
    assert text is not None, "no text signature in the docstring"
    sig = unbound_signature(c)
    first = next(iter(sig.parameters.values()), None)
    if c.bound_first:
        assert text.startswith("($"), text
        assert first.kind == first.POSITIONAL_ONLY and first.name in ("self", "cls")
    else:
        assert "$" not in text
    assert c.obj.__name__ == c.name
    assert c.obj.__qualname__ == c.qualname
    assert "pybind11_detail" not in repr(c.obj)
    assert help_line(c.obj).startswith(c.name + str(sig))


@pytest.mark.parametrize("c", [c for c in CALLABLES if c.bound_first],
                         ids=[i for c, i in zip(CALLABLES, IDS) if c.bound_first])
def test_bound(c, objects):
    obj = bound_object(c, objects)
    if obj is None:
        return  # nothing is called on an object of the class
    func = bound(c, obj)
    sig = inspect.signature(func)
    assert sig == without_first(unbound_signature(c))
    assert func.__self__ is obj
    assert func.__qualname__ == c.qualname
    assert "pybind11_detail" not in repr(func)
    assert help_line(func).startswith(c.name + str(sig))


@pytest.mark.parametrize("cls", [c.cls for c in CALLABLES if c.kind == "constructor"],
                         ids=[c.qualname for c in CALLABLES if c.kind == "constructor"])
def test_constructor(cls):
    sig = inspect.signature(cls)
    assert sig == without_first(inspect.signature(cls.__init__))
    if cls.__text_signature__ is not None:
        assert sig == parsed(cls.__text_signature__)
    if sig.parameters:  # help() leaves out an empty one
        lines = [line.removeprefix(" |  ") for line in pydoc.render_doc(cls, renderer=pydoc.plaintext).splitlines()]
        assert cls.__name__ + str(sig) in declaration(lines[3:])


def _call(c, obj, positional, keywords):
    """Calls the callable as its users do: a constructor through its class, the others bound."""
    target = c.cls if c.kind == "constructor" else (c.obj if not c.bound_first else bound(c, obj))
    try:
        target(*positional, **keywords)
    except Exception as e:  # noqa: BLE001 - any failure but a misfit means the arguments were taken
        return e
    return None


@pytest.mark.parametrize("c", CALLABLES, ids=IDS)
def test_signature_matches_the_parameters_the_call_takes(c, objects):
    """Every parameter is taken under its name by keyword when the signature says it may be,
    and refused by keyword when it is positional-only. Each argument is a plain object, which
    the call's conversions refuse (or take): the call may fail, but not for its shape."""
    obj = bound_object(c, objects)
    if obj is None and c.kind not in ("function", "staticmethod", "constructor"):
        return  # nothing is called on an object of the class
    params = list(unbound_signature(c).parameters.values())[1 if c.bound_first else 0:]
    kinds = inspect.Parameter
    positional_only = [p for p in params if p.kind == kinds.POSITIONAL_ONLY]
    by_keyword = {p.name: object() for p in params if p.kind in (kinds.POSITIONAL_OR_KEYWORD, kinds.KEYWORD_ONLY)}
    if not positional_only and not by_keyword:
        return  # nothing to pass (and a call might start work)
    error = _call(c, obj, [object() for _ in positional_only], by_keyword)
    assert not (isinstance(error, TypeError) and SHAPE_ERROR.search(str(error))), error
    for p in positional_only:
        error = _call(c, obj, [object() for q in positional_only if q is not p], dict(by_keyword, **{p.name: object()}))
        assert isinstance(error, TypeError) and SHAPE_ERROR.search(str(error)), (p.name, error)


@pytest.mark.parametrize("cls", classes(), ids=lambda cls: cls.__name__)
def test_dir_shows_no_binding_member(cls):
    assert [name for name in dir(cls) if "pybind11" in name] == []
    assert cls.__module__ == MODULE
