import os
import subprocess
import sys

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
