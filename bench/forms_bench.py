#!/usr/bin/env python3
"""Times pages of many forms: one page whose resources list N forms, each drawn once, between two
strings of text (the shape of the saved crasher slow-page-2000-distinct-forms-drawn-once.pdf, which
is timed too), and pages of hundreds of thousands of form runs.

- Against the peers: forms without resources of their own, N = 2,000, 4,000 and 10,000, and the
  saved crasher; kestune_text -j 1 (timed in its process) against pdftotext and `mutool draw -F
  txt` (net of their start-up, their median time on a one-page document). Ratios are kestune /
  peer (below 1 means kestune is faster).
- Growth of our time from 2,000 to 10,000 forms, in three shapes: forms without resources, forms
  each naming the page's resource dictionary by reference, and forms with a dictionary of their own
  naming the page's font and XObject dictionaries by reference. Linear work grows 5 times,
  quadratic 25 times. (At 10,000 forms pdftotext takes about a minute on the last two shapes,
  mutool more than ten on the last: the peers are left out there.)
- Pages of 100,000 and 200,000 form runs, far past the densest real pages (2,773 forms and images)
  but what maps and plans that draw each symbol as a form may reach, against the peers, and the
  growth of every tool's time from 100,000 to 200,000 runs (linear: 2 times), in three shapes:
  distinct forms drawn once each, each with resources of its own; one small symbol drawn N times,
  each at its own place; and forms drawn inside forms, each drawn once (the page draws sqrt(N)
  forms, each of them sqrt(N) forms of its own). The last form drawn shows a word between the
  page's two strings, so that a run cut short is seen. Our peak memory is shown too (as the system
  counts a child's, with the 20 MB or so of this script's own process it was started from). (mutool
  grows faster than linearly on the distinct and the nested forms, about 13 s at 100,000 runs and
  50 to 60 s at 200,000: it is left out of those two at 200,000.) This part takes some three
  minutes with three rounds.

Every time is a median over interleaved rounds (each round runs every measurement once), so a busy
moment of the machine falls on all alike. Targets: at most TARGET_RATIO x each peer on every
document, and at most RUNS_TARGET_RATIO x pdftotext on the pages of many runs; growth at most
GROWTH_TARGET and RUNS_GROWTH_TARGET; every run reads the page's strings of text.

Environment: KESTUNE_BUILD_DIR (default build/release) holds kestune_text; KESTUNE_BENCH_RUNS
(default 3) is the number of rounds.
"""

import concurrent.futures
import math
import subprocess
import sys
import tempfile
from pathlib import Path

from run import REPO, Samples, bench_runs, load_text, parse_kestune_timings, report_targets, run_once, text_tools

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from pdfwriter import Pdf  # noqa: E402  (the fixture scripts' PDF writer)

CRASHER = REPO / "tests" / "fuzz" / "corpus" / "crashers" / "slow-page-2000-distinct-forms-drawn-once.pdf"
PEER_SIZES = [2000, 4000, 10000]
GROWTH_SIZES = (2000, 10000)
# Each form's Resources entry, by shape.
SHAPES = {
    "no resources": b"",
    "page's by reference": b" /Resources 5 0 R",
    "own naming the page's": b" /Resources << /Font 7 0 R /XObject 8 0 R >>",
}
WORDS = ["first", "last"]
TARGET_RATIO = 2.0
GROWTH_TARGET = 7.5
# Pages of many form runs: the sizes, the shapes (the peers left out of a shape at a size, by size)
# and their targets.
RUN_SIZES = (100_000, 200_000)
RUN_SHAPES = {
    "distinct, own resources": {200_000: {"mutool"}},
    "one symbol drawn N times": {},
    "forms in forms": {200_000: {"mutool"}},
}
RUN_WORDS = ["first", "mid", "last"]
RUNS_TARGET_RATIO = 1.0
RUNS_GROWTH_TARGET = 2.5


