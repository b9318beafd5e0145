#!/usr/bin/env python3
"""Times text extraction from Python (`_kestune.extract_text_from_path`) against pdftotext on the
large corpus documents in the same run, on one processor and on all of them, and reports pages per
second and the time ratio (below 1 means kestune is faster). It also times `extract_pages` with a
walk over every item of every page (into text boxes, lines and figures) against `extract_text` on
the same document, on all processors.

A second table compares Python layout objects with PyMuPDF's (pip `pymupdf`; the table is skipped
without it): `extract_pages_from_path` and a walk reading the `bbox` of every `LTChar`, against
PyMuPDF's `page.get_text("rawdict")` on every page and a walk reading every character's "bbox".
Rounds are interleaved (one run of each tool per round, the best of each kept); the ratio is ours
over PyMuPDF's time, on one processor and on all of them (PyMuPDF runs on one either way), per
document and in total.

Targets: one processor <= 1.0x pdftotext's time, all processors <= 0.25x, peak memory <= document
size + 64 MB per worker, extract_pages with the full walk <= 3x extract_text; the character walk
<= 0.5x PyMuPDF's in total on one processor, and lower again on all processors.

Each measurement runs in a child interpreter (this script with --child), so that its peak memory
is its own. Environment: KESTUNE_BUILD_DIR (default build/release), KESTUNE_CORPUS_DIR (default
../shared/corpus beside the checkout), KESTUNE_BENCH_RUNS (default 3; the best run is kept).
"""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from run import (DOCUMENTS, MB, REPO, bench_runs, build_dir, find_corpus, measure, present_documents, processors,
                 report_targets)  # the engine benchmark's documents and helpers

# The documents of the character walk against PyMuPDF.
WALK_DOCUMENTS = [
    "pdfjs/freeculture.pdf",
    "format-corpus/govdocs1/027613.pdf",
    "pdfcpu/WaldenFull.pdf",
    "format-corpus/govdocs1/379049.pdf",
    "format-corpus/govdocs1/316267.pdf",
    "pdfjs/pdkids.pdf",
]


def walk(items) -> int:
    """Touches every item and, for containers, every item inside; returns how many were seen."""
    seen = 0
    for item in items:
        seen += 1
        if hasattr(item, "__len__") and hasattr(item, "__iter__"):
            seen += walk(item)
    return seen


def char_walk(items, char_class) -> int:
    """Reads the bbox of every character inside `items`, into every container; returns the count."""
    seen = 0
    for item in items:
        if type(item) is char_class:
            item.bbox
            seen += 1
        elif hasattr(item, "__iter__"):
            seen += char_walk(item, char_class)
    return seen


def mupdf_char_walk(pymupdf, path: str) -> tuple:
    """PyMuPDF's rawdict of every page, reading every character's bbox: (pages, characters)."""
    chars = 0
    with pymupdf.open(path) as doc:
        for page in doc:
            for block in page.get_text("rawdict")["blocks"]:
                for line in block.get("lines", ()):
                    for span in line["spans"]:
                        for char in span["chars"]:
                            char["bbox"]
                            chars += 1
        return len(doc), chars


