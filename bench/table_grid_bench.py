#!/usr/bin/env python3
"""Times the tables of grid pages: one page of n vertical and n horizontal rules 4 pt apart (n^2
rule crossings), for n = 250, 500, 1000, 1414, 2000 and 3000, default table settings.

Two measurements per page, each in a process of its own with its peak memory:
- stream: kestune_streams times the engine's table stream over the page (its "tables" figure;
  for a page the engine refuses, the whole run's time);
- python: _extract_tables_for_page_indexed on the page, timed in a child interpreter (the tables
  converted to Python lists included).

Target: n = 1414 (two million crossings, within the page's crossing bound) under 2 s; past the
bound (n = 2000, 3000) the page is refused with its error, in well under a second.

    table_grid_bench.py [--base OTHER_BUILD_DIR] [--sizes 250,500,...] [--timeout SECONDS]

--base runs the same on another build (its kestune_streams, and its module with the python/ folder
beside it) and prints base / this build ratios. Environment: KESTUNE_BUILD_DIR (default
build/release).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

from run import REPO, build_dir

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from pdfwriter import Pdf  # noqa: E402  (the fixture scripts' PDF writer)

SIZES = [250, 500, 1000, 1414, 2000, 3000]
TARGET_N, TARGET_SECONDS = 1414, 2.0
MB = 1024 * 1024

# Child interpreter: the tables of page 0, timed; prints seconds, then the table count and the
# first table's rows, or "refused" and the error.
PYTHON_CHILD = r"""
import sys, time
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import _kestune
with open(sys.argv[3], "rb") as f:
    doc = _kestune.PDFDocument(f.read())
box = tuple(list(doc.get_pages())[0].mediabox)
start = time.perf_counter()
try:
    tables = _kestune._extract_tables_for_page_indexed(doc, 0, {"page_bbox": box, "mediabox": box})
    what = "%d table(s), %d rows" % (len(tables), len(tables[0]) if tables else 0)
except ValueError as e:
    what = "refused: " + str(e)
print(time.perf_counter() - start)
print(what)
"""


def grid_pdf(n: int, path: Path, step: int = 4, margin: int = 10):
    end = margin + step * (n - 1)
    ops = [b"0.1 w"]
    for k in range(n):
        p = margin + step * k
        ops.append(b"%d %d m %d %d l S %d %d m %d %d l S" % (p, margin, p, end, margin, p, end, p))
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    size = end + margin
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << >> /Contents 4 0 R >>"
            % (size, size))
    pdf.stream(4, b"/Filter /FlateDecode", zlib.compress(b"\n".join(ops), 9))
    pdf.finish()
    pdf.write(str(path.parent), path.name)


def peak_of(argv, timeout):
    """(wall seconds, peak RSS bytes, exit status, stdout, stderr) of one process; None when it
    takes longer than `timeout` seconds (it is killed)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.perf_counter() > deadline:
            proc.kill()
            os.wait4(proc.pid, 0)
            return None
        time.sleep(0.01)
    elapsed = time.perf_counter() - start
    out, err = proc.stdout.read().decode(), proc.stderr.read().decode()
    return elapsed, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status), out, err


def stream_figure(build: Path, pdf: Path, timeout):
    r = peak_of([str(build / "kestune_streams"), "-r", "1", str(pdf)], timeout)
    if r is None:
        return None
    elapsed, peak, status, out, err = r
    if status != 0:
        return elapsed, peak, "refused: " + err.strip().split(": ", 2)[-1]
    fields = out.split()
    return float(fields[3]), peak, "%s table(s)" % fields[5]


def python_figure(build: Path, pkg: Path, pdf: Path, timeout):
    r = peak_of([sys.executable, "-c", PYTHON_CHILD, str(build), str(pkg), str(pdf)], timeout)
    if r is None:
        return None
    elapsed, peak, status, out, err = r
    if status != 0:
        return elapsed, peak, "failed: " + (err.strip().splitlines() or ["exit status %d" % status])[-1]
    seconds, what = out.strip().split("\n", 1)
    return float(seconds), peak, what


def show(label, fig):
    if fig is None:
        return f"{label}: timeout"
    seconds, peak, what = fig
    return f"{label}: {seconds:7.2f} s {peak / MB:7.0f} MB  {what}"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", type=Path, help="another build folder to compare with")
    ap.add_argument("--sizes", default=",".join(map(str, SIZES)))
    ap.add_argument("--timeout", type=float, default=300)
    args = ap.parse_args()
    builds = [("this", build_dir(), REPO / "python")]
    if args.base:
        builds.append(("base", args.base, args.base.resolve().parent.parent / "python"))
    for _, build, _ in builds:
        if not (build / "kestune_streams").exists():
            print(f"bench: {build / 'kestune_streams'} not found (build the release tree first)", file=sys.stderr)
            return 1
    met = True
    with tempfile.TemporaryDirectory() as tmp:
        for n in map(int, args.sizes.split(",")):
            pdf = Path(tmp) / f"grid-{n}.pdf"
            grid_pdf(n, pdf)
            print(f"n = {n} ({n * n} crossings)")
            figures = {}
            for name, build, pkg in builds:
                s = stream_figure(build, pdf, args.timeout)
                p = python_figure(build, pkg, pdf, args.timeout)
                figures[name] = (s, p)
                print(f"  {name:4}  {show('stream', s)}")
                print(f"        {show('python', p)}")
            s, p = figures["this"]
            if n == TARGET_N:
                ok = s is not None and p is not None and s[0] < TARGET_SECONDS and p[0] < TARGET_SECONDS
                met = met and ok
                print(f"  target {TARGET_SECONDS} s at n = {n}: {'met' if ok else 'MISSED'}")
            if args.base:
                bs, bp = figures["base"]
                for label, new, old in (("stream", s, bs), ("python", p, bp)):
                    if new and old:
                        print(f"  {label} base / this: {old[0] / new[0]:.1f}x time, {old[1] / new[1]:.2f}x memory")
            sys.stdout.flush()
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
