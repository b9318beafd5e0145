#!/usr/bin/env python3
"""Times whole-document text extraction by kestune_text against pdftotext on the same files in
the same run: the time ratio on one processor and on every processor, and peak memory.

A ratio below 1 means kestune is faster. Targets: one processor <= 1.0, all processors <= 0.25,
peak memory <= document size + 64 MB per worker.

Environment: KESTUNE_BUILD_DIR (default build/release) holds kestune_text; KESTUNE_CORPUS_DIR
(default ../shared/corpus beside the checkout) holds the documents; KESTUNE_BENCH_RUNS (default 3)
is the number of timed runs per tool and file (the best is kept).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DOCUMENTS = [
    "pdfjs/freeculture.pdf",
    "format-corpus/govdocs1/027613.pdf",
    "pdfcpu/WaldenFull.pdf",
    "format-corpus/govdocs1/379049.pdf",
    "pdfjs/pdkids.pdf",
]
MB = 1024 * 1024


def find_corpus() -> Path:
    env = os.environ.get("KESTUNE_CORPUS_DIR")
    if env:
        return Path(env)
    for rel in ("../shared/corpus", "../../shared/corpus"):
        p = (REPO / rel).resolve()
        if p.is_dir():
            return p
    return (REPO / "../shared/corpus").resolve()


def build_dir() -> Path:
    """KESTUNE_BUILD_DIR (default build/release), a relative one taken from the checkout."""
    build = Path(os.environ.get("KESTUNE_BUILD_DIR", REPO / "build/release"))
    return build if build.is_absolute() else REPO / build


def bench_runs() -> int:
    """KESTUNE_BENCH_RUNS (default 3, at least 1): timed runs per tool and file, the best kept."""
    return max(int(os.environ.get("KESTUNE_BENCH_RUNS", "3")), 1)


def present_documents(corpus: Path, names, width: int = 36):
    """(name, path) of each named document the corpus holds; a missing one is reported and skipped."""
    for rel in names:
        doc = corpus / rel
        if not doc.is_file():
            print(f"{rel:{width}} missing, skipped")
            continue
        yield rel, doc


def processors() -> int:
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def run_once(argv, out_path: Path):
    """Runs argv with stdout into out_path: (seconds, CPU seconds, peak RSS in bytes, exit status,
    standard error)."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode("utf-8", "replace").strip()
        proc.stderr.close()
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, proc.returncode, err


def measure(argv, out_path: Path, runs: int):
    """Best time, best CPU time and largest peak memory over `runs` runs; None when a run fails."""
    best, best_cpu, peak = None, None, 0
    for _ in range(runs):
        elapsed, cpu, rss, code, err = run_once(argv, out_path)
        if code != 0:
            print(f"  failed ({code}): {' '.join(map(str, argv))}: {err}", file=sys.stderr)
            return None
        best = elapsed if best is None else min(best, elapsed)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
        peak = max(peak, rss)
    return best, peak, best_cpu


def words(path: Path) -> int:
    """Words of an output, split at every Unicode white space: a check that both tools read the text."""
    return len(path.read_bytes().decode("utf-8", "replace").split())


def report_targets(seen: bool, missed) -> None:
    """Prints each missed target, or that all were met."""
    for m in missed:
        print(f"target missed: {m}")
    if seen and not missed:
        print("all targets met")


def main() -> int:
    tool = build_dir() / "kestune_text"
    if not tool.exists():
        print(f"bench: {tool} not found (build the release tree first)", file=sys.stderr)
        return 1
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        print("bench: pdftotext not found (poppler-utils; make deps installs it)", file=sys.stderr)
        return 1
    corpus = find_corpus()
    runs = bench_runs()
    cores = processors()

    print(f"corpus {corpus}, {cores} processors, best of {runs} runs; ratio = kestune / pdftotext wall time;")
    print("cpu = the same ratio of CPU time on one processor (steadier on a busy machine)")
    try:
        print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    except OSError:
        pass
    header = (f"{'document':38} {'MB':>6} {'pdftotext':>9} {'kestune -j1':>11} {'ratio':>6} {'cpu':>5} "
              f"{'-j' + str(cores):>8} {'ratio':>6} {'peak MB':>8} {'limit MB':>8} {'words k/p':>14}")
    print(header)
    totals = {"p": 0.0, "k1": 0.0, "kn": 0.0, "pc": 0.0, "k1c": 0.0}
    missed = []
    seen = 0
    with tempfile.TemporaryDirectory(prefix="kestune-bench-") as tmp:
        tmp = Path(tmp)
        for rel, doc in present_documents(corpus, DOCUMENTS, 38):
            size = doc.stat().st_size
            p = measure([pdftotext, "-q", str(doc), "-"], tmp / "p.txt", runs)
            k1 = measure([str(tool), "-j", "1", str(doc)], tmp / "k1.txt", runs)
            kn = measure([str(tool), "-j", str(cores), str(doc)], tmp / "kn.txt", runs)
            if not (p and k1 and kn):
                print(f"{rel:38} failed")
                missed.append(f"{rel}: a run failed")
                continue
            seen += 1
            r1, rn, rc = k1[0] / p[0], kn[0] / p[0], k1[2] / max(p[2], 1e-6)
            peak = max(k1[1], kn[1])
            limit = size + 64 * MB * cores
            totals["p"] += p[0]
            totals["k1"] += k1[0]
            totals["kn"] += kn[0]
            totals["pc"] += p[2]
            totals["k1c"] += k1[2]
            print(f"{rel:38} {size / MB:6.2f} {p[0]:8.3f}s {k1[0]:10.3f}s {r1:6.2f} {rc:5.2f} {kn[0]:7.3f}s {rn:6.2f} "
                  f"{peak / MB:8.1f} {limit / MB:8.0f} {words(tmp / 'k1.txt'):>6}/{words(tmp / 'p.txt'):<7}")
            if r1 > 1.0:
                missed.append(f"{rel}: one processor ratio {r1:.2f} > 1.0")
            if rn > 0.25:
                missed.append(f"{rel}: {cores} processors ratio {rn:.2f} > 0.25")
            if peak > limit:
                missed.append(f"{rel}: peak {peak / MB:.1f} MB > {limit / MB:.0f} MB")
    if seen:
        print(f"{'total':38} {'':6} {totals['p']:8.3f}s {totals['k1']:10.3f}s {totals['k1'] / totals['p']:6.2f} "
              f"{totals['k1c'] / max(totals['pc'], 1e-6):5.2f} {totals['kn']:7.3f}s {totals['kn'] / totals['p']:6.2f}")
    else:
        print("no document of the benchmark set found")
    report_targets(seen, missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