def child(mode: str, path: str, runs: int) -> None:
    """Runs one kind of extraction `runs` times in this process; prints the best time, pages and
    items (characters for the walks), and the best CPU time of the process."""
    sys.path.insert(0, str(build_dir()))
    sys.path.insert(0, str(REPO / "python"))
    import _kestune

    if mode.endswith("-j1"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    if mode.startswith("mupdf"):
        import pymupdf

        pymupdf.TOOLS.mupdf_display_errors(False)
        pymupdf.TOOLS.mupdf_display_warnings(False)
    best, best_cpu, pages, items = None, None, 0, 0
    for _ in range(runs):
        start, start_cpu = time.perf_counter(), time.process_time()
        if mode.startswith("chars"):
            layouts = _kestune.extract_pages_from_path(path)
            pages = len(layouts)
            items = sum(char_walk(page, _kestune.LTChar) for page in layouts)
            del layouts
        elif mode.startswith("mupdf"):
            pages, items = mupdf_char_walk(pymupdf, path)
        elif mode.startswith("text"):
            text = _kestune.extract_text_from_path(path)
            pages = text.count("\f")
        else:
            layouts = _kestune.extract_pages_from_path(path)
            pages = len(layouts)
            items = sum(walk(page) for page in layouts)
        elapsed, cpu = time.perf_counter() - start, time.process_time() - start_cpu
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    print(f"{best} {pages} {items} {best_cpu}")


def run_child(mode: str, doc: Path, runs: int):
    """(best seconds, pages, items, peak RSS bytes, best CPU seconds) of a child run, or None when
    it failed."""
    proc = subprocess.Popen([sys.executable, __file__, "--child", mode, str(doc), str(runs)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    out, err = proc.stdout.read().decode(), proc.stderr.read().decode("utf-8", "replace").strip()
    proc.stdout.close()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  {mode} failed on {doc.name}: {err.splitlines()[-1] if err else status}", file=sys.stderr)
        return None
    best, pages, items, cpu = out.split()
    return float(best), int(pages), int(items), usage.ru_maxrss * 1024, float(cpu)


def best_of(a, b):
    """The faster of two child results (either may be None)."""
    if a is None or b is None:
        return a or b
    return a if a[0] <= b[0] else b


def char_walks(corpus: Path, runs: int, cores: int, missed) -> None:
    """The table of the character walk against PyMuPDF's rawdict walk."""
    try:
        import pymupdf  # noqa: F401  (only to know that the peer is there)
    except ImportError:
        print("character walk: pymupdf not installed (pip install pymupdf), skipped")
        return
    print()
    print(f"character walk, best of {runs} interleaved rounds; ratio = kestune / PyMuPDF rawdict walk time "
          "(cpu: the same ratio of CPU time on one processor); chars: characters walked by kestune, theirs: "
          "by PyMuPDF")
    try:
        print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    except OSError:
        pass
    print(f"{'document':36} {'chars':>8} {'PyMuPDF':>8} {'py -j1':>8} {'us/ch':>6} {'ratio':>5} {'cpu':>5} "
          f"{'py -j' + str(cores):>8} {'ratio':>5} {'theirs':>8}")
    totals = {"m": 0.0, "k1": 0.0, "kn": 0.0, "mc": 0.0, "k1c": 0.0}
    seen = 0
    for rel, doc in present_documents(corpus, WALK_DOCUMENTS):
        m = k1 = kn = None
        failed = False
        for _ in range(runs):
            for mode in ("mupdf-j1", "chars-j1", "chars-jn"):
                result = run_child(mode, doc, 1)
                if result is None:
                    failed = True
                    break
                if mode == "mupdf-j1":
                    m = best_of(m, result)
                elif mode == "chars-j1":
                    k1 = best_of(k1, result)
                else:
                    kn = best_of(kn, result)
            if failed:
                break
        if failed:
            missed.append(f"{rel}: a character walk failed")
            continue
        seen += 1
        r1, rn, rc = k1[0] / m[0], kn[0] / m[0], k1[4] / max(m[4], 1e-6)
        for key, value in (("m", m[0]), ("k1", k1[0]), ("kn", kn[0]), ("mc", m[4]), ("k1c", k1[4])):
            totals[key] += value
        print(f"{rel:36} {k1[2]:8} {m[0]:7.3f}s {k1[0]:7.3f}s {k1[0] / max(k1[2], 1) * 1e6:6.2f} {r1:5.2f} "
              f"{rc:5.2f} {kn[0]:7.3f}s {rn:5.2f} {m[2]:8}")
    if not seen:
        return
    r1, rn = totals["k1"] / totals["m"], totals["kn"] / totals["m"]
    print(f"{'total':36} {'':8} {totals['m']:7.3f}s {totals['k1']:7.3f}s {'':6} {r1:5.2f} "
          f"{totals['k1c'] / max(totals['mc'], 1e-6):5.2f} {totals['kn']:7.3f}s {rn:5.2f}")
    if r1 > 0.5:
        missed.append(f"character walk: one processor ratio {r1:.2f} > 0.5 in total")
    if rn >= r1:
        missed.append(f"character walk: {cores} processors ratio {rn:.2f} not below one processor's {r1:.2f}")


def pdftotext_time(tool: str, doc: Path, runs: int):
    result = measure([tool, "-q", str(doc), "-"], Path(os.devnull), runs)
    return result[0] if result else None


def main() -> int:
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("bench: pdftotext not found (poppler-utils; make deps installs it)", file=sys.stderr)
        return 1
    corpus = find_corpus()
    runs = bench_runs()
    cores = processors()
    print(f"corpus {corpus}, {cores} processors, best of {runs} runs; ratio = kestune / pdftotext time")
    print(f"{'document':36} {'pages':>5} {'pdftotext':>9} {'py -j1':>8} {'p/s':>6} {'ratio':>5} "
          f"{'py -j' + str(cores):>8} {'p/s':>6} {'ratio':>5} {'peak MB':>7} {'limit':>6} "
          f"{'pages+walk':>10} {'items':>7} {'x text':>6}")
    missed, seen = [], 0
    for rel, doc in present_documents(corpus, DOCUMENTS):
        p = pdftotext_time(pdftotext, doc, runs)
        t1 = run_child("text-j1", doc, runs)
        tn = run_child("text-jn", doc, runs)
        pw = run_child("pages-jn", doc, runs)
        if not (p and t1 and tn and pw):
            missed.append(f"{rel}: a run failed")
            continue
        seen += 1
        pages = tn[1]
        r1, rn, walk_ratio = t1[0] / p, tn[0] / p, pw[0] / tn[0]
        peak = max(t1[3], tn[3])
        limit = doc.stat().st_size + 64 * MB * cores
        print(f"{rel:36} {pages:5} {p:8.3f}s {t1[0]:7.3f}s {pages / t1[0]:6.0f} {r1:5.2f} "
              f"{tn[0]:7.3f}s {pages / tn[0]:6.0f} {rn:5.2f} {peak / MB:7.1f} {limit / MB:6.0f} "
              f"{pw[0]:9.3f}s {pw[2]:7} {walk_ratio:6.2f}")
        if r1 > 1.0:
            missed.append(f"{rel}: one processor ratio {r1:.2f} > 1.0")
        if rn > 0.25:
            missed.append(f"{rel}: {cores} processors ratio {rn:.2f} > 0.25")
        if peak > limit:
            missed.append(f"{rel}: peak {peak / MB:.1f} MB > {limit / MB:.0f} MB")
        if walk_ratio > 3.0:
            missed.append(f"{rel}: extract_pages with the walk {walk_ratio:.2f}x extract_text > 3x")
    if not seen:
        print("no document of the benchmark set found")
    char_walks(corpus, runs, cores, missed)
    report_targets(seen, missed)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        sys.exit(0)
    if len(sys.argv) == 2 and sys.argv[1] == "--walk-only":  # only the character walk table
        missed_walks = []
        char_walks(find_corpus(), bench_runs(), processors(),
                   missed_walks)
        report_targets(True, missed_walks)
        sys.exit(0)
    sys.exit(main())
