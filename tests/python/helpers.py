import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def fixture_path(*parts):
    return os.path.join(FIXTURES, *parts)


def fixture_bytes(*parts):
    with open(fixture_path(*parts), "rb") as f:
        return f.read()


class ClaimsHugeLength:
    """A sequence that claims a length no memory could hold and has no items: a conversion must
    not reserve room for the claim."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        raise IndexError(i)


def find_corpus():
    """The shared corpus of real PDFs: the folder KESTUNE_CORPUS_DIR names when it is set to a
    non-empty value (made absolute), else shared/corpus beside the checkout, or one level further up
    for a worktree; the same rule as find_corpus in tests/core/support/corpus.h."""
    named = os.environ.get("KESTUNE_CORPUS_DIR")
    if named:
        return os.path.abspath(named)
    for rel in ("../shared/corpus", "../../shared/corpus"):
        path = os.path.normpath(os.path.join(ROOT, rel))
        if os.path.isdir(path):
            return path
    return os.path.normpath(os.path.join(ROOT, "../shared/corpus"))


def corpus_present(corpus=None):
    """Whether the corpus (find_corpus's folder by default) is there: its folder holds a PDF file
    (at any depth). A test that needs the corpus skips, with corpus_missing, when it is not: a
    missing folder and one without PDFs alike."""
    for folder, _, names in os.walk(find_corpus() if corpus is None else corpus):
        if any(name.endswith(".pdf") and os.path.isfile(os.path.join(folder, name)) for name in names):
            return True
    return False


def corpus_missing(path=None):
    """Why a test that needs the corpus, or its file `path`, skips: where the corpus was looked for
    and how to name another folder when it is not there, else that the file is not in it (`path`
    defaults to MANIFEST.tsv, which corpus_files reads). The words of corpus_missing in
    tests/core/support/corpus.h."""
    corpus = find_corpus()
    if corpus_present(corpus):
        rel = "MANIFEST.tsv" if path is None else os.path.relpath(path, corpus)
        return f"{rel} is not in the corpus at {corpus}"
    if os.environ.get("KESTUNE_CORPUS_DIR"):
        return f"no corpus of real PDFs at {corpus} (the folder KESTUNE_CORPUS_DIR names)"
    return f"no corpus of real PDFs at {corpus} (set KESTUNE_CORPUS_DIR to the corpus folder)"


def find_fuzz_cases():
    """The shared folder of hostile files found by fuzzing (fuzz-cases, one subfolder per batch of
    cases): beside the corpus folder KESTUNE_CORPUS_DIR names, when it is set; else shared/fuzz-cases
    beside the checkout, or one level further up for a worktree."""
    named = os.environ.get("KESTUNE_CORPUS_DIR")
    if named:
        return os.path.join(os.path.dirname(os.path.abspath(named)), "fuzz-cases")
    for rel in ("../shared/fuzz-cases", "../../shared/fuzz-cases"):
        path = os.path.normpath(os.path.join(ROOT, rel))
        if os.path.isdir(path):
            return path
    return os.path.normpath(os.path.join(ROOT, "../shared/fuzz-cases"))


def fuzz_cases_missing(path):
    """Why a test that needs the folder `path` of the shared fuzz cases skips: where it was looked
    for, and what to set."""
    if os.environ.get("KESTUNE_CORPUS_DIR"):
        return f"no fuzz cases at {path} (fuzz-cases is looked for beside the folder KESTUNE_CORPUS_DIR names)"
    return (f"no fuzz cases at {path} (fuzz-cases is looked for as ../shared/fuzz-cases or "
            f"../../shared/fuzz-cases of the checkout; set KESTUNE_CORPUS_DIR to a corpus folder to look "
            f"beside it)")


def corpus_files(limit):
    """The first `limit` rows of the corpus manifest that name PDF files (none without a corpus)."""
    manifest = os.path.join(find_corpus(), "MANIFEST.tsv")
    if not os.path.exists(manifest):
        return []
    rows = []
    with open(manifest, encoding="utf-8") as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if cols and cols[0].endswith(".pdf"):
                rows.append(cols)
    return rows[:limit]


def run_python_child(script, *args, timeout=120):
    """Runs the Python file `script` with `args` in a child interpreter that finds the modules this
    one finds; the finished process, after checking that it ended well."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, script] + [str(a) for a in args], capture_output=True, text=True,
                         timeout=timeout, env=env)
    assert run.returncode == 0, "child ended with %d: %s" % (run.returncode, run.stderr[-2000:])
    return run


class cpu_time:
    """The processor time of the block it runs, in `seconds`: of every thread of this process (a
    call's pages run on the engine's workers), not the wall clock, so that other processes of a busy
    machine do not decide.

        with cpu_time() as took:
            ...
        assert took.seconds < 20, took.seconds
    """

    def __enter__(self):
        self._start = time.process_time()
        return self

    def __exit__(self, *exc):
        self.seconds = time.process_time() - self._start
        return False


# A measurement takes at least this much processor time, so that one scheduler slice, a cold cache
# after it or the clock's grain cannot tip a ratio.
LEAST_MEASURED_SECONDS = 0.1


def cpu_seconds_per_call(call):
    """The processor time one call of `call()` takes (as cpu_time counts it): the time of as many
    calls as fill LEAST_MEASURED_SECONDS, divided by their count."""
    start = time.process_time()
    calls = 0
    while True:
        call()
        calls += 1
        spent = time.process_time() - start
        if spent >= LEAST_MEASURED_SECONDS:
            return spent / calls


class Growth:
    """The processor time one call takes of some work at N (`small`) and at a multiple of N
    (`large`), and `ratio`, how many times the first the second is."""

    def __init__(self, small, large):
        self.small, self.large = small, large

    @property
    def ratio(self):
        return self.large / self.small

    def __repr__(self):
        return "%.4f s, then %.4f s: %.2f times" % (self.small, self.large, self.ratio)


def cpu_growth(small, large, limit, tries=3):
    """How the processor time of `small()` grows to that of `large()` (the same work at N and at a
    multiple of N), each measured by cpu_seconds_per_call: once, then again while the ratio is not
    below `limit`, up to `tries` measurements of each in all, the least time of each kept. Work
    that grows as it should is measured once; work that grows faster fails every time."""
    growth = Growth(cpu_seconds_per_call(small), cpu_seconds_per_call(large))
    for _ in range(tries - 1):
        if growth.ratio < limit:
            break
        growth = Growth(min(growth.small, cpu_seconds_per_call(small)), min(growth.large, cpu_seconds_per_call(large)))
    return growth
