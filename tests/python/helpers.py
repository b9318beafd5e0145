import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def fixture_path(*parts):
    return os.path.join(FIXTURES, *parts)


def fixture_bytes(*parts):
    with open(fixture_path(*parts), "rb") as f:
        return f.read()


def find_corpus():
    """The shared corpus beside the checkout, or one level further up for a worktree."""
    for rel in ("../shared/corpus", "../../shared/corpus"):
        path = os.path.normpath(os.path.join(ROOT, rel))
        if os.path.isdir(path):
            return path
    return os.path.normpath(os.path.join(ROOT, "../shared/corpus"))
