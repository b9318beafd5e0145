import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")


def fixture_path(*parts):
    return os.path.join(FIXTURES, *parts)


def fixture_bytes(*parts):
    with open(fixture_path(*parts), "rb") as f:
        return f.read()
