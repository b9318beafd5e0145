"""Pages that share one content stream or form inflating to hundreds of MiB (the saved crashers of
tests/fuzz/corpus/crashers): one extraction call decodes the shared stream once, and all its
pages draw their content from one budget in proportion to the file's size, at least 2 GiB; past
it the call is refused with an error that names the limit. Each call runs in a child process
whose address space is capped at 4 GiB."""
import os
import subprocess
import sys
import textwrap

import pytest

from helpers import ROOT

CRASHERS = os.path.join(ROOT, "tests", "fuzz", "corpus", "crashers")
LIMIT = "decode error: pages of this call exceed the limit of 2147483648 bytes of decoded content"

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space caps as on Linux")

CHILD = textwrap.dedent("""
    import resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    import _kestune
    LETTER = {"page_bbox": (0, 0, 612, 792), "mediabox": (0, 0, 612, 792)}
    calls = {
        "text": lambda data: _kestune.extract_text(data),
        "pages": lambda data: _kestune.extract_pages(data),
        # One page per call: each call decodes the shared stream for its own page.
        "tables": lambda data: _kestune._extract_tables_for_page_indexed(_kestune.PDFDocument(data), 1, LETTER),
    }
    for path, call in zip(sys.argv[1::2], sys.argv[2::2]):
        with open(path, "rb") as f:
            data = f.read()
        try:
            outcome = "ok %r" % (calls[call](data),)
        except Exception as e:
            outcome = "%s %s" % (type(e).__name__, e)
        print(call, outcome, flush=True)
""")

CASES = [
    ("amp-256-pages-share-500mib-content.pdf", "text", "ValueError Failed to extract text: " + LIMIT),
    ("amp-64-pages-share-500mib-content.pdf", "pages", "ValueError Failed to extract pages: " + LIMIT),
    ("amp-64-pages-share-400mib-form.pdf", "tables", "ok []"),
]


def test_calls_over_pages_sharing_an_inflating_stream_are_read_or_refused_under_a_memory_cap():
    args = []
    for name, call, _ in CASES:
        args += [os.path.join(CRASHERS, name), call]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", CHILD] + args, capture_output=True, text=True, timeout=600, env=env)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.splitlines() == ["%s %s" % (call, outcome) for _, call, outcome in CASES]
