"""The main job: prints the text of the sample PDF shipped in tests/fixtures/layout/."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.environ.get("KESTUNE_BUILD_DIR")
if build:
    sys.path.insert(0, os.path.abspath(build))
    sys.path.insert(0, os.path.join(ROOT, "python"))

import _kestune  # noqa: E402

SAMPLE = os.path.join(ROOT, "tests", "fixtures", "layout", "sample.pdf")

print("_kestune", _kestune.__version__, "-", os.path.relpath(SAMPLE, ROOT))
print()
print(_kestune.extract_text_from_path(SAMPLE))
