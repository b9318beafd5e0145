"""Ctrl-C stops a long call: SIGINT half a second into a call that works over the pages of a large
document raises KeyboardInterrupt within a second, the call leaves no worker thread behind, and
the same call made again gives every page. Each case runs interrupt_child.py in a child process
(pinned to two processors, so the call takes seconds on any machine)."""
import json
import os
import sys

import pytest

from helpers import run_python_child
from interrupt_child import DOCUMENT_CALLS, LOOPS

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interrupt_child.py")

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="threads counted in /proc")


def child(*args):
    return run_python_child(CHILD, *args, timeout=300).stdout


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    path = tmp_path_factory.mktemp("interrupt") / "large.pdf"
    child("make", path)
    return path


@pytest.mark.parametrize("name", DOCUMENT_CALLS + LOOPS)
def test_ctrl_c_stops_a_long_call(name, large, tmp_path):
    report = json.loads(child(name, large, tmp_path))
    assert report["outcome"] == "KeyboardInterrupt", report
    if name in DOCUMENT_CALLS:
        # The signal came while the call's workers ran.
        assert report["threads_at_signal"] > report["threads_before"], report
    assert report["latency"] < 1.0, report
    # No worker left: only the timer thread, joined since, is gone.
    assert report["threads_after"] == report["threads_before"] - 1, report
    if "images_written" in report:
        assert report["images_written"] < report["pages_afterwards"], report  # pages not started were skipped
    assert report["pages_afterwards"] == report["pages_expected"], report
    assert report.get("text_afterwards_complete", True), report


@pytest.mark.parametrize("handler,outcome", [("raises", "RuntimeError"), ("quiet", "returned")])
def test_the_callers_own_signal_handler(handler, outcome, large, tmp_path):
    # The handler runs while the call works; what it raises ends the call, and a handler that
    # raises nothing leaves the call to give every page.
    report = json.loads(child("extract_pages", large, tmp_path, handler))
    assert report["outcome"] == outcome, report
    assert report["threads_at_signal"] > report["threads_before"], report
    assert report["latency"] < 1.0, report
    assert report["threads_after"] == report["threads_before"] - 1, report
    if handler == "quiet":
        assert report["pages_returned"] == report["pages_expected"], report
    else:
        assert report["message"] == "stopped by the handler", report


@pytest.mark.parametrize("kind", ["pipe", "fifo"])
@pytest.mark.parametrize("call", ["extract_text_from_path", "PDFParser"])
def test_ctrl_c_stops_a_wait_for_data(call, kind, tmp_path):
    # A pipe whose writer is silent, a FIFO that no writer opens: the call waits as open() and
    # read() would, and Ctrl-C ends the wait.
    report = json.loads(child("wait", call, kind, tmp_path))
    assert report["outcome"] == "KeyboardInterrupt", report
    assert report["latency"] < 1.0, report
