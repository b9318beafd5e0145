#!/usr/bin/env python3
"""Times text extraction from Python (`_kestune.extract_text_from_path`) against pdftotext on the
large corpus documents in the same run, on one processor and on all of them, and reports pages per
second and the time ratio (below 1 means kestune is faster). It also times `extract_pages` with a
walk over every item of every page (into text boxes, lines and figures) against `extract_text` on
the same document, on all processors.

Targets: one processor <= 1.0x pdftotext's time, all processors <= 0.25x, peak memory <= document
size + 64 MB per worker, extract_pages with the full walk <= 3x extract_text.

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

from run import DOCUMENTS, MB, REPO, find_corpus, measure, processors, report_targets  # the engine benchmark's documents and helpers


def build_dir() -> Path:
    build = Path(os.environ.get("KESTUNE_BUILD_DIR", REPO / "build/release"))
    return build if build.is_absolute() else REPO / build


def walk(items) -> int:
    """Touches every item and, for containers, every item inside; returns how many were seen."""
    seen = 0
    for item in items:
        seen += 1
        if hasattr(item, "__len__") and hasattr(item, "__iter__"):
            seen += walk(item)
    return seen


def child(mode: str, path: str, runs: int) -> None:
    """Runs one kind of extraction `runs` times in this process; prints the best time and pages."""
    sys.path.insert(0, str(build_dir()))
    sys.path.insert(0, str(REPO / "python"))
    import _kestune

    if mode.endswith("-j1"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    best, pages, items = None, 0, 0
    for _ in range(runs):
        start = time.perf_counter()
        if mode.startswith("text"):
            text = _kestune.extract_text_from_path(path)
            pages = text.count("\f")
        else:
            layouts = _kestune.extract_pages_from_path(path)
            pages = len(layouts)
            items = sum(walk(page) for page in layouts)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    print(f"{best} {pages} {items}")


def run_child(mode: str, doc: Path, runs: int):
    """(best seconds, pages, items, peak RSS bytes) of a child run, or None when it failed."""
    proc = subprocess.Popen([sys.executable, __file__, "--child", mode, str(doc), str(runs)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    out, err = proc.stdout.read().decode(), proc.stderr.read().decode("utf-8", "replace").strip()
    proc.stdout.close()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  {mode} failed on {doc.name}: {err.splitlines()[-1] if err else status}", file=sys.stderr)
        return None
    best, pages, items = out.split()
    return float(best), int(pages), int(items), usage.ru_maxrss * 1024


def pdftotext_time(tool: str, doc: Path, runs: int):
    result = measure([tool, "-q", str(doc), "-"], Path(os.devnull), runs)
    return result[0] if result else None


def main() -> int:
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("bench: pdftotext not found (poppler-utils; make deps installs it)", file=sys.stderr)
        return 1
    corpus = find_corpus()
    runs = max(int(os.environ.get("KESTUNE_BENCH_RUNS", "3")), 1)
    cores = processors()
    print(f"corpus {corpus}, {cores} processors, best of {runs} runs; ratio = kestune / pdftotext time")
    print(f"{'document':36} {'pages':>5} {'pdftotext':>9} {'py -j1':>8} {'p/s':>6} {'ratio':>5} "
          f"{'py -j' + str(cores):>8} {'p/s':>6} {'ratio':>5} {'peak MB':>7} {'limit':>6} "
          f"{'pages+walk':>10} {'items':>7} {'x text':>6}")
    missed, seen = [], 0
    for rel in DOCUMENTS:
        doc = corpus / rel
        if not doc.is_file():
            print(f"{rel:36} missing, skipped")
            continue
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
    report_targets(seen, missed)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        sys.exit(0)
    sys.exit(main())
