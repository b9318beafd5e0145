#!/usr/bin/env python3
"""Times opening a document read through a pipe against Python's own read of the same pipe.

Each round pipes the document (`cat FILE |`) into two child interpreters in turn: one opens it with
`PDFDocument.from_path("/dev/stdin")`, the other reads it with `open("/dev/stdin", "rb").read()`;
each times its own call. Prints the median of each over the rounds, their ratio (kestune / Python;
target: at most 2, a read in time linear in the size) and each child's peak memory.

    pipe_read_bench.py [--mib N] [--file PDF] [--base OTHER_BUILD_DIR]

The document, unless --file names one: about N MiB (default 160) of pages that each hold a line of
text and a 1 MiB image of incompressible samples; its cross references are sound, so opening it
costs little beyond the read. --base times the same on another build and prints its ratio too.
Environment: KESTUNE_BUILD_DIR (default build/release), KESTUNE_BENCH_RUNS (rounds, default 5).
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

from run import REPO, bench_runs, build_dir

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from pdfwriter import Pdf  # noqa: E402  (the fixture scripts' PDF writer)

MB = 1024 * 1024
TARGET_RATIO = 2.0

# Child interpreter: the module's folders are its arguments (none for Python's own read); the call
# is timed, and the seconds and the size read printed.
KESTUNE_CHILD = r"""
import sys, time
sys.path[:0] = sys.argv[1:3]
import _kestune
start = time.perf_counter()
doc = _kestune.PDFDocument.from_path("/dev/stdin")
print(time.perf_counter() - start, doc.page_count())
"""
PYTHON_CHILD = r"""
import time
start = time.perf_counter()
with open("/dev/stdin", "rb") as f:
    data = f.read()
print(time.perf_counter() - start, len(data))
"""


def large_pdf(path: Path, mib: int):
    """About `mib` MiB: one page per MiB, each a line of text and two images of random samples (a
    512 x 512 RGB one and a 512 x 512 grey one)."""
    pdf = Pdf()
    pages = max(mib, 1)
    first = 10
    kids = b" ".join(b"%d 0 R" % (first + 4 * i) for i in range(pages))
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, pages))
    pdf.obj(3, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    image = b"/Type /XObject /Subtype /Image /Width 512 /Height 512 /BitsPerComponent 8 /ColorSpace "
    for i in range(pages):
        n = first + 4 * i
        pdf.obj(n, b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 3 0 R >>"
                   b" /XObject << /A %d 0 R /B %d 0 R >> >> >>" % (n + 1, n + 2, n + 3))
        pdf.stream(n + 1, b"", b"BT /F1 12 Tf 72 720 Td (Page %d of the piped document) Tj ET\n"
                               b"q 200 0 0 200 72 400 cm /A Do Q q 100 0 0 100 72 250 cm /B Do Q" % i)
        pdf.stream(n + 2, image + b"/DeviceRGB", os.urandom(512 * 512 * 3))
        pdf.stream(n + 3, image + b"/DeviceGray", os.urandom(512 * 512))
    pdf.finish()
    pdf.write(str(path.parent), path.name)


def piped(argv, pdf: Path):
    """(seconds the child reports, the figure it prints after them, its peak RSS in bytes) of `argv`
    given `pdf` through a pipe from cat."""
    with tempfile.TemporaryFile() as err:
        cat = subprocess.Popen(["cat", str(pdf)], stdout=subprocess.PIPE)
        child = subprocess.Popen(argv, stdin=cat.stdout, stdout=subprocess.PIPE, stderr=err)
        cat.stdout.close()
        out = child.stdout.read()
        child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        cat.wait()
        if child.returncode != 0:
            err.seek(0)
            raise SystemExit("bench: %s failed (%d): %s" % (argv[1][:40].strip(), child.returncode,
                                                             err.read().decode("utf-8", "replace")[-2000:]))
    seconds, what = out.split()
    return float(seconds), int(what), usage.ru_maxrss * 1024


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mib", type=int, default=160, help="size of the generated document")
    ap.add_argument("--file", type=Path, help="a document to pipe instead of the generated one")
    ap.add_argument("--base", type=Path, help="another build folder to compare with")
    args = ap.parse_args()
    builds = [("this", build_dir(), REPO / "python")]
    if args.base:
        builds.append(("base", args.base, args.base.resolve().parent.parent / "python"))
    for _, build, _ in builds:
        if not any(build.glob("_kestune*.so")):
            print(f"bench: no _kestune module in {build} (build it first)", file=sys.stderr)
            return 1
    rounds = bench_runs(default=5)
    with tempfile.TemporaryDirectory() as tmp:
        pdf = args.file
        if pdf is None:
            pdf = Path(tmp) / "piped.pdf"
            large_pdf(pdf, args.mib)
        size = pdf.stat().st_size
        print(f"{pdf.name}: {size / MB:.0f} MiB through a pipe, {rounds} rounds")
        times = {name: [] for name, _, _ in builds}
        times["python"] = []
        peaks = dict.fromkeys(times, 0)
        for _ in range(rounds):
            for name, build, pkg in builds:
                seconds, _, peak = piped([sys.executable, "-c", KESTUNE_CHILD, str(build), str(pkg)], pdf)
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
            seconds, read, peak = piped([sys.executable, "-c", PYTHON_CHILD], pdf)
            if read != size:
                raise SystemExit(f"bench: Python read {read} bytes of {size}")
            times["python"].append(seconds)
            peaks["python"] = max(peaks["python"], peak)
    python = statistics.median(times["python"])
    print(f"  python read()   {python:7.3f} s  {peaks['python'] / MB:6.0f} MB")
    met = True
    for name, _, _ in builds:
        median = statistics.median(times[name])
        ratio = median / python
        print(f"  {name:4} from_path  {median:7.3f} s  {peaks[name] / MB:6.0f} MB  {ratio:5.2f}x Python's read")
        if name == "this":
            met = ratio <= TARGET_RATIO
            print(f"  target <= {TARGET_RATIO}x: {'met' if met else 'MISSED'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
