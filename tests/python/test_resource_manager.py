"""PDFResourceManager: font identifiers, remembered per font object number while caching is on."""
import inspect

import pytest

import _kestune


class FontDict:
    def __init__(self, objid):
        self.objid = objid


class HostileFontDict:
    @property
    def objid(self):
        raise RuntimeError("no objid")


@pytest.mark.parametrize(
    "caching, calls, ids",
    [
        (True, [(7, None), (7, None)], [1, 1]),
        (False, [(7, None), (7, None)], [1, 2]),
        (True, [(7, None), (8, None), (7, None)], [1, 2, 1]),
        (True, [(None, FontDict(7)), (7, None)], [1, 1]),  # the font's objid stands in for a missing one
        (True, [(0, FontDict(7)), (7, None)], [1, 1]),  # so it does for 0
        (True, [(5, FontDict(7)), (7, None)], [1, 2]),  # an objid given wins over the font's
        (True, [(None, None), (None, None)], [1, 2]),  # no number: always a new identifier
        (True, [(None, FontDict(0)), (None, FontDict(0))], [1, 2]),
        (True, [(None, FontDict(-1)), (None, FontDict(-1))], [1, 2]),
        (True, [(None, FontDict("7")), (None, FontDict(7.0))], [1, 2]),
        (True, [(None, HostileFontDict()), (None, HostileFontDict())], [1, 2]),  # lookup errors are dropped
        (True, [(2**64 - 1, None), (2**64 - 1, None)], [1, 1]),
    ],
)
def test_get_font(caching, calls, ids):
    manager = _kestune.PDFResourceManager(caching=caching)
    assert manager.caching is caching
    assert [manager.get_font(objid, spec) for objid, spec in calls] == ids


@pytest.mark.parametrize(
    "objid, exc",
    [(-1, OverflowError), (2**64, OverflowError), (1.5, TypeError), ("7", TypeError)],
)
def test_objid_must_be_an_unsigned_integer(objid, exc):
    with pytest.raises(exc):
        _kestune.PDFResourceManager().get_font(objid, None)


def test_constructor():
    assert _kestune.PDFResourceManager().caching is True
    with pytest.raises(TypeError, match="^argument 'caching': 'int' object cannot be converted to 'PyBool'$"):
        _kestune.PDFResourceManager(1)
    with pytest.raises(TypeError):
        _kestune.PDFResourceManager().get_font(1)  # the font argument is required


def test_docstrings():
    assert str(inspect.signature(_kestune.PDFResourceManager)) == "(caching=True)"
    assert str(inspect.signature(_kestune.PDFResourceManager.get_font)) == "(self, /, objid, spec)"
    assert str(inspect.signature(_kestune.PDFResourceManager().get_font)) == "(objid, spec)"
    assert _kestune.PDFResourceManager.__doc__.startswith("Resource manager of the compatibility layer")
