import importlib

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
