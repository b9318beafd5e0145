"""The main job: shows what the engine does on a sample PDF."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.environ.get("KESTUNE_BUILD_DIR")
if build:
    sys.path.insert(0, os.path.abspath(build))
    sys.path.insert(0, os.path.join(ROOT, "python"))

import _kestune  # noqa: E402

print("_kestune", _kestune.__version__)
