import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# `make test` runs against the build tree; an installed package works the same way.
_build = os.environ.get("KESTUNE_BUILD_DIR")
if _build:
    sys.path.insert(0, os.path.abspath(_build))
    sys.path.insert(0, os.path.join(ROOT, "python"))
