"""Argument errors read as Python's own, for every function, method and constructor of the module.

The callables are found by introspection, so functions and classes added later are covered too.
Each call below does not fit its callable's parameters (an unknown keyword, one positional argument
too many, required arguments missing, an argument given twice); its error must be the TypeError,
with the very text, that CPython gives for a Python function with the same parameters."""
import ast
import inspect

import pytest

import _kestune
from helpers import fixture_bytes

# Protocol methods bound without a text signature: those that take `self` alone, and those that
# take one more argument (whose name is not known here: only the checks that name no parameter).
SELF_ONLY = {"__repr__", "__str__", "__len__", "__iter__", "__next__", "__hash__", "__bool__", "__int__",
             "__index__", "__float__", "__getstate__"}
BINARY = {"__eq__", "__ne__", "__lt__", "__le__", "__gt__", "__ge__", "__contains__", "__getitem__",
          "__delitem__", "__add__", "__sub__", "__mul__", "__truediv__", "__and__", "__or__", "__xor__",
          "__radd__", "__rsub__", "__rmul__", "__setstate__"}


def _iterator_classes():
    """Classes the module registers without exposing them: those of iterators it returns."""
    pages = _kestune.extract_pages(fixture_bytes("python", "objects.pdf"))
    return [type(iter(pages[0]))]


def _classes():
    exposed = [obj for _, obj in sorted(vars(_kestune).items())
               if isinstance(obj, type) and obj.__module__ == "_kestune"]
    return exposed + [cls for cls in _iterator_classes() if cls not in exposed]


def _text_signature(func, name):
    sig = getattr(func, "__text_signature__", None)
    if sig is None and name in SELF_ONLY:
        sig = "($self)"
    if sig is None and name in BINARY:
        sig = "($self, _other, /)"  # "_": its name is not known
    return sig


def _cases():
    """(qualname, callable, text signature, how it is called) for every callable of the module."""
    cases = []
    for name, obj in sorted(vars(_kestune).items()):
        if inspect.isbuiltin(obj):
            cases.append((name, obj, _text_signature(obj, name), "function"))
    for cls in _classes():
        for name, member in sorted(cls.__dict__.items()):
            func = getattr(member, "__func__", member)
            if not inspect.isbuiltin(func) or name.startswith("_pybind11"):
                continue
            how = "constructor" if name == "__init__" else (
                "static" if isinstance(member, staticmethod) else "method")
            cases.append((cls.__name__ + "." + name, cls if how == "constructor" else func,
                          _text_signature(func, name), how))
    return cases


CASES = _cases()


def _reference(qualname, text_signature):
    """A Python function with the parameters of the text signature (defaults replaced by None)."""
    tree = ast.parse("def f%s: pass" % text_signature.replace("$self", "self"))
    args = tree.body[0].args
    args.defaults = [ast.Constant(None) for _ in args.defaults]
    args.kw_defaults = [None if d is None else ast.Constant(None) for d in args.kw_defaults]
    namespace = {}
    exec(compile(ast.fix_missing_locations(tree), "<reference>", "exec"), namespace)
    func = namespace["f"]
    func.__qualname__ = qualname
    return func


def _misfits(func, how):
    """The calls that do not fit: (name, positional arguments, keyword arguments)."""
    params = list(inspect.signature(func).parameters.values())
    kinds = inspect.Parameter
    positional = [p for p in params if p.kind in (kinds.POSITIONAL_ONLY, kinds.POSITIONAL_OR_KEYWORD)]
    implicit = 1 if how == "constructor" else 0  # the instance, passed by the class call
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
    missing = [qualname for qualname, _, sig, _ in CASES if sig is None]
    assert not missing, "callables without a text signature in their docstring: %s" % missing


@pytest.mark.parametrize("qualname, target, text_signature, how",
                         [c for c in CASES if c[2] is not None], ids=[c[0] for c in CASES if c[2] is not None])
def test_argument_errors_are_pythons_own(qualname, target, text_signature, how):
    reference = _reference(qualname, text_signature)
    misfits = _misfits(reference, how)
    assert misfits
    for what, args, kwargs in misfits:
        # The constructor's reference is called with the instance a class call passes.
        ref_args = (object(),) + args if how == "constructor" else args
        expected = _error(reference, *ref_args, **kwargs)
        assert _error(target, *args, **kwargs) == expected, what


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
])
def test_method_called_on_another_type(call, text):
    assert _error(call) == text


def test_errors_of_the_arguments_values_keep_their_own_texts():
    assert _error(_kestune.extract_text, b"", password=5) == "argument 'password': 'int' object cannot be converted to 'PyString'"
    with pytest.raises(TypeError, match="^argument 'laparams': "):
        _kestune.extract_text(b"", laparams=object())
