import importlib
import os
import subprocess
import sys

import pytest

import _kestune


def test_version_and_doc():
    assert _kestune.__version__ == "1.7.0"
    assert _kestune.__doc__ == "Python module for kestune PDF library."


def test_reimport_gives_same_module():
    assert importlib.import_module("_kestune") is _kestune


def test_companion_package_classes():
    from lumbrake.pdfexceptions import PDFException, PDFNotImplementedError
    from lumbrake.pdftypes import PDFObjRef
    from lumbrake.psexceptions import PSEOF, PSException, PSSyntaxError
    from lumbrake.psparser import PSLiteral

    assert issubclass(PSEOF, PSException) and issubclass(PSSyntaxError, PSException)
    assert issubclass(PDFNotImplementedError, PDFException)
    assert PSLiteral("Type").name == "Type"
    ref = PDFObjRef(None, 12, 0)
    assert (ref.doc, ref.objid, ref.genno) == (None, 12, 0)
    assert ref.resolve() is None


SUBINTERPRETER = """
import sys
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
if sys.argv[1] == "main-first":
    import _kestune
interp = interpreters.create()
interpreters.run_string(interp, '''
try:
    import _kestune
except ImportError as e:
    print("ImportError:", e)
else:
    print("imported")
''')
interpreters.destroy(interp)
import _kestune  # still fine in the main interpreter
print(_kestune.__version__)
"""


@pytest.mark.parametrize("order", ["main-first", "sub-first"])
def test_import_in_a_second_interpreter_is_refused(order):
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.importorskip("_interpreters")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", SUBINTERPRETER, order], capture_output=True, text=True, timeout=60,
                         env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.splitlines() == ["ImportError: module _kestune does not support loading in subinterpreters",
                                       "1.7.0"]


PICKLING = """
import copy, pickle, sys
import _kestune
from helpers import fixture_bytes

data = fixture_bytes("layout", "sample.pdf")
doc = _kestune.PDFDocument(data)
page = _kestune.extract_pages(data)[0]
objects = [_kestune.LAParams(), doc, doc.get_page(0), page, iter(page), _kestune.Plane((0, 0, 1, 1))]
stack = list(page)
while stack:  # one object of every layout class on the page
    item = stack.pop()
    if type(item) not in {type(o) for o in objects}:
        objects.append(item)
    if hasattr(item, "__iter__") and not isinstance(item, str):
        stack.extend(item)
for obj in objects:
    for attempt in ([lambda o, p=p: pickle.dumps(o, protocol=p) for p in range(pickle.HIGHEST_PROTOCOL + 1)]
                    + [lambda o: o.__reduce__(), lambda o: o.__reduce_ex__(0), copy.copy, copy.deepcopy]):
        try:
            attempt(obj)
        except TypeError as e:
            assert str(e) == "cannot pickle '_kestune.%s' object" % type(obj).__name__, e
        else:
            raise AssertionError("pickled %r" % (obj,))
print(len(objects))
"""


def test_no_class_pickles_and_none_crashes_trying():
    """pickle's protocols 0 and 1 (and __reduce__) once ended the process through pybind11's base
    type; every class of the module refuses every protocol with the interpreter's own text."""
    for cls in vars(_kestune).values():
        if isinstance(cls, type) and cls.__module__ == "_kestune":
            assert "__reduce_ex__" in vars(cls) and "__reduce__" in vars(cls), cls
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(os.path.abspath(__file__))] + [p for p in sys.path if p]))
    run = subprocess.run([sys.executable, "-c", PICKLING], capture_output=True, text=True, timeout=60, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    assert int(run.stdout) >= 8
