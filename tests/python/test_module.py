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
