#!/usr/bin/env python3
"""Times kestune from Python against its peers on the large corpus documents, in the same run:

  - whole-document text, `_kestune.extract_text_from_path`, on one processor and on all of them,
    against pdftotext and `mutool draw -F txt` (net of their start-up) and PyMuPDF's
    `page.get_text()`;
  - layout objects: `extract_pages_from_path` with a walk reading every LTChar's bbox, on one
    processor and on all, against PyMuPDF's `page.get_text("rawdict")` with a walk reading every
    character's bbox;
  - `extract_pages` with a walk over every item against `extract_text`, on all processors, with the
    peak memory of each;
  - with --base OTHER_BUILD_DIR: `extract_pages` with the walk over every item on one processor, in
    this build and in the other one (its module, with the python/ folder of its checkout), time
    and peak memory, as this / base ratios: how a change to layout or recording weighs on ordinary
    documents, measured in the same run as the build before it.

Every time is a median over rounds, the rounds interleaved (each round runs every measurement on
every document once). Each measurement runs in a child interpreter (this script with --child) that
times the work inside itself, so that neither interpreter start-up nor imports count, and whose
peak memory is its own. Ratios are kestune / peer (below 1 means kestune is faster).

Targets: text on one processor <= 1.0x pdftotext on every document and <= 1.0x mutool in total;
text on all processors <= 0.15x pdftotext on every document of 100 pages or more; the character
walk on one processor <= 0.5x PyMuPDF's; peak memory <= document size + 64 MB per worker;
extract_pages with the full walk <= 3x extract_text.

Usage: python_bench.py [--base OTHER_BUILD_DIR]. Environment: KESTUNE_BUILD_DIR (default build/release), KESTUNE_CORPUS_DIR (default
../shared/corpus of the checkout, or ../../shared/corpus for a worktree), KESTUNE_BENCH_RUNS
(default 3: the number of rounds).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

from run import (ALL_CORES_MIN_PAGES, ALL_CORES_TARGET, DOCUMENTS, MB, ONE_CORE_TARGET, REPO, STARTUP_DOCUMENT,
                 bench_runs, build_dir, find_corpus, load_text, processors, report_targets, run_once)  # the engine benchmark's set-up

WALK_TARGET = 0.5
PAGES_WALK_TARGET = 3.0
MODES = ["text-j1", "text-jn", "chars-j1", "chars-jn", "pages-jn", "pymupdf-text", "pymupdf-chars"]
# With --base: the layout walk on one processor, in this build and in the other one.
BASE_MODES = ["pages-j1", "base:pages-j1"]


def walk(items) -> int:
    """Touches every item and, for containers, every item inside; returns how many were seen."""
    seen = 0
    for item in items:
        seen += 1
        if hasattr(item, "__len__") and hasattr(item, "__iter__"):
            seen += walk(item)
    return seen


def child(mode: str, path: str, build: str = "") -> None:
    """Runs one measurement in this process (with the module of `build` when given, else this
    checkout's); prints seconds, pages and items (or characters)."""
    if mode.endswith("-j1"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    if mode.startswith("pymupdf"):
        import pymupdf

        pymupdf.TOOLS.mupdf_display_errors(False)
        pymupdf.TOOLS.mupdf_display_warnings(False)
        start = time.perf_counter()
        doc = pymupdf.open(path)
        pages, items = 0, 0
        for page in doc:
            pages += 1
            if mode == "pymupdf-text":
                items += len(page.get_text())
                continue
            for block in page.get_text("rawdict")["blocks"]:
                for line in block.get("lines", ()):
                    for span in line["spans"]:
                        for ch in span["chars"]:
                            ch["bbox"]
                            items += 1
        print(f"{time.perf_counter() - start} {pages} {items}")
        return

    module = Path(build) if build else build_dir()
    sys.path.insert(0, str(module))
    sys.path.insert(0, str(lumbrake_beside(module)))
    import _kestune

    char_type = _kestune.LTChar
    containers = (_kestune.LTPage, _kestune.LTFigure, _kestune.LTTextBoxHorizontal, _kestune.LTTextBoxVertical,
                  _kestune.LTTextLineHorizontal, _kestune.LTTextLineVertical)

    def walk_chars(items) -> int:
        n = 0
        for item in items:
            if isinstance(item, char_type):
                item.bbox
                n += 1
            elif isinstance(item, containers):
                n += walk_chars(item)
        return n

    start = time.perf_counter()
    items = 0
    if mode.startswith("text"):
        text = _kestune.extract_text_from_path(path)
        pages = text.count("\f")
    elif mode.startswith("chars"):
        layouts = _kestune.extract_pages_from_path(path)
        pages = 0
        for page in layouts:
            pages += 1
            items += walk_chars(page)
    else:
        layouts = _kestune.extract_pages_from_path(path)
        pages = len(layouts)
        items = sum(walk(page) for page in layouts)
    print(f"{time.perf_counter() - start} {pages} {items}")


def lumbrake_beside(build: Path) -> Path:
    """The python/ folder of the checkout a build folder (CHECKOUT/build/NAME) belongs to."""
    other = build.resolve().parent.parent / "python"
    return other if (other / "lumbrake").is_dir() else REPO / "python"


def run_child(mode: str, doc: Path, base=None):
    """(seconds, pages, items, peak RSS bytes) of a child run, or None when it failed. A mode named
    "base:MODE" runs MODE with the module of `base`."""
    argv = [sys.executable, __file__, "--child", mode.removeprefix("base:"), str(doc)]
    if mode.startswith("base:"):
        argv.append(str(base))
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.stdout.read().decode(), proc.stderr.read().decode("utf-8", "replace").strip()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.stdout.close()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  {mode} failed on {doc.name}: {err.splitlines()[-1] if err else status}", file=sys.stderr)
        return None
    seconds, pages, items = out.split()
    return float(seconds), int(pages), int(items), usage.ru_maxrss * 1024


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--base", type=Path, help="another build folder to compare extract_pages with")
    args = ap.parse_args()
    if args.base and not any(args.base.glob("_kestune*.so")):
        print(f"bench: no _kestune module in {args.base}", file=sys.stderr)
        return 1
    modes = MODES + (BASE_MODES if args.base else [])
    pdftotext, mutool = shutil.which("pdftotext"), shutil.which("mutool")
    if not pdftotext or not mutool:
        print("bench: pdftotext and mutool are needed (poppler-utils, mupdf-tools; make deps installs them)",
              file=sys.stderr)
        return 1
    if subprocess.run([sys.executable, "-c", "import pymupdf"], capture_output=True).returncode != 0:
        print("bench: PyMuPDF not importable (pip pymupdf; make deps installs it)", file=sys.stderr)
        return 1
    corpus = find_corpus()
    rounds = bench_runs()
    cores = processors()
    docs = [(rel, corpus / rel) for rel in DOCUMENTS if (corpus / rel).is_file()]
    if not docs:
        print("no document of the benchmark set found")
        return 0
    print(f"corpus {corpus}, {cores} processors, median of {rounds} interleaved rounds; ratio = kestune / peer")
    print(f"load average before: {load_text()}")

    peers = {
        "pdftotext": lambda doc: [pdftotext, "-q", str(doc), "-"],
        "mutool": lambda doc: [mutool, "draw", "-q", "-F", "txt", "-o", "-", str(doc)],
    }
    startup = {name: [] for name in peers}
    times = {rel: {m: [] for m in list(peers) + modes} for rel, _ in docs}
    info = {rel: {"pages": 0, "chars": 0, "peak": 0} | {"peak " + m: 0 for m in modes} for rel, _ in docs}
    failed = set()
    devnull = Path(os.devnull)
    startup_doc = corpus / STARTUP_DOCUMENT
    for _ in range(rounds):
        if startup_doc.is_file():
            for name, argv in peers.items():
                startup[name].append(run_once(argv(startup_doc), devnull)[0])
        for rel, doc in docs:
            for name, argv in peers.items():
                elapsed, _, _, code, _ = run_once(argv(doc), devnull)
                if code == 0 or name == "mutool":  # mutool says 1 for files it repaired
                    times[rel][name].append(elapsed)
            for mode in modes:
                r = run_child(mode, doc, args.base)
                if not r:
                    failed.add((rel, mode))
                    continue
                times[rel][mode].append(r[0])
                info[rel]["peak " + mode] = max(info[rel]["peak " + mode], r[3])
                if mode.startswith("text"):
                    info[rel]["pages"] = r[1]
                    info[rel]["peak"] = max(info[rel]["peak"], r[3])
                if mode == "chars-j1":
                    info[rel]["chars"] = r[2]
    start_cost = {name: statistics.median(t) if t else 0.0 for name, t in startup.items()}
    print("start-up subtracted: " + ", ".join(f"{n} {t * 1000:.1f} ms" for n, t in start_cost.items()))
    print(f"load average after: {load_text()}")

    print(f"{'document':34} {'pages':>5} {'text -j1':>8} {'/pdftt':>6} {'/mutool':>7} {'/PyMuPDF':>8} "
          f"{'-j' + str(cores):>7} {'/pdftt':>6} {'chars':>7} {'walk -j1':>8} {'/rawdict':>8} {'-j' + str(cores):>7} "
          f"{'/rawdict':>8} {'pages+walk':>10} {'x text':>6} {'MB':>6} {'peak MB':>7} {'limit':>6}")
    missed = []
    totals = {"text-j1": 0.0, "mutool": 0.0, "pymupdf-text": 0.0, "chars-j1": 0.0, "pymupdf-chars": 0.0}
    seen = 0
    for rel, doc in docs:
        t = times[rel]
        med = {k: statistics.median(v) for k, v in t.items() if v}
        for name in peers:
            if name in med:
                med[name] = max(med[name] - start_cost[name], 1e-6)
        if any((rel, m) in failed for m in MODES) or any(m not in med for m in MODES + list(peers)):
            print(f"{rel:34} failed")
            missed.append(f"{rel}: a run failed")
            continue
        seen += 1
        for k in totals:
            totals[k] += med[k]
        pages = info[rel]["pages"]
        limit = doc.stat().st_size + 64 * MB * cores
        peak = info[rel]["peak"]
        r1 = med["text-j1"] / med["pdftotext"]
        rn = med["text-jn"] / med["pdftotext"]
        w1 = med["chars-j1"] / med["pymupdf-chars"]
        wn = med["chars-jn"] / med["pymupdf-chars"]
        pw = med["pages-jn"] / med["text-jn"]
        print(f"{rel:34} {pages:5} {med['text-j1']:7.3f}s {r1:6.2f} {med['text-j1'] / med['mutool']:7.2f} "
              f"{med['text-j1'] / med['pymupdf-text']:8.2f} {med['text-jn']:6.3f}s {rn:6.2f} "
              f"{info[rel]['chars']:7} {med['chars-j1']:7.3f}s {w1:8.2f} {med['chars-jn']:6.3f}s {wn:8.2f} "
              f"{med['pages-jn']:9.3f}s {pw:6.2f} {info[rel]['peak pages-jn'] / MB:6.0f} {peak / MB:7.1f} "
              f"{limit / MB:6.0f}")
        if r1 > ONE_CORE_TARGET:
            missed.append(f"{rel}: text on one processor {r1:.2f}x pdftotext > {ONE_CORE_TARGET}")
        if pages >= ALL_CORES_MIN_PAGES and rn > ALL_CORES_TARGET:
            missed.append(f"{rel}: text on {cores} processors {rn:.2f}x pdftotext > {ALL_CORES_TARGET}")
        if w1 > WALK_TARGET:
            missed.append(f"{rel}: character walk on one processor {w1:.2f}x PyMuPDF rawdict > {WALK_TARGET}")
        if peak > limit:
            missed.append(f"{rel}: peak {peak / MB:.1f} MB > {limit / MB:.0f} MB")
        if pw > PAGES_WALK_TARGET:
            missed.append(f"{rel}: extract_pages with the walk {pw:.2f}x extract_text > {PAGES_WALK_TARGET}")
    if seen:
        print(f"{'total':34} {'':5} {totals['text-j1']:7.3f}s {'':6} {totals['text-j1'] / totals['mutool']:7.2f} "
              f"{totals['text-j1'] / totals['pymupdf-text']:8.2f} {'':7} {'':6} {'':7} {totals['chars-j1']:7.3f}s "
              f"{totals['chars-j1'] / totals['pymupdf-chars']:8.2f}")
        if totals["text-j1"] / totals["mutool"] > ONE_CORE_TARGET:
            missed.append(f"total: text on one processor {totals['text-j1'] / totals['mutool']:.2f}x mutool > "
                          f"{ONE_CORE_TARGET}")
    if args.base:
        print(f"\nextract_pages with the walk on one processor, this build against {args.base} (this / base):")
        print(f"{'document':34} {'this':>8} {'base':>8} {'time':>6} {'this MB':>8} {'base MB':>8} {'memory':>6}")
        for rel, _ in docs:
            t, i = times[rel], info[rel]
            if not t["pages-j1"] or not t["base:pages-j1"]:
                print(f"{rel:34} failed")
                continue
            new, old = statistics.median(t["pages-j1"]), statistics.median(t["base:pages-j1"])
            new_mb, old_mb = i["peak pages-j1"] / MB, i["peak base:pages-j1"] / MB
            print(f"{rel:34} {new:7.3f}s {old:7.3f}s {new / old:6.2f} {new_mb:8.0f} {old_mb:8.0f} {new_mb / old_mb:6.2f}")
    report_targets(seen > 0, missed)
    return 0


if __name__ == "__main__":
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--child":
        child(*sys.argv[2:])
        sys.exit(0)
    sys.exit(main())
