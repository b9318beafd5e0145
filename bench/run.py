#!/usr/bin/env python3
"""Times whole-document text extraction by kestune_text against its peers on the same files in the
same run: pdftotext (poppler), `mutool draw -F txt` (MuPDF) and PyMuPDF's `page.get_text()`.

Every measurement is a median over rounds, and the rounds are interleaved (each round runs every
tool on every document once), so a busy moment of the machine falls on all tools alike. The peers
that are programs have their start-up subtracted (their median time on a one-page document);
PyMuPDF and kestune are timed inside their own process: kestune_text -t reports the time spent
opening the document, indexing its pages and extracting the text.

Ratios are kestune / peer (below 1 means kestune is faster). Targets:
  - one processor: total over the documents <= 1.0x mutool, and <= 1.0x pdftotext on every document;
  - every processor: <= 0.15x pdftotext on every document of 100 pages or more;
  - peak memory <= document size + 64 MB per worker.

Environment: KESTUNE_BUILD_DIR (default build/release) holds kestune_text; KESTUNE_CORPUS_DIR
(default ../shared/corpus of the checkout, or ../../shared/corpus for a worktree) holds the
documents; KESTUNE_BENCH_RUNS (default 5) is the number of rounds.
"""

import os
import shutil
import statistics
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
    "format-corpus/govdocs1/316267.pdf",
    "pdfjs/pdkids.pdf",
]
# A one-page document: the peers' time on it is their start-up.
STARTUP_DOCUMENT = "qpdf/minimal.pdf"
MB = 1024 * 1024
ONE_CORE_TARGET = 1.0
ALL_CORES_TARGET = 0.15
ALL_CORES_MIN_PAGES = 100

# PyMuPDF in a child interpreter: opens the document and gets every page's text, timed inside the
# process; prints the seconds and the number of words.
PYMUPDF_CHILD = r"""
import sys, time
import pymupdf
pymupdf.TOOLS.mupdf_display_errors(False)
pymupdf.TOOLS.mupdf_display_warnings(False)
start = time.perf_counter()
doc = pymupdf.open(sys.argv[1])
words = 0
for page in doc:
    words += len(page.get_text().split())
elapsed = time.perf_counter() - start
print(elapsed, words)
"""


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


def bench_runs(default: int = 3) -> int:
    """KESTUNE_BENCH_RUNS (at least 1): timed runs, or interleaved rounds, per tool and file."""
    return max(int(os.environ.get("KESTUNE_BENCH_RUNS", str(default))), 1)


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
        err_bytes = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = err_bytes.decode("utf-8", "replace").strip()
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


def load_text() -> str:
    try:
        return " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


class Samples:
    """Timings of one tool on one document across rounds."""

    def __init__(self):
        self.times = []
        self.peak = 0
        self.words = None
        self.pages = None
        self.failed = None

    def median(self):
        return statistics.median(self.times) if self.times else None


def parse_kestune_timings(err: str):
    """(seconds, pages) from kestune_text -t: "open As, page index Bs (N pages), text Cs"."""
    for line in err.splitlines():
        if line.startswith("open "):
            parts = line.replace(",", "").split()
            opened = float(parts[1].rstrip("s"))
            indexed = float(parts[4].rstrip("s"))
            pages = int(parts[5].lstrip("("))
            text = float(parts[8].rstrip("s"))
            return opened + indexed + text, pages
    return None


def text_tools():
    """(kestune_text, pdftotext, mutool), or None after saying on stderr which is missing."""
    tool = build_dir() / "kestune_text"
    if not tool.exists():
        print(f"bench: {tool} not found (build the release tree first)", file=sys.stderr)
        return None
    pdftotext = shutil.which("pdftotext")
    mutool = shutil.which("mutool")
    if not pdftotext or not mutool:
        print("bench: pdftotext and mutool are needed (poppler-utils, mupdf-tools; make deps-bench installs them)",
              file=sys.stderr)
        return None
    return tool, pdftotext, mutool


