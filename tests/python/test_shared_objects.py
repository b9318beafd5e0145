"""Objects reached on many paths, and cycles, in converted PDF objects.

Within one conversion (one `info`, `attrs`, `annots`... access) every indirect object is converted
once: a reference to an object already converted gives that very Python object, a reference to an
object whose conversion is still in progress (a cycle) gives None. The cost is linear in the
objects and references reached, and no result holds a reference cycle."""
import json
import os
import resource
import subprocess
import sys
import textwrap
import zlib

import pytest

import _kestune
from helpers import corpus_missing, corpus_present, find_corpus, find_fuzz_cases, fixture_path, fuzz_cases_missing

SHARED = fixture_path("python", "shared.pdf")
DEPTH = 40  # levels of the DAGs in shared.pdf


def assert_acyclic(value):
    """No container of `value` contains itself, directly or not (linear: each one is left once)."""
    done, on_path = set(), set()

    def visit(v):
        if not isinstance(v, (dict, list)) or id(v) in done:
            return
        assert id(v) not in on_path, "reference cycle"
        on_path.add(id(v))
        for item in (v.values() if isinstance(v, dict) else v):
            visit(item)
        on_path.discard(id(v))
        done.add(id(v))

    visit(value)


def walk_dag(node, key):
    """Follows the doubled children of a DAG node down to its last level."""
    for _ in range(DEPTH - 1):
        first, second = node[key]
        assert first is second  # one object, converted once
        node = first
    return node


def test_attrs_share_objects_and_cut_cycles():
    attrs = _kestune.PDFDocument.from_path(SHARED).get_page(0).attrs
    assert attrs["Res1"] is attrs["Res2"] and attrs["Res1"]["Shared"] is True
    annots = attrs["Annots"]
    assert annots[0] is annots[2] and annots[1]["Subtype"] == "Link"
    bottom = walk_dag(attrs["Parent"], "Kids")
    back, page = bottom["Kids"]
    assert back is None  # the top of the DAG, still being converted
    assert page is attrs["Me"] and page["Type"] == "Page"
    assert page["Parent"] is None and page["Me"] is None  # both lead to objects in progress
    assert_acyclic(attrs)


def test_annots_share_objects_and_cut_cycles():
    annots = _kestune.PDFDocument.from_path(SHARED).get_page(0).annots
    widget, link, again = annots
    assert again is widget
    bottom = walk_dag(widget["Parent"], "Kids")
    assert bottom["Kids"] == [None, None]  # the field DAG's top and the widget: in progress
    page = widget["P"]
    assert page["Annots"][0] is None and page["Annots"][1] is link
    assert_acyclic(annots)


def test_info_shares_objects_and_cuts_self_references():
    (info,) = _kestune.PDFDocument.from_path(SHARED).info
    first, second = info["Pair"]
    assert first is second
    loop = info["Loop"]
    assert loop["Again"] is None
    assert loop["Pair"][0] is first
    assert_acyclic(info)


def test_results_of_cyclic_objects_print_and_serialise():
    """objects.pdf has self references, a two-object cycle and annotations naming their page."""
    doc = _kestune.PDFDocument.from_path(fixture_path("python", "objects.pdf"))
    page = doc.get_page(0)
    for value in (doc.info, page.attrs, page.annots, page.resources, doc.catalog, doc.getobj(12)):
        assert_acyclic(value)
        text = repr(value)
        assert "[...]" not in text and "{...}" not in text
        json.dumps(value, default=repr)


def wide_pdf(refs):
    """A page whose /Wide array names one dictionary `refs` times, in a compressed object stream."""
    body = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Wide [" + b"4 0 R " * refs + b"] >>"
    objs = [(3, body), (4, b"<< /Shared true >>")]
    header, data = b"", b""
    for num, obj in objs:
        header += b"%d %d " % (num, len(data))
        data += obj + b"\n"
    stream = zlib.compress(header + data)
    out = bytearray(b"%PDF-1.7\n")
    offsets = {1: len(out)}
    out += b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    offsets[2] = len(out)
    out += b"2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    offsets[5] = len(out)
    out += b"5 0 obj\n<< /Type /ObjStm /N 2 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (
        len(header), len(stream)) + stream + b"\nendstream\nendobj\n"
    rows = [(0, 0, 65535), (1, offsets[1], 0), (1, offsets[2], 0), (2, 5, 0), (2, 5, 1), (1, offsets[5], 0),
            (1, len(out), 0)]
    xref = b"".join(bytes([t]) + f.to_bytes(4, "big") + g.to_bytes(2, "big") for t, f, g in rows)
    at = len(out)
    out += b"6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Length %d >>\nstream\n" % len(xref)
    out += xref + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at
    return bytes(out)


def test_many_references_to_one_object_are_one_object():
    page = _kestune.PDFDocument(wide_pdf(100_000)).get_page(0)
    wide = page.attrs["Wide"]
    assert len(wide) == 100_000
    assert all(item is wide[0] for item in wide)
    assert wide[0] == {"Shared": True}


# Reproducers of the blow-up (hostile files and real ones) and the property each one reads. Run
# in a child process whose address space is capped at 4 GiB: each must take seconds of processor
# time at most.
HOSTILE = [
    ("fuzz", "attrs-exponential-parent-dag.pdf", "attrs"),
    ("fuzz", "annots-attrs-blowup-widget-field-dag.pdf", "annots"),
    ("fuzz", "annots-attrs-blowup-widget-field-dag.pdf", "attrs"),
    ("fuzz", "attrs-blowup-kids-1e6.pdf", "attrs"),
    ("corpus", "pdfjs/prefilled_f1040.pdf", "annots"),
    ("corpus", "pdfjs/prefilled_f1040.pdf", "attrs"),
    ("corpus", "format-corpus/govdocs1/219789.pdf", "annots"),
    ("corpus", "format-corpus/govdocs1/219789.pdf", "attrs"),
    ("corpus", "format-corpus/govdocs1/027613.pdf", "attrs"),
]

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    import _kestune
    from helpers import cpu_time
    for path, prop in zip(sys.argv[1::2], sys.argv[2::2]):
        with cpu_time() as took:
            page = _kestune.PDFDocument.from_path(path).get_page(0)
            value = getattr(page, prop)
        assert value, (path, prop)  # never an empty container passed off as a result
        print("%.3f" % took.seconds, prop, path, flush=True)
""")


def test_hostile_sharing_is_read_quickly_under_a_memory_cap():
    roots = {"fuzz": find_fuzz_cases(), "corpus": find_corpus()}
    args = []
    for where, rel, prop in HOSTILE:
        path = os.path.join(roots[where], rel)
        if os.path.exists(path):
            args += [path, prop]
    if not args:
        first = os.path.join(roots["corpus"], next(rel for where, rel, _ in HOSTILE if where == "corpus"))
        others = ", nor any other file this test reads" if corpus_present() else ""
        pytest.skip(f"{fuzz_cases_missing(roots['fuzz'])}; {corpus_missing(first)}{others}")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", CHILD] + args, capture_output=True, text=True, timeout=120, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    times = [float(line.split()[0]) for line in run.stdout.splitlines()]
    assert len(times) == len(args) // 2
    assert max(times) < 10, run.stdout
