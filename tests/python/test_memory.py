"""Out of memory anywhere is MemoryError: never an abort of the process, never a C++ text in a
ValueError, never an empty result. Each case runs memory_child.py in a child process whose address
space is capped just above what it has mapped."""
import os
import sys

import pytest

from helpers import fixture_path, run_python_child
from test_shared_objects import wide_pdf

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "memory_child.py")

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space caps as on Linux")


def run_child(*args):
    run = run_python_child(CHILD, *args)
    assert "bad_alloc" not in run.stdout + run.stderr
    return [line.split("\t") for line in run.stdout.splitlines()]


def test_copies_of_arguments_that_cannot_be_made():
    assert run_child("copies") == [["stream copy", "MemoryError", ""], ["decode_text copy", "MemoryError", ""]]


def test_engine_page_out_of_memory():
    (text, pages) = run_child("engine")
    assert text[:2] == ["extract_text", "MemoryError"]
    assert text[2] == "Failed to extract text: out of memory: page 0"
    assert pages[:2] == ["extract_pages", "MemoryError"]
    assert pages[2] == "Failed to extract pages: out of memory: page 0"


def test_page_attrs_out_of_memory_is_never_an_empty_result(tmp_path):
    path = tmp_path / "wide.pdf"
    path.write_bytes(wide_pdf(200_000))
    outcomes = run_child("attrs", path)
    assert len(outcomes) == 6
    for name, outcome, text in outcomes:
        assert (outcome, text) in {("ok", "200000"), ("MemoryError", "")}, name
    assert outcomes[0][1] == "MemoryError"  # nothing left at all


@pytest.mark.parametrize("margin_mb", sorted({0, 1, 17, 64, *range(2, 33, 2)}))
def test_first_engine_call_near_the_limit(margin_mb):
    """The first call of a process: its worker thread's stack, its first allocations and the page
    all need memory that may not be there. Every margin from none to past a thread's stack: a
    thread that is created but cannot allocate its thread-local state would end the process."""
    ((_, outcome, text),) = run_child("text_at", fixture_path("python", "objects.pdf"), margin_mb << 20)
    assert outcome in ("ok", "MemoryError"), text
    if outcome == "MemoryError" and text:
        assert text.startswith("Failed to extract text: out of memory: "), text
