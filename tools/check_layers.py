#!/usr/bin/env python3
"""Checks that the includes of src/core and src/python keep the layers of ARCHITECTURE.md.

The core is made of units (the folders of src/core, with layout/table a unit of its own and the
top-level files error.* and extract.* one unit each). ALLOWED below says which units each unit may
include; LAYERS orders them, and every allowed dependency runs down the layers. An include that
is not in the table fails the check, and the message says whether it runs up or sideways (then
the code has to change) or down (then the table may gain it, after a look at why it is needed).
EXCEPTIONS names, file by file, the includes that break the table today, each with its reason.

Also checked: the core never includes the binding or Python (its headers are only "core/..."
ones and system headers), a unit's private folders (generated tables, the interpreter's operators)
are included only by that unit, and src/python includes only public core headers.

    python3 tools/check_layers.py              # the tree; exit status 1 and one line per fault
    python3 tools/check_layers.py --self-test  # the check itself, on deliberate violations
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Bottom first. A unit may include only units of lower layers (and only those ALLOWED names).
LAYERS = [
    ["error"],
    ["utils"],                   # text and number helpers, matrices, the Plane, byte sinks
    ["model"],                   # PDF objects, names, graphics and text state, colours
    ["parser", "codec"],         # lexers and object parser; stream codecs
    ["font", "layout"],          # CMaps, encodings, fonts; layout items and analysis
    ["document", "arena"],       # opening, xrefs, filters, pages; the per-worker page arena
    ["interp"],                  # content tokenizer, page interpreter, resources
    ["device"],                  # layout devices, converters, the edge probe
    ["layout/table", "image"],   # words and tables on a recorded page; image export
    ["engine"],                  # options, plan, ordered stream, page steps
    ["extract"],                 # the engine's entry points
]

# Which units each unit may include (its own unit always).
ALLOWED = {
    "error": set(),
    "utils": {"error"},
    "model": {"error", "utils"},
    "parser": {"error", "utils", "model"},
    "codec": {"error", "utils", "model"},
    "font": {"error", "utils", "model", "parser"},
    "layout": {"error", "utils", "model"},
    "document": {"error", "utils", "model", "parser", "codec", "font"},
    "arena": {"error", "utils", "layout"},
    "interp": {"error", "utils", "model", "parser", "codec", "font", "document"},
    "device": {"error", "utils", "model", "parser", "font", "layout", "arena", "interp"},
    "layout/table": {"error", "utils", "layout", "arena", "document", "interp", "device"},
    "image": {"error", "utils", "model", "codec", "document", "device"},
    "engine": {"error", "utils", "layout", "arena", "document", "interp", "device", "image"},
    "extract": {"error", "utils", "layout", "layout/table", "document", "device", "image", "engine"},
}

# (including file, included header) pairs that break the table today, with the reason.
EXCEPTIONS = {
    ("src/core/utils/byte_sink.h", "core/model/bytes.h"):
        "ByteView, the byte span of the whole core, lives in model/bytes.h (a header with no includes)",
    ("src/core/utils/text.h", "core/model/bytes.h"):
        "ByteView, the byte span of the whole core, lives in model/bytes.h (a header with no includes)",
    ("src/core/utils/utf8.h", "core/model/bytes.h"):
        "ByteView, the byte span of the whole core, lives in model/bytes.h (a header with no includes)",
    ("src/core/utils/casting.h", "core/model/objects.h"):
        "the safe casts read PDF objects: they belong with the model, kept in utils beside the other casts",
}

# Folders of a unit that only the unit itself may include.
PRIVATE = ["core/document/generated/", "core/font/generated/", "core/interp/ops/"]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")


def unit_of(path):
    """The unit of a header or source under core/ (path from "core/" on), or None."""
    parts = path.split("/")
    if len(parts) < 2 or parts[0] != "core":
        return None
    if len(parts) == 2:
        return os.path.splitext(parts[1])[0]
    if parts[1] == "layout" and parts[2] == "table" and len(parts) > 3:
        return "layout/table"
    return parts[1]


def rank_of(unit):
    for i, layer in enumerate(LAYERS):
        if unit in layer:
            return i
    return None


def table_faults():
    """Faults of the tables themselves: units without a layer, allowed edges that do not run down."""
    faults = []
    for unit, deps in sorted(ALLOWED.items()):
        if rank_of(unit) is None:
            faults.append("table: unit %s has no layer" % unit)
            continue
        for dep in sorted(deps):
            if rank_of(dep) is None or rank_of(dep) >= rank_of(unit):
                faults.append("table: %s may include %s, which is not in a lower layer" % (unit, dep))
    return faults


def includes(text):
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1), m.group(2)


def check(files):
    """`files`: {path from the repository root: text}. Returns the faults, one line each."""
    faults = table_faults()
    used_exceptions = set()
    for path, text in sorted(files.items()):
        if path.startswith("src/core/"):
            own = unit_of(path[len("src/"):])
            if own not in ALLOWED:
                faults.append("%s: unit %s is not in the table of tools/check_layers.py" % (path, own))
                continue
            for number, quote, header in includes(text):
                where = "%s:%d" % (path, number)
                if quote == "<":
                    if header == "Python.h" or header.startswith("pybind11/"):
                        faults.append("%s: the core includes <%s>; it knows nothing of Python" % (where, header))
                    continue
                if not header.startswith("core/"):
                    faults.append('%s: "%s": core includes name their path from "core/"' % (where, header))
                    continue
                target = unit_of(header)
                for private in PRIVATE:
                    if header.startswith(private) and unit_of(private + "x") != own:
                        faults.append("%s: %s is private to %s" % (where, header, unit_of(private + "x")))
                if target == own or target in ALLOWED[own]:
                    continue
                if (path, header) in EXCEPTIONS:
                    used_exceptions.add((path, header))
                    continue
                if target not in ALLOWED:
                    faults.append("%s: %s is in no unit of the table" % (where, header))
                elif rank_of(target) >= rank_of(own):
                    way = "up" if rank_of(target) > rank_of(own) else "sideways"
                    faults.append("%s: %s includes %s, which runs %s the layers (%s -> %s)"
                                  % (where, own, header, way, own, target))
                else:
                    faults.append("%s: %s includes %s: %s -> %s is not in ALLOWED (it runs down the layers: "
                                  "add it there if it is meant)" % (where, own, header, own, target))
        elif path.startswith("src/python/"):
            for number, quote, header in includes(text):
                if quote == "<" or not header.startswith("core/"):
                    continue
                where = "%s:%d" % (path, number)
                if not header.endswith(".h"):
                    faults.append("%s: the binding includes %s, which is no header" % (where, header))
                for private in PRIVATE:
                    if header.startswith(private):
                        faults.append("%s: %s is private to %s" % (where, header, unit_of(private + "x")))
                if unit_of(header) not in ALLOWED:
                    faults.append("%s: %s is in no unit of the table" % (where, header))
    for path, header in sorted(set(EXCEPTIONS) - used_exceptions):
        faults.append("exception no longer needed (remove it from EXCEPTIONS): %s -> %s" % (path, header))
    return faults


def read_tree(root=ROOT):
    files = {}
    for top in ("src/core", "src/python"):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith(SOURCE_ENDINGS):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        files[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return files


def self_test():
    """The check on the tree, then on copies of it with one deliberate fault each."""
    tree = read_tree()
    assert check(tree) == [], check(tree)

    def faults_with(path, extra_line):
        files = dict(tree)
        files[path] = files.get(path, "") + "\n" + extra_line + "\n"
        return check(files)

    cases = [
        # An include that runs up: utils must not know documents.
        ("src/core/utils/text.h", '#include "core/document/document.h"', "runs up the layers (utils -> document)"),
        # Sideways: fonts and layout sit in one layer and stay apart.
        ("src/core/font/font.h", '#include "core/layout/items.h"', "runs sideways the layers (font -> layout)"),
        # Down, but not in the table: it needs a look first.
        ("src/core/engine/plan.h", '#include "core/codec/lzw.h"', "engine -> codec is not in ALLOWED"),
        # A new file of a unit: its includes are checked like the others.
        ("src/core/layout/new_step.cpp", '#include "core/interp/interpreter.h"', "runs up the layers"),
        ("src/core/parser/lexer.h", "#include <Python.h>", "knows nothing of Python"),
        ("src/core/codec/lzw.cpp", '#include "lzw_tables.h"', 'name their path from "core/"'),
        ("src/core/device/xml_converter.cpp", '#include "core/interp/ops/text.h"', "private to interp"),
        ("src/python/codec.cpp", '#include "core/document/generated/saslprep_tables.h"', "private to document"),
        ("src/python/codec.cpp", '#include "core/codec/lzw.cpp"', "no header"),
        ("src/core/newunit/thing.h", '#include "core/error.h"', "unit newunit is not in the table"),
    ]
    for path, line, expected in cases:
        faults = faults_with(path, line)
        assert any(expected in f for f in faults), (path, line, faults)
    # An exception whose include is gone is reported, so the list stays true.
    files = dict(tree)
    files["src/core/utils/utf8.h"] = files["src/core/utils/utf8.h"].replace('#include "core/model/bytes.h"', "")
    assert any("no longer needed" in f and "utf8.h" in f for f in check(files)), check(files)
    # The same include from a file that is not named stays a fault.
    faults = faults_with("src/core/utils/num.h", '#include "core/model/bytes.h"')
    assert any("utils -> model" in f for f in faults), faults
    print("check_layers self-test: %d deliberate violations caught" % (len(cases) + 2))


def main(argv):
    if argv[1:] == ["--self-test"]:
        self_test()
        return 0
    if argv[1:]:
        print("usage: check_layers.py [--self-test]", file=sys.stderr)
        return 2
    faults = check(read_tree())
    for fault in faults:
        print(fault)
    if faults:
        print("check_layers: %d fault(s); the layers are described in tools/check_layers.py and ARCHITECTURE.md"
              % len(faults), file=sys.stderr)
        return 1
    print("check_layers: the includes keep the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