def main() -> int:
    tools = text_tools()
    if not tools:
        return 1
    tool, pdftotext, mutool = tools
    have_pymupdf = subprocess.run([sys.executable, "-c", "import pymupdf"], capture_output=True).returncode == 0
    if not have_pymupdf:
        print("bench: PyMuPDF not importable (pip pymupdf; make deps installs it): its column is left out",
              file=sys.stderr)
    corpus = find_corpus()
    rounds = bench_runs(default=5)
    cores = processors()
    docs = [(rel, corpus / rel) for rel in DOCUMENTS if (corpus / rel).is_file()]
    for rel in DOCUMENTS:
        if not (corpus / rel).is_file():
            print(f"{rel}: missing, skipped")
    if not docs:
        print("no document of the benchmark set found")
        return 0
    startup_doc = corpus / STARTUP_DOCUMENT

    print(f"corpus {corpus}, {cores} processors, median of {rounds} interleaved rounds")
    print("times: pdftotext and mutool net of their start-up; PyMuPDF and kestune timed in their process")
    print(f"load average before: {load_text()}")

    peers = {
        "pdftotext": lambda doc: [pdftotext, "-q", str(doc), "-"],
        "mutool": lambda doc: [mutool, "draw", "-q", "-F", "txt", "-o", "-", str(doc)],
    }
    startup = {name: Samples() for name in peers}
    results = {rel: {name: Samples() for name in ("pdftotext", "mutool", "pymupdf", "k1", "kn")} for rel, _ in docs}

    with tempfile.TemporaryDirectory(prefix="kestune-bench-") as tmp:
        tmp = Path(tmp)
        out = tmp / "out.txt"
        for _ in range(rounds):
            if startup_doc.is_file():
                for name, argv in peers.items():
                    elapsed, _, _, _, _ = run_once(argv(startup_doc), out)
                    startup[name].times.append(elapsed)
            for rel, doc in docs:
                r = results[rel]
                for name, argv in peers.items():
                    s = r[name]
                    elapsed, _, _, code, err = run_once(argv(doc), out)
                    # mutool reports damage it repaired with exit status 1 and still writes the text.
                    if code != 0 and not (name == "mutool" and out.stat().st_size > 0):
                        s.failed = f"{name} failed ({code}): {err[-200:]}"
                        continue
                    s.times.append(elapsed)
                    if s.words is None:
                        s.words = words(out)
                if have_pymupdf:
                    s = r["pymupdf"]
                    proc = subprocess.run([sys.executable, "-c", PYMUPDF_CHILD, str(doc)], capture_output=True)
                    if proc.returncode == 0:
                        seconds, count = proc.stdout.decode().split()
                        s.times.append(float(seconds))
                        s.words = int(count)
                    else:
                        s.failed = "pymupdf failed: " + proc.stderr.decode("utf-8", "replace")[-200:]
                for key, jobs in (("k1", 1), ("kn", cores)):
                    s = r[key]
                    elapsed, _, rss, code, err = run_once([str(tool), "-t", "-j", str(jobs), str(doc)], out)
                    timing = parse_kestune_timings(err) if code == 0 else None
                    if not timing:
                        s.failed = f"kestune -j{jobs} failed ({code}): {err[-200:]}"
                        continue
                    s.times.append(timing[0])
                    s.pages = timing[1]
                    s.peak = max(s.peak, rss)
                    if s.words is None:
                        s.words = words(out)

    start_cost = {name: (s.median() or 0.0) for name, s in startup.items()}
    print("start-up subtracted: " + ", ".join(f"{name} {t * 1000:.1f} ms" for name, t in start_cost.items()))
    print(f"load average after: {load_text()}")
    header = (f"{'document':34} {'pages':>5} {'MB':>5} {'pdftotext':>9} {'mutool':>8} {'PyMuPDF':>8} "
              f"{'ours -j1':>8} {'/pdftt':>6} {'/mutool':>7} {'/PyMuPDF':>8} {'-j' + str(cores):>7} {'/pdftt':>6} "
              f"{'peak MB':>7} {'limit':>6} {'words ours/pdftt/mutool':>24}")
    print(header)
    missed = []
    totals = {"pdftotext": 0.0, "mutool": 0.0, "pymupdf": 0.0, "k1": 0.0, "kn": 0.0}
    complete = {"pdftotext": True, "mutool": True, "pymupdf": have_pymupdf}
    seen = 0
    for rel, doc in docs:
        r = results[rel]
        failed = [s.failed for s in r.values() if s.failed and not s.times]
        for f in failed:
            print(f"  {rel}: {f}", file=sys.stderr)
        if r["k1"].median() is None or r["kn"].median() is None:
            print(f"{rel:34} failed")
            missed.append(f"{rel}: a run of kestune failed")
            continue
        seen += 1
        med = {}
        for name in ("pdftotext", "mutool"):
            m = r[name].median()
            med[name] = max(m - start_cost[name], 1e-6) if m is not None else None
        med["pymupdf"] = r["pymupdf"].median()
        k1, kn = r["k1"].median(), r["kn"].median()
        totals["k1"] += k1
        totals["kn"] += kn
        for name in ("pdftotext", "mutool", "pymupdf"):
            if med[name] is None:
                complete[name] = False
            else:
                totals[name] += med[name]

        def ratio(a, b):
            return f"{a / b:.2f}" if b else "-"

        def secs(v):
            return f"{v:.3f}s" if v is not None else "-"

        pages = r["k1"].pages or 0
        size = doc.stat().st_size
        peak = max(r["k1"].peak, r["kn"].peak)
        limit = size + 64 * MB * cores
        print(f"{rel:34} {pages:5} {size / MB:5.2f} {secs(med['pdftotext']):>9} {secs(med['mutool']):>8} "
              f"{secs(med['pymupdf']):>8} {secs(k1):>8} {ratio(k1, med['pdftotext']):>6} "
              f"{ratio(k1, med['mutool']):>7} {ratio(k1, med['pymupdf']):>8} {secs(kn):>7} "
              f"{ratio(kn, med['pdftotext']):>6} {peak / MB:7.1f} {limit / MB:6.0f} "
              f"{r['k1'].words or 0:>8}/{r['pdftotext'].words or 0}/{r['mutool'].words or 0}")
        if med["pdftotext"] is not None:
            if k1 / med["pdftotext"] > ONE_CORE_TARGET:
                missed.append(f"{rel}: one processor {k1 / med['pdftotext']:.2f}x pdftotext > {ONE_CORE_TARGET}")
            if pages >= ALL_CORES_MIN_PAGES and kn / med["pdftotext"] > ALL_CORES_TARGET:
                missed.append(f"{rel}: {cores} processors {kn / med['pdftotext']:.2f}x pdftotext > {ALL_CORES_TARGET}")
        if peak > limit:
            missed.append(f"{rel}: peak {peak / MB:.1f} MB > {limit / MB:.0f} MB")
    if seen:
        def total_ratio(name):
            return f"{totals['k1'] / totals[name]:.2f}" if complete[name] and totals[name] else "-"

        print(f"{'total':34} {'':5} {'':5} {totals['pdftotext']:8.3f}s {totals['mutool']:7.3f}s "
              f"{totals['pymupdf']:7.3f}s {totals['k1']:7.3f}s {total_ratio('pdftotext'):>6} "
              f"{total_ratio('mutool'):>7} {total_ratio('pymupdf'):>8} {totals['kn']:6.3f}s "
              f"{(totals['kn'] / totals['pdftotext']) if totals['pdftotext'] else 0:6.2f}")
        if complete["mutool"] and totals["mutool"] and totals["k1"] / totals["mutool"] > ONE_CORE_TARGET:
            missed.append(f"total: one processor {totals['k1'] / totals['mutool']:.2f}x mutool > {ONE_CORE_TARGET}")
    report_targets(seen > 0, missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
