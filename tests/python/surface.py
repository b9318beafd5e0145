"""The module's public callables, found by introspection (so functions and classes added later are
covered too), and an object of each class to call its methods on: shared by the tests that walk
every callable (argument errors, signatures)."""
import inspect
import io
import types
from dataclasses import dataclass

import _kestune
from helpers import fixture_bytes, fixture_path

MODULE = _kestune.__name__


def data():
    return fixture_bytes("python", "objects.pdf")


def _layout_items():
    """Every kind of layout item the fixtures give, one each, with their page."""
    found = {}

    def walk(items):
        for item in items:
            found.setdefault(type(item).__name__, item)
            if type(item).__name__ not in ("LTChar", "LTAnno", "LTImage", "LTLine", "LTRect", "LTCurve"):
                walk(item)

    for path in (fixture_path("layout", "features.pdf"), fixture_path("converters", "markup.pdf")):
        for laparams in (None, _kestune.LAParams(detect_vertical=True)):  # vertical lines and boxes too
            for page in _kestune.extract_pages_from_path(path, laparams=laparams):
                found.setdefault("LTPage", page)
                found.setdefault("PyLTPageIter", iter(page))
                walk(page)
    return found


def instances(folder):
    """An object of each class that has objects (classes of class methods alone have none), by
    class name; `folder` is where an ImageWriter may write."""
    doc = _kestune.PDFDocument(data())
    plane = _kestune.Plane((0, 0, 10, 10))
    objects = {
        "Arcfour": _kestune.Arcfour(b"key"),
        "CCITTFaxDecoder": _kestune.CCITTFaxDecoder(8),
        "CCITTG4Parser": _kestune.CCITTG4Parser(8),
        "CMap": _kestune.CMap(),
        "IdentityCMap": _kestune.IdentityCMap(),
        "IdentityCMapByte": _kestune.IdentityCMapByte(),
        "UnicodeMap": _kestune.UnicodeMap(),
        "ImageWriter": _kestune.ImageWriter(str(folder)),
        "LAParams": _kestune.LAParams(),
        "NumberTree": _kestune.NumberTree({}),
        "PDFFont": _kestune.PDFFont({}, {}),
        "PDFCIDFont": _kestune.PDFCIDFont(None, {}),
        "PDFDocument": doc,
        "PDFPage": doc.get_page(0),
        "PDFParser": _kestune.PDFParser(io.BytesIO(b"")),
        "PSBaseParser": _kestune.PSBaseParser(io.BytesIO(b"")),
        "PSStackParser": _kestune.PSStackParser(io.BytesIO(b"")),
        "PSKeyword": _kestune.PSKeyword(b"k"),
        "PSLiteral": _kestune.PSLiteral("n"),
        "PDFResourceManager": _kestune.PDFResourceManager(),
        "PDFStream": _kestune.PDFStream({}, b""),
        "Plane": plane,
        "PyPlaneIter": iter(plane),
        "TagExtractor": _kestune.TagExtractor(None, io.BytesIO()),
        "TextConverter": _kestune.TextConverter(None, io.BytesIO()),
        "HTMLConverter": _kestune.HTMLConverter(None, io.BytesIO()),
        "XMLConverter": _kestune.XMLConverter(None, io.BytesIO()),
        "HOCRConverter": _kestune.HOCRConverter(None, io.BytesIO()),
        "AsyncPageStream": _kestune.extract_pages_async(data()),
    }
    objects.update(_layout_items())
    return objects


# Classes with class methods alone: nothing is ever called on an object of theirs.
WITHOUT_OBJECTS = {"CMapDB", "EncodingDB"}


def hidden_classes():
    """Classes the module registers without exposing them: those of the objects some of its
    functions and methods return."""
    page = _kestune.extract_pages(data())[0]
    return [type(iter(page)), type(iter(_kestune.Plane((0, 0, 1, 1)))), type(_kestune.extract_pages_async(data()))]


def classes():
    exposed = [obj for _, obj in sorted(vars(_kestune).items()) if isinstance(obj, type) and obj.__module__ == MODULE]
    return exposed + [cls for cls in hidden_classes() if cls not in exposed]


@dataclass
class Callable:
    qualname: str       # "extract_text", "PDFDocument.getobj", "LTChar.fontname"
    obj: object         # the function, or the descriptor found in the class dictionary
    kind: str           # function, method, classmethod, staticmethod, getter, setter, deleter, constructor
    cls: type = None    # the class of a member
    name: str = ""      # the name under which it is found

    @property
    def bound_first(self):
        """Whether its first parameter is the object (or class) it is called on."""
        return self.kind not in ("function", "staticmethod")


def callables():
    """Every public callable of the module: its functions and, for each class (hidden ones
    included), its methods, class and static methods, property accessors and constructor. Members
    the class inherits from the interpreter's base types are not the module's."""
    found = [Callable(name, obj, "function", name=name)
             for name, obj in sorted(vars(_kestune).items()) if inspect.isroutine(obj)]
    for cls in classes():
        for name, member in sorted(cls.__dict__.items()):
            qualname = cls.__qualname__ + "." + name
            if isinstance(member, property):
                for kind, accessor in (("getter", member.fget), ("setter", member.fset), ("deleter", member.fdel)):
                    if accessor is not None:
                        found.append(Callable(qualname, accessor, kind, cls, name))
            elif isinstance(member, types.ClassMethodDescriptorType):
                found.append(Callable(qualname, member, "classmethod", cls, name))
            elif isinstance(member, staticmethod):
                found.append(Callable(qualname, member.__func__, "staticmethod", cls, name))
            elif isinstance(member, types.WrapperDescriptorType):
                continue  # the interpreter's own slot (the `__init__` of a class without a constructor)
            elif name == "__init__":
                found.append(Callable(qualname, member, "constructor", cls, name))
            elif inspect.isroutine(member):
                found.append(Callable(qualname, member, "method", cls, name))
    return found


def bound_object(c, objects):
    """What the callable is called on: the class of a class method, an object of the class for the
    other members that take one (from `objects`, as `instances` makes them), None for functions,
    static methods and constructors, and for members of classes without objects."""
    if not c.bound_first or c.kind == "constructor" or c.cls.__name__ in WITHOUT_OBJECTS:
        return None
    if c.kind == "classmethod":
        return c.cls
    assert c.cls.__name__ in objects, "no object of %s to call its methods on (surface.instances)" % c.cls.__name__
    return objects[c.cls.__name__]
