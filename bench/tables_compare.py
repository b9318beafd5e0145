#!/usr/bin/env python3
"""Compares the tables of two builds, byte for byte, on every corpus file and test fixture.

A change to table finding that should not change its results is checked with this: each PDF of the
corpus manifest (with its password) and of tests/fixtures is read by both builds' kestune_tables
under the lines, lines_strict and text strategies, and by both builds' Python module through
_extract_tables_for_page_indexed (every page, its frame from the media box) under the lines and
text strategies. The outputs (tables, or the error text of a failing run or page) must be
identical. Prints one line per difference and a summary; exits 1 when anything differs.

    tables_compare.py --base OTHER_BUILD_DIR [--base-python OTHER_PYTHON_DIR] [--jobs N] [-v]

The build compared against the base is KESTUNE_BUILD_DIR (default build/release) with this
checkout's python/ folder. Files that take a build more than --timeout seconds count as
differences unless both builds time out.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from run import REPO, build_dir, find_corpus

DRIVER_STRATEGIES = ["lines", "lines_strict", "text"]
PYTHON_STRATEGIES = ["lines", "text"]

# Child interpreter: the tables of every page through the Python helper, one JSON line per
# strategy: {"strategy", "pages": [tables or "error: ..."], "tables": count}.
PYTHON_CHILD = r"""
import json, sys
build, pkg, path, password = sys.argv[1:5]
strategies = sys.argv[5:]
sys.path[:0] = [build, pkg]
import _kestune
with open(path, "rb") as f:
    data = f.read()
try:
    doc = _kestune.PDFDocument(data, password)
    frames = [{"page_bbox": tuple(p.mediabox), "mediabox": tuple(p.mediabox)} for p in doc.get_pages()]
except Exception as e:
    for s in strategies:
        print(json.dumps({"strategy": s, "open": f"{type(e).__name__}: {e}"}))
    sys.exit(0)
for s in strategies:
    settings = {"vertical_strategy": s, "horizontal_strategy": s}
    pages, count = [], 0
    for i, frame in enumerate(frames):
        try:
            tables = _kestune._extract_tables_for_page_indexed(doc, i, frame, settings)
            count += len(tables)
            pages.append(tables)
        except Exception as e:
            pages.append(f"error: {type(e).__name__}: {e}")
    print(json.dumps({"strategy": s, "tables": count, "pages": pages}, ensure_ascii=False))
"""


def documents():
    """(name, path, password) of every corpus PDF in the manifest and every fixture PDF."""
    corpus = find_corpus()
    manifest = corpus / "MANIFEST.tsv"
    if manifest.exists():
        with open(manifest, encoding="utf-8") as f:
            next(f)
            for line in f:
                cols = line.rstrip("\n").split("\t")
                if cols[0].endswith(".pdf") and (corpus / cols[0]).is_file():
                    yield cols[0], corpus / cols[0], cols[5] if len(cols) > 5 else ""
    for p in sorted((REPO / "tests/fixtures").rglob("*.pdf")):
        yield "fixtures/" + str(p.relative_to(REPO / "tests/fixtures")), p, ""


def run(argv, timeout):
    """(exit status, stdout, stderr), or None when the run takes longer than `timeout` seconds."""
    try:
        proc = subprocess.run(argv, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    return proc.returncode, proc.stdout, proc.stderr


def driver_outputs(build: Path, pdf: Path, password: str, timeout):
    out = {}
    for s in DRIVER_STRATEGIES:
        argv = [str(build / "kestune_tables"), "-s", s] + (["-p", password] if password else []) + [str(pdf)]
        out[s] = run(argv, timeout)
    return out


def python_outputs(build: Path, pkg: Path, pdf: Path, password: str, timeout):
    r = run([sys.executable, "-c", PYTHON_CHILD, str(build), str(pkg), str(pdf), password] + PYTHON_STRATEGIES,
            timeout)
    if r is None or r[0] != 0:
        return {s: r for s in PYTHON_STRATEGIES}
    lines = r[1].decode("utf-8").splitlines()
    return {json.loads(line)["strategy"]: (0, line.encode(), b"") for line in lines}


def table_count(kind, result):
    """Tables in one output (for the summary); 0 for a failed run."""
    if result is None or result[0] != 0:
        return 0
    doc = json.loads(result[1])
    if kind == "python":
        return doc.get("tables", 0)
    return sum(len(p["tables"]) for p in doc["pages"])


def compare(doc, base: Path, base_py: Path, new: Path, new_py: Path, timeout):
    name, pdf, password = doc
    results = []
    for kind, outputs in (
        ("driver", lambda b, _: driver_outputs(b, pdf, password, timeout)),
        ("python", lambda b, py: python_outputs(b, py, pdf, password, timeout)),
    ):
        before, after = outputs(base, base_py), outputs(new, new_py)
        for s in before:
            same = before[s] == after.get(s)
            digest = hashlib.sha256(after[s][1]).hexdigest()[:12] if after.get(s) else "timeout"
            results.append((name, kind, s, same, table_count(kind, after.get(s)), digest, before[s] is None))
    return results


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", required=True, type=Path, help="the other build folder (with kestune_tables)")
    ap.add_argument("--base-python", type=Path, help="the other checkout's python/ folder (default: beside --base)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("-v", action="store_true", help="print every file")
    args = ap.parse_args()
    new = build_dir()
    base_py = args.base_python or (args.base.resolve().parent.parent / "python")
    docs = list(documents())
    differ, total, tables, timeouts = 0, 0, 0, 0
    with ThreadPoolExecutor(max(args.jobs, 1)) as pool:
        for results in pool.map(lambda d: compare(d, args.base, base_py, new, REPO / "python", args.timeout), docs):
            for name, kind, strategy, same, count, digest, base_timeout in results:
                total += 1
                tables += count
                timeouts += base_timeout
                if not same:
                    differ += 1
                    print(f"DIFFERS  {name}  {kind} {strategy}")
                elif args.v:
                    print(f"same     {name}  {kind} {strategy}  {count} tables  {digest}")
            sys.stdout.flush()
    print(f"{len(docs)} files, {total} outputs compared ({tables} tables), {differ} differ"
          + (f", {timeouts} base timeouts" if timeouts else ""))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