def page_of_forms() -> Pdf:
    """A file of one page, its resources object 5 (fonts in 7, XObjects in 8, which the caller
    writes, with the page's content in 4)."""
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 4 0 R >>")
    pdf.obj(5, b"<< /Font 7 0 R /XObject 8 0 R >>")
    pdf.obj(6, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pdf.obj(7, b"<< /F1 6 0 R >>")
    return pdf


def forms_page(n: int, form_resources: bytes) -> bytes:
    """A page (its resources object 5, fonts in 7, XObjects in 8) drawing n distinct forms once each."""
    pdf = page_of_forms()
    content = b"BT /F1 12 Tf 72 700 Td (first) Tj ET " + b" ".join(b"/F%d Do" % i for i in range(n))
    pdf.stream(4, b"", content + b" BT /F1 12 Tf 72 600 Td (last) Tj ET")
    pdf.obj(8, b"<< " + b" ".join(b"/F%d %d 0 R" % (i, 1000 + i) for i in range(n)) + b" >>")
    for i in range(n):
        pdf.stream(1000 + i, b"/Type /XObject /Subtype /Form /BBox [0 0 1 1]" + form_resources, b"0 0 m 1 1 l S")
    pdf.finish()
    return bytes(pdf.buf)


def runs_page(shape: str, n: int):
    """A page of about n form runs in one of the RUN_SHAPES, and its exact number of runs. The page's
    resources are object 5 (fonts in 7, XObjects in 8); the last form drawn shows "mid"."""
    pdf = page_of_forms()
    form = b"/Type /XObject /Subtype /Form /BBox [0 0 612 792]"
    own = form + b" /Resources << /Font << /F1 6 0 R >> >>"
    path, mid = b"0 0 m 1 1 l S", b"BT /F1 12 Tf 72 650 Td (mid) Tj ET"
    if shape == "distinct, own resources":
        draws = [b"/F%d Do" % i for i in range(n)]
        pdf.obj(8, b"<< " + b" ".join(b"/F%d %d 0 R" % (i, 1000 + i) for i in range(n)) + b" >>")
        for i in range(n):
            pdf.stream(1000 + i, own, mid if i == n - 1 else path)
        runs = n
    elif shape == "one symbol drawn N times":
        draws = [b"q 1 0 0 1 %d %d cm /S Do Q" % (i % 500, i // 500 % 700) for i in range(n)] + [b"/M Do"]
        pdf.obj(8, b"<< /S 10 0 R /M 11 0 R >>")
        pdf.stream(10, b"/Type /XObject /Subtype /Form /BBox [0 0 2 2]", b"0 0 m 1 1 l 1 0 l h f")
        pdf.stream(11, own, mid)
        runs = n + 1
    else:
        groups = math.isqrt(n)
        leaves = n // groups
        draws = [b"/G%d Do" % g for g in range(groups)]
        pdf.obj(8, b"<< " + b" ".join(b"/G%d %d 0 R" % (g, 1000 + g) for g in range(groups)) + b" >>")
        for g in range(groups):
            first = 1000 + groups + g * leaves
            names = b" ".join(b"/L%d %d 0 R" % (k, first + k) for k in range(leaves))
            pdf.stream(1000 + g, form + b" /Resources << /XObject << " + names + b" >> >>",
                       b" ".join(b"/L%d Do" % k for k in range(leaves)))
            for k in range(leaves):
                last = g == groups - 1 and k == leaves - 1
                pdf.stream(first + k, own, mid if last else path)
        runs = groups + groups * leaves
    content = b"BT /F1 12 Tf 72 700 Td (first) Tj ET " + b" ".join(draws) + b" BT /F1 12 Tf 72 600 Td (last) Tj ET"
    pdf.stream(4, b"", content)
    pdf.finish()
    return bytes(pdf.buf), runs


def one_page() -> bytes:
    pdf = Pdf()
    pdf.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    pdf.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    pdf.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>")
    pdf.stream(4, b"", b"")
    pdf.finish()
    return bytes(pdf.buf)


def reads_the_text(out: Path, words) -> bool:
    return out.read_bytes().decode("utf-8", "replace").split()[-len(words):] == words


def reads_the_words(out: Path, words) -> bool:
    """The words, in any order: the text of a form comes after the page's own in our text, between
    them in the peers' (they order lines by position)."""
    return sorted(out.read_bytes().decode("utf-8", "replace").split()) == sorted(words)


def write_runs_page(shape: str, n: int, path: Path) -> int:
    """Writes runs_page(shape, n) to `path` (in a worker process, so that the benchmark's own
    process stays small and the peak memory of the programs it starts is theirs); its runs."""
    data, runs = runs_page(shape, n)
    path.write_bytes(data)
    return runs


def main() -> int:
    tools = text_tools()
    if not tools:
        return 1
    tool, pdftotext, mutool = tools
    rounds = bench_runs(default=3)
    peers = {
        "pdftotext": lambda doc: [pdftotext, "-q", str(doc), "-"],
        "mutool": lambda doc: [mutool, "draw", "-q", "-F", "txt", "-o", "-", str(doc)],
    }
    missed = []
    with tempfile.TemporaryDirectory(prefix="kestune-forms-") as tmp:
        tmp = Path(tmp)
        out = tmp / "out.txt"
        startup_doc = tmp / "one-page.pdf"
        startup_doc.write_bytes(one_page())
        # (label, path, words of its text, the peers that run it, the target ratio to each)
        docs = []
        if CRASHER.is_file():
            docs.append(("saved crasher (2000, no resources)", CRASHER, ["MarkA1", "first", "MarkA2", "last"],
                         set(peers), {name: TARGET_RATIO for name in peers}))
        for n in PEER_SIZES:
            path = tmp / f"forms-{n}.pdf"
            path.write_bytes(forms_page(n, SHAPES["no resources"]))
            docs.append((f"{n} forms, no resources", path, WORDS, set(peers), {name: TARGET_RATIO for name in peers}))
        for shape, entry in SHAPES.items():
            if not entry:
                continue
            for n in GROWTH_SIZES:
                path = tmp / f"forms-{n}-{len(docs)}.pdf"
                path.write_bytes(forms_page(n, entry))
                docs.append((f"{n} forms, {shape}", path, WORDS, set(), {}))
        run_labels = {}  # (shape, size) -> label
        with concurrent.futures.ProcessPoolExecutor() as pool:
            written = {(shape, n): pool.submit(write_runs_page, shape, n, tmp / f"runs-{n}-{i}.pdf")
                       for i, shape in enumerate(RUN_SHAPES) for n in RUN_SIZES}
            for i, (shape, left_out) in enumerate(RUN_SHAPES.items()):
                for n in RUN_SIZES:
                    label = f"{written[shape, n].result()} runs, {shape}"
                    run_labels[shape, n] = label
                    docs.append((label, tmp / f"runs-{n}-{i}.pdf", RUN_WORDS, set(peers) - left_out.get(n, set()),
                                 {"pdftotext": RUNS_TARGET_RATIO, "mutool": TARGET_RATIO}))

        print(f"median of {rounds} interleaved rounds; kestune_text -j 1 timed in its process, the peers net of "
              "their start-up; our largest peak memory")
        print(f"load average before: {load_text()}")
        startup = {name: Samples() for name in peers}
        results = {label: {name: Samples() for name in ("ours", *peers)} for label, *_ in docs}
        for _ in range(rounds):
            for name, argv in peers.items():
                startup[name].times.append(run_once(argv(startup_doc), out)[0])
            for label, path, words, with_peers, _ in docs:
                r = results[label]
                reads = reads_the_words if words is RUN_WORDS else reads_the_text
                _, _, rss, code, err = run_once([str(tool), "-t", "-j", "1", str(path)], out)
                timing = parse_kestune_timings(err) if code == 0 else None
                if not timing or not reads(out, words):
                    r["ours"].failed = f"kestune failed ({code}) or lost the text: {err[-200:]}"
                else:
                    r["ours"].times.append(timing[0])
                    r["ours"].peak = max(r["ours"].peak, rss)
                for name, argv in peers.items():
                    if name not in with_peers:
                        continue
                    elapsed, _, _, code, err = run_once(argv(path), out)
                    if code != 0 or not reads(out, words):
                        r[name].failed = f"{name} failed ({code}): {err[-200:]}"
                        continue
                    r[name].times.append(elapsed)
        print(f"load average after: {load_text()}")
        start_cost = {name: s.median() or 0.0 for name, s in startup.items()}
        print("start-up subtracted: " + ", ".join(f"{name} {t * 1000:.1f} ms" for name, t in start_cost.items()))

        print(f"{'document':44} {'ours':>8} {'MB':>5} {'pdftotext':>9} {'mutool':>8} {'/pdftt':>6} {'/mutool':>7}")
        ours = {}
        net_times = {}  # (label, peer) -> seconds
        for label, path, words, with_peers, targets in docs:
            r = results[label]
            for s in r.values():
                if s.failed:
                    print(f"  {label}: {s.failed}", file=sys.stderr)
            mine = r["ours"].median()
            if mine is None or r["ours"].failed:
                print(f"{label:44} failed")
                missed.append(f"{label}: kestune failed")
                continue
            ours[label] = mine
            cells = [f"{mine:7.3f}s", f"{r['ours'].peak / 2**20:5.0f}"]
            ratios = []
            for name in peers:
                m = r[name].median() if name in with_peers and not r[name].failed else None
                net = max(m - start_cost[name], 1e-6) if m is not None else None
                cells.append(f"{net:8.3f}s" if net is not None else f"{'-':>9}")
                ratios.append(mine / net if net is not None else None)
                if net is not None:
                    net_times[label, name] = net
                    if mine / net > targets[name]:
                        missed.append(f"{label}: {mine / net:.2f}x {name} > {targets[name]}")
            cells += [f"{x:6.2f}" if x is not None else f"{'-':>6}" for x in ratios]
            print(f"{label:44} " + " ".join(cells))

        small, large = GROWTH_SIZES
        for shape in SHAPES:
            a, b = ours.get(f"{small} forms, {shape}"), ours.get(f"{large} forms, {shape}")
            if a is None or b is None:
                continue
            growth = b / a
            print(f"growth from {small} to {large} forms, {shape}: {growth:.2f}x (linear {large / small:.0f}x)")
            if growth > GROWTH_TARGET:
                missed.append(f"{shape}: growth {growth:.2f}x > {GROWTH_TARGET}")
        small, large = RUN_SIZES
        for shape in RUN_SHAPES:
            a, b = run_labels[shape, small], run_labels[shape, large]
            cells = []
            if a in ours and b in ours:
                growth = ours[b] / ours[a]
                cells.append(f"ours {growth:.2f}x")
                if growth > RUNS_GROWTH_TARGET:
                    missed.append(f"{shape}: growth {growth:.2f}x > {RUNS_GROWTH_TARGET}")
            for name in peers:
                if (a, name) in net_times and (b, name) in net_times:
                    cells.append(f"{name} {net_times[b, name] / net_times[a, name]:.2f}x")
            print(f"growth from {small} to {large} runs, {shape}: " + ", ".join(cells) +
                  f" (linear {large / small:.0f}x)")
    report_targets(True, missed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
