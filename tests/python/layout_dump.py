"""A canonical text dump of layout pages as Python sees them: for every item, in iteration order and
depth first, its class, repr, attribute dictionary (keys in order, values by repr), every property,
its text and its length; and for every layout class, what its class dictionary holds.

The pinned dumps in tests/fixtures/layout/objects.golden.json.gz were made by this module
(tests/fixtures/make_layout_golden.py); test_layout_golden.py compares fresh dumps against them, so
any change in what a layout object shows to Python is caught."""
import hashlib
import re

import _kestune

CLASSES = ["LTPage", "LTChar", "LTTextLineHorizontal", "LTTextLineVertical", "LTTextBoxHorizontal",
           "LTTextBoxVertical", "LTImage", "LTFigure", "LTRect", "LTLine", "LTCurve", "LTAnno"]
CONTAINERS = ("LTPage", "LTFigure", "LTTextBoxHorizontal", "LTTextBoxVertical", "LTTextLineHorizontal",
              "LTTextLineVertical")
_ADDRESS = re.compile(r" at 0x[0-9a-f]+")


def _r(value):
    """repr with object addresses removed (default reprs name them)."""
    return _ADDRESS.sub(" at 0x", repr(value))


def _properties(cls):
    return sorted(n for n, v in vars(cls).items() if isinstance(v, property))


def _value(item, name):
    try:
        value = getattr(item, name)
    except Exception as e:  # noqa: BLE001 - the failure itself is pinned
        return f"raises {type(e).__name__}: {e}"
    if name == "graphicstate":
        return f"{type(value).__name__}{_r(list(vars(value).items()))}"
    return _r(value)


def describe(item, order):
    """One line for one item. `order` says which is read first: "dict" reads the attribute
    dictionary before the properties, "props" the properties first, "text" the attribute `text`
    (through normal attribute lookup) first."""
    cls = type(item)
    parts = {}
    if order == "text":
        parts["text-attr"] = _value(item, "text")
    if order in ("dict", "text"):
        parts["dict"] = _r(list(vars(item).items()))
    parts["props"] = _r([(n, _value(item, n)) for n in _properties(cls)])
    if order == "props":
        parts["dict"] = _r(list(item.__dict__.items()))
    if order != "text":
        parts["text-attr"] = _value(item, "text")
    if hasattr(cls, "get_text"):
        parts["get_text"] = _r(item.get_text())
    if hasattr(cls, "__len__"):
        parts["len"] = len(item)
    return " | ".join([cls.__name__, _r(item), parts["dict"], parts["props"], "text=" + parts["text-attr"],
                       "get_text=" + parts.get("get_text", "-"), "len=" + str(parts.get("len", "-"))])


def dump_items(items, order, depth=0, out=None):
    out = [] if out is None else out
    for item in items:
        out.append(f"{depth} " + describe(item, order))
        if type(item).__name__ in CONTAINERS:
            dump_items(item, order, depth + 1, out)
    return out


def dump_page(page, order="dict"):
    return [describe(page, order)] + dump_items(page, order, 1)


def page_digest(lines):
    return hashlib.sha256("\n".join(lines).encode("utf-8", "surrogatepass")).hexdigest()


def class_surface(iterator_class):
    """What each layout class (and the page iterator's class) holds in its own dictionary: names,
    kinds of entries and their docs."""
    out = []
    for cls in [getattr(_kestune, name) for name in CLASSES] + [iterator_class]:
        name = cls.__name__
        out.append(f"class {name} doc={cls.__doc__!r} getattribute={_r(cls.__getattribute__)} "
                   f"setattr={_r(cls.__setattr__)} mro={[c.__name__ for c in cls.__mro__]}")
        for key, value in sorted(vars(cls).items()):
            if isinstance(value, property):
                out.append(f"  {key}: property doc={value.__doc__!r} set={value.fset is not None} "
                           f"del={value.fdel is not None}")
            elif key in ("__doc__", "__slotnames__"):  # copyreg caches __slotnames__ on a class it met
                continue
            elif key == "__signature__":  # the constructor's signature for inspect, from Python 3.13
                continue
            elif isinstance(value, str):
                out.append(f"  {key}: {value!r}")
            else:
                out.append(f"  {key}: {type(value).__name__} doc={getattr(value, '__doc__', None)!r}")
    return out


def golden_documents(fixture, corpus):
    """The documents of the pinned dumps: (key, path, extraction keyword arguments, full dump?).
    Fixtures are dumped in full; corpus documents (a few pages of each) by page digests."""
    docs = [
        ("layout/features.pdf", fixture("layout", "features.pdf"), {}, True),
        ("layout/sample.pdf", fixture("layout", "sample.pdf"), {}, True),
        ("converters/markup.pdf", fixture("converters", "markup.pdf"), {}, True),
        ("xobjects/forms.pdf", fixture("xobjects", "forms.pdf"), {}, True),
        ("images/images.pdf", fixture("images", "images.pdf"), {}, True),
    ]
    corpus_docs = [
        ("pdfjs/issue6387.pdf", {"laparams": _kestune.LAParams(detect_vertical=True)}),
        ("pdfbox/BidiSample.pdf", {}),
        ("pdfjs/freeculture.pdf", {"page_numbers": [0, 5, 20]}),
        ("format-corpus/govdocs1/027613.pdf", {"page_numbers": [0, 3]}),
        ("pdfcpu/WaldenFull.pdf", {"page_numbers": [0, 10]}),
        ("format-corpus/govdocs1/379049.pdf", {"page_numbers": [0, 2]}),
        ("format-corpus/govdocs1/316267.pdf", {"page_numbers": [0]}),
        ("pdfjs/pdkids.pdf", {"page_numbers": [1]}),
        ("pdfjs/vertical.pdf", {"laparams": _kestune.LAParams(detect_vertical=True)}),
    ]
    for rel, kwargs in corpus_docs:
        key = rel + "".join(f" {k}={_r(v) if k != 'laparams' else _laparams_key(v)}" for k, v in kwargs.items())
        docs.append((key, corpus(rel), kwargs, False))
    return docs


def _laparams_key(p):
    return "LAParams(" + ",".join(f"{n}={getattr(p, n)!r}" for n in ("detect_vertical", "all_texts")) + ")"


def dump_document(path, kwargs, order="dict"):
    return [dump_page(page, order) for page in _kestune.extract_pages_from_path(path, **kwargs)]
