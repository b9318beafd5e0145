#!/usr/bin/env python3
"""Cell-text precision and recall of table extraction on the ICDAR 2013 table competition files.

For every PDF under tabula-java/icdar2013-*/ with its "-str.xml" ground truth beside it,
kestune_tables gives the tables of every page for each strategy (lines, text). A cell is its text
without any white space (the ground truth joins a cell's lines sometimes with and sometimes
without a space); empty cells are left out on both sides. On each page the found cells
are matched against the ground-truth cells of that page as multisets:

    precision = matched found cells / found cells      recall = matched truth cells / truth cells

summed over all pages of all files (cells found on pages without a ground-truth table count against
precision). The ground truth keeps a cell's text as printed, so a cell that the finder splits or
merges counts as missed.

Environment: KESTUNE_BUILD_DIR (default build/release) holds kestune_tables; KESTUNE_CORPUS_DIR
(default ../shared/corpus of the checkout, or ../../shared/corpus for a worktree) holds the
documents. -v prints every file.
"""

import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from collections import Counter, defaultdict
from pathlib import Path

from run import build_dir, find_corpus  # the benchmarks' corpus and build folders

STRATEGIES = ["lines", "text"]


def norm(text: str) -> str:
    return "".join(text.split())


def truth_cells(xml_path: Path):
    """page number (1-based) -> Counter of the ground truth's non-empty cell texts."""
    pages = defaultdict(Counter)
    root = ET.parse(xml_path).getroot()
    for region in root.iter("region"):
        page = int(region.get("page"))
        for cell in region.iter("cell"):
            content = cell.find("content")
            text = norm(content.text or "") if content is not None else ""
            if text:
                pages[page][text] += 1
    return pages


def found_cells(driver: Path, pdf: Path, strategy: str):
    """page number -> Counter of the non-empty cell texts kestune finds; None when the run fails."""
    proc = subprocess.run([str(driver), "-s", strategy, str(pdf)], capture_output=True)
    if proc.returncode != 0:
        print(f"  {pdf.name}: {strategy}: failed: {proc.stderr.decode('utf-8', 'replace').strip()}", file=sys.stderr)
        return None
    pages = defaultdict(Counter)
    for page in json.loads(proc.stdout)["pages"]:
        for table in page["tables"]:
            for row in table:
                for cell in row:
                    if cell is not None and norm(cell):
                        pages[page["page"]][norm(cell)] += 1
    return pages


def score(truth, found):
    """(matched, found, truth) counts over every page."""
    matched = total_found = total_truth = 0
    for page in set(truth) | set(found):
        t, f = truth.get(page, Counter()), found.get(page, Counter())
        matched += sum((t & f).values())
        total_found += sum(f.values())
        total_truth += sum(t.values())
    return matched, total_found, total_truth


def ratio(a, b):
    return a / b if b else 0.0


def main() -> int:
    verbose = "-v" in sys.argv[1:]
    driver = build_dir() / "kestune_tables"
    if not driver.exists():
        print(f"no {driver}: build the release build first", file=sys.stderr)
        return 1
    corpus = find_corpus() / "tabula-java"
    files = sorted(p for p in corpus.glob("icdar2013-*/*.pdf") if p.with_name(p.stem + "-str.xml").exists())
    if not files:
        print(f"no ICDAR 2013 files under {corpus}", file=sys.stderr)
        return 1
    print(f"{len(files)} ICDAR 2013 documents from {corpus}")
    print(f"{'strategy':<10} {'truth':>6} {'found':>6} {'matched':>8} {'precision':>10} {'recall':>8} {'F1':>6}")
    for strategy in STRATEGIES:
        totals = [0, 0, 0]
        for pdf in files:
            truth = truth_cells(pdf.with_name(pdf.stem + "-str.xml"))
            found = found_cells(driver, pdf, strategy)
            if found is None:
                found = {}
            m, f, t = score(truth, found)
            totals = [totals[0] + m, totals[1] + f, totals[2] + t]
            if verbose:
                print(f"  {strategy:<8} {pdf.name:<12} truth {t:5d} found {f:5d} matched {m:5d}"
                      f"  P {ratio(m, f):.3f} R {ratio(m, t):.3f}")
        m, f, t = totals
        p, r = ratio(m, f), ratio(m, t)
        f1 = ratio(2 * p * r, p + r)
        print(f"{strategy:<10} {t:>6} {f:>6} {m:>8} {p:>10.3f} {r:>8.3f} {f1:>6.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
