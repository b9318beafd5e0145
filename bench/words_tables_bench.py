#!/usr/bin/env python3
"""Times the words and the tables of every page of a document against its whole text, on every
available processor and in the same run, and reports the ratios (time / text time).

Two measurements per document:
- engine: kestune_streams runs the engine's word stream and table stream (lines strategy, edge
  probe first) over all pages, against extract_text_with_document (what extract_text_from_path
  runs), each on a freshly opened document;
- python: _extract_words_for_page_indexed and _extract_tables_for_page_indexed called for every
  page from a pool of one thread per processor (each page's frame from its media box), against
  _kestune.extract_text_from_path.

Targets: words <= 1.5x the text time, tables <= 2.0x, in both measurements. The machine's load
average is printed before and after: ratios are only meaningful when the load stays steady.

Environment: KESTUNE_BUILD_DIR (default build/release), KESTUNE_CORPUS_DIR (default
../shared/corpus of the checkout, or ../../shared/corpus for a worktree), KESTUNE_BENCH_RUNS
(default 3; the best run is kept).
"""

import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from run import REPO, bench_runs, build_dir, find_corpus, present_documents, processors, report_targets

DOCUMENTS = ["pdfcpu/WaldenFull.pdf", "format-corpus/govdocs1/027613.pdf"]
TARGETS = {"words": 1.5, "tables": 2.0}


def engine_times(tool: Path, doc: Path, runs: int):
    """(pages, {"text", "words", "tables"} best seconds) of kestune_streams, or None on failure."""
    proc = subprocess.run([str(tool), "-r", str(runs), str(doc)], capture_output=True, text=True)
    if proc.returncode != 0:
        print(f"  kestune_streams failed on {doc.name}: {proc.stderr.strip()}", file=sys.stderr)
        return None
    pages, text, words, tables, _, _ = proc.stdout.split()
    return int(pages), {"text": float(text), "words": float(words), "tables": float(tables)}


def python_times(kestune, doc: Path, runs: int, workers: int):
    """(pages, {"text", "words", "tables"} best seconds) through the Python functions."""
    path = str(doc)

    def frames(pdf):
        return [{"page_bbox": tuple(p.mediabox), "mediabox": tuple(p.mediabox)} for p in pdf.get_pages()]

    def per_page(fn):
        pdf = kestune.PDFDocument(doc.read_bytes())
        geometries = frames(pdf)
        with ThreadPoolExecutor(workers) as pool:
            return list(pool.map(lambda i: fn(pdf, i, geometries[i]), range(len(geometries))))

    modes = {
        "text": lambda: kestune.extract_text_from_path(path).count("\f"),
        "words": lambda: len(per_page(kestune._extract_words_for_page_indexed)),
        "tables": lambda: len(per_page(kestune._extract_tables_for_page_indexed)),
    }
    best, pages = {}, 0
    for _ in range(runs):
        for name, run in modes.items():
            start = time.perf_counter()
            pages = run()
            elapsed = time.perf_counter() - start
            best[name] = min(best.get(name, elapsed), elapsed)
    return pages, best


def main() -> int:
    build = build_dir()
    tool = build / "kestune_streams"
    if not tool.exists():
        print(f"bench: {tool} not found (build the release tree first)", file=sys.stderr)
        return 1
    sys.path.insert(0, str(build))
    sys.path.insert(0, str(REPO / "python"))
    import _kestune

    corpus = find_corpus()
    runs = bench_runs()
    cores = processors()
    print(f"corpus {corpus}, {cores} processors, best of {runs} runs; ratio = time / text time")
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    print(f"{'document':36} {'via':7} {'pages':>5} {'text':>8} {'words':>8} {'x text':>6} {'tables':>8} {'x text':>6}")
    missed, seen = [], 0
    for rel, doc in present_documents(corpus, DOCUMENTS):
        for via, result in (("engine", engine_times(tool, doc, runs)),
                            ("python", python_times(_kestune, doc, runs, cores))):
            if not result:
                missed.append(f"{rel} ({via}): a run failed")
                continue
            seen += 1
            pages, t = result
            ratios = {name: t[name] / t["text"] for name in TARGETS}
            print(f"{rel:36} {via:7} {pages:5} {t['text']:7.3f}s {t['words']:7.3f}s {ratios['words']:6.2f} "
                  f"{t['tables']:7.3f}s {ratios['tables']:6.2f}")
            for name, limit in TARGETS.items():
                if ratios[name] > limit:
                    missed.append(f"{rel} ({via}): {name} {ratios[name]:.2f}x the text time > {limit}x")
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    if not seen:
        print("no document of the benchmark set found")
    report_targets(seen, missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
